#pragma once
// The managed profile of the signed-in account, end to end: sync with the
// cloud service (full or incremental), compile and stage the update in the
// encrypted cache, activate it in the core under the lock shared with the
// set-up, project it into profile -1, restore it at start-up and stop it at
// sign-out; and the per-account memory of the user's node choice.

#include "cloud/cloud_services.h"
#include "cloud/managed_failure_report.h"
#include "cloud/managed_profile_phase.h"
#include "cloud/managed_profile_cache.h"
#include "cloud/managed_runtime_store.h"
#include "cloud/managed_sync_api.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <QMetaObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qv {

enum class ManagedProfileApplicationStatus { activated, notModified, restored, noActiveProfile, activationFailed, projectionFailed };
[[nodiscard]] QString applicationStatusName(ManagedProfileApplicationStatus status);
[[nodiscard]] bool isSuccessful(ManagedProfileApplicationStatus status);

struct ManagedProfileActionState {
    ManagedProfilePhase phase = ManagedProfilePhase::idle;
    std::optional<qint64> activeVersion;
    std::optional<qint64> compiledNodes;
    std::optional<Json> user;
    std::optional<Json> entitlement;
    std::optional<QDateTime> validatedAt;
    std::optional<QString> message;
    std::optional<SyncFailureReport> failure;
    bool operator==(const ManagedProfileActionState &) const = default;
};

struct ManagedProfileApplicationResult {
    ManagedProfileApplicationStatus status = ManagedProfileApplicationStatus::noActiveProfile;
    std::optional<ManagedProfileCacheState> cacheState;
    std::optional<ProfileArtifactSet> artifacts;
    std::optional<ManagedSyncResponse> response;
    std::optional<ManagedNodeStats> stats;
    std::optional<ManagedProfileActivationResult> activation;
    QString message;
    // The restore found the cache's key lost and reset the cache: nothing is
    // active until the next (full) sync, but the account's profile stays
    // the one chosen.
    bool cacheReset = false;
};
[[nodiscard]] SyncFailureReport failureReportFromResult(const ManagedProfileApplicationResult &result,
                                                        const std::optional<QString> &syncRequestId);

// The compiler and the renderer of the core configuration for profile -1.
using ManagedCompileFn = std::function<CompiledManagedConfig(const QDateTime &now, const ManagedProfile &profile, const QUrl &probe,
                                                             const QList<ManagedRejectedNode> &rejected)>;
using ManagedRenderFn = std::function<QCoro::Task<QString>(Json compiledConfig)>;

enum class ManagedProfilePreparationStatus { prepared, notModified };

// One sync turned into a staged candidate, or the server's "not modified".
struct PreparedProfileUpdate {
    ManagedProfilePreparationStatus status = ManagedProfilePreparationStatus::notModified;
    ManagedSyncResponse response;
    std::optional<CompiledManagedConfig> compiled;     // only when prepared
    std::optional<StagedProfileCandidate> candidate; // only when prepared
};

// Asks the cloud service for the profile update, compiles it, renders the
// core configuration for it and stages all three as a new candidate in the
// account's cache. Each step is a recorded stage of the sync ("prepare",
// "compile", "render", "cacheStage"); a failure propagates, and nothing is
// staged when a step before the staging fails.
class ProfileUpdatePreparer {
public:
    ProfileUpdatePreparer(ManagedProfileSyncApi &api, const ManagedCompileFn &compile, const ManagedRenderFn &render,
                          ManagedProfileCache &cache)
        : m_api(api), m_compile(compile), m_render(render), m_cache(cache)
    {
    }
    QCoro::Task<PreparedProfileUpdate> prepareProfileUpdate(QDateTime now, QUrl probe, ManagedSyncRequest request);

private:
    ManagedProfileSyncApi &m_api;
    const ManagedCompileFn &m_compile;
    const ManagedRenderFn &m_render;
    ManagedProfileCache &m_cache;
};

enum class ManagedProfileDeploymentStatus { activated, notModified, activationFailed };

struct ManagedProfileDeploymentOutcome {
    ManagedProfileDeploymentStatus status = ManagedProfileDeploymentStatus::notModified;
    PreparedProfileUpdate prepared;
    std::optional<ManagedProfileActivationResult> activation; // when activation ran
};

