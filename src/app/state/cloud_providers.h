#pragma once
// The cloud account's state as the application sees it: the sign-in state,
// the client configuration and the managed profile's state (phase, user,
// entitlement, last sync failure), published by the cloud layer's services.

#include "app/state/provider_container.h"
#include "cloud/cloud_services.h"

namespace qv {
struct ManagedProfileActionState;
}

namespace qv::state {
extern const StateProvider<QuorvelAuthState> quorvelAuthActionProvider;
extern const StateProvider<ClientConfigState> quorvelClientConfigActionProvider;
// Read it with "cloud/managed_profile_service.h" included.
extern const StateProvider<ManagedProfileActionState> managedProfileActionProvider;
} // namespace qv::state
