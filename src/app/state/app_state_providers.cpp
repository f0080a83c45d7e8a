/*
 * Defines the application's runtime state as constant provider objects and gives the functions
 * that change that state inside a Container. The constants hold only a name, an initial value and
 * a lifetime; the current values are read from and set in the container passed in.
 * installAppStateOverrides puts the start-up record's values in place of the built-in ones. The
 * later writers work by copy: they read the current value, change a copy and set it back, and some
 * skip the set when nothing differs. LoadingFlags also keeps a timer per tag, so that a loading
 * flag stays on for a minimum time.
 */
#include "app/state/app_state_providers.h"
#include "app/state/core_port_provider.h"
#include <QHash>
#include <algorithm>

namespace qv::state {

namespace {
// Captures the initial value and hands out a copy of it on each build. The holder providers below
// spell out their own builder instead: a captured shared_ptr would give every container the same
// Holder.
template <class T>
StateProvider<T> kept(const char *name, T initial)
{
    return StateProvider<T>(QString::fromLatin1(name), [initial] { return initial; }, Lifetime::keepAlive);
}
} // namespace

const StateProvider<bool> initProvider = kept("initProvider", false);
const StateProvider<bool> backBlockProvider = kept("backBlockProvider", false);
const StateProvider<PageLabel> currentPageLabelProvider = kept("currentPageLabelProvider", PageLabel::dashboard);
const StateProvider<std::vector<Json>> packagesProvider = kept("packagesProvider", std::vector<Json>{});
const StateProvider<qint64> sortNumProvider = kept("sortNumProvider", qint64(0));
const StateProvider<ViewSize> viewSizeProvider = kept("viewSizeProvider", ViewSize{});
const StateProvider<double> sideWidthProvider = kept("sideWidthProvider", 0.0);
const StateProvider<DelayMap> delayDataSourceProvider = kept("delayDataSourceProvider", DelayMap{});
const StateProvider<std::vector<Group>> groupsProvider = kept("groupsProvider", std::vector<Group>{});
// Not part of the start-up record, so it begins as false whatever groups installAppStateOverrides
// puts in.
const StateProvider<bool> groupsSettledProvider = kept("groupsSettledProvider", false);
const StateProvider<qint64> checkIpNumProvider = kept("checkIpNumProvider", qint64(0));
const StateProvider<Brightness> systemBrightnessProvider = kept("systemBrightnessProvider", Brightness::dark);
const StateProvider<std::optional<quint32>> systemAccentColorProvider =
    kept("systemAccentColorProvider", std::optional<quint32>());
// No value means not running; isStartProvider tests only for presence, so a run time of 0 counts
// as started.
const StateProvider<std::optional<qint64>> runTimeProvider = kept("runTimeProvider", std::optional<qint64>());
const StateProvider<std::vector<ExternalProvider>> providersProvider =
    kept("providersProvider", std::vector<ExternalProvider>{});
const StateProvider<std::optional<QString>> localIpProvider = kept("localIpProvider", std::optional<QString>());
// Built-in lists are unbounded; the start-up record brings the real bounds.
const StateProvider<RequestsHolder> requestsProvider{
    "requestsProvider", [] { return std::make_shared<Holder<TrackerInfo>>(0); }, Lifetime::keepAlive};
const StateProvider<qint64> versionProvider = kept("versionProvider", qint64(0));
const StateProvider<LogsHolder> logsProvider{"logsProvider", [] { return std::make_shared<Holder<Log>>(0); },
                                              Lifetime::keepAlive};
const StateProvider<TrafficsHolder> trafficsProvider{
    "trafficsProvider", [] { return std::make_shared<Holder<Traffic>>(0); }, Lifetime::keepAlive};
const StateProvider<Traffic> totalTrafficProvider = kept("totalTrafficProvider", Traffic{});
const StateProvider<bool> realTunEnableProvider{"realTunEnableProvider", [] { return false; }, Lifetime::autoDispose};
const StateProvider<Json> systemUiOverlayStyleStateProvider = kept("systemUiOverlayStyleStateProvider", Json(Json::object()));
const StateProvider<CoreStatus> coreStatusProvider = kept("coreStatusProvider", CoreStatus::disconnected);
const StateProvider<std::optional<QString>> currentSSIDProvider = kept("currentSSIDProvider", std::optional<QString>());
const StateProvider<bool> batteryOptimizationDisableProvider = kept("batteryOptimizationDisableProvider", false);
const StateProvider<NetLabelPermission> locationPermissionsProvider =
    kept("locationPermissionsProvider", NetLabelPermission::denied);
const StateProvider<NetworkDetectionState> networkDetectionProvider =
    kept("networkDetectionProvider", NetworkDetectionState{true, std::nullopt});
const StateProvider<std::optional<qint64>> coreMixedPortProvider =
    kept("coreMixedPortProvider", std::optional<qint64>());

// Both bounds belong to the narrower mode: 600 is mobile, 600.5 and 840 are laptop, 841 is
// desktop.
ViewMode viewModeForWidth(double width)
{
    if (width <= 600)
        return ViewMode::mobile;
    if (width <= 840)
        return ViewMode::laptop;
    return ViewMode::desktop;
}

const ComputedProvider<bool> isStartProvider{"isStartProvider",
                                             [](Ref &ref) { return ref.watch(runTimeProvider).has_value(); }};
// First link of a chain: the view size gives the width, the width gives the mode, and the mode
// gives the mobile flag. Setting viewSizeProvider is therefore enough to move all three.
const ComputedProvider<double> viewWidthProvider{"viewWidthProvider",
                                                 [](Ref &ref) { return ref.watch(viewSizeProvider).width; }};
const ComputedProvider<ViewMode> viewModeProvider{"viewModeProvider",
                                                  [](Ref &ref) { return viewModeForWidth(ref.watch(viewWidthProvider)); }};
const ComputedProvider<bool> isMobileViewProvider{"isMobileViewProvider",
                                                  [](Ref &ref) { return ref.watch(viewModeProvider) == ViewMode::mobile; }};

// One flag per tag, switched by LoadingFlags below. It is kept alive, unlike the other families
// here, which are disposed automatically and start again from their initial value.
const Family<LoadingTag, StateProvider<bool>> loadingProvider{
    "loadingProvider", [](const QString &name, const LoadingTag &) {
        return StateProvider<bool>(name, [] { return false; }, Lifetime::keepAlive);
    }};
const Family<QString, StateProvider<bool>> isUpdatingProvider{
    "isUpdatingProvider", [](const QString &name, const QString &) {
        return StateProvider<bool>(name, [] { return false; }, Lifetime::autoDispose);
    }};
const Family<QueryTag, StateProvider<QString>> queryProvider{
    "queryProvider", [](const QString &name, const QueryTag &) {
        return StateProvider<QString>(name, [] { return QString(); }, Lifetime::autoDispose);
    }};
const Family<QString, StateProvider<OrderedSet<QString>>> itemsProvider{
    "itemsProvider", [](const QString &name, const QString &) {
        return StateProvider<OrderedSet<QString>>(name, [] { return OrderedSet<QString>{}; }, Lifetime::autoDispose);
    }};
const Family<QString, StateProvider<std::optional<QString>>> itemProvider{
    "itemProvider", [](const QString &name, const QString &) {
        return StateProvider<std::optional<QString>>(name, [] { return std::optional<QString>(); }, Lifetime::autoDispose);
    }};

// Providers without a line here, such as groupsSettledProvider, currentSSIDProvider and
// coreMixedPortProvider, keep their built-in initial values.
void installAppStateOverrides(Container &c, const AppState &s)
{
    c.overrideWith(initProvider, s.isInit);
    c.overrideWith(backBlockProvider, s.backBlock);
    c.overrideWith(currentPageLabelProvider, s.pageLabel);
    c.overrideWith(packagesProvider, s.packages);
    c.overrideWith(sortNumProvider, s.sortNum);
    c.overrideWith(viewSizeProvider, s.viewSize);
    c.overrideWith(sideWidthProvider, s.sideWidth);
    c.overrideWith(delayDataSourceProvider, s.delayMap);
    c.overrideWith(groupsProvider, s.groups);
    c.overrideWith(checkIpNumProvider, s.checkIpNum);
    // The fallback matches the provider's own initial value, so a record without a brightness
    // changes nothing.
    c.overrideWith(systemBrightnessProvider, s.brightness.value_or(Brightness::dark));
    c.overrideWith(runTimeProvider, s.runTime);
    c.overrideWith(providersProvider, s.providers);
    c.overrideWith(localIpProvider, s.localIp);
    // A record may come without a holder. The built-in empty one then stays, because addTo and
    // clearTraffics dereference the stored pointer without a check.
    if (s.requests)
        c.overrideWith(requestsProvider, s.requests);
    c.overrideWith(versionProvider, s.version);
    if (s.logs)
        c.overrideWith(logsProvider, s.logs);
    if (s.traffics)
        c.overrideWith(trafficsProvider, s.traffics);
    c.overrideWith(totalTrafficProvider, s.totalTraffic);
    c.overrideWith(realTunEnableProvider, s.realTunEnable);
    c.overrideWith(systemUiOverlayStyleStateProvider, s.systemUiOverlayStyle);
    c.overrideWith(coreStatusProvider, s.coreStatus);
}

// Replaces the first entry with the same name and keeps its place in the list. No provider, or a
// name not in the list, leaves the state as it was; nothing is ever appended.
void replaceProvider(Container &c, const std::optional<ExternalProvider> &provider)
{
    if (!provider)
        return;
    auto list = c.read(providersProvider);
    auto it = std::find_if(list.begin(), list.end(), [&](const ExternalProvider &p) { return p.name == provider->name; });
    if (it == list.end())
        return;
    *it = *provider;
    c.set(providersProvider, std::move(list));
}

void setDelay(Container &c, const Delay &delay) { setDelays(c, {delay}); }

// Merges a batch of results into the delay map with at most one set, and none when every value is
// already stored. When a name comes twice under one URL, the later result wins.
void setDelays(Container &c, const std::vector<Delay> &delays)
{
    const DelayMap &current = c.read(delayDataSourceProvider);
    // The usual batch of a running test: new values for names its start put
    // in already, all under one URL. Changed in a copy of that URL's map by
    // its own index, rather than taken apart, indexed and put together again.
    if (!delays.empty()) {
        const QString &url = delays.front().url;
        if (const auto *names = current.find(url)) {
            // The whole batch is checked before anything is changed, so one foreign URL or new
            // name sends all of it down the general path. With a=10 and b=20 stored, a batch of
            // a=10 and b=35 passes, and only b is written.
            const bool inPlace = std::all_of(delays.begin(), delays.end(), [&](const Delay &d) {
                return d.url == url && names->contains(d.name);
            });
            if (inPlace) {
                auto inner = *names;
                bool changed = false;
                for (const Delay &delay : delays) {
                    // The lookup is dereferenced unchecked because the test above found each name
                    // in this map, and the loop removes none.
                    if (*inner.find(delay.name) == delay.value)
                        continue;
                    inner.insert(delay.name, delay.value);
                    changed = true;
                }
                if (!changed)
                    return;
                DelayMap next = current;
                next.insert(url, std::move(inner));
                c.set(delayDataSourceProvider, std::move(next));
                return;
            }
        }
    }
    // A URL's names are copied and indexed once per call, however many of
    // them change: a copy, or a search of the list, per result made a test
    // of a large group quadratic.
    struct Names {
        std::vector<std::pair<QString, std::optional<qint64>>> entries;
        // Positions stay valid because entries is only appended to, never reordered or shortened.
        QHash<QString, qsizetype> at; // where each name stands in entries
    };
    // QHash has no defined iteration order, so this list decides the order in which new URLs enter
    // the map.
    std::vector<QString> urls; // in the order they first came
    QHash<QString, Names> names;
    bool changed = false;
    for (const Delay &delay : delays) {
        auto inner = names.find(delay.url);
        if (inner == names.end()) {
            inner = names.insert(delay.url, {});
            inner->entries = current.value(delay.url).takeEntries();
            inner->at.reserve(qsizetype(inner->entries.size()));
            for (qsizetype i = 0; i < qsizetype(inner->entries.size()); ++i)
                inner->at.insert(inner->entries[size_t(i)].first, i);
            urls.push_back(delay.url);
        }
        // The index also covers names added earlier in this batch. With a and b stored, c=5 then
        // c=7 first appends c at position 2, then overwrites the value there with 7.
        if (const auto at = inner->at.constFind(delay.name); at != inner->at.constEnd()) {
            auto &value = inner->entries[size_t(*at)].second;
            if (value == delay.value)
                continue;
            value = delay.value;
        } else {
            // The size is taken before the append, which makes it the position the new entry is
            // about to get.
            inner->at.insert(delay.name, qsizetype(inner->entries.size()));
            inner->entries.emplace_back(delay.name, delay.value);
        }
        // Reached for a new name even when its result has no value, since the name itself is a
        // change.
        changed = true;
    }
    if (!changed)
        return;
    DelayMap next = current;
    // fromDistinct needs names without repeats, which the index ensures for the additions. Each
    // URL stands once in the list, so its entries are moved out only once; URLs outside the batch
    // keep their maps.
    for (const QString &url : urls)
        next.insert(url, DelayMap::value_type::second_type::fromDistinct(std::move(names[url].entries)));
    c.set(delayDataSourceProvider, std::move(next));
}

// Adds to a new Holder made from the current one and stores that, so code still holding the
// earlier pointer does not see its holder replaced. The provider must hold a non-null pointer.
template <class T>
static void addTo(Container &c, const StateProvider<std::shared_ptr<Holder<T>>> &provider, const T &entry)
{
    auto next = std::make_shared<Holder<T>>(makeHolder(*c.read(provider)));
    next->withAdded(entry);
    c.set(provider, std::move(next));
}

void addRequest(Container &c, const TrackerInfo &info) { addTo(c, requestsProvider, info); }

void addLog(Container &c, const Log &log)
{
    // The history is kept from the start whether or not the logs page has
    // read it yet (its node is made on first use, so asking whether it is
    // "alive" dropped every line logged before the page first opened).
    addTo(c, logsProvider, log);
}

void addTraffic(Container &c, const Traffic &traffic) { addTo(c, trafficsProvider, traffic); }

// The new empty holder takes its bound from the old one, so clearing does not lose the limit set
// at start-up.
void clearTraffics(Container &c)
{
    c.set(trafficsProvider, std::make_shared<Holder<Traffic>>(c.read(trafficsProvider)->maxLength()));
}

// Drops the stored entries and gives both lists the same new bound; 0 makes them unbounded.
// Traffic is left alone.
void resetLogsAndRequests(Container &c, qsizetype bound)
{
    c.set(logsProvider, std::make_shared<Holder<Log>>(bound));
    c.set(requestsProvider, std::make_shared<Holder<TrackerInfo>>(bound));
}

void LoadingFlags::start(LoadingTag tag)
{
    Entry &e = m_entries[tag];
    // Drops a switch-off still pending from an earlier stop, which would otherwise hide the flag
    // in the middle of the new load.
    e.timer.reset();
    e.since = timers().now();
    m_container.set(loadingProvider(tag), true);
}

// Turns the flag off once it has been on for at least 1000 ms since the last start. A stop after
// 300 ms waits another 700; a second stop at 600 replaces that timer with one of 400, so the end
// stays at 1000.
void LoadingFlags::stop(LoadingTag tag)
{
    Entry &e = m_entries[tag];
    constexpr std::chrono::milliseconds minimum{1000};
    // A tag that was never started counts as shown long enough, so its flag is set to false at
    // once with no timer.
    const auto shown = e.since ? timers().now() - *e.since : minimum;
    if (shown >= minimum) {
        e.timer.reset();
        m_container.set(loadingProvider(tag), false);
        return;
    }
    // A coarse timer may fire up to 5 % early, which would cut the minimum short.
    e.timer = timers().startOneShot(minimum - shown, [this, tag] { m_container.set(loadingProvider(tag), false); },
                                    Qt::PreciseTimer);
}

} // namespace qv::state
