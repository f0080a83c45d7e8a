// Entry manifests verified against test keys (a table of every refusal
// code), the canonical JSON form and trusted keys, the control-URL rule,
// and the order in which endpoints are tried, with cool-downs on a clock
// the test sets.

#include "cloud/canonical_json.h"
#include "cloud/cloud_errors.h"
#include "cloud/control_endpoint.h"
#include "cloud/entry_manifest.h"

#include "manifest_signing.h"
#include "test_main.h"

#include <QTest>

#include <functional>

using namespace qv;

namespace {
using PayloadEdit = std::function<void(Json &)>;
using EnvelopeEdit = std::function<QString(const test::ManifestSigner &, const Json &)>;

// The tests pass this instant in as the current time and build their timestamps from it, so limits
// that turn on a single second do not depend on the machine's clock.
const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

// Converting to UTC first makes Qt::ISODate end the text in Z. The row "timestamp without Z" shows
// that the same instant written with +00:00 is refused, so the suffix matters.
QString isoOf(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODate);
}

// The id doubles as the first label of the host, so endpoints with different ids also differ in
// address, and an id passed here has to be usable in a host name.
ControlPlaneEndpoint endpoint(const QString &id, int priority, const QString &group)
{
    return ControlPlaneEndpoint::make(id, QUrl(QStringLiteral("https://%1.example.com/api/v1/quorvel/").arg(id)), priority,
                                     group);
}

// JSON texts of the canonical-form vectors.
const char *const kJsonText0 = "{\"b\": 1, \"a\": [true, null]}";
// The texts form pairs, input first and expected output second: 0 with 1, 2 with 3, 4 with 5, 6
// with 7.
const char *const kJsonText1 = "{\"a\":[true,null],\"b\":1}";
const char *const kJsonText2 = "{\"b\":0,\"B\":0,\"ab\":0,\"a\":0}";
// Upper case sorts before lower case (B is 0x42, a is 0x61), and a name sorts before a longer one
// that begins with it, so a precedes ab.
const char *const kJsonText3 = "{\"B\":0,\"a\":0,\"ab\":0,\"b\":0}";
const char *const kJsonText4 = "[\"a\\nb\", \"\\u0001\", \"q\\\"\\\\\", \"\\t\\b\\f\\r\"]";
const char *const kJsonText5 = "[\"a\\nb\",\"\\u0001\",\"q\\\"\\\\\",\"\\t\\b\\f\\r\"]";
const char *const kJsonText6 = "{\"z\": [1, \"x\"], \"a\": {\"y\": null, \"b\": false}}";
// The canonical form of kJsonText6, with the members sorted at both levels.
// trustedKeysVerifySignedObjects() signs exactly these bytes, so one added space here makes its
// verification fail.
const char *const kJsonText7 = "{\"a\":{\"b\":false,\"y\":null},\"z\":[1,\"x\"]}";
} // namespace

// The edits travel in test-data columns, which store values by meta type, so both function types
// are registered. The macro specialises a Qt template and has to stand at global scope, outside
// the anonymous namespace.
Q_DECLARE_METATYPE(PayloadEdit)
Q_DECLARE_METATYPE(EnvelopeEdit)

class TestEntryManifest : public QObject {
    Q_OBJECT

private slots:
    // The payload is edited before it is signed, because a change made afterwards would break the
    // signature instead of reaching the endpoint fields under test.
    void verifiedManifestBecomesEndpoints()
    {
        test::ManifestSigner signer;
        Json payload = test::ManifestSigner::payload(7, kNow);
        payload["doh_servers"] = Json::array({"https://1.1.1.1/dns-query"});
        payload["endpoints"][0]["supports_tunnel"] = true;
        const QString text = signer.envelope(payload);
        const EntryManifest m = EntryManifest::parseAndVerify(text, kNow, signer.trustedKeys(), true);
        QCOMPARE(m.version, 7);
        // The text is kept exactly as received, so it can be stored and verified again later;
        // re-serialising it could change bytes.
        QCOMPARE(m.envelope, text);
        QCOMPARE(m.endpoints.size(), 2);
        QCOMPARE(m.endpoints.at(0).id, QStringLiteral("api-a"));
        QVERIFY(m.endpoints.at(0).tunnelOnly); // tunnel flag without a connect address
        QVERIFY(!m.endpoints.at(1).tunnelOnly);
        QCOMPARE(m.endpoints.at(1).connectAddress, QStringLiteral("8.8.4.4"));
        // An endpoint becomes valid 300 s before the manifest's issue time, which tolerates a
        // client clock running slow: issued at 08:00:00, usable from 07:55:00. Its end is the
        // manifest's own expiry.
        QCOMPARE(m.endpoints.at(0).validFrom, kNow.addSecs(-300));
        QCOMPARE(m.endpoints.at(0).validUntil, m.expiresAt);
        QCOMPARE(m.dohServers, QList<QUrl>{QUrl(QStringLiteral("https://1.1.1.1/dns-query"))});

        // A missing list leaves dohServers unset and is accepted. A list that is present but empty
        // is refused, as the row "empty DoH list" shows, so the two cases must stay distinct.
        payload.erase("doh_servers");
        QVERIFY(!EntryManifest::parseAndVerify(signer.envelope(payload), kNow, signer.trustedKeys()).dohServers);
    }

