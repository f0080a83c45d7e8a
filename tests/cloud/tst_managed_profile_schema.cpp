// The managed-profile payload of both schemas (tests/fixtures/managed):
// what a decoded profile holds, and a table of edits with their outcome:
// a profile-level rule fails the whole payload, a node-level rule only sets
// that node aside with its reason.

#include "cloud/managed_profile_schema.h"

#include "profile_signing.h"
#include "test_main.h"

#include <QTest>

using namespace qv;

namespace {

// "ok", "error: <message>", or the rejected nodes as "<id> <reason>: <message>".
QString payloadDecodingOutcome(const Json &payload)
{
    // Turns the three ways a decoding can end into one text, so that a row of the table can state
    // its outcome in full. A profile error arrives as an exception, rejected nodes as a list in
    // the result.
    try {
        const ManagedProfileDecoding decoded = ManagedProfile::fromJson(payload);
        QStringList rejected;
        // Indexed by the numeric value of the reason, so the order and number of these names must
        // follow the enum.
        static const char *const reasons[] = {"notObject", "unsupportedProtocol", "invalidFields"};
        // A node whose id could not be read is shown as "-", for example a node that is no object
        // at all.
        for (const ManagedRejectedNode &node : decoded.rejectedNodes)
            rejected.append(node.id.value_or(QStringLiteral("-")) + QLatin1Char(' ')
                            + QLatin1String(reasons[int(node.reason)]) + QStringLiteral(": ") + node.message);
        return rejected.isEmpty() ? QStringLiteral("ok") : rejected.join(QStringLiteral("; "));
    } catch (const DecodeError &e) {
        // Bad input must surface as a format error. Another kind gets a prefix that no row
        // expects, so it fails the test even if the message is right.
        return e.kind() == DecodeError::Kind::Format ? QStringLiteral("error: ") + e.message()
                                                     : QStringLiteral("wrong kind: ") + e.message();
    }
}

// Edits: a JSON object of JSON pointer -> new value; "<remove>" removes.
Json editedPayloadFixture(const QString &fixture, const QByteArray &edits)
{
    // The fixture is loaded anew for each call, so the edits of one row do not reach the next.
    Json payload = test::managedFixture(fixture);
    const Json changes = parseJson(edits);
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        // Assigning through a pointer also creates what is not there: "/routing" adds a field, and
        // "/groups/1" in a list of one adds a second element.
        const Json::json_pointer pointer(it.key());
        // Erases the last part of the pointer from its parent by name, so "<remove>" works for the
        // fields of an object, not for positions in an array.
        if (it.value() == "<remove>")
            payload[pointer.parent_pointer()].erase(pointer.back());
        else
            payload[pointer] = it.value();
    }
    return payload;
}

// Builds a JSON array of equal items for the limit rows: "1" three times gives [1,1,1].
QByteArray payloadRepeatedItems(const char *item, int count)
{
    QByteArray out = "[";
    for (int i = 0; i < count; ++i)
        out += (i ? "," : "") + QByteArray(item);
    return out + "]";
}

} // namespace

