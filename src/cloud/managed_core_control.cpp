/*
 * Passes the activation's core calls straight to CoreFacade, held by reference and so required to
 * outlive this object, while a failed TUN start goes to the callback.
 */
#include "cloud/managed_core_control.h"

#include "core/core_facade.h"

namespace qv {

CoreFacadeManagedControl::CoreFacadeManagedControl(CoreFacade &facade, std::function<void()> onTunStartFailed)
    : m_facade(facade), m_onTunStartFailed(std::move(onTunStartFailed))
{
}

QCoro::Task<QString> CoreFacadeManagedControl::validateConfig(QString path) { return m_facade.coreValidateConfig(std::move(path)); }

QCoro::Task<QString> CoreFacadeManagedControl::setupConfig(SetupParams params) { return m_facade.coreSetupConfig(std::move(params)); }

QCoro::Task<ProxiesData> CoreFacadeManagedControl::getProxies() { return m_facade.coreGetProxies(); }

void CoreFacadeManagedControl::tunStartFailed()
{
    // The constructor's default is an empty function, and calling that would throw.
    if (m_onTunStartFailed)
        m_onTunStartFailed();
}

} // namespace qv