    // A row carries two edits, one applied to the payload before signing and one that produces the
    // envelope. Payload rows are therefore correctly signed and must be refused for their content;
    // envelope rows start from an unedited payload and must be refused for the wrapping or the
    // signature.
    void refusals_data()
    {
        // Values streamed into a row must follow this column order and match these types exactly,
        // or Qt Test aborts the run.
        QTest::addColumn<PayloadEdit>("editPayload");
        QTest::addColumn<EnvelopeEdit>("editEnvelope");
        QTest::addColumn<bool>("timeChecks");
        QTest::addColumn<QString>("code");
        // Both defaults are declared with the column types rather than auto, since a bare lambda
        // has its own type and would not match the column.
        const PayloadEdit same = [](Json &) {};
        const EnvelopeEdit signedAsIs = [](const test::ManifestSigner &s, const Json &p) { return s.envelope(p); };
        // Time checks are off unless a row asks for them, so a row about a field's form or range
        // does not depend on how its timestamps compare with kNow.
        auto payloadRow = [&](const char *name, PayloadEdit edit, const char *code, bool timeChecks = false) {
            QTest::newRow(name) << edit << signedAsIs << timeChecks << QString::fromLatin1(code);
        };
        auto envelopeRow = [&](const char *name, EnvelopeEdit edit, const char *code) {
            QTest::newRow(name) << same << edit << false << QString::fromLatin1(code);
        };
        // Signs first and swaps one member afterwards, so the rest of the envelope stays that of a
        // valid one. The rows capture this helper by value because refusals() runs them after this
        // function has returned and its locals are gone.
        auto replace = [](const test::ManifestSigner &s, const Json &p, const char *key, Json value) {
            Json envelope = parseJson(s.envelope(p));
            envelope[key] = std::move(value);
            return QString::fromUtf8(dumpJson(envelope));
        };

        // The filler spaces go in before the closing brace, so the text is still well-formed JSON
        // and its size is the reason for the refusal.
        envelopeRow("one byte over 64 KiB", [](const test::ManifestSigner &s, const Json &p) {
            QString text = s.envelope(p);
            text.chop(1);
            return text + QString(int(kManifestMaxEnvelopeBytes) - text.size() + 1, QLatin1Char(' ')) + QLatin1Char('}');
        }, "manifest_too_large");
        envelopeRow("other format", [replace](const test::ManifestSigner &s, const Json &p) {
            return replace(s, p, "format", "quorvel-entry-envelope-v2");
        }, "manifest_format");
        // The signature itself is still the signer's own. The key is looked up by its id first, so
        // an id outside the trusted set gets its own code and not that of a bad signature.
        envelopeRow("unknown key id", [replace](const test::ManifestSigner &s, const Json &p) {
            return replace(s, p, "key_id", "someone-else");
        }, "manifest_unknown_key");
        // The second signer borrows the trusted key id, so the key lookup succeeds and the refusal
        // has to come from checking the signature itself.
        envelopeRow("signed by another key", [](const test::ManifestSigner &s, const Json &p) {
            test::ManifestSigner other;
            other.keyId = s.keyId;
            return other.envelope(p);
        }, "manifest_bad_signature");
        // An Ed25519 signature has 64 bytes. This one is valid Base64 but a byte short, and it
        // counts as a bad signature, not as a malformed envelope.
        envelopeRow("signature of 63 bytes", [replace](const test::ManifestSigner &s, const Json &p) {
            return replace(s, p, "signature_b64", QByteArray(63, 's').toBase64().toStdString());
        }, "manifest_bad_signature");
        // The signature still covers the bytes with version 7 while the envelope now carries
        // version 8, so the mismatch must be found before the new version is believed.
        envelopeRow("payload changed after signing", [replace](const test::ManifestSigner &s, const Json &p) {
            Json other = p;
            other["version"] = 8;
            return replace(s, p, "payload_b64", dumpJson(other).toBase64().toStdString());
        }, "manifest_bad_signature");
        envelopeRow("not JSON", [](const test::ManifestSigner &, const Json &) { return QStringLiteral("{no"); },
                    "manifest_invalid");
        // No signature could match this payload either, yet the code is manifest_invalid: failing
        // to decode takes precedence over the signature check.
        envelopeRow("payload not Base64", [replace](const test::ManifestSigner &s, const Json &p) {
            return replace(s, p, "payload_b64", "***");
        }, "manifest_invalid");
        // The byte 0xff occurs in no UTF-8 sequence. The payload is given as raw bytes so that it
        // reaches the parser unrepaired.
        envelopeRow("payload not UTF-8", [](const test::ManifestSigner &s, const Json &) {
            return s.envelopeOfBytes(QByteArray("{\"schema\":\"\xff\"}"));
        }, "manifest_invalid");

        payloadRow("schema 2", [](Json &p) { p["schema"] = 2; }, "manifest_audience");
        payloadRow("other audience", [](Json &p) { p["audience"] = "someone-else"; }, "manifest_audience");
        payloadRow("version 0", [](Json &p) { p["version"] = 0; }, "manifest_version");
        // 9007199254740992 is 2^53, one above the largest integer that a double-based JSON reader
        // is sure to keep exact. Zero is refused at the other end of the range.
        payloadRow("version 2^53", [](Json &p) { p["version"] = 9007199254740992LL; }, "manifest_version");
        // A wrong type gives manifest_invalid, whereas a number out of range gives
        // manifest_version.
        payloadRow("version as text", [](Json &p) { p["version"] = "3"; }, "manifest_invalid");
        // The offset +00:00 names the same instant as Z, but only the Z spelling passes.
        payloadRow("timestamp without Z", [](Json &p) { p["issued_at"] = "2026-03-01T08:00:00+00:00"; },
                   "manifest_time");
        payloadRow("timestamp as number", [](Json &p) { p["expires_at"] = 5; }, "manifest_time");
        // Month 13 has the right ending and so passes the check on form; it fails when the date is
        // parsed, which is why the code differs from the two rows above.
        payloadRow("timestamp unparsable", [](Json &p) { p["issued_at"] = "2026-13-01T08:00:00Z"; },
                   "manifest_invalid");
        // The issue time stays at kNow, so the expiry lies one second before it. This is refused
        // with time checks off, because the two timestamps contradict each other whatever the
        // current time is.
        payloadRow("expiry before issue", [](Json &p) { p["expires_at"] = isoOf(kNow.addSecs(-1)).toStdString(); },
                   "manifest_validity");
        // 30 days are 2,592,000 s, so this lifetime is 2,592,001 s. boundariesAccepted() covers
        // the last accepted value.
        payloadRow("30 days and a second", [](Json &p) {
            p["expires_at"] = isoOf(kNow.addSecs(30 * 86400 + 1)).toStdString();
        }, "manifest_validity");
        // An issue time may lie up to 300 s in the future to allow for clock differences. This row
        // compares with the current time and so needs the time checks on.
        payloadRow("issued 301 s ahead", [](Json &p) {
            p["issued_at"] = isoOf(kNow.addSecs(301)).toStdString();
        }, "manifest_validity", true);
        // The expiry equals the current time, which already counts as expired. Moving the issue
        // back 8 days keeps it before the expiry and the lifetime under 30 days, so no other rule
        // is hit first.
        payloadRow("expired", [](Json &p) {
            p["issued_at"] = isoOf(kNow.addDays(-8)).toStdString();
            p["expires_at"] = isoOf(kNow).toStdString();
        }, "manifest_expired", true);
        payloadRow("no endpoints", [](Json &p) { p["endpoints"] = Json::array(); }, "manifest_count");
        // The copies get separate ids, api-0 to api-8, so the refusal is about their number and
        // not about a repeated id.
        payloadRow("nine endpoints", [](Json &p) {
            Json list = Json::array();
            for (int i = 0; i < 9; ++i) {
                Json e = p["endpoints"][0];
                e["id"] = "api-" + std::to_string(i);
                list.push_back(e);
            }
            p["endpoints"] = list;
        }, "manifest_count");
        payloadRow("five discovery URLs", [](Json &p) {
            p["discovery_urls"] = Json::array({"https://a.example.org/", "https://b.example.org/",
                                               "https://c.example.org/", "https://d.example.org/",
                                               "https://e.example.org/"});
        }, "manifest_count");
        // One above the highest accepted priority; boundariesAccepted() uses 1000.
        payloadRow("priority 1001", [](Json &p) { p["endpoints"][0]["priority"] = 1001; }, "manifest_endpoint");
        // The first endpoint already has the id api-a, so the second now collides with it.
        payloadRow("repeated id", [](Json &p) { p["endpoints"][1]["id"] = "api-a"; }, "manifest_endpoint");
        payloadRow("id with upper case", [](Json &p) { p["endpoints"][0]["id"] = "Api"; }, "manifest_endpoint");
        // The host and path are left acceptable, so the port alone causes the refusal.
        payloadRow("port 8443", [](Json &p) {
            p["endpoints"][0]["base_url"] = "https://api-a.example.com:8443/api/v1/quorvel/";
        }, "manifest_endpoint");
        payloadRow("host in .local", [](Json &p) {
            p["endpoints"][0]["base_url"] = "https://api.example.local/api/v1/quorvel/";
        }, "manifest_endpoint");
        payloadRow("other path", [](Json &p) {
            p["endpoints"][0]["base_url"] = "https://api-a.example.com/api/v2/";
        }, "manifest_endpoint");
        payloadRow("private connect address", [](Json &p) {
            p["endpoints"][1]["connect_address"] = "192.168.1.10";
        }, "manifest_endpoint");
        payloadRow("connect address other than host literal", [](Json &p) {
            p["endpoints"][1]["base_url"] = "https://8.8.8.8/api/v1/quorvel/";
        }, "manifest_endpoint");
        payloadRow("discovery URL with a query", [](Json &p) {
            p["discovery_urls"] = Json::array({"https://discovery.example.org/entry.json?v=1"});
        }, "manifest_source");
        payloadRow("empty DoH list", [](Json &p) { p["doh_servers"] = Json::array(); }, "manifest_dns_policy");
        // A DoH server has to be given as an address literal. A host name would itself need a
        // lookup before the server could answer any.
        payloadRow("DoH by name", [](Json &p) {
            p["doh_servers"] = Json::array({"https://dns.example.com/dns-query"});
        }, "manifest_dns_policy");
        // The address is the one accepted in verifiedManifestBecomesEndpoints(); the path is what
        // differs.
        payloadRow("DoH on another path", [](Json &p) {
            p["doh_servers"] = Json::array({"https://1.1.1.1/resolve"});
        }, "manifest_dns_policy");
        payloadRow("endpoints not a list", [](Json &p) { p["endpoints"] = "api-a"; }, "manifest_invalid");
    }

