#pragma once
// The signed envelope a managed profile arrives in: read it, check it
// against the validation policy in a fixed order (the first failing check
// is the answer), and turn an accepted one into a ManagedProfileUpdate.
// Nothing here stores anything, so a refused envelope changes nothing.

#include "cloud/canonical_json.h"
#include "cloud/managed_profile_types.h"

#include <QDateTime>
#include <QString>

namespace qv {

struct QuorvelBuildConfig;

// Compares the UTF-8 of both texts without stopping at the first
// difference, so the time taken does not tell how much of a digest matched.
[[nodiscard]] bool constantTimeEquals(const QString &a, const QString &b);

class ProfileEnvelopeVerifier {
public:
    explicit ProfileEnvelopeVerifier(Ed25519TrustedKeySet keys) : m_keys(std::move(keys)) {}

    // Schema, subject, rollback, clock skew, validity window, expiry, grace,
    // size limit, size, SHA-256 digest, Ed25519 signature: the first check
    // that fails. A "signed" object that has no canonical form (a fraction
    // somewhere) fails with DecodeError (format), not as a bad signature.
    [[nodiscard]] ProfileValidationResult verify(const ProfileValidationPolicy &policy,
                                                 const ProfileEnvelope &envelope) const;

private:
    Ed25519TrustedKeySet m_keys;
};

class ProfileUpdateValidator {
public:
    explicit ProfileUpdateValidator(Ed25519TrustedKeySet keys) : m_verifier(std::move(keys)) {}
    // The one key of the build's settings (profile key id -> verification
    // key). A missing or malformed key fails with DecodeError (argument).
    [[nodiscard]] static ProfileUpdateValidator fromBuildConfig(const QuorvelBuildConfig &config);

    // The update in a sync answer whose profile was "updated". Format errors
    // of the envelope, its header and the payload schema propagate as
    // DecodeError; a refused envelope throws ProfileUpdateRejectedException.
    // Runs at once: the work is a digest and one signature check, which a
    // caller's coroutine can afford inline.
    [[nodiscard]] ManagedProfileUpdate validateProfileUpdate(const QDateTime &authorizedUntil, const Json &envelope,
                                                             const QString &expectedSubject,
                                                             qint64 minimumProfileVersion,
                                                             const QDateTime &serverTime) const;

private:
    ProfileEnvelopeVerifier m_verifier;
};

// What the service signs, for the places that play the service: the
// sealing tool, a local control plane and the tests. The header's digest
// and size come from the payload; times are written in UTC with "Z".
struct ProfileEnvelopeDraft {
    qint64 schemaVersion = 1;
    QString profileId;
    qint64 profileVersion = 1;
    QString subject;
    QDateTime issuedAt;
    QDateTime expiresAt;
    QDateTime graceUntil;
    QString keyId;
    ProfilePayloadEncoding payloadEncoding = ProfilePayloadEncoding::json;
};
// `secretKey` is libsodium's 64-byte Ed25519 secret key.
[[nodiscard]] Json signProfileEnvelope(const ProfileEnvelopeDraft &draft, const QByteArray &payload,
                                       const QByteArray &secretKey);

} // namespace qv
