#pragma once
// The headless watcher that lives for the whole run:
//   - a changed settings document is saved 600 ms after the last change;
//   - the external controller has a secret (made once, kept);
//   - the groups are read again when what they depend on changes;
//   - the public-address check runs when it is asked for and the dashboard
//     shows it;
//   - the system DNS follows the proxy and the automatic-DNS setting;
//   - every lifecycle change is logged, and a return to the foreground
//     resumes rendering, syncs, refreshes permissions and rechecks the
//     address.
// Each reaction is a function so the watcher needs none of the objects
// behind them; an empty one does nothing.

#include "app/state/provider_container.h"
#include "model/settings.h"

#include <QObject>

#include <functional>
#include <memory>

namespace qv {
class AppLifecycleWatcher;
}

namespace qv::state {

struct AppStateWatcherHooks {
    // Stores a settings document (the preference store's save); required.
    std::function<void(const Config &)> write;
    std::function<void()> updateGroupsDebounced;
    std::function<void()> checkIpDebounced;
    std::function<void(bool restore)> setSystemDnsServers;
    // On a return to the foreground, in this order.
    std::function<void()> resumeRendering;
    std::function<void()> backgroundSyncOnResume;
    std::function<void()> refreshPlatformPermissions;
    std::function<void()> requestIpCheckAfterFrame;
};

class AppStateWatcher : public QObject {
    Q_OBJECT
public:
    AppStateWatcher(Container &container, AppStateWatcherHooks hooks, QObject *parent = nullptr);
    // Only the settings document is kept.
    AppStateWatcher(Container &container, std::function<void(const Config &)> write);
    ~AppStateWatcher() override;

    // Saves the current settings once no further call came for 600 ms.
    void savePreferencesDebounced();

    // What the platform reports of the application's lifecycle; public so a
    // test can drive it.
    void handleLifecycleState(Qt::ApplicationState state);
    // The application is in front (active) as last reported.
    [[nodiscard]] bool isForeground() const;

private:
    void onResumed();

    Container &m_container;
    AppStateWatcherHooks m_hooks;
    Subscription m_config;
    Subscription m_groups;
    Subscription m_checkIp;
    Subscription m_dns;
    Subscription m_controller;
    AppLifecycleWatcher *m_lifecycle = nullptr;
};

// The lifecycle's text in the log: resumed, inactive, hidden, paused.
[[nodiscard]] QString lifecycleStateText(Qt::ApplicationState state);

} // namespace qv::state
