/*
 * Runs the cloud account's life: restoring, starting and ending a session, reacting when the
 * service rejects it, and refreshing the client configuration. The session manager is built on
 * first need and shared by these flows, which report through setState(). They are coroutines, so
 * the client may be destroyed or overtaken while they wait: m_alive tells a resumed flow to stop,
 * m_busy keeps the user's flows apart, and m_operation numbers them so that an outdated one does
 * not publish. Ending a session involves stopping the managed profile first. The factory at the
 * end builds the client from the build's settings, or returns null.
 */
#include "cloud/account_client.h"
#include "platform/credential_methods.h"

#include "cloud/account_session.h"
#include "cloud/cloud_errors.h"
#include "cloud/control_endpoint.h"
#include "cloud/control_plane_client.h"
#include "cloud/https_transport.h"
#include "cloud/credential_channel.h"
#include "cloud/diagnostics.h"
#include "cloud/entry_manifest_service.h"
#include "model/util_error.h"
#include "cloud/sync_api.h"
#include "model/one_shot.h"
#include "platform/channels.h"
#include "storage/preferences_store.h"

#include "cloud_build_settings.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSslCertificate>

Q_LOGGING_CATEGORY(lcAccount, "quorvel.cloud.account")

namespace qv {
namespace {

AuthUser authUser(const AccountUser &user)
{
    return AuthUser{user.displayName, user.maskedAccount, accountStatusName(user.status)};
}

QuorvelAuthState phaseState(QuorvelAuthPhase phase, std::optional<QString> errorCode = std::nullopt)
{
    QuorvelAuthState s;
    s.phase = phase;
    s.errorCode = std::move(errorCode);
    return s;
}

// Built from an empty state, so an error code or request id from an earlier attempt does not
// survive a sign-in. The published session is made from the profile subject alone.
QuorvelAuthState signedInState(const ControlPlaneSession &session)
{
    QuorvelAuthState s;
    s.phase = QuorvelAuthPhase::signedIn;
    s.profileSubject = session.profileSubject;
    s.session = std::make_shared<const CloudSession>(CloudSession{session.profileSubject});
    s.user = authUser(session.user);
    return s;
}

// Rethrows the error to sort it by type. A configuration error becomes `unconfigured` with its own
// code; anything else becomes `failed` with the code controlPlaneErrorCode() gives it.
QuorvelAuthState failureState(const std::exception_ptr &error)
{
    QuorvelAuthState s;
    try {
        std::rethrow_exception(error);
    } catch (const QuorvelConfigurationException &e) {
        s.phase = QuorvelAuthPhase::unconfigured;
        s.errorCode = e.code();
        return s;
    } catch (const QuorvelApiException &e) {
        // Notes the request id and falls through to the common `failed` ending below.
        s.requestId = e.requestId();
    } catch (...) {
    }
    s.phase = QuorvelAuthPhase::failed;
    s.errorCode = controlPlaneErrorCode(error);
    return s;
}

} // namespace

// m_client is moved out of m_parts, which relies on m_parts being declared, and so initialised,
// before it.
AccountCloudClient::AccountCloudClient(Parts parts) : m_parts(std::move(parts)), m_client(std::move(m_parts.client))
{
    // The build's defaults stand until the cache or the service supplies a configuration.
    m_config = ClientConfigRecord::defaults(m_parts.build);
}

AccountCloudClient::~AccountCloudClient()
{
    *m_alive = false;
    // Disposed explicitly, since a suspended coroutine may still hold its own shared_ptr and keep
    // the manager alive.
    if (m_manager)
        m_manager->dispose();
}

PreferencesStore &AccountCloudClient::preferences() const
{
    return m_parts.preferences ? *m_parts.preferences : PreferencesStore::instance();
}

DiagnosticsRecorder &AccountCloudClient::recorder() const
{
    return m_parts.recorder ? *m_parts.recorder : DiagnosticsRecorder::shared();
}

// With a request deadline of 30 s, a restoreTimeout of 20 s becomes 31 s, while one of 45 s stays
// as it is.
std::chrono::milliseconds AccountCloudClient::effectiveRestoreTimeout() const
{
    // The restore outlasts one whole request: a refresh the service has
    // taken must get the chance to commit its new tokens.
    return std::max(m_parts.restoreTimeout, m_parts.requestDeadline + std::chrono::milliseconds(1000));
}

// The member is set first and the signal comes last, so a slot of stateChanged() finds the new
// state both here and with the publisher.
void AccountCloudClient::setState(QuorvelAuthState state)
{
    m_state = std::move(state);
    if (m_parts.publishAuth)
        m_parts.publishAuth(m_state);
    emit stateChanged();
}

// Without a manager there is no session that could have failed to be stored, so the answer is
// true.
bool AccountCloudClient::sessionKept() const { return !m_manager || m_manager->sessionKept(); }

// Returns the shared manager, creating it on the first call. Failures are thrown, so a caller that
// gets a result need not test it for null.
QCoro::Task<std::shared_ptr<ControlPlaneSessionManager>> AccountCloudClient::sessionManager()
{
    if (m_manager)
        co_return std::shared_ptr<ControlPlaneSessionManager>(m_manager);
    // Checked only while no manager exists. The exception type matters: failureState() turns it
    // into `unconfigured` rather than `failed`.
    if (!BuildConfig::isValid(m_parts.build) || !m_client || !isCoreBuildIdentity(m_parts.coreBuildIdentity))
        throw QuorvelConfigurationException(QStringLiteral("missing_or_invalid_build_configuration"));
    std::shared_ptr<bool> alive = m_alive;
    auto identifying = loadOrCreateInstallationId(preferences());
    const QString installationId = co_await std::move(identifying);
    // The client went away while the id was loading. The flag is a local copy of the shared_ptr,
    // so it can still be read when the members cannot.
    if (!*alive)
        throw SessionUnavailableException(QStringLiteral("session_changed"));
    // Tested again after the wait: two callers may both have found no manager and loaded the id.
    // The first to resume creates it and the second takes that one, so there are not two managers
    // over one stored session.
    if (!m_manager) {
        auto secrets = std::make_shared<SecureCredentialStore>();
        auto store = std::make_shared<SessionStore>(secrets, &preferences(), [] { return credentialStoreIsPersistent(); });
        ControlPlaneSessionManager::Options options;
        options.timers = m_parts.timers;
        options.recorder = m_parts.recorder;
        m_manager = ControlPlaneSessionManager::create(
            m_client, store,
            describeClient(installationId, m_parts.build.applicationVersion, m_parts.build.architecture,
                           m_parts.coreBuildIdentity),
            options);
        // Connected before the manager is handed out, so a rejection during its first use is
        // heard.
        watch(m_manager);
    }
    co_return std::shared_ptr<ControlPlaneSessionManager>(m_manager);
}

QCoro::Task<std::shared_ptr<SyncClient>> AccountCloudClient::syncClient()
{
    auto getting = sessionManager();
    std::shared_ptr<ControlPlaneSessionManager> manager = co_await std::move(getting);
    // A SyncClient is tied to one manager. After resetCredentialAccess() has replaced the manager,
    // the cached client no longer matches and a new one is made.
    if (!m_sync || m_sync->sessions() != manager)
        m_sync = std::make_shared<SyncClient>(manager);
    co_return std::shared_ptr<SyncClient>(m_sync);
}

void AccountCloudClient::watch(const std::shared_ptr<ControlPlaneSessionManager> &manager)
{
    // A plain pointer, as a shared_ptr captured in the manager's own connection would keep the
    // manager alive. It also identifies the sender: a rejection counts only if it comes from the
    // current manager, for the current generation, with no session held. One reported for
    // generation 3 is ignored once the manager is at 4.
    ControlPlaneSessionManager *watched = manager.get();
    connect(watched, &ControlPlaneSessionManager::sessionRejected, this,
            [this, watched](const QString &reason, qint64 generation) {
                // A session found ended while "Sign in again" logs it out is
                // that sign-out's to finish.
                if (m_manager.get() != watched || watched->generation() != generation || watched->hasSession()
                    || m_endingSession)
                    return;
                onRejected(reason, generation);
            });
}

// Having no stop function counts as stopped. An error from the stop passes through to the caller,
// and each flow treats it differently.
QCoro::Task<> AccountCloudClient::stopManaged()
{
    if (!m_parts.stopManagedProfile)
        co_return;
    auto stopping = m_parts.stopManagedProfile();
    co_await std::move(stopping);
}

// Finishes a session the service has already ended. There is nothing to return to, so it ends in
// `signedOut` whether or not the profile could be stopped; only the code differs.
QCoro::Task<> AccountCloudClient::onRejected(QString reason, qint64)
{
    std::shared_ptr<bool> alive = m_alive;
    // Outdates a restore or sign-in that is still waiting, so its late result is not published
    // over the rejection.
    const qint64 op = ++m_operation;
    m_rejectionInProgress = true;
    // Stays true if the stop fails. restoreSession() then refuses to run, and the next signIn()
    // repeats the stop before it contacts the service.
    m_stopPending = true;
    QuorvelAuthState leaving;
    leaving.phase = QuorvelAuthPhase::signingOut;
    leaving.profileSubject = m_state.profileSubject;
    leaving.errorCode = reason;
    setState(leaving);
    QString code = reason;
    try {
        auto stopping = stopManaged();
        co_await std::move(stopping);
        if (!*alive)
            co_return;
        m_stopPending = false;
    } catch (...) {
        if (!*alive)
            co_return;
        // Replaces the rejection's reason in the final state, since the profile that may still be
        // running is what matters now.
        code = QStringLiteral("managed_profile_stop_failed");
        DiagnosticFacts facts;
        facts.error = std::make_exception_ptr(SessionUnavailableException(code));
        recorder().record(DiagnosticOperation::sync, DiagnosticStage::operation, DiagnosticOutcome::failed, facts);
    }
    // Another flow, such as a sign-out that was already under way, may have taken a newer number
    // and published its own ending.
    if (m_operation == op) {
        setState(phaseState(QuorvelAuthPhase::signedOut, code));
    }
    // Cleared even when this run was overtaken; otherwise restoring, signing in and signing out
    // would stay refused.
    m_rejectionInProgress = false;
}

QCoro::Task<> AccountCloudClient::restoreSession()
{
    // Also refuses while a stop is owed from an earlier rejection, so a restore does not bring a
    // session back over a profile that was to be stopped.
    if (m_busy || m_rejectionInProgress || m_stopPending)
        co_return;
    std::shared_ptr<bool> alive = m_alive;
    m_busy = true;
    const qint64 op = ++m_operation;
    setState(phaseState(QuorvelAuthPhase::checking));
    try {
        auto getting = sessionManager();
        std::shared_ptr<ControlPlaneSessionManager> manager = co_await std::move(getting);
        auto restoring = awaitWithTimeout(manager->refreshSession(), effectiveRestoreTimeout());
        // Two levels of optional: the outer one is empty when the time ran out, the inner one when
        // the refresh ended without a session. The first is a failure, the second a plain
        // signed-out state.
        const std::optional<std::optional<ControlPlaneSession>> restored = co_await std::move(restoring);
        if (!*alive)
            co_return;
        if (!restored) {
            // The manager stays: its refresh may still commit, and the next
            // restore finds the session it stored.
            DiagnosticFacts facts;
            facts.error = std::make_exception_ptr(
                AppError(QStringLiteral("timeout"), QStringLiteral("The session restore did not finish in time")));
            facts.networkError = QStringLiteral("timeout");
            recorder().record(DiagnosticOperation::restore, DiagnosticStage::operation, DiagnosticOutcome::failed, facts);
            if (m_operation == op) {
                setState(phaseState(QuorvelAuthPhase::failed, QStringLiteral("session_restore_timeout")));
            }
        } else if (m_operation == op) {
            if (*restored)
                setState(signedInState(**restored));
            else
                setState(phaseState(QuorvelAuthPhase::signedOut));
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!*alive)
            co_return;
        DiagnosticFacts facts;
        facts.error = error;
        recorder().record(DiagnosticOperation::restore, DiagnosticStage::operation, DiagnosticOutcome::failed, facts);
        if (m_operation == op) {
            QuorvelAuthState failed = failureState(error);
            // Anything but a configuration error is published under one general code and, below,
            // without its request id. The recorder has already been given the error itself.
            if (failed.phase != QuorvelAuthPhase::unconfigured)
                failed.errorCode = QStringLiteral("session_restore_failed");
            failed.requestId.reset();
            setState(failed);
        }
    }
    // Reached after success, timeout and error alike, because the handler above swallows the
    // exception. The early returns skip it only when the client is gone.
    m_busy = false;
}

// Answers true only if a session was obtained and this sign-in is still the latest operation when
// it ends.
QCoro::Task<bool> AccountCloudClient::signIn(QString account, QString password)
{
    // A pending stop is not a reason to refuse here, unlike in restoreSession(): the sign-in
    // carries it out itself.
    if (m_busy || m_rejectionInProgress || m_state.phase == QuorvelAuthPhase::signedIn) {
        password.fill(QChar(0));
        co_return false;
    }
    // Only the account is trimmed, so one made of blanks counts as empty. The password is used as
    // typed, since spaces may belong to it.
    account = account.trimmed();
    if (account.isEmpty() || password.isEmpty()) {
        setState(phaseState(QuorvelAuthPhase::failed, QStringLiteral("credentials_required")));
        co_return false;
    }
    std::shared_ptr<bool> alive = m_alive;
    m_busy = true;
    const qint64 op = ++m_operation;
    setState(phaseState(QuorvelAuthPhase::signingIn));
    bool ok = false;
    // The whole sign-in is one recorded `login` operation: its stages and
    // the attempts of its request land in the latest sign-in's record, and
    // a failure's event carries the error's report.
    DiagnosticsRecorder &diagnostics = recorder();
    // The exchange empties the parameter as the closure takes the password over, and `mutable`
    // lets the closure give it up in turn. `number` is the recorded operation that the steps
    // inside attach themselves to.
    std::function<QCoro::Task<bool>(qint64)> body = [this, alive, op, account,
                                                     password = std::exchange(password, QString())](qint64 number) mutable
        -> QCoro::Task<bool> {
        // Settles the stop left over from a rejected session. If it fails again, the exception
        // ends the sign-in before the credentials are used, and m_stopPending stays set.
        if (m_stopPending) {
            auto stopping = stopManaged();
            co_await std::move(stopping);
            m_stopPending = false;
        }
        std::function<QCoro::Task<std::shared_ptr<ControlPlaneSessionManager>>()> manage = [this] { return sessionManager(); };
        // Getting the manager is recorded as a step of its own, so a failure in the configuration
        // or the installation id can be told from a refused login.
        auto getting = inOperation(number, [&] {
            return recorder().runStep(DiagnosticOperation::login, DiagnosticStage::context, std::move(manage));
        });
        std::shared_ptr<ControlPlaneSessionManager> manager = co_await std::move(getting);
        // The password moves on to the manager and the closure is left with an empty string.
        auto signing = inOperation(number, [&] { return manager->signIn(account, std::exchange(password, QString())); });
        const ControlPlaneSession session = co_await std::move(signing);
        // An overtaken sign-in publishes nothing but still returns true from here; the comparison
        // after runOperation() turns that into false.
        if (*alive && m_operation == op)
            setState(signedInState(session));
        co_return true;
    };
    try {
        auto running = diagnostics.runOperation(DiagnosticOperation::login, DiagnosticStage::operation, std::move(body));
        ok = co_await std::move(running);
        if (!*alive)
            co_return false;
        // If this was operation 5 and a rejection has since started operation 6, the caller gets
        // false although the request itself succeeded.
        ok = ok && m_operation == op;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!*alive)
            co_return false;
        if (m_operation == op)
            setState(failureState(error));
    }
    m_busy = false;
    co_return ok;
}

