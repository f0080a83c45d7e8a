#pragma once
// Derived providers of the pages, the tray and the system logic: the current
// profile, the groups and selections of the proxies page, and the small
// values of the shell, dashboard and system.

#include "app/state/app_state_providers.h"
#include "app/state/db_providers.h"
#include "app/state/settings_providers.h"
#include "model/color_scheme.h"

namespace qv::state {

// Profiles
extern const ComputedProvider<std::optional<Profile>> currentProfileProvider;
extern const Family<qint64, ComputedProvider<std::optional<Profile>>> profileProvider;
extern const Family<qint64, ComputedProvider<OverwriteType>> overwriteTypeProvider;
// Exist only inside an editor that overrides them.
extern const ScopedProvider<Rule> ruleProvider;
extern const ScopedProvider<ProxyGroup> proxyGroupProvider;

// Proxies page
extern const ComputedProvider<GroupsState> currentGroupsStateProvider;
extern const Family<QString, ComputedProvider<GroupsState>> filterGroupsStateProvider;
extern const ComputedProvider<OrderedMap<QString, QString>> selectedMapProvider;
extern const ComputedProvider<OrderedSet<QString>> unfoldSetProvider;
extern const Family<QString, ComputedProvider<std::optional<QString>>> proxyNameProvider;
extern const Family<QString, ComputedProvider<std::optional<QString>>> selectedProxyNameProvider;
extern const Family<QString, ComputedProvider<SelectedProxyState>> realSelectedProxyStateProvider;
extern const Family<Proxy, ComputedProvider<QString>> proxyDescProvider;
extern const Family<std::optional<QString>, ComputedProvider<QString>> realTestUrlProvider;
struct DelayKey {
    QV_RECORD(DelayKey)
    QString proxyName;
    std::optional<QString> testUrl;
};
extern const Family<DelayKey, ComputedProvider<std::optional<qint64>>> delayProvider;
extern const ComputedProvider<qint64> proxiesColumnsProvider;
extern const ComputedProvider<ProxiesListState> proxiesListStateProvider;
extern const ComputedProvider<ProxiesTabState> proxiesTabStateProvider;
extern const ComputedProvider<VM2<std::vector<QString>, std::optional<QString>>> proxiesTabControllerStateProvider;
extern const ComputedProvider<VM3<bool, qint64, ProxiesSortType>> needUpdateGroupsProvider;

// Shell, dashboard, system
extern const ComputedProvider<double> contentWidthProvider;
extern const ComputedProvider<double> overlayTopOffsetProvider;
extern const ComputedProvider<bool> suspendProvider;
extern const ComputedProvider<ProxyState> proxyStateProvider;
extern const ComputedProvider<UpdateParams> updateParamsProvider;
extern const ComputedProvider<VM2<bool, bool>> autoSetSystemDnsStateProvider;
extern const ComputedProvider<VM3<bool, qint64, bool>> checkIpProvider;
extern const ComputedProvider<TrayState> trayStateProvider;
extern const ComputedProvider<TrayTitleState> trayTitleStateProvider;
extern const ComputedProvider<DashboardState> dashboardStateProvider;
extern const ComputedProvider<ProfilesState> profilesStateProvider;
extern const Family<HotAction, ComputedProvider<HotKeyAction>> getHotKeyActionProvider;

// Theme: the scheme of a brightness, seeded by the given colour, else the
// theme's primary colour (unless skipped), else the system accent colour,
// else the default primary colour.
struct ColorSchemeKey {
    QV_RECORD(ColorSchemeKey)
    Brightness brightness = Brightness::light;
    std::optional<qint64> color;
    bool ignoreConfig = false;
};
extern const Family<ColorSchemeKey, ComputedProvider<ColorScheme>> genColorSchemeProvider;

// Navigation
extern const ComputedProvider<NavigationItemsState> navigationItemsStateProvider;
extern const ComputedProvider<NavigationItemsState> currentNavigationItemsStateProvider;
extern const ComputedProvider<NavigationState> navigationStateProvider;
extern const ComputedProvider<MoreToolsSelectorState> moreToolsSelectorStateProvider;

} // namespace qv::state
