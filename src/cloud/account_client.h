#pragma once
// The cloud account of a build that has its cloud settings: restores the
// stored session at start, signs in and out, follows rejections of the
// session, refreshes the client configuration (cached in the preferences)
// and hands the sync client to the managed profile. It publishes the
// sign-in state and the client configuration through its creator's
// callbacks, as the signed-out stand-in does.

#include "cloud/build_config.h"
#include "cloud/client_config.h"
#include "cloud/cloud_services.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

namespace qv {

class ControlPlaneClient;
class EntryManifestService;
class ControlPlaneSessionManager;
class DiagnosticsRecorder;
class PreferencesStore;
class SecureCredentialStore;
class SyncClient;
class TimerSource;

class AccountCloudClient final : public QObject, public CloudClient {
    Q_OBJECT
public:
    struct Parts {
        QuorvelBuildConfig build;
        std::unique_ptr<ControlPlaneClient> client;
        PreferencesStore *preferences = nullptr; // the process-wide store when none
        AuthStatePublisher publishAuth;
        std::function<void(const ClientConfigState &)> publishConfig;
        // Stops the managed profile before a sign-out and before a sign-in
        // that follows a rejection; none: nothing to stop.
        std::function<QCoro::Task<>()> stopManagedProfile;
        // A restore gives up on waiting after this long, but never before a
        // request could have ended: a refresh the service accepted is
        // committed even when the restore stopped waiting.
        std::chrono::milliseconds restoreTimeout{20000};
        std::chrono::milliseconds requestDeadline{24000};
        TimerSource *timers = nullptr;
        DiagnosticsRecorder *recorder = nullptr;
        // The build identity of the core shipped with the program (64
        // lower-case hexadecimal digits), sent as the client's core version;
        // anything else leaves the build unconfigured.
        QString coreBuildIdentity;
    };
    explicit AccountCloudClient(Parts parts);
    ~AccountCloudClient() override;

    QCoro::Task<> restoreSession() override;
    QCoro::Task<ClientConfigRefreshResult> refreshClientConfig() override;
    // False when refused (busy, already signed in) or failed; the state
    // carries the error code.
    QCoro::Task<bool> signIn(QString account, QString password) override;
    // False while the session of this run's sign-in is held in memory only
    // (the keyring refused it).
    [[nodiscard]] bool sessionKept() const;
    QCoro::Task<> signOut();
    // The recovery when the secure storage asks for access.
    QCoro::Task<bool> resetCredentialAccess();

    // The one session manager (built on first use) and the sync client the
    // managed profile calls.
    QCoro::Task<std::shared_ptr<ControlPlaneSessionManager>> sessionManager();
    QCoro::Task<std::shared_ptr<SyncClient>> syncClient();

    [[nodiscard]] const QuorvelAuthState &state() const { return m_state; }
    [[nodiscard]] const QuorvelBuildConfig &buildConfig() const { return m_parts.build; }
    [[nodiscard]] const ClientConfigRecord &clientConfig() const { return m_config; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] std::chrono::milliseconds effectiveRestoreTimeout() const;

signals:
    void stateChanged();
    // A refresh of the client configuration ended; callers that came while
    // it ran share its outcome.
    void configRefreshEnded();

private:
    void setState(QuorvelAuthState state);
    void watch(const std::shared_ptr<ControlPlaneSessionManager> &manager);
    QCoro::Task<> onRejected(QString reason, qint64 generation);
    [[nodiscard]] PreferencesStore &preferences() const;
    [[nodiscard]] DiagnosticsRecorder &recorder() const;
    QCoro::Task<> stopManaged();
    QCoro::Task<ClientConfigRefreshResult> runConfigRefresh();

    Parts m_parts;
    QuorvelAuthState m_state;
    ClientConfigRecord m_config;
    std::shared_ptr<ControlPlaneClient> m_client; // shared with the session manager
    std::shared_ptr<ControlPlaneSessionManager> m_manager;
    std::shared_ptr<SyncClient> m_sync;
    bool m_busy = false;
    bool m_rejectionInProgress = false;
    bool m_endingSession = false; // "Sign in again" is logging the session out
    bool m_stopPending = false;
    qint64 m_operation = 0;
    bool m_configHydrated = false;
    bool m_configRefreshing = false;
    ClientConfigRefreshResult m_lastConfigRefresh;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The account of this build: none when its cloud settings are missing or
// unusable (then the signed-out stand-in stays).
// `stopManagedProfile` stops the managed profile before a sign-out. When
// `entries` is given it receives the build's entry-manifest service, which
// the account's requests then take their endpoints from; it must outlive
// the account.
// `coreBuildIdentity` is the core's identity recorded at start. When the
// build was given cloud settings it cannot use, `unusable` (when given)
// receives the configuration failure's code ("invalid_protected_entries",
// "invalid_entry_discovery_configuration" or
// "missing_or_invalid_build_configuration"), which the signed-out stand-in
// then shows; a build without any settings leaves it empty.
[[nodiscard]] std::unique_ptr<AccountCloudClient>
makeAccountCloudClient(AuthStatePublisher publishAuth, std::function<void(const ClientConfigState &)> publishConfig,
                       QString coreBuildIdentity, std::function<QCoro::Task<>()> stopManagedProfile = {},
                       std::unique_ptr<EntryManifestService> *entries = nullptr, std::optional<QString> *unusable = nullptr,
                       const EmbeddedBuildSettings &settings = EmbeddedBuildSettings::builtIn());
// 64 lower-case hexadecimal digits.
[[nodiscard]] bool isCoreBuildIdentity(const QString &text);

} // namespace qv
