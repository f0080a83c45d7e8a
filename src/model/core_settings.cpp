#include "model/core_settings.h"
#include "model/record_fields.h"

namespace qv {

const GeoXUrl &defaultGeoXUrl()
{
    static const GeoXUrl urls{
        {GeoResource::MMDB, QStringLiteral("https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geoip.metadb")},
        {GeoResource::ASN, QStringLiteral("https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/GeoLite2-ASN.mmdb")},
        {GeoResource::GEOIP, QStringLiteral("https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geoip.dat")},
        {GeoResource::GEOSITE, QStringLiteral("https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geosite.dat")},
    };
    return urls;
}

GeoXUrl readGeoXUrl(const Json &j)
{
    if (!j.is_object())
        throw typeError("Map<String, dynamic>", j);
    GeoXUrl out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const QString key = toQString(it.key());
        try {
            out.insert(parseGeoResource(key), Codec<QString>::decode(it.value()));
        } catch (const DecodeError &e) {
            throw e.nested(key);
        }
    }
    return out;
}

Json writeGeoXUrl(const GeoXUrl &m) { return Codec<GeoXUrl>::encode(m); }

FindProcessMode readFindProcessMode(const Json &j)
{
    return Codec<QString>::decode(j) == u"off" ? FindProcessMode::off : FindProcessMode::always;
}

Tun effectiveTun(const Tun &tun, RouteMode)
{
    Tun t = tun;
    t.autoRoute = true;
    t.routeAddress.clear();
    return t;
}

} // namespace qv

// The field declarations of the records in core_settings.h.

namespace qv {

QV_FIELDS(Tun, field("enable", &Tun::enable), field("device", &Tun::device),
          field("autoRoute", &Tun::autoRoute, "auto-route"), field("stack", &Tun::stack),
          field("dnsHijack", &Tun::dnsHijack, "dns-hijack"), field("routeAddress", &Tun::routeAddress, "route-address"))
QV_FIELDS(FallbackFilter, field("geoip", &FallbackFilter::geoip),
          field("geoipCode", &FallbackFilter::geoipCode, "geoip-code"), field("geosite", &FallbackFilter::geosite),
          field("ipcidr", &FallbackFilter::ipcidr), field("domain", &FallbackFilter::domain))
QV_FIELDS(Dns, field("enable", &Dns::enable), field("listen", &Dns::listen),
          field("preferH3", &Dns::preferH3, "prefer-h3"), field("useHosts", &Dns::useHosts, "use-hosts"),
          field("useSystemHosts", &Dns::useSystemHosts, "use-system-hosts"),
          field("respectRules", &Dns::respectRules, "respect-rules"), field("ipv6", &Dns::ipv6),
          field("defaultNameserver", &Dns::defaultNameserver, "default-nameserver"),
          field("enhancedMode", &Dns::enhancedMode, "enhanced-mode"),
          field("fakeIpRange", &Dns::fakeIpRange, "fake-ip-range"),
          field("fakeIpFilter", &Dns::fakeIpFilter, "fake-ip-filter"),
          field("nameserverPolicy", &Dns::nameserverPolicy, "nameserver-policy"),
          field("nameserver", &Dns::nameserver), field("fallback", &Dns::fallback),
          field("proxyServerNameserver", &Dns::proxyServerNameserver, "proxy-server-nameserver"),
          field("fallbackFilter", &Dns::fallbackFilter, "fallback-filter"))
QV_FIELDS(PatchClashConfig, field("mixedPort", &PatchClashConfig::mixedPort, "mixed-port"),
          field("socksPort", &PatchClashConfig::socksPort, "socks-port"), field("port", &PatchClashConfig::port),
          field("redirPort", &PatchClashConfig::redirPort, "redir-port"),
          field("tproxyPort", &PatchClashConfig::tproxyPort, "tproxy-port"), field("mode", &PatchClashConfig::mode),
          field("allowLan", &PatchClashConfig::allowLan, "allow-lan"),
          field("logLevel", &PatchClashConfig::logLevel, "log-level"), field("ipv6", &PatchClashConfig::ipv6),
          field("findProcessMode", &PatchClashConfig::findProcessMode, "find-process-mode")
              .decodeWith(readFindProcessMode),
          field("keepAliveInterval", &PatchClashConfig::keepAliveInterval, "keep-alive-interval"),
          field("unifiedDelay", &PatchClashConfig::unifiedDelay, "unified-delay"),
          field("tcpConcurrent", &PatchClashConfig::tcpConcurrent, "tcp-concurrent"),
          // A damaged TUN or DNS section falls back to its default instead of
          // failing the whole settings record.
          field("tun", &PatchClashConfig::tun).lenient(Leniency::ObjectOnly),
          field("dns", &PatchClashConfig::dns).lenient(Leniency::ObjectOnly),
          field("geoXUrl", &PatchClashConfig::geoXUrl, "geox-url").decodeWith(readGeoXUrl).encodeWith(writeGeoXUrl),
          field("geodataLoader", &PatchClashConfig::geodataLoader, "geodata-loader"),
          field("globalUa", &PatchClashConfig::globalUa, "global-ua"),
          field("externalController", &PatchClashConfig::externalController, "external-controller"),
          field("hosts", &PatchClashConfig::hosts),
          field("geoAutoUpdate", &PatchClashConfig::geoAutoUpdate, "geo-auto-update"),
          field("geoUpdateInterval", &PatchClashConfig::geoUpdateInterval, "geo-update-interval"))

} // namespace qv
