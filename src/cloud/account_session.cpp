/*
 * Keeps the signed-in session: converts it to and from JSON, stores it as a secret with a mark in
 * the preferences, and hands out leases for requests to run under. A generation counter goes up at
 * sign-in, sign-out, rejection and disposal. Leases and refreshes carry the generation they began
 * with, so work from before such a change ends with session_changed. Loading, committing,
 * rejecting and clearing share one async lock; network requests run outside it, hence the
 * generation checks after suspensions. Concurrent callers share one token refresh. The saved login
 * is a separate secret.
 */
#include "cloud/account_session.h"

#include "cloud/cloud_errors.h"
#include "cloud/control_plane_client.h"
#include "cloud/credential_channel.h"
#include "platform/channels.h"
#include "storage/preferences_store.h"
#include "cloud/diagnostics.h"
#include "model/timer_source.h"
#include "model/util_error.h"
#include "storage/preferences_store.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>
#include <QSet>
#include <QTimeZone>

namespace qv {

namespace cloudjson {


// An empty string is refused like a missing key or a wrong type. On a value that is not an object,
// find() yields end(), so that case also ends in the format error.
QString requireString(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string &>().empty())
        throw formatError(QString::fromLatin1(key) + QStringLiteral(" must be a non-empty string"));
    return QString::fromStdString(it->get<std::string>());
}

// Reads an ISO-8601 text and normalizes it to UTC: 12:00:00+02:00 becomes 10:00:00Z. A text
// without an offset is taken as local time by Qt before the conversion. A missing key leaves
// `parsed` invalid and fails with the same error as an unreadable text.
QDateTime requireInstant(const Json &object, const char *key)
{
    const auto it = object.find(key);
    QDateTime parsed;
    if (it != object.end() && it->is_string())
        parsed = QDateTime::fromString(QString::fromStdString(it->get<std::string>()), Qt::ISODateWithMs);
    if (!parsed.isValid())
        throw formatError(QString::fromLatin1(key) + QStringLiteral(" must be an ISO-8601 timestamp"));
    return parsed.toUTC();
}

// Returns a reference into the passed value, which must therefore outlive its use.
const Json &requireObject(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_object())
        throw formatError(QString::fromLatin1(key) + QStringLiteral(" must be an object"));
    return *it;
}

