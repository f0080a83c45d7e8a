#pragma once
// The values of the managed profile as they pass from the service to the
// core: the signed envelope and its header, the decoded payload (schema 1
// and 2), the verified update handed to the cache, and what the compiler
// makes of it. Plain values only; the readers, the verifier and the
// compiler live in their own files.

#include "model/json.h"
#include "model/util_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace qv {

// ---------------------------------------------------------------- envelope

enum class ProfilePayloadEncoding { json, cborZstd, jsonZstd };
// "json", "cbor+zstd", "json+zstd".
[[nodiscard]] QString profilePayloadEncodingWireValue(ProfilePayloadEncoding encoding);

// The members of "signed" the client reads, times in UTC.
struct ProfileEnvelopeHeader {
    qint64 schemaVersion = 0;
    QString profileId;
    qint64 profileVersion = 0;
    QString subject;
    QDateTime issuedAt;
    QDateTime expiresAt;
    QDateTime graceUntil;
    ProfilePayloadEncoding payloadEncoding = ProfilePayloadEncoding::json;
    QString payloadSha256; // lower case
    qint64 payloadSize = 0;
    QString keyId;
};

struct ProfileEnvelope {
    Json signedObject; // the "signed" object as received, signed as a whole
    ProfileEnvelopeHeader header;
    QByteArray payload;
    QByteArray signature; // 64 bytes

    // Fails with DecodeError (format) naming the first bad member.
    [[nodiscard]] static ProfileEnvelope fromJson(const Json &envelope);
};

inline constexpr qint64 kProfileClockSkewSeconds = 300;
inline constexpr qint64 kMaxProfilePayloadBytes = 10'485'760;
inline constexpr qint64 kMaxProfilePayloadBase64Chars = 14'680'064;

struct ProfileValidationPolicy {
    QString expectedSubject;
    QList<qint64> supportedSchemaVersions{1, 2};
    qint64 minimumProfileVersion = 0;
    QDateTime now;             // UTC
    QDateTime authorizedUntil; // UTC
    qint64 allowedClockSkewSeconds = kProfileClockSkewSeconds;
    qint64 maxPayloadBytes = kMaxProfilePayloadBytes;
};

// In the order the checks run.
enum class ProfileValidationFailure {
    unsupportedSchema,
    subjectMismatch,
    rollbackDetected,
    issuedInFuture,
    invalidValidityWindow,
    expired,
    graceExceedsAuthorization,
    payloadTooLarge,
    payloadSizeMismatch,
    payloadHashMismatch,
    signatureInvalid,
};
// The enumerator's own name, e.g. "signatureInvalid"; also the rejection code.
[[nodiscard]] QString profileValidationFailureName(ProfileValidationFailure failure);

struct ProfileValidationResult {
    std::optional<ProfileValidationFailure> failure;
    [[nodiscard]] bool isValid() const { return !failure.has_value(); }
};

// A well-formed envelope the client will not use; `code()` says why (a
// validation failure's name, "unsupported_payload_encoding_<wire value>",
// "payload_json_invalid" or "payload_must_be_object").
class ProfileUpdateRejectedException : public AppError {
public:
    explicit ProfileUpdateRejectedException(const QString &code)
        : AppError(code, QStringLiteral("ProfileUpdateRejectedException(") + code + QLatin1Char(')'))
    {
    }
};

// ----------------------------------------------------------------- payload

enum class ManagedNodeProtocol { shadowsocks, anyTls, vless };         // "ss", "anytls", "vless"
enum class ManagedGroupStrategy { select, urlTest, fallback };          // "select", "url_test", "fallback"
enum class ManagedRoutingPreset { proxyAll, bypassPrivate, directAll }; // "proxy_all", "bypass_private", "direct_all"
enum class ManagedDnsPreset { clientDefault, system };                  // "client_default", "system"
enum class ManagedNodeRejection { notObject, unsupportedProtocol, invalidFields };

// What each kind of node adds to the common fields of ManagedNode.
struct ShadowsocksNode {
    QString cipher;
    QString password;
    bool udp = true;
    bool udpOverTcp = false;
    qint64 udpOverTcpVersion = 1;
};

struct AnyTlsNode {
    QString password;
    bool udp = true;
    QString serverName;
    QStringList alpn;
    QString clientFingerprint = QStringLiteral("chrome");
    bool skipCertificateVerify = false;
    qint64 idleSessionCheckInterval = 30;
    qint64 idleSessionTimeout = 30;
    qint64 minimumIdleSessions = 0;
};

