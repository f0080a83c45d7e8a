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
// the user keeps the connection the dialog only meant to replace.
QCoro::Task<> removeTunService(QPointer<UiContext> ctx)
{
    if (CoreArea *core = coreAreaOf(ctx); core && core->setup) {
        auto stopping = core->setup->stopCoreListeners();
        co_await std::move(stopping);
    }
    if (CoreArea *core = coreAreaOf(ctx); core && core->facade) {
        auto stopping = core->facade->coreStop();
        co_await std::move(stopping);
    }
    std::exception_ptr removalFailure;
    try {
        TunHelperClient client;
        auto removing = client.unregisterHelper();
        co_await std::move(removing);
    } catch (...) {
        removalFailure = std::current_exception();
    }
    if (CoreArea *core = coreAreaOf(ctx); core && core->core) {
        auto restarting = core->core->restart(false);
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

QString TunServiceViewModel::outcome() const
{
    // A registration refused for the reason the status names (approval,
    // another user, a root client) would say it a second time.
    if (m_error)
        return *m_error == statusText() ? QString() : *m_error;
    // The status after a removal may read as before it (nothing was
    // installed, or the helper never served this client): say it was done.
    return m_removed ? Messages::text(QStringLiteral("macosTunRemoved")) : QString();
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

QCoro::Task<> TunServiceViewModel::runAction(std::function<QCoro::Task<>()> action, bool removal)
{
    QPointer<TunServiceViewModel> self(this);
    m_busy = true;
    m_error.reset();
    m_removed = false;
    emit changed();
    std::exception_ptr failure;
    try {
        auto running = action();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_error = failureText(failure);
        emit changed();
    }
    m_removed = removal && !failure;
    auto querying = refreshStatus();
    co_await std::move(querying);
    if (!self)
        co_return;
    m_busy = false;
    emit changed();
}

void TunServiceViewModel::start(const std::function<QCoro::Task<>()> &action, bool removal)
{
    if (m_busy || !action)
        return;
    runAction(action, removal);
}

void TunServiceViewModel::refresh() { refreshStatus(); }
void TunServiceViewModel::repair() { start(m_actions.registerHelper); }
void TunServiceViewModel::openSettings() { start(m_actions.openSettings); }
void TunServiceViewModel::remove() { start(m_actions.removeService, true); }

} // namespace qv