// Writes milliseconds and a trailing Z, a form requireInstant reads back to the same instant, so
// stored expiry times survive a restart unchanged.
QString isoUtc(const QDateTime &instant)
{
    return instant.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace cloudjson

using namespace cloudjson;

// ---- values ------------------------------------------------------------------

QString accountStatusName(AccountStatus status)
{
    switch (status) {
    case AccountStatus::active:
        return QStringLiteral("active");
    case AccountStatus::suspended:
        return QStringLiteral("suspended");
    case AccountStatus::disabled:
        return QStringLiteral("disabled");
    }
    return QStringLiteral("active");
}

// An absent masked account is left out instead of being written as null; fromJson accepts both
// forms.
Json AccountUser::toJson() const
{
    Json j = Json::object();
    j["id"] = id.toStdString();
    j["display_name"] = displayName.toStdString();
    if (maskedAccount)
        j["masked_account"] = maskedAccount->toStdString();
    j["status"] = accountStatusName(status).toStdString();
    return j;
}

// Decodes strictly: a null masked_account counts as absent, but an empty one is an error. A status
// outside the three known names fails the decoding of the whole session, so a new AccountStatus
// value has to be added here and in accountStatusName together.
AccountUser AccountUser::fromJson(const Json &object)
{
    AccountUser user;
    user.id = requireString(object, "id");
    user.displayName = requireString(object, "display_name");
    const auto masked = object.find("masked_account");
    if (masked != object.end() && !masked->is_null()) {
        if (!masked->is_string() || masked->get_ref<const std::string &>().empty())
            throw DecodeError(DecodeError::Kind::Format,
                              QStringLiteral("masked_account must be a non-empty string when present"));
        user.maskedAccount = QString::fromStdString(masked->get<std::string>());
    }
    const QString status = requireString(object, "status");
    if (status == u"active")
        user.status = AccountStatus::active;
    else if (status == u"suspended")
        user.status = AccountStatus::suspended;
    else if (status == u"disabled")
        user.status = AccountStatus::disabled;
    else
        throw DecodeError(DecodeError::Kind::Format, QStringLiteral("Unsupported account status: ") + status);
    return user;
}

Json TokenPair::toJson() const
{
    Json j = Json::object();
    j["access_token"] = accessToken.toStdString();
    j["access_expires_at"] = isoUtc(accessExpiresAt).toStdString();
    j["refresh_token"] = refreshToken.toStdString();
    j["refresh_expires_at"] = isoUtc(refreshExpiresAt).toStdString();
    return j;
}

// Serves both the stored session and the answer to auth/refresh. All four fields are required, so
// a refresh answer that brings a new access token without a refresh token is refused as a whole.
TokenPair TokenPair::fromJson(const Json &object)
{
    TokenPair t;
    t.accessToken = requireString(object, "access_token");
    t.accessExpiresAt = requireInstant(object, "access_expires_at");
    t.refreshToken = requireString(object, "refresh_token");
    t.refreshExpiresAt = requireInstant(object, "refresh_expires_at");
    return t;
}

Json ControlPlaneSession::toJson() const
{
    Json j = Json::object();
    j["session_id"] = sessionId.toStdString();
    j["profile_subject"] = profileSubject.toStdString();
    j["tokens"] = tokens.toJson();
    j["user"] = user.toJson();
    return j;
}

// The login answer and the stored text share this shape. Making a further field mandatory would
// therefore turn sessions stored earlier into corrupt ones, which SessionStore::load deletes.
ControlPlaneSession ControlPlaneSession::fromJson(const Json &object)
{
    ControlPlaneSession s;
    s.sessionId = requireString(object, "session_id");
    s.profileSubject = requireString(object, "profile_subject");
    s.tokens = TokenPair::fromJson(requireObject(object, "tokens"));
    s.user = AccountUser::fromJson(requireObject(object, "user"));
    return s;
}

// The code is what callers branch on, as signOut does; the message merely wraps it, as in
// SessionUnavailableException(session_changed).
SessionUnavailableException::SessionUnavailableException(const QString &code)
    : SessionUnavailableError(code, QStringLiteral("SessionUnavailableException(") + code + QLatin1Char(')'))
{
}

// ---- session store -------------------------------------------------------------

QCoro::Task<std::optional<ControlPlaneSession>> SessionStore::load()
{
    // The outcome depends on the secret and the mark. A readable secret gives the session; an
    // unreadable one is deleted and gives none. With no secret, a mark and a storage that keeps
    // secrets mean the session exists but could not be unlocked, which is an error; without the
    // mark there is simply no session.
    const QString key = QString::fromLatin1(kSessionCredentialKey);
    auto reading = m_secrets->read(key);
    const std::optional<QString> text = co_await std::move(reading);
    // Asked after the read, which is where the storage learns whether a
    // keyring answers at all in this run.
    const bool keeps = !m_keepsSecrets || m_keepsSecrets();
    if (!text) {
        // No keyring this run: nothing was refused, there is simply no saved
        // session to have. The mark stays for the keyring's return.
        if (m_markers && keeps) {
            auto marking = m_markers->getString(QString::fromLatin1(kSessionStoredMarkerKey));
            if ((co_await std::move(marking)).has_value()) {
                CredentialAccess::instance().setRequired(true);
                throw ChannelError(QString::fromLatin1(kSecureStorageAccessRequired),
                                   QStringLiteral("the stored session could not be unlocked"));
            }
        }
        co_return std::nullopt;
    }
    // The handlers only raise a flag because C++ does not allow co_await inside a catch block; the
    // deletion happens after them.
    bool corrupt = false;
    std::optional<ControlPlaneSession> session;
    try {
        const Json parsed = parseJson(*text);
        if (!parsed.is_object())
            throw DecodeError(DecodeError::Kind::Format, QStringLiteral("Stored session must be an object"));
        session = ControlPlaneSession::fromJson(parsed);
    } catch (const DecodeError &) {
        corrupt = true;
    } catch (const Json::exception &) {
        corrupt = true;
    }
    if (corrupt) {
        auto removing = m_secrets->remove(key);
        co_await std::move(removing);
        co_return std::nullopt;
    }
    // A session the keyring still held after a run without one (which
    // cleared the mark) is marked again, so that a later refused unlock is
    // told apart from having no session.
    if (m_markers && m_keepsSecrets && keeps) {
        const QString marker = QString::fromLatin1(kSessionStoredMarkerKey);
        auto marking = m_markers->getString(marker);
        // The mark is looked up first so that an ordinary start does not write the preferences
        // again.
        if (!(co_await std::move(marking)).has_value()) {
            auto setting = m_markers->setString(marker, QStringLiteral("1"));
            co_await std::move(setting);
        }
    }
    co_return session;
}

// Writes the secret first and the mark second: a refused write throws before the mark is touched,
// so the mark keeps describing what was stored earlier. With `refusalFlagRaised` false the write
// goes through the store variant that leaves a refusal to the caller.
QCoro::Task<> SessionStore::save(ControlPlaneSession session, bool refusalFlagRaised)
{
    const QString text = QString::fromStdString(session.toJson().dump());
    SecureCredentialStore quiet = m_secrets->refusalsToCaller();
    SecretStore &secrets = refusalFlagRaised ? static_cast<SecretStore &>(*m_secrets) : quiet;
    auto writing = secrets.write(QString::fromLatin1(kSessionCredentialKey), text);
    co_await std::move(writing);
    if (!m_markers)
        co_return;
    // Without a `m_keepsSecrets` callback the mark is cleared too, since nothing then says that
    // the secret lasts beyond this run.
    const QString marker = QString::fromLatin1(kSessionStoredMarkerKey);
    // A session kept only for this run is not missed at the next start.
    if (m_keepsSecrets && m_keepsSecrets()) {
        auto marking = m_markers->setString(marker, QStringLiteral("1"));
        co_await std::move(marking);
    } else {
        auto clearing = m_markers->remove(marker);
        co_await std::move(clearing);
    }
}

// The secret goes first. If its removal throws, the mark remains and still tells the next load
// that a session may be in the storage.
QCoro::Task<> SessionStore::remove()
{
    auto removing = m_secrets->remove(QString::fromLatin1(kSessionCredentialKey));
    co_await std::move(removing);
    if (m_markers) {
        auto clearing = m_markers->remove(QString::fromLatin1(kSessionStoredMarkerKey));
        co_await std::move(clearing);
    }
}

// ---- client description, installation id, saved login --------------------------

Json ClientDescription::toJson() const
{
    Json j = Json::object();
    j["installation_id"] = installationId.toStdString();
    j["platform"] = platform.toStdString();
    j["arch"] = arch.toStdString();
    j["os_version"] = osVersion.toStdString();
    j["app_version"] = appVersion.toStdString();
    j["core_version"] = coreVersion.toStdString();
    j["locale"] = locale.toStdString();
    j["timezone"] = timezone.toStdString();
    return j;
}

// A subset of the description sent as headers with the refresh, login and logout requests; the
// full description goes out once per sign-in, in the login body.
QMap<QString, QString> ClientDescription::headers() const
{
    return {{QStringLiteral("X-Client-Version"), appVersion},
            {QStringLiteral("X-Client-Platform"), platform},
            {QStringLiteral("X-Client-Arch"), arch}};
}

// Returns the stored id when it is a lower-case version 4 UUID; any other text, even the same UUID
// in capitals, is replaced by a new one. An id that cannot be saved is an error, as the next start
// would otherwise present a different installation to the service.
QCoro::Task<QString> loadOrCreateInstallationId(PreferencesStore &preferences)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    const QString key = QString::fromLatin1(kInstallationIdKey);
    auto reading = preferences.getString(key);
    const std::optional<QString> stored = co_await std::move(reading);
    if (stored && pattern.match(*stored).hasMatch())
        co_return *stored;
    const QString fresh = generateUuidV4();
    auto writing = preferences.setString(key, fresh);
    if (!co_await std::move(writing))
        throw AppError(QStringLiteral("installation_id_unsaved"), QStringLiteral("Unable to persist Quorvel installation ID"));
    co_return fresh;
}

