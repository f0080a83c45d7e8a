/*
 * Builds the sync request, sends it under a session lease and turns the answer into a checked
 * SyncResponse. sendSyncRequest takes a lease, posts the body, renews the lease and repeats once
 * on a 401, then passes a 2xx body to decode. After each answer, and again after decoding, it
 * asserts that the lease is still current, because the session can change while the coroutine is
 * suspended. decode reads the entitlement before the profile, since its expiry is handed to the
 * profile verifier. Format errors met while decoding reach the caller as one invalid-response
 * error.
 */
#include "cloud/sync_api.h"

#include "cloud/cloud_errors.h"
#include "cloud/control_plane_client.h"
#include "cloud/diagnostics.h"

namespace qv {

using namespace cloudjson;

namespace {

// Folds the common spellings into the two names that are sent, so "amd64" and "x64" both become
// "x86_64". The match is case-sensitive, and anything else throws.
QString normalisedArch(const QString &arch)
{
    if (arch == u"x86_64" || arch == u"x64" || arch == u"amd64")
        return QStringLiteral("x86_64");
    if (arch == u"arm64" || arch == u"aarch64")
        return QStringLiteral("arm64");
    throw formatError(QStringLiteral("Unsupported client architecture"));
}

// A missing member, null, a fraction and a negative number all fail alike. An unsigned value too
// large for qint64 converts to a negative one and so fails too.
qint64 nonNegative(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer() || it->get<qint64>() < 0)
        throw formatError(QString::fromLatin1(key) + QStringLiteral(" must be a non-negative integer"));
    return it->get<qint64>();
}

// Absent and null both pass, so a caller must still test the type before it reads the value.
void optionalBoolean(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it != object.end() && !it->is_null() && !it->is_boolean())
        throw formatError(QString::fromLatin1(key) + QStringLiteral(" must be a boolean"));
}

} // namespace

// The version and schema describe the profile already held. Left empty, they are omitted from the
// body. The route keeps its default.
SyncRequest SyncRequest::first(const ClientDescription &d, std::optional<qint64> version, std::optional<qint64> schema)
{
    SyncRequest r;
    r.syncRequestId = generateUuidV4();
    r.installationId = d.installationId;
    r.platform = d.platform;
    r.osVersion = d.osVersion;
    r.arch = d.arch;
    r.appVersion = d.appVersion;
    r.coreVersion = d.coreVersion;
    r.currentProfileVersion = version;
    r.currentProfileSchemaVersion = schema;
    return r;
}

// A full request clears both versions, so the body names no held profile and decode uses 0 as the
// minimum version. Keeping the id marks the request as the same sync; otherwise a new one is
// drawn.
SyncRequest buildSyncRequest(const SyncRequest &previous, std::optional<qint64> version, std::optional<qint64> schema,
                             bool full, bool keepRequestId)
{
    SyncRequest r = previous;
    if (!keepRequestId)
        r.syncRequestId = generateUuidV4();
    r.currentProfileVersion = full ? std::nullopt : version;
    r.currentProfileSchemaVersion = full ? std::nullopt : schema;
    return r;
}

Json SyncRequest::toJson() const
{
    Json j = Json::object();
    j["sync_request_id"] = syncRequestId.toStdString();
    Json client = Json::object();
    client["installation_id"] = installationId.toStdString();
    client["platform"] = platform.toStdString();
    client["arch"] = normalisedArch(arch).toStdString();
    client["os_version"] = osVersion.toStdString();
    client["app_version"] = appVersion.toStdString();
    client["core_version"] = coreVersion.toStdString();
    j["client"] = client;
    Json caps = Json::object();
    // These must agree with the schemas decode accepts. A version offered here but not accepted
    // there would make a valid answer fail.
    caps["profile_schema_versions"] = Json::array({1, 2});
    caps["protocols"] = Json::array({"anytls", "ss", "vless"});
    caps["transports"] = Json::array({"tcp"});
    caps["tunnel_sync"] = false;
    caps["recovery_code"] = false;
    caps["signed_release_manifest"] = false;
    j["capabilities"] = caps;
    // Without a value the member is left out, not sent as null.
    if (currentProfileVersion)
        j["current_profile_version"] = *currentProfileVersion;
    if (currentProfileSchemaVersion)
        j["current_profile_schema_version"] = *currentProfileSchemaVersion;
    j["transport_route"] = route.toStdString();
    return j;
}

// Also serves Entitlement::fromJson in reverse, so each name must be unique. The return after the
// switch is reached only by a value outside the enum.
QString entitlementStatusName(EntitlementStatus status)
{
    switch (status) {
    case EntitlementStatus::active:
        return QStringLiteral("active");
    case EntitlementStatus::expiring:
        return QStringLiteral("expiring");
    case EntitlementStatus::exhausted:
        return QStringLiteral("exhausted");
    case EntitlementStatus::expired:
        return QStringLiteral("expired");
    case EntitlementStatus::suspended:
        return QStringLiteral("suspended");
    }
    return QStringLiteral("active");
}

