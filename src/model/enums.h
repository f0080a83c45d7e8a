#pragma once
// The enumerations shared by every layer, in their fixed value order.

#include "model/enum_traits.h"

#include <array>
#include <cstdint>
#include <optional>

namespace qv {

// Core configuration
QV_ENUM(Mode, rule, global, direct)
QV_ENUM(LogLevel, debug, info, warning, error, silent)
QV_ENUM(FindProcessMode, always, off)
QV_ENUM(TunStack, gvisor, system, mixed)
QV_ENUM_JSON(DnsMode, "normal, fake-ip, redir-host, hosts", normal, fakeIp, redirHost, hosts)
QV_ENUM(GeodataLoader, standard, memconservative)
QV_ENUM_JSON(ExternalControllerStatus, ", 127.0.0.1:9090", close, open)
QV_ENUM_JSON(GeoResource, "mmdb, asn, geo-ip, geo-site", MMDB, ASN, GEOIP, GEOSITE)
QV_ENUM_JSON(GroupType, "select, url-test, fallback, load-balance, relay", Selector, URLTest, Fallback, LoadBalance, Relay)
QV_ENUM(RouteMode, bypassPrivate, config)

// Profiles, rules, backups
QV_ENUM(OverwriteType, standard, script, custom)
QV_ENUM(RuleScene, added, disabled, custom)
QV_ENUM(ProfileType, file, url)
QV_ENUM(RestoreStrategy, compatible, override)
QV_ENUM(RestoreOption, all, onlyProfiles)
QV_ENUM(Language, yaml, javaScript, json)

// Rule types; the JSON name is the value name, the rule-line name is coreName().
QV_ENUM(RuleAction, DOMAIN, DOMAIN_SUFFIX, DOMAIN_KEYWORD, DOMAIN_REGEX, GEOSITE, IP_CIDR, IP_CIDR6, IP_SUFFIX, IP_ASN,
        GEOIP, SRC_GEOIP, SRC_IP_ASN, SRC_IP_CIDR, SRC_IP_SUFFIX, DST_PORT, SRC_PORT, IN_PORT, IN_TYPE, IN_USER, IN_NAME,
        PROCESS_PATH, PROCESS_PATH_REGEX, PROCESS_NAME, PROCESS_NAME_REGEX, UID, NETWORK, DSCP, RULE_SET, AND, OR, NOT,
        SUB_RULE, MATCH)
QV_ENUM(RuleTarget, DIRECT, REJECT)

// Control messages
QV_ENUM(ActionMethod, message, getCoreIdentity, initClash, getIsInit, forceGc, shutdown, validateConfig, updateConfig,
        getConfig, getProxies, changeProxy, getTraffic, getTotalTraffic, resetTraffic, asyncTestDelay, getConnections,
        closeConnections, resetConnections, closeConnection, getExternalProviders, getExternalProvider, updateGeoData,
        updateExternalProvider, sideLoadExternalProvider, startLog, stopLog, startListener, stopListener, getCountryCode,
        getMemory, crash, setupConfig, deleteFile, setState, startTun, stopTun, getRunTime, updateDns,
        getAndroidVpnOptions, getCurrentProfileName)
QV_ENUM(CoreEventType, log, delay, request, loaded, crash, geoUpdate)
QV_ENUM(ResultType, success, error)
QV_ENUM(CoreStatus, connecting, connected, disconnected)

// Interface and application state
QV_ENUM(PageLabel, dashboard, proxies, profiles, tools, logs, requests, resources, connections)
QV_ENUM(NavigationItemMode, mobile, desktop, more)
QV_ENUM(ViewMode, mobile, laptop, desktop)
QV_ENUM(DashboardWidget, quorvelAccount, networkSpeed, outboundModeV2, outboundMode, trafficUsage, networkDetection,
        tunButton, vpnButton, systemProxyButton, intranetIp, memoryInfo)
QV_ENUM(SupportPlatform, Windows, MacOS, Linux, Android, IOS)
QV_ENUM(ProxiesType, tab, list)
QV_ENUM(ProxiesLayout, loose, standard, tight)
QV_ENUM(ProxiesSortType, none, delay, name)
QV_ENUM(ProxiesIconStyle, none, standard, icon)
QV_ENUM(ProxyCardType, expand, shrink, min)
QV_ENUM(AccessControlMode, acceptSelected, rejectSelected)
QV_ENUM(AccessSortType, none, name, time)
QV_ENUM(HotAction, start, view, mode, proxy, tun)
QV_ENUM(KeyboardModifier, alt, capsLock, control, fn, meta, shift)
QV_ENUM(TrafficUnit, B, KB, MB, GB, TB)
QV_ENUM(ItemPosition, start, middle, end, startAndEnd)
QV_ENUM(LoadingTag, profiles, backup_restore, proxies, batteryOptimization)
QV_ENUM(QueryTag, proxies)
QV_ENUM(FunctionTag, updateConfig, updateGroups, applyProfile, savePreferences, checkIp, handleWill, updateDelay,
        autoLaunch, renderPause, logs, requests, loadedProvider, suspend)
QV_ENUM(AuthorizeCode, none, success)
QV_ENUM(CommonCardType, plain, filled)
// "delete" is a keyword, so the value is spelt delete_ and named "delete".
enum class ChipType { action, delete_ };
template <>
struct EnumTraits<ChipType> {
    static constexpr std::string_view typeName = "ChipType";
    static constexpr std::string_view valueNames = "action, delete";
};
QV_ENUM(ThemeMode, system, light, dark)
QV_ENUM(SchemeVariant, tonalSpot, fidelity, monochrome, neutral, vibrant, expressive, content, rainbow, fruitSalad)
QV_ENUM(Brightness, light, dark)

// ---- values that enumerations carry -------------------------------------

// "DOMAIN-SUFFIX" for DOMAIN_SUFFIX.
QString coreName(RuleAction action);
// Rule types that take the "src" and "no-resolve" flags.
bool hasParams(RuleAction action);
// The rule types a composite-rule or rule-import dialog offers: every type
// but MATCH, RULE_SET and SUB_RULE, in order.
const std::vector<RuleAction> &dialogRuleTypes();

// Width of a dashboard tile in grid columns, and the platforms it is offered on.
int dashboardWidgetColumns(DashboardWidget w);
std::vector<SupportPlatform> dashboardWidgetPlatforms(DashboardWidget w);

// Physical keys (USB HID keyboard usage page 0x07) that count as a modifier.
// Fn has no usage on that page; it is the platform's own code.
inline constexpr std::uint32_t kFnPhysicalKey = 0x00000012;
std::vector<std::uint32_t> modifierPhysicalKeys(KeyboardModifier m);
// A key the keyboard usage page has no usage for is still a physical key:
// it is kept on this vendor page, under its Linux input key code.
inline constexpr qint64 kLinuxKeyPage = 0xFF000000;
// The Linux input key code of a physical key; 0 for none.
int linuxKeyOfPhysicalKey(qint64 key);
// The physical key of a Linux input key code (its keyboard usage when it has
// one); none for 0 and codes out of range.
std::optional<qint64> physicalKeyOfLinuxKey(int linuxKey);

// The position of the item at `index` among the items not in `skipped`
// (indices into the same list).
template <class T, class Set>
ItemPosition itemPositionOf(qsizetype index, const std::vector<T> &list, const Set &skipped);
ItemPosition itemPositionOf(qsizetype index, qsizetype listLength, qsizetype skippedCount, bool itemSkipped,
                            qsizetype skippedBeforeIndex);

// "Selector", "URLTest", ... in index order: the type texts the core reports
// for groups.
const QStringList &groupTypeNames();
bool isAutoSelectGroupType(GroupType t);
// Lenient reading of a group type ("URLTest", "url-test", "urltest", ...);
// fails with an argument error on anything else.
GroupType parseGroupType(const QString &text);
// "mmdb", "asn", "geo-ip"/"geoip", "geo-site"/"geosite"; case matters.
GeoResource parseGeoResource(const QString &text);

template <class T, class Set>
ItemPosition itemPositionOf(qsizetype index, const std::vector<T> &list, const Set &skipped)
{
    qsizetype before = 0;
    for (qsizetype i = 0; i < index && i < qsizetype(list.size()); ++i)
        if (skipped.contains(list[size_t(i)]))
            ++before;
    const bool itemSkipped = index >= 0 && index < qsizetype(list.size()) && skipped.contains(list[size_t(index)]);
    return itemPositionOf(index, qsizetype(list.size()), qsizetype(skipped.size()), itemSkipped, before);
}

} // namespace qv
