/*
 * Reads a signed profile envelope, judges it and produces the profile update it carries, and also
 * seals such envelopes. An update passes through fromJson (shape and Base64), then verify (policy,
 * digest, signature), and only then is the payload parsed as JSON and decoded into a profile. The
 * header's fields are copied from the same "signed" object whose canonical form is signed, and
 * that object holds the payload's digest, so one signature covers both. Malformed input surfaces
 * as a format error, while a readable but refused envelope becomes a
 * ProfileUpdateRejectedException that names the reason.
 */
#include "cloud/profile_envelope.h"

#include "cloud/build_config.h"
#include "cloud/cloud_crypto.h"
#include "cloud/managed_profile_schema.h"

#include <QStringDecoder>

namespace qv {

namespace {

// The noreturn mark lets callers such as envelopeEncoding end on this call without a return value,
// and lets the others use an iterator or optional right after their check.
[[noreturn]] void envelopeFail(const QString &message)
{
    throw formatError(message);
}

// A missing member, a wrong type and an empty string give the same error. Text made only of spaces
// passes, since nothing is trimmed.
QString envelopeText(const Json &object, const char *member)
{
    const auto it = object.find(member);
    if (it == object.end() || !it->is_string() || it->get<std::string>().empty())
        envelopeFail(QStringLiteral("Profile field ") + QString::fromUtf8(member)
                     + QStringLiteral(" must be a non-empty string"));
    return toQString(it->get<std::string>());
}

// Accepts JSON integers that fit qint64. Fractions fail, even 1.0, and so does an unsigned value
// above the maximum: 9223372036854775808 would otherwise turn negative in the conversion and slip
// under later comparisons.
qint64 envelopeInteger(const Json &object, const char *member)
{
    const auto it = object.find(member);
    const bool fits = it != object.end()
                      && (it->is_number_integer()
                          && (!it->is_number_unsigned()
                              || it->get<quint64>() <= quint64(std::numeric_limits<qint64>::max())));
    if (!fits)
        envelopeFail(QStringLiteral("Profile field ") + QString::fromUtf8(member) + QStringLiteral(" must be an integer"));
    return it->get<qint64>();
}

QDateTime envelopeTime(const Json &object, const char *member)
{
    const auto time = parseManagedIsoTime(envelopeText(object, member));
    if (!time)
        envelopeFail(QStringLiteral("Profile field ") + QString::fromUtf8(member)
                     + QStringLiteral(" must be an ISO-8601 timestamp"));
    return *time;
}

QByteArray envelopeBase64(const QString &text)
{
    const auto bytes = cloudcrypto::decodeBase64(text);
    if (!bytes)
        envelopeFail(QStringLiteral("Invalid Base64 text"));
    return *bytes;
}

// Matches against the wire names of the listed encodings, so a new encoding must be added to this
// list before an envelope can name it. Recognising one here does not mean its payload can be read;
// validateProfileUpdate decides that.
ProfilePayloadEncoding envelopeEncoding(const QString &wire)
{
    for (const auto value : {ProfilePayloadEncoding::json, ProfilePayloadEncoding::cborZstd,
                             ProfilePayloadEncoding::jsonZstd}) {
        if (profilePayloadEncodingWireValue(value) == wire)
            return value;
    }
    envelopeFail(QStringLiteral("Unsupported profile payload encoding: ") + wire);
}

// Strict UTF-8 and JSON; anything else is the one guarded failure of the
// payload's reading.
Json parsePayloadJson(const QByteArray &payload)
{
    // Stateless makes a sequence cut off at the end of the payload an error instead of a remainder
    // kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The text itself is not used, but the conversion to QString is what runs the decoder. Without
    // it hasError would have nothing to report.
    [[maybe_unused]] const QString text = decoder.decode(payload);
    if (decoder.hasError())
        throw ProfileUpdateRejectedException(QStringLiteral("payload_json_invalid"));
    try {
        return parseJson(payload);
    } catch (const DecodeError &) {
        throw ProfileUpdateRejectedException(QStringLiteral("payload_json_invalid"));
    }
}

} // namespace

bool constantTimeEquals(const QString &a, const QString &b)
{
    // Works on bytes, padding the shorter text with zeros. The lengths are mixed in first because
    // padding alone would make "a" equal to "a" followed by a zero byte; there 1 ^ 2 = 3 keeps the
    // result non-zero. Differences are only ever OR-ed in, so a later match cannot clear an
    // earlier mismatch.
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    const qsizetype length = std::max(x.size(), y.size());
    unsigned result = unsigned(x.size() ^ y.size());
    for (qsizetype i = 0; i < length; ++i) {
        const unsigned char p = i < x.size() ? static_cast<unsigned char>(x.at(i)) : 0;
        const unsigned char q = i < y.size() ? static_cast<unsigned char>(y.at(i)) : 0;
        result |= unsigned(p ^ q);
    }
    return result == 0;
}

ProfileEnvelope ProfileEnvelope::fromJson(const Json &envelope)
{
    // Anything but an object is read as an empty one, so it fails below with the ordinary error
    // about "signed". The static lifetime keeps the reference valid.
    static const Json empty = Json::object();
    const Json &object = envelope.is_object() ? envelope : empty;
    ProfileEnvelope out;
    const auto signedIt = object.find("signed");
    if (signedIt == object.end() || !signedIt->is_object())
        envelopeFail(QStringLiteral("Profile envelope signed must be an object"));
    // Kept whole, including members that are not read here, because the signature is checked over
    // this object and not over the parsed header.
    out.signedObject = *signedIt;

    // The length is checked on the encoded text, before any decoding, so an oversized payload
    // costs no second buffer. Decoding waits until the header has been read without error.
    const QString payloadText = envelopeText(object, "payload");
    if (payloadText.size() > kMaxProfilePayloadBase64Chars)
        envelopeFail(QStringLiteral("Profile payload exceeds encoded size limit"));
    out.signature = envelopeBase64(envelopeText(object, "signature"));
    if (out.signature.size() != 64)
        envelopeFail(QStringLiteral("Profile signature must be 64 bytes"));

    const Json &header = out.signedObject;
    ProfileEnvelopeHeader &h = out.header;
    h.schemaVersion = envelopeInteger(header, "schema_version");
    h.profileId = envelopeText(header, "profile_id");
    h.profileVersion = envelopeInteger(header, "profile_version");
    h.subject = envelopeText(header, "subject");
    h.issuedAt = envelopeTime(header, "issued_at");
    h.expiresAt = envelopeTime(header, "expires_at");
    h.graceUntil = envelopeTime(header, "grace_until");
    h.payloadEncoding = envelopeEncoding(envelopeText(header, "payload_encoding"));
    // The digest is later compared as text, so the case of its hex letters is evened out here.
    h.payloadSha256 = envelopeText(header, "payload_sha256").toLower();
    h.payloadSize = envelopeInteger(header, "payload_size");
    h.keyId = envelopeText(header, "key_id");

    out.payload = envelopeBase64(payloadText);
    return out;
}

// The order decides which failure is reported when several apply. Header values are used before
// the signature is checked, but only to refuse; acceptance needs every check to pass. An empty
// result means accepted.
ProfileValidationResult ProfileEnvelopeVerifier::verify(const ProfileValidationPolicy &policy,
                                                        const ProfileEnvelope &envelope) const
{
    using F = ProfileValidationFailure;
    const ProfileEnvelopeHeader &h = envelope.header;
    const auto fail = [](F failure) { return ProfileValidationResult{failure}; };
    if (!policy.supportedSchemaVersions.contains(h.schemaVersion))
        return fail(F::unsupportedSchema);
    if (h.subject != policy.expectedSubject)
        return fail(F::subjectMismatch);
    if (h.profileVersion < policy.minimumProfileVersion)
        return fail(F::rollbackDetected);
    // With an allowed skew of 60 seconds and now at 12:00:00, an issue time of 12:01:00 still
    // passes and 12:01:01 does not.
    if (h.issuedAt > policy.now.addSecs(policy.allowedClockSkewSeconds))
        return fail(F::issuedInFuture);
    // The window must have a length, so expiry equal to issue is refused. Grace may end exactly at
    // expiry, which means no grace at all.
    if (h.expiresAt <= h.issuedAt || h.graceUntil < h.expiresAt)
        return fail(F::invalidValidityWindow);
    // The expiry instant itself already counts as expired, and grace does not help: it extends
    // nothing for an envelope being checked here.
    if (policy.now >= h.expiresAt)
        return fail(F::expired);
    if (h.graceUntil > policy.authorizedUntil)
        return fail(F::graceExceedsAuthorization);
    if (envelope.payload.size() > policy.maxPayloadBytes)
        return fail(F::payloadTooLarge);
    if (envelope.payload.size() != h.payloadSize)
        return fail(F::payloadSizeMismatch);
    // This ties the payload to the header; the signature check that follows covers the header
    // alone. Both are needed, or a payload could be exchanged under a valid signature.
    if (!constantTimeEquals(cloudcrypto::sha256Hex(envelope.payload), h.payloadSha256))
        return fail(F::payloadHashMismatch);
    if (!m_keys.verifyEnvelopeSignature(h.keyId, envelope.signedObject, envelope.signature))
        return fail(F::signatureInvalid);
    return {};
}

ProfileUpdateValidator ProfileUpdateValidator::fromBuildConfig(const QuorvelBuildConfig &config)
{
    return ProfileUpdateValidator(
        Ed25519TrustedKeySet::fromConfig({{config.profileKeyId, config.profileVerificationKey}}));
}

// The minimum version is inclusive: with 7 given, an envelope of version 7 passes and 6 is refused
// as a rollback. Time comes from the caller's serverTime, not from the local clock. Policy fields
// not set here keep their defaults.
ManagedProfileUpdate ProfileUpdateValidator::validateProfileUpdate(const QDateTime &authorizedUntil,
                                                                   const Json &envelope,
                                                                   const QString &expectedSubject,
                                                                   qint64 minimumProfileVersion,
                                                                   const QDateTime &serverTime) const
{
    const ProfileEnvelope parsed = ProfileEnvelope::fromJson(envelope);
    ProfileValidationPolicy policy;
    policy.expectedSubject = expectedSubject;
    policy.minimumProfileVersion = minimumProfileVersion;
    policy.now = serverTime.toUTC();
    policy.authorizedUntil = authorizedUntil.toUTC();
    const ProfileValidationResult result = m_verifier.verify(policy, parsed);
    if (result.failure)
        throw ProfileUpdateRejectedException(profileValidationFailureName(*result.failure));
    // Checked after verification, so this reason is given only for an envelope that is otherwise
    // accepted. Nothing here decompresses, so only plain JSON goes on.
    if (parsed.header.payloadEncoding != ProfilePayloadEncoding::json)
        throw ProfileUpdateRejectedException(QStringLiteral("unsupported_payload_encoding_")
                                             + profilePayloadEncodingWireValue(parsed.header.payloadEncoding));
    const Json payload = parsePayloadJson(parsed.payload);
    if (!payload.is_object())
        throw ProfileUpdateRejectedException(QStringLiteral("payload_must_be_object"));
    // Nodes the decoder rejects do not fail the update; they are handed on beside the profile.
    ManagedProfileDecoding decoded = ManagedProfile::fromJson(payload);
    ManagedProfileUpdate update;
    update.profileVersion = parsed.header.profileVersion;
    update.schemaVersion = parsed.header.schemaVersion;
    update.profile = std::move(decoded.profile);
    update.rejectedNodes = std::move(decoded.rejectedNodes);
    // A fresh serialisation of the parsed envelope, so its spacing may differ from what was
    // received. The signature does not depend on that, being made over the canonical form.
    update.envelopeBytes = dumpJson(envelope);
    return update;
}

// The payload must already be in draft.payloadEncoding, which is only written down here and
// converts nothing. The draft's values are not checked against each other.
Json signProfileEnvelope(const ProfileEnvelopeDraft &draft, const QByteArray &payload, const QByteArray &secretKey)
{
    // ISODate has whole seconds, so milliseconds in the draft are dropped.
    const auto iso = [](const QDateTime &t) { return toStd(t.toUTC().toString(Qt::ISODate)); };
    Json header = Json::object();
    header["schema_version"] = draft.schemaVersion;
    header["profile_id"] = toStd(draft.profileId);
    header["profile_version"] = draft.profileVersion;
    header["subject"] = toStd(draft.subject);
    header["issued_at"] = iso(draft.issuedAt);
    header["expires_at"] = iso(draft.expiresAt);
    header["grace_until"] = iso(draft.graceUntil);
    header["payload_encoding"] = toStd(profilePayloadEncodingWireValue(draft.payloadEncoding));
    header["payload_sha256"] = toStd(cloudcrypto::sha256Hex(payload));
    header["payload_size"] = payload.size();
    header["key_id"] = toStd(draft.keyId);
    // The header must be complete by now: a member added or changed after this line would break
    // the signature. It is moved into the envelope only afterwards.
    const QByteArray signature = cloudcrypto::signEd25519(secretKey, canonicalJson(header).toUtf8());
    Json envelope = Json::object();
    envelope["signed"] = std::move(header);
    envelope["payload"] = toStd(cloudcrypto::encodeBase64(payload));
    envelope["signature"] = toStd(cloudcrypto::encodeBase64(signature));
    return envelope;
}

} // namespace qv
