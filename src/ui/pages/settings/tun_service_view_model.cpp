#include "ui/pages/settings/tun_service_view_model.h"

#include "app/actions/setup_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/runtime_areas.h"
#include "app/state/app_state_providers.h"
#include "core/core_facade.h"
#include "core/helper_registration.h"
#include "model/messages.h"
#include "model/one_shot.h"
#include "model/utils.h"
#include "platform/channels.h"
#include "ui/controls/context.h"

#include <QPointer>

namespace qv {

namespace {

QString failureText(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const HelperRegistrationError &h) {
        return h.fullText();
    } catch (const ChannelError &c) {
        return c.message().isEmpty() ? c.code() : c.message();
    } catch (const std::exception &x) {
        return QString::fromUtf8(x.what());
    } catch (...) {
        return Messages::text(QStringLiteral("unknownError"));
    }
}

// What a failed action still did: a registration refused only because the
// helper does not serve this client has installed and started it.
TunServiceViewModel::Done doneDespite(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const HelperRegistrationError &h) {
        return h.installed() ? TunServiceViewModel::Done::installed : TunServiceViewModel::Done::nothing;
    } catch (...) {
        return TunServiceViewModel::Done::nothing;
    }
}

QCoro::Task<QString> queryHelperStatus()
{
    TunHelperClient client;
    auto querying = client.tunStatus();
    co_return co_await std::move(querying);
}

QCoro::Task<> registerTunHelper()
{
    TunHelperClient client;
    auto registering = client.registerHelper();
    co_await std::move(registering);
}

QCoro::Task<> openTunSettings()
{
    auto opening = ChannelRegistry::instance().invoke(QString::fromLatin1(kAppleChannel), QStringLiteral("tunOpenSettings"));
    co_await std::move(opening);
}

CoreArea *coreAreaOf(const QPointer<UiContext> &ctx)
{
    return ctx && ctx->runtime() ? ctx->runtime()->coreArea() : nullptr;
}

// Stop the listeners and the core, remove the helper, restart the core as
// a child. A failing step ends the removal there, but the core is
// restarted after a failed removal too: the removal changed nothing, and
// the user keeps the connection the dialog only meant to replace, running
// when it ran before (without TUN, which the stop switched off). The log
// says what failed and why the core stopped, which its own last words do
// not.
QCoro::Task<bool> removeTunService(QPointer<UiContext> ctx)
{
    const bool wasRunning = ctx && ctx->container().read(state::isStartProvider);
    AppLogger::instance().log(QStringLiteral("Removing the TUN service: the connection and the core stop for it"));
    if (CoreArea *core = coreAreaOf(ctx); core && core->setup) {
        auto stopping = core->setup->stopCoreListeners();
        co_await std::move(stopping);
    }
    if (CoreArea *core = coreAreaOf(ctx); core && core->facade) {
        // Stopped on purpose, as a restart stops it: the core's end is no
        // unexpected stop to tell the user of, and the status says there is
        // no core until the restart below connects one.
        ctx->container().set(state::coreStatusProvider, CoreStatus::disconnected);
        auto stopping = core->facade->coreStop();
        co_await std::move(stopping);
    }
    std::exception_ptr removalFailure;
    bool removed = false;
    try {
        TunHelperClient client;
        auto removing = client.unregisterHelper();
        removed = co_await std::move(removing);
    } catch (...) {
        removalFailure = std::current_exception();
        AppLogger::instance().log(QStringLiteral("Removing the TUN service failed: ") + failureText(removalFailure),
                                  LogLevel::warning);
    }
    if (CoreArea *core = coreAreaOf(ctx); core && core->core) {
        auto restarting = core->core->restart(removalFailure && wasRunning);
        const Result<void> restarted = co_await std::move(restarting);
        if (!restarted.isSuccess() && !removalFailure)
            throw std::runtime_error(restarted.message.toStdString());
        if (!restarted.isSuccess())
            AppLogger::instance().log(QStringLiteral("The core did not start again after the failed removal: ")
                                          + restarted.message,
                                      LogLevel::warning);
    }
    if (removalFailure)
        std::rethrow_exception(removalFailure);
    co_return removed;
}

// The actions' own results, as what the page says after them. Plain
// coroutines taking their arguments by value: the frame owns them.
QCoro::Task<TunServiceViewModel::Done> doneAs(std::function<QCoro::Task<>()> action, TunServiceViewModel::Done done)
{
    auto running = action();
    co_await std::move(running);
    co_return done;
}

// A repair asks for the status afresh first: the registration leaves a
// ready helper running (reinstalling it would stop the cores it serves), and
// the page then says it was already there, not that it was installed now.
// A query that fails tells nothing, and the registration still runs.
QCoro::Task<TunServiceViewModel::Done> repairing(std::function<QCoro::Task<QString>()> query,
                                                 std::function<QCoro::Task<>()> registration)
{
    bool ready = false;
    try {
        auto querying = query();
        ready = co_await std::move(querying) == u"enabled";
    } catch (...) {
    }
    auto registering = registration();
    co_await std::move(registering);
    co_return ready ? TunServiceViewModel::Done::alreadyRunning : TunServiceViewModel::Done::installed;
}

