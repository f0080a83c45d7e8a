#pragma once
// "client/sync", the one authorised call of the control plane: the client
// says who it is and which managed-profile version it holds; the service
// answers with its time, the account's user record and entitlement, the
// profile schema it chose, and a new signed profile envelope or nothing.
// The call runs under a session lease and is sent once more after a 401
// with a refreshed token; a second 401 rejects the session.

#include "cloud/account_session.h"
#include "model/json.h"

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <any>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

class ControlPlaneClient;

struct SyncRequest {
    QString syncRequestId; // a random version-4 UUID
    QString installationId;
    QString platform = QStringLiteral("linux");
    QString osVersion;
    QString arch;
    QString appVersion;
    QString coreVersion;
    QString route = QStringLiteral("direct");
    std::optional<qint64> currentProfileVersion;
    std::optional<qint64> currentProfileSchemaVersion;

    // The first request of a sync, from the client description.
    [[nodiscard]] static SyncRequest first(const ClientDescription &description,
                                           std::optional<qint64> currentProfileVersion = std::nullopt,
                                           std::optional<qint64> currentSchemaVersion = std::nullopt);
    // The body; fails with DecodeError "Unsupported client architecture"
    // for an architecture the service does not know.
    [[nodiscard]] Json toJson() const;
};

// A follow-up request: same client, new id unless `keepRequestId`, and the
// current versions only when not `full`.
[[nodiscard]] SyncRequest buildSyncRequest(const SyncRequest &previous, std::optional<qint64> currentProfileVersion,
                                           std::optional<qint64> currentSchemaVersion, bool full, bool keepRequestId);

enum class EntitlementStatus { active, expiring, exhausted, expired, suspended };
[[nodiscard]] QString entitlementStatusName(EntitlementStatus status);

struct Entitlement {
    QString planName;
    EntitlementStatus status = EntitlementStatus::active;
    qint64 trafficUsedBytes = 0;
    qint64 trafficTotalBytes = 0;
    QDateTime expiresAt;
    bool expiresNever = false;
    bool operator==(const Entitlement &) const = default;
    [[nodiscard]] static Entitlement fromJson(const Json &object);
    // The fields above in the service's names.
    [[nodiscard]] Json toJson() const;
};

enum class ProfileSyncStatus { updated, notModified };

// What the envelope verifier of the managed profile is given for an
// "updated" answer.
struct ProfileVerificationInput {
    Json envelope;
    QDateTime authorizedUntil; // the entitlement's expiry
    QDateTime serverTime;
    qint64 minimumProfileVersion = 0;
    qint64 schemaVersion = 0; // "profile_schema_version" of the answer
};
// Returns the verified update (the managed-profile layer's own type); a
// DecodeError makes the whole answer invalidResponse, anything else passes
// on unchanged.
using SyncProfileCheck = std::function<QCoro::Task<std::any>(ProfileVerificationInput)>;

struct SyncResponse {
    QString requestId;
    QDateTime serverTime;
    AccountUser user;
    Entitlement entitlement;
    qint64 profileSchemaVersion = 0;
    ProfileSyncStatus profileStatus = ProfileSyncStatus::notModified;
    std::optional<Json> profileEnvelope; // the raw envelope of an "updated" answer
    std::any profileUpdate;              // the verifier's result for "updated"
};

class SyncClient {
public:
    // Sends through the session manager's request layer.
    explicit SyncClient(std::shared_ptr<ControlPlaneSessionManager> sessions, SyncProfileCheck verifier = {});
    // Fails with SessionUnavailableException ("not_authenticated",
    // "session_changed"), QuorvelApiException (non-2xx, a second 401 as
    // unauthorized, invalidResponse) or the verifier's failure.
    QCoro::Task<SyncResponse> sendSyncRequest(SyncRequest request);
    void setVerifier(SyncProfileCheck verifier) { m_verifier = std::move(verifier); }
    [[nodiscard]] const std::shared_ptr<ControlPlaneSessionManager> &sessions() const { return m_sessions; }

private:
    QCoro::Task<SyncResponse> decode(QByteArray body, SyncRequest request);

    std::shared_ptr<ControlPlaneSessionManager> m_sessions;
    SyncProfileCheck m_verifier;
};

} // namespace qv