Entitlement Entitlement::fromJson(const Json &object)
{
    Entitlement e;
    const QString status = requireString(object, "status");
    // A new status needs an entry here and a case in entitlementStatusName. With the entry alone
    // it would be named "active", and because the loop does not stop at a match, the later entry
    // would win for that name.
    static const EntitlementStatus all[] = {EntitlementStatus::active, EntitlementStatus::expiring,
                                            EntitlementStatus::exhausted, EntitlementStatus::expired,
                                            EntitlementStatus::suspended};
    bool known = false;
    for (EntitlementStatus s : all)
        if (entitlementStatusName(s) == status) {
            e.status = s;
            known = true;
        }
    if (!known)
        throw formatError(QStringLiteral("Unsupported entitlement status: ") + status);
    e.expiresAt = requireInstant(object, "expires_at");
    optionalBoolean(object, "expires_never");
    const auto never = object.find("expires_never");
    // An explicit boolean decides. If it is absent or null, the expiry year does: 2099 or later
    // counts as never, 2098 does not. expires_at itself is required in either case.
    e.expiresNever = never != object.end() && never->is_boolean() ? never->get<bool>() : e.expiresAt.date().year() >= 2099;
    e.planName = requireString(object, "plan_name");
    e.trafficUsedBytes = nonNegative(object, "traffic_used_bytes");
    e.trafficTotalBytes = nonNegative(object, "traffic_total_bytes");
    // The reset time may be absent or null, but if present it must be a valid instant. Like
    // measured_at and stale, it is checked and then not kept.
    if (object.contains("traffic_reset_at") && !object["traffic_reset_at"].is_null())
        (void)requireInstant(object, "traffic_reset_at");
    (void)requireInstant(object, "measured_at");
    optionalBoolean(object, "stale");
    return e;
}

// Not a full mirror of fromJson, which also demands measured_at; that value is not stored and so
// not written.
Json Entitlement::toJson() const
{
    Json j = {{"plan_name", planName.toStdString()},
              {"status", entitlementStatusName(status).toStdString()},
              {"traffic_used_bytes", trafficUsedBytes},
              {"traffic_total_bytes", trafficTotalBytes},
              {"expires_never", expiresNever}};
    // A default-constructed entitlement has no valid expiry, and the member is then omitted.
    if (expiresAt.isValid())
        j["expires_at"] = isoUtc(expiresAt).toStdString();
    return j;
}

SyncClient::SyncClient(std::shared_ptr<ControlPlaneSessionManager> sessions, SyncProfileCheck verifier)
    : m_sessions(std::move(sessions)), m_verifier(std::move(verifier))
{
}

QCoro::Task<SyncResponse> SyncClient::sendSyncRequest(SyncRequest request)
{
    // This local copy keeps the session manager alive across the suspensions below.
    std::shared_ptr<ControlPlaneSessionManager> sessions = m_sessions;
    // Everything below works for the operation that asked for the sync.
    const std::optional<qint64> operation = DiagnosticsRecorder::currentOperation();
    // Built before the lease is taken, so an unsupported architecture fails without touching the
    // session. Both attempts send this same body, so the repeat carries the same sync_request_id.
    const Json body = request.toJson();
    const ClientDescription &d = sessions->description();
    QMap<QString, QString> headers{{QStringLiteral("X-Client-Version"), request.appVersion},
                                   {QStringLiteral("X-Client-Platform"), d.platform},
                                   {QStringLiteral("X-Client-Arch"), normalisedArch(request.arch)}};
    auto leasing = sessions->acquireLease();
    SessionLease lease = co_await std::move(leasing);
    std::shared_ptr<ControlPlaneClient> client = sessions->client();
    auto sending = inOperation(operation, [&] {
        return client->sendControlPlaneRequest(body, headers, QStringLiteral("client/sync"),
                                               RequestReplaySafety::safeToReplay, lease.session.tokens.accessToken);
    });
    ControlPlaneResponse response = co_await std::move(sending);
    // If the session was replaced meanwhile, this throws, and a 401 meant for the old session
    // cannot renew or reject the new one.
    sessions->assertLeaseCurrent(lease);
    if (response.statusCode == 401) {
        auto renewing = inOperation(operation, [&] { return sessions->leaseAfterUnauthorized(lease); });
        // The lease is overwritten, so the repeat below uses the renewed token and later
        // assertions test the renewed lease.
        lease = co_await std::move(renewing);
        auto again = inOperation(operation, [&] {
            return client->sendControlPlaneRequest(body, headers, QStringLiteral("client/sync"),
                                                   RequestReplaySafety::safeToReplay, lease.session.tokens.accessToken);
        });
        response = co_await std::move(again);
        sessions->assertLeaseCurrent(lease);
        // Rejecting the session does not end the call. The status is still 401, so the range check
        // below throws the API error.
        if (response.statusCode == 401) {
            auto rejecting = inOperation(operation, [&] { return sessions->rejectSession(lease); });
            co_await std::move(rejecting);
        }
    }
    if (response.statusCode < 200 || response.statusCode > 299)
        throw QuorvelApiException::fromResponse(response.body, response.statusCode, response.header("retry-after"));
    // Decoding, with the envelope's verification, is a recorded step of the
    // sync: started, then its end with how long it took and, when refused, why.
    std::function<QCoro::Task<SyncResponse>()> decodingBody = [this, body = response.body, request] {
        return decode(body, request);
    };
    // The step's function owns copies of the body and the request, and decode takes its parameters
    // by value, so the decoding does not depend on this frame's variables.
    auto decoding = inOperation(operation, [&] {
        return DiagnosticsRecorder::shared().runStep(DiagnosticOperation::sync, DiagnosticStage::decode,
                                                     std::move(decodingBody));
    });
    SyncResponse decoded = co_await std::move(decoding);
    // Verification can suspend as well, so the answer is dropped if the session changed during it.
    sessions->assertLeaseCurrent(lease);
    co_return decoded;
}

