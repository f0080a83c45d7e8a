#include "app/state/settings_providers.h"

#include <QRandomGenerator>

namespace qv::state {

// Only the window geometry outlives its watchers; the others come back from
// their start values, and `configProvider` keeps them watched for the run.
const StateProvider<AppSettingProps> appSettingProvider{"appSettingProvider", [] { return AppSettingProps{}; }, Lifetime::autoDispose};
const StateProvider<WindowProps> windowSettingProvider{"windowSettingProvider", [] { return WindowProps{}; }, Lifetime::keepAlive};
const StateProvider<VpnProps> vpnSettingProvider{"vpnSettingProvider", [] { return VpnProps{}; }, Lifetime::autoDispose};
const StateProvider<NetworkProps> networkSettingProvider{"networkSettingProvider", [] { return NetworkProps{}; }, Lifetime::autoDispose};
const StateProvider<ThemeProps> themeSettingProvider{"themeSettingProvider", [] { return ThemeProps{}; }, Lifetime::autoDispose};
const StateProvider<std::optional<qint64>> currentProfileIdProvider{
    "currentProfileIdProvider", [] { return std::optional<qint64>(); }, Lifetime::autoDispose};
const StateProvider<std::optional<DAVProps>> davSettingProvider{
    "davSettingProvider", [] { return std::optional<DAVProps>(); }, Lifetime::autoDispose};
const StateProvider<bool> overrideDnsProvider{"overrideDnsProvider", [] { return false; }, Lifetime::autoDispose};
const StateProvider<std::vector<HotKeyAction>> hotKeyActionsProvider{
    "hotKeyActionsProvider", [] { return std::vector<HotKeyAction>{}; }, Lifetime::autoDispose};
const StateProvider<ProxiesStyleProps> proxiesStyleSettingProvider{
    "proxiesStyleSettingProvider", [] { return ProxiesStyleProps{}; }, Lifetime::autoDispose};
const StateProvider<PatchClashConfig> patchClashConfigProvider{
    "patchClashConfigProvider", [] { return PatchClashConfig{}; }, Lifetime::autoDispose};
const StateProvider<std::vector<QString>> excludeSSIDsProvider{
    "excludeSSIDsProvider", [] { return std::vector<QString>{}; }, Lifetime::autoDispose};
const StateProvider<QString> controllerSecretProvider{"controllerSecretProvider", [] { return QString(); },
                                                      Lifetime::autoDispose};

const ComputedProvider<Config> configProvider{"configProvider", [](Ref &ref) {
    Config c;
    c.appSettingProps = ref.watch(appSettingProvider);
    c.windowProps = ref.watch(windowSettingProvider);
    c.vpnProps = ref.watch(vpnSettingProvider);
    c.networkProps = ref.watch(networkSettingProvider);
    c.themeProps = ref.watch(themeSettingProvider);
    c.currentProfileId = ref.watch(currentProfileIdProvider);
    c.davProps = ref.watch(davSettingProvider);
    c.overrideDns = ref.watch(overrideDnsProvider);
    c.hotKeyActions = ref.watch(hotKeyActionsProvider);
    c.proxiesStyleProps = ref.watch(proxiesStyleSettingProvider);
    c.patchClashConfig = ref.watch(patchClashConfigProvider);
    c.excludeSSIDs = ref.watch(excludeSSIDsProvider);
    c.controllerSecret = ref.watch(controllerSecretProvider);
    c.nodeDnsDefaultsVersion = kNodeDnsDefaultsVersion;
    return c;
}};

void configProviderOverrides(Container &c, const Config &loaded)
{
    c.overrideWith(appSettingProvider, loaded.appSettingProps);
    c.overrideWith(windowSettingProvider, loaded.windowProps);
    c.overrideWith(vpnSettingProvider, loaded.vpnProps);
    c.overrideWith(networkSettingProvider, loaded.networkProps);
    c.overrideWith(themeSettingProvider, loaded.themeProps);
    c.overrideWith(currentProfileIdProvider, loaded.currentProfileId);
    c.overrideWith(davSettingProvider, loaded.davProps);
    c.overrideWith(overrideDnsProvider, loaded.overrideDns);
    c.overrideWith(hotKeyActionsProvider, loaded.hotKeyActions);
    c.overrideWith(proxiesStyleSettingProvider, loaded.proxiesStyleProps);
    c.overrideWith(patchClashConfigProvider, loaded.patchClashConfig);
    c.overrideWith(excludeSSIDsProvider, loaded.excludeSSIDs);
    c.overrideWith(controllerSecretProvider, loaded.controllerSecret);
}

void ensureControllerSecret(Container &c)
{
    if (!c.read(controllerSecretProvider).isEmpty())
        return;
    // 128 bits from the system's generator: the controller listens on
    // loopback, where every local program and web page can reach it.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char *>(words), sizeof words);
    c.set(controllerSecretProvider,
          QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
}

} // namespace qv::state
