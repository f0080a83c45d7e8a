// Signed managed-profile envelopes against keys the test makes: every
// verification check in its order (the first failure wins), the edges that
// pass, malformed envelopes, what happens after the checks, and hostile
// envelopes a service impostor or a replaying network could send.

#include "cloud/build_config.h"
#include "cloud/cloud_crypto.h"
#include "cloud/managed_profile_schema.h"
#include "cloud/profile_envelope.h"

#include "profile_signing.h"
#include "test_main.h"

#include <QTest>

#include <functional>

using namespace qv;

namespace {

// Fixed clock for the cases. It is built in UTC during static initialisation, before initTestCase
// moves the process to another zone, so that change does not shift it.
const QDateTime kEnvelopeNow = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
// One minute in the past, at 07:59:00, so the issue-time check passes by default. The rows below
// reckon from it: the default header expires one day after this time and its grace ends two days
// after it.
const QDateTime kEnvelopeIssued = kEnvelopeNow.addSecs(-60);

// What one case hands the validator; an edit changes any part of it.
struct EnvelopeCase {
    test::ProfileSigner *signer = nullptr;
    Json signedObject;
    // Raw bytes, encoded only when the envelope is put together. Changing them directly leaves the
    // size and digest in signedObject as they were, which the size row relies on.
    QByteArray payload;
    std::optional<QByteArray> signature; // none: signed after the edit
    // Must equal the subject that the signer's header carries, or the case stops at the second
    // check.
    QString subject = QStringLiteral("acct-1");
    // Below the default header's version 7, so the rollback check passes with room to spare.
    qint64 minimumVersion = 5;
    QDateTime now = kEnvelopeNow;
    // Well past the default grace end, two days after issue, so the authorization check passes
    // unless a row moves this closer.
    QDateTime authorizedUntil = kEnvelopeNow.addDays(30);

    // Writes whole seconds with a trailing "Z" for a UTC time. The signature is not renewed, so an
    // edit meant to be accepted has to drop it afterwards.
    void setTime(const char *member, const QDateTime &t) { signedObject[member] = t.toString(Qt::ISODate).toStdString(); }
    // Keeps the declared size and digest in step with the bytes, so a new payload gets past checks
    // 9 and 10. The signature goes stale all the same, and callers that want acceptance reset it.
    void setPayload(const QByteArray &bytes)
    {
        payload = bytes;
        signedObject["payload_size"] = bytes.size();
        signedObject["payload_sha256"] = cloudcrypto::sha256Hex(bytes).toStdString();
    }
};
using EnvelopeEdit = std::function<void(EnvelopeCase &)>;

QByteArray envelopeTestPayload()
{
    return dumpJson(test::managedFixture(QStringLiteral("schema2.json")));
}

// Runs the validator; answers "" for an accepted update, the rejection code
// for a refused one, "format: <message>" for a malformed envelope.
QString envelopeOutcome(const EnvelopeEdit &edit, ManagedProfileUpdate *accepted = nullptr)
{
    // A new signer for each call, so no row depends on what an earlier one did.
    test::ProfileSigner signer;
    EnvelopeCase c;
    c.signer = &signer;
    c.payload = envelopeTestPayload();
    c.signedObject = signer.header(c.payload, kEnvelopeIssued);
    // Signed before the edit: an edit of "signed" that is not re-signed also
    // breaks the signature, so the row shows that its own check comes first.
    c.signature = signer.sign(c.signedObject);
    // From here the case may be inconsistent on purpose. Nothing recomputes the size, digest or
    // signature except when the edit has cleared the signature.
    edit(c);
    // Three situations meet here: an untouched signature covers the header as it was before the
    // edit, a cleared one is made anew over the edited header, and one set by the edit goes in as
    // given. The signer runs again only when there is none.
    const QByteArray signature = c.signature ? *c.signature : signer.sign(c.signedObject);
    const Json envelope = test::ProfileSigner::envelope(c.signedObject, c.payload, signature);
    const ProfileUpdateValidator validator(signer.trusted());
    // Only the validation is inside the try. An exception while the case is being signed or
    // assembled is not turned into an outcome, so it cannot pass for a refusal by the validator.
    try {
        ManagedProfileUpdate update =
            validator.validateProfileUpdate(c.authorizedUntil, envelope, c.subject, c.minimumVersion, c.now);
        // Written only after validation returned, so a refused case leaves the caller's object as
        // it was.
        if (accepted)
            *accepted = std::move(update);
        return {};
    } catch (const ProfileUpdateRejectedException &e) {
        // Covers the ordered checks and also payload failures found after them, such as
        // "payload_json_invalid".
        return e.code();
    } catch (const DecodeError &e) {
        // The prefix keeps a decoding message from being taken for a rejection code when the two
        // share one expected column.
        return QStringLiteral("format: ") + e.message();
    }
}

} // namespace

