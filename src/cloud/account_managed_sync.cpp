/*
 * Sends the managed profile's sync request through the account's sync client and converts the
 * answer for the profile layer. The profile subject is read before the first suspension and bound
 * into a verifier, which is installed on the client before the request goes out. The checked
 * update comes back inside the answer as a std::any and is unpacked once the status says a profile
 * was updated.
 */
#include "cloud/account_managed_sync.h"

#include "cloud/account_client.h"
#include "cloud/account_session.h"
#include "cloud/diagnostics.h"
#include "cloud/profile_envelope.h"
#include "cloud/sync_api.h"

namespace qv {

AccountManagedSyncApi::AccountManagedSyncApi(AccountCloudClient *account)
    : m_account(account),
      m_validator(std::make_shared<const ProfileUpdateValidator>(ProfileUpdateValidator::fromBuildConfig(account->buildConfig())))
{
}

AccountManagedSyncApi::~AccountManagedSyncApi() = default;

QCoro::Task<ManagedSyncResponse> AccountManagedSyncApi::sendSyncRequest(ManagedSyncRequest request)
{
    // The verifier captures this shared copy, so it does not depend on the API object staying
    // alive.
    std::shared_ptr<const ProfileUpdateValidator> validator = m_validator;
    const std::optional<qint64> operation = DiagnosticsRecorder::currentOperation();
    // Copied before the sync client is awaited: should another account sign in meanwhile, the
    // envelope is still checked against the subject that asked.
    const std::optional<QString> subject = m_account->state().profileSubject;
    if (!subject)
        throw SessionUnavailableException(QStringLiteral("not_authenticated"));
    auto getting = m_account->syncClient();
    std::shared_ptr<SyncClient> client = co_await std::move(getting);
    // An envelope is accepted only for the account that asked for it.
    client->setVerifier([validator, expected = *subject](ProfileVerificationInput input) -> QCoro::Task<std::any> {
        ManagedProfileUpdate update = validator->validateProfileUpdate(input.authorizedUntil, input.envelope, expected,
                                                                       input.minimumProfileVersion, input.serverTime);
        // The answer names the schema the service chose; an envelope of
        // another one is a broken answer, not a profile to compile.
        if (update.schemaVersion != input.schemaVersion)
            throw formatError(QStringLiteral("Profile envelope schema does not match sync response"));
        co_return std::any(std::move(update));
    });
    SyncRequest wire = SyncRequest::first(client->sessions()->description(), request.currentProfileVersion,
                                          request.currentProfileSchemaVersion);
    // A full retry carries the id of the request it repeats.
    wire.syncRequestId = request.syncRequestId;
    auto sending = inOperation(operation, [&] { return client->sendSyncRequest(std::move(wire)); });
    SyncResponse answer = co_await std::move(sending);

    ManagedSyncResponse out;
    out.requestId = answer.requestId;
    out.serverTime = answer.serverTime;
    out.user = answer.user.toJson();
    out.entitlement = answer.entitlement.toJson();
    out.entitlementStatus = answer.entitlement.status;
    out.updated = answer.profileStatus == ProfileSyncStatus::updated;
    // Guards the cast: std::any_cast throws when the answer holds no ManagedProfileUpdate, which
    // is the type the verifier returns.
    if (out.updated)
        out.update = std::any_cast<ManagedProfileUpdate>(answer.profileUpdate);
    co_return out;
}

} // namespace qv
