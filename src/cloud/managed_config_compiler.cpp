/*
 * Compiles a managed profile into proxies, proxy groups and rules, as one JSON tree and as its
 * YAML text. compileManagedConfig checks the probe URL, drops nodes that cannot be used, sorts the
 * rest and names them, then builds the groups over those names. Nodes and groups share one set of
 * taken names, seeded with the reserved ones, so the order of naming decides who gets a suffix. A
 * map from node id to name links the profile's groups to the written proxies. Drops are noted in
 * the stats, which leave with the result or with the no_compatible_nodes exception.
 */
#include "cloud/managed_config_compiler.h"

#include "cloud/managed_profile_schema.h"
#include "core/config_yaml.h"

#include <QHash>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace qv {

// Named rather than anonymous: the layer is compiled in batches, and these
// short names must not meet another file's.
namespace managed_compiler_parts {

// Applies to the fully encoded text, so escapes count at full length: a space costs three
// characters.
constexpr qsizetype kMaxProbeUriChars = 2048;

// Common form of a group from the profile or derived per region. nodeIds still holds ids; they
// become proxy names only in compileManagedConfig.
struct CompilerGroupSource {
    QString displayName;
    ManagedGroupStrategy strategy;
    QStringList nodeIds;
};

Json jsonText(const QString &text)
{
    return toStd(text);
}

Json jsonTextList(const QStringList &texts)
{
    // Starts as an explicit array, so an empty list is written as [] and not as null.
    Json out = Json::array();
    for (const QString &text : texts)
        out.push_back(toStd(text));
    return out;
}

// Checks and returns the same encoded text that ends up as the groups' "url". A user part or a
// fragment is refused, while a port or a query passes.
QString checkedProbeText(const QUrl &probe)
{
    const QString text = probe.toString(QUrl::FullyEncoded);
    if (!probe.isValid() || probe.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
        || probe.host().isEmpty() || !probe.userInfo().isEmpty() || !probe.fragment().isEmpty()
        || text.size() > kMaxProbeUriChars)
        throw MihomoCompilationException(QStringLiteral("invalid_probe_uri"),
                                         QStringLiteral("The health probe must be a bounded HTTPS URL"));
    return text;
}

// The health-check members url-test and fallback groups (and "Automatic")
// share, in the order the core's own examples list them.
void appendProbeMembers(Json &group, const QString &probe)
{
    group["url"] = jsonText(probe);
    // The core reads the interval in seconds but the timeout in milliseconds: a probe every 300 s,
    // given up after 5 s.
    group["interval"] = 300;
    group["lazy"] = true;
    group["timeout"] = 5000;
    group["max-failed-times"] = 3;
    group["expected-status"] = "204";
}

// The first of the base, "base · 2", "base · 3", ... that is not taken.
QString takeUniqueName(const QString &displayName, QSet<QString> &taken)
{
    // Trimmed before the lookup, so names that differ only in outer white space count as equal.
    const QString base = trimManagedWhiteSpace(displayName);
    QString name = base;
    // Suffixed forms are looked up too: with "A" and "A · 2" taken, another "A" becomes "A · 3".
    for (int counter = 2; taken.contains(name); ++counter)
        name = base + QStringLiteral(" \u00B7 ") + QString::number(counter);
    taken.insert(name);
    return name;
}

// The fields every proxy entry starts with, in the core's order.
Json proxyHead(const ManagedNode &node, const char *type, const QString &name)
{
    Json out = Json::object();
    out["name"] = jsonText(name);
    out["type"] = type;
    out["server"] = jsonText(node.host);
    out["port"] = node.port;
    return out;
}

Json compileShadowsocksProxy(const ManagedNode &node, const ShadowsocksNode &ss, const QString &name)
{
    Json out = proxyHead(node, "ss", name);
    out["cipher"] = jsonText(ss.cipher);
    out["password"] = jsonText(ss.password);
    out["udp"] = ss.udp;
    // The version says nothing without UDP over TCP, so both keys are left out together.
    if (ss.udpOverTcp) {
        out["udp-over-tcp"] = true;
        out["udp-over-tcp-version"] = ss.udpOverTcpVersion;
    }
    return out;
}

Json compileAnyTlsProxy(const ManagedNode &node, const AnyTlsNode &anytls, const QString &name)
{
    Json out = proxyHead(node, "anytls", name);
    out["password"] = jsonText(anytls.password);
    out["udp"] = anytls.udp;
    out["sni"] = jsonText(anytls.serverName);
    if (!anytls.alpn.isEmpty())
        out["alpn"] = jsonTextList(anytls.alpn);
    out["client-fingerprint"] = jsonText(anytls.clientFingerprint);
    out["skip-cert-verify"] = anytls.skipCertificateVerify;
    out["idle-session-check-interval"] = anytls.idleSessionCheckInterval;
    out["idle-session-timeout"] = anytls.idleSessionTimeout;
    out["min-idle-session"] = anytls.minimumIdleSessions;
    return out;
}

// Flow, network and tls are constants, not node fields: each VLESS node is written as Vision flow
// over TCP with REALITY options. A node with another transport would need new fields and a branch
// here.
Json compileVlessProxy(const ManagedNode &node, const VlessNode &vless, const QString &name)
{
    Json out = proxyHead(node, "vless", name);
    out["uuid"] = jsonText(vless.uuid);
    out["flow"] = "xtls-rprx-vision";
    out["packet-encoding"] = jsonText(vless.packetEncoding);
    out["encryption"] = jsonText(vless.encryption);
    out["udp"] = vless.udp;
    out["network"] = "tcp";
    out["tls"] = true;
    out["servername"] = jsonText(vless.serverName);
    if (!vless.alpn.isEmpty())
        out["alpn"] = jsonTextList(vless.alpn);
    out["client-fingerprint"] = jsonText(vless.clientFingerprint);
    out["skip-cert-verify"] = vless.skipCertificateVerify;
    Json reality = Json::object();
    reality["public-key"] = jsonText(vless.publicKey);
    reality["short-id"] = jsonText(vless.shortId);
    if (vless.supportX25519Mlkem768)
        reality["support-x25519mlkem768"] = true;
    out["reality-opts"] = std::move(reality);
    return out;
}

// Picks the emitter by the alternative the settings hold. A new protocol needs a branch here as
// well as in the filter of compileManagedConfig; with only the filter extended, the throw below
// would end the whole compilation instead of dropping one node.
Json compileManagedProxy(const ManagedNode &node, const QString &name)
{
    if (const auto *ss = std::get_if<ShadowsocksNode>(&node.settings))
        return compileShadowsocksProxy(node, *ss, name);
    if (const auto *anytls = std::get_if<AnyTlsNode>(&node.settings))
        return compileAnyTlsProxy(node, *anytls, name);
    if (const auto *vless = std::get_if<VlessNode>(&node.settings))
        return compileVlessProxy(node, *vless, name);
    throw AppError(QStringLiteral("state_error"), QStringLiteral("Unsupported managed node type: ")
                                                      + managedNodeProtocolWireValue(node.protocol()));
}

// Expects members that are proxy names already and a name that takeUniqueName has made unique. A
// select group gets no probe settings, since a pick and not a measured delay decides it.
Json compileManagedGroup(const QStringList &members, const QString &name, const QString &probe,
                         ManagedGroupStrategy strategy)
{
    Json out = Json::object();
    out["name"] = jsonText(name);
    // There is no default label: a strategy added to the enum needs its own case, or the group
    // goes out without a type.
    switch (strategy) {
    case ManagedGroupStrategy::select: out["type"] = "select"; break;
    case ManagedGroupStrategy::urlTest: out["type"] = "url-test"; break;
    case ManagedGroupStrategy::fallback: out["type"] = "fallback"; break;
    }
    out["proxies"] = jsonTextList(members);
    if (strategy != ManagedGroupStrategy::select)
        appendProbeMembers(out, probe);
    return out;
}

// Per-region groups for a profile that brings none: only worth offering
// when the nodes span at least two regions.
QList<CompilerGroupSource> regionGroups(const QList<const ManagedNode *> &sorted)
{
    // Keeps the order of first appearance, which the hash does not. As the input is sorted by
    // weight, the region of the heaviest node comes first.
    QStringList regions;
    QHash<QString, QStringList> members;
    for (const ManagedNode *node : sorted) {
        if (!members.contains(node->region))
            regions.append(node->region);
        members[node->region].append(node->id);
    }
    QList<CompilerGroupSource> out;
    // Nodes in DE, DE and FR give two groups; nodes that are all in DE give none, as that group
    // would repeat the whole list.
    if (regions.size() < 2)
        return out;
    for (const QString &region : regions)
        out.append({region, ManagedGroupStrategy::urlTest, members.value(region)});
    return out;
}

} // namespace managed_compiler_parts

