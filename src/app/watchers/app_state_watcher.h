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
//     address;
//   - while the proxy runs, the core's listeners close when the current
//     network becomes an excluded one or the system goes to sleep, and open
//     again when neither holds.
// Each reaction is a function so the watcher needs none of the objects
// behind them; an empty one does nothing.

#include "app/state/provider_container.h"
#include "model/settings.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace qv {
class AppLifecycleWatcher;
}

namespace qv::state {

struct AppStateWatcherHooks {
    // Asks for the settings to be saved (the store action's debounced save);
    // called on every change of the settings document. Required.
    std::function<void()> savePreferencesDebounced;
    std::function<void()> updateGroupsDebounced;
    std::function<void()> checkIpDebounced;
    std::function<void(bool restore)> setSystemDnsServers;
    // On a return to the foreground, in this order.
    std::function<void()> resumeRendering;
    std::function<void()> backgroundSyncOnResume;
    std::function<void()> refreshPlatformPermissions;
    std::function<void()> requestIpCheckAfterFrame;
    // Stops (true) or starts (false) the core's listeners; answers whether
    // the core confirmed.
    std::function<QCoro::Task<bool>(bool stop)> switchListeners;
    // Tells the user that a stop or start of the listeners failed (the
    // proxy then goes on carrying traffic, or stays stopped).
    std::function<void(const QString &text)> reportListenerFailure;
};

class AppStateWatcher : public QObject {
    Q_OBJECT
public:
    AppStateWatcher(Container &container, AppStateWatcherHooks hooks, QObject *parent = nullptr);
    // Only the settings document is followed.
    AppStateWatcher(Container &container, std::function<void()> savePreferencesDebounced);
    ~AppStateWatcher() override;

    // What the platform reports of the application's lifecycle; public so a
    // test can drive it.
    void handleLifecycleState(Qt::ApplicationState state);
    // The application is in front (active) as last reported.
    [[nodiscard]] bool isForeground() const;

    // The system goes to sleep (true) or has woken (false): the listeners
    // follow 600 ms after the last report.
    void handleSleep(bool sleeping);

private:
    void onResumed();
    // Closes or opens the listeners as the moment asks (sleep, excluded
    // network), read when it runs rather than when it was asked for: a
    // change dropped by the throttle window is still honoured.
    void syncListeners();

    Container &m_container;
    AppStateWatcherHooks m_hooks;
    Subscription m_config;
    Subscription m_groups;
    Subscription m_checkIp;
    Subscription m_dns;
    Subscription m_controller;
    Subscription m_suspend;
    AppLifecycleWatcher *m_lifecycle = nullptr;
    bool m_sleeping = false;
};

// The lifecycle's text in the log: "AppLifecycleState." and resumed,
// inactive, hidden or paused.
[[nodiscard]] QString lifecycleStateText(Qt::ApplicationState state);

} // namespace qv::state
