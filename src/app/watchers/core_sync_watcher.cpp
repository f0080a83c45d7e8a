#include "app/watchers/core_sync_watcher.h"

#include "app/startup/global_state.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "app/actions/setup_action.h"
#include "core/core_facade.h"
#include "core/geodata.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/result.h"
#include "model/utils.h"

#include <QTimer>

namespace qv {

using namespace std::chrono_literals;

namespace {
// Delay results and provider loads arrive in bursts; the groups are read
// again once a burst is over.
constexpr std::chrono::milliseconds kGroupsRefreshQuiet = 5s;
// The logs and requests kept for the new profile.
constexpr qsizetype kProfileListBound = 500;
} // namespace

CoreSyncWatcherState::CoreSyncWatcherState(state::Container &container, GlobalState &global, CoreFacade &facade,
                                           SetupAction &setup, CoreEventHub &hub, CoreSyncWatcherHooks hooks,
                                           QObject *parent)
    : QObject(parent), m_container(container), m_global(global), m_facade(facade), m_setup(setup), m_hub(hub),
      m_hooks(std::move(hooks))
{
    if (!m_hooks.showCommonMessage)
        m_hooks.showCommonMessage = [this](const QString &text) { m_global.showTipMessage(text); };
    if (!m_hooks.isForeground)
        m_hooks.isForeground = [] { return true; };
    if (!m_hooks.afterFrame)
        m_hooks.afterFrame = [this](std::function<void()> fn) { QTimer::singleShot(0, this, std::move(fn)); };

    m_hub.addListener(this);

    auto previousId = std::make_shared<std::optional<qint64>>(m_container.read(state::currentProfileIdProvider));
    m_profileId = m_container.listen(state::currentProfileIdProvider,
                                     [this, previousId](const std::optional<qint64> &id) {
                                         if (id == *previousId)
                                             return;
                                         *previousId = id;
                                         auto alive = m_alive;
                                         m_hooks.afterFrame([this, alive] {
                                             if (*alive)
                                                 handleProfileChanged();
                                         });
                                     });

    m_updateParams = m_container.listen(state::updateParamsProvider,
                                        [this](const UpdateParams &) { m_setup.updateConfigDebounced(); });

    // The HTTP and SOCKS ports are no settings a running core takes in a
    // push: a change of either reaches it as a new configuration.
    auto ports = std::make_shared<std::pair<qint64, qint64>>();
    {
        const PatchClashConfig now = m_container.read(state::patchClashConfigProvider);
        *ports = {now.port, now.socksPort};
    }
    m_listenPorts = m_container.listen(state::patchClashConfigProvider, [this, ports](const PatchClashConfig &config) {
        const std::pair<qint64, qint64> next{config.port, config.socksPort};
        if (next == *ports)
            return;
        *ports = next;
        m_setup.applyProfileDebounced();
    });

    // The core's log stream follows the setting, starting with its value now.
    auto openLogs = std::make_shared<bool>(m_container.read(state::appSettingProvider).openLogs);
    if (*openLogs)
        m_facade.coreStartLog();
    else
        m_facade.coreStopLog();
    m_openLogs = m_container.listen(state::appSettingProvider, [this, openLogs](const AppSettingProps &settings) {
        if (settings.openLogs == *openLogs)
            return;
        *openLogs = settings.openLogs;
        if (settings.openLogs)
            m_facade.coreStartLog();
        else
            m_facade.coreStopLog();
    });
}

CoreSyncWatcherState::~CoreSyncWatcherState()
{
    *m_alive = false;
    m_hub.removeListener(this);
}

void CoreSyncWatcherState::onLog(const Log &log)
{
    state::addLog(m_container, log);
    if (log.logLevel == LogLevel::error)
        m_global.showBackgroundTipMessage(log.payload);
}

void CoreSyncWatcherState::updateGroupsLater(FunctionTag tag)
{
    auto alive = m_alive;
    Debouncer::instance().call(
        tag,
        [this, alive] {
            if (*alive && m_hooks.updateGroupsDebounced)
                m_hooks.updateGroupsDebounced();
        },
        kGroupsRefreshQuiet);
}

void CoreSyncWatcherState::onDelay(const Delay &delay)
{
    state::setDelay(m_container, delay);
    updateGroupsLater(FunctionTag::updateDelay);
}

void CoreSyncWatcherState::onRequest(const TrackerInfo &info) { state::addRequest(m_container, info); }

void CoreSyncWatcherState::onProvidersLoaded(const QString &name) { refreshProvider(name); }

QCoro::Task<> CoreSyncWatcherState::refreshProvider(QString name)
{
    auto alive = m_alive;
    try {
        auto reading = m_facade.coreGetExternalProvider(name);
        const auto provider = co_await std::move(reading);
        if (!*alive)
            co_return;
        state::replaceProvider(m_container, provider);
    } catch (const std::exception &e) {
        if (!*alive)
            co_return;
        AppLogger::instance().log(QStringLiteral("provider refresh failed: ") + QString::fromUtf8(e.what()),
                                  LogLevel::warning);
    }
    updateGroupsLater(FunctionTag::loadedProvider);
}

void CoreSyncWatcherState::onCrash(const QString &message) { handleCrash(message); }

QCoro::Task<> CoreSyncWatcherState::handleCrash(QString message)
{
    // Only a core we believed connected can crash; anything else is the tail
    // of a stop or restart already under way.
    if (m_container.read(state::coreStatusProvider) != CoreStatus::connected)
        co_return;
    m_container.set(state::coreStatusProvider, CoreStatus::disconnected);
    auto alive = m_alive;
    // A core that is gone has no listeners left; asking it would only wait
    // for a connection that is not coming back.
    auto cleanup = m_setup.stopCoreListeners(m_facade.coreIsConnected());
    co_await std::move(cleanup);
    if (!*alive)
        co_return;
    // The channel's own report of the end ("core done") holds no words of
    // the core: the user reads what happened in their language. A core's
    // own crash report is shown as the core wrote it.
    if (message == Codec<QString>::decode(CoreEvent::coreDone().data))
        message = msg::coreStoppedUnexpectedly();
    if (!message.isEmpty() && m_hooks.isForeground())
        m_hooks.showCommonMessage(message);
    auto stopping = m_facade.coreStop();
    co_await std::move(stopping);
}

void CoreSyncWatcherState::onGeoUpdate(const QString &type, bool updating, bool skipped,
                                       const std::optional<QString> &error)
{
    GeoResource resource;
    try {
        resource = parseGeoResource(type.toLower());
    } catch (...) {
        // An unknown type changes nothing. Handlers run from the event loop,
        // which must not see a failure: it is reported as one that reached it.
        logUncaughtError(errorText(std::current_exception()), failureTrace(std::current_exception()));
        return;
    }
    const QString name = enumName(resource);
    const QString key = updating ? QStringLiteral("geoUpdating")
                                 : (skipped ? QStringLiteral("geoSkipped") : QStringLiteral("geoUpdated"));
    m_global.showTipMessage(Messages::format(key, {name}));
    m_container.set(state::isUpdatingProvider(geoResourceUpdatingKey(resource)), updating);
    if (!updating && error && !error->isEmpty())
        m_global.showTipMessage(*error);
}

void CoreSyncWatcherState::handleProfileChanged()
{
    // Start-up applies the profile itself once it has finished.
    if (!m_container.read(state::initProvider))
        return;
    // Delay results belong to the old profile's nodes.
    m_container.set(state::delayDataSourceProvider, DelayMap{});
    std::function<QCoro::Task<Result<void>>()> apply = [this] { return m_setup.applyProfile({}, true); };
    m_global.safeRunResult(std::move(apply));
    state::resetLogsAndRequests(m_container, kProfileListBound);
}

} // namespace qv
