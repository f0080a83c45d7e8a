#pragma once
// The managed profile's part of the account card's snapshot, read from the
// state the managed-profile service publishes: its phase, the user and the
// entitlement of the last sync answer (kept as the service's JSON) and the
// code and node figures of a failed sync. Plain functions, tested without
// the cloud.

#include "account_actions.h"
#include "model/json.h"

namespace qv {
struct ManagedProfileActionState;
}

namespace qv::account {

// None without a display name.
[[nodiscard]] std::optional<User> userFromJson(const Json &user);
// None without a plan name; amounts below 0 count as 0, an unreadable
// expiry as none (the card then shows no date).
[[nodiscard]] std::optional<Entitlement> entitlementFromJson(const Json &entitlement);
// Fills the managed phase, user, entitlement and sync error of `snapshot`.
void applyManagedState(Snapshot &snapshot, const ManagedProfileActionState &state);

} // namespace qv::account
