#pragma once
// The running core as the managed-profile activation sees it.

#include "cloud/managed_runtime_store.h"

#include <functional>

namespace qv {

class CoreFacade;

class CoreFacadeManagedControl final : public ManagedCoreControl {
public:
    // `onTunStartFailed` stops the listeners and tells the user.
    explicit CoreFacadeManagedControl(CoreFacade &facade, std::function<void()> onTunStartFailed = {});
    QCoro::Task<QString> validateConfig(QString path) override;
    QCoro::Task<QString> setupConfig(SetupParams params) override;
    QCoro::Task<ProxiesData> getProxies() override;
    void tunStartFailed() override;

private:
    CoreFacade &m_facade;
    std::function<void()> m_onTunStartFailed;
};

} // namespace qv