// Stops the managed profile first and logs out second. A failed stop calls the sign-out off with
// the session untouched; a failed logout does not, and its code is shown with `signedOut`.
QCoro::Task<> AccountCloudClient::signOut()
{
    if (m_busy || m_rejectionInProgress)
        co_return;
    std::shared_ptr<bool> alive = m_alive;
    m_busy = true;
    const QuorvelAuthState previous = m_state;
    QuorvelAuthState leaving = previous;
    leaving.phase = QuorvelAuthPhase::signingOut;
    setState(leaving);
    try {
        auto stopping = stopManaged();
        co_await std::move(stopping);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!*alive)
            co_return;
        // Returns to the state before the attempt, user and session included, with the error code
        // added.
        QuorvelAuthState back = previous;
        back.errorCode = controlPlaneErrorCode(error);
        setState(back);
        m_busy = false;
        co_return;
    }
    std::optional<QString> code;
    try {
        // Asks sessionManager() rather than using m_manager, so a manager is created if this run
        // has none yet.
        auto getting = sessionManager();
        std::shared_ptr<ControlPlaneSessionManager> manager = co_await std::move(getting);
        auto leavingTask = manager->signOut();
        co_await std::move(leavingTask);
    } catch (...) {
        code = controlPlaneErrorCode(std::current_exception());
    }
    if (!*alive)
        co_return;
    // A rejection may have arrived during the logout and still be stopping the profile. The new
    // number keeps its ending from replacing this one.
    ++m_operation;
    setState(phaseState(QuorvelAuthPhase::signedOut, code));
    m_busy = false;
}

