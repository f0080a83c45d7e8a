#include "model/settings.h"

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