// The locale and the time zone are read from the system at the time of the call, so a later change
// of either is not seen until a description is built again. The platform is not set here and keeps
// the value its declaration gives it.
ClientDescription describeClient(QString installationId, QString appVersion, QString arch, QString coreVersion)
{
    ClientDescription d;
    d.installationId = std::move(installationId);
    d.arch = std::move(arch);
    d.appVersion = std::move(appVersion);
    d.osVersion = QSysInfo::prettyProductName();
    d.coreVersion = std::move(coreVersion);
    d.locale = QLocale::system().name();
    d.timezone = clientTimeZoneName(QTimeZone::systemTimeZone());
    return d;
}

// Folds the aliases of UTC into one name: Etc/Zulu becomes UTC, while Europe/London is passed on
// as it is, also in winter.
QString clientTimeZoneName(const QTimeZone &zone)
{
    // The names of UTC itself; zones that merely sit at offset 0 (London in
    // winter) keep their own name.
    static const QSet<QByteArray> utcNames{"UTC",       "Etc/UTC",  "UCT", "Etc/UCT", "Zulu",
                                           "Etc/Zulu",  "Universal", "Etc/Universal", "GMT", "Etc/GMT"};
    return utcNames.contains(zone.id()) ? QStringLiteral("UTC") : QString::fromUtf8(zone.id());
}