// Prepares a fresh sign-in with renewed access to the credential store: stop the profile, log out,
// renew the access, drop what was built on the old one. An error in any of these steps brings back
// the previous state with the error's code and returns false.
QCoro::Task<bool> AccountCloudClient::resetCredentialAccess()
{
    if (m_busy || m_rejectionInProgress)
        co_return false;
    std::shared_ptr<bool> alive = m_alive;
    m_busy = true;
    const QuorvelAuthState previous = m_state;
    QuorvelAuthState leaving = previous;
    leaving.phase = QuorvelAuthPhase::signingOut;
    setState(leaving);
    bool ok = false;
    try {
        auto stopping = stopManaged();
        co_await std::move(stopping);
        // The session is ended at the server too, not only forgotten here:
        // "Sign in again" would otherwise leave it usable by anyone holding
        // its tokens. A logout that fails keeps the account (and its
        // session, for the retry) where it was.
        if (m_manager) {
            // A local share keeps the manager alive through the wait, whatever happens to the
            // member.
            std::shared_ptr<ControlPlaneSessionManager> manager = m_manager;
            // Makes the listener set up in watch() ignore a rejection caused by this logout. The
            // guard resets it on every way out of the block, exceptions included, and tests
            // `alive` because the client may be gone by then.
            m_endingSession = true;
            const auto ended = qScopeGuard([this, alive] {
                if (*alive)
                    m_endingSession = false;
            });
            // The stored session that the keyring again will not unlock
            // cannot be read, so it cannot be ended at the server: the
            // user still gets to sign in, the new session held for this
            // run as where no keyring answers. The old one stays stored
            // (a locked entry cannot be removed either).
            bool unreadable = false;
            try {
                auto leavingTask = manager->signOut(true);
                co_await std::move(leavingTask);
            } catch (const ChannelError &e) {
                // Only the locked-storage code is tolerated. Other channel errors go to the outer
                // handler, which keeps the account as it was.
                if (e.code() != QLatin1String(kSecureStorageAccessRequired))
                    throw;
                unreadable = true;
            }
            if (!*alive)
                co_return false;
            if (unreadable)
                qCInfo(lcAccount) << "the stored session could not be unlocked; signing in afresh for this run";
        }
        // Comes after the logout, so a logout that fails leaves the stored session in place for
        // another try.
        auto fresh = credentialFreshLogin();
        co_await std::move(fresh);
        if (!*alive)
            co_return false;
        // Everything that read the storage is built again with the new access.
        if (m_manager)
            m_manager->dispose();
        // The next sessionManager() call builds a new manager. The sync client goes too, as it
        // holds on to the old one.
        m_manager.reset();
        m_sync.reset();
        ++m_operation;
        setState(phaseState(QuorvelAuthPhase::signedOut));
        ok = true;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!*alive)
            co_return false;
        QuorvelAuthState back = previous;
        back.errorCode = controlPlaneErrorCode(error);
        setState(back);
    }
    m_busy = false;
    co_return ok;
}

