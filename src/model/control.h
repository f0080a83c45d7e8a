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

struct CoreEvent {
    QV_RECORD(CoreEvent)
    CoreEventType type = CoreEventType::log;
    Json data;

    // Stands for the end of the core process.
    static const CoreEvent &coreDone();
};

struct InitParams {
    QV_RECORD(InitParams)
    QString homeDir;
    qint64 version = 0;
};

struct SetupParams {
    QV_RECORD(SetupParams)
    OrderedMap<QString, QString> selectedMap;
    QString testUrl;
};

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

struct ChangeProxyParams {
    QV_RECORD(ChangeProxyParams)
    QString groupName;
    QString proxyName;
};

// The reply to getProxies.
struct ProxiesData {
    QV_RECORD(ProxiesData)
    Json proxies = Json::object(); // name -> the core's description
    std::vector<QString> all;      // every name in the core's order

    static const ProxiesData &empty();
};
Json requireObject(const Json &j);

struct Proxy {
    QV_RECORD(Proxy)
    QString name;
    QString type;
    std::optional<QString> now;
};

struct Delay {
    QV_RECORD(Delay)
    QString name;
    QString url;
    std::optional<qint64> value;
};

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

} // namespace qv
