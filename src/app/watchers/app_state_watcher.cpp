#include "app/watchers/app_state_watcher.h"

#include "app/state/app_state_providers.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "desktop/watchers.h"
#include "model/l10n/msg.h"
#include "model/utils.h"

#include <QPointer>

namespace qv::state {

QString lifecycleStateText(Qt::ApplicationState state)
{
    const auto name = [state] {
        switch (state) {
        case Qt::ApplicationActive:
            return QStringLiteral("resumed");
        case Qt::ApplicationInactive:
            return QStringLiteral("inactive");
        case Qt::ApplicationHidden:
            return QStringLiteral("hidden");
        case Qt::ApplicationSuspended:
            break;
        }
        return QStringLiteral("paused");
    };
    return QStringLiteral("AppLifecycleState.") + name();
}

namespace {
AppStateWatcherHooks saveOnly(std::function<void()> savePreferencesDebounced)
{
    AppStateWatcherHooks hooks;
    hooks.savePreferencesDebounced = std::move(savePreferencesDebounced);
    return hooks;
}
} // namespace

AppStateWatcher::AppStateWatcher(Container &container, std::function<void()> savePreferencesDebounced)
    : AppStateWatcher(container, saveOnly(std::move(savePreferencesDebounced)))
{
}

AppStateWatcher::AppStateWatcher(Container &container, AppStateWatcherHooks hooks, QObject *parent)
    : QObject(parent), m_container(container), m_hooks(std::move(hooks))
{
    // The container only notifies when the new value differs from the old.
    m_config = m_container.listen(configProvider, [this](const Config &) { m_hooks.savePreferencesDebounced(); });
    // Made at the first start and again after the settings were cleared.
    ensureControllerSecret(m_container);
    m_controller = m_container.listen(controllerSecretProvider, [this](const QString &secret) {
        if (secret.isEmpty())
            ensureControllerSecret(m_container);
    });
    if (m_hooks.updateGroupsDebounced)
        m_groups = m_container.listen(needUpdateGroupsProvider,
                                      [this](const VM3<bool, qint64, ProxiesSortType> &) { m_hooks.updateGroupsDebounced(); });
    if (m_hooks.checkIpDebounced)
        m_checkIp = m_container.listen(checkIpProvider, [this](const VM3<bool, qint64, bool> &v) {
            // Only once start-up is over and while the dashboard shows the result.
            if (v.a && v.c)
                m_hooks.checkIpDebounced();
        });
    if (m_hooks.setSystemDnsServers)
        m_dns = m_container.listen(autoSetSystemDnsStateProvider, [this](const VM2<bool, bool> &v) {
            m_hooks.setSystemDnsServers(!(v.a && v.b));
        });

    if (m_hooks.switchListeners)
        m_suspend = m_container.listen(suspendProvider, [this](const bool &) {
            if (m_container.read(isStartProvider))
                throttleCall(FunctionTag::suspend, [this] { syncListeners(); });
        });

    m_lifecycle = new AppLifecycleWatcher(this);
    connect(m_lifecycle, &AppLifecycleWatcher::stateChanged, this, [](Qt::ApplicationState state) {
        AppLogger::instance().log(lifecycleStateText(state));
    });
    connect(m_lifecycle, &AppLifecycleWatcher::resumed, this, &AppStateWatcher::onResumed);
}

AppStateWatcher::~AppStateWatcher()
{
    Debouncer::instance().cancel(FunctionTag::suspend);
    Throttler::instance().cancel(FunctionTag::suspend);
}

void AppStateWatcher::handleSleep(bool sleeping)
{
    m_sleeping = sleeping;
    if (m_hooks.switchListeners)
        Debouncer::instance().call(FunctionTag::suspend, [this] { syncListeners(); });
}

void AppStateWatcher::syncListeners()
{
    if (!m_container.read(isStartProvider))
        return;
    const bool stop = m_sleeping || m_container.read(suspendProvider);
    [](QPointer<AppStateWatcher> self, bool stop) -> QCoro::Task<> {
        bool confirmed = false;
        QString failure;
        try {
            auto switching = self->m_hooks.switchListeners(stop);
            confirmed = co_await std::move(switching);
            if (!confirmed)
                failure = msg::desktopCoreResponseFailed();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!failure.isEmpty()) {
            AppLogger::instance().log(QStringLiteral("Listener switch failed: ") + failure, LogLevel::warning);
            if (self && self->m_hooks.reportListenerFailure)
                self->m_hooks.reportListenerFailure(stop ? msg::proxyNotPaused(failure) : msg::proxyNotResumed(failure));
            co_return;
        }
        // A new network or a wake: the public address may have changed.
        if (self)
            self->m_container.set(checkIpNumProvider, self->m_container.read(checkIpNumProvider) + 1);
    }(this, stop);
}

void AppStateWatcher::handleLifecycleState(Qt::ApplicationState state) { m_lifecycle->handleState(state); }

bool AppStateWatcher::isForeground() const { return m_lifecycle->state() == Qt::ApplicationActive; }

void AppStateWatcher::onResumed()
{
    for (const auto *hook : {&m_hooks.resumeRendering, &m_hooks.backgroundSyncOnResume,
                             &m_hooks.refreshPlatformPermissions, &m_hooks.requestIpCheckAfterFrame})
        if (*hook)
            (*hook)();
}

} // namespace qv::state