// Compared with case: a node called "Proxy" is written as "Proxy · 2", while "proxy" keeps its
// name. Rules and fixed groups refer to these names literally, so a fixed group added below must
// be listed here too.
const QStringList &managedReservedNames()
{
    static const QStringList names{QStringLiteral("Proxy"), QStringLiteral("Automatic"), QStringLiteral("GLOBAL"),
                                   QStringLiteral("DIRECT"), QStringLiteral("REJECT")};
    return names;
}

// The core applies the first rule that matches, so the catch-all MATCH stands last in the presets.
// The profile's own list wins by being present, even if it is empty.
QStringList managedRoutingRules(const ManagedProfile &profile)
{
    if (profile.routing)
        return profile.routing->rules;
    switch (profile.routingPreset) {
    case ManagedRoutingPreset::proxyAll: return {QStringLiteral("MATCH,Proxy")};
    case ManagedRoutingPreset::directAll: return {QStringLiteral("MATCH,DIRECT")};
    case ManagedRoutingPreset::bypassPrivate:
        return {QStringLiteral("DOMAIN-SUFFIX,lan,DIRECT"),
                QStringLiteral("DOMAIN-SUFFIX,local,DIRECT"),
                QStringLiteral("IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"),
                QStringLiteral("IP-CIDR,100.64.0.0/10,DIRECT,no-resolve"),
                QStringLiteral("IP-CIDR,127.0.0.0/8,DIRECT,no-resolve"),
                QStringLiteral("IP-CIDR,169.254.0.0/16,DIRECT,no-resolve"),
                QStringLiteral("IP-CIDR,172.16.0.0/12,DIRECT,no-resolve"),
                QStringLiteral("IP-CIDR,192.168.0.0/16,DIRECT,no-resolve"),
                QStringLiteral("IP-CIDR6,::1/128,DIRECT,no-resolve"),
                QStringLiteral("IP-CIDR6,fc00::/7,DIRECT,no-resolve"),
                QStringLiteral("IP-CIDR6,fe80::/10,DIRECT,no-resolve"),
                QStringLiteral("MATCH,Proxy")};
    }
    // Reached only by a preset value without a case above.
    return {};
}