class TestManagedProfileSchema : public QObject {
    Q_OBJECT

private slots:
    // Reads the fixture unedited and goes through its nodes by position, so their order in
    // schema1.json is part of this test.
    void schemaOneValues()
    {
        const ManagedProfileDecoding decoded = ManagedProfile::fromJson(test::managedFixture(QStringLiteral("schema1.json")));
        const ManagedProfile &p = decoded.profile;
        QCOMPARE(p.displayName, QStringLiteral("Team plan"));
        QCOMPARE(p.routingPreset, ManagedRoutingPreset::bypassPrivate);
        QVERIFY(!p.routing);
        // Five nodes are usable and two were set aside; the row "schema 1 as given" in the table
        // names those two and their reasons.
        QCOMPARE(p.nodes.size(), 5);
        QCOMPARE(decoded.rejectedNodes.size(), 2);
        QCOMPARE(p.groups.size(), 3);
        QCOMPARE(p.groups.at(0).strategy, ManagedGroupStrategy::urlTest);
        QCOMPARE(p.groups.at(0).nodeIds, (QStringList{"jp-1", "hk-1", "gone"}));

        const ManagedNode &hk = p.nodes.at(0);
        // std::get throws if the node was decoded as another protocol, so this line already checks
        // the kind of the settings.
        const auto &ss = std::get<ShadowsocksNode>(hk.settings);
        QCOMPARE(hk.protocol(), ManagedNodeProtocol::shadowsocks);
        QCOMPARE(hk.weight, qint64(50));
        QVERIFY(ss.udp && ss.udpOverTcp);
        QCOMPARE(ss.udpOverTcpVersion, qint64(2));

        const auto &anytls = std::get<AnyTlsNode>(p.nodes.at(1).settings);
        QCOMPARE(anytls.clientFingerprint, QStringLiteral("chrome"));
        // The check interval of 60 is longer than the timeout of 30 and both are kept: each value
        // has its own range, with no rule between the two.
        QCOMPARE(anytls.idleSessionCheckInterval, qint64(60));
        QCOMPARE(anytls.idleSessionTimeout, qint64(30));
        QCOMPARE(anytls.minimumIdleSessions, qint64(2));
        QCOMPARE(anytls.alpn, (QStringList{"h2", "http/1.1"}));

        // Accepted texts are kept as sent; trimming is only for the test of emptiness.
        QCOMPARE(p.nodes.at(2).displayName, QStringLiteral("  Proxy  "));
        QCOMPARE(p.nodes.at(2).weight, qint64(100));
        const auto &vless = std::get<VlessNode>(p.nodes.at(2).settings);
        QCOMPARE(vless.flow, QStringLiteral("xtls-rprx-vision"));
        QCOMPARE(vless.packetEncoding, QStringLiteral("packetaddr"));
        // Both are present in the payload as empty texts, which is allowed for these fields.
        // Leaving out short_id is an error, as the table shows.
        QCOMPARE(vless.encryption, QString());
        QCOMPARE(vless.shortId, QString());
        QVERIFY(vless.udp && !vless.supportX25519Mlkem768);

        QCOMPARE(p.nodes.at(4).enabledUntil, QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC));
    }

    void schemaTwoValues()
    {
        const ManagedProfileDecoding decoded = ManagedProfile::fromJson(test::managedFixture(QStringLiteral("schema2.json")));
        const ManagedProfile &p = decoded.profile;
        QCOMPARE(p.schemaVersion, qint64(2));
        // The payload does have a proxy group, which the rows below edit as /groups/0. In schema 2
        // it is only checked and not handed on as a group.
        QVERIFY(p.groups.isEmpty());
        // Schema 2 refuses a routing_preset field, so this value is set by the decoder and not
        // read from the payload.
        QCOMPARE(p.routingPreset, ManagedRoutingPreset::proxyAll);
        QVERIFY(p.routing);
        QCOMPARE(p.routing->defaultGroup, QStringLiteral("Proxy"));
        // The order is kept as sent. It matters because MATCH takes whatever the rules before it
        // left over and so has to be the last one.
        QCOMPARE(p.routing->rules, (QStringList{"DOMAIN-SUFFIX,corp.example,DIRECT", "GEOIP,CN,DIRECT", "MATCH,Proxy"}));
        QCOMPARE(p.nodes.size(), 4);
        QVERIFY(decoded.rejectedNodes.isEmpty());
    }

    // Each row names a fixture, the edits made to it and the exact outcome. Several rows come in
    // pairs on both sides of a limit, so changing a limit means changing both.
    void rules_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QByteArray>("edits");
        QTest::addColumn<QString>("outcome");
        const QString s1 = QStringLiteral("schema1.json");
        const QString s2 = QStringLiteral("schema2.json");
        const auto row = [&](const char *name, const QString &fixture, const QByteArray &edits, const QString &outcome) {
            QTest::newRow(name) << fixture << edits << outcome;
        };
        // The longest display name allowed; one more letter is added below to cross the limit.
        const QString name120(120, QLatin1Char('n'));

        // The whole profile.
        row("schema 1 as given", s1, "{}",
            "- notObject: Node must be an object; tr-1 unsupportedProtocol: Unsupported node protocol: trojan");
        row("schema 3", s2, R"({"/schema_version": 3})", "error: Unsupported managed profile schema: 3");
        // The text "2" is not converted, although it would give a supported number.
        row("schema as text", s2, R"({"/schema_version": "2"})", "error: schema_version must be an integer");
        // Each schema refuses the routing field of the other as unknown, so the two forms cannot
        // be mixed in one payload.
        row("routing in schema 1", s1, R"({"/routing": {}})", "error: Unsupported field: routing");
        row("routing_preset in schema 2", s2, R"({"/routing_preset": "proxy_all"})",
            "error: Unsupported field: routing_preset");
        row("name of 120", s2, "{\"/display_name\": \"" + name120.toUtf8() + "\"}", "ok");
        row("name of 121", s2, "{\"/display_name\": \"" + name120.toUtf8() + "n\"}",
            "error: display_name must be a non-empty bounded string");
        row("name of spaces", s2, R"({"/display_name": " \u3000 "})",
            "error: display_name must be a non-empty bounded string");
        // The tab stands between two letters, where trimming cannot remove it, so the rule on
        // control characters has to catch it.
        row("name with a tab", s2, R"({"/display_name": "a\tb"})",
            "error: display_name must not contain control characters");
        row("nodes an object", s2, R"({"/nodes": {}})", "error: nodes must be an array");
        // Too many nodes fail the payload as a whole. Without that rule the 5001 bare numbers
        // would come back as 5001 rejected nodes.
        row("5001 nodes", s2, "{\"/nodes\": " + payloadRepeatedItems("1", 5001) + "}", "error: nodes exceeds the item limit");
        row("no nodes", s2, R"({"/nodes": []})", "ok");
        // A missing preset and an unknown one get different messages: here no text was found at
        // all, in the next row a text that is not on the list.
        row("dns preset missing", s2, R"({"/dns_preset": "<remove>"})",
            "error: dns_preset must be a non-empty bounded string");
        row("dns preset unknown", s2, R"({"/dns_preset": "cloudflare"})", "error: Unsupported DNS preset: cloudflare");
        // Presets are compared with their case, so "Proxy_All" is not proxy_all.
        row("routing preset unknown", s1, R"({"/routing_preset": "Proxy_All"})",
            "error: Unsupported routing preset: Proxy_All");
        row("constraints unknown key", s1, R"({"/feature_constraints/allow_udp": true})",
            "error: Unsupported field: allow_udp");
        row("constraints tun not boolean", s1, R"({"/feature_constraints/allow_tun": "yes"})",
            "error: allow_tun must be a boolean");
        // Two usable nodes with one id make the whole payload fail, as an id could then mean
        // either of them.
        row("duplicate node id", s2, R"({"/nodes/2/id": "de-1"})", "error: Duplicate node id: de-1");
        // With port 0 both nodes are set aside for their own fault, and the shared id no longer
        // fails the profile: uniqueness is asked only of usable nodes.
        row("duplicate ids of rejected nodes", s2, R"({"/nodes/0/port": 0, "/nodes/2/id": "de-1", "/nodes/2/port": 0})",
            "de-1 invalidFields: port must be between 1 and 65535; de-1 invalidFields: port must be between 1 and 65535");

        // Schema 1 groups.
        row("101 groups", s1, "{\"/groups\": " + payloadRepeatedItems("{}", 101) + "}", "error: groups exceeds the item limit");
        row("group a text", s1, R"({"/groups/0": "g"})", "error: group must be an object");
        row("duplicate group id", s1, R"({"/groups/1/id": "g-asia"})", "error: Duplicate group id: g-asia");
        row("group lists a node twice", s1, R"({"/groups/0/node_ids": ["jp-1", "jp-1"]})",
            "error: Group node_ids must be unique");
        row("group strategy unknown", s1, R"({"/groups/0/strategy": "random"})",
            "error: Unsupported group strategy: random");
        row("group id with a space", s1, R"({"/groups/0/id": "g asia"})", "error: id is not a valid identifier");

        // Schema 2 group and routing.
        row("two proxy groups", s2, R"({"/groups/1": {"name": "Proxy"}})",
            "error: Managed profile schema v2 requires exactly one proxy group");
        // Schema 2 takes the proxy group in one fixed form; another type and, in the next row, a
        // longer append list end in the same message.
        row("proxy group url test", s2, R"({"/groups/0/type": "url_test"})",
            "error: Unsupported managed profile schema v2 proxy group");
        row("proxy group appends more", s2, R"({"/groups/0/append": ["DIRECT", "REJECT"]})",
            "error: Unsupported managed profile schema v2 proxy group");
        row("proxy group a list", s2, R"({"/groups/0": []})", "error: group must be an object");
        row("routing mode global", s2, R"({"/routing/mode": "global"})", "error: Unsupported managed routing mode: global");
        row("routing default group", s2, R"({"/routing/default_group": "Automatic"})",
            "error: Managed routing default_group must be Proxy");
        row("policy version 0", s2, R"({"/routing/policy_version": 0})", "error: policy_version must be positive");
        row("policy digest short", s2, R"({"/routing/policy_sha256": "abc"})",
            "error: policy_sha256 must be a SHA-256 digest");
        // The last rule does start with MATCH, but it must be exactly MATCH,Proxy, so that traffic
        // no other rule claims goes through the managed group.
        row("rules end direct", s2, R"({"/routing/rules": ["GEOIP,CN,DIRECT", "MATCH,DIRECT"]})",
            "error: Managed routing rules must end with MATCH,Proxy");
        // The last rule is right here. The blank entry before it is enough to refuse the list,
        // under the same message.
        row("rule of blanks", s2, R"({"/routing/rules": [" ", "MATCH,Proxy"]})",
            "error: Managed routing rules must end with MATCH,Proxy");
        row("no rules", s2, R"({"/routing/rules": []})", "error: Managed routing rules must end with MATCH,Proxy");
        row("routing unknown key", s2, R"({"/routing/fallback": "DIRECT"})", "error: Unsupported field: fallback");

        // One node; the rest of the profile stays usable.
        row("node a list", s2, R"({"/nodes/0": [1]})", "- notObject: Node must be an object");
        row("protocol unknown", s2, R"({"/nodes/0/protocol": "trojan"})",
            "de-1 unsupportedProtocol: Unsupported node protocol: trojan");
        // The node has two faults. The unknown protocol decides the reason, while the message
        // comes from the field check, so the two parts of the outcome need not speak of the same
        // fault.
        row("protocol unknown beats a bad field", s2, R"({"/nodes/0/protocol": "SS", "/nodes/0/extra": 1})",
            "de-1 unsupportedProtocol: Unsupported field: extra");
        // A protocol that is no text is a malformed field, not an unsupported protocol, and so
        // gets the other reason.
        row("protocol a number", s2, R"({"/nodes/0/protocol": 1})",
            "de-1 invalidFields: protocol must be a non-empty bounded string");
        row("port 0", s2, R"({"/nodes/0/port": 0})", "de-1 invalidFields: port must be between 1 and 65535");
        // The upper limit belongs to the range; 10001 in the next row is the first value outside
        // it.
        row("weight 10000", s2, R"({"/nodes/0/weight": 10000})", "ok");
        row("weight 10001", s2, R"({"/nodes/0/weight": 10001})", "de-1 invalidFields: weight must be between 0 and 10000");
        // A JSON number with a decimal point is no integer here, even when its fraction is zero.
        row("weight 2.0", s2, R"({"/nodes/0/weight": 2.0})", "de-1 invalidFields: weight must be an integer");
        // The id is a text but breaks the identifier rule. It is still reported, so that the node
        // can be found; an id that is a number, as in the next row, is shown as "-".
        row("id not an identifier", s2, R"({"/nodes/0/id": "-de"})", "-de invalidFields: id is not a valid identifier");
        row("id a number", s2, R"({"/nodes/0/id": 5})", "- invalidFields: id must be a non-empty bounded string");
        row("host a URL", s2, R"({"/nodes/0/host": "https://de1.example"})",
            "de-1 invalidFields: host must be a host name or IP address");
        row("host with a space", s2, R"({"/nodes/0/host": "de1 .example"})",
            "de-1 invalidFields: host must be a host name or IP address");
        row("unknown field", s2, R"({"/nodes/0/note": "x"})", "de-1 invalidFields: Unsupported field: note");
        row("enabled_until not a time", s2, R"({"/nodes/0/enabled_until": "soon"})",
            "de-1 invalidFields: enabled_until must be an ISO-8601 timestamp");
        row("empty tag", s2, R"({"/nodes/0/tags": ["a", ""]})", "de-1 invalidFields: tags contains an invalid string");
        row("auth missing", s2, R"({"/nodes/0/auth": "<remove>"})", "de-1 invalidFields: auth must be an object");
        // What counts is that the field is present: an empty object is refused just like a filled
        // one.
        row("ss with empty tls", s2, R"({"/nodes/0/tls": {}})", "de-1 invalidFields: Shadowsocks node must not contain tls");
        row("ss cipher", s2, R"({"/nodes/0/auth/cipher": "rc4-md5"})",
            "de-1 invalidFields: Unsupported Shadowsocks cipher: rc4-md5");
        // The edit replaces the whole transport object, so udp_over_tcp_version is the only field
        // in it and the only one that can fail.
        row("ss uot version 3", s2, R"({"/nodes/0/transport": {"udp_over_tcp_version": 3}})",
            "de-1 invalidFields: Shadowsocks udp_over_tcp_version must be 1 or 2");
        row("ss transport unknown", s2, R"({"/nodes/0/transport": {"network": "tcp"}})",
            "de-1 invalidFields: Unsupported field: network");
        row("anytls without tls", s2, R"({"/nodes/1/tls": "<remove>"})", "nl-1 invalidFields: AnyTLS node requires tls");
        // This range starts at 1, while minimum_idle_sessions in the next row may be 0.
        row("anytls idle timeout 0", s2, R"({"/nodes/1/transport": {"idle_session_timeout": 0}})",
            "nl-1 invalidFields: idle_session_timeout must be between 1 and 3600");
        row("anytls idle sessions 33", s2, R"({"/nodes/1/transport": {"minimum_idle_sessions": 33}})",
            "nl-1 invalidFields: minimum_idle_sessions must be between 0 and 32");
        row("anytls nine alpn", s2, "{\"/nodes/1/tls/alpn\": " + payloadRepeatedItems("\"h2\"", 9) + "}",
            "nl-1 invalidFields: alpn exceeds the item limit");
        row("vless empty encryption", s2, R"({"/nodes/3/auth/encryption": ""})", "ok");
        row("vless empty short id", s2, R"({"/nodes/3/tls/reality/short_id": ""})", "ok");
        // The counterpart of the row above: an empty short_id is accepted, a missing one is not.
        row("vless without short id", s2, R"({"/nodes/3/tls/reality/short_id": "<remove>"})",
            "nl-2 invalidFields: short_id must be a bounded string");
        row("vless websocket", s2, R"({"/nodes/3/transport": {"network": "ws"}})",
            "nl-2 invalidFields: VLESS transport ws is not supported by profile schema v1");
        row("vless without tls", s2, R"({"/nodes/3/tls": "<remove>"})",
            "nl-2 invalidFields: VLESS Reality node requires tls");
        row("vless without reality", s2, R"({"/nodes/3/tls/reality": "<remove>"})",
            "nl-2 invalidFields: reality must be an object");
        row("vless flow", s2, R"({"/nodes/3/auth/flow": "none"})", "nl-2 invalidFields: Unsupported VLESS flow: none");
        row("vless packet encoding", s2, R"({"/nodes/3/auth/packet_encoding": "raw"})",
            "nl-2 invalidFields: Unsupported VLESS packet encoding: raw");
        // Length, grouping and hex digits are those of a UUID; what stands out is the version
        // digit 6 at the start of the third group.
        row("vless uuid", s2, R"({"/nodes/3/auth/uuid": "9a8b7c6d-5e4f-6a3b-8c2d-1e0f9a8b7c6d"})",
            "nl-2 invalidFields: uuid must be a valid UUID");
    }

    void rules()
    {
        QFETCH(QString, fixture);
        QFETCH(QByteArray, edits);
        QFETCH(QString, outcome);
        // The whole outcome is compared, so the wording of a message, the reason and the order of
        // the rejected nodes are all fixed by the table.
        QCOMPARE(payloadDecodingOutcome(editedPayloadFixture(fixture, edits)), outcome);
    }

    void whiteSpaceTrim()
    {
        QCOMPARE(trimManagedWhiteSpace(QStringLiteral("\u00a0\u2028 a b\ufeff\u0085")), QStringLiteral("a b"));
        QCOMPARE(trimManagedWhiteSpace(QStringLiteral("\u200b")), QStringLiteral("\u200b")); // zero width is no space
    }
};

QV_TEST_MAIN(TestManagedProfileSchema)
#include "tst_managed_profile_schema.moc"
