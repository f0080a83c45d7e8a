#pragma once
// The stored settings, one provider per part of `Config`, and `configProvider`
// that puts them back together whenever one of them changes.

#include "app/state/provider_container.h"
#include "model/settings.h"

namespace qv::state {

extern const StateProvider<AppSettingProps> appSettingProvider;
extern const StateProvider<WindowProps> windowSettingProvider;
extern const StateProvider<VpnProps> vpnSettingProvider;
extern const StateProvider<NetworkProps> networkSettingProvider;
extern const StateProvider<ThemeProps> themeSettingProvider;
extern const StateProvider<std::optional<qint64>> currentProfileIdProvider;
extern const StateProvider<std::optional<DAVProps>> davSettingProvider;
extern const StateProvider<bool> overrideDnsProvider;
extern const StateProvider<std::vector<HotKeyAction>> hotKeyActionsProvider;
extern const StateProvider<ProxiesStyleProps> proxiesStyleSettingProvider;
extern const StateProvider<PatchClashConfig> patchClashConfigProvider;
extern const StateProvider<std::vector<QString>> excludeSSIDsProvider;

// The whole settings document; its DNS-defaults generation is always current.
extern const ComputedProvider<Config> configProvider;

// Installs the loaded settings as the start values of the twelve providers.
void installConfigOverrides(Container &container, const Config &loaded);

} // namespace qv::state
