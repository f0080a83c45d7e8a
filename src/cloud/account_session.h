#pragma once
// The signed-in cloud account: the session value (ids, tokens, user), its
// keeping in the secure storage, the client's self-description, the saved
// login, and the session manager that leases the session to authorised
// calls, refreshes it single-flight and drops it when the service refuses
// it. Every change of the session runs under one lock and is fenced by a
// generation number: a sign-in, sign-out or rejection that happens while
// older work is in flight wins over that work.

#include "core/config_managed_profile.h"
#include "model/json.h"
#include "model/one_shot.h"

#include <QDateTime>
#include <QMap>
#include <functional>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class QTimeZone;

namespace qv {

class ControlPlaneClient;
class DiagnosticsRecorder;
class PreferencesStore;
class SecureCredentialStore;
class TimerSource;

enum class AccountStatus { active, suspended, disabled };
[[nodiscard]] QString accountStatusName(AccountStatus status);

struct AccountUser {
    QString id;
    QString displayName;
    std::optional<QString> maskedAccount;
    AccountStatus status = AccountStatus::active;
    bool operator==(const AccountUser &) const = default;
    [[nodiscard]] Json toJson() const;
    // DecodeError (format) with the texts the service's contract names.
    [[nodiscard]] static AccountUser fromJson(const Json &object);
};

struct TokenPair {
    QString accessToken;
    QDateTime accessExpiresAt; // UTC
    QString refreshToken;
    QDateTime refreshExpiresAt; // UTC
    bool operator==(const TokenPair &) const = default;
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static TokenPair fromJson(const Json &object);
};

struct ControlPlaneSession {
    QString sessionId;
    QString profileSubject;
    TokenPair tokens;
    AccountUser user;
    bool operator==(const ControlPlaneSession &) const = default;
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static ControlPlaneSession fromJson(const Json &object);
};

// Shared decoding rules of the control plane's answers.
namespace cloudjson {
[[nodiscard]] QString requireString(const Json &object, const char *key);
[[nodiscard]] QDateTime requireInstant(const Json &object, const char *key);
[[nodiscard]] const Json &requireObject(const Json &object, const char *key);
[[nodiscard]] QString isoUtc(const QDateTime &instant);
} // namespace cloudjson

// The session is not there (any more) for the operation that needed it.
class SessionUnavailableException : public SessionUnavailableError {
public:
    explicit SessionUnavailableException(const QString &code);
    // "SessionUnavailableException(<code>)"
    [[nodiscard]] QString text() const { return message(); }
};

inline constexpr auto kSessionCredentialKey = "quorvel.control_plane.session.v1";
inline constexpr auto kSavedLoginCredentialKey = "quorvel.saved_login.v1";
inline constexpr auto kInstallationIdKey = "quorvel.installation_id.v1";

// Beside the session in the secure storage, `markers` (the ordinary
// preferences; none: not kept) records that a session was stored where it
// outlives the run (`keepsSecrets`), with no secret in it. A keyring whose
// unlock the user dismissed answers as if it held nothing; with the mark
// set, that answer is the refusal it is.
inline constexpr auto kSessionStoredMarkerKey = "quorvel.session_stored.v1";
// The same for the login the sign-in dialog saves.
inline constexpr auto kSavedLoginStoredMarkerKey = "quorvel.saved_login_stored.v1";

class SessionStore {
public:
    explicit SessionStore(std::shared_ptr<SecureCredentialStore> secrets, PreferencesStore *markers = nullptr,
                          std::function<bool()> keepsSecrets = {})
        : m_secrets(std::move(secrets)), m_markers(markers), m_keepsSecrets(std::move(keepsSecrets))
    {
    }
    // A stored entry that does not decode is deleted and gives none;
    // failures of the storage pass on. A session stored before that the
    // storage no longer gives fails as the storage's refusal
    // ("secure_storage_access_required"), which asks the user to sign in
    // again; where no keyring answers in this run it gives none. A session
    // read from a keyring sets the mark when it is missing.
    QCoro::Task<std::optional<ControlPlaneSession>> load();
    // `refusalFlagRaised` false: a refusal of the keyring is the caller's
    // alone (it does not ask the user to sign in again).
    QCoro::Task<> save(ControlPlaneSession session, bool refusalFlagRaised = true);
    QCoro::Task<> remove();

private:
    std::shared_ptr<SecureCredentialStore> m_secrets;
    PreferencesStore *m_markers = nullptr;
    std::function<bool()> m_keepsSecrets;
};

// Who the client is, sent with every sign-in; its headers go with every
// account call.
struct ClientDescription {
    QString installationId;
    QString platform = QStringLiteral("linux");
    QString arch;
    QString osVersion;
    QString appVersion;
    QString coreVersion; // 64 lower-case hex digits
    QString locale;
    QString timezone;
    [[nodiscard]] Json toJson() const;
    // "X-Client-Version", "X-Client-Platform", "X-Client-Arch".
    [[nodiscard]] QMap<QString, QString> headers() const;
};

// The installation id in the ordinary preferences: a stored lower-case
// version-4 UUID is kept, anything else replaced. Fails with AppError
// "installation_id_unsaved" when the new id cannot be written.
QCoro::Task<QString> loadOrCreateInstallationId(PreferencesStore &preferences);
// The description of this machine and build with the given installation id.
// "UTC" for the UTC zone under any of its names, else the zone's own id.
[[nodiscard]] QString clientTimeZoneName(const QTimeZone &zone);
[[nodiscard]] ClientDescription describeClient(QString installationId, QString appVersion, QString arch,
                                             QString coreVersion);

// The login the user asked us to remember. It exists only in the secure
// storage; reading a malformed entry fails with DecodeError "Invalid saved login".
struct SavedLogin {
    QString account;
    QString password;
};
QCoro::Task<std::optional<SavedLogin>> readSavedLogin(std::shared_ptr<SecureCredentialStore> secrets);
QCoro::Task<> writeSavedLogin(std::shared_ptr<SecureCredentialStore> secrets, SavedLogin login);
QCoro::Task<> deleteSavedLogin(std::shared_ptr<SecureCredentialStore> secrets);

class ControlPlaneSessionManager;

// What an authorised call carries: the session and the generation it was
// leased in.
struct SessionLease {
    ControlPlaneSession session;
    qint64 generation = 0;
    const ControlPlaneSessionManager *manager = nullptr;
};

class ControlPlaneSessionManager : public QObject, public std::enable_shared_from_this<ControlPlaneSessionManager> {
    Q_OBJECT
public:
    struct Options {
        TimerSource *timers = nullptr;           // the process-wide source when none
        DiagnosticsRecorder *recorder = nullptr; // the shared recorder when none
        std::chrono::seconds refreshMargin{30};
    };
    // The manager keeps the request layer alive while a refresh it started runs.
    static std::shared_ptr<ControlPlaneSessionManager> create(std::shared_ptr<ControlPlaneClient> client,
                                                              std::shared_ptr<SessionStore> store,
                                                              ClientDescription description, Options options);
    ~ControlPlaneSessionManager() override;

