#pragma once
// The user's core settings laid over every profile. All four records use the
// core's own kebab-case keys, so their JSON can be laid over a core
// configuration as it stands.

#include "model/enums.h"
#include "model/record.h"

namespace qv {

struct Tun {
    QV_RECORD(Tun)
    bool enable = false;
    QString device = QStringLiteral("Quorvel");
    bool autoRoute = false;
    TunStack stack = TunStack::mixed;
    std::vector<QString> dnsHijack{QStringLiteral("any:53")};
    std::vector<QString> routeAddress;
};

struct FallbackFilter {
    QV_RECORD(FallbackFilter)
    bool geoip = true;
    QString geoipCode = QStringLiteral("CN");
    std::vector<QString> geosite;
    std::vector<QString> ipcidr{QStringLiteral("240.0.0.0/4")};
    std::vector<QString> domain{QStringLiteral("+.google.com"), QStringLiteral("+.facebook.com"),
                                QStringLiteral("+.youtube.com")};
};

struct Dns {
    QV_RECORD(Dns)
    bool enable = true;
    QString listen = QStringLiteral("0.0.0.0:1053");
    bool preferH3 = false;
    bool useHosts = true;
    bool useSystemHosts = true;
    bool respectRules = false;
    bool ipv6 = false;
    std::vector<QString> defaultNameserver{QStringLiteral("tcp://223.5.5.5"), QStringLiteral("tcp://119.29.29.29"),
                                           QStringLiteral("https://223.5.5.5/dns-query"), QStringLiteral("system")};
    DnsMode enhancedMode = DnsMode::fakeIp;
    QString fakeIpRange = QStringLiteral("198.18.0.1/16");
    std::vector<QString> fakeIpFilter{QStringLiteral("*.lan"), QStringLiteral("localhost.ptlogin2.qq.com")};
    OrderedMap<QString, QString> nameserverPolicy{
        {QStringLiteral("www.baidu.com"), QStringLiteral("114.114.114.114")},
        {QStringLiteral("+.internal.crop.com"), QStringLiteral("10.0.0.1")},
        {QStringLiteral("geosite:cn"), QStringLiteral("https://doh.pub/dns-query")}};
    std::vector<QString> nameserver{QStringLiteral("https://doh.pub/dns-query"),
                                    QStringLiteral("https://dns.alidns.com/dns-query")};
    std::vector<QString> fallback{QStringLiteral("tls://8.8.4.4"), QStringLiteral("tls://1.1.1.1")};
    std::vector<QString> proxyServerNameserver{QStringLiteral("https://223.5.5.5/dns-query"),
                                               QStringLiteral("https://doh.pub/dns-query")};
    FallbackFilter fallbackFilter;
};

using GeoXUrl = OrderedMap<GeoResource, QString>;
const GeoXUrl &defaultGeoXUrl();
GeoXUrl readGeoXUrl(const Json &j);
Json writeGeoXUrl(const GeoXUrl &m);
// Any name other than "off" reads as `always`, so a profile written for a
// core with more process modes still loads.
FindProcessMode readFindProcessMode(const Json &j);

struct PatchClashConfig {
    QV_RECORD(PatchClashConfig)
    qint64 mixedPort = 7890;
    qint64 socksPort = 0;
    qint64 port = 0;
    qint64 redirPort = 0;
    qint64 tproxyPort = 0;
    Mode mode = Mode::rule;
    bool allowLan = false;
    LogLevel logLevel = LogLevel::error;
    bool ipv6 = false;
    FindProcessMode findProcessMode = FindProcessMode::always;
    qint64 keepAliveInterval = 30;
    bool unifiedDelay = true;
    bool tcpConcurrent = true;
    Tun tun;
    Dns dns;
    GeoXUrl geoXUrl = defaultGeoXUrl();
    GeodataLoader geodataLoader = GeodataLoader::memconservative;
    std::optional<QString> globalUa;
    ExternalControllerStatus externalController = ExternalControllerStatus::close;
    OrderedMap<QString, QString> hosts;
    bool geoAutoUpdate = false;
    qint64 geoUpdateInterval = 24;
};

// The TUN section actually written for the core: routes set up by the core
// itself, with no fixed route list. The route mode does not change it here.
Tun effectiveTun(const Tun &tun, RouteMode mode = RouteMode::config);

} // namespace qv