// QTest stores column values as meta types, so the alias has to be declared before addColumn and
// QFETCH can carry it. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(EnvelopeEdit)

class TestProfileEnvelope : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Far from UTC, so a time read in the local zone would be hours off.
        qputenv("TZ", "America/Los_Angeles");
        // Makes the C library read TZ again; setting the variable alone can leave a zone it has
        // already cached in use.
        tzset();
    }

    void acceptedEnvelopeBecomesUpdate()
    {
        ManagedProfileUpdate update;
        // The empty edit leaves the signed object unchanged, so the signature made before the edit
        // still fits.
        QCOMPARE(envelopeOutcome([](EnvelopeCase &) {}, &update), QString());
        // The version comes from the signed header, not from the payload.
        QCOMPARE(update.profileVersion, qint64(7));
        QCOMPARE(update.profile.schemaVersion, qint64(2));
        QCOMPARE(update.profile.nodes.size(), 4);
        // The update keeps the whole envelope and not just the decoded payload, so header and
        // signature are still at hand together.
        const Json stored = parseJson(update.envelopeBytes);
        QVERIFY(stored.contains("signed") && stored.contains("payload") && stored.contains("signature"));
        // A header member the validator does not interpret has to survive storage, because the
        // signature covers the entire signed object and dropping one would break a later
        // verification.
        QCOMPARE(QString::fromStdString(stored["signed"]["policy"].get<std::string>()), QStringLiteral("not read, still signed"));
    }

    // One row per check, in the order they run; each row also breaks the
    // next check (and most the signature) without changing the answer.
    void checksInOrder_data()
    {
        QTest::addColumn<EnvelopeEdit>("edit");
        QTest::addColumn<QString>("failure");
        QTest::newRow("1 schema, also subject") << EnvelopeEdit([](EnvelopeCase &c) {
            // This is the header's schema version. A payload with the same number is refused much
            // later and with another answer; see afterTheChecks_data.
            c.signedObject["schema_version"] = 3;
            c.subject = QStringLiteral("acct-2");
        }) << QStringLiteral("unsupportedSchema");
        QTest::newRow("2 subject, also expired") << EnvelopeEdit([](EnvelopeCase &c) {
            c.subject = QStringLiteral("acct-2");
            // Five days on is past the expiry one day after issue, so "expired" would be the
            // answer if the subject were not compared first.
            c.now = kEnvelopeNow.addDays(5);
        }) << QStringLiteral("subjectMismatch");
        QTest::newRow("3 rollback, also issued ahead") << EnvelopeEdit([](EnvelopeCase &c) {
            // One above the header's version 7, the smallest minimum that counts as a rollback.
            c.minimumVersion = 8;
            // Puts the issue time 301 seconds ahead of the clock, one second over the tolerance,
            // so check 4 would fail next.
            c.now = kEnvelopeIssued.addSecs(-301);
        }) << QStringLiteral("rollbackDetected");
        QTest::newRow("4 issued 301 s ahead, also no window") << EnvelopeEdit([](EnvelopeCase &c) {
            c.setTime("issued_at", kEnvelopeNow.addSecs(301));
            // Expiry equal to issue leaves an empty window, which is what check 5 refuses; the
            // issue time has to be judged before it.
            c.setTime("expires_at", kEnvelopeNow.addSecs(301));
        }) << QStringLiteral("issuedInFuture");
        QTest::newRow("5 expires at issue, also expired") << EnvelopeEdit([](EnvelopeCase &c) {
            // Both times are 07:59:00 and the clock says 08:00:00, so the envelope is also
            // expired. The empty window is reported first.
            c.setTime("expires_at", kEnvelopeIssued);
        }) << QStringLiteral("invalidValidityWindow");
        QTest::newRow("5 grace before expiry") << EnvelopeEdit([](EnvelopeCase &c) {
            // The default expiry is one day after issue, so this grace ends a single second too
            // early. It shares the code of the empty window.
            c.setTime("grace_until", kEnvelopeIssued.addDays(1).addSecs(-1));
        }) << QStringLiteral("invalidValidityWindow");
        QTest::newRow("6 now at expiry, grace later, also past authorization") << EnvelopeEdit([](EnvelopeCase &c) {
            // The expiry instant itself already counts as expired, and a grace period that runs a
            // day longer does not change that answer.
            c.now = kEnvelopeIssued.addDays(1);
            c.authorizedUntil = kEnvelopeIssued.addDays(2).addSecs(-1);
        }) << QStringLiteral("expired");
        QTest::newRow("7 grace past authorization, also size") << EnvelopeEdit([](EnvelopeCase &c) {
            // Grace ends two days after issue and the authorization one second earlier, the
            // smallest overrun there is.
            c.authorizedUntil = kEnvelopeIssued.addDays(2).addSecs(-1);
            c.signedObject["payload_size"] = 1;
        }) << QStringLiteral("graceExceedsAuthorization");
        QTest::newRow("8 payload one byte over, also size") << EnvelopeEdit([](EnvelopeCase &c) {
            c.setPayload(QByteArray(kMaxProfilePayloadBytes + 1, ' '));
            // The declared size is within the limit while the bytes are one over, so the limit has
            // to be applied to the real payload and not to what the header claims.
            c.signedObject["payload_size"] = kMaxProfilePayloadBytes;
        }) << QStringLiteral("payloadTooLarge");
        QTest::newRow("9 size, also digest") << EnvelopeEdit([](EnvelopeCase &c) {
            c.signedObject["payload_size"] = c.payload.size() + 1;
            // Overwrites a byte without changing the length, so the size is wrong only through the
            // header, and the digest no longer matches either.
            c.payload[c.payload.size() - 2] = ' ';
        }) << QStringLiteral("payloadSizeMismatch");
        QTest::newRow("10 digest, also signature") << EnvelopeEdit([](EnvelopeCase &c) {
            c.signedObject["payload_sha256"] = cloudcrypto::sha256Hex("other").toStdString();
        }) << QStringLiteral("payloadHashMismatch");
        QTest::newRow("11 signature") << EnvelopeEdit([](EnvelopeCase &c) {
            // No earlier check looks at this member, so the one thing left to fail is the
            // signature made before the edit.
            c.signedObject["profile_id"] = "prof-2";
        }) << QStringLiteral("signatureInvalid");
    }

    void checksInOrder()
    {
        QFETCH(EnvelopeEdit, edit);
        QFETCH(QString, failure);
        // Compares the exact code. Knowing only that the envelope was refused would not show which
        // check came first.
        QCOMPARE(envelopeOutcome(edit), failure);
    }

    // The edges of the checks that pass, each signed as the service would.
    void edgesThatPass_data()
    {
        QTest::addColumn<EnvelopeEdit>("edit");
        // Wraps an edit so that the header is signed after it. The edit is captured by value
        // because the table keeps it until the row runs, long after this function has returned.
        const auto resigned = [](std::function<void(EnvelopeCase &)> f) {
            return EnvelopeEdit([f](EnvelopeCase &c) {
                f(c);
                c.signature.reset();
            });
        };
        // Equal to the header's version: the minimum is inclusive, so the same version may be
        // delivered again.
        QTest::newRow("version equal to the minimum") << resigned([](EnvelopeCase &c) { c.minimumVersion = 7; });
        QTest::newRow("issued exactly 300 s ahead")
            << resigned([](EnvelopeCase &c) { c.setTime("issued_at", kEnvelopeNow.addSecs(300)); });
        QTest::newRow("grace equal to expiry")
            << resigned([](EnvelopeCase &c) { c.setTime("grace_until", kEnvelopeIssued.addDays(1)); });
        QTest::newRow("grace equal to authorization")
            << resigned([](EnvelopeCase &c) { c.authorizedUntil = kEnvelopeIssued.addDays(2); });
        // The digest is compared without regard to letter case, unlike the encoding name, which is
        // refused in capitals.
        QTest::newRow("digest in capitals") << resigned([](EnvelopeCase &c) {
            c.signedObject["payload_sha256"] = cloudcrypto::sha256Hex(c.payload).toUpper().toStdString();
        });
        QTest::newRow("payload of exactly the limit") << resigned([](EnvelopeCase &c) {
            QByteArray padded = c.payload;
            // Trailing blanks are legal JSON whitespace, so the padded payload still parses to the
            // same profile at exactly the limit.
            padded.append(QByteArray(kMaxProfilePayloadBytes - padded.size(), ' '));
            c.setPayload(padded);
        });
        // The service writes UTC; a time without a zone is UTC, not the
        // user's local time (which here is eight hours behind).
        QTest::newRow("times without a zone") << resigned([](EnvelopeCase &c) {
            // Four minutes after the test clock, inside the 300 second tolerance. Read as local
            // time it would be 16:04 UTC and refused as issued in the future.
            c.signedObject["issued_at"] = "2026-03-01T08:04:00";
            c.signedObject["expires_at"] = "2026-03-01 09:00";
            c.signedObject["grace_until"] = "20260301T100000";
            // Equal to the grace end when that is read as UTC. Read as local time, grace would end
            // at 18:00 UTC and exceed the authorization.
            c.authorizedUntil = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
        });
        // Signed before the members were reordered: the canonical form is
        // what is signed, not the order they arrive in.
        QTest::newRow("members arrive in another order") << EnvelopeEdit([](EnvelopeCase &c) {
            // Json keeps insertion order, so filling a new object from the back really changes the
            // order in which the members are written. The signature is deliberately left alone.
            Json reversed = Json::object();
            for (auto it = c.signedObject.rbegin(); it != c.signedObject.rend(); ++it)
                reversed[it.key()] = it.value();
            c.signedObject = reversed;
        });
    }

    void edgesThatPass()
    {
        QFETCH(EnvelopeEdit, edit);
        QCOMPARE(envelopeOutcome(edit), QString());
    }

    void afterTheChecks_data()
    {
        QTest::addColumn<EnvelopeEdit>("edit");
        QTest::addColumn<QString>("outcome");
        // Sets bytes with a matching size and digest and has them signed, so the eleven checks
        // pass and the failure can only come from decoding the payload.
        const auto signedPayload = [](QByteArray bytes) {
            return EnvelopeEdit([bytes](EnvelopeCase &c) {
                c.setPayload(bytes);
                c.signature.reset();
            });
        };
        QTest::newRow("json+zstd") << EnvelopeEdit([](EnvelopeCase &c) {
            // A name the envelope reader knows, so reading succeeds and the refusal comes later as
            // a code. An unknown name such as "JSON" already fails as a format error.
            c.signedObject["payload_encoding"] = "json+zstd";
            c.signature.reset();
        }) << QStringLiteral("unsupported_payload_encoding_json+zstd");
        QTest::newRow("cbor+zstd") << EnvelopeEdit([](EnvelopeCase &c) {
            c.signedObject["payload_encoding"] = "cbor+zstd";
            c.signature.reset();
        }) << QStringLiteral("unsupported_payload_encoding_cbor+zstd");
        // The byte 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte, so the
        // text is refused even though its braces and quotes balance.
        QTest::newRow("invalid UTF-8") << signedPayload(QByteArray("{\"a\":\"\xc3\x28\"}"))
                                       << QStringLiteral("payload_json_invalid");
        QTest::newRow("not JSON") << signedPayload(QByteArray("{nope")) << QStringLiteral("payload_json_invalid");
        QTest::newRow("an array") << signedPayload(QByteArray("[1,2]")) << QStringLiteral("payload_must_be_object");
        QTest::newRow("schema errors pass through")
            << signedPayload(QByteArray("{\"schema_version\":3}"))
            << QStringLiteral("format: Unsupported managed profile schema: 3");
    }

    void afterTheChecks()
    {
        QFETCH(EnvelopeEdit, edit);
        QFETCH(QString, outcome);
        QCOMPARE(envelopeOutcome(edit), outcome);
    }

    void malformedEnvelopes_data()
    {
        QTest::addColumn<EnvelopeEdit>("edit");
        QTest::addColumn<QString>("outcome");
        // A discarded value stands for "remove the member", since null could itself be a value to
        // test. The signature is not renewed, so these rows also show that the header is read
        // before the signature is verified.
        const auto header = [](const char *member, Json value) {
            return EnvelopeEdit([member, value](EnvelopeCase &c) {
                if (value.is_discarded())
                    c.signedObject.erase(member);
                else
                    c.signedObject[member] = value;
            });
        };
        QTest::newRow("schema_version text") << header("schema_version", "1")
                                             << QStringLiteral("format: Profile field schema_version must be an integer");
        // Refused rather than cut down to 7, which would otherwise be an acceptable version.
        QTest::newRow("profile_version fraction")
            << header("profile_version", 7.5) << QStringLiteral("format: Profile field profile_version must be an integer");
        QTest::newRow("subject missing") << header("subject", Json(Json::value_t::discarded))
                                         << QStringLiteral("format: Profile field subject must be a non-empty string");
        QTest::newRow("key_id empty") << header("key_id", "")
                                      << QStringLiteral("format: Profile field key_id must be a non-empty string");
        QTest::newRow("issued_at not a time") << header("issued_at", "yesterday")
                                              << QStringLiteral("format: Profile field issued_at must be an ISO-8601 timestamp");
        QTest::newRow("encoding in capitals") << header("payload_encoding", "JSON")
                                              << QStringLiteral("format: Unsupported profile payload encoding: JSON");
        QTest::newRow("fraction inside signed") << EnvelopeEdit([](EnvelopeCase &c) {
            c.signedObject["policy"] = 0.5;
            // A ready signature of the right length keeps envelopeOutcome from signing the edited
            // header outside its try block, so the error seen is the validator's own.
            c.signature = QByteArray(64, 'x');
        }) << QStringLiteral("format: Unsupported signed JSON value: double");
    }

    void malformedEnvelopes()
    {
        QFETCH(EnvelopeEdit, edit);
        QFETCH(QString, outcome);
        QCOMPARE(envelopeOutcome(edit), outcome);
    }

    void malformedOuterMembers_data()
    {
        QTest::addColumn<QByteArray>("envelope");
        QTest::addColumn<QString>("message");
        // Well-formed and of the right length, so a row that uses it fails for its own defect and
        // not for the signature.
        const QByteArray sig = QByteArray(64, 's').toBase64();
        QTest::newRow("signed a list") << QByteArray("{\"signed\":[],\"payload\":\"e30=\",\"signature\":\"" + sig + "\"}")
                                       << QStringLiteral("Profile envelope signed must be an object");
        // The empty "signed" object lacks its members too, yet the message names the payload: the
        // outer members are examined before the header's.
        QTest::newRow("payload empty") << QByteArray("{\"signed\":{},\"payload\":\"\",\"signature\":\"" + sig + "\"}")
                                       << QStringLiteral("Profile field payload must be a non-empty string");
        QTest::newRow("signature missing") << QByteArray("{\"signed\":{},\"payload\":\"e30=\"}")
                                           << QStringLiteral("Profile field signature must be a non-empty string");
        // The length is judged on the decoded bytes; the base64 text itself is valid.
        QTest::newRow("signature 63 bytes")
            << QByteArray("{\"signed\":{},\"payload\":\"e30=\",\"signature\":\"" + QByteArray(63, 's').toBase64() + "\"}")
            << QStringLiteral("Profile signature must be 64 bytes");
    }

    void malformedOuterMembers()
    {
        QFETCH(QByteArray, envelope);
        QFETCH(QString, message);
        try {
            (void)ProfileEnvelope::fromJson(parseJson(envelope));
            QFAIL("read");
        } catch (const DecodeError &e) {
            QCOMPARE(e.kind(), DecodeError::Kind::Format);
            QCOMPARE(e.message(), message);
        }
    }

    // What an impostor or a replaying network can send: each is refused
    // before anything of it is decoded, and the validator stays usable.
    void hostileEnvelopesRefused()
    {
        test::ProfileSigner service;
        test::ProfileSigner impostor;
        // Same key id, different key pair: naming a known key must not be enough.
        impostor.keyId = service.keyId;
        const ProfileUpdateValidator validator(service.trusted());
        const QByteArray payload = envelopeTestPayload();
        // The default minimum of 7 equals the version the signer writes, so the unmodified
        // envelope at the end is accepted and version 6 is one too low.
        const auto validate = [&](const Json &envelope, qint64 minimum = 7, const QDateTime &now = kEnvelopeNow) {
            try {
                (void)validator.validateProfileUpdate(kEnvelopeNow.addDays(30), envelope, QStringLiteral("acct-1"),
                                                      minimum, now);
                return QStringLiteral("accepted");
            } catch (const ProfileUpdateRejectedException &e) {
                return e.code();
            } catch (const DecodeError &e) {
                return e.message();
            }
        };

        Json flipped = service.envelope(payload, kEnvelopeIssued);
        QByteArray signature = QByteArray::fromBase64(QByteArray::fromStdString(flipped["signature"].get<std::string>()));
        // Flips one bit and encodes again, so the signature is still valid base64 of 64 bytes and
        // can fail only in the verification itself.
        signature[10] = char(signature.at(10) ^ 1);
        flipped["signature"] = signature.toBase64().toStdString();
        QCOMPARE(validate(flipped), QStringLiteral("signatureInvalid"));

        QCOMPARE(validate(impostor.envelope(payload, kEnvelopeIssued)), QStringLiteral("signatureInvalid"));
        test::ProfileSigner unknownKey;
        // A key id the validator does not know gives the same code as a wrong signature, not one
        // of its own.
        unknownKey.keyId = QStringLiteral("profile-key-2");
        QCOMPARE(validate(unknownKey.envelope(payload, kEnvelopeIssued)), QStringLiteral("signatureInvalid"));

        // A genuine older version sent again, and a genuine one after its time.
        QCOMPARE(validate(service.envelope(payload, kEnvelopeIssued, 6)), QStringLiteral("rollbackDetected"));
        // Three days on is past expiry and grace alike, while the authorization stays at thirty
        // days and so is not the cause.
        QCOMPARE(validate(service.envelope(payload, kEnvelopeIssued), 7, kEnvelopeNow.addDays(3)),
                 QStringLiteral("expired"));

        // Properly signed by the service and still refused: the size limit does not depend on who
        // signed.
        const QByteArray huge(kMaxProfilePayloadBytes + 1, ' ');
        QCOMPARE(validate(service.envelope(huge, kEnvelopeIssued)), QStringLiteral("payloadTooLarge"));
        Json overlong = service.envelope(payload, kEnvelopeIssued);
        // One base64 group over the limit. The encoded length is checked on its own, giving a
        // decoding message in place of the code the decoded size check gives.
        overlong["payload"] = std::string(size_t(kMaxProfilePayloadBase64Chars + 4), 'A');
        QCOMPARE(validate(overlong), QStringLiteral("Profile payload exceeds encoded size limit"));

        // The same validator object, after the refusals above, still accepts a good envelope, so a
        // refusal leaves nothing behind in it.
        QCOMPARE(validate(service.envelope(payload, kEnvelopeIssued)), QStringLiteral("accepted"));
    }

    void buildSettingsKeyVerifies()
    {
        test::ProfileSigner service;
        QuorvelBuildConfig config;
        config.profileKeyId = service.keyId;
        // The build settings carry the public key as base64 text, which fromBuildConfig has to
        // decode and measure.
        config.profileVerificationKey = cloudcrypto::encodeBase64(service.keys.publicKey);
        const ProfileUpdateValidator validator = ProfileUpdateValidator::fromBuildConfig(config);
        // Signed as the sealing tool and a local control plane sign.
        ProfileEnvelopeDraft draft;
        draft.schemaVersion = 2;
        draft.profileId = QStringLiteral("prof-1");
        draft.profileVersion = 3;
        draft.subject = QStringLiteral("acct-1");
        draft.issuedAt = kEnvelopeIssued;
        draft.expiresAt = kEnvelopeIssued.addDays(1);
        draft.graceUntil = kEnvelopeIssued.addDays(2);
        draft.keyId = service.keyId;
        // The draft has no payload size or digest, so signProfileEnvelope must derive them from
        // the bytes; otherwise checks 9 and 10 would fail below.
        const Json envelope = signProfileEnvelope(draft, envelopeTestPayload(), service.keys.secretKey);
        const ManagedProfileUpdate update = validator.validateProfileUpdate(kEnvelopeNow.addDays(30), envelope,
                                                                            QStringLiteral("acct-1"), 0, kEnvelopeNow);
        QCOMPARE(update.profileVersion, qint64(3));
        QCOMPARE(update.profile.displayName, QStringLiteral("Personal"));

        // A key of the wrong length is refused when the validator is built, not at the first
        // envelope, and the same goes for empty settings below.
        config.profileVerificationKey = cloudcrypto::encodeBase64(QByteArray(31, 'k'));
        QVERIFY_THROWS_EXCEPTION(DecodeError, (void)ProfileUpdateValidator::fromBuildConfig(config));
        config = {};
        QVERIFY_THROWS_EXCEPTION(DecodeError, (void)ProfileUpdateValidator::fromBuildConfig(config));
    }

    void constantTimeComparison()
    {
        QVERIFY(constantTimeEquals(QStringLiteral("abc"), QStringLiteral("abc")));
        QVERIFY(constantTimeEquals(QString(), QString()));
        QVERIFY(!constantTimeEquals(QStringLiteral("abc"), QStringLiteral("abd")));
        // The embedded NUL counts as a fourth character, so the comparison goes by length and does
        // not stop at a terminator.
        QVERIFY(!constantTimeEquals(QStringLiteral("abc"), QStringLiteral("abc\u0000")));
        QVERIFY(!constantTimeEquals(QStringLiteral("ab"), QStringLiteral("abc")));
    }

    void isoTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("utc"); // invalid: refused
        const QDateTime t(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
        QTest::newRow("Z") << QStringLiteral("2026-03-01T08:00:00Z") << t;
        QTest::newRow("no zone is UTC") << QStringLiteral("2026-03-01T08:00:00") << t;
        QTest::newRow("date only") << QStringLiteral("2026-03-01") << QDateTime(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("compact") << QStringLiteral("20260301T0800") << t;
        // 10:30 less the offset of 2:30 is 08:00 UTC.
        QTest::newRow("space, offset") << QStringLiteral("2026-03-01 10:30:00 +02:30") << t;
        // 03:00 plus five hours is 08:00 UTC; the offset may come without a colon.
        QTest::newRow("negative offset") << QStringLiteral("2026-03-01T03:00:00-0500") << t;
        // .2509999 s is 250.9999 ms and is cut to 250, not rounded to 251. A comma and a small "z"
        // are both accepted.
        QTest::newRow("fraction, comma") << QStringLiteral("2026-03-01T08:00:00,2509999z") << t.addMSecs(250);
        // Month 15 of 2025 is twelve months plus three, which lands in March 2026.
        QTest::newRow("month rolls over") << QStringLiteral("2025-15-01T08:00:00Z") << t;
        QTest::newRow("zone without time") << QStringLiteral("2026-03-01Z") << QDateTime();
        QTest::newRow("single-digit day") << QStringLiteral("2026-03-1T08:00Z") << QDateTime();
        QTest::newRow("words") << QStringLiteral("March 1st") << QDateTime();
    }

    void isoTimes()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, utc);
        const auto parsed = parseManagedIsoTime(text);
        QCOMPARE(parsed.has_value(), utc.isValid());
        if (parsed) {
            QCOMPARE(*parsed, utc);
            // QDateTime compares instants, so the line above would also pass for a local time; the
            // zone is checked separately.
            QCOMPARE(parsed->timeSpec(), Qt::UTC);
        }
    }
};

QV_TEST_MAIN(TestProfileEnvelope)
#include "tst_profile_envelope.moc"
