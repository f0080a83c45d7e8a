#pragma once
// Turns a verified managed profile into the three sections of a core
// configuration the client owns for it ("proxies", "proxy-groups",
// "rules"): which nodes are usable now, a unique name for every node and
// group, the fixed groups "Automatic", "Proxy" and "GLOBAL", the routing
// rules, the YAML text, and what was dropped and why. Pure and synchronous.

#include "cloud/managed_profile_types.h"

#include <QDateTime>
#include <QList>

class QUrl;

namespace qv {

// Names no node or group may take.
[[nodiscard]] const QStringList &managedReservedNames();

// `now` is the server time of the sync answer that carried the profile;
// `probeUri` the health-probe address (the user's delay-test URL). Fails
// with MihomoCompilationException "invalid_probe_uri" (no stats) for a
// probe that is not a bounded HTTPS URL, "no_compatible_nodes" (with stats)
// when no node is left to use.
[[nodiscard]] CompiledManagedConfig compileManagedConfig(const QDateTime &now, const ManagedProfile &profile,
                                                         const QUrl &probeUri,
                                                         const QList<ManagedRejectedNode> &rejectedNodes);

// The rules a profile routes by: schema 2's own list, else its preset's.
[[nodiscard]] QStringList managedRoutingRules(const ManagedProfile &profile);

} // namespace qv
