/*
 * Decodes a managed profile from JSON into ManagedProfile and converts the enums to and from their
 * wire texts. ManagedProfile::fromJson drives the work: it picks the key set by schema version,
 * then hands nodes, routing and groups to readers built on small one-key field rules, which throw
 * a format error at the first broken rule. Such an error inside one node only moves that node to
 * the rejected list, while an error anywhere else fails the whole profile. Unknown keys count as
 * errors at the levels read here, so a new service field must be added to the matching key list
 * before a payload may carry it. Several values are checked and then dropped, so a successful
 * decode does not mean that a field was stored.
 */
#include "cloud/managed_profile_schema.h"

#include <QRegularExpression>
#include <QSet>

namespace qv {

// Named rather than anonymous: the layer is compiled in batches, and these
// short names must not meet another file's.
namespace managed_payload_rules {

// ------------------------------------------------------------ field rules
// Every rule reads one key of one object; "absent" is a missing key or null.
// Messages start with the key, as the service's own validator words them.

bool payloadAbsent(const Json &object, const char *key)
{
    // On a JSON value that is not an object, find() answers end(), so such a value looks as if it
    // lacked the key instead of throwing.
    const auto it = object.find(key);
    return it == object.end() || it->is_null();
}

// Returns a reference, either into the object or to one shared null, so nothing is copied and the
// result must not outlive the object. Callers need no separate test for a missing key: null fails
// their kind check and yields the same message as a wrong type.
const Json &payloadField(const Json &object, const char *key)
{
    static const Json null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

[[noreturn]] void payloadFail(const QString &message)
{
    throw formatError(message);
}

QString keyText(const char *key)
{
    return QString::fromUtf8(key);
}

// Covers U+0000 to U+001F and U+007F. Tabs and line breaks are therefore refused too, while U+0080
// to U+009F pass.
bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

// Trimming only decides whether the text is blank; the text comes back untrimmed, so " a " keeps
// both spaces. The limit counts UTF-16 units, which means a character outside the basic plane uses
// two of them.
QString boundedText(const Json &object, const char *key, qsizetype max)
{
    const Json &value = payloadField(object, key);
    const QString text = value.is_string() ? toQString(value.get<std::string>()) : QString();
    if (!value.is_string() || trimManagedWhiteSpace(text).isEmpty() || text.size() > max)
        payloadFail(keyText(key) + QStringLiteral(" must be a non-empty bounded string"));
    if (hasControlCharacter(text))
        payloadFail(keyText(key) + QStringLiteral(" must not contain control characters"));
    return text;
}

std::optional<QString> optionalBoundedText(const Json &object, const char *key, qsizetype max)
{
    if (payloadAbsent(object, key))
        return std::nullopt;
    return boundedText(object, key, max);
}

// Unlike boundedText this takes empty or blank text, but the key must still hold a string: a
// missing key or null fails.
QString textMayBeEmpty(const Json &object, const char *key, qsizetype max)
{
    const Json &value = payloadField(object, key);
    const QString text = value.is_string() ? toQString(value.get<std::string>()) : QString();
    if (!value.is_string() || text.size() > max)
        payloadFail(keyText(key) + QStringLiteral(" must be a bounded string"));
    if (hasControlCharacter(text))
        payloadFail(keyText(key) + QStringLiteral(" must not contain control characters"));
    return text;
}

// Only JSON integers pass; 1.0 is stored as a floating-point number and is refused. The unsigned
// case comes first because the JSON library keeps non-negative parsed integers as unsigned, and a
// large one would not survive a direct read as qint64. A port of 18446744073709551615 becomes
// 9223372036854775807 here, and checkRange then rejects it.
qint64 integerField(const Json &object, const char *key)
{
    const Json &value = payloadField(object, key);
    if (value.is_number_unsigned()) {
        // Beyond qint64 no range of this schema can hold it anyway.
        if (value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            return std::numeric_limits<qint64>::max();
        return qint64(value.get<quint64>());
    }
    if (!value.is_number_integer())
        payloadFail(keyText(key) + QStringLiteral(" must be an integer"));
    return value.get<qint64>();
}

// Null selects the fallback just as a missing key does; a value of the wrong kind still fails and
// is not replaced.
qint64 optionalIntegerField(const Json &object, const char *key, qint64 fallback)
{
    return payloadAbsent(object, key) ? fallback : integerField(object, key);
}

// Both bounds are inclusive: with 1 and 65535, a port of 65535 passes and 0 fails.
void checkRange(const char *key, qint64 value, qint64 min, qint64 max)
{
    if (value < min || value > max)
        payloadFail(keyText(key) + QStringLiteral(" must be between ") + QString::number(min)
                    + QStringLiteral(" and ") + QString::number(max));
}

bool optionalBoolean(const Json &object, const char *key, bool fallback)
{
    if (payloadAbsent(object, key))
        return fallback;
    const Json &value = payloadField(object, key);
    if (!value.is_boolean())
        payloadFail(keyText(key) + QStringLiteral(" must be a boolean"));
    return value.get<bool>();
}

// JSON object keys are always text here, so only the kind is checked.
const Json &objectField(const Json &object, const char *key)
{
    const Json &value = payloadField(object, key);
    if (!value.is_object())
        payloadFail(keyText(key) + QStringLiteral(" must be an object"));
    return value;
}

// The size is tested before callers walk the items, which bounds their work. The reference points
// into the given object, so that object has to stay alive while the list is in use.
const Json &listField(const Json &object, const char *key, size_t maxItems)
{
    const Json &value = payloadField(object, key);
    if (!value.is_array())
        payloadFail(keyText(key) + QStringLiteral(" must be an array"));
    if (value.size() > maxItems)
        payloadFail(keyText(key) + QStringLiteral(" exceeds the item limit"));
    return value;
}

// One bad item fails the whole list. Items are tested for emptiness without trimming, so an item
// of a single space passes here; a caller for whom blank items matter must check them itself, as
// readManagedRouting does.
QStringList textList(const Json &object, const char *key, size_t maxItems, qsizetype maxLength)
{
    const Json &list = listField(object, key, maxItems);
    QStringList out;
    out.reserve(qsizetype(list.size()));
    for (const Json &item : list) {
        const QString text = item.is_string() ? toQString(item.get<std::string>()) : QString();
        if (!item.is_string() || text.isEmpty() || text.size() > maxLength || hasControlCharacter(text))
            payloadFail(keyText(key) + QStringLiteral(" contains an invalid string"));
        out.append(text);
    }
    return out;
}

QStringList optionalTextList(const Json &object, const char *key, size_t maxItems, qsizetype maxLength)
{
    return payloadAbsent(object, key) ? QStringList() : textList(object, key, maxItems, maxLength);
}

// Needs a real JSON object, since it.key() throws the JSON library's own exception when iterating
// anything else; callers establish the kind first. A key counts as present even when its value is
// null, so an unknown key with null is refused as well.
void knownKeys(const Json &object, std::initializer_list<const char *> keys)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::none_of(keys.begin(), keys.end(), [&](const char *k) { return it.key() == k; }))
            payloadFail(QStringLiteral("Unsupported field: ") + toQString(it.key()));
    }
}

QString identifierField(const Json &object, const char *key)
{
    // The $ anchor would also match before a final line break, but boundedText has already refused
    // control characters, so no such text gets this far.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._:-]*$"));
    const QString text = boundedText(object, key, 128);
    if (!pattern.match(text).hasMatch())
        payloadFail(QStringLiteral("id is not a valid identifier"));
    return text;
}

QString hostField(const Json &object, const char *key)
{
    const QString text = boundedText(object, key, 253);
    bool bad = text.contains(QStringLiteral("://")) || text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'));
    // U+0085 is exempt here, although trimManagedWhiteSpace treats it as white space.
    for (const QChar c : text)
        bad = bad || (c.unicode() != 0x85 && isManagedWhiteSpace(c.unicode()));
    if (bad)
        payloadFail(keyText(key) + QStringLiteral(" must be a host name or IP address"));
    return text;
}

// ------------------------------------------------------------------ nodes

ShadowsocksNode readShadowsocks(const Json &node, const Json &auth, const Json &transport)
{
    static const QStringList ciphers{QStringLiteral("aes-128-gcm"),
                                     QStringLiteral("aes-192-gcm"),
                                     QStringLiteral("aes-256-gcm"),
                                     QStringLiteral("chacha20-ietf-poly1305"),
                                     QStringLiteral("xchacha20-ietf-poly1305"),
                                     QStringLiteral("2022-blake3-aes-128-gcm"),
                                     QStringLiteral("2022-blake3-aes-256-gcm"),
                                     QStringLiteral("2022-blake3-chacha20-poly1305")};
    // An explicit null counts as absent, so "tls": null is accepted for this protocol while a tls
    // object is refused.
    if (!payloadAbsent(node, "tls"))
        payloadFail(QStringLiteral("Shadowsocks node must not contain tls"));
    knownKeys(auth, {"cipher", "password"});
    knownKeys(transport, {"udp", "udp_over_tcp", "udp_over_tcp_version"});
    ShadowsocksNode out;
    out.cipher = boundedText(auth, "cipher", 64);
    if (!ciphers.contains(out.cipher))
        payloadFail(QStringLiteral("Unsupported Shadowsocks cipher: ") + out.cipher);
    // The version is read and checked even when udp_over_tcp is off, so a value of 3 rejects the
    // node either way. An absent value gives 1.
    out.udpOverTcpVersion = optionalIntegerField(transport, "udp_over_tcp_version", 1);
    if (out.udpOverTcpVersion != 1 && out.udpOverTcpVersion != 2)
        payloadFail(QStringLiteral("Shadowsocks udp_over_tcp_version must be 1 or 2"));
    out.password = boundedText(auth, "password", 4096);
    out.udp = optionalBoolean(transport, "udp", true);
    out.udpOverTcp = optionalBoolean(transport, "udp_over_tcp", false);
    return out;
}

// The TLS members AnyTLS and VLESS share, read in the same order by both.
template <typename TlsNode>
void readNodeTls(const Json &tls, TlsNode &out)
{
    // server_name is the one required member; the others have defaults. TlsNode can be any type
    // with these four members, so renaming one in either node struct breaks this shared reader.
    out.serverName = hostField(tls, "server_name");
    out.alpn = optionalTextList(tls, "alpn", 8, 32);
    out.clientFingerprint = optionalBoundedText(tls, "client_fingerprint", 32).value_or(QStringLiteral("chrome"));
    out.skipCertificateVerify = optionalBoolean(tls, "skip_certificate_verify", false);
}

AnyTlsNode readAnyTls(const Json &node, const Json &auth, const Json &transport)
{
    knownKeys(auth, {"password"});
    knownKeys(transport, {"udp", "idle_session_check_interval", "idle_session_timeout", "minimum_idle_sessions"});
    if (payloadAbsent(node, "tls"))
        payloadFail(QStringLiteral("AnyTLS node requires tls"));
    // The presence test has to come before at(), which throws the JSON library's own exception for
    // a missing key, and the per-node handler in fromJson catches only DecodeError.
    // readManagedNode has already made sure that a present tls is an object, as knownKeys needs.
    const Json &tls = node.at("tls");
    knownKeys(tls, {"server_name", "alpn", "client_fingerprint", "skip_certificate_verify"});
    AnyTlsNode out;
    // The defaults lie inside the ranges checked below, so a transport without these keys passes
    // with 30, 30 and 0. Change a default and its range together.
    out.idleSessionCheckInterval = optionalIntegerField(transport, "idle_session_check_interval", 30);
    out.idleSessionTimeout = optionalIntegerField(transport, "idle_session_timeout", 30);
    out.minimumIdleSessions = optionalIntegerField(transport, "minimum_idle_sessions", 0);
    checkRange("idle_session_check_interval", out.idleSessionCheckInterval, 1, 3600);
    checkRange("idle_session_timeout", out.idleSessionTimeout, 1, 3600);
    checkRange("minimum_idle_sessions", out.minimumIdleSessions, 0, 32);
    out.password = boundedText(auth, "password", 4096);
    out.udp = optionalBoolean(transport, "udp", true);
    readNodeTls(tls, out);
    return out;
}

VlessNode readVless(const Json &node, const Json &auth, const Json &transport)
{
    // The third group must start with a version digit from 1 to 5 and the fourth with 8, 9, a or
    // b, in either case. A version 7 UUID is therefore refused although its length and dashes fit.
    static const QRegularExpression uuidPattern(QStringLiteral(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-5][0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}$"));
    knownKeys(auth, {"uuid", "flow", "packet_encoding", "encryption"});
    knownKeys(transport, {"network", "udp"});
    // The network is checked but not kept: tcp is both the default and the one value accepted.
    const QString network = optionalBoundedText(transport, "network", 16).value_or(QStringLiteral("tcp"));
    if (network != QLatin1String("tcp"))
        payloadFail(QStringLiteral("VLESS transport ") + network + QStringLiteral(" is not supported by profile schema v1"));
    if (payloadAbsent(node, "tls"))
        payloadFail(QStringLiteral("VLESS Reality node requires tls"));
    const Json &tls = node.at("tls");
    knownKeys(tls, {"server_name", "alpn", "client_fingerprint", "skip_certificate_verify", "reality"});
    // Reality is mandatory for this protocol: an absent or null member fails as "reality must be
    // an object", so plain TLS nodes are set aside.
    const Json &reality = objectField(tls, "reality");
    knownKeys(reality, {"public_key", "short_id", "support_x25519_mlkem768"});
    VlessNode out;
    out.flow = optionalBoundedText(auth, "flow", 64).value_or(QStringLiteral("xtls-rprx-vision"));
    if (out.flow != QLatin1String("xtls-rprx-vision"))
        payloadFail(QStringLiteral("Unsupported VLESS flow: ") + out.flow);
    out.packetEncoding = optionalBoundedText(auth, "packet_encoding", 32).value_or(QStringLiteral("xudp"));
    if (out.packetEncoding != QLatin1String("xudp") && out.packetEncoding != QLatin1String("packetaddr"))
        payloadFail(QStringLiteral("Unsupported VLESS packet encoding: ") + out.packetEncoding);
    out.uuid = boundedText(auth, "uuid", 36);
    if (!uuidPattern.match(out.uuid).hasMatch())
        payloadFail(QStringLiteral("uuid must be a valid UUID"));
    // An absent or null encryption becomes an empty string, the same result as an empty text in
    // the payload; the two cannot be told apart afterwards.
    out.encryption = payloadAbsent(auth, "encryption") ? QString() : textMayBeEmpty(auth, "encryption", 4096);
    out.udp = optionalBoolean(transport, "udp", true);
    readNodeTls(tls, out);
    out.publicKey = boundedText(reality, "public_key", 256);
    // The key itself is required even though its text may be empty: "" passes, but a missing key
    // or null rejects the node.
    out.shortId = textMayBeEmpty(reality, "short_id", 32);
    out.supportX25519Mlkem768 = optionalBoolean(reality, "support_x25519_mlkem768", false);
    return out;
}

// Reads the common fields first, then lets the protocol's own reader check auth, transport and
// tls. The order of the reads decides which message is reported when several fields are wrong. The
// caller must pass an object, because knownKeys iterates it at once.
ManagedNode readManagedNode(const Json &node)
{
    knownKeys(node, {"id", "display_name", "region", "protocol", "host", "port", "auth", "transport", "tls", "tags",
                     "weight", "enabled_until"});
    const ManagedNodeProtocol protocol = parseManagedNodeProtocol(boundedText(node, "protocol", 20));
    ManagedNode out;
    out.port = integerField(node, "port");
    checkRange("port", out.port, 1, 65535);
    out.weight = optionalIntegerField(node, "weight", 100);
    checkRange("weight", out.weight, 0, 10000);
    out.id = identifierField(node, "id");
    out.displayName = boundedText(node, "display_name", 120);
    out.region = boundedText(node, "region", 80);
    out.host = hostField(node, "host");
    (void)optionalTextList(node, "tags", 20, 40); // checked, not kept
    // Without an end time out.enabledUntil is left as constructed. A value that is present must
    // parse, so a malformed time rejects the node instead of leaving it without a limit.
    if (!payloadAbsent(node, "enabled_until")) {
        const Json &value = node.at("enabled_until");
        const auto time = value.is_string() ? parseManagedIsoTime(toQString(value.get<std::string>())) : std::nullopt;
        if (!time)
            payloadFail(QStringLiteral("enabled_until must be an ISO-8601 timestamp"));
        out.enabledUntil = *time;
    }
    const Json &auth = objectField(node, "auth");
    // Static, because transport is bound as a reference and may refer to it. An absent transport
    // then reads like an empty object, which gives the protocol readers their defaults.
    static const Json emptyObject = Json::object();
    const Json &transport = payloadAbsent(node, "transport") ? emptyObject : objectField(node, "transport");
    // The kind is checked here, before any protocol reader, since those pass tls straight to
    // knownKeys, which cannot iterate a string or a number as an object.
    if (!payloadAbsent(node, "tls"))
        (void)objectField(node, "tls");
    // There is no default case, so compilers that check enum switches can point here when a
    // protocol is added.
    switch (protocol) {
    case ManagedNodeProtocol::shadowsocks: out.settings = readShadowsocks(node, auth, transport); break;
    case ManagedNodeProtocol::anyTls: out.settings = readAnyTls(node, auth, transport); break;
    case ManagedNodeProtocol::vless: out.settings = readVless(node, auth, transport); break;
    }
    return out;
}

// Why a node entry was set aside: a protocol text the client does not know
// is a protocol matter; anything else (including a protocol that is not
// text at all) is a matter of its fields.
ManagedNodeRejection rejectionReason(const Json &node)
{
    // Works from the raw entry and not from the caught error, so reason and message can differ. A
    // node with protocol "foo" and an unknown key fails on the key first, yet is filed as
    // unsupportedProtocol. The three texts below must stay in step with
    // managedNodeProtocolWireValue, or a newly supported protocol would be misfiled.
    const Json &protocol = payloadField(node, "protocol");
    if (!protocol.is_string())
        return ManagedNodeRejection::invalidFields;
    const std::string wire = protocol.get<std::string>();
    return wire == "ss" || wire == "anytls" || wire == "vless" ? ManagedNodeRejection::invalidFields
                                                                  : ManagedNodeRejection::unsupportedProtocol;
}

// ------------------------------------------------------- groups, routing

ManagedGroup readManagedGroup(const Json &group)
{
    // The ids in node_ids are checked for length and uniqueness but not matched against the node
    // list, so a group may name a node that was set aside.
    knownKeys(group, {"id", "display_name", "strategy", "node_ids"});
    ManagedGroup out;
    out.nodeIds = textList(group, "node_ids", 5000, 128);
    // A set drops repeats, so a smaller size reveals them: three ids with one repeated give a set
    // of two.
    if (QSet<QString>(out.nodeIds.cbegin(), out.nodeIds.cend()).size() != out.nodeIds.size())
        payloadFail(QStringLiteral("Group node_ids must be unique"));
    out.id = identifierField(group, "id");
    out.displayName = boundedText(group, "display_name", 120);
    out.strategy = parseManagedGroupStrategy(boundedText(group, "strategy", 20));
    return out;
}

// Schema 2 allows one fixed group, and this accepts exactly that shape without returning it;
// profile.groups stays empty for schema 2.
void checkSchema2ProxyGroup(const Json &groups)
{
    if (groups.size() != 1)
        payloadFail(QStringLiteral("Managed profile schema v2 requires exactly one proxy group"));
    // objectField reads a member by key, so the bare list entry is wrapped under "group" to reuse
    // its kind check and wording. The holder must outlive the reference taken from it.
    const Json holder = Json{{"group", groups.front()}};
    const Json &group = objectField(holder, "group");
    knownKeys(group, {"name", "type", "include", "append"});
    const QString name = boundedText(group, "name", 120);
    const QString type = boundedText(group, "type", 20);
    const QString include = boundedText(group, "include", 32);
    const QStringList append = textList(group, "append", 10, 120);
    if (name != QLatin1String("Proxy") || type != QLatin1String("select") || include != QLatin1String("all_nodes")
        || append != QStringList{QStringLiteral("DIRECT")})
        payloadFail(QStringLiteral("Unsupported managed profile schema v2 proxy group"));
}

// Checks every key of the routing object but copies only the rules into the result.
ManagedRouting readManagedRouting(const Json &routing)
{
    static const QRegularExpression digestPattern(QStringLiteral("^[a-f0-9]{64}$"));
    knownKeys(routing, {"mode", "default_group", "policy_version", "policy_sha256", "rules"});
    const QString mode = boundedText(routing, "mode", 20);
    if (mode != QLatin1String("rule"))
        payloadFail(QStringLiteral("Unsupported managed routing mode: ") + mode);
    ManagedRouting out;
    if (boundedText(routing, "default_group", 120) != QLatin1String("Proxy"))
        payloadFail(QStringLiteral("Managed routing default_group must be Proxy"));
    if (integerField(routing, "policy_version") < 1)
        payloadFail(QStringLiteral("policy_version must be positive"));
    // Lower-casing first lets an upper-case digest pass. Only the form of 64 hexadecimal digits is
    // tested; the digest is neither compared with the rules nor stored.
    if (!digestPattern.match(boundedText(routing, "policy_sha256", 64).toLower()).hasMatch())
        payloadFail(QStringLiteral("policy_sha256 must be a SHA-256 digest"));
    const QStringList rules = textList(routing, "rules", 50000, 4096);
    // Rules are stored trimmed, so " MATCH,Proxy " satisfies the final-rule check below.
    for (const QString &rule : rules)
        out.rules.append(trimManagedWhiteSpace(rule));
    // The empty test must stay first, because constLast() may not be called on an empty list.
    // contains(QString()) finds the rules that consisted only of white space and became empty
    // through trimming.
    if (out.rules.isEmpty() || out.rules.contains(QString()) || out.rules.constLast() != QLatin1String("MATCH,Proxy"))
        payloadFail(QStringLiteral("Managed routing rules must end with MATCH,Proxy"));
    return out;
}

// Comparison is case-sensitive and the error names the first id seen twice. It is thrown outside
// the per-node handler, so one duplicate fails the whole profile.
void checkDistinctIds(const QStringList &ids, const QString &what)
{
    QSet<QString> seen;
    for (const QString &id : ids) {
        if (seen.contains(id))
            payloadFail(QStringLiteral("Duplicate ") + what + QStringLiteral(": ") + id);
        seen.insert(id);
    }
}

} // namespace managed_payload_rules

// ------------------------------------------------------------ wire values

QString managedNodeProtocolWireValue(ManagedNodeProtocol protocol)
{
    // These texts are also the table that parseManagedNodeProtocol searches, so both directions
    // change together. The empty result after the switch is for a value outside the enumerators.
    switch (protocol) {
    case ManagedNodeProtocol::shadowsocks: return QStringLiteral("ss");
    case ManagedNodeProtocol::anyTls: return QStringLiteral("anytls");
    case ManagedNodeProtocol::vless: return QStringLiteral("vless");
    }
    return {};
}

QString managedGroupStrategyWireValue(ManagedGroupStrategy strategy)
{
    switch (strategy) {
    case ManagedGroupStrategy::select: return QStringLiteral("select");
    case ManagedGroupStrategy::urlTest: return QStringLiteral("url_test");
    case ManagedGroupStrategy::fallback: return QStringLiteral("fallback");
    }
    return {};
}

QString managedRoutingPresetWireValue(ManagedRoutingPreset preset)
{
    switch (preset) {
    case ManagedRoutingPreset::proxyAll: return QStringLiteral("proxy_all");
    case ManagedRoutingPreset::bypassPrivate: return QStringLiteral("bypass_private");
    case ManagedRoutingPreset::directAll: return QStringLiteral("direct_all");
    }
    return {};
}

// Finds the enumerator by comparing each one's wire text, exactly and with case. A new protocol
// needs an entry in this list besides its wire value, or it can be written but not read back.
ManagedNodeProtocol parseManagedNodeProtocol(const QString &wire)
{
    for (const auto value : {ManagedNodeProtocol::shadowsocks, ManagedNodeProtocol::anyTls, ManagedNodeProtocol::vless}) {
        if (managedNodeProtocolWireValue(value) == wire)
            return value;
    }
    throw formatError(QStringLiteral("Unsupported node protocol: ") + wire);
}

ManagedGroupStrategy parseManagedGroupStrategy(const QString &wire)
{
    for (const auto value : {ManagedGroupStrategy::select, ManagedGroupStrategy::urlTest, ManagedGroupStrategy::fallback}) {
        if (managedGroupStrategyWireValue(value) == wire)
            return value;
    }
    throw formatError(QStringLiteral("Unsupported group strategy: ") + wire);
}

// Searches the wire texts in the same way as the two parsers above; a new preset must be added to
// this list too.
ManagedRoutingPreset parseManagedRoutingPreset(const QString &wire)
{
    for (const auto value :
         {ManagedRoutingPreset::proxyAll, ManagedRoutingPreset::bypassPrivate, ManagedRoutingPreset::directAll}) {
        if (managedRoutingPresetWireValue(value) == wire)
            return value;
    }
    throw formatError(QStringLiteral("Unsupported routing preset: ") + wire);
}

ManagedDnsPreset parseManagedDnsPreset(const QString &wire)
{
    if (wire == QLatin1String("client_default"))
        return ManagedDnsPreset::clientDefault;
    if (wire == QLatin1String("system"))
        return ManagedDnsPreset::system;
    throw formatError(QStringLiteral("Unsupported DNS preset: ") + wire);
}

// ---------------------------------------------------- time and white space

std::optional<QDateTime> parseManagedIsoTime(const QString &text)
{
    // Accepts extended and basic forms, such as 2025-01-31T10:00:00Z and 20250131. Time and zone
    // are optional, and a text without a zone is taken as UTC. Groups 1 to 7 run from year to
    // fraction, 8 is the whole zone, 9 its sign, 10 and 11 its hours and minutes; a new group
    // would shift the numbers used below.
    static const QRegularExpression pattern(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
        "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
        "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // Groups that took no part in the match are empty and convert to 0, so a date alone means
    // midnight.
    const int year = m.captured(1).toInt();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).toInt();
    // Only the first six digits of a fraction count; QDateTime keeps
    // milliseconds, which is finer than any window the profile sets.
    const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
    // Padding makes the digits count from the left: "5" becomes 500000 microseconds, which is 500
    // ms, and not 5.
    const qint64 micros = fraction.toLongLong();
    qint64 offsetSeconds = 0;
    // The sign group is empty for Z and for no zone, which leaves the offset at 0. For 12:00+02:00
    // the offset is 7200 seconds, and subtracting it below gives 10:00 UTC.
    if (!m.captured(9).isEmpty()) {
        offsetSeconds = m.captured(10).toInt() * 3600LL + m.captured(11).toInt() * 60LL;
        if (m.captured(9) == QLatin1String("-"))
            offsetSeconds = -offsetSeconds;
    }
    // Fields beyond their range roll over (month 13 is January of the next
    // year), as the service's reader does, so both sides agree on the time.
    QDateTime at(QDate(year, 1, 1), QTime(0, 0), Qt::UTC);
    // Year 0 ends here, since QDate has no such year.
    if (!at.isValid())
        return std::nullopt;
    // Counting from 1 January lets out-of-range fields carry over: 2025-02-30 goes to 1 February,
    // then 29 days on to 2 March. Months must be added before days, because addMonths shortens a
    // day the target month lacks, and 31 January plus one month would end on 28 February.
    at = at.addMonths(month - 1).addDays(day - 1);
    // The sum is built in 64 bits from the hour on, and hour 24 simply runs into the next day.
    // Dividing by 1000 drops what is finer than a millisecond.
    at = at.addMSecs(((qint64(hour) * 60 + minute) * 60 + second) * 1000 + micros / 1000 - offsetSeconds * 1000);
    if (!at.isValid())
        return std::nullopt;
    return at;
}

// A fixed set, so results do not depend on Qt's own notion of a space; U+FEFF, for one, is not
// removed by QString::trimmed(). All members fit in one UTF-16 unit, so testing unit by unit is
// enough.
bool isManagedWhiteSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
           || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

QString trimManagedWhiteSpace(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isManagedWhiteSpace(text.at(begin).unicode()))
        ++begin;
    // Stopping at begin keeps the length from going negative: for text that is all white space,
    // both ends meet and the result is empty.
    while (end > begin && isManagedWhiteSpace(text.at(end - 1).unicode()))
        --end;
    return text.mid(begin, end - begin);
}

