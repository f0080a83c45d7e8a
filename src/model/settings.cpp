#include "model/settings.h"
#include "model/record_fields.h"

namespace qv {

const std::vector<DashboardWidget> &defaultDashboardWidgets()
{
    static const std::vector<DashboardWidget> widgets{
        DashboardWidget::quorvelAccount,   DashboardWidget::networkSpeed,     DashboardWidget::systemProxyButton,
        DashboardWidget::tunButton,        DashboardWidget::outboundMode,     DashboardWidget::networkDetection,
        DashboardWidget::trafficUsage,     DashboardWidget::intranetIp,
    };
    return widgets;
}

std::vector<DashboardWidget> dashboardWidgetsFromJson(const Json &j)
{
    if (j.is_null())
        return defaultDashboardWidgets();
    if (!j.is_array())
        throw typeError("List<dynamic>", j);
    std::vector<DashboardWidget> out;
    for (const auto &e : j) {
        if (!e.is_string())
            return defaultDashboardWidgets();
        const auto w = tryEnumFromJson<DashboardWidget>(toQString(e.get<std::string>()));
        if (!w)
            return defaultDashboardWidgets();
        out.push_back(*w);
    }
    return out;
}

AppSettingProps AppSettingProps::fromJsonOrDefault(const Json &j)
{
    if (j.is_null())
        return {};
    try {
        return fromJson<AppSettingProps>(j);
    } catch (const DecodeError &) {
        return {};
    }
}

ThemeProps ThemeProps::fromJsonOrDefault(const Json &j)
{
    if (j.is_null())
        return {};
    try {
        return fromJson<ThemeProps>(j);
    } catch (const DecodeError &) {
        return {};
    }
}

const std::vector<QString> &defaultBypassDomain()
{
    // Private ranges are listed one prefix per block: a single "172.2*"
    // would also send public 172.2.x.x and 172.200-255.x.x past the proxy.
    static const std::vector<QString> list = [] {
        std::vector<QString> l{QStringLiteral("*zhihu.com"),     QStringLiteral("*zhimg.com"),
                               QStringLiteral("*jd.com"),        QStringLiteral("100ime-iat-api.xfyun.cn"),
                               QStringLiteral("*360buyimg.com"), QStringLiteral("localhost"),
                               QStringLiteral("*.local"),        QStringLiteral("127.*"),
                               QStringLiteral("10.*")};
        for (int n = 16; n <= 31; ++n)
            l.push_back(QStringLiteral("172.%1.*").arg(n));
        l.push_back(QStringLiteral("192.168.*"));
        return l;
    }();
    return list;
}

const std::vector<qint64> &defaultPrimaryColors()
{
    static const std::vector<qint64> colors{0xFF795548, 0xFF03A9F4, 0xFFFFFF00, 0xFFBBC9CC,
                                            0xFFABD397, 0xFFD8C0C3, 0xFF665390};
    return colors;
}

} // namespace qv

// The field declarations of the records in settings.h.

namespace qv {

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
QV_FIELDS(DAVProps, field("uri", &DAVProps::uri).required(), field("user", &DAVProps::user).required(),
          field("password", &DAVProps::password).required(), field("fileName", &DAVProps::fileName))
QV_FIELDS(NetworkProps, field("systemProxy", &NetworkProps::systemProxy),
          field("bypassDomain", &NetworkProps::bypassDomain), field("routeMode", &NetworkProps::routeMode),
          field("autoSetSystemDns", &NetworkProps::autoSetSystemDns),
          field("appendSystemDns", &NetworkProps::appendSystemDns))
QV_FIELDS(AccessControlProps, field("enable", &AccessControlProps::enable), field("mode", &AccessControlProps::mode),
          field("acceptList", &AccessControlProps::acceptList), field("rejectList", &AccessControlProps::rejectList),
          field("sort", &AccessControlProps::sort), field("isFilterSystemApp", &AccessControlProps::isFilterSystemApp),
          field("isFilterNonInternetApp", &AccessControlProps::isFilterNonInternetApp))
QV_FIELDS(VpnProps, field("enable", &VpnProps::enable), field("systemProxy", &VpnProps::systemProxy),
          field("ipv6", &VpnProps::ipv6), field("allowBypass", &VpnProps::allowBypass),
          field("dnsHijacking", &VpnProps::dnsHijacking), field("accessControlProps", &VpnProps::accessControlProps))
QV_FIELDS(TextScale, field("enable", &TextScale::enable), field("scale", &TextScale::scale))
QV_FIELDS(ThemeProps,
          field("primaryColor", &ThemeProps::primaryColor).whenAbsent([] { return std::optional<qint64>(); }),
          field("primaryColors", &ThemeProps::primaryColors), field("themeMode", &ThemeProps::themeMode),
          field("schemeVariant", &ThemeProps::schemeVariant), field("pureBlack", &ThemeProps::pureBlack),
          field("textScale", &ThemeProps::textScale))
QV_FIELDS(ProxiesStyleProps, field("type", &ProxiesStyleProps::type), field("sortType", &ProxiesStyleProps::sortType),
          field("layout", &ProxiesStyleProps::layout), field("iconStyle", &ProxiesStyleProps::iconStyle),
          field("cardType", &ProxiesStyleProps::cardType))
QV_FIELDS(WindowProps, field("width", &WindowProps::width), field("height", &WindowProps::height),
          field("top", &WindowProps::top), field("left", &WindowProps::left))
QV_FIELDS(HotKeyAction, field("action", &HotKeyAction::action).required(), field("key", &HotKeyAction::key),
          field("modifiers", &HotKeyAction::modifiers))
QV_FIELDS(Config, field("currentProfileId", &Config::currentProfileId), field("overrideDns", &Config::overrideDns),
          field("nodeDnsDefaultsVersion", &Config::nodeDnsDefaultsVersion),
          field("hotKeyActions", &Config::hotKeyActions),
          // A damaged application or theme area falls back to its default
          // while the rest of the settings are kept.
          field("appSettingProps", &Config::appSettingProps).lenient(Leniency::ObjectOnly),
          field("davProps", &Config::davProps), field("networkProps", &Config::networkProps),
          field("vpnProps", &Config::vpnProps), field("themeProps", &Config::themeProps).lenient(Leniency::ObjectOnly),
          field("proxiesStyleProps", &Config::proxiesStyleProps), field("windowProps", &Config::windowProps),
          field("patchClashConfig", &Config::patchClashConfig), field("excludeSSIDs", &Config::excludeSSIDs),
          // Anything but a text reads as no secret; a new one is made then.
          field("controllerSecret", &Config::controllerSecret).lenient())

} // namespace qv
