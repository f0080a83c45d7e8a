#pragma once
// The "client/sync" call as the managed-profile service uses it: the
// versions the client holds go out, the verified update (or "not
// modified") comes back. The account client implements it over the request
// layer and the session; tests implement it directly.

#include "cloud/managed_profile_types.h"
#include "cloud/sync_api.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <optional>

namespace qv {

struct ManagedSyncRequest {
    QString syncRequestId; // UUID version 4
    // Only for an incremental sync: the active cached version.
    std::optional<qint64> currentProfileVersion;
    std::optional<qint64> currentProfileSchemaVersion;
};

struct ManagedSyncResponse {
    QString requestId;
    QDateTime serverTime; // UTC
    Json user = Json::object();
    Json entitlement = Json::object();
    EntitlementStatus entitlementStatus = EntitlementStatus::active;
    bool updated = false;
    std::optional<ManagedProfileUpdate> update; // only when updated, already verified
};

class ManagedProfileSyncApi {
public:
    virtual ~ManagedProfileSyncApi() = default;
    // Throws QuorvelApiException, ProfileUpdateRejectedException and the session's errors.
    virtual QCoro::Task<ManagedSyncResponse> sendSyncRequest(ManagedSyncRequest request) = 0;
};

} // namespace qv