// ---------------------------------------------------------------- profile

ManagedProfileDecoding ManagedProfile::fromJson(const Json &payload)
{
    using namespace managed_payload_rules;
    // Read before anything else because it selects the key set. It also turns away a payload that
    // is not an object, which would otherwise reach knownKeys.
    const qint64 schema = integerField(payload, "schema_version");
    if (schema != 1 && schema != 2)
        payloadFail(QStringLiteral("Unsupported managed profile schema: ") + QString::number(schema));
    // The schemas differ in a single key: 1 has routing_preset and 2 has routing. Sending one
    // schema's key with the other is refused as an unsupported field.
    if (schema == 1)
        knownKeys(payload, {"schema_version", "display_name", "nodes", "groups", "routing_preset", "dns_preset",
                            "feature_constraints"});
    else
        knownKeys(payload,
                  {"schema_version", "display_name", "nodes", "groups", "routing", "dns_preset", "feature_constraints"});

    ManagedProfileDecoding out;
    ManagedProfile &profile = out.profile;
    profile.schemaVersion = schema;
    for (const Json &entry : listField(payload, "nodes", 5000)) {
        if (!entry.is_object()) {
            out.rejectedNodes.append({std::nullopt, QStringLiteral("Node must be an object"),
                                      ManagedNodeRejection::notObject});
            continue;
        }
        // A node is appended only after it was read completely, so a failure leaves no half-filled
        // entry behind. Format errors set the node aside; decode errors of another kind are
        // rethrown and end the whole decode.
        try {
            profile.nodes.append(readManagedNode(entry));
        } catch (const DecodeError &error) {
            if (error.kind() != DecodeError::Kind::Format)
                throw;
            // The id is reported as it came, without the identifier rule, since that rule may be
            // what failed. It is left out when it is not text.
            const Json &id = payloadField(entry, "id");
            out.rejectedNodes.append({id.is_string() ? std::optional(toQString(id.get<std::string>())) : std::nullopt,
                                      error.message(), rejectionReason(entry)});
        }
    }
    if (schema == 2)
        profile.routing = readManagedRouting(objectField(payload, "routing"));

    const Json &groups = listField(payload, "groups", 100);
    if (schema == 1) {
        for (const Json &entry : groups) {
            // Wrapped for the same reason as in checkSchema2ProxyGroup. Here the holder lives for
            // one pass of the loop, long enough because readManagedGroup returns its own values.
            const Json holder = Json{{"group", entry}};
            profile.groups.append(readManagedGroup(objectField(holder, "group")));
        }
    } else {
        checkSchema2ProxyGroup(groups);
    }

    // Only accepted nodes take part, so a rejected node that shares an id with an accepted one
    // does not fail the profile.
    QStringList nodeIds, groupIds;
    for (const ManagedNode &node : profile.nodes)
        nodeIds.append(node.id);
    for (const ManagedGroup &group : profile.groups)
        groupIds.append(group.id);
    checkDistinctIds(nodeIds, QStringLiteral("node id"));
    checkDistinctIds(groupIds, QStringLiteral("group id"));

    // The constraints are checked for form and then dropped; nothing in the returned profile tells
    // whether the payload had any.
    if (!payloadAbsent(payload, "feature_constraints")) {
        const Json &constraints = objectField(payload, "feature_constraints");
        knownKeys(constraints, {"minimum_mihomo_version", "allow_tun"});
        (void)optionalBoundedText(constraints, "minimum_mihomo_version", 40);
        (void)optionalBoolean(constraints, "allow_tun", false);
    }
    profile.displayName = boundedText(payload, "display_name", 120);
    // Schema 2 has no preset key, so proxyAll is filled in and the actual rules are in
    // profile.routing.
    profile.routingPreset = schema == 1 ? parseManagedRoutingPreset(boundedText(payload, "routing_preset", 32))
                                        : ManagedRoutingPreset::proxyAll;
    (void)parseManagedDnsPreset(boundedText(payload, "dns_preset", 32));
    // The profile may hold no nodes at all: an empty list, or one whose entries were all set
    // aside, still decodes. Callers can tell the two apart by rejectedNodes.
    return out;
}

} // namespace qv
