#pragma once
// The stored settings: one `Config` document with a record per settings area.

#include "model/core_settings.h"
#include "model/enums.h"
#include "model/record.h"

namespace qv {

const std::vector<DashboardWidget> &defaultDashboardWidgets();
// Never fails on a bad element: any unreadable entry gives the default list.
// A value that is not an array fails (and so resets the whole application
// settings area).
std::vector<DashboardWidget> dashboardWidgetsFromJson(const Json &j);
inline const QString kDefaultTestUrl = QStringLiteral("https://www.gstatic.com/generate_204");

struct AppSettingProps {
    QV_RECORD(AppSettingProps)
    std::optional<QString> locale;
    std::vector<DashboardWidget> dashboardWidgets = defaultDashboardWidgets();
    bool onlyStatisticsProxy = false;
    bool autoLaunch = false;
    bool silentLaunch = false;
    bool autoRun = false;
    bool openLogs = false;
    bool closeConnections = true;
    QString testUrl = kDefaultTestUrl;
    bool isAnimateToPage = true;
    bool autoCheckUpdate = true;
    bool showLabel = true;
    bool disclaimerAccepted = false;
    bool minimizeOnExit = true;
    bool hidden = false;
    bool developerMode = false;
    RestoreStrategy restoreStrategy = RestoreStrategy::compatible;
    bool showTrayTitle = true;
    QString customUserAgent;

    static AppSettingProps fromJsonOrDefault(const Json &j);
};
QV_FIELDS(AppSettingProps, field("locale", &AppSettingProps::locale),
          field("dashboardWidgets", &AppSettingProps::dashboardWidgets).decodeWith(dashboardWidgetsFromJson),
          field("onlyStatisticsProxy", &AppSettingProps::onlyStatisticsProxy),
          field("autoLaunch", &AppSettingProps::autoLaunch), field("silentLaunch", &AppSettingProps::silentLaunch),
          field("autoRun", &AppSettingProps::autoRun), field("openLogs", &AppSettingProps::openLogs),
          field("closeConnections", &AppSettingProps::closeConnections), field("testUrl", &AppSettingProps::testUrl),
          field("isAnimateToPage", &AppSettingProps::isAnimateToPage),
          field("autoCheckUpdate", &AppSettingProps::autoCheckUpdate), field("showLabel", &AppSettingProps::showLabel),
          field("disclaimerAccepted", &AppSettingProps::disclaimerAccepted),
          field("minimizeOnExit", &AppSettingProps::minimizeOnExit), field("hidden", &AppSettingProps::hidden),
          field("developerMode", &AppSettingProps::developerMode),
          field("restoreStrategy", &AppSettingProps::restoreStrategy),
          field("showTrayTitle", &AppSettingProps::showTrayTitle),
          field("customUserAgent", &AppSettingProps::customUserAgent))

struct DAVProps {
    QV_RECORD(DAVProps)
    QString uri;
    QString user;
    QString password;
    QString fileName = QStringLiteral("backup.zip");
};
QV_FIELDS(DAVProps, field("uri", &DAVProps::uri).required(), field("user", &DAVProps::user).required(),
          field("password", &DAVProps::password).required(), field("fileName", &DAVProps::fileName))

const std::vector<QString> &defaultBypassDomain();

struct NetworkProps {
    QV_RECORD(NetworkProps)
    bool systemProxy = true;
    std::vector<QString> bypassDomain = defaultBypassDomain();
    RouteMode routeMode = RouteMode::config;
    bool autoSetSystemDns = true;
    bool appendSystemDns = false;
};
QV_FIELDS(NetworkProps, field("systemProxy", &NetworkProps::systemProxy),
          field("bypassDomain", &NetworkProps::bypassDomain), field("routeMode", &NetworkProps::routeMode),
          field("autoSetSystemDns", &NetworkProps::autoSetSystemDns),
          field("appendSystemDns", &NetworkProps::appendSystemDns))

struct AccessControlProps {
    QV_RECORD(AccessControlProps)
    bool enable = false;
    AccessControlMode mode = AccessControlMode::rejectSelected;
    std::vector<QString> acceptList;
    std::vector<QString> rejectList;
    AccessSortType sort = AccessSortType::none;
    bool isFilterSystemApp = true;
    bool isFilterNonInternetApp = true;
};
QV_FIELDS(AccessControlProps, field("enable", &AccessControlProps::enable), field("mode", &AccessControlProps::mode),
          field("acceptList", &AccessControlProps::acceptList), field("rejectList", &AccessControlProps::rejectList),
          field("sort", &AccessControlProps::sort), field("isFilterSystemApp", &AccessControlProps::isFilterSystemApp),
          field("isFilterNonInternetApp", &AccessControlProps::isFilterNonInternetApp))

struct VpnProps {
    QV_RECORD(VpnProps)
    bool enable = true;
    bool systemProxy = true;
    bool ipv6 = false;
    bool allowBypass = true;
    bool dnsHijacking = false;
    AccessControlProps accessControlProps;
};
QV_FIELDS(VpnProps, field("enable", &VpnProps::enable), field("systemProxy", &VpnProps::systemProxy),
          field("ipv6", &VpnProps::ipv6), field("allowBypass", &VpnProps::allowBypass),
          field("dnsHijacking", &VpnProps::dnsHijacking), field("accessControlProps", &VpnProps::accessControlProps))

struct TextScale {
    QV_RECORD(TextScale)
    bool enable = false;
    double scale = 1.0;
};
QV_FIELDS(TextScale, field("enable", &TextScale::enable), field("scale", &TextScale::scale))

inline constexpr qint64 kDefaultPrimaryColor = 0xFFD8C0C3;
const std::vector<qint64> &defaultPrimaryColors();

struct ThemeProps {
    QV_RECORD(ThemeProps)
    // The default record carries the default colour, while a stored document
    // without the key means "no colour chosen".
    std::optional<qint64> primaryColor = kDefaultPrimaryColor;
    std::vector<qint64> primaryColors = defaultPrimaryColors();
    ThemeMode themeMode = ThemeMode::dark;
    SchemeVariant schemeVariant = SchemeVariant::content;
    bool pureBlack = false;
    TextScale textScale;