// Gives nothing when no login is saved, and throws when the saved text is not an object with two
// string members. Unlike a corrupt session, a malformed login is left in the storage. Empty
// strings pass, as only the types are checked.
QCoro::Task<std::optional<SavedLogin>> readSavedLogin(std::shared_ptr<SecureCredentialStore> secrets)
{
    auto reading = secrets->read(QString::fromLatin1(kSavedLoginCredentialKey));
    const std::optional<QString> text = co_await std::move(reading);
    if (!text)
        co_return std::nullopt;
    Json j;
    try {
        j = parseJson(*text);
    } catch (...) {
        // Null stands for unreadable text, so the shape check below reports both cases with one
        // error.
        j = Json();
    }
    if (!j.is_object() || !j.contains("account") || !j.contains("password") || !j["account"].is_string()
        || !j["password"].is_string())
        throw DecodeError(DecodeError::Kind::Format, QStringLiteral("Invalid saved login"));
    co_return SavedLogin{QString::fromStdString(j["account"].get<std::string>()),
                         QString::fromStdString(j["password"].get<std::string>())};
}

QCoro::Task<> writeSavedLogin(std::shared_ptr<SecureCredentialStore> secrets, SavedLogin login)
{
    Json j = Json::object();
    j["account"] = login.account.toStdString();
    j["password"] = login.password.toStdString();
    std::string text = j.dump();
    const QString value = QString::fromStdString(text);
    // Must come after `value` was built from this buffer; the other way round, zeros would be
    // stored in place of the login.
    std::fill(text.begin(), text.end(), '\0');
    auto writing = secrets->write(QString::fromLatin1(kSavedLoginCredentialKey), value);
    co_await std::move(writing);
}

// The login has its own key, so deleting it does not end the session, and signing out does not
// delete the login.
QCoro::Task<> deleteSavedLogin(std::shared_ptr<SecureCredentialStore> secrets)
{
    auto removing = secrets->remove(QString::fromLatin1(kSavedLoginCredentialKey));
    co_await std::move(removing);
}

// ---- session manager -------------------------------------------------------------

struct ControlPlaneSessionManager::RefreshFlight {
    qint64 generation = 0;
    std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
    std::optional<ControlPlaneSession> result;
    std::exception_ptr error;
};

// The manager must be owned by a shared_ptr: its coroutines call shared_from_this() and hold the
// result, which keeps the object alive while they are suspended.
std::shared_ptr<ControlPlaneSessionManager> ControlPlaneSessionManager::create(std::shared_ptr<ControlPlaneClient> client,
                                                                               std::shared_ptr<SessionStore> store,
                                                                               ClientDescription description,
                                                                               Options options)
{
    std::shared_ptr<ControlPlaneSessionManager> m(new ControlPlaneSessionManager());
    m->m_client = std::move(client);
    m->m_store = std::move(store);
    m->m_description = std::move(description);
    m->m_options = options;
    return m;
}

ControlPlaneSessionManager::~ControlPlaneSessionManager() = default;

QDateTime ControlPlaneSessionManager::now() const
{
    TimerSource &t = m_options.timers ? *m_options.timers : TimerSource::current();
    return t.nowUtc();
}

DiagnosticsRecorder &ControlPlaneSessionManager::recorder() const
{
    return m_options.recorder ? *m_options.recorder : DiagnosticsRecorder::shared();
}

// A token counts as fresh only while more than the margin is left. With a margin of 60 seconds, a
// token that expires at 12:01:00 is still fresh at 11:59:59 and is renewed from 12:00:00 on.
bool ControlPlaneSessionManager::isFresh(const ControlPlaneSession &s) const
{
    return now().addSecs(m_options.refreshMargin.count()) < s.tokens.accessExpiresAt;
}

// The instant of expiry itself counts as expired.
bool ControlPlaneSessionManager::refreshExpired(const ControlPlaneSession &s) const
{
    return !(now() < s.tokens.refreshExpiresAt);
}

// A lease is a snapshot: a copy of the session, its generation and the manager's address. It does
// not follow later renewals and has to be checked with isLeaseCurrent after a suspension.
SessionLease ControlPlaneSessionManager::lease(const ControlPlaneSession &s, qint64 generation) const
{
    return SessionLease{s, generation, this};
}

