#pragma once
// What the application knows at run time that is not a stored setting: one
// provider per value, seeded from the start-up `AppState`.

#include "app/state/provider_container.h"
#include "desktop/watchers.h"
#include "model/app_state.h"
#include "model/timer_source.h"

#include <QObject>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace qv::state {

extern const StateProvider<bool> initProvider;
extern const StateProvider<bool> backBlockProvider;
extern const StateProvider<PageLabel> currentPageLabelProvider;
extern const StateProvider<std::vector<Json>> packagesProvider;
extern const StateProvider<qint64> sortNumProvider;
extern const StateProvider<ViewSize> viewSizeProvider;
extern const StateProvider<double> sideWidthProvider;
extern const StateProvider<DelayMap> delayDataSourceProvider;
extern const StateProvider<std::vector<Group>> groupsProvider;
// Whether the groups of the core now starting are settled: true once a fetch
// has ended (listed or given up, groupsProvider then holds what it found);
// false again while a core starts. Before that an empty groupsProvider is
// no answer yet.
extern const StateProvider<bool> groupsSettledProvider;
extern const StateProvider<qint64> checkIpNumProvider;
extern const StateProvider<Brightness> systemBrightnessProvider;
// The platform's accent colour, read once at start; none: the schemes fall
// back to the default primary colour.
extern const StateProvider<std::optional<quint32>> systemAccentColorProvider;
extern const StateProvider<std::optional<qint64>> runTimeProvider;
extern const StateProvider<std::vector<ExternalProvider>> providersProvider;
extern const StateProvider<std::optional<QString>> localIpProvider;
extern const StateProvider<RequestsHolder> requestsProvider;
extern const StateProvider<qint64> versionProvider;
extern const StateProvider<LogsHolder> logsProvider;
extern const StateProvider<TrafficsHolder> trafficsProvider;
extern const StateProvider<Traffic> totalTrafficProvider;
extern const StateProvider<bool> realTunEnableProvider;
extern const StateProvider<Json> systemUiOverlayStyleStateProvider;
extern const StateProvider<CoreStatus> coreStatusProvider;
extern const StateProvider<std::optional<QString>> currentSSIDProvider;
extern const StateProvider<bool> batteryOptimizationDisableProvider;
extern const StateProvider<NetLabelPermission> locationPermissionsProvider;
extern const StateProvider<NetworkDetectionState> networkDetectionProvider;

// Whether the proxy runs: the run time is known only while it does.
extern const ComputedProvider<bool> isStartProvider;
extern const ComputedProvider<double> viewWidthProvider;
extern const ComputedProvider<ViewMode> viewModeProvider;
extern const ComputedProvider<bool> isMobileViewProvider;

extern const Family<LoadingTag, StateProvider<bool>> loadingProvider;
extern const Family<QString, StateProvider<bool>> isUpdatingProvider;
extern const Family<QueryTag, StateProvider<QString>> queryProvider;
extern const Family<QString, StateProvider<OrderedSet<QString>>> itemsProvider;
extern const Family<QString, StateProvider<std::optional<QString>>> itemProvider;

ViewMode viewModeForWidth(double width);

// Installs the start-up record's fields as the start values.
void installAppStateOverrides(Container &container, const AppState &startup);

// Replaces the provider of the same name; nothing when there is none.
void replaceProvider(Container &container, const std::optional<ExternalProvider> &provider);
void setDelay(Container &container, const Delay &delay);
// Several results with one store (one notification); later ones win.
void setDelays(Container &container, const std::vector<Delay> &delays);
// Each addition publishes a new bounded list; the oldest entries beyond the
// bound drop out.
void addRequest(Container &container, const TrackerInfo &info);
void addLog(Container &container, const Log &log);
void addTraffic(Container &container, const Traffic &traffic);
void clearTraffics(Container &container);
// Fresh empty lists of `bound` (on a profile change).
void resetLogsAndRequests(Container &container, qsizetype bound);

// The loading flags: a flag, once shown, stays on for at least one second.
// Time and timers come from `timers`, else from the process-wide source.
class LoadingFlags : public QObject {
    Q_OBJECT
public:
    explicit LoadingFlags(Container &container, QObject *parent = nullptr, TimerSource *timers = nullptr)
        : QObject(parent), m_container(container), m_timers(timers)
    {
    }
    void start(LoadingTag tag);
    void stop(LoadingTag tag);

private:
    struct Entry {
        std::optional<std::chrono::milliseconds> since;
        std::unique_ptr<TimerSource::Timer> timer;
    };
    [[nodiscard]] TimerSource &timers() const { return m_timers ? *m_timers : TimerSource::current(); }

    Container &m_container;
    TimerSource *m_timers;
    std::map<LoadingTag, Entry> m_entries;
};

} // namespace qv::state
