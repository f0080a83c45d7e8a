#include "app/actions/system_action.h"

#include "app/state/app_state_providers.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "core/core_facade.h"
#include "desktop/system_proxy.h"
#include "desktop/tray.h"
#include "model/util_error.h"
#include "model/util_jobs.h"
#include "model/utils.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <exception>

namespace qv {

namespace {

void logLine(const QString &text, LogLevel level = LogLevel::info)
{
    AppLogger::instance().log(text, level);
}

} // namespace

void exitProcess(int status)
{
    if (QCoreApplication::instance() && QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(status);
    else
        std::exit(status);
}

namespace {
// The container and the settings writer are required: without the writer a
// close to the background would lose the settings changed since the last save.
SystemActionOptions checked(SystemActionOptions options)
{
    if (!options.container)
        throw AppError(QStringLiteral("missing_collaborator"), QStringLiteral("The system action was built without container"));
    if (!options.saveConfig)
        throw AppError(QStringLiteral("missing_collaborator"), QStringLiteral("The system action was built without saveConfig"));
    return options;
}
} // namespace

SystemAction::SystemAction(SystemActionOptions options, QObject *parent)
    : QObject(parent), m_options(checked(std::move(options))), m_c(*m_options.container)
{
    if (!m_options.exit)
        m_options.exit = exitProcess;
}

SystemAction::~SystemAction()
{
    delete m_tray.data();
}

CoreFacade *SystemAction::facade() const
{
    return m_options.facade ? m_options.facade : CoreFacade::instance();
}

// ---- switches ------------------------------------------------------------------

void SystemAction::toggleSystemProxy()
{
    m_c.updateIfChanged(state::networkSettingProvider, [](NetworkProps props) {
        props.systemProxy = !props.systemProxy;
        return props;
    });
}

void SystemAction::toggleTun()
{
    m_c.updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig config) {
        config.tun.enable = !config.tun.enable;
        return config;
    });
}

void SystemAction::toggleAutoLaunch()
{
    state::updateAppSettings(m_c, [](AppSettingProps props) {
        props.autoLaunch = !props.autoLaunch;
        return props;
    });
}

// ---- tray ----------------------------------------------------------------------

void SystemAction::updateTray()
{
    if (!m_tray) {
        // Once the exit sequence removed it, a late rebuild must not bring it back.
        if (!m_options.withTray || m_trayRemoved)
            return;
        m_tray = new Tray(this);
        emit trayChanged(m_tray);
    }
    const TrayState trayState = m_c.read(state::trayStateProvider);
    const TrafficsHolder &traffics = m_c.read(state::trafficsProvider);
    const Traffic latest = traffics && !traffics->isEmpty() ? traffics->last() : Traffic{};
    m_tray->buildTrayMenu(trayState, latest);
}

void SystemAction::destroyTray()
{
    m_trayRemoved = true;
    if (!m_tray)
        return;
    Tray *tray = m_tray;
    m_tray = nullptr;
    tray->remove();
    // The exit may have been asked for from the tray's own menu, whose click
    // is still being delivered.
    tray->deleteLater();
    emit trayChanged(nullptr);
}

// ---- exit ----------------------------------------------------------------------

QCoro::Task<> SystemAction::handleClose(bool closeToExit)
{
    if (m_c.read(state::appSettingProvider).minimizeOnExit || !closeToExit) {
        auto saving = m_options.saveConfig(m_c.read(state::configProvider));
        co_await std::move(saving);
        sendWindowToBackground();
        co_return;
    }
    auto exiting = exit();
    co_await std::move(exiting);
}

void SystemAction::sendWindowToBackground()
{
    if ((!m_tray || !m_tray->isShown()) && m_options.minimizeWindow) {
        m_options.minimizeWindow();
        return;
    }
    if (m_options.hideWindow)
        m_options.hideWindow();
}

QCoro::Task<> SystemAction::onShouldTerminate()
{
    return exit();
}

void SystemAction::requestExit()
{
    auto task = [](QPointer<SystemAction> self) -> QCoro::Task<> {
        try {
            auto exiting = self->exit();
            co_await std::move(exiting);
        } catch (...) {
            logLine(QStringLiteral("exit failed: ") + errorText(std::current_exception()), LogLevel::warning);
        }
    }(this);
    (void)task;
}

