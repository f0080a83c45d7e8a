/*
 * Builds the same small profile twice, once as a Json tree and once as YAML text, and packs both
 * into one CandidateContent. The two builders have to stay in step on node names, ports, groups
 * and the rule, because candidateContent sets their results side by side as one profile. The
 * runtime text differs from the compiled text only by the extra lines a caller passes in.
 */
#pragma once
// Shared pieces of the managed-profile tests: a small compiled profile of
// real nodes with its core configuration.

#include "cloud/artifact_cipher.h"
#include "cloud/managed_candidates.h"
#include "cloud/managed_profile_cache.h"
#include "model/json.h"
#include "platform/secret_store.h"

#include <QDateTime>


namespace qv::test {


// Nodes n1.. of a compiled profile; group "Proxy" lists them after "Automatic".
inline Json compiledProfile(int nodes, const QString &extraTop = {})
{
    Json proxies = Json::array();
    Json members = Json::array({"Automatic"});
    for (int i = 1; i <= nodes; ++i) {
        const std::string name = "n" + std::to_string(i);
        // Ports start at 2, so n1 gets 2 and n3 gets 4; yamlOf uses the same formula.
        proxies.push_back({{"name", name}, {"type", "http"}, {"server", "127.0.0.1"}, {"port", 1 + i}});
        members.push_back(name);
    }
    Json automatic = Json::array();
    for (int i = 1; i <= nodes; ++i)
        automatic.push_back("n" + std::to_string(i));
    Json config = Json::object();
    if (!extraTop.isEmpty())
        config["x-note"] = toStd(extraTop);
    config["proxies"] = proxies;
    config["proxy-groups"] = Json::array({Json{{"name", "Proxy"}, {"type", "select"}, {"proxies", members}},
                                          Json{{"name", "Automatic"}, {"type", "select"}, {"proxies", automatic}}});
    config["rules"] = Json::array({"MATCH,Proxy"});
    return config;
}

inline QString yamlOf(int nodes, const QString &extra = {})
{
    // The extra text goes in front as it stands, so it has to end in a newline, or "proxies:"
    // would join its last line.
    QString yaml = extra + QStringLiteral("proxies:\n");
    for (int i = 1; i <= nodes; ++i)
        yaml += QStringLiteral("  - {name: n%1, type: http, server: 127.0.0.1, port: %2}\n").arg(i).arg(1 + i);
    QString members = QStringLiteral("Automatic");
    QString automatic;
    for (int i = 1; i <= nodes; ++i) {
        members += QStringLiteral(", n%1").arg(i);
        automatic += (i > 1 ? QStringLiteral(", ") : QString()) + QStringLiteral("n%1").arg(i);
    }
    yaml += QStringLiteral("proxy-groups:\n  - {name: Proxy, type: select, proxies: [%1]}\n"
                           "  - {name: Automatic, type: select, proxies: [%2]}\nrules:\n  - MATCH,Proxy\n")
                .arg(members, automatic);
    return yaml;
}

inline CandidateContent candidateContent(qint64 version, int nodes = 2, const QString &runtimeExtra = {})
{
    CandidateContent c;
    // The version is part of the envelope: version 5 gives {"signed":5}, so candidates of
    // different versions also differ in their envelopes.
    c.envelope = QByteArray("{\"signed\":") + QByteArray::number(version) + '}';
    c.label = QStringLiteral("  Work  ");
    c.profileVersion = version;
    c.schemaVersion = 2;
    c.compiledYaml = yamlOf(nodes);
    c.runtimeYaml = yamlOf(nodes, runtimeExtra);
    c.compiledConfig = compiledProfile(nodes);
    c.stagedAt = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    return c;
}

} // namespace qv::test
