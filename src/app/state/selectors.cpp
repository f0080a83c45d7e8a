#include "app/state/selectors.h"
#include "app/state/core_port_provider.h"
#include "model/record_fields.h"

#include "app/state/navigation_items.h"
#include "app/state/proxy_selection.h"

#include <algorithm>
#include <unordered_map>
#include <cmath>

namespace qv::state {


// ---- profiles ----------------------------------------------------------------

const ComputedProvider<std::optional<Profile>> currentProfileProvider{"currentProfileProvider", [](Ref &ref) {
    const auto id = ref.watch(currentProfileIdProvider);
    return id ? findById(ref.watch(profilesProvider), *id) : std::nullopt;
}};

const Family<qint64, ComputedProvider<std::optional<Profile>>> profileProvider =
    computedFamily<qint64, std::optional<Profile>>("profileProvider", [](Ref &ref, const qint64 &id) {
        return findById(ref.watch(profilesProvider), id);
    });

const Family<qint64, ComputedProvider<OverwriteType>> overwriteTypeProvider =
    computedFamily<qint64, OverwriteType>("overwriteTypeProvider", [](Ref &ref, const qint64 &id) {
        const auto p = ref.watch(profileProvider(id));
        return p ? p->overwriteType : OverwriteType::standard;
    });

const ScopedProvider<Rule> ruleProvider{"ruleProvider", "Initialization RuleProvider error"};
const ScopedProvider<ProxyGroup> proxyGroupProvider{"proxyGroupProvider", "Initialization proxyGroupProvider error"};

// ---- proxies page ------------------------------------------------------------

// Only the mode of the core settings matters to the groups shown; watching it
// alone keeps other settings changes from recomputing the group lists.
static const ComputedProvider<Mode> outboundModeProvider{
    "outboundModeProvider", [](Ref &ref) { return ref.watch(patchClashConfigProvider).mode; }};

const ComputedProvider<GroupsState> currentGroupsStateProvider{"currentGroupsStateProvider", [](Ref &ref) {
    const Mode mode = ref.watch(outboundModeProvider);
    const auto profile = ref.watch(currentProfileProvider);
    return visibleGroups(ref.watch(groupsProvider), mode, profile && profile->id == kManagedProfileId);
}};

const Family<QString, ComputedProvider<GroupsState>> filterGroupsStateProvider =
    computedFamily<QString, GroupsState>("filterGroupsStateProvider", [](Ref &ref, const QString &text) {
        return filterGroups(ref.watch(currentGroupsStateProvider), text);
    });

const ComputedProvider<OrderedMap<QString, QString>> selectedMapProvider{"selectedMapProvider", [](Ref &ref) {
    const auto p = ref.watch(currentProfileProvider);
    return p ? p->selectedMap : OrderedMap<QString, QString>{};
}};

const ComputedProvider<OrderedSet<QString>> unfoldSetProvider{"unfoldSetProvider", [](Ref &ref) {
    const auto p = ref.watch(currentProfileProvider);
    return p ? p->unfoldSet : OrderedSet<QString>{};
}};

const Family<QString, ComputedProvider<std::optional<QString>>> proxyNameProvider =
    computedFamily<QString, std::optional<QString>>("proxyNameProvider", [](Ref &ref, const QString &group) {
        const auto *v = ref.watch(selectedMapProvider).find(group);
        return v ? std::optional<QString>(*v) : std::nullopt;
    });

const Family<QString, ComputedProvider<std::optional<QString>>> selectedProxyNameProvider =
    computedFamily<QString, std::optional<QString>>("selectedProxyNameProvider", [](Ref &ref, const QString &name) {
        const auto stored = ref.watch(proxyNameProvider(name));
        const auto group = findGroupByName(ref.watch(groupsProvider), name);
        return group ? std::optional<QString>(selectedNameOf(*group, stored.value_or(QString()))) : std::nullopt;
    });

const Family<QString, ComputedProvider<SelectedProxyState>> realSelectedProxyStateProvider =
    computedFamily<QString, SelectedProxyState>("realSelectedProxyStateProvider", [](Ref &ref, const QString &name) {
        return resolveSelectedProxy(ref.watch(groupsProvider), ref.watch(selectedMapProvider), name);
    });

const Family<Proxy, ComputedProvider<QString>> proxyDescProvider =
    computedFamily<Proxy, QString>("proxyDescProvider", [](Ref &ref, const Proxy &proxy) {
        return proxyDesc(ref.watch(groupsProvider), ref.watch(selectedMapProvider), proxy);
    });

const Family<std::optional<QString>, ComputedProvider<QString>> realTestUrlProvider =
    computedFamily<std::optional<QString>, QString>("realTestUrlProvider", [](Ref &ref, const std::optional<QString> &url) {
        return firstNonBlank(url, ref.watch(appSettingProvider).testUrl);
    });

const Family<DelayKey, ComputedProvider<std::optional<qint64>>> delayProvider =
    computedFamily<DelayKey, std::optional<qint64>>("delayProvider", [](Ref &ref, const DelayKey &key) {
        const QString fallback = ref.watch(realTestUrlProvider(key.testUrl));
        const SelectedProxyState state = ref.watch(realSelectedProxyStateProvider(key.proxyName));
        const QString url = firstNonBlank(state.testUrl, fallback);
        const auto *byName = ref.watch(delayDataSourceProvider).find(url);
        if (!byName)
            return std::optional<qint64>();
        const auto *delay = byName->find(state.proxyName);
        return delay ? *delay : std::optional<qint64>();
    });

const ComputedProvider<double> contentWidthProvider{
    "contentWidthProvider", [](Ref &ref) { return ref.watch(viewWidthProvider) - ref.watch(sideWidthProvider); }};

const ComputedProvider<qint64> proxiesColumnsProvider{"proxiesColumnsProvider", [](Ref &ref) {
    return proxiesColumns(ref.watch(contentWidthProvider), ref.watch(proxiesStyleSettingProvider).layout);
}};

const ComputedProvider<ProxiesListState> proxiesListStateProvider{"proxiesListStateProvider", [](Ref &ref) {
    const QString query = ref.watch(queryProvider(QueryTag::proxies));
    return ProxiesListState{ref.watch(filterGroupsStateProvider(query)).value, ref.watch(unfoldSetProvider),
                            ref.watch(proxiesStyleSettingProvider).cardType, ref.watch(proxiesColumnsProvider)};
}};

const ComputedProvider<ProxiesTabState> proxiesTabStateProvider{"proxiesTabStateProvider", [](Ref &ref) {
    const QString query = ref.watch(queryProvider(QueryTag::proxies));
    const auto profile = ref.watch(currentProfileProvider);
    return ProxiesTabState{ref.watch(filterGroupsStateProvider(query)).value,
                           profile ? profile->currentGroupName : std::nullopt,
                           ref.watch(proxiesStyleSettingProvider).cardType, ref.watch(proxiesColumnsProvider)};
}};

const ComputedProvider<VM2<std::vector<QString>, std::optional<QString>>> proxiesTabControllerStateProvider{
    "proxiesTabControllerStateProvider", [](Ref &ref) {
        const ProxiesTabState &tab = ref.watch(proxiesTabStateProvider);
        std::vector<QString> names;
        for (const auto &g : tab.groups)
            names.push_back(g.name);
        return VM2<std::vector<QString>, std::optional<QString>>{names, tab.currentGroupName};
    }};

const ComputedProvider<VM3<bool, qint64, ProxiesSortType>> needUpdateGroupsProvider{"needUpdateGroupsProvider", [](Ref &ref) {
    return VM3<bool, qint64, ProxiesSortType>{ref.watch(currentPageLabelProvider) == PageLabel::proxies,
                                              ref.watch(sortNumProvider), ref.watch(proxiesStyleSettingProvider).sortType};
}};

// ---- shell, dashboard, system ---------------------------------------------------

const ComputedProvider<double> overlayTopOffsetProvider{"overlayTopOffsetProvider", [](Ref &ref) {
    return 56.0 + (ref.watch(versionProvider) > 10 && ref.watch(isMobileViewProvider) ? 28.0 : 0.0);
}};

const ComputedProvider<bool> suspendProvider{"suspendProvider", [](Ref &ref) {
    const auto ssid = ref.watch(currentSSIDProvider);
    if (!ssid)
        return false;
    const auto &excluded = ref.watch(excludeSSIDsProvider);
    return std::find(excluded.begin(), excluded.end(), *ssid) != excluded.end();
}};

const ComputedProvider<ProxyState> proxyStateProvider{"proxyStateProvider", [](Ref &ref) {
    const NetworkProps &net = ref.watch(networkSettingProvider);
    // The port the core listens on: a port the settings name before the core
    // has taken it may be another program's.
    const std::optional<qint64> listening = ref.watch(coreMixedPortProvider);
    const qint64 named = ref.watch(patchClashConfigProvider).mixedPort;
    return ProxyState{ref.watch(isStartProvider), net.systemProxy && !ref.watch(suspendProvider), net.bypassDomain,
                      listening.value_or(named)};
}};

const ComputedProvider<UpdateParams> updateParamsProvider{"updateParamsProvider", [](Ref &ref) {
    UpdateParams u = UpdateParams::fromPatch(ref.watch(patchClashConfigProvider));
    u.tun = effectiveTun(ref.watch(patchClashConfigProvider).tun, ref.watch(networkSettingProvider).routeMode);
    return u;
}};

const ComputedProvider<VM2<bool, bool>> autoSetSystemDnsStateProvider{"autoSetSystemDnsStateProvider", [](Ref &ref) {
    return VM2<bool, bool>{ref.watch(isStartProvider) && ref.watch(realTunEnableProvider),
                           ref.watch(networkSettingProvider).autoSetSystemDns};
}};

const ComputedProvider<VM3<bool, qint64, bool>> checkIpProvider{"checkIpProvider", [](Ref &ref) {
    const auto &widgets = ref.watch(appSettingProvider).dashboardWidgets;
    return VM3<bool, qint64, bool>{
        ref.watch(initProvider), ref.watch(checkIpNumProvider),
        std::find(widgets.begin(), widgets.end(), DashboardWidget::networkDetection) != widgets.end()};
}};

const ComputedProvider<TrayState> trayStateProvider{"trayStateProvider", [](Ref &ref) {
    const PatchClashConfig &patch = ref.watch(patchClashConfigProvider);
    const AppSettingProps &app = ref.watch(appSettingProvider);
    TrayState t;
    t.mode = patch.mode;
    t.port = patch.mixedPort;
    t.tunEnable = patch.tun.enable;
    t.autoLaunch = app.autoLaunch;
    t.locale = app.locale;
    t.showTrayTitle = app.showTrayTitle;
    t.systemProxy = ref.watch(networkSettingProvider).systemProxy;
    t.isStart = ref.watch(isStartProvider);
    t.brightness = ref.watch(systemBrightnessProvider);
    t.groups = ref.watch(currentGroupsStateProvider).value;
    // The listed groups carry no `now`; the node each one uses is the one
    // the proxies page marks too (selectedProxyNameProvider), worked out
    // here for all groups at once: a profile may list many thousands, and
    // a provider and a search of the list per group would cost their square.
    const std::vector<Group> &all = ref.watch(groupsProvider);
    const OrderedMap<QString, QString> &stored = ref.watch(selectedMapProvider);
    std::unordered_map<QString, const Group *, containers_detail::KeyHash> firstByName;
    firstByName.reserve(all.size());
    for (const Group &g : all)
        firstByName.try_emplace(g.name, &g);
    for (const Group &g : t.groups) {
        const auto found = firstByName.find(g.name);
        if (found == firstByName.end())
            continue;
        const QString *name = stored.find(g.name);
        if (const QString selected = selectedNameOf(*found->second, name ? *name : QString()); !selected.isEmpty())
            t.selectedMap.insert(g.name, selected);
    }
    return t;
}};

const ComputedProvider<TrayTitleState> trayTitleStateProvider{"trayTitleStateProvider", [](Ref &ref) {
    const auto &traffics = ref.watch(trafficsProvider);
    return TrayTitleState{traffics->isEmpty() ? Traffic{} : traffics->last(), ref.watch(appSettingProvider).showTrayTitle};
}};

const ComputedProvider<DashboardState> dashboardStateProvider{"dashboardStateProvider", [](Ref &ref) {
    return DashboardState{ref.watch(appSettingProvider).dashboardWidgets, ref.watch(contentWidthProvider)};
}};

const ComputedProvider<ProfilesState> profilesStateProvider{"profilesStateProvider", [](Ref &ref) {
    const qint64 columns = std::max<qint64>(1, qint64(std::floor(ref.watch(contentWidthProvider) / 280)));
    return ProfilesState{ref.watch(profilesProvider), ref.watch(currentProfileIdProvider), columns};
}};

const Family<HotAction, ComputedProvider<HotKeyAction>> getHotKeyActionProvider =
    computedFamily<HotAction, HotKeyAction>("getHotKeyActionProvider", [](Ref &ref, const HotAction &action) {
        for (const auto &h : ref.watch(hotKeyActionsProvider))
            if (h.action == action)
                return h;
        return HotKeyAction{action, std::nullopt, {}};
    });

// ---- theme -------------------------------------------------------------------

const Family<ColorSchemeKey, ComputedProvider<ColorScheme>> genColorSchemeProvider =
    computedFamily<ColorSchemeKey, ColorScheme>("genColorSchemeProvider", [](Ref &ref, const ColorSchemeKey &key) {
        const auto &theme = ref.watch(themeSettingProvider);
        std::optional<quint32> seed;
        if (key.color)
            seed = quint32(*key.color);
        else if (!key.ignoreConfig && theme.primaryColor)
            seed = quint32(*theme.primaryColor);
        else if (const auto accent = ref.watch(systemAccentColorProvider))
            seed = *accent;
        else
            seed = quint32(kDefaultPrimaryColor);
        return generateColorScheme(*seed, key.brightness, theme.schemeVariant);
    });

// ---- navigation --------------------------------------------------------------

namespace {
bool hasMode(const NavigationItem &item, NavigationItemMode mode)
{
    return std::find(item.modes.begin(), item.modes.end(), mode) != item.modes.end();
}
} // namespace

const ComputedProvider<NavigationItemsState> navigationItemsStateProvider{"navigationItemsStateProvider", [](Ref &ref) {
    const auto profile = ref.watch(currentProfileProvider);
    bool hasProxies = false;
    if (profile && profile->id == kManagedProfileId)
        hasProxies = true;
    else if (ref.watch(initProvider))
        hasProxies = !ref.watch(currentGroupsStateProvider).value.empty();
    else
        hasProxies = !ref.watch(profilesProvider).empty();
    const bool openLogs = ref.watch(appSettingProvider).openLogs;
    return NavigationItemsState{buildToolNavigationItems(hasProxies, openLogs)};
}};

const ComputedProvider<NavigationItemsState> currentNavigationItemsStateProvider{
    "currentNavigationItemsStateProvider", [](Ref &ref) {
        const auto mode = ref.watch(viewWidthProvider) <= 600 ? NavigationItemMode::mobile : NavigationItemMode::desktop;
        NavigationItemsState state;
        for (const auto &item : ref.watch(navigationItemsStateProvider).value)
            if (hasMode(item, mode))
                state.value.push_back(item);
        return state;
    }};

const ComputedProvider<NavigationState> navigationStateProvider{"navigationStateProvider", [](Ref &ref) {
    NavigationState state;
    state.pageLabel = ref.watch(currentPageLabelProvider);
    state.navigationItems = ref.watch(currentNavigationItemsStateProvider).value;
    state.viewMode = ref.watch(viewModeProvider);
    state.locale = ref.watch(appSettingProvider).locale;
    const auto it = std::find_if(state.navigationItems.begin(), state.navigationItems.end(),
                                 [&](const NavigationItem &i) { return i.label == state.pageLabel; });
    state.currentIndex = it == state.navigationItems.end() ? 0 : qint64(it - state.navigationItems.begin());
    return state;
}};

const ComputedProvider<MoreToolsSelectorState> moreToolsSelectorStateProvider{
    "moreToolsSelectorStateProvider", [](Ref &ref) {
        const bool mobile = ref.watch(viewModeProvider) == ViewMode::mobile;
        MoreToolsSelectorState state;
        for (const auto &item : ref.watch(navigationItemsStateProvider).value) {
            if (!hasMode(item, NavigationItemMode::more))
                continue;
            if (!hasMode(item, NavigationItemMode::desktop) || mobile)
                state.navigationItems.push_back(item);
        }
        return state;
    }};

} // namespace qv::state

// The field declarations of the records in selectors.h.

namespace qv::state {

QV_FIELDS(DelayKey, field("proxyName", &DelayKey::proxyName), field("testUrl", &DelayKey::testUrl))
QV_FIELDS(ColorSchemeKey, field("brightness", &ColorSchemeKey::brightness), field("color", &ColorSchemeKey::color),
          field("ignoreConfig", &ColorSchemeKey::ignoreConfig))

} // namespace qv::state