QCoro::Task<Result<void>> SystemAction::restoreDns()
{
    if (!m_options.dns)
        co_return Result<void>::success();
    try {
        auto restoring = m_options.dns->setSystemDnsServers(true);
        if (co_await std::move(restoring))
            co_return Result<void>::success();
        co_return Result<void>::error(QStringLiteral("restoring the system DNS servers failed"),
                                      QStringLiteral("exit_step_failed"));
    } catch (...) {
        co_return Result<void>::error(QStringLiteral("restoring the system DNS servers failed: ")
                                          + errorText(std::current_exception()),
                                      QStringLiteral("exit_step_failed"));
    }
}

QCoro::Task<Result<void>> SystemAction::disableSystemProxy()
{
    if (!m_options.systemProxy)
        co_return Result<void>::success();
    try {
        auto disabling = m_options.systemProxy->disableSystemProxy();
        // Some service may keep its proxy; the sequence still goes on to stop
        // the core, which matters more than the settings left behind.
        if (!co_await std::move(disabling))
            logLine(QStringLiteral("disable system proxy failed"), LogLevel::warning);
        co_return Result<void>::success();
    } catch (...) {
        co_return Result<void>::error(QStringLiteral("disabling the system proxy failed: ")
                                          + errorText(std::current_exception()),
                                      QStringLiteral("exit_step_failed"));
    }
}

QCoro::Task<> SystemAction::restoreDesktop()
{
    // Both commands start before either is awaited, and the tray goes at
    // once: the three run side by side.
    auto dns = restoreDns();
    auto proxy = disableSystemProxy();
    destroyTray();
    const Result<void> dnsRestored = co_await std::move(dns);
    const Result<void> proxyDisabled = co_await std::move(proxy);
    // A step that did not succeed ends the exit sequence: a fault, not
    // something to show on the way out.
    const Result<void> &first = !dnsRestored.isSuccess() ? dnsRestored : proxyDisabled;
    if (!first.isSuccess())
        throw AppError(first.code, first.message);
}

QCoro::Task<> SystemAction::shutdownCore()
{
    CoreFacade *core = facade();
    if (!core)
        co_return;
    auto shutdown = core->coreShutdown();
    if (!co_await std::move(shutdown))
        logLine(QStringLiteral("core shutdown failed"), LogLevel::warning);
}

QCoro::Task<> SystemAction::exit()
{
    QPointer<SystemAction> self(this);
    // The watchdog: whatever the sequence waits for, the final step runs
    // when the deadline passes (the first request's deadline stands).
    if (!m_watchdog) {
        TimerSource &timers = m_options.timers ? *m_options.timers : TimerSource::current();
        m_watchdog = timers.startOneShot(m_options.exitDeadline, [this] { finalStep(); }, Qt::PreciseTimer);
    }

    std::exception_ptr failure;
    try {
        auto restoring = restoreDesktop();
        co_await std::move(restoring);
        if (self && m_options.closeWindow)
            m_options.closeWindow();
        if (self) {
            auto stopping = shutdownCore();
            co_await std::move(stopping);
        }
        if (self) {
            auto saving = savePendingSettings();
            co_await std::move(saving);
        }
        logLine(QStringLiteral("exit"));
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed step skips the rest, but not the settings: they are a file
    // of our own, and the machine's settings that failed do not make them
    // less worth keeping.
    if (failure && self) {
        try {
            auto saving = savePendingSettings();
            co_await std::move(saving);
        } catch (...) {
            logLine(QStringLiteral("saving the settings at exit failed: ") + errorText(std::current_exception()),
                    LogLevel::warning);
        }
    }
    if (self)
        finalStep();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SystemAction::savePendingSettings()
{
    // Settings changed within the save's debounce delay (just before
    // quitting, or by a set-up that switched TUN off) are written before
    // the process ends instead of being lost with it; once Clear Data has
    // emptied them, nothing is written.
    if (!Debouncer::instance().isPending(FunctionTag::savePreferences))
        co_return;
    Debouncer::instance().cancel(FunctionTag::savePreferences);
    if (m_discardSettings)
        co_return;
    auto saving = m_options.saveConfig(m_c.read(state::configProvider));
    co_await std::move(saving);
}

void SystemAction::killCoreChild()
{
    CoreFacade *core = facade();
    if (core)
        core->transport().killProcessNow();
}

void SystemAction::finalStep()
{
    if (m_exited || !m_options.closeWindow)
        return;
    m_exited = true;
    m_options.closeWindow();
    // A core that did not stop in time (ignoring SIGTERM, or a stop that was
    // never reached) must not outlive the client.
    killCoreChild();
    m_options.exit(0);
}

} // namespace qv
