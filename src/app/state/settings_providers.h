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
// The secret the external controller asks for ("secret" in config.yaml);
// what the controller's settings item shows next to its switch.
extern const StateProvider<QString> controllerSecretProvider;

// The whole settings document; its DNS-defaults generation is always current.
extern const ComputedProvider<Config> configProvider;

// Installs the loaded settings as the start values of the thirteen providers.
void configProviderOverrides(Container &container, const Config &loaded);

// Makes the external controller's random secret when there is none. It is
// made before the controller is first opened: the switch reaches a running
// core as a settings push, which opens the controller with the secret the
// core loaded from config.yaml.
void ensureControllerSecret(Container &container);

// Writes the application settings `change` makes of the current ones; an
// unchanged result writes nothing (no rebuild, no settings save).
template <class F>
void updateAppSettings(Container &container, F &&change)
{
    container.updateIfChanged(appSettingProvider, std::forward<F>(change));
}

} // namespace qv::state
