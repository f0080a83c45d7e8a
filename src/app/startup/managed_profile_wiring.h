#pragma once
// The managed profile (id -1) of the signed-in account in the running
// client. Signed out it behaves as a machine without an account: no sync,
// and a start clears a stale selection of profile -1.

#include <functional>
#include <memory>

namespace qv {

class AccountManagedProfileService;
class ManagedProfileSyncApi;
struct ManagedProfileActionState;
class SetupAction;

namespace state {
class Container;
class ProxiesAction;
} // namespace state

// Actions made after the cloud area (the core's set-up and groups); the
// managed profile reaches them through this once they exist.
struct ManagedProfileActions {
    SetupAction *setup = nullptr;
    state::ProxiesAction *proxies = nullptr;
};

// `syncApi` gives the signed-in account's sync call (none: nothing syncs).
std::unique_ptr<AccountManagedProfileService> wireManagedProfiles(state::Container &c,
                                                                  std::shared_ptr<ManagedProfileActions> actions,
                                                                  std::function<ManagedProfileSyncApi *()> syncApi);

// What the service publishes: the state goes to its provider, where the
// account card reads it, and a failed sync's report to the log.
void publishManagedProfileState(state::Container &c, const ManagedProfileActionState &s);

} // namespace qv