// Reads the storage once and answers from memory afterwards; an empty result is remembered as
// well. A load that throws leaves `m_loaded` false, so the next call tries again.
QCoro::Task<std::optional<ControlPlaneSession>> ControlPlaneSessionManager::currentSession()
{
    if (m_disposed)
        throw SessionUnavailableException(QStringLiteral("session_changed"));
    if (m_loaded)
        co_return std::optional<ControlPlaneSession>(m_session);
    auto self = shared_from_this();
    auto acquiring = m_lock.acquire();
    AsyncLock::Guard guard = co_await std::move(acquiring);
    // Checked again under the lock: while this call waited, another one may have loaded, committed
    // or cleared the session, and reading the storage now would overwrite that newer state.
    if (!m_loaded) {
        auto loading = m_store->load();
        m_session = co_await std::move(loading);
        m_loaded = true;
    }
    co_return std::optional<ControlPlaneSession>(m_session);
}

// The tokens are deliberately not compared, so a lease stays current across a refresh, which
// changes nothing but the tokens. A sign-in under way makes leases stale even before it has
// succeeded.
bool ControlPlaneSessionManager::isLeaseCurrent(const SessionLease &l) const
{
    return !m_disposed && !m_pendingSignIn && l.manager == this && l.generation == m_generation && m_session
        && m_session->sessionId == l.session.sessionId && m_session->profileSubject == l.session.profileSubject;
}

void ControlPlaneSessionManager::assertLeaseCurrent(const SessionLease &l) const
{
    if (!isLeaseCurrent(l))
        throw SessionUnavailableException(QStringLiteral("session_changed"));
}

// Gives a lease whose access token is fresh, renewing it first when needed. The generation is
// taken before the first suspension and compared after it, so a sign-in or sign-out in between is
// reported as session_changed instead of leasing a session of another generation.
QCoro::Task<SessionLease> ControlPlaneSessionManager::acquireLease()
{
    auto self = shared_from_this();
    // A refresh this lease needs works for the operation that asked for it.
    const std::optional<qint64> operation = DiagnosticsRecorder::currentOperation();
    const qint64 g = m_generation;
    auto reading = currentSession();
    const std::optional<ControlPlaneSession> s = co_await std::move(reading);
    if (m_disposed || m_pendingSignIn || m_generation != g)
        throw SessionUnavailableException(QStringLiteral("session_changed"));
    if (!s)
        throw SessionUnavailableException(QStringLiteral("not_authenticated"));
    if (isFresh(*s))
        co_return lease(*s, g);
    auto refreshing = inOperation(operation, [&] { return ensureFreshSession(*s, g); });
    const ControlPlaneSession fresh = co_await std::move(refreshing);
    SessionLease l = lease(fresh, g);
    assertLeaseCurrent(l);
    co_return l;
}

// Called with the lease whose request was refused. Suppose two requests under token A are both
// refused: the first renews A to B, and the second then finds B in the session, which differs from
// its refused A and is fresh, so it gets B without another refresh.
QCoro::Task<SessionLease> ControlPlaneSessionManager::leaseAfterUnauthorized(SessionLease refused)
{
    auto self = shared_from_this();
    const std::optional<qint64> operation = DiagnosticsRecorder::currentOperation();
    auto reading = currentSession();
    const std::optional<ControlPlaneSession> s = co_await std::move(reading);
    if (!s)
        throw SessionUnavailableException(QStringLiteral("not_authenticated"));
    assertLeaseCurrent(refused);
    ControlPlaneSession next = *s;
    if (s->tokens.accessToken == refused.session.tokens.accessToken || !isFresh(*s)) {
        auto refreshing = inOperation(operation, [&] { return ensureFreshSession(*s, refused.generation); });
        next = co_await std::move(refreshing);
    }
    SessionLease l = lease(next, refused.generation);
    assertLeaseCurrent(l);
    co_return l;
}

// Joins the refresh in progress for this generation or starts one. A flight of an older generation
// is not joined, because its commit is bound to fail; a new one takes its place in `m_flight`.
QCoro::Task<ControlPlaneSession> ControlPlaneSessionManager::ensureFreshSession(ControlPlaneSession s, qint64 g)
{
    auto self = shared_from_this();
    std::shared_ptr<RefreshFlight> flight;
    if (m_flight && m_flight->generation == g) {
        flight = m_flight;
    } else {
        flight = std::make_shared<RefreshFlight>();
        flight->generation = g;
        m_flight = flight;
        // Runs on its own so that a caller that gives up does not end it: a
        // refresh the service accepted is always committed.
        auto run = [](std::shared_ptr<ControlPlaneSessionManager> m, std::shared_ptr<RefreshFlight> f,
                      ControlPlaneSession from) -> QCoro::Task<> {
            // The lambda captures nothing on purpose. Its arguments are copied into the coroutine
            // frame, whereas captures would vanish with the closure while the refresh is still
            // suspended.
            try {
                auto performing = m->performRefresh(from, f->generation);
                f->result = co_await std::move(performing);
            } catch (...) {
                f->error = std::current_exception();
            }
            // A flight of a newer generation may have taken the slot, and that one must stay. The
            // slot is freed before `done` completes, so a woken caller that needs another refresh
            // starts a new flight instead of joining the finished one.
            if (m->m_flight == f)
                m->m_flight.reset();
            f->done->complete();
        };
        run(self, flight, s);
    }
    // The refresh runs as soon as it is called and can end before `run` returns, for example when
    // the lease is already stale, so completion is tested before waiting.
    if (!flight->done->isComplete()) {
        auto waiting = OneShot::wait(flight->done);
        co_await std::move(waiting);
    }
    if (flight->error)
        std::rethrow_exception(flight->error);
    // A copy: every waiter of the flight reads the same result.
    co_return ControlPlaneSession(*flight->result);
}

