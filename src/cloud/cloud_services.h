#pragma once
// What the application needs of the cloud account and of the managed
// profile (id -1): the sign-in state, the client configuration with its
// refresh, the lock shared by every apply of a configuration, and the
// managed-profile restore and sync.
//
// The cloud layer installs the real services. Until then the client is
// signed out: `SignedOutCloudClient` and `SignedOutManagedProfileService`
// give the behaviour of a machine without an account (no session, no
// managed profile, a refresh that did not run).

#include "model/one_shot.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

class ManagedProfileSource;

// `idle`: nothing has run yet; `checking` is the check of the stored
// session at start; `unconfigured`: the build cannot reach its service.
enum class QuorvelAuthPhase { idle, checking, signedOut, signingIn, signedIn, signingOut, unconfigured, failed };
// The value's name: "idle", "checking", "signedOut", ...
[[nodiscard]] QString authPhaseName(QuorvelAuthPhase phase);

// What the account card shows of the signed-in user.
struct AuthUser {
    QString displayName;
    std::optional<QString> maskedAccount;
    QString status; // "active", "suspended", "disabled"
    bool operator==(const AuthUser &) const = default;
};

// The object of one cloud session. Only its identity matters here: a set-up
// remembers the session it started under and writes the managed profile's
// configuration only when the same object is still current.
struct CloudSession {
    QString subject;
};

struct QuorvelAuthState {
    QuorvelAuthPhase phase = QuorvelAuthPhase::idle;
    std::optional<QString> profileSubject;
    std::shared_ptr<const CloudSession> session;
    std::optional<AuthUser> user;
    // Why the last operation failed or the session ended ("unauthorized",
    // "network", "session_rejected", ...); the account pages word it.
    std::optional<QString> errorCode;
    std::optional<QString> requestId;

    bool operator==(const QuorvelAuthState &o) const
    {
        return phase == o.phase && profileSubject == o.profileSubject && session.get() == o.session.get() && user == o.user
            && errorCode == o.errorCode && requestId == o.requestId;
    }
};

// The fields of the cloud's client configuration that the update check reads.
struct ClientConfig {
    bool releaseEnabled = false;            // "release_enabled"
    std::optional<QString> updateDownloadUrl; // "update_download_url"
    QString latestVersion;                  // "latest_version"
    std::optional<QString> updateMessage;   // "update_message"
    bool operator==(const ClientConfig &) const = default;
};

struct ClientConfigState {
    static constexpr qint64 kMinIntervalSeconds = 300;
    static constexpr qint64 kMaxIntervalSeconds = 604800;
    // "managed_profile_refresh_interval_seconds", 4 hours by default.
    qint64 managedProfileRefreshIntervalSeconds = 4 * 3600;
    // "client_config_refresh_interval_seconds", 8 hours by default.
    qint64 clientConfigRefreshIntervalSeconds = 8 * 3600;
    std::optional<ClientConfig> config;
    bool operator==(const ClientConfigState &) const = default;
};

// What a refresh of the client configuration did: the configuration now in
// effect, whether the service answered, and whether this call asked the
// service itself (not when it shared a refresh already running).
struct ClientConfigRefreshResult {
    ClientConfigState config;
    bool updated = false;
    bool attempted = false;
};

// A version text split into its core numbers and pre-release parts; build
// metadata is dropped. None unless the text is an optional "v"/"V", two to
// four dot-separated decimal numbers, an optional "-pre.release" and an
// optional "+build".
struct SemanticVersion {
    std::vector<qint64> core;
    std::optional<std::vector<QString>> preRelease;
    bool operator==(const SemanticVersion &) const = default;
};
[[nodiscard]] std::optional<SemanticVersion> parseSemanticVersion(const QString &text);

class CloudClient {
public:
    virtual ~CloudClient() = default;
    // Restores the saved session at start-up. Failures are kept in the auth
    // state; they never reach the caller.
    virtual QCoro::Task<> restoreSession() = 0;
    virtual QCoro::Task<ClientConfigRefreshResult> refreshClientConfig() = 0;
    // True when signed in; otherwise the auth state says why. A client
    // without an account (the default) never signs in.
    virtual QCoro::Task<bool> signIn(QString account, QString password);
};

class ManagedProfileService {
public:
    virtual ~ManagedProfileService() = default;
    // Held by every write-and-apply of a configuration, the managed-profile
    // apply, restore and sign-out deactivation; no time-out.
    AsyncLock &lock() { return *m_lock; }
    // The same lock, for work that may outlive this service: a guard taken
    // through it releases into a lock that still exists.
    [[nodiscard]] std::shared_ptr<AsyncLock> sharedLock() const { return m_lock; }
    // Restores the cached active managed profile when signed in. Failures
    // stay in the service's state.
    virtual QCoro::Task<> restoreAtStart() = 0;
    // True when the managed profile was synchronised.
    virtual QCoro::Task<bool> syncWithDiagnostics(QDateTime nowUtc) = 0;
    // Where the configuration builder reads the active managed profile's
    // compiled configuration; null: signed out, there is none.
    [[nodiscard]] virtual std::shared_ptr<ManagedProfileSource> compiledConfigSource() { return nullptr; }

private:
    std::shared_ptr<AsyncLock> m_lock = std::make_shared<AsyncLock>();
};

// The cloud layer sits below the application state, so it reports the
// sign-in state through this callback; the application publishes it.
using AuthStatePublisher = std::function<void(const QuorvelAuthState &)>;

// The client of a build that has no usable account. Without cloud settings
// the machine is simply signed out; a build whose settings are there but
// unusable (`configurationCode`) shows as unconfigured. A sign-in can never
// reach a service and always ends unconfigured, with that code or
// "missing_or_invalid_build_configuration".
class SignedOutCloudClient final : public CloudClient {
public:
    explicit SignedOutCloudClient(AuthStatePublisher publish, std::optional<QString> configurationCode = std::nullopt)
        : m_publish(std::move(publish)), m_configurationCode(std::move(configurationCode))
    {
    }
    QCoro::Task<> restoreSession() override;
    QCoro::Task<ClientConfigRefreshResult> refreshClientConfig() override;
    QCoro::Task<bool> signIn(QString account, QString password) override;

private:
    AuthStatePublisher m_publish;
    std::optional<QString> m_configurationCode;
};

class SignedOutManagedProfileService final : public ManagedProfileService {
public:
    QCoro::Task<> restoreAtStart() override;
    QCoro::Task<bool> syncWithDiagnostics(QDateTime nowUtc) override;
};

} // namespace qv
