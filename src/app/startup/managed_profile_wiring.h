#pragma once
// The managed profile (id -1) of the signed-in account in the running
// client. Signed out it behaves as a machine without an account: no sync,
// and a start clears a stale selection of profile -1.

#include <functional>
#include <memory>

namespace qv {

class AccountManagedProfileService;
class ManagedProfileSyncApi;
class SetupAction;

namespace state {
class Container;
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

} // namespace qv
