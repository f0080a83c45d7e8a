#include "model/core_settings.h"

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
