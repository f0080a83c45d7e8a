#pragma once
// Staging a new managed-profile version as an encrypted candidate in the
// cache, and the two readings of a compiled configuration's "Proxy" group:
// the node snapshot the user sees and the reconciliation of the user's
// node choice with a new configuration.

#include "model/containers.h"
#include "model/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <vector>

namespace qv {

class ManagedProfileCache;
struct Group;

struct StagedProfileCandidate {
    QString token; // "v<version>-" + 32 lower-case hexadecimal digits
    qint64 profileVersion = 0;
    qint64 profileSchemaVersion = 1;
};

struct CandidateContent {
    QByteArray envelope;
    QString label;
    qint64 schemaVersion = 1;
    qint64 profileVersion = 0;
    QString runtimeYaml;
    QDateTime stagedAt;
    QString compiledYaml;
    Json compiledConfig = Json::object();
};

// Throws ManagedProfileCacheException. A cache without a cipher stages
// nothing ("artifact_cipher_unavailable"): a candidate is never written in
// plain text. A failure after the candidate directory exists removes it.
QCoro::Task<StagedProfileCandidate> stageProfileCandidate(ManagedProfileCache &cache, CandidateContent content);

// The "Proxy" group as the user sees it: its members that are nodes of
// "proxies"; empty, or one group.
[[nodiscard]] std::vector<Group> mergeManagedProxyGroups(const Json &config);

// Keeps the "Proxy" choice valid for `config`; with `reset` only "Proxy"
// remains, set to the first node.
[[nodiscard]] OrderedMap<QString, QString> extractManagedProxySection(const OrderedMap<QString, QString> &selection,
                                                                      const Json &config, bool reset = false);

} // namespace qv
