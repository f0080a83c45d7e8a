/*
 * Keeps the process-wide state and routes failures to the user. initApp must come first:
 * container(), loadingFlags() and toPage() throw until it has run, while userAgent() falls back to
 * the built-in text. Failed runs meet in reportFailure, which logs once and then asks the current
 * presenter for a tip or a dialog.
 */
#include "app/startup/global_state.h"

#include "app/state/selectors.h"

#include "app/state/settings_providers.h"
#include "cloud/build_config.h"

namespace qv {

void LoggingDialogPresenter::showTipMessage(const QString &text) { AppLogger::instance().log(QStringLiteral("message: ") + text); }

QCoro::Task<std::optional<bool>> LoggingDialogPresenter::showMessageDialog(QString title, QString message, bool)
{
    AppLogger::instance().log(title + QStringLiteral(": ") + message, LogLevel::warning);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> LoggingDialogPresenter::showOptionsDialog(QStringList, QString)
{
    co_return std::nullopt;
}

GlobalState &GlobalState::instance()
{
    // Held by pointer, so no destructor runs for it at exit and other statics can still use it
    // while they are destroyed.
    static GlobalState *state = new GlobalState; // lives until the process ends
    return *state;
}

GlobalState::GlobalState() : packageVersion(EmbeddedBuildSettings::builtIn().applicationVersion) {}

GlobalState::~GlobalState()
{
    // The sink captures this object; left installed, it would make the logger call into a
    // destroyed one.
    if (m_appInitDone)
        AppLogger::instance().setSink({});
}

state::Container &GlobalState::initApp(qint64 osMajorVersion, const Config &loadedConfig,
                                       std::optional<Brightness> brightness)
{
    // A second call destroys the earlier container, so references taken from it must not be kept.
    m_container = std::make_unique<state::Container>();
    state::installAppStateOverrides(*m_container, AppState::startup(brightness, osMajorVersion));
    state::configProviderOverrides(*m_container, loadedConfig);
    m_loading = std::make_unique<state::LoadingFlags>(*m_container);
    return *m_container;
}

state::Container &GlobalState::container()
{
    if (!m_container)
        throw AppError(QStringLiteral("state_error"), QStringLiteral("The state container is read before start-up created it"));
    return *m_container;
}

state::LoadingFlags &GlobalState::loadingFlags()
{
    (void)container();
    // initApp creates the flags together with the container, so the check above covers this
    // pointer too.
    return *m_loading;
}


void GlobalState::reportFailure(const SafeRunOptions &options, const QString &error, const QString &trace)
{
    // The log line names the operation as the dialog would: never an empty title.
    const QString title = options.title.value_or(Messages::text(QStringLiteral("tip")));
    logOperationFailure(title, error, trace);
    // The error is already in the log, hence the logged variant of the tip; default options take
    // this branch, tipDialog() the dialog below.
    if (options.silent) {
        showLoggedTipMessage(error);
        return;
    }
    // The dialog is shown without holding up the caller's result.
    openMessageDialog(title, error);
}

void GlobalState::openMessageDialog(const QString &title, const QString &text)
{
    const QString shownTitle = title.isEmpty() ? Messages::text(QStringLiteral("tip")) : title;
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine frame; captures would die with the temporary lambda. The shared pointer keeps the
    // presenter alive while the dialog is open, even if setDialogs replaces it. Dropping the
    // returned task does not stop it.
    [](std::shared_ptr<DialogPresenter> dialogs, QString t, QString e) -> QCoro::Task<> {
        auto shown = dialogs->showMessageDialog(t, e, false);
        co_await std::move(shown);
    }(m_dialogs, shownTitle, text);
}

QCoro::Task<bool> GlobalState::safeRunVoid(std::function<QCoro::Task<>()> action, SafeRunOptions options)
{
    // Wrapped to answer true so that safeRun<bool> can serve it: a value means the action
    // finished, none means it threw, which becomes false.
    std::function<QCoro::Task<bool>()> wrapped = [action]() -> QCoro::Task<bool> {
        auto task = action();
        co_await std::move(task);
        co_return true;
    };
    auto run = safeRun<bool>(std::move(wrapped), std::move(options));
    const auto result = co_await std::move(run);
    co_return result.value_or(false);
}

QString GlobalState::userAgent()
{
    // Usable before initApp too; a blank stored agent counts as none.
    if (m_container) {
        const auto &ua = m_container->read(state::patchClashConfigProvider).globalUa;
        if (ua && !ua->trimmed().isEmpty())
            return *ua;
    }
    return defaultUserAgent(packageVersion);
}

void GlobalState::toPage(PageLabel label) { container().set(state::currentPageLabelProvider, label); }


void GlobalState::setAppInitDone(bool done)
{
    m_appInitDone = done;
    if (!done) {
        AppLogger::instance().setSink({});
        return;
    }
    AppLogger::instance().setSink([this](const Log &log) {
        // Tested for each line, because the sink may be installed before a container exists; such
        // lines do not reach the logs provider.
        if (m_container)
            state::addLog(*m_container, log);
    });
}

} // namespace qv