// Members are read in a fixed order and the first bad one ends the reading. The try block also
// encloses the verifier, so a DecodeError from there is converted like any other, while a refused
// envelope keeps its own exception type.
QCoro::Task<SyncResponse> SyncClient::decode(QByteArray body, SyncRequest request)
{
    try {
        SyncResponse r;
        const Json object = parseJson(body);
        if (!object.is_object())
            throw formatError(QStringLiteral("sync response must be an object"));
        r.serverTime = requireInstant(object, "server_time");
        r.user = AccountUser::fromJson(requireObject(object, "user"));
        r.entitlement = Entitlement::fromJson(requireObject(object, "entitlement"));
        // The value 0 fails as not positive and 3 as unsupported, though the caller sees the same
        // invalid-response error for both.
        const auto schema = object.find("profile_schema_version");
        if (schema == object.end() || !schema->is_number_integer() || schema->get<qint64>() < 1)
            throw formatError(QStringLiteral("profile_schema_version must be a positive integer"));
        r.profileSchemaVersion = schema->get<qint64>();
        if (r.profileSchemaVersion != 1 && r.profileSchemaVersion != 2)
            throw formatError(QStringLiteral("Server selected unsupported profile schema: ")
                            + QString::number(r.profileSchemaVersion));
        // A missing or non-string status becomes empty text, which matches neither known status
        // and ends in the error at the bottom of the chain.
        const QString status = object.value("profile_status", Json()).is_string()
            ? QString::fromStdString(object["profile_status"].get<std::string>())
            : QString();
        const auto profile = object.find("profile");
        // An explicit null counts as no profile, so it is allowed with "not_modified" and refused
        // with "updated".
        const bool hasProfile = profile != object.end() && !profile->is_null();
        if (status == u"updated") {
            r.profileStatus = ProfileSyncStatus::updated;
            if (!hasProfile)
                throw formatError(QStringLiteral("Updated sync response must contain profile"));
            if (!profile->is_object())
                throw formatError(QStringLiteral("profile envelope must be an object"));
            r.profileEnvelope = *profile;
            // Without a verifier the raw envelope is still returned, but profileUpdate stays
            // empty, so a caller must not take "updated" alone as proof of a verified profile.
            if (m_verifier) {
                ProfileVerificationInput input;
                input.envelope = *profile;
                input.authorizedUntil = r.entitlement.expiresAt;
                input.serverTime = r.serverTime;
                // The version the client said it holds becomes the lower bound; a request that
                // named none sets it to 0.
                input.minimumProfileVersion = request.currentProfileVersion.value_or(0);
                input.schemaVersion = r.profileSchemaVersion;
                auto verifying = m_verifier(input);
                r.profileUpdate = co_await std::move(verifying);
            }
        } else if (status == u"not_modified") {
            r.profileStatus = ProfileSyncStatus::notModified;
            if (hasProfile)
                throw formatError(QStringLiteral("Not-modified sync response must not contain profile"));
        } else {
            throw formatError(QStringLiteral("Unsupported profile status: ") + status);
        }
        // Read last, so an answer without a request id fails as a whole even when its profile has
        // been verified.
        r.requestId = requireString(object, "request_id");
        co_return r;
    } catch (const DecodeError &) {
        throw QuorvelApiException::invalidResponseError();
    }
}

} // namespace qv