    // Reads the store once; "session_changed" after dispose.
    QCoro::Task<std::optional<ControlPlaneSession>> currentSession();
    [[nodiscard]] bool isLeaseCurrent(const SessionLease &lease) const;
    void assertLeaseCurrent(const SessionLease &lease) const;
    // A lease with a fresh access token (refreshing first when needed);
    // "not_authenticated" without a session, "session_changed" when it moved.
    QCoro::Task<SessionLease> acquireLease();
    // After a 401 on a call made with `lease`: a lease with a newer token.
    QCoro::Task<SessionLease> leaseAfterUnauthorized(SessionLease lease);
    // Start-up and resume: the session (refreshed when stale) or none.
    QCoro::Task<std::optional<ControlPlaneSession>> refreshSession();
    // True when this call rejected the session (then `sessionRejected` was emitted).
    QCoro::Task<bool> rejectSession(SessionLease lease, QString reason = QStringLiteral("session_rejected"));
    // `signedInNow`: the session of a sign-in the server just accepted,
    // held for this run when the keyring refuses it.
    QCoro::Task<> commitSession(ControlPlaneSession session, qint64 generation, bool signedInNow = false);
    // The account is trimmed by the caller; the password is sent as given.
    // A session the keyring refuses to take (its unlock prompt dismissed)
    // still signs in, for this run only: see `sessionKept`.
    QCoro::Task<ControlPlaneSession> signIn(QString account, QString password);
    // False after a sign-in whose session the keyring did not take: the
    // next start will not find it.
    [[nodiscard]] bool sessionKept() const { return m_sessionKept; }
    // The local session is gone afterwards even when the logout call failed
    // (that failure is passed on), unless `keepOnFailure`: then a logout the
    // server did not take leaves the session for a retry, one it refused as
    // unknown (401) counts as done.
    QCoro::Task<> signOut(bool keepOnFailure = false);
    void dispose();

    [[nodiscard]] qint64 generation() const { return m_generation; }
    [[nodiscard]] bool hasSession() const { return m_session.has_value(); }
    [[nodiscard]] const ClientDescription &description() const { return m_description; }
    [[nodiscard]] const std::shared_ptr<ControlPlaneClient> &client() const { return m_client; }

signals:
    void sessionRejected(const QString &reason, qint64 generation);

private:
    struct RefreshFlight;
    ControlPlaneSessionManager() = default;
    [[nodiscard]] QDateTime now() const;
    [[nodiscard]] bool isFresh(const ControlPlaneSession &s) const;
    [[nodiscard]] bool refreshExpired(const ControlPlaneSession &s) const;
    [[nodiscard]] SessionLease lease(const ControlPlaneSession &s, qint64 generation) const;
    QCoro::Task<ControlPlaneSession> ensureFreshSession(ControlPlaneSession s, qint64 generation);
    QCoro::Task<ControlPlaneSession> performRefresh(ControlPlaneSession s, qint64 generation);
    [[nodiscard]] DiagnosticsRecorder &recorder() const;

    std::shared_ptr<ControlPlaneClient> m_client;
    std::shared_ptr<SessionStore> m_store;
    ClientDescription m_description;
    Options m_options;
    std::optional<ControlPlaneSession> m_session;
    bool m_loaded = false;
    std::shared_ptr<RefreshFlight> m_flight;
    qint64 m_generation = 0;
    std::optional<qint64> m_pendingSignIn;
    bool m_disposed = false;
    bool m_sessionKept = true;
    AsyncLock m_lock;
};

} // namespace qv
