#include "model/control.h"

namespace qv {

ResultType resultTypeFromJson(const Json &j)
{
    if (j.is_number()) {
        const double v = j.get<double>();
        if (v == 0)
            return ResultType::success;
        if (v == -1)
            return ResultType::error;
    }
    throw argumentError(QStringLiteral("`%1` is not one of the supported values: 0, -1").arg(QString::fromUtf8(dumpJson(j))));
}

Json resultTypeToJson(ResultType t) { return t == ResultType::success ? 0 : -1; }

const CoreEvent &CoreEvent::coreDone()
{
    static const CoreEvent e{CoreEventType::crash, Json("core done")};
    return e;
}

UpdateParams UpdateParams::fromPatch(const PatchClashConfig &p)
{
    UpdateParams u;
    u.tun = effectiveTun(p.tun);
    u.mixedPort = p.mixedPort;
    u.allowLan = p.allowLan;
    u.findProcessMode = p.findProcessMode;
    u.mode = p.mode;
    u.logLevel = p.logLevel;
    u.ipv6 = p.ipv6;
    u.tcpConcurrent = p.tcpConcurrent;
    u.externalController = p.externalController;
    u.unifiedDelay = p.unifiedDelay;
    u.geoAutoUpdate = p.geoAutoUpdate;
    u.geoUpdateInterval = p.geoUpdateInterval;
    return u;
}

const ProxiesData &ProxiesData::empty()
{
    static const ProxiesData d{};
    return d;
}

Json requireObject(const Json &j)
{
    if (!j.is_object())
        throw typeError("Map<String, dynamic>", j);
    return j;
}

std::optional<SubscriptionInfo> subscriptionInfoFromHeaderJson(const Json &j) { return SubscriptionInfo::fromHeaderMap(j); }

} // namespace qv
