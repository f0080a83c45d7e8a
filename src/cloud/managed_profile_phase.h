#pragma once
// Where the managed profile of the account stands; the account card and the
// diagnostics export read it as the managed-profile service publishes it.

#include <QString>

namespace qv {

enum class ManagedProfilePhase { idle, restoring, synchronizing, ready, failed, recoveryRequired };
// "idle", "restoring", ... as the diagnostics export writes them.
[[nodiscard]] QString managedProfilePhaseName(ManagedProfilePhase phase);

} // namespace qv