    // Builds the envelope from a fresh signer and expects exactly the row's code. An exception of
    // another type is not caught here, so it fails the row too.
    void refusals()
    {
        QFETCH(PayloadEdit, editPayload);
        QFETCH(EnvelopeEdit, editEnvelope);
        QFETCH(bool, timeChecks);
        QFETCH(QString, code);
        test::ManifestSigner signer;
        Json payload = test::ManifestSigner::payload(7, kNow);
        editPayload(payload);
        const QString text = editEnvelope(signer, payload);
        try {
            (void)EntryManifest::parseAndVerify(text, kNow, signer.trustedKeys(), timeChecks);
            // QFAIL leaves the function, so a manifest accepted by mistake cannot pass for a
            // refusal.
            QFAIL("the manifest was accepted");
        } catch (const EntryManifestException &e) {
            QCOMPARE(e.code(), code);
        }
    }

    // The accepting side of limits that refusals() tests from the other side, so that neither can
    // drift by one unnoticed.
    void boundariesAccepted()
    {
        test::ManifestSigner signer;
        // Exactly 30 days, issued 299 s ahead (eligible at once), priority 1000.
        Json payload = test::ManifestSigner::payload(7, kNow.addSecs(299), 30 * 86400);
        payload["endpoints"][0]["priority"] = 1000;
        const auto m = EntryManifest::parseAndVerify(signer.envelope(payload), kNow, signer.trustedKeys(), true);
        // Issued at kNow + 299 s and valid from 300 s before that, the endpoint has been eligible
        // since kNow - 1 s.
        QVERIFY(isEligibleAt(m.endpoints.at(0), kNow));

        // Exactly 65,536 bytes is read.
        QString text = signer.envelope(test::ManifestSigner::payload(7, kNow));
        // Takes the closing brace off, pads with spaces and puts it back. With 1,000 bytes left
        // after the cut, 64,535 spaces and one brace give 1,000 + 64,535 + 1 = 65,536.
        text.chop(1);
        text += QString(int(kManifestMaxEnvelopeBytes) - text.toUtf8().size() - 1, QLatin1Char(' ')) + QLatin1Char('}');
        QCOMPARE(text.toUtf8().size(), kManifestMaxEnvelopeBytes);
        QCOMPARE(EntryManifest::parseAndVerify(text, kNow, signer.trustedKeys()).version, 7);
    }