CompiledManagedConfig compileManagedConfig(const QDateTime &now, const ManagedProfile &profile, const QUrl &probeUri,
                                           const QList<ManagedRejectedNode> &rejectedNodes)
{
    using namespace managed_compiler_parts;
    // Comes first, so a bad probe fails before any node is looked at or counted.
    const QString probe = checkedProbeText(probeUri);
    const QDateTime nowUtc = now.toUTC();

    ManagedNodeStats stats;
    // Nodes rejected earlier count as supplied: 10 parsed and 2 rejected give 12, of which at most
    // 10 can be compiled.
    stats.supplied = profile.nodes.size() + rejectedNodes.size();
    for (const ManagedRejectedNode &rejected : rejectedNodes)
        stats.issues.append({MihomoCompilationIssueCode::rejectedPayloadNode, rejected.reason});

    // Holds pointers into profile.nodes, so sorting copies no node; they stay valid only while
    // that list is unchanged.
    QList<const ManagedNode *> kept;
    for (const ManagedNode &node : profile.nodes) {
        // Every protocol the payload knows has an emitter today; the check
        // stays so a newer payload kind is dropped rather than miswritten.
        if (!std::holds_alternative<ShadowsocksNode>(node.settings) && !std::holds_alternative<AnyTlsNode>(node.settings)
            && !std::holds_alternative<VlessNode>(node.settings)) {
            stats.issues.append({MihomoCompilationIssueCode::unsupportedProtocol, std::nullopt});
            continue;
        }
        // The end is exclusive: a node enabled until 12:00:00 is dropped at 12:00:00 itself. A
        // node without an end does not expire.
        if (node.enabledUntil && node.enabledUntil->toUTC() <= nowUtc) {
            stats.issues.append({MihomoCompilationIssueCode::expiredNode, std::nullopt});
            continue;
        }
        kept.append(&node);
    }
    // Heaviest first, then by id. std::sort may reorder equal elements, and this order decides
    // which of two equal names gets the suffix, so the id keeps the output steady.
    std::sort(kept.begin(), kept.end(), [](const ManagedNode *a, const ManagedNode *b) {
        return a->weight != b->weight ? a->weight > b->weight : a->id < b->id;
    });
    // Carries the stats, so the caller still learns why the nodes were dropped. Past this point
    // "Automatic" has at least one member.
    if (kept.isEmpty())
        throw MihomoCompilationException(QStringLiteral("no_compatible_nodes"),
                                         QStringLiteral("No compatible and currently authorized nodes remain"), stats);

    QSet<QString> taken(managedReservedNames().cbegin(), managedReservedNames().cend());
    QHash<QString, QString> nameOfNode;
    QStringList nodeNames;
    Json proxies = Json::array();
    // Nodes are named before groups, so on a clash the node keeps the plain name: a node and a
    // group both called "Tokyo" become "Tokyo" and "Tokyo · 2".
    for (const ManagedNode *node : kept) {
        const QString name = takeUniqueName(node->displayName, taken);
        nameOfNode.insert(node->id, name);
        nodeNames.append(name);
    }
    for (qsizetype i = 0; i < kept.size(); ++i)
        proxies.push_back(compileManagedProxy(*kept.at(i), nodeNames.at(i)));

    Json groups = Json::array();
    Json automatic = Json::object();
    automatic["name"] = "Automatic";
    automatic["type"] = "url-test";
    automatic["proxies"] = jsonTextList(nodeNames);
    appendProbeMembers(automatic, probe);
    groups.push_back(std::move(automatic));

    QList<CompilerGroupSource> sources;
    if (!profile.groups.isEmpty()) {
        for (const ManagedGroup &group : profile.groups)
            sources.append({group.displayName, group.strategy, group.nodeIds});
    } else {
        // Derived groups are for choosing a region by hand.
        sources = regionGroups(kept);
        // Replaces the urlTest set by regionGroups; otherwise these groups would choose by delay
        // and carry probe settings.
        for (CompilerGroupSource &source : sources)
            source.strategy = ManagedGroupStrategy::select;
    }
    QStringList groupNames;
    for (const CompilerGroupSource &source : sources) {
        QStringList members;
        // An id may be unknown because its node was dropped above or was never in the payload. The
        // group goes on with its other members.
        for (const QString &id : source.nodeIds) {
            const auto found = nameOfNode.constFind(id);
            if (found == nameOfNode.cend()) {
                stats.issues.append({MihomoCompilationIssueCode::unknownGroupNode, std::nullopt});
                continue;
            }
            members.append(*found);
        }
        // Tested before a name is taken, so a group that is left out does not force a suffix on a
        // later one of the same name.
        if (members.isEmpty()) {
            stats.issues.append({MihomoCompilationIssueCode::emptyGroup, std::nullopt});
            continue;
        }
        const QString name = takeUniqueName(source.displayName, taken);
        groupNames.append(name);
        groups.push_back(compileManagedGroup(members, name, probe, source.strategy));
    }

    // Built after the other groups because it lists their final names. A select group starts on
    // its first entry, here the heaviest node.
    Json proxy = Json::object();
    proxy["name"] = "Proxy";
    proxy["type"] = "select";
    proxy["proxies"] = jsonTextList(nodeNames + groupNames + QStringList{QStringLiteral("Automatic"), QStringLiteral("DIRECT")});
    groups.push_back(std::move(proxy));
    Json global = Json::object();
    global["name"] = "GLOBAL";
    global["type"] = "select";
    global["proxies"] = Json::array({"Proxy", "DIRECT"});
    groups.push_back(std::move(global));

    CompiledManagedConfig out;
    out.config = Json::object();
    out.config["proxies"] = std::move(proxies);
    out.config["proxy-groups"] = std::move(groups);
    out.config["rules"] = jsonTextList(managedRoutingRules(profile));
    // Encoded once all three sections are in place; a later change to out.config would not reach
    // the YAML text.
    out.yaml = CoreYamlEncoder::instance().encodeText(out.config);
    stats.compiled = qint64(kept.size());
    out.stats = std::move(stats);
    return out;
}

} // namespace qv