// One per signed-in account.
class ManagedProfileApplicationService {
public:
    struct Parts {
        std::shared_ptr<ManagedProfileCache> cache;
        ManagedCoreControl *core = nullptr;
        QString coreConfigFile;
        ProfileStoreBinding binding;
        ManagedCompileFn compile;
        ManagedRenderFn render;
        std::function<QCoro::Task<>()> onApplied;
    };
    explicit ManagedProfileApplicationService(Parts parts);

    [[nodiscard]] ManagedProfileCache &cache() { return *m_parts.cache; }
    [[nodiscard]] const std::optional<QString> &fingerprint() const { return m_fingerprint; }

    QCoro::Task<ManagedProfileApplicationResult> apply(ManagedProfileSyncApi &api, bool fullSync, QDateTime now, QUrl testUrl,
                                                       QString baseRequestId, bool migration, SetupParams params);
    QCoro::Task<ManagedProfileApplicationResult> restoreActive();

private:
    QCoro::Task<ManagedProfileApplicationResult> deploy(ManagedProfileSyncApi &api, ManagedSyncRequest request, bool rewrite,
                                                        bool reset, QDateTime now, QUrl testUrl, SetupParams params);
    QCoro::Task<ManagedProfileDeploymentOutcome> prepareAndActivate(ManagedRuntimeConfigStore &store, ProfileUpdatePreparer &preparer,
                                                                    ManagedSyncRequest request, bool rewrite, bool reset,
                                                                    QDateTime now, QUrl testUrl, SetupParams params);
    QCoro::Task<std::optional<ManagedProfileActivationResult>> reapplyCachedProfile(ManagedRuntimeConfigStore &store,
                                                                                    ProfileArtifactSet cached, SetupParams params);
    QCoro::Task<ManagedProfileApplicationResult> projectActive(bool activated, std::optional<ManagedNodeStats> stats, bool reset,
                                                               std::optional<ManagedSyncResponse> response);
    QCoro::Task<std::optional<ProfileArtifactSet>> readActive();

    Parts m_parts;
    std::optional<QString> m_fingerprint;
    bool m_activating = false;
};

// The managed profile's secrets (the selection records) in the system's
// secure storage, through the shared credential channel; what a storage
// that refuses them will not take is kept in memory for the run
// (`RunMemorySecretStore`).
[[nodiscard]] std::shared_ptr<SecretStore> managedProfileSecrets();
// The same for the cache's keys, except that a read the storage refuses
// fails rather than answering nothing (unless this run kept the key).
[[nodiscard]] std::shared_ptr<SecretStore> managedProfileKeySecrets();

// The cache of an account under `homeDir`, namespaced by the scope the
// shared credential channel names (none when it cannot answer), its keys
// in managedProfileKeySecrets().
QCoro::Task<std::shared_ptr<ManagedProfileCache>> openManagedProfileCache(QString homeDir, QString subject);

// The application service of the account signed in, built with its cache
// on first use by `build`. Another subject (a change of account), or a
// fresh login of the secure storage (the credential reset), drops it: the
// next read builds a new one, which starts again from its account's saved
// selection, its cache in the access's namespace of the time.
class ManagedProfileServices {
public:
    using Build = std::function<QCoro::Task<std::shared_ptr<ManagedProfileApplicationService>>(QString subject)>;
    explicit ManagedProfileServices(Build build);
    ~ManagedProfileServices();
    ManagedProfileServices(const ManagedProfileServices &) = delete;
    ManagedProfileServices &operator=(const ManagedProfileServices &) = delete;

