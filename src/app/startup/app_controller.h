#pragma once
// The start-up steps that need a drawn window: tray, window visibility, the
// stored-settings check and the disclaimer, the cloud session and managed
// profile, the core, and finally the proxy (started or just applied).
//
// Every collaborator comes in as a callback so the program can hand in the
// real objects and tests can hand in recorders.

#include "app/startup/global_state.h"
#include "app/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <functional>
#include <optional>

namespace qv {

struct AppControllerHooks {
    using Step = std::function<QCoro::Task<>()>;

    // Routes the interface's own error reports to `report` (error, trace).
    std::function<void(std::function<void(QString error, QString trace)> report)> installErrorHandler;
    // These two are started, not awaited.
    Step updateTray;
    Step autoUpdateProfiles;
    // None: launch at login is not available on this system.
    std::function<void(bool enabled)> setLaunchAtLogin;
    std::function<void()> showWindow;
    std::function<void()> hideWindow;
    // Completes once the shown window is on the screen, its first frame
    // drawn (at once for a hidden window): every step after the window's is
    // started only then, so none of them holds back the first frame.
    Step windowOnScreen;
    Step checkPreferencesCache;
    Step restoreSession;
    Step restoreManagedProfile;
    // The core and proxy operations answer their failures; start-up is the
    // top of these runs and shows them.
    std::function<QCoro::Task<Result<void>>()> connectCore;
    Step initCore;
    std::function<QCoro::Task<Result<void>>(bool isStart, bool afterRestart)> setRunning;
    std::function<QCoro::Task<Result<void>>(bool force)> applyProfile;
    Step closeConnections;
    // When the proxy started; none while it is stopped. Default: the
    // run-time provider.
    std::function<std::optional<QDateTime>()> proxyStartTime;
    std::function<void(bool force)> backgroundSync;
    std::function<void()> refreshPermissions;
    // The normal exit sequence; ends the process.
    Step exit;
    // Whether the exit sequence has run (the settings check may run it).
    std::function<bool()> exited;
};

class AppController {
public:
    AppController(state::Container &container, GlobalState &global, AppControllerHooks hooks);

    // Runs once per process (later calls return at once); sets the global
    // state's appInitDone when it completes.
    QCoro::Task<> init();
    QCoro::Task<> initStatus();
    QCoro::Task<> checkDisclaimer();

private:
    QCoro::Task<> runStep(const AppControllerHooks::Step &step);
    bool exiting() const;

    state::Container &m_container;
    GlobalState &m_global;
    AppControllerHooks m_hooks;
    bool m_started = false;
    bool m_exitRun = false; // the disclaimer was refused
};

// The disclaimer with Agree and Exit: true when the user agreed, false for
// Exit, none when it was dismissed (only a `dismissible` one can be: the
// tools page shows it so, a first start not).
QCoro::Task<std::optional<bool>> showDisclaimerDialog(GlobalState &global, bool dismissible);

} // namespace qv
