#pragma once
// The managed profile (id -1) of the signed-in account in the running
// client. Signed out it behaves as a machine without an account: no sync,
// and a start clears a stale selection of profile -1.

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace qv {

class AccountManagedProfileService;
class ManagedProfileSyncApi;
class ProfileSelectionStore;
struct Profile;
struct ProfileStoreBinding;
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

// The step Profiles::put runs for the managed profile (installed with
// DbProviders::setManagedSelectionHook): while an account is signed in, the
// profile's selection goes into that account's selection record, so a node
// the user chose survives an unclean exit and comes back at the next
// sign-in. Signed out there is nothing to store.
[[nodiscard]] std::function<std::function<QCoro::Task<>()>(const Profile &)>
managedSelectionRecorder(state::Container &c, std::shared_ptr<ProfileSelectionStore> selections);

// How a subject's application service reads profile -1: the profile of the
// subject's saved selection record (`saved`, none without one) until
// `replaced` is called as the service first puts its profile into the list,
// the list's profile -1 afterwards; so a new account never starts from the
// previous account's selection.
struct ManagedProfileReader {
    std::function<std::optional<Profile>()> read;
    std::function<void()> replaced;
};
[[nodiscard]] ManagedProfileReader managedProfileReader(state::Container &c, std::optional<Profile> saved);
// How a subject's application service stores profile -1 (`file` is its
// configuration file): the row through the profile list, answering only
// once the database took it (a refusal fails the projection, which then
// puts the file back), then the account's selection record.
[[nodiscard]] ProfileStoreBinding managedProfileBinding(state::Container &c,
                                                        std::shared_ptr<ProfileSelectionStore> selections,
                                                        QString subject, ManagedProfileReader reader, QString file);
// What the service publishes: the state goes to its provider, where the
// account card reads it, and a failed sync's report to the log.
void publishManagedProfileState(state::Container &c, const ManagedProfileActionState &s);

} // namespace qv