    QCoro::Task<std::shared_ptr<ManagedProfileApplicationService>> forSubject(QString subject);

private:
    Build m_build;
    std::optional<QString> m_subject;
    std::shared_ptr<ManagedProfileApplicationService> m_service; // of m_subject
    qint64 m_generation = 0; // rises with every renewal of the access and change of subject
    QMetaObject::Connection m_renewed;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// "quorvel.profile_selection.v1.<subject hash>" and the current subject,
// in the system's secure storage.
class ProfileSelectionStore {
public:
    explicit ProfileSelectionStore(std::shared_ptr<SecretStore> secrets) : m_secrets(std::move(secrets)) {}
    QCoro::Task<> saveProfileSelection(QString subject, Profile profile);
    // None without a record; "Profile owner mismatch" for another account's.
    QCoro::Task<std::optional<Profile>> loadProfileSelection(QString subject);
    QCoro::Task<> writeCurrentSubject(QString subject);
    QCoro::Task<std::optional<QString>> readCurrentSubject();

private:
    std::shared_ptr<SecretStore> m_secrets;
};

// The managed-profile controller of the running client.
class AccountManagedProfileService final : public ManagedProfileService {
public:
    struct Hooks {
        std::function<QuorvelAuthState()> authState;
        // Null while the account client offers no sync; throws why the
        // build cannot make one (a profile key that is not a key).
        std::function<ManagedProfileSyncApi *()> syncApi;
        // The account's application service (one per subject).
        std::function<QCoro::Task<std::shared_ptr<ManagedProfileApplicationService>>(QString subject)> service;
        // The preference "quorvel_managed_profile_state_schema" (absent: 0).
        std::function<QCoro::Task<qint64>()> schemaMarker;
        std::function<QCoro::Task<>(qint64)> setSchemaMarker;
        std::function<QString()> delayTestUrl;
        std::function<std::optional<qint64>()> currentProfileId;
        std::function<void(std::optional<qint64>)> setCurrentProfileId;
        std::function<std::optional<Profile>()> managedProfile; // profile -1 of the list
        std::shared_ptr<ProfileSelectionStore> selections;
        // None: the credential store's own flag (CredentialAccess::required).
        std::function<bool()> credentialAccessRequired;
        std::function<void(QString node)> nodeChanged;
        // Runs the sign-out's deactivation as one run of the core's
        // lifecycle (after a start under way, before the next), which it
        // enters before the lock, as a start does. None: at once.
        std::function<QCoro::Task<>(std::function<QCoro::Task<>()> body)> inLifecycle;
        // Sign-out, inside that run: stop the core's listeners, switch the
        // proxy off, close connections, forget the groups.
        std::function<QCoro::Task<bool>()> stopListener;
        std::function<QCoro::Task<>()> proxyOff;
        std::function<QCoro::Task<>()> closeConnections;
        std::function<void()> clearGroups;
        std::function<void(const ManagedProfileActionState &)> publish;
    };
    explicit AccountManagedProfileService(Hooks hooks);
    ~AccountManagedProfileService() override;
    AccountManagedProfileService(const AccountManagedProfileService &) = delete;
    AccountManagedProfileService &operator=(const AccountManagedProfileService &) = delete;

    QCoro::Task<> restoreAtStart() override;
    QCoro::Task<bool> syncWithDiagnostics(QDateTime nowUtc) override;
    // Stops the managed profile for a sign-out; throws
    // SessionUnavailableError "managed_profile_stop_failed".
    QCoro::Task<> deactivateForSignOut();

    // The signed-in account's active compiled configuration.
    [[nodiscard]] std::shared_ptr<ManagedProfileSource> compiledConfigSource() override;

    [[nodiscard]] const ManagedProfileActionState &state() const { return m_state; }
    [[nodiscard]] bool lastApplyActivated() const { return m_lastActivated; }

private:
    QCoro::Task<> deactivateHeld();
    QCoro::Task<bool> checkedSync(bool migration, QDateTime now, QString testUrlText, QString baseRequestId);
    QCoro::Task<bool> syncAndApply(bool migration, QDateTime now, QUrl testUrl, QString baseRequestId);
    void setState(ManagedProfileActionState state);
    void setStateFromResult(const ManagedProfileApplicationResult &result, const std::optional<QString> &syncRequestId);
    void setFailed(const std::exception_ptr &error, const std::optional<QString> &syncRequestId);
    // The state an apply, a restore or a failure left, in the log.
    void logState() const;

    Hooks m_h;
    ManagedProfileActionState m_state;
    bool m_busy = false;
    bool m_lastActivated = false;
    // A migration sync activated a profile in this run: later syncs are not
    // migrations, even when the marker could not be stored.
    bool m_migrated = false;
    // Cleared on destruction: a coroutine still waiting leaves everything alone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qv