    // The rule covers scheme, user information, port, fragment, host and length. An address
    // literal passes only if it is public, and a host name needs more than one label.
    void controlUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("name") << QStringLiteral("https://entry.example.org/m.json") << true;
        // 443 is the default port of https, so writing it out changes nothing.
        QTest::newRow("explicit 443") << QStringLiteral("https://entry.example.org:443/m.json") << true;
        QTest::newRow("public IPv4") << QStringLiteral("https://8.8.8.8/dns-query") << true;
        QTest::newRow("public IPv6") << QStringLiteral("https://[2606:4700::1111]/dns-query") << true;
        QTest::newRow("http") << QStringLiteral("http://entry.example.org/") << false;
        QTest::newRow("user information") << QStringLiteral("https://u:p@entry.example.org/") << false;
        QTest::newRow("fragment") << QStringLiteral("https://entry.example.org/#x") << false;
        QTest::newRow("single label") << QStringLiteral("https://intranet/") << false;
        QTest::newRow(".localhost") << QStringLiteral("https://api.localhost/") << false;
        QTest::newRow("loopback") << QStringLiteral("https://127.0.0.1/") << false;
        QTest::newRow("fake-IP range") << QStringLiteral("https://198.18.0.5/") << false;
        // fd00::1 lies in fc00::/7, the IPv6 counterpart of the private IPv4 ranges.
        QTest::newRow("unique-local IPv6") << QStringLiteral("https://[fd00::1]/") << false;
        // The prefix has 26 characters, so 2,023 letters bring the URL to 2,049.
        QTest::newRow("2,049 characters")
            << QStringLiteral("https://entry.example.org/") + QString(2049 - 26, QLatin1Char('a')) << false;
    }

    void controlUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, acceptable);
        QCOMPARE(isAcceptableControlUrl(QUrl(url)), acceptable);
    }

    void canonicalForms_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("members sorted, no spaces")
            << QByteArray(kJsonText0) << QString::fromUtf8(kJsonText1);
        QTest::newRow("code-unit order") << QByteArray(kJsonText2)
                                         << QString::fromUtf8(kJsonText3);
        // Names are ordered by UTF-16 code units. U+1F600 is stored as D83D DE00, and D83D is less
        // than FFFD, so it comes first. Sorting by code point or by UTF-8 bytes would reverse the
        // two and change the signed bytes.
        QTest::newRow("astral after BMP private use")
            << QByteArray("{\"\xef\xbf\xbd\":0,\"\xf0\x9f\x98\x80\":1}")
            << QString::fromUtf8("{\"\xf0\x9f\x98\x80\":1,\"\xef\xbf\xbd\":0}");
        QTest::newRow("escapes") << QByteArray(kJsonText4)
                                 << QString::fromUtf8(kJsonText5);
        QTest::newRow("solidus and letters as themselves")
            << QByteArray("[\"a/b\", \"\xc3\xa9\"]") << QString::fromUtf8("[\"a/b\",\"\xc3\xa9\"]");
        // 2^53 - 1 and its negative are the outermost integers accepted; canonicalRefusals_data()
        // goes one further on both sides.
        QTest::newRow("largest safe integer") << QByteArray("[9007199254740991, -9007199254740991]")
                                              << QStringLiteral("[9007199254740991,-9007199254740991]");
    }

    void canonicalForms()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, canonical);
        QCOMPARE(canonicalJson(parseJson(json)), canonical);
    }

    // Numbers that different JSON writers may print differently are refused, not rounded or
    // reformatted, since signer and verifier must arrive at the same bytes.
    void canonicalRefusals_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        QTest::newRow("2^53") << QByteArray("{\"a\":9007199254740992}")
                              << QStringLiteral("Signed integer exceeds the safe JSON range");
        QTest::newRow("-2^53") << QByteArray("[-9007199254740992]")
                               << QStringLiteral("Signed integer exceeds the safe JSON range");
        // The type decides, not the value: 1.0 is a whole number but is parsed as a double. The
        // same holds for 1e3 below.
        QTest::newRow("1.0") << QByteArray("{\"a\":1.0}") << QStringLiteral("Unsupported signed JSON value: double");
        QTest::newRow("exponent") << QByteArray("[1e3]") << QStringLiteral("Unsupported signed JSON value: double");
    }

    void canonicalRefusals()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        try {
            (void)canonicalJson(parseJson(json));
            QFAIL("written");
        } catch (const DecodeError &e) {
            QCOMPARE(e.kind(), DecodeError::Kind::Format);
            QCOMPARE(e.message(), message);
        }
    }

    void trustedKeysVerifySignedObjects()
    {
        const auto pair = cloudcrypto::generateEd25519KeyPair();
        // The configuration maps a key id to a Base64 public key.
        const auto keys = Ed25519TrustedKeySet::fromConfig({{QStringLiteral("p1"), cloudcrypto::encodeBase64(pair.publicKey)}});
        // This text has z before a and contains spaces, whereas the signature below covers the
        // sorted, compact form. Verification can succeed only if it rebuilds the canonical bytes
        // from the object.
        const Json object = parseJson(QByteArray(kJsonText6));
        // The service signs the canonical bytes, whatever order it built the object in.
        const QByteArray signature =
            cloudcrypto::signEd25519(pair.secretKey, QByteArray(kJsonText7));
        QVERIFY(keys.verifyEnvelopeSignature(QStringLiteral("p1"), object, signature));
        // An unknown key id or a signature of the wrong length yields false and no exception.
        QVERIFY(!keys.verifyEnvelopeSignature(QStringLiteral("p2"), object, signature));
        QVERIFY(!keys.verifyEnvelopeSignature(QStringLiteral("p1"), object, signature.left(63)));
        Json changed = object;
        changed["z"][0] = 2;
        QVERIFY(!keys.verifyEnvelopeSignature(QStringLiteral("p1"), changed, signature));
        // A value with no canonical form throws where a mere mismatch returns false, so a caller
        // has to be ready for both outcomes.
        Json floating = object;
        floating["z"][0] = 1.5;
        QVERIFY_THROWS_EXCEPTION(DecodeError, (void)keys.verifyEnvelopeSignature(QStringLiteral("p1"), floating, signature));

        // The first map holds a 31-byte key under a good id, the second a good key under an empty
        // id. Both must give the same error.
        for (const auto &bad : {QMap<QString, QString>{{QStringLiteral("p1"), cloudcrypto::encodeBase64(QByteArray(31, 'k'))}},
                                QMap<QString, QString>{{QString(), cloudcrypto::encodeBase64(pair.publicKey)}}}) {
            try {
                (void)Ed25519TrustedKeySet::fromConfig(bad);
                QFAIL("a bad key was trusted");
            } catch (const DecodeError &e) {
                QCOMPARE(e.kind(), DecodeError::Kind::Argument);
                QCOMPARE(e.message(), QStringLiteral("Ed25519 trusted keys require a key ID and 32-byte public key"));
            }
        }
    }

    void cooldownGrowsToFiveMinutes()
    {
        // The delay doubles from 15 s and stops at 300 s: the fifth failure gives 15 * 16 = 240,
        // and the sixth would give 480 but is capped.
        const QList<qint64> expected{15, 30, 60, 120, 240, 300, 300, 300, 300};
        EndpointHealth health;
        for (int failures = 1; failures <= expected.size(); ++failures) {
            // afterFailure() returns the new state, so the result has to be assigned for the
            // failures to add up.
            health = health.afterFailure(kNow);
            QCOMPARE(health.consecutiveFailures, failures);
            QCOMPARE(kNow.secsTo(*health.cooldownUntil), expected.at(failures - 1));
        }
        // A success clears both the failure count and the cool-down. The first latency becomes the
        // average as it is, and the next counts for a fifth: 0.8 * 100 + 0.2 * 200 = 120 ms.
        health = health.afterSuccess(kNow, 100).afterSuccess(kNow, 200);
        QCOMPARE(health.consecutiveFailures, 0);
        QVERIFY(!health.cooldownUntil);
        QCOMPARE(*health.latencyAverageMs, 0.8 * 100 + 0.2 * 200);
    }

    void orderFollowsHealth()
    {
        const auto a = endpoint(QStringLiteral("api-a"), 100, QStringLiteral("a"));
        const auto b = endpoint(QStringLiteral("api-b"), 100, QStringLiteral("b"));
        const auto high = endpoint(QStringLiteral("api-high"), 500, QStringLiteral("a"));
        auto ids = [](const QList<ControlPlaneEndpoint> &list) {
            QStringList out;
            for (const auto &e : list)
                out << e.id;
            return out;
        };
        using Ids = QStringList;
        const QHash<QString, EndpointHealth> none;
        // Equal scores by id; a change of provider group is preferred.
        QCOMPARE(ids(EndpointSelector::order({b, a}, none, std::nullopt, kNow)), (Ids{"api-a", "api-b"}));
        // The third argument names the provider group to move away from, here that of api-a, so
        // api-b leads although its id sorts later.
        QCOMPARE(ids(EndpointSelector::order({a, b}, none, QStringLiteral("a"), kNow)), (Ids{"api-b", "api-a"}));
        // The group is a preference and not a filter: a lone endpoint of that same group is still
        // returned.
        QCOMPARE(ids(EndpointSelector::order({a}, none, QStringLiteral("a"), kNow)), (Ids{"api-a"}));

        // One failure: cooling down for 15 s behind everything else, whatever its priority.
        QHash<QString, EndpointHealth> health{{high.id, EndpointHealth().afterFailure(kNow)}};
        QCOMPARE(ids(EndpointSelector::order({high, a}, health, std::nullopt, kNow.addSecs(14))),
                 (Ids{"api-a", "api-high"}));
        // After the cool-down it leads again (its score still pays for the failure).
        QCOMPARE(ids(EndpointSelector::order({high, a}, health, std::nullopt, kNow.addSecs(15))),
                 (Ids{"api-high", "api-a"}));

        // A success 599 s old beats a higher priority; at 600 s it no longer does.
        health = {{a.id, EndpointHealth().afterSuccess(kNow, 50)}};
        QCOMPARE(ids(EndpointSelector::order({high, a}, health, std::nullopt, kNow.addSecs(599))),
                 (Ids{"api-a", "api-high"}));
        QCOMPARE(ids(EndpointSelector::order({high, a}, health, std::nullopt, kNow.addSecs(600))),
                 (Ids{"api-high", "api-a"}));

        // Outside its manifest's window an endpoint is no candidate.
        auto windowed = b;
        // The window includes its last second but not its end: at +3599 s the endpoint is offered,
        // at +3600 s it is gone. One second before the start, at -301 s, it is not offered either.
        windowed.validFrom = kNow.addSecs(-300);
        windowed.validUntil = kNow.addSecs(3600);
        QCOMPARE(ids(EndpointSelector::order({windowed}, none, std::nullopt, kNow.addSecs(-301))), Ids{});
        QCOMPARE(ids(EndpointSelector::order({windowed}, none, std::nullopt, kNow.addSecs(3600))), Ids{});
        QCOMPARE(ids(EndpointSelector::order({windowed}, none, std::nullopt, kNow.addSecs(3599))), Ids{"api-b"});
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after
// it, or the test would not link.
QV_TEST_MAIN(TestEntryManifest)
#include "tst_entry_manifest.moc"
