#include "app/watchers/app_state_watcher.h"

#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "desktop/watchers.h"
#include "model/utils.h"

namespace qv::state {

QString lifecycleStateText(Qt::ApplicationState state)
{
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
}

namespace {
AppStateWatcherHooks writeOnly(std::function<void(const Config &)> write)
{
    AppStateWatcherHooks hooks;
    hooks.write = std::move(write);
    return hooks;
}
} // namespace

AppStateWatcher::AppStateWatcher(Container &container, std::function<void(const Config &)> write)
    : AppStateWatcher(container, writeOnly(std::move(write)))
{
}

AppStateWatcher::AppStateWatcher(Container &container, AppStateWatcherHooks hooks, QObject *parent)
    : QObject(parent), m_container(container), m_hooks(std::move(hooks))
{
    // The container only notifies when the new value differs from the old.
    m_config = m_container.listen(configProvider, [this](const Config &) { savePreferencesDebounced(); });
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

    m_lifecycle = new AppLifecycleWatcher(this);
    connect(m_lifecycle, &AppLifecycleWatcher::stateChanged, this, [](Qt::ApplicationState state) {
        AppLogger::instance().log(lifecycleStateText(state));
    });
    connect(m_lifecycle, &AppLifecycleWatcher::resumed, this, &AppStateWatcher::onResumed);
}

AppStateWatcher::~AppStateWatcher() { Debouncer::instance().cancel(FunctionTag::savePreferences); }

void AppStateWatcher::savePreferencesDebounced()
{
    Debouncer::instance().call(FunctionTag::savePreferences, [this] { m_hooks.write(m_container.read(configProvider)); });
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
