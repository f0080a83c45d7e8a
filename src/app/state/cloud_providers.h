#pragma once
// The cloud account's state as the application sees it: the sign-in state
// and the client configuration, published by the cloud layer's services.

#include "app/state/provider_container.h"
#include "cloud/cloud_services.h"

namespace qv::state {
extern const StateProvider<QuorvelAuthState> quorvelAuthActionProvider;
extern const StateProvider<ClientConfigState> quorvelClientConfigActionProvider;
} // namespace qv::state