    static ThemeProps fromJsonOrDefault(const Json &j);
};
QV_FIELDS(ThemeProps,
          field("primaryColor", &ThemeProps::primaryColor).whenAbsent([] { return std::optional<qint64>(); }),
          field("primaryColors", &ThemeProps::primaryColors), field("themeMode", &ThemeProps::themeMode),
          field("schemeVariant", &ThemeProps::schemeVariant), field("pureBlack", &ThemeProps::pureBlack),
          field("textScale", &ThemeProps::textScale))

struct ProxiesStyleProps {
    QV_RECORD(ProxiesStyleProps)
    ProxiesType type = ProxiesType::tab;
    ProxiesSortType sortType = ProxiesSortType::none;
    ProxiesLayout layout = ProxiesLayout::standard;
    ProxiesIconStyle iconStyle = ProxiesIconStyle::standard;
    ProxyCardType cardType = ProxyCardType::expand;
};
QV_FIELDS(ProxiesStyleProps, field("type", &ProxiesStyleProps::type), field("sortType", &ProxiesStyleProps::sortType),
          field("layout", &ProxiesStyleProps::layout), field("iconStyle", &ProxiesStyleProps::iconStyle),
          field("cardType", &ProxiesStyleProps::cardType))

struct WindowProps {
    QV_RECORD(WindowProps)
    double width = 0;
    double height = 0;
    std::optional<double> top;
    std::optional<double> left;
};
QV_FIELDS(WindowProps, field("width", &WindowProps::width), field("height", &WindowProps::height),
          field("top", &WindowProps::top), field("left", &WindowProps::left))

struct HotKeyAction {
    QV_RECORD(HotKeyAction)
    HotAction action = HotAction::start;
    std::optional<qint64> key; // physical key: usage page in the upper 16 bits
    OrderedSet<KeyboardModifier> modifiers;
};
QV_FIELDS(HotKeyAction, field("action", &HotKeyAction::action).required(), field("key", &HotKeyAction::key),
          field("modifiers", &HotKeyAction::modifiers))

inline constexpr qint64 kNodeDnsDefaultsVersion = 3;

struct Config {
    QV_RECORD(Config)
    std::optional<qint64> currentProfileId;
    bool overrideDns = false;
    qint64 nodeDnsDefaultsVersion = kNodeDnsDefaultsVersion;
    std::vector<HotKeyAction> hotKeyActions;
    AppSettingProps appSettingProps;
    std::optional<DAVProps> davProps;
    NetworkProps networkProps;
    VpnProps vpnProps;
    ThemeProps themeProps;
    ProxiesStyleProps proxiesStyleProps;
    WindowProps windowProps;
    PatchClashConfig patchClashConfig;
    std::vector<QString> excludeSSIDs;
};
QV_FIELDS(Config, field("currentProfileId", &Config::currentProfileId), field("overrideDns", &Config::overrideDns),
          field("nodeDnsDefaultsVersion", &Config::nodeDnsDefaultsVersion),
          field("hotKeyActions", &Config::hotKeyActions),
          // A damaged application or theme area falls back to its default
          // while the rest of the settings are kept.
          field("appSettingProps", &Config::appSettingProps).lenient(Leniency::ObjectOnly),
          field("davProps", &Config::davProps), field("networkProps", &Config::networkProps),
          field("vpnProps", &Config::vpnProps), field("themeProps", &Config::themeProps).lenient(Leniency::ObjectOnly),
          field("proxiesStyleProps", &Config::proxiesStyleProps), field("windowProps", &Config::windowProps),
          field("patchClashConfig", &Config::patchClashConfig), field("excludeSSIDs", &Config::excludeSSIDs))

} // namespace qv
