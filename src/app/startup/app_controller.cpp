#include "app/startup/app_controller.h"

#include "app/state/app_state_providers.h"
#include "app/state/settings_providers.h"
#include "model/messages.h"
#include "model/utils.h"

#include <QTimer>

namespace qv {

using namespace state;

AppController::AppController(state::Container &container, GlobalState &global, AppControllerHooks hooks)
    : m_container(container), m_global(global), m_hooks(std::move(hooks))
{
}

QCoro::Task<> AppController::runStep(const AppControllerHooks::Step &step)
{
    if (!step)
        co_return;
    auto task = step();
    co_await std::move(task);
}

QCoro::Task<> AppController::init()
{
    if (m_started || m_global.appInitDone())
        co_return;
    m_started = true;

    if (m_hooks.installErrorHandler) {
        // Reported from inside the interface's own machinery; the log line
        // is written on a later turn so the report cannot re-enter it.
        m_hooks.installErrorHandler([](QString error, QString trace) { logUncaughtError(error, trace); });
    }
    // The tray and the profile update pass run alongside the rest of the
    // start-up (tasks start eagerly; dropping the handle does not stop them).
    if (m_hooks.updateTray)
        m_hooks.updateTray();
    if (m_hooks.autoUpdateProfiles)
        m_hooks.autoUpdateProfiles();

    const AppSettingProps app = m_container.read(appSettingProvider);
    if (m_hooks.setLaunchAtLogin)
        m_hooks.setLaunchAtLogin(app.autoLaunch);
    if (!app.silentLaunch) {
        if (m_hooks.showWindow)
            m_hooks.showWindow();
    } else if (m_hooks.hideWindow) {
        m_hooks.hideWindow();
    }

    // The rest (the settings check, the cloud session, the core's start and
    // the proxy) waits for the window's first frame, so that frame does not
    // share the processor with them; a hidden window waits for nothing.
    co_await runStep(m_hooks.windowOnScreen);
    co_await runStep(m_hooks.checkPreferencesCache);
    if (exiting())
        co_return;
    auto disclaimer = checkDisclaimer();
    co_await std::move(disclaimer);
    // The process ends once the event loop is reached again: nothing more
    // starts, least of all a core that would be left running as it ends.
    if (exiting())
        co_return;

    const bool wasManaged = m_container.read(currentProfileIdProvider) == std::optional<qint64>(kManagedProfileId);
    co_await runStep(m_hooks.restoreSession);
    co_await runStep(m_hooks.restoreManagedProfile);

    if (m_hooks.connectCore) {
        auto connect = m_hooks.connectCore();
        const Result<void> connected = co_await std::move(connect);
        if (!connected.isSuccess())
            m_global.showTipMessage(connected.message);
    }
    co_await runStep(m_hooks.initCore);

    if (wasManaged && !m_container.read(currentProfileIdProvider).has_value()) {
        if (m_hooks.setRunning) {
            auto stop = m_hooks.setRunning(false, false);
            const Result<void> stopped = co_await std::move(stop);
            m_global.showResult(stopped);
        }
        co_await runStep(m_hooks.closeConnections);
        // No profile runs: none is all there is to know.
        m_container.set(groupsProvider, std::vector<Group>{});
        m_container.set(groupsSettledProvider, true);
    } else {
        // A set-up that fails here (a profile file that cannot be had, a
        // configuration the core refuses) is shown, and start-up still
        // finishes: later starts from the tray or a hotkey need initProvider.
        try {
            auto status = initStatus();
            co_await std::move(status);
        } catch (...) {
            m_global.showResult(Result<void>::error(std::current_exception()));
        }
    }

    m_container.set(initProvider, true);
    if (m_hooks.backgroundSync)
        m_hooks.backgroundSync(true);
    if (m_hooks.refreshPermissions)
        m_hooks.refreshPermissions();
    m_global.setAppInitDone(true);
}

QCoro::Task<> AppController::initStatus()
{
    if (!m_global.initStatusPending) {
        AppLogger::instance().log(QStringLiteral("init status cancel"));
        co_return;
    }
    AppLogger::instance().log(QStringLiteral("init status"));
    const bool running = m_hooks.proxyStartTime ? m_hooks.proxyStartTime().has_value()
                                                : m_container.read(runTimeProvider).has_value();
    if (running || m_container.read(appSettingProvider).autoRun) {
        if (m_hooks.setRunning) {
            auto start = m_hooks.setRunning(true, true);
            const Result<void> started = co_await std::move(start);
            m_global.showResult(started);
        }
    } else if (m_hooks.applyProfile) {
        auto apply = m_hooks.applyProfile(true);
        const Result<void> applied = co_await std::move(apply);
        m_global.showResult(applied);
    }
}

QCoro::Task<> AppController::checkDisclaimer()
{
    if (m_container.read(appSettingProvider).disclaimerAccepted)
        co_return;
    co_await runStep(m_hooks.windowOnScreen);
    // Until the user has agreed the question cannot be dismissed: only Agree
    // and Exit answer it.
    auto dialog = showDisclaimerDialog(m_global, false);
    const std::optional<bool> answer = co_await std::move(dialog);
    if (answer == true) {
        updateAppSettings(m_container, [](AppSettingProps props) {
            props.disclaimerAccepted = true;
            return props;
        });
        co_return;
    }
    // Exit, or no answer at all (no dialog could be shown): the program does
    // not run without the user's agreement.
    m_exitRun = true;
    co_await runStep(m_hooks.exit);
}

bool AppController::exiting() const { return m_exitRun || (m_hooks.exited && m_hooks.exited()); }

QCoro::Task<std::optional<bool>> showDisclaimerDialog(GlobalState &global, bool dismissible)
{
    StyledMessageDialog dialog;
    dialog.title = Messages::text(QStringLiteral("disclaimer"));
    dialog.message = {StyledRun{Messages::text(QStringLiteral("disclaimerDesc"))}};
    dialog.confirmText = Messages::text(QStringLiteral("agree"));
    dialog.cancelText = Messages::text(QStringLiteral("exit"));
    dialog.dismissible = dismissible;
    auto shown = global.dialogs().showStyledMessageDialog(std::move(dialog));
    co_return co_await std::move(shown);
}

} // namespace qv