QCoro::Task<TunServiceViewModel::Done> removal(std::function<QCoro::Task<bool>()> action)
{
    auto running = action();
    const bool removed = co_await std::move(running);
    co_return removed ? TunServiceViewModel::Done::removed : TunServiceViewModel::Done::nothingToRemove;
}

TunServiceViewModel::Actions applicationActions(UiContext *context)
{
    TunServiceViewModel::Actions a;
    a.queryStatus = &queryHelperStatus;
    a.registerHelper = &registerTunHelper;
    a.openSettings = &openTunSettings;
    QPointer<UiContext> ctx(context);
    a.removeService = [ctx] { return removeTunService(ctx); };
    return a;
}

} // namespace

QString tunServiceStatusKey(const std::optional<QString> &status)
{
    if (status == u"enabled")
        return QStringLiteral("macosTunReady");
    if (status == u"requires_approval")
        return QStringLiteral("macosTunApprovalRequired");
    // What the TUN switch says in the same case.
    if (status)
        if (const auto key = unusableStatusKey(*status))
            return *key;
    return QStringLiteral("macosTunNeedsSetup");
}

TunServiceViewModel::TunServiceViewModel(QObject *parent) : QObject(parent) {}

TunServiceViewModel::~TunServiceViewModel() = default;

void TunServiceViewModel::classBegin() { attach(UiContext::of(this)); }

void TunServiceViewModel::attach(UiContext *context, Actions actions)
{
    m_actions = actions.queryStatus ? std::move(actions) : applicationActions(context);
    refreshStatus();
}

QString TunServiceViewModel::statusText() const { return Messages::text(tunServiceStatusKey(m_status)); }

bool TunServiceViewModel::outcomeFailed() const
{
    // A registration refused for the reason the status names (approval,
    // another user, a root client) would say it a second time.
    return m_error && *m_error != statusText();
}

QString TunServiceViewModel::outcome() const
{
    if (outcomeFailed())
        return *m_error;
    // The status after an action may read as before it (a repair of a
    // ready service, an installation for the users of a helper that does
    // not serve a root client, a removal under a client the helper never
    // served): say what was done, or that there was nothing to do.
    switch (m_done) {
    case Done::installed:
        return Messages::text(QStringLiteral("macosTunInstalled"));
    case Done::alreadyRunning:
        return Messages::text(QStringLiteral("macosTunAlreadyRunning"));
    case Done::removed:
        return Messages::text(QStringLiteral("macosTunRemoved"));
    case Done::nothingToRemove:
        return Messages::text(QStringLiteral("macosTunNothingToRemove"));
    case Done::nothing:
        break;
    }
    return QString();
}

QCoro::Task<> TunServiceViewModel::refreshStatus()
{
    QPointer<TunServiceViewModel> self(this);
    QString answer;
    try {
        auto querying = m_actions.queryStatus();
        answer = co_await std::move(querying);
    } catch (...) {
        answer = QStringLiteral("unavailable");
    }
    if (!self)
        co_return; // the page closed
    m_status = answer;
    emit changed();
}

QCoro::Task<> TunServiceViewModel::runAction(std::function<QCoro::Task<Done>()> action)
{
    QPointer<TunServiceViewModel> self(this);
    m_busy = true;
    m_error.reset();
    m_done = Done::nothing;
    emit changed();
    std::exception_ptr failure;
    Done done = Done::nothing;
    try {
        auto running = action();
        done = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_error = failureText(failure);
        m_done = doneDespite(failure);
    } else {
        m_done = done;
    }
    emit changed();
    auto querying = refreshStatus();
    co_await std::move(querying);
    if (!self)
        co_return;
    m_busy = false;
    emit changed();
}

void TunServiceViewModel::start(std::function<QCoro::Task<Done>()> action)
{
    if (m_busy)
        return;
    runAction(std::move(action));
}

void TunServiceViewModel::refresh()
{
    // A failure's text stays until the next action; what an action did is
    // not news once the state is asked for again.
    if (m_done != Done::nothing) {
        m_done = Done::nothing;
        emit changed();
    }
    refreshStatus();
}

void TunServiceViewModel::repair()
{
    if (m_actions.registerHelper)
        start([q = m_actions.queryStatus, a = m_actions.registerHelper] { return repairing(q, a); });
}

void TunServiceViewModel::openSettings()
{
    if (m_actions.openSettings)
        start([a = m_actions.openSettings] { return doneAs(a, Done::nothing); });
}

void TunServiceViewModel::remove()
{
    if (m_actions.removeService)
        start([a = m_actions.removeService] { return removal(a); });
}

} // namespace qv
