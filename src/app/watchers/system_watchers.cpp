/*
 * Keeps the system proxy, the tray, the global hotkeys and the login item in step with the
 * application's state. The four classes share one pattern: the constructor subscribes to a
 * provider, the listener drops values equal to the last one seen, and what is left goes to the
 * desktop component. Clicks and key presses travel the other way, to SystemAction or to the
 * functions handed in. Proxy updates pass through a queue emptied by a single coroutine, while
 * login item updates wait in a debouncer. Both coroutines can outlast their watcher, so they hold
 * a QPointer to it and test that after waiting.
 */
#include "app/watchers/system_watchers.h"

#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "app/actions/system_action.h"
#include "desktop/launch_at_login.h"
#include "desktop/system_proxy.h"
#include "model/util_jobs.h"
#include "model/result.h"
#include "model/utils.h"

#include <exception>

namespace qv {

namespace {

void logWarning(const QString &text)
{
    AppLogger::instance().log(text, LogLevel::warning);
}

} // namespace

// ---- system proxy --------------------------------------------------------------

SystemProxyWatcher::SystemProxyWatcher(state::Container &container, SystemProxyPlatform *platform, QObject *parent)
    : QObject(parent), m_c(container), m_platform(platform)
{
    m_sub = m_c.listen(state::proxyStateProvider, [this](const ProxyState &next) { enqueue(next); });
    // The first notification always counts.
    enqueue(m_c.read(state::proxyStateProvider));
}

// Compares with the last state queued, not the last one applied: on, off, on in quick succession
// queues three updates, on, on queues one. A failed update is therefore not tried again until the
// state differs.
void SystemProxyWatcher::enqueue(const ProxyState &next)
{
    if (!m_platform || (m_previous && *m_previous == next))
        return;
    m_previous = next;
    // Queued before drain() is called, because the coroutine starts running inside the call and
    // would end at once on an empty queue.
    m_queue.push_back(next);
    if (!m_running) {
        // Set before the call for the same reason: drain() may finish without suspending and clear
        // the flag before it returns, and setting it afterwards would block later updates.
        m_running = true;
        auto running = drain();
        (void)running; // runs on by itself; the chain ends when the queue is empty
    }
}

QCoro::Task<> SystemProxyWatcher::drain()
{
    // Turns null if the watcher is destroyed during a wait; past that point members are touched
    // only after testing it.
    QPointer<SystemProxyWatcher> self(this);
    SystemProxyPlatform *platform = m_platform;
    while (self && !m_queue.empty()) {
        // Taken off the queue before the wait. m_running stays true meanwhile, so enqueue() just
        // appends and this loop picks the new state up.
        const ProxyState next = m_queue.front();
        m_queue.pop_front();
        bool ok = false;
        try {
            // Both flags are needed to set the proxy. A stopped core with systemProxy still on
            // takes the other branch and clears it.
            if (next.isStart && next.systemProxy) {
                auto setting = platform->setSystemProxy(int(next.port),
                                                        QStringList(next.bassDomain.begin(), next.bassDomain.end()));
                ok = co_await std::move(setting);
            } else {
                auto clearing = platform->disableSystemProxy();
                ok = co_await std::move(clearing);
            }
            if (!ok)
                logWarning(QStringLiteral("update system proxy failed"));
        } catch (...) {
            // Caught inside the loop, so ok stays false for this update and the next queued one
            // still runs.
            logWarning(QStringLiteral("update system proxy failed: ") + errorText(std::current_exception()));
        }
        if (!self)
            co_return;
        // A connected slot may delete the watcher or queue another state; the loop condition tests
        // for both.
        emit updateFinished(ok);
    }
    if (self)
        m_running = false;
}

// ---- tray ----------------------------------------------------------------------

TrayWatcher::TrayWatcher(state::Container &container, SystemAction &system, TrayActions actions, QObject *parent)
    : QObject(parent), m_c(container), m_system(&system), m_actions(std::move(actions))
{
    m_state = m_c.listen(state::trayStateProvider, [this](const TrayState &next) {
        if (m_previous && *m_previous == next)
            return;
        m_previous = next;
        if (m_system)
            m_system->updateTray();
    });
    // Seeds the comparison without touching the tray, so the listener above acts on the first
    // state that differs from this one.
    m_previous = m_c.read(state::trayStateProvider);
    // Title changes are passed on without a comparison, and dropped while no tray is attached.
    m_title = m_c.listen(state::trayTitleStateProvider, [this](const TrayTitleState &next) {
        if (m_tray)
            m_tray->updateTrayTitle(next.showTrayTitle, next.traffic);
    });
    connect(&system, &SystemAction::trayChanged, this, &TrayWatcher::attach);
    attach(system.tray());
}

// Called for the tray present at construction and again when it is replaced. The old tray is
// disconnected first so that its commands no longer arrive here; null leaves the watcher without a
// tray.
void TrayWatcher::attach(Tray *tray)
{
    if (m_tray)
        disconnect(m_tray, nullptr, this, nullptr);
    m_tray = tray;
    if (tray)
        connect(tray, &Tray::commandTriggered, this, &TrayWatcher::handleCommand);
}

void TrayWatcher::handleCommand(const TrayCommand &command)
{
    auto run = [](const std::function<void()> &action) {
        if (action)
            action();
    };
    using Kind = TrayCommand::Kind;
    switch (command.kind) {
    case Kind::none:
    case Kind::copyEnvVar: // the tray put the command on the clipboard itself
        break;
    case Kind::showWindow:
        run(m_actions.showWindow);
        break;
    case Kind::toggleStart:
        run(m_actions.toggleStart);
        break;
    case Kind::toggleTrayTitle:
        run(m_actions.toggleShowTrayTitle);
        break;
    case Kind::changeMode:
        // Tested here because `run` takes functions without arguments.
        if (m_actions.changeMode)
            m_actions.changeMode(command.mode);
        break;
    case Kind::changeProxy:
        if (m_actions.changeProxy)
            m_actions.changeProxy(command.groupName, command.proxyName);
        break;
    case Kind::toggleTun:
        if (m_system)
            m_system->toggleTun();
        break;
    case Kind::toggleSystemProxy:
        if (m_system)
            m_system->toggleSystemProxy();
        break;
    case Kind::toggleAutoLaunch:
        if (m_system)
            m_system->toggleAutoLaunch();
        break;
    case Kind::exit:
        if (m_system)
            m_system->requestExit();
        break;
    }
}

// ---- hotkeys -------------------------------------------------------------------

GlobalHotkeyHost::GlobalHotkeyHost(state::Container &container, GlobalHotkeys &hotkeys, SystemAction &system,
                                   HotkeyActions actions, QObject *parent)
    : QObject(parent), m_hotkeys(&hotkeys), m_system(&system), m_actions(std::move(actions))
{
    // Connected before the first registration, so a press is heard as soon as a hotkey is in
    // place.
    connect(&hotkeys, &GlobalHotkeys::hotActionTriggered, this, &GlobalHotkeyHost::handleHotAction);
    m_sub = container.listen(state::hotKeyActionsProvider,
                             [this](const std::vector<HotKeyAction> &next) { follow(next); });
    follow(container.read(state::hotKeyActionsProvider));
}

void GlobalHotkeyHost::follow(const std::vector<HotKeyAction> &actions)
{
    if (!m_hotkeys)
        return;
    try {
        const std::optional<HotKeyRunResult> result = m_hotkeys->followHotKeyActions(actions);
        if (!result)
            return; // the same list as before
        ++m_runs;
        m_lastResult = result;
    } catch (...) {
        // The hotkeys that could be grabbed stay registered.
        ++m_runs;
        // Cleared so that an earlier success does not pass for this run's outcome: a success
        // followed by a failure leaves two runs and no result.
        m_lastResult.reset();
        // Nobody started this run to be told; it goes where any error
        // that reaches the top of the event loop goes.
        logUncaughtError(errorText(std::current_exception()), failureTrace(std::current_exception()));
    }
}

void GlobalHotkeyHost::handleHotAction(HotAction action)
{
    auto run = [](const std::function<void()> &f) {
        if (f)
            f();
    };
    switch (action) {
    case HotAction::start:
        run(m_actions.toggleStart);
        break;
    case HotAction::view:
        run(m_actions.toggleWindowVisibility);
        break;
    case HotAction::mode:
        run(m_actions.cycleMode);
        break;
    case HotAction::proxy:
        if (m_system)
            m_system->toggleSystemProxy();
        break;
    case HotAction::tun:
        if (m_system)
            m_system->toggleTun();
        break;
    }
}

// ---- login item ------------------------------------------------------------------

LoginItemWatcher::LoginItemWatcher(state::Container &container, LoginItemControl &item, Debouncer *debouncer,
                                   QObject *parent)
    : QObject(parent), m_item(item), m_debouncer(debouncer ? debouncer : &Debouncer::instance()),
      m_autoLaunch(container.read(state::appSettingProvider).autoLaunch)
{
    // Any application setting can trigger this listener, hence the comparison with the value
    // remembered since construction.
    m_sub = container.listen(state::appSettingProvider, [this](const AppSettingProps &props) {
        if (props.autoLaunch == m_autoLaunch)
            return;
        // Remembered at once, not after the delay. Switching on and back off within 600 ms thus
        // counts as two changes, and the later one, off, is what gets applied.
        m_autoLaunch = props.autoLaunch;
        const bool wanted = props.autoLaunch;
        QPointer<LoginItemWatcher> self(this);
        m_debouncer->call(FunctionTag::autoLaunch, [self, wanted] {
            if (self) {
                auto applying = self->apply(wanted);
                (void)applying; // runs on by itself
            }
        }, kLoginItemDelay);
    });
}

LoginItemWatcher::~LoginItemWatcher()
{
    // Drops a change still waiting out its delay. An apply() already under way runs on and finds
    // its QPointer null.
    m_debouncer->cancel(FunctionTag::autoLaunch);
}

QCoro::Task<> LoginItemWatcher::apply(bool wanted)
{
    QPointer<LoginItemWatcher> self(this);
    bool ok = true;
    try {
        auto updating = m_item.updateLoginItem(wanted);
        co_await std::move(updating);
    } catch (...) {
        ok = false;
        logWarning(QStringLiteral("update login item failed: ") + errorText(std::current_exception()));
    }
    if (self)
        emit loginItemUpdated(wanted, ok);
}

} // namespace qv
