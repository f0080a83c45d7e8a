#pragma once
// The operations that touch the desktop around the proxy ("systemActionProvider"):
// rebuilding the tray, the three switches that the tray and the hotkeys flip
// (system proxy, TUN, launch at login), and the exit sequence that every way
// of quitting goes through.
//
// The exit sequence puts the machine's DNS servers and proxy settings back,
// removes the tray, closes the window and stops the core, and ends the
// process within 3 seconds whatever hangs on the way. Its last step also
// kills a core child that is still alive, so quitting never leaves one
// behind (a core that ignores SIGTERM, or a stop that had not begun yet).

#include "app/state/provider_container.h"
#include "model/result.h"
#include "model/settings.h"
#include "model/timer_source.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

namespace qv {

class CoreFacade;
class SystemDnsController;
class SystemProxyPlatform;
class Tray;

inline constexpr std::chrono::milliseconds kExitDeadline = std::chrono::seconds(3);

// Ends the process after the exit sequence: QCoreApplication::exit while an
// event loop runs, std::exit otherwise.
void exitProcess(int status);

// The desktop components this platform has; an absent one is skipped.
struct SystemActionOptions {
    state::Container *container = nullptr;
    SystemDnsController *dns = nullptr;       // restores the DNS servers at exit
    SystemProxyPlatform *systemProxy = nullptr; // switched off at exit
    bool withTray = false;                    // the first updateTray creates the tray
    // Closes the main window; empty where there is no window manager. The
    // final step ends the process only when there is one (elsewhere the
    // platform ends it).
    std::function<void()> closeWindow;
    // Hides the window when it is closed to the background; empty: nothing.
    std::function<void()> hideWindow;
    // Minimises it instead while no tray icon is shown (nothing would bring
    // a hidden window back); empty: it is hidden all the same.
    std::function<void()> minimizeWindow;
    // Writes the settings document at once (the preference store's save).
    // Required, as is `container`: the constructor fails with AppError
    // "missing_collaborator" without them.
    std::function<QCoro::Task<>(Config)> saveConfig;
    CoreFacade *facade = nullptr;             // none: CoreFacade::instance() at exit
    std::function<void(int)> exit = exitProcess;
    std::chrono::milliseconds exitDeadline = kExitDeadline;
    TimerSource *timers = nullptr;            // the deadline's timer; none: the process-wide source
};

class SystemAction : public QObject {
    Q_OBJECT
public:
    static constexpr const char *providerName = "systemActionProvider";

    explicit SystemAction(SystemActionOptions options, QObject *parent = nullptr);
    ~SystemAction() override;

    // The exit sequence. A step that fails (a DNS restore that did not
    // succeed, a component that threw) skips the rest: the process is ended
    // at once and the failure rethrown. Each call arms its own watchdog; only
    // the first final step ends the process.
    QCoro::Task<> exit();
    // Starts `exit` without waiting; a failure is logged.
    void requestExit();
    // The coming exit writes no settings: they were cleared on purpose, and
    // a save still waiting would bring them back.
    void discardPendingSettings() { m_discardSettings = true; }
    // The window's close: to the background (settings written first, then
    // the window hidden) when `minimizeOnExit` is on or `closeToExit` is
    // false; otherwise the exit sequence.
    QCoro::Task<> handleClose(bool closeToExit = true);
    // Hides the window while the tray icon is shown, else minimises it.
    void sendWindowToBackground();
    // The runner was asked to quit ("shouldTerminate" on "window_ext").
    QCoro::Task<> onShouldTerminate();

    // Rebuilds the tray's menu and title from "trayStateProvider" and the
    // latest traffic sample; creates the tray on first use. Nothing once the
    // exit sequence has removed it.
    void updateTray();

    // Each flips one stored setting; the rest is left as it was.
    void toggleSystemProxy();
    void toggleTun();
    void toggleAutoLaunch();

    [[nodiscard]] Tray *tray() const { return m_tray; }
    // True once a final step has ended (or asked the platform to end) the process.
    [[nodiscard]] bool hasExited() const { return m_exited; }

signals:
    // The tray was created, or removed (nullptr).
    void trayChanged(qv::Tray *tray);

private:
    QCoro::Task<> restoreDesktop();
    QCoro::Task<Result<void>> restoreDns();
    QCoro::Task<Result<void>> disableSystemProxy();
    QCoro::Task<> shutdownCore();
    // Writes the settings still waiting for their save (none after Clear Data).
    QCoro::Task<> savePendingSettings();
    void destroyTray();
    void finalStep();
    void killCoreChild();
    [[nodiscard]] CoreFacade *facade() const;

    SystemActionOptions m_options;
    state::Container &m_c;
    QPointer<Tray> m_tray;
    bool m_trayRemoved = false;
    bool m_exited = false;
    bool m_discardSettings = false;
    std::unique_ptr<TimerSource::Timer> m_watchdog;
};

} // namespace qv