// Runs one refresh at a time. Callers that arrive during it wait for the signal and get a copy of
// its outcome.
QCoro::Task<ClientConfigRefreshResult> AccountCloudClient::refreshClientConfig()
{
    std::shared_ptr<bool> alive = m_alive;
    if (m_configRefreshing) {
        // A refresh is under way (periodic, on resume, after a change of
        // network): its outcome is this call's too. Answered at once with
        // "not updated", the user's check for updates said it could not
        // check while nothing had failed. A client destroyed meanwhile (the
        // program ending) never resumes this caller.
        co_await qCoro(this, &AccountCloudClient::configRefreshEnded);
        ClientConfigRefreshResult shared = m_lastConfigRefresh;
        shared.attempted = false; // this call asked the service nothing
        co_return shared;
    }
    m_configRefreshing = true;
    auto refreshing = runConfigRefresh();
    ClientConfigRefreshResult result = co_await std::move(refreshing);
    if (!*alive)
        co_return result;
    // The flag and the result are set before the signal, because waiting callers resume on it and
    // read m_lastConfigRefresh. A caller that asks again at that moment can also start a new
    // refresh.
    m_configRefreshing = false;
    m_lastConfigRefresh = result;
    emit configRefreshEnded();
    co_return result;
}

// Loads the cached configuration once, then asks the service. A failed fetch is logged, not
// thrown: the result then has `updated` false and carries the configuration last in force.
QCoro::Task<ClientConfigRefreshResult> AccountCloudClient::runConfigRefresh()
{
    std::shared_ptr<bool> alive = m_alive;
    ClientConfigRefreshResult result;
    result.attempted = true;
    PreferencesStore &store = preferences();
    ClientConfigCache cache(store);
    // Once per client, so a later refresh does not put an older cached record over one already
    // fetched.
    if (!m_configHydrated) {
        m_configHydrated = true;
        auto loading = cache.load();
        const std::optional<ClientConfigRecord> cached = co_await std::move(loading);
        if (!*alive)
            co_return result;
        if (cached) {
            // Published right away, so the application works with the cached values while the
            // fetch is running or if it fails.
            m_config = *cached;
            if (m_parts.publishConfig)
                m_parts.publishConfig(m_config.toState());
        }
    }
    try {
        if (!m_client)
            throw QuorvelConfigurationException(QStringLiteral("missing_or_invalid_build_configuration"));
        auto fetching = fetchClientConfig(*m_client, ClientConfigRecord::defaults(m_parts.build),
                                          m_parts.build.applicationVersion, m_parts.build.architecture,
                                          m_parts.build.releaseChannel);
        const ClientConfigRecord fetched = co_await std::move(fetching);
        if (!*alive)
            co_return result;
        // Assigned after the fetch has completed, so a failure leaves the previous configuration
        // as it was.
        m_config = fetched;
        if (m_parts.publishConfig)
            m_parts.publishConfig(m_config.toState());
        // Has its own handler because a failed save costs only the cache: the fetched
        // configuration is already published, and the refresh still counts as updated.
        try {
            auto saving = cache.save(fetched);
            if (!co_await std::move(saving))
                qCWarning(lcAccount) << "Quorvel client config cache save failed:" << (store.unavailableReason().isEmpty() ? store.lastWriteError() : store.unavailableReason());
        } catch (const std::exception &e) {
            qCWarning(lcAccount) << "Quorvel client config cache save failed:" << e.what();
        }
        result.updated = true;
    } catch (...) {
        if (!*alive)
            co_return result;
        // The error as it stands (its kind, status, code and request id), not only its code.
        QString error = QStringLiteral("unknown error");
        try {
            // Rethrows the exception being handled to get at its text. One not derived from
            // std::exception keeps the "unknown error" set above.
            throw;
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
        }
        qCWarning(lcAccount).noquote() << "Quorvel client config refresh failed:" << error;
    }
    result.config = m_config.toState();
    co_return result;
}