struct VlessNode {
    QString uuid;
    QString flow = QStringLiteral("xtls-rprx-vision");
    QString packetEncoding = QStringLiteral("xudp");
    QString encryption;
    bool udp = true;
    QString serverName;
    QStringList alpn;
    QString clientFingerprint = QStringLiteral("chrome");
    bool skipCertificateVerify = false;
    QString publicKey;
    QString shortId;
    bool supportX25519Mlkem768 = false;
};

struct ManagedNode {
    QString id;
    QString displayName; // as sent, surrounding white space kept
    QString region;
    QString host;
    qint64 port = 0;
    qint64 weight = 100;
    std::optional<QDateTime> enabledUntil; // UTC
    // The alternative's index is the protocol's (ManagedNodeProtocol order).
    std::variant<ShadowsocksNode, AnyTlsNode, VlessNode> settings;

    [[nodiscard]] ManagedNodeProtocol protocol() const { return ManagedNodeProtocol(settings.index()); }
};

struct ManagedGroup {
    QString id;
    QString displayName;
    ManagedGroupStrategy strategy = ManagedGroupStrategy::select;
    QStringList nodeIds;
};

// Schema 2's own rule list; the default group is always "Proxy".
struct ManagedRouting {
    QString defaultGroup = QStringLiteral("Proxy");
    QStringList rules; // trimmed, the last is "MATCH,Proxy"
};

struct ManagedProfileDecoding;

struct ManagedProfile {
    qint64 schemaVersion = 1;
    QString displayName;
    QList<ManagedNode> nodes;   // accepted entries, payload order
    QList<ManagedGroup> groups; // empty for schema 2
    ManagedRoutingPreset routingPreset = ManagedRoutingPreset::proxyAll;
    std::optional<ManagedRouting> routing; // schema 2 only

    // Reads a payload object (managed_profile_schema.cpp). A broken rule of
    // the profile fails with DecodeError (format); a broken node entry only
    // lands in the rejected nodes.
    [[nodiscard]] static ManagedProfileDecoding fromJson(const Json &payload);
};

// A node entry the decoder set aside; the rest of the profile is used.
struct ManagedRejectedNode {
    std::optional<QString> id;
    QString message;
    ManagedNodeRejection reason = ManagedNodeRejection::invalidFields;
};

struct ManagedProfileDecoding {
    ManagedProfile profile;
    QList<ManagedRejectedNode> rejectedNodes;
};

// A verified envelope, decoded: what a sync hands to the cache.
struct ManagedProfileUpdate {
    qint64 profileVersion = 0;
    qint64 schemaVersion = 0; // the signed header's "schema_version"
    ManagedProfile profile;
    QList<ManagedRejectedNode> rejectedNodes;
    QByteArray envelopeBytes; // the envelope object as compact JSON (UTF-8)
};

// ---------------------------------------------------------------- compiler

inline constexpr int kManagedCompilerGeneration = 6;

enum class MihomoCompilationIssueCode { rejectedPayloadNode, expiredNode, unsupportedProtocol, emptyGroup, unknownGroupNode };

struct ManagedCompilationIssue {
    MihomoCompilationIssueCode code = MihomoCompilationIssueCode::rejectedPayloadNode;
    std::optional<ManagedNodeRejection> rejection; // only for rejectedPayloadNode
};

struct ManagedNodeStats {
    qint64 supplied = 0; // payload nodes, accepted and rejected
    qint64 compiled = 0; // proxies written
    QList<ManagedCompilationIssue> issues;

    // "supplied_nodes", "parsed_nodes", "compiled_nodes", "rejected_nodes",
    // "expired_nodes", "rejection_categories"; counts clamped to 0...5000.
    [[nodiscard]] Json toJson() const;
};

struct CompiledManagedConfig {
    Json config; // {"proxies", "proxy-groups", "rules"} in this order
    QString yaml;
    ManagedNodeStats stats;
};

// The profile cannot become a configuration ("invalid_probe_uri",
// "no_compatible_nodes"). Stats are absent for a bad probe.
class MihomoCompilationException : public AppError {
public:
    MihomoCompilationException(const QString &code, const QString &message, std::optional<ManagedNodeStats> stats = {})
        : AppError(code, QStringLiteral("MihomoCompilationException(") + code + QStringLiteral("): ") + message),
          m_text(message), m_stats(std::move(stats))
    {
    }
    // The bare message, without the code around it.
    [[nodiscard]] const QString &text() const { return m_text; }
    [[nodiscard]] const std::optional<ManagedNodeStats> &stats() const { return m_stats; }

private:
    QString m_text;
    std::optional<ManagedNodeStats> m_stats;
};

} // namespace qv
