#pragma once
// What travels in the control messages between the client and the core:
// requests, replies, events, request parameters and the records decoded from
// replies.

#include "model/core_settings.h"
#include "model/enums.h"
#include "model/profile.h"
#include "model/record.h"

namespace qv {

struct Action {
    QV_RECORD(Action)
    ActionMethod method = ActionMethod::message;
    Json data;   // null when the method takes no argument
    QString id;  // method name, "#", microseconds and four letters
};
QV_FIELDS(Action, field("method", &Action::method).required(), field("data", &Action::data),
          field("id", &Action::id).required())

// The reply's "code": 0 success, -1 error, absent success; anything else fails.
ResultType resultTypeFromJson(const Json &j);
Json resultTypeToJson(ResultType t);

struct ActionResult {
    QV_RECORD(ActionResult)
    ActionMethod method = ActionMethod::message;
    Json data;
    std::optional<QString> id;
    ResultType code = ResultType::success;

    // A reply with an empty id carries a core event.
    [[nodiscard]] bool isEvent() const { return !id || id->isEmpty(); }
};
QV_FIELDS(ActionResult, field("method", &ActionResult::method).required(), field("data", &ActionResult::data),
          field("id", &ActionResult::id),
          field("code", &ActionResult::code).decodeWith(resultTypeFromJson).encodeWith(resultTypeToJson))

struct CoreEvent {
    QV_RECORD(CoreEvent)
    CoreEventType type = CoreEventType::log;
    Json data;

    // Stands for the end of the core process.
    static const CoreEvent &coreDone();
};
QV_FIELDS(CoreEvent, field("type", &CoreEvent::type).required(), field("data", &CoreEvent::data))

struct InitParams {
    QV_RECORD(InitParams)
    QString homeDir;
    qint64 version = 0;
};
QV_FIELDS(InitParams, field("homeDir", &InitParams::homeDir, "home-dir").required(),
          field("version", &InitParams::version).required())

struct SetupParams {
    QV_RECORD(SetupParams)
    OrderedMap<QString, QString> selectedMap;
    QString testUrl;
};
QV_FIELDS(SetupParams, field("selectedMap", &SetupParams::selectedMap, "selected-map"),
          field("testUrl", &SetupParams::testUrl, "test-url").required())

// The settings a running core takes without a new configuration file.
struct UpdateParams {
    QV_RECORD(UpdateParams)
    Tun tun;
    qint64 mixedPort = 7890;
    bool allowLan = false;
    FindProcessMode findProcessMode = FindProcessMode::always;
    Mode mode = Mode::rule;
    LogLevel logLevel = LogLevel::error;
    bool ipv6 = false;
    bool tcpConcurrent = true;
    ExternalControllerStatus externalController = ExternalControllerStatus::close;
    bool unifiedDelay = true;
    bool geoAutoUpdate = false;
    qint64 geoUpdateInterval = 24;

    // Cut from the user's core settings, the TUN section through effectiveTun.
    static UpdateParams fromPatch(const PatchClashConfig &patch);
};
QV_FIELDS(UpdateParams, field("tun", &UpdateParams::tun), field("mixedPort", &UpdateParams::mixedPort, "mixed-port"),
          field("allowLan", &UpdateParams::allowLan, "allow-lan"),
          field("findProcessMode", &UpdateParams::findProcessMode, "find-process-mode"),
          field("mode", &UpdateParams::mode), field("logLevel", &UpdateParams::logLevel, "log-level"),
          field("ipv6", &UpdateParams::ipv6), field("tcpConcurrent", &UpdateParams::tcpConcurrent, "tcp-concurrent"),
          field("externalController", &UpdateParams::externalController, "external-controller"),
          field("unifiedDelay", &UpdateParams::unifiedDelay, "unified-delay"),
          field("geoAutoUpdate", &UpdateParams::geoAutoUpdate, "geo-auto-update"),
          field("geoUpdateInterval", &UpdateParams::geoUpdateInterval, "geo-update-interval"))

struct ChangeProxyParams {
    QV_RECORD(ChangeProxyParams)
    QString groupName;
    QString proxyName;
};
QV_FIELDS(ChangeProxyParams, field("groupName", &ChangeProxyParams::groupName, "group-name").required(),
          field("proxyName", &ChangeProxyParams::proxyName, "proxy-name").required())

// The reply to getProxies.
struct ProxiesData {
    QV_RECORD(ProxiesData)
    Json proxies = Json::object(); // name -> the core's description
    std::vector<QString> all;      // every name in the core's order

    static const ProxiesData &empty();
};
Json requireObject(const Json &j);
QV_FIELDS(ProxiesData, field("proxies", &ProxiesData::proxies).required().decodeWith(requireObject),
          field("all", &ProxiesData::all).required())

struct Proxy {
    QV_RECORD(Proxy)
    QString name;
    QString type;
    std::optional<QString> now;
};
QV_FIELDS(Proxy, field("name", &Proxy::name).required(), field("type", &Proxy::type).required(),
          field("now", &Proxy::now))

struct Delay {
    QV_RECORD(Delay)
    QString name;
    QString url;
    std::optional<qint64> value;
};
QV_FIELDS(Delay, field("name", &Delay::name).required(), field("url", &Delay::url).required(),
          field("value", &Delay::value))

struct ExternalProvider {
    QV_RECORD(ExternalProvider)
    QString name;
    QString type;
    std::optional<QString> path;
    qint64 count = 0;
    std::optional<SubscriptionInfo> subscriptionInfo;
    QString vehicleType;
    QDateTime updateAt;
};
// Providers report their counters with capitalised keys.
std::optional<SubscriptionInfo> subscriptionInfoFromHeaderJson(const Json &j);
QV_FIELDS(ExternalProvider, field("name", &ExternalProvider::name).required(),
          field("type", &ExternalProvider::type).required(), field("path", &ExternalProvider::path),
          field("count", &ExternalProvider::count).required(),
          field("subscriptionInfo", &ExternalProvider::subscriptionInfo, "subscription-info")
              .decodeWith(subscriptionInfoFromHeaderJson),
          field("vehicleType", &ExternalProvider::vehicleType, "vehicle-type").required(),
          field("updateAt", &ExternalProvider::updateAt, "update-at").required())

} // namespace qv