// Accepts lowercase hexadecimal only: 64 digits with a single capital among them, or 63 digits,
// are refused.
bool isCoreBuildIdentity(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(text).hasMatch();
}

// Returns null when the build can have no account. `unusable` is filled only when settings are
// present but cannot be used, which lets the caller tell a broken build from one without an
// account. Both output pointers may be null.
std::unique_ptr<AccountCloudClient> makeAccountCloudClient(AuthStatePublisher publishAuth,
                                                           std::function<void(const ClientConfigState &)> publishConfig,
                                                           QString coreBuildIdentity,
                                                           std::function<QCoro::Task<>()> stopManagedProfile,
                                                           std::unique_ptr<EntryManifestService> *entries,
                                                           std::optional<QString> *unusable,
                                                           const EmbeddedBuildSettings &settings)
{
    // Settings that are there but cannot be used are a fault of this build,
    // named by the configuration's own code in the state and the log; a
    // build without any has no account, and nothing is wrong with it.
    const auto refuse = [&](const QString &code) {
        // A build without a bundle is left out silently: no warning, and `unusable` keeps its
        // value.
        if (settings.sealedBundle.isEmpty())
            return;
        qCWarning(lcAccount).noquote() << "no cloud account in this build:"
                                       << QuorvelConfigurationException(code).what();
        if (unusable)
            *unusable = code;
    };
    const QString unusableBuild = QStringLiteral("missing_or_invalid_build_configuration");
    AccountCloudClient::Parts parts;
    std::unique_ptr<EntryManifestService> service;
    if (!isCoreBuildIdentity(coreBuildIdentity)) {
        qCInfo(lcAccount) << "no cloud account: the core's build identity is missing";
        refuse(unusableBuild);
        return nullptr;
    }
    parts.coreBuildIdentity = std::move(coreBuildIdentity);
    try {
        parts.build = BuildConfig::load(settings);
        if (!BuildConfig::isValid(parts.build)) {
            refuse(unusableBuild);
            return nullptr;
        }
        if (entries) {
            // Without usable discovery addresses the account still works on
            // the seed endpoints; only the entries' repair is missing.
            try {
                // Only an EntryManifestException is tolerated here, leaving `service` empty. Other
                // exceptions reach the outer handlers and end in a null return.
                service = makeLoginEntries(parts.build, PreferencesStore::instance());
            } catch (const EntryManifestException &e) {
                qCWarning(lcAccount) << "no login entries in this build:" << e.code();
            }
        }
        // The client is given a plain pointer to the service, or null without one. Moving the
        // unique_ptr to the caller below does not move the object, so the pointer holds for as
        // long as the caller keeps the service.
        parts.client = ControlPlaneClient::create(service.get(), seedEndpoints(parts.build), {});
    } catch (const QuorvelConfigurationException &e) {
        // A configuration error passes on its own code; other exceptions are logged with their
        // text and reported under the general one.
        refuse(e.code());
        return nullptr;
    } catch (const std::exception &e) {
        qCInfo(lcAccount) << "no cloud account in this build:" << e.what();
        refuse(unusableBuild);
        return nullptr;
    }
    // Handed over after the last refusal, so a null return leaves the caller's pointer unchanged.
    if (entries)
        *entries = std::move(service);
    // A development build pointed at a control plane on this machine
    // trusts that server's CA as well; real builds have no such file.
    const QString localCa = QStringLiteral(QUORVEL_LOCAL_CONTROL_PLANE_CA);
    // An unreadable file is only logged, and the client is still created.
    if (!localCa.isEmpty()) {
        QFile pem(localCa);
        if (pem.open(QIODevice::ReadOnly))
            connectionSettings().extraCaCertificates = QSslCertificate::fromData(pem.readAll(), QSsl::Pem);
        else
            qCWarning(lcAccount) << "cannot read the local control plane's CA" << localCa;
    }
    parts.publishAuth = std::move(publishAuth);
    parts.publishConfig = std::move(publishConfig);
    parts.stopManagedProfile = std::move(stopManagedProfile);
    return std::make_unique<AccountCloudClient>(std::move(parts));
}

} // namespace qv
