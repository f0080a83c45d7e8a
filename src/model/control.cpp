#include "model/control.h"
#include "model/record_fields.h"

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

// The field declarations of the records in control.h.

namespace qv {

QV_FIELDS(Action, field("method", &Action::method).required(), field("data", &Action::data),
          field("id", &Action::id).required())
QV_FIELDS(ActionResult, field("method", &ActionResult::method).required(), field("data", &ActionResult::data),
          field("id", &ActionResult::id),
          field("code", &ActionResult::code).decodeWith(resultTypeFromJson).encodeWith(resultTypeToJson))
QV_FIELDS(CoreEvent, field("type", &CoreEvent::type).required(), field("data", &CoreEvent::data))
QV_FIELDS(InitParams, field("homeDir", &InitParams::homeDir, "home-dir").required(),
          field("version", &InitParams::version).required())
QV_FIELDS(SetupParams, field("selectedMap", &SetupParams::selectedMap, "selected-map"),
          field("testUrl", &SetupParams::testUrl, "test-url").required())
QV_FIELDS(UpdateParams, field("tun", &UpdateParams::tun), field("mixedPort", &UpdateParams::mixedPort, "mixed-port"),
          field("allowLan", &UpdateParams::allowLan, "allow-lan"),
          field("findProcessMode", &UpdateParams::findProcessMode, "find-process-mode"),
          field("mode", &UpdateParams::mode), field("logLevel", &UpdateParams::logLevel, "log-level"),
          field("ipv6", &UpdateParams::ipv6), field("tcpConcurrent", &UpdateParams::tcpConcurrent, "tcp-concurrent"),
          field("externalController", &UpdateParams::externalController, "external-controller"),
          field("unifiedDelay", &UpdateParams::unifiedDelay, "unified-delay"),
          field("geoAutoUpdate", &UpdateParams::geoAutoUpdate, "geo-auto-update"),
          field("geoUpdateInterval", &UpdateParams::geoUpdateInterval, "geo-update-interval"))
QV_FIELDS(ChangeProxyParams, field("groupName", &ChangeProxyParams::groupName, "group-name").required(),
          field("proxyName", &ChangeProxyParams::proxyName, "proxy-name").required())
QV_FIELDS(ProxiesData, field("proxies", &ProxiesData::proxies).required().decodeWith(requireObject),
          field("all", &ProxiesData::all).required())
QV_FIELDS(Proxy, field("name", &Proxy::name).required(), field("type", &Proxy::type).required(),
          field("now", &Proxy::now))
QV_FIELDS(Delay, field("name", &Delay::name).required(), field("url", &Delay::url).required(),
          field("value", &Delay::value))
QV_FIELDS(ExternalProvider, field("name", &ExternalProvider::name).required(),
          field("type", &ExternalProvider::type).required(), field("path", &ExternalProvider::path),
          field("count", &ExternalProvider::count).required(),
          field("subscriptionInfo", &ExternalProvider::subscriptionInfo, "subscription-info")
              .decodeWith(subscriptionInfoFromHeaderJson),
          field("vehicleType", &ExternalProvider::vehicleType, "vehicle-type").required(),
          field("updateAt", &ExternalProvider::updateAt, "update-at").required())

} // namespace qv
