#pragma once
// Activation of a managed-profile version in the running core, in an order
// that can always be undone: validate the new configuration, keep the
// previous one as baseline, load the new one, check the "Proxy" group in
// the core, remove the plaintext configuration file, and only then commit
// the candidate into the cache. A failure after the load restores the
// baseline. The projection writes profile -1 with a placeholder file so the
// profiles directory never holds connection details.

#include "cloud/managed_candidates.h"
#include "cloud/managed_profile_cache.h"
#include "model/control.h"
#include "model/profile.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace qv {

// What activation needs of the core (the core facade in the application).
class ManagedCoreControl {
public:
    virtual ~ManagedCoreControl() = default;
    // "" when the file is a valid configuration, else the core's answer.
    virtual QCoro::Task<QString> validateConfig(QString path) = 0;
    // Loads the core configuration file; "" or the core's answer.
    virtual QCoro::Task<QString> setupConfig(SetupParams params) = 0;
    virtual QCoro::Task<ProxiesData> getProxies() = 0;
    // The core answered "tun_start_failed".
    virtual void tunStartFailed() {}
};

enum class ManagedProfileActivationStatus {
    activated, busy, candidateReadFailed, validationFailed, loadFailed, cacheCommitFailed, rollbackFailed
};
[[nodiscard]] QString activationStatusName(ManagedProfileActivationStatus status);

struct ManagedProfileActivationResult {
    ManagedProfileActivationStatus status = ManagedProfileActivationStatus::activated;
    QString message;
    std::optional<QString> rollbackError;
    std::optional<QString> cacheErrorCode;
};

class ManagedProfileProjectionException : public AppError {
public:
    using AppError::AppError;
};

inline constexpr char kManagedProfilePlaceholder[] = "# Quorvel managed profile. Connection details are loaded securely.\n"
                                                     "proxies: []\nproxy-groups: []\nrules: []\n";

struct ManagedGroupState {
    QString now;
    std::vector<QString> all;
};
// The core's group `name` (always "Proxy"); none for any unexpected answer.
QCoro::Task<std::optional<ManagedGroupState>> readManagedProxyState(ManagedCoreControl &core, QString name);

class ManagedRuntimeConfigStore {
public:
    ManagedRuntimeConfigStore(ManagedProfileCache &cache, ManagedCoreControl &core, QString coreConfigFile);

    QCoro::Task<ManagedProfileActivationResult> activateCandidate(StagedProfileCandidate handle, bool rewrite,
                                                                  SetupParams params, QDateTime serverTime);
    using CommitStep = std::function<QCoro::Task<>()>;
    QCoro::Task<ManagedProfileActivationResult> stageRuntimeConfig(ProfileArtifactSet set, SetupParams params, QString token,
                                                                   CommitStep commit, std::function<void()> discard);
    QCoro::Task<> commitCandidate(StagedProfileCandidate handle, bool rewrite, QDateTime serverTime);
    void discardCandidate(const StagedProfileCandidate &handle);

    // Set while one activation runs; a second one answers `busy`.
    bool activationGuard = false;

private:
    void checkHandle(const StagedProfileCandidate &handle) const;
    QCoro::Task<ProfileArtifactSet> loadStagedCandidate(StagedProfileCandidate handle);
    QCoro::Task<> preflightCandidate(StagedProfileCandidate handle, bool rewrite);
    QCoro::Task<> checkCollision(QString storedDir, StagedProfileCandidate handle, bool rewrite);
    QCoro::Task<std::optional<QString>> rollbackRuntimeConfig(std::optional<QByteArray> baseline, SetupParams params,
                                                             QString token);
    QCoro::Task<std::optional<QString>> verifyManagedSelection(QString runtimeYaml, SetupParams params);

    ManagedProfileCache &m_cache;
    ManagedCoreControl &m_core;
    QString m_coreConfigFile;
    // The diagnostics operation the store works for: the one current when it was made.
    std::optional<qint64> m_operation;
    // The compiled section of the configuration being activated; its "Proxy"
    // group is what the core must show after the load.
    std::optional<Json> m_expectedSection;
};

// What the projection reads and writes of the application's profiles.
struct ProfileStoreBinding {
    QString managedProfileFile;
    std::function<std::optional<Profile>()> readProfile;
    std::function<QCoro::Task<>(Profile)> saveProfile;
    std::function<void(Profile)> replaceInState;
    std::function<void(qint64)> selectProfile;
};

QCoro::Task<> projectManagedProfile(const ProfileStoreBinding &binding, ProfileArtifactSet set, QDateTime validatedAt,
                                    bool selectionReset = false);

} // namespace qv
