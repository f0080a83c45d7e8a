#pragma once
// Headless watchers that live as long as the interface and keep the desktop
// in line with the application state:
//   SystemProxyWatcher  the system proxy follows "proxyStateProvider"
//   TrayWatcher         the tray menu and title follow the tray states; its
//                       clicks run the application's actions
//   GlobalHotkeyHost    the system hotkeys follow "hotKeyActionsProvider";
//                       a press runs the bound action
//   LoginItemWatcher    the login item follows the `autoLaunch` setting
// The actions that belong to other parts of the application (start/stop,
// modes, nodes, the window) come in as functions.

#include "app/state/provider_container.h"
#include "desktop/hotkeys.h"
#include "desktop/tray.h"
#include "model/view_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace qv {

class Debouncer;
class LoginItemControl;
class SystemAction;
class SystemProxyPlatform;

// ---- system proxy --------------------------------------------------------------

class SystemProxyWatcher : public QObject {
    Q_OBJECT
public:
    // Brings the system proxy in line at once (normally: off, since the proxy
    // is not running yet) and after every change of the proxy state. Without
    // a platform component nothing is done.
    SystemProxyWatcher(state::Container &container, SystemProxyPlatform *platform, QObject *parent = nullptr);

    // No update queued or running.
    [[nodiscard]] bool isIdle() const { return !m_running && m_queue.empty(); }

signals:
    // One update has ended; false when it failed (it was logged).
    void updateFinished(bool ok);

private:
    void enqueue(const ProxyState &next);
    QCoro::Task<> drain();

    state::Container &m_c;
    SystemProxyPlatform *m_platform;
    state::Subscription m_sub;
    std::optional<ProxyState> m_previous;
    // Updates run strictly one after another, so a set and a clear never
    // interleave; each runs whether the one before succeeded or not.
    std::deque<ProxyState> m_queue;
    bool m_running = false;
};

// ---- tray ----------------------------------------------------------------------

// What the tray's items do outside the system action; empty entries do nothing.
struct TrayActions {
    std::function<void()> showWindow;          // show and focus the window
    std::function<void()> toggleStart;         // start or stop the proxy
    std::function<void()> toggleShowTrayTitle; // the speed statistics
    std::function<void(Mode)> changeMode;
    std::function<void(const QString &group, const QString &proxy)> changeProxy;
};

class TrayWatcher : public QObject {
    Q_OBJECT
public:
    TrayWatcher(state::Container &container, SystemAction &system, TrayActions actions, QObject *parent = nullptr);

    // Runs what a tray item (or a click on the icon) asks for.
    void handleCommand(const TrayCommand &command);

private:
    void attach(Tray *tray);

    state::Container &m_c;
    QPointer<SystemAction> m_system;
    TrayActions m_actions;
    state::Subscription m_state;
    state::Subscription m_title;
    std::optional<TrayState> m_previous;
    QPointer<Tray> m_tray;
};

// ---- hotkeys -------------------------------------------------------------------

// The hotkey actions outside the system action; empty entries do nothing.
struct HotkeyActions {
    std::function<void()> toggleStart;
    std::function<void()> toggleWindowVisibility;
    std::function<void()> cycleMode;
};

class GlobalHotkeyHost : public QObject {
    Q_OBJECT
public:
    // Registers the stored hotkeys at once and again whenever the list
    // changes element by element.
    GlobalHotkeyHost(state::Container &container, GlobalHotkeys &hotkeys, SystemAction &system,
                     HotkeyActions actions, QObject *parent = nullptr);

    void handleHotAction(HotAction action);

    // How often the hotkeys were registered, and the last run's outcome (none
    // when it failed).
    [[nodiscard]] int registrationRuns() const { return m_runs; }
    [[nodiscard]] std::optional<HotKeyRunResult> lastResult() const { return m_lastResult; }

private:
    void follow(const std::vector<HotKeyAction> &actions);

    QPointer<GlobalHotkeys> m_hotkeys;
    QPointer<SystemAction> m_system;
    HotkeyActions m_actions;
    state::Subscription m_sub;
    int m_runs = 0;
    std::optional<HotKeyRunResult> m_lastResult;
};

// ---- login item ------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kLoginItemDelay{600};

class LoginItemWatcher : public QObject {
    Q_OBJECT
public:
    // Follows later changes of `autoLaunch` (the start-up brings the item in
    // line itself): the last change of a burst is applied 600 ms after it.
    // `debouncer` none: Debouncer::instance().
    LoginItemWatcher(state::Container &container, LoginItemControl &item, Debouncer *debouncer = nullptr,
                     QObject *parent = nullptr);
    ~LoginItemWatcher() override;

signals:
    // An update of the login item has ended; `ok` false when it failed.
    void loginItemUpdated(bool wanted, bool ok);

private:
    QCoro::Task<> apply(bool wanted);

    LoginItemControl &m_item;
    Debouncer *m_debouncer;
    state::Subscription m_sub;
    bool m_autoLaunch;
};

} // namespace qv