// Performs one renewal: checks the lease, sends the refresh token, and commits the new tokens. It
// must be called without `m_lock`, since both rejectSession and commitSession acquire it.
QCoro::Task<ControlPlaneSession> ControlPlaneSessionManager::performRefresh(ControlPlaneSession s, qint64 g)
{
    const SessionLease l = lease(s, g);
    assertLeaseCurrent(l);
    // A refresh token past its expiry is not sent; the session is cleared here without asking the
    // service.
    if (refreshExpired(s)) {
        auto rejecting = rejectSession(l, QStringLiteral("refresh_expired"));
        co_await std::move(rejecting);
        throw SessionUnavailableException(QStringLiteral("refresh_expired"));
    }
    Json body = Json::object();
    body["refresh_token"] = s.tokens.refreshToken.toStdString();
    body["installation_id"] = m_description.installationId.toStdString();
    body["session_id"] = s.sessionId.toStdString();
    auto sending = m_client->sendControlPlaneRequest(body, m_description.headers(), QStringLiteral("auth/refresh"),
                                                     RequestReplaySafety::connectFailureOnly);
    const ControlPlaneResponse response = co_await std::move(sending);
    // Tested before the general status check because a 401 ends the session. Other failures leave
    // it in place, so a later attempt can use the same refresh token.
    if (response.statusCode == 401) {
        auto rejecting = rejectSession(l);
        co_await std::move(rejecting);
        throw SessionUnavailableException(QStringLiteral("session_rejected"));
    }
    ensureSuccessStatus(response);
    // Session id, subject and user are carried over and just the tokens are replaced, which is
    // what keeps existing leases current.
    ControlPlaneSession next = s;
    try {
        next.tokens = TokenPair::fromJson(decodeJsonObjectBody(response.body));
    } catch (const DecodeError &) {
        throw QuorvelApiException::invalidResponseError();
    }
    // The new tokens reach the waiters only after they were committed; when saving fails, the
    // waiters get that error instead.
    auto committing = commitSession(next, g);
    co_await std::move(committing);
    co_return next;
}

// Saves first and publishes in memory second, with the generation checked on both sides of the
// write. The lock alone is not enough, because signIn, signOut and dispose raise the generation
// without taking it.
QCoro::Task<> ControlPlaneSessionManager::commitSession(ControlPlaneSession session, qint64 g, bool signedInNow)
{
    auto self = shared_from_this();
    auto acquiring = m_lock.acquire();
    AsyncLock::Guard guard = co_await std::move(acquiring);
    if (m_generation != g)
        throw SessionUnavailableException(QStringLiteral("session_changed"));
    bool stored = true;
    // A session held for this run only (its sign-in's save was refused)
    // stays so when its renewal is refused too: that is not the stored
    // sign-in data failing to unlock.
    const bool mayStayInMemory = signedInNow || !m_sessionKept;
    try {
        // When a refusal can be tolerated, the save goes through the quiet store variant, so the
        // access-required flag is not raised for it.
        auto saving = m_store->save(session, !mayStayInMemory);
        co_await std::move(saving);
        m_sessionKept = true;
    } catch (const ChannelError &e) {
        // The server has just signed the account in: a keyring that will
        // not take the session (its unlock prompt dismissed) does not undo
        // that. The session is held for this run; what was stored is left.
        if (!mayStayInMemory || e.code() != QLatin1String(kSecureStorageAccessRequired))
            throw;
        stored = false;
        m_sessionKept = false;
    }
    // Example: a refresh begun in generation 4 is being saved when a sign-out raises the counter
    // to 5. The values differ, so the session is not published, its stored copy is removed and the
    // caller gets session_changed.
    if (m_generation == g) {
        m_session = session;
        m_loaded = true;
        co_return;
    }
    // A sign-out or rejection came while the session was being written: it
    // must not stay behind in the storage.
    if (stored) {
        auto removing = m_store->remove();
        co_await std::move(removing);
    }
    throw SessionUnavailableException(QStringLiteral("session_changed"));
}

