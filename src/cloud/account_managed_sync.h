#pragma once
// The managed profile's sync call over the signed-in account: the
// account's sync client sends it under the session, and the profile key of
// the build checks the envelope of an "updated" answer before the managed
// profile sees it.

#include "cloud/managed_sync_api.h"

#include <memory>

namespace qv {

class AccountCloudClient;
class ProfileUpdateValidator;

class AccountManagedSyncApi final : public ManagedProfileSyncApi {
public:
    // Fails with DecodeError when the build's profile key is malformed.
    explicit AccountManagedSyncApi(AccountCloudClient *account);
    ~AccountManagedSyncApi() override;

    QCoro::Task<ManagedSyncResponse> sendSyncRequest(ManagedSyncRequest request) override;

private:
    AccountCloudClient *m_account;
    std::shared_ptr<const ProfileUpdateValidator> m_validator;
};

} // namespace qv
