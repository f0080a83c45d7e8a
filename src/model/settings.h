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

struct DAVProps {
    QV_RECORD(DAVProps)
    QString uri;
    QString user;
    QString password;
    QString fileName = QStringLiteral("backup.zip");
};

const std::vector<QString> &defaultBypassDomain();

struct NetworkProps {
    QV_RECORD(NetworkProps)
    bool systemProxy = true;
    std::vector<QString> bypassDomain = defaultBypassDomain();
    RouteMode routeMode = RouteMode::config;
    bool autoSetSystemDns = true;
    bool appendSystemDns = false;
};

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

struct VpnProps {
    QV_RECORD(VpnProps)
    bool enable = true;
    bool systemProxy = true;
    bool ipv6 = false;
    bool allowBypass = true;
    bool dnsHijacking = false;
    AccessControlProps accessControlProps;
};

struct TextScale {
    QV_RECORD(TextScale)
    bool enable = false;
    double scale = 1.0;
};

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

struct ProxiesStyleProps {
    QV_RECORD(ProxiesStyleProps)
    ProxiesType type = ProxiesType::tab;
    ProxiesSortType sortType = ProxiesSortType::none;
    ProxiesLayout layout = ProxiesLayout::standard;
    ProxiesIconStyle iconStyle = ProxiesIconStyle::standard;
    ProxyCardType cardType = ProxyCardType::expand;
};

struct WindowProps {
    QV_RECORD(WindowProps)
    double width = 0;
    double height = 0;
    std::optional<double> top;
    std::optional<double> left;
};

struct HotKeyAction {
    QV_RECORD(HotKeyAction)
    HotAction action = HotAction::start;
    std::optional<qint64> key; // physical key: usage page in the upper 16 bits
    OrderedSet<KeyboardModifier> modifiers;
};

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
    // The external controller's secret: empty until the controller is first
    // opened, then kept, so tools the user set up keep working.
    QString controllerSecret;
};

} // namespace qv