// Clears the session the lease stands for and announces it; returns false, changing nothing, when
// the lease is out of date.
QCoro::Task<bool> ControlPlaneSessionManager::rejectSession(SessionLease l, QString reason)
{
    auto self = shared_from_this();
    std::optional<qint64> event;
    std::exception_ptr failure;
    {
        auto acquiring = m_lock.acquire();
        AsyncLock::Guard guard = co_await std::move(acquiring);
        // The access token is compared too, so that a late refusal of an old token does not throw
        // away a session renewed since. isLeaseCurrent has to come first, as it establishes that
        // `m_session` holds a value.
        if (!isLeaseCurrent(l) || m_session->tokens.accessToken != l.session.tokens.accessToken)
            co_return false;
        event = ++m_generation;
        // Memory is cleared before the storage, so no new lease can be taken even if the removal
        // fails.
        m_session.reset();
        m_loaded = true;
        try {
            auto removing = m_store->remove();
            co_await std::move(removing);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Emitted after the guard's scope has ended, so that a slot may call back into methods that
    // take the lock. A failed removal is rethrown afterwards, so listeners still learn of the
    // rejection.
    if (!m_disposed)
        emit sessionRejected(reason, *event);
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

// Gives a usable session or nothing. An unavailable session is turned into an empty result, while
// other errors, such as a failed request, reach the caller so that they are not mistaken for being
// signed out.
QCoro::Task<std::optional<ControlPlaneSession>> ControlPlaneSessionManager::refreshSession()
{
    auto self = shared_from_this();
    try {
        const qint64 g = m_generation;
        auto reading = currentSession();
        const std::optional<ControlPlaneSession> s = co_await std::move(reading);
        if (m_disposed || m_pendingSignIn || m_generation != g)
            throw SessionUnavailableException(QStringLiteral("session_changed"));
        if (!s)
            co_return std::nullopt;
        // Stricter than acquireLease: a session whose refresh token has expired is rejected here
        // even while its access token is still fresh.
        if (refreshExpired(*s)) {
            auto rejecting = rejectSession(lease(*s, g), QStringLiteral("refresh_expired"));
            co_await std::move(rejecting);
            co_return std::nullopt;
        }
        if (isFresh(*s))
            co_return s;
        auto refreshing = ensureFreshSession(*s, g);
        co_return co_await std::move(refreshing);
    } catch (const SessionUnavailableException &) {
        co_return std::nullopt;
    }
}

// Raises the generation before sending, which invalidates earlier leases and refreshes at once. A
// refused login leaves the previous session in memory and storage, and new leases for it can be
// taken once the pending mark is gone.
QCoro::Task<ControlPlaneSession> ControlPlaneSessionManager::signIn(QString account, QString password)
{
    auto self = shared_from_this();
    if (m_disposed)
        throw SessionUnavailableException(QStringLiteral("session_changed"));
    const qint64 g = ++m_generation;
    m_pendingSignIn = g;
    // Drops the pending mark on every way out, but only its own: if sign-in 6 starts while 5 is
    // waiting, the end of 5 leaves the mark of 6 alone. Declared after `self`, it is destroyed
    // before it, so the manager is still alive when the destructor runs.
    struct ClearPending {
        ControlPlaneSessionManager *m;
        qint64 g;
        ~ClearPending()
        {
            if (m->m_pendingSignIn == g)
                m->m_pendingSignIn.reset();
        }
    } clearPending{this, g};
    Json body = Json::object();
    body["account"] = account.toStdString();
    body["password"] = password.toStdString();
    body["client"] = m_description.toJson();
    password.fill(QChar(0)); // the request body holds the only copy from here on
    // Taken before the first suspension, so the decode and credentials steps below are recorded
    // under the operation that started the sign-in.
    const std::optional<qint64> operation = DiagnosticsRecorder::currentOperation();
    auto sending = m_client->sendControlPlaneRequest(body, m_description.headers(), QStringLiteral("auth/login"),
                                                     RequestReplaySafety::connectFailureOnly);
    body["password"] = std::string();
    const ControlPlaneResponse response = co_await std::move(sending);
    ensureSuccessStatus(response);
    // Decoding and storing are recorded steps of the sign-in: each has its
    // start, its end and how long it took, and a failure carries its error.
    std::function<QCoro::Task<ControlPlaneSession>()> decoding = [body = response.body] {
        // The body is passed as an argument so that the coroutine frame owns it; a captured one
        // would depend on the closure outliving the suspended step.
        return [](QByteArray received) -> QCoro::Task<ControlPlaneSession> {
            try {
                co_return ControlPlaneSession::fromJson(decodeJsonObjectBody(received));
            } catch (const DecodeError &) {
                throw QuorvelApiException::invalidResponseError();
            }
        }(body);
    };
    auto decodingStep = inOperation(operation, [&] {
        return recorder().runStep(DiagnosticOperation::login, DiagnosticStage::decode, std::move(decoding));
    });
    const ControlPlaneSession session = co_await std::move(decodingStep);
    std::function<QCoro::Task<bool>()> committing = [self, session, g] {
        return [](std::shared_ptr<ControlPlaneSessionManager> manager, ControlPlaneSession s, qint64 generation)
                   -> QCoro::Task<bool> {
            // The final `true` marks a sign-in just accepted by the server, which lets
            // commitSession hold the session in memory when the keyring refuses it.
            auto storing = manager->commitSession(std::move(s), generation, true);
            co_await std::move(storing);
            co_return true;
        }(self, session, g);
    };
    auto committingStep = inOperation(operation, [&] {
        return recorder().runStep(DiagnosticOperation::login, DiagnosticStage::credentials, std::move(committing));
    });
    co_await std::move(committingStep);
    co_return session;
}

// With `keepOnFailure` the session is cleared only once the server has ended it; otherwise the
// error is thrown and the session stays. Without it the local session is cleared whatever the
// server answers, and the error is rethrown afterwards. If the stored session cannot be loaded,
// the call fails before changing anything.
QCoro::Task<> ControlPlaneSessionManager::signOut(bool keepOnFailure)
{
    auto self = shared_from_this();
    const qint64 g0 = m_generation;
    auto reading = currentSession();
    std::optional<ControlPlaneSession> s = co_await std::move(reading);
    if (m_disposed || m_pendingSignIn || m_generation != g0)
        throw SessionUnavailableException(QStringLiteral("session_changed"));
    if (s && keepOnFailure && !isFresh(*s)) {
        // An access token that has run out is refused as unknown, which
        // would leave the session itself alive: it is renewed first. A
        // session the server no longer renews has ended already, and its
        // rejection has cleared it here.
        try {
            auto refreshing = ensureFreshSession(*s, g0);
            // Replaces the local copy, so the logout below is sent with the renewed access token.
            s = co_await std::move(refreshing);
        } catch (const SessionUnavailableException &e) {
            if (e.code() != u"session_rejected" && e.code() != u"refresh_expired")
                throw;
            co_return;
        }
        if (m_disposed || m_pendingSignIn || m_generation != g0)
            throw SessionUnavailableException(QStringLiteral("session_changed"));
    }
    // From here on earlier leases are stale and a refresh still running can no longer commit, even
    // if the logout then fails and the session is kept.
    const qint64 g = ++m_generation;
    std::exception_ptr failure;
    // Without a session no request is sent, but the storage and its mark are still cleared below.
    if (s) {
        try {
            Json body = Json::object();
            body["session_id"] = s->sessionId.toStdString();
            auto sending = m_client->sendControlPlaneRequest(body, m_description.headers(), QStringLiteral("auth/logout"),
                                                             RequestReplaySafety::connectFailureOnly,
                                                             s->tokens.accessToken);
            const ControlPlaneResponse response = co_await std::move(sending);
            ensureSuccessStatus(response);
        } catch (const QuorvelApiException &e) {
            // When the session would be kept on failure, a 401 to a freshly checked token means
            // the server no longer knows the session, so the sign-out goes on as if it had
            // succeeded.
            if (!keepOnFailure || e.statusCode() != 401)
                failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure && keepOnFailure)
        std::rethrow_exception(failure);
    {
        auto acquiring = m_lock.acquire();
        AsyncLock::Guard guard = co_await std::move(acquiring);
        // A sign-in begun during the logout request has raised the counter; the storage then
        // belongs to that sign-in and must not be cleared.
        if (m_generation == g) {
            m_session.reset();
            m_loaded = true;
            auto removing = m_store->remove();
            co_await std::move(removing);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Later calls for a session fail with session_changed, and coroutines still suspended notice the
// raised generation when they resume. Requests in progress are not cancelled here, and no
// rejection is announced afterwards.
void ControlPlaneSessionManager::dispose()
{
    m_disposed = true;
    ++m_generation;
}

} // namespace qv
