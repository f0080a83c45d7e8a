// The cloud account against a control plane on loopback (TLS, the demo
// account): sign-in, restart and restore, a refresh shared by concurrent
// callers, rejection by 401, sign-out, the sync call's retry, the cached
// client configuration; secrets go through our plug-in's credential
// methods into an in-memory secret store.
#include "cloud/account_client.h"
#include "cloud/account_session.h"
#include "cloud/cloud_errors.h"
#include "cloud/control_plane_client.h"
#include "cloud/credential_channel.h"
#include "cloud/diagnostics.h"
#include "cloud/diagnostics_export.h"
#include "cloud/https_transport.h"
#include "cloud/recovery_file.h"
#include "cloud/sign_in_flow.h"
#include "cloud/sync_api.h"
#include "model/one_shot.h"
#include "model/util_error.h"
#include "platform/channels.h"
#include "platform/credential_methods.h"
#include "platform/secret_store.h"
#include "storage/preferences_store.h"

#include "control_plane_test_server.h"
#include "coro_test.h"
#include "test_main.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QCryptographicHash>
#include <QTest>
#include <QTimeZone>

using namespace qv;
using namespace std::chrono_literals;
using qv::test::ControlPlaneTestServer;
using qv::test::HttpTestReply;
using qv::test::HttpTestRequest;

namespace {

// A valid build with a primary address only, without backup, direct entry or discovery. The
// endpoint for requests is given to the client separately in makeClient.
QuorvelBuildConfig demoBuild()
{
    QuorvelBuildConfig b;
    b.primaryApiUrl = QUrl(QStringLiteral("https://api.quorvel.test/api/v1/"));
    b.profileKeyId = QStringLiteral("local-1");
    b.profileVerificationKey = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    b.architecture = QStringLiteral("x86_64");
    b.supportUrl = QUrl(QStringLiteral("https://support.quorvel.test/"));
    b.purchaseUrl = b.supportUrl;
    b.updateDownloadUrl = QUrl(QStringLiteral("https://download.quorvel.test/"));
    b.applicationVersion = QStringLiteral("1.2.3");
    b.releaseChannel = QStringLiteral("beta");
    return b;
}

} // namespace

// Drives a real AccountCloudClient against the loopback server. The certificates and the channel
// handler last for the whole run, while init replaces the server, the secret store and the
// preferences before each test. Within one test those three outlive any client, so destroying a
// client and making another one acts as a restart of the program.
class TestCloudAccount : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<qv::test::TestPki> pki;
    std::unique_ptr<ControlPlaneTestServer> cp;
    std::shared_ptr<MemorySecretStore> secrets;
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<PreferencesStore> prefs;
    // Method names in order of arrival, refused ones included, because the handler records a call
    // before it decides the outcome.
    QStringList credentialCalls;
    bool refuseWrites = false;
    std::shared_ptr<OneShot> holdReads; // set: reads wait for it, as for a prompt nobody answers
    // Filled by the callbacks from makeClient, with the newest state last. Every client of a test
    // appends to the same list.
    QList<QuorvelAuthState> published;
    QList<ClientConfigState> configs;

    // The identity the runner records for its core at start.
    static QString coreIdentity()
    {
        // A SHA-256 in hex is 64 characters. The form matters: a plain name as the identity leaves
        // the client unconfigured, as unusableBuildIsUnconfigured shows.
        return QString::fromLatin1(QCryptographicHash::hash("QuorvelCore test build", QCryptographicHash::Sha256).toHex());
    }

    // Each call gives an independent client over the same preferences and credentials. The parts
    // hold a raw pointer to prefs and callbacks into this object, so a client must be gone before
    // init replaces them.
    std::unique_ptr<AccountCloudClient> makeClient(std::chrono::milliseconds restoreTimeout = 20s,
                                                   QString coreBuildIdentity = coreIdentity())
    {
        AccountCloudClient::Parts parts;
        parts.build = demoBuild();
        parts.coreBuildIdentity = std::move(coreBuildIdentity);
        parts.client = ControlPlaneClient::create(nullptr, {ControlPlaneTestServer::endpoint()}, {});
        parts.preferences = prefs.get();
        parts.publishAuth = [this](const QuorvelAuthState &s) { published << s; };
        parts.publishConfig = [this](const ClientConfigState &s) { configs << s; };
        parts.restoreTimeout = restoreTimeout;
        // Short enough for tests, yet it also bounds the restore from below:
        // restoreOutlastsRefresh expects the effective restore time-out to exceed these two
        // seconds.
        parts.requestDeadline = 2s;
        return std::make_unique<AccountCloudClient>(std::move(parts));
    }
    std::optional<QString> storedSession() const
    {
        // Looks into the store directly and not through the client, so tests see what a restart
        // would find; no entry gives nullopt.
        const auto it = secrets->values().constFind(QString::fromLatin1(kSessionCredentialKey));
        return it == secrets->values().cend() ? std::nullopt : std::optional<QString>(*it);
    }
    // Signs the demo user in through a fresh client; the session is stored.
    std::shared_ptr<ControlPlaneSessionManager> signedInManager(std::unique_ptr<AccountCloudClient> &client)
    {
        // The client is returned through the reference so that the caller keeps it alive beside
        // the manager. A failed sign-in returns null, so callers check the manager first.
        client = makeClient();
        const bool ok = qv::test::runTask(client->signIn(cp->account, cp->password), 15s);
        if (!ok)
            return nullptr;
        return qv::test::runTask(client->sessionManager(), 5s);
    }

private slots:
    void initTestCase()
    {
        // The test certificates are made with the openssl tool; without it no TLS server can
        // start, and the whole class is skipped.
        if (!qv::test::TestPki::opensslAvailable())
            QSKIP("openssl is not installed");
        pki = std::make_unique<qv::test::TestPki>();
        QVERIFY2(pki->error.isEmpty(), qPrintable(pki->error));
        // The server is looked up through the lambda and not passed directly, because init creates
        // a new one for each test and a stored pointer would dangle.
        ControlPlaneTestServer::routeConnections(*pki, [this] { return cp.get(); });
        ChannelRegistry::instance().setMethodHandler(
            QString::fromLatin1(kAppleChannel), [this](QString method, QVariant args) -> QCoro::Task<QVariant> {
                // Only the credentials: requests go over TCP as on a machine without HTTP/3.
                if (!isCredentialMethod(method))
                    throw ChannelError(QString::fromLatin1(kMissingPlugin), method);
                // Recorded before any refusal or wait, so credentialCalls also shows attempts that
                // failed.
                credentialCalls << method;
                if (refuseWrites && method == u"credentialWrite")
                    throw ChannelError(QString::fromLatin1(kSecureStorageAccessRequired), QStringLiteral("locked"));
                // Only reads are held back. Writes and deletes still finish, so a test can sign in
                // first and block the later restore.
                if (holdReads && method == u"credentialRead") {
                    auto waiting = OneShot::wait(holdReads);
                    co_await std::move(waiting);
                }
                auto answering = handleCredentialMethod(method, args);
                co_return co_await std::move(answering);
            });
    }
    void cleanupTestCase()
    {
        // These hooks are process-wide and the handler captures this object, so they are removed
        // before the object is destroyed.
        connectionSettings() = {};
        ChannelRegistry::instance().setMethodHandler(QString::fromLatin1(kAppleChannel), {});
        setCredentialSecretStore({});
    }
    void init()
    {
        cp = std::make_unique<ControlPlaneTestServer>();
        QVERIFY(cp->start(*pki));
        secrets = std::make_shared<MemorySecretStore>();
        // The handler answers from this same store, so what the client writes can be read in
        // secrets->values(), and nothing is left over from an earlier test.
        setCredentialSecretStore(secrets);
        home = std::make_unique<QTemporaryDir>();
        // The preferences get a secret store of their own, so the credential store holds only what
        // went through the credential methods and can be checked for being empty.
        prefs = std::make_unique<PreferencesStore>(home->filePath("prefs.json"), std::make_shared<MemorySecretStore>());
        credentialCalls.clear();
        refuseWrites = false;
        published.clear();
        configs.clear();
        // The flag belongs to a singleton and would otherwise carry a refusal from one test into
        // the next.
        CredentialAccess::instance().setRequired(false);
    }

    void credentialChannelAsksScopeOnce()
    {
        auto channel = std::make_shared<CredentialChannel>();
        // A key that does not exist is an empty result and not an error.
        QCOMPARE(qv::test::runTask(credentialRead(channel, "missing")), std::optional<QString>());
        qv::test::runTask(credentialWrite(channel, "k", "v"));
        QCOMPARE(qv::test::runTask(credentialRead(channel, "k")), std::optional<QString>("v"));
        // The scope is asked before the first read only; the write and the second read on the same
        // channel reuse the answer.
        QCOMPARE(credentialCalls, QStringList({"credentialScope", "credentialRead", "credentialWrite", "credentialRead"}));
        qv::test::runTask(credentialDelete(channel, "k"));
        QVERIFY(secrets->values().isEmpty());

        // A refusal raises the shared flag; a fresh login clears it and asks the scope again.
        refuseWrites = true;
        // Passes an empty channel instead of the local one. The flag is still raised, since it is
        // shared and not kept per channel.
        QVERIFY_THROWS_EXCEPTION(ChannelError, qv::test::runTask(credentialWrite({}, "k", "v")));
        QVERIFY(CredentialAccess::instance().required());
        refuseWrites = false;
        credentialCalls.clear();
        qv::test::runTask(credentialFreshLogin());
        QVERIFY(!CredentialAccess::instance().required());
        qv::test::runTask(credentialWrite({}, "k", "v"));
        // The fresh login drops the remembered scope, so the write that follows has to ask for it
        // again before it runs.
        QCOMPARE(credentialCalls, QStringList({"credentialFreshLogin", "credentialScope", "credentialWrite"}));
    }

    void signInRestartRestore()
    {
        auto client = makeClient();
        // The spaces around the account are deliberate; the request checked below must carry the
        // name without them.
        QVERIFY(qv::test::runTask(client->signIn("  " + cp->account + " ", cp->password), 15s));
        QCOMPARE(client->state().phase, QuorvelAuthPhase::signedIn);
        QCOMPARE(client->state().user->displayName, QString("Demo User"));
        QCOMPARE(client->state().profileSubject, std::optional<QString>("subject-demo"));
        const Json sent = parseJson(cp->requestsTo("auth/login").value(0).body);
        QCOMPARE(sent["account"].get<std::string>(), cp->account.toStdString()); // trimmed
        QCOMPARE(sent["client"]["installation_id"].get<std::string>().size(), size_t(36));
        // The core identity given to the client is sent as the core version, unchanged.
        QCOMPARE(sent["client"]["core_version"].get<std::string>(), coreIdentity().toStdString());
        QVERIFY(storedSession());
        // The password lives in no file and in no stored entry.
        QVERIFY(!storedSession()->contains(cp->password));
        QFile prefsFile(home->filePath("prefs.json"));
        // The file may not exist if nothing was saved, which also passes; if it does exist, it
        // must not contain the password.
        QVERIFY(!prefsFile.open(QIODevice::ReadOnly) || !prefsFile.readAll().contains(cp->password.toUtf8()));
        // A second sign-in while signed in is refused without a request.
        QVERIFY(!qv::test::runTask(client->signIn(cp->account, cp->password), 5s));
        // The count is still one, so the second attempt was refused locally and never reached the
        // server.
        QCOMPARE(cp->hits.value("auth/login"), 1);

        client.reset(); // restart
        auto again = makeClient();
        qv::test::runTask(again->restoreSession(), 15s);
        QCOMPARE(again->state().phase, QuorvelAuthPhase::signedIn);
        QCOMPARE(cp->hits.value("auth/login"), 1);
        QCOMPARE(cp->hits.value("auth/refresh"), 0); // the access token was still fresh
    }

    void timeZoneName_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("sent");
        // These names all mean UTC itself, and each is sent under the single name "UTC".
        for (const char *utc : {"UTC", "Etc/UTC", "Etc/UCT", "Zulu", "GMT"})
            QTest::newRow(utc) << QByteArray(utc) << QStringLiteral("UTC");
        // An offset of zero is not enough to become "UTC": London has it only in winter and
        // Abidjan all year, yet both keep their names, or the service would lose the zone.
        QTest::newRow("offset 0 in winter") << QByteArray("Europe/London") << QStringLiteral("Europe/London");
        QTest::newRow("offset 0 always") << QByteArray("Africa/Abidjan") << QStringLiteral("Africa/Abidjan");
        QTest::newRow("elsewhere") << QByteArray("Asia/Tokyo") << QStringLiteral("Asia/Tokyo");
    }
    void timeZoneName()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, sent);
        const QTimeZone tz(zone);
        // The zone database depends on the system, so a missing zone skips that row and does not
        // fail it.
        if (!tz.isValid())
            QSKIP("the system has no such zone");
        QCOMPARE(clientTimeZoneName(tz), sent);
    }

    void wrongPasswordFails()
    {
        auto client = makeClient();
        // This attempt reaches the server and is refused there, which accounts for the one request
        // counted at the end.
        QVERIFY(!qv::test::runTask(client->signIn(cp->account, "wrong"), 15s));
        QCOMPARE(client->state().phase, QuorvelAuthPhase::failed);
        QCOMPARE(client->state().errorCode, std::optional<QString>("credentials_rejected"));
        QVERIFY(!storedSession());
        // An account of blanks is empty once trimmed, so it is refused before any request and the
        // login count stays at one.
        QVERIFY(!qv::test::runTask(client->signIn(" ", "x"), 5s));
        QCOMPARE(client->state().errorCode, std::optional<QString>("credentials_required"));
        QCOMPARE(cp->hits.value("auth/login"), 1);
    }

    // A build that cannot describe its core, or has no account at all,
    // says so instead of ignoring the sign-in; no request is made.
    void unusableBuildIsUnconfigured_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no core identity") << "account";
        QTest::newRow("settings unusable") << "unusable";
        QTest::newRow("no settings") << "none";
    }
    void unusableBuildIsUnconfigured()
    {
        QFETCH(QString, kind);
        std::unique_ptr<CloudClient> client;
        if (kind == u"account") {
            // A plain name is not an accepted core identity, so the client stays unconfigured
            // although the rest of its build is valid.
            client = makeClient(20s, QStringLiteral("QuorvelCore"));
        } else {
            client = std::make_unique<SignedOutCloudClient>(
                [this](const QuorvelAuthState &s) { published << s; },
                kind == u"unusable" ? std::optional<QString>("missing_or_invalid_build_configuration") : std::nullopt);
        }
        // A state starts as idle, so the phases checked below must have been published and cannot
        // be mere defaults.
        QCOMPARE(QuorvelAuthState{}.phase, QuorvelAuthPhase::idle);
        qv::test::runTask(client->restoreSession(), 5s);
        QVERIFY(!published.isEmpty());
        // Without settings a restore simply finds nobody signed in; the other two kinds report the
        // fault already at this point.
        QCOMPARE(published.last().phase, kind == u"none" ? QuorvelAuthPhase::signedOut : QuorvelAuthPhase::unconfigured);
        QVERIFY(!qv::test::runTask(client->signIn(cp->account, cp->password), 5s));
        // An attempt to sign in turns even the build without settings to unconfigured, so the user
        // gets a reason and not silence.
        QCOMPARE(published.last().phase, QuorvelAuthPhase::unconfigured);
        QCOMPARE(published.last().errorCode, std::optional<QString>("missing_or_invalid_build_configuration"));
        QCOMPARE(cp->hits.value("auth/login"), 0);
    }

    void concurrentCallersShareOneRefresh()
    {
        cp->accessTtlSeconds = 10; // inside the 30-second margin: stale at once
        // Holds the answer back so that the refresh is still under way when the second caller
        // asks.
        cp->refreshDelay = 300ms;
        std::unique_ptr<AccountCloudClient> client;
        auto manager = signedInManager(client);
        QVERIFY(manager);
        // Both leases are requested before either is awaited. Waiting for the first one here would
        // let its refresh finish, and nothing would be shared.
        auto first = manager->acquireLease();
        auto second = manager->acquireLease();
        const SessionLease a = qv::test::runTask(std::move(first), 15s);
        const SessionLease b = qv::test::runTask(std::move(second), 15s);
        QCOMPARE(cp->hits.value("auth/refresh"), 1);
        QCOMPARE(a.session.tokens.accessToken, b.session.tokens.accessToken);
        const QString stored = *storedSession();
        // The shared refresh must also be saved; otherwise a restart would go on with the replaced
        // tokens.
        QVERIFY(stored.contains(a.session.tokens.accessToken));
    }

    void refreshRejectedEndsSession()
    {
        cp->accessTtlSeconds = 10;
        std::unique_ptr<AccountCloudClient> client;
        auto manager = signedInManager(client);
        QVERIFY(manager);
        // A script that returns nullopt leaves the route to the server's normal answer, so only
        // the refresh is refused.
        cp->script = [](const QString &route, const HttpTestRequest &) -> std::optional<HttpTestReply> {
            if (route == u"auth/refresh")
                return ControlPlaneTestServer::error(401, "session_rejected");
            return std::nullopt;
        };
        // Attached before the leases are requested, so the signal cannot be missed.
        QSignalSpy rejected(manager.get(), &ControlPlaneSessionManager::sessionRejected);
        auto first = manager->acquireLease();
        auto second = manager->acquireLease();
        // Both waiting callers must get the exception. Each task is moved into runTask because it
        // can be awaited only once.
        for (auto *task : {&first, &second}) {
            try {
                qv::test::runTask(std::move(*task), 15s);
                QFAIL("lease granted after a refused refresh");
            } catch (const SessionUnavailableException &e) {
                QCOMPARE(e.code(), QString("session_rejected"));
            }
        }
        // Two failed callers still mean one request and one signal, so a listener does not handle
        // the end of the session twice.
        QCOMPARE(cp->hits.value("auth/refresh"), 1);
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(rejected.at(0).at(0).toString(), QString("session_rejected"));
        QVERIFY(!storedSession());
        // QTRY_COMPARE keeps the event loop running, as the client's state may follow the
        // manager's signal a little later.
        QTRY_COMPARE(client->state().phase, QuorvelAuthPhase::signedOut);
        QCOMPARE(client->state().errorCode, std::optional<QString>("session_rejected"));
    }

    void restoreOutlastsRefresh()
    {
        // The restore's own limit is shorter than the refresh; it still
        // waits for the request, so the accepted refresh is kept.
        cp->accessTtlSeconds = 10;
        {
            // The inner scope destroys this client and leaves a stored session whose access token
            // is already stale, so the next restore has to refresh.
            std::unique_ptr<AccountCloudClient> first;
            QVERIFY(signedInManager(first));
        }
        const QString before = *storedSession();
        cp->refreshDelay = 800ms;
        auto client = makeClient(100ms);
        // The client was asked for 100 ms but raises the limit above the 2-second request
        // deadline, so a refresh of 800 ms fits inside it.
        QVERIFY(client->effectiveRestoreTimeout() > 2s);
        qv::test::runTask(client->restoreSession(), 15s);
        QCOMPARE(client->state().phase, QuorvelAuthPhase::signedIn);
        QCOMPARE(cp->hits.value("auth/refresh"), 1);
        // The refresh gives a new token pair. If the restore gave up after the server had accepted
        // it, the store would still hold the old pair.
        QVERIFY(*storedSession() != before);
        const Json stored = parseJson(*storedSession());
        // The stored refresh token must be the one the server now expects, or the next refresh
        // would be refused.
        QCOMPARE(QString::fromStdString(stored["tokens"]["refresh_token"].get<std::string>()),
                 cp->sessions.begin()->refresh);
    }

    // A restore whose read of the session never ends (a keyring prompt
    // nobody answers) gives up after its time-out: the state says so, and
    // the diagnostics keep the failed restore as a time-out.
    void restoreTimeoutIsRecorded()
    {
        {
            std::unique_ptr<AccountCloudClient> first;
            QVERIFY(signedInManager(first));
        }
        // Set only after the sign-in above, so that just the restore's read is blocked.
        holdReads = std::make_shared<OneShot>();
        // Releases the read and clears the field even when a check returns early; init does not
        // reset it, so later tests would block as well. The client is declared later and is
        // therefore destroyed before this guard runs.
        const auto release = qScopeGuard([this] {
            holdReads->complete();
            holdReads.reset();
        });
        // The recorder is shared by the whole process and may hold failed restores from other
        // tests, so only events with a higher sequence number count.
        const qint64 before = DiagnosticsRecorder::shared().sequence();
        auto client = makeClient(100ms);
        qv::test::runTask(client->restoreSession(), 15s);
        QCOMPARE(client->state().phase, QuorvelAuthPhase::failed);
        QCOMPARE(client->state().errorCode, std::optional<QString>("session_restore_timeout"));
        // Stays null when no event matches, and the is_object check below then fails.
        Json timedOut;
        for (const Json &event : DiagnosticsRecorder::shared().events())
            if (event.value("sequence", qint64(0)) > before && event.value("operation", std::string()) == "restore"
                && event.value("stage", std::string()) == "operation" && event.value("outcome", std::string()) == "failed")
                timedOut = event;
        QVERIFY(timedOut.is_object());
        // A read that never ended is recorded as a time-out too, although no network request was
        // involved.
        QCOMPARE(timedOut.value("network_error", std::string()), std::string("timeout"));
    }

    void syncRetriesOnceAfter401_data()
    {
        QTest::addColumn<int>("unauthorizedAnswers");
        QTest::newRow("401 then 200") << 1;
        QTest::newRow("401 twice") << 2;
    }
    void syncRetriesOnceAfter401()
    {
        QFETCH(int, unauthorizedAnswers);
        std::unique_ptr<AccountCloudClient> client;
        QVERIFY(signedInManager(client));
        // Counts down the refusals that are left. With 1 the first sync gets 401 and the retry
        // succeeds; with 2 the retry is refused as well.
        int left = unauthorizedAnswers;
        cp->script = [&left](const QString &route, const HttpTestRequest &) -> std::optional<HttpTestReply> {
            // The route is tested first, so other requests do not use up a refusal.
            if (route == u"client/sync" && left-- > 0)
                return ControlPlaneTestServer::error(401, "unauthorized");
            return std::nullopt;
        };
        auto sync = qv::test::runTask(client->syncClient(), 5s);
        QSignalSpy rejected(sync->sessions().get(), &ControlPlaneSessionManager::sessionRejected);
        // The 7 is the profile version the client says it has; the body of the retry is checked
        // for it below.
        const SyncRequest request = SyncRequest::first(sync->sessions()->description(), 7, 2);
        auto sending = sync->sendSyncRequest(request);
        if (unauthorizedAnswers == 1) {
            const SyncResponse response = qv::test::runTask(std::move(sending), 15s);
            QCOMPARE(response.entitlement.planName, QString("Demo"));
            QCOMPARE(response.entitlement.trafficTotalBytes, cp->trafficTotalBytes);
            QCOMPARE(response.profileStatus, ProfileSyncStatus::notModified);
            // The order is sync with 401, one refresh, then sync again, which gives two sync
            // requests and one refresh.
            QCOMPARE(cp->hits.value("client/sync"), 2);
            QCOMPARE(cp->hits.value("auth/refresh"), 1);
            QCOMPARE(rejected.size(), 0);
            // Index 1 is the retry, so this shows that the repeated request still carries the
            // whole body and not only the new token.
            const Json body = parseJson(cp->requestsTo("client/sync").value(1).body);
            QCOMPARE(body["current_profile_version"].get<int>(), 7);
            QCOMPARE(body["capabilities"]["protocols"], Json::array({"anytls", "ss", "vless"}));
        } else {
            try {
                qv::test::runTask(std::move(sending), 15s);
                QFAIL("sync succeeded after two refusals");
            } catch (const QuorvelApiException &e) {
                QCOMPARE(e.failure(), QuorvelApiFailure::unauthorized);
            }
            // A second 401 with a freshly refreshed token counts as the end of the session: it is
            // announced once and the stored entry is removed, with no third try.
            QCOMPARE(rejected.size(), 1);
            QVERIFY(!storedSession());
        }
    }

    void syncAnswerRules_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("expiresNever");
        QTest::newRow("plain") << QByteArray("{}") << true << false;
        // A date in 2099 is the service's way of saying that the plan does not end, so it sets
        // expiresNever as well as being accepted.
        QTest::newRow("2099 never expires") << QByteArray("{\"entitlement\":{\"expires_at\":\"2099-01-01T00:00:00Z\"}}") << true << true;
        QTest::newRow("schema 3") << QByteArray("{\"profile_schema_version\":3}") << false << false;
        // Status and profile must agree: "updated" needs a profile, and in the next row "not
        // modified" must come without one.
        QTest::newRow("updated without profile") << QByteArray("{\"profile_status\":\"updated\"}") << false << false;
        QTest::newRow("not modified with profile") << QByteArray("{\"profile\":{}}") << false << false;
        QTest::newRow("measured_at not a time") << QByteArray("{\"entitlement\":{\"measured_at\":\"soon\"}}") << false << false;
    }
    void syncAnswerRules()
    {
        QFETCH(QByteArray, patch);
        QFETCH(bool, accepted);
        QFETCH(bool, expiresNever);
        std::unique_ptr<AccountCloudClient> client;
        QVERIFY(signedInManager(client));
        // Merges the row's patch into the normal answer. A merge patch goes into nested objects,
        // so changing one entitlement field keeps the others, and "{}" changes nothing.
        cp->patchAnswer = [patch](const QString &route, Json &body) {
            if (route == u"client/sync")
                body.merge_patch(parseJson(patch));
        };
        auto sync = qv::test::runTask(client->syncClient(), 5s);
        auto sending = sync->sendSyncRequest(SyncRequest::first(sync->sessions()->description()));
        // Both outcomes check the accepted column, so an answer wrongly taken fails the case just
        // as one wrongly refused does.
        try {
            const SyncResponse response = qv::test::runTask(std::move(sending), 15s);
            QVERIFY(accepted);
            QCOMPARE(response.entitlement.expiresNever, expiresNever);
        } catch (const QuorvelApiException &e) {
            QVERIFY(!accepted);
            QCOMPARE(e.failure(), QuorvelApiFailure::invalidResponse);
            // Only the kind: the status of the answer it came in is not a failure's status.
            QVERIFY(!e.statusCode() && !e.errorCode() && !e.retryable());
        }
    }

    void signOut_data()
    {
        QTest::addColumn<int>("logoutStatus");
        QTest::addColumn<QString>("code");
        QTest::newRow("accepted") << 204 << QString();
        // A server error is reported as a code beside the signed-out phase; it does not stop the
        // sign-out.
        QTest::newRow("server error") << 500 << QString("server");
    }
    void signOut()
    {
        QFETCH(int, logoutStatus);
        QFETCH(QString, code);
        std::unique_ptr<AccountCloudClient> client;
        QVERIFY(signedInManager(client));
        // The normal server answer already covers the 204 row, so the script is set only for the
        // failing one.
        if (logoutStatus != 204)
            cp->script = [logoutStatus](const QString &route, const HttpTestRequest &) -> std::optional<HttpTestReply> {
                return route == u"auth/logout" ? std::optional(HttpTestReply::status_(logoutStatus))
                                               : std::nullopt;
            };
        qv::test::runTask(client->signOut(), 15s);
        QCOMPARE(client->state().phase, QuorvelAuthPhase::signedOut);
        QCOMPARE(client->state().errorCode.value_or(QString()), code);
        // The stored session goes even when the service answered 500, so signing out works on this
        // device without the service's consent.
        QVERIFY(!storedSession());
        // The logout request must carry the access token, so the client still has to have it when
        // the request is sent.
        QCOMPARE(cp->requestsTo("auth/logout").value(0).header("Authorization").startsWith("Bearer access-"), true);
        // A restart finds nobody signed in.
        auto again = makeClient();
        qv::test::runTask(again->restoreSession(), 15s);
        QCOMPARE(again->state().phase, QuorvelAuthPhase::signedOut);
    }

    void bootstrapCached()
    {
        auto client = makeClient();
        const ClientConfigRefreshResult first = qv::test::runTask(client->refreshClientConfig(), 15s);
        // "Attempted" means that a request was made and "updated" that its answer was taken; the
        // failing second run below separates the two.
        QVERIFY(first.attempted && first.updated);
        QCOMPARE(client->clientConfig().latestVersion, QString("1.4.0"));
        QCOMPARE(configs.last().clientConfigRefreshIntervalSeconds, 7200);
        QCOMPARE(first.config, configs.last());
        const Json sent = parseJson(cp->requestsTo("client/bootstrap").value(0).body);
        QCOMPARE(sent["app_version"].get<std::string>(), std::string("1.2.3"));

        // The next start has the cached answer even when the service fails.
        cp->script = [](const QString &, const HttpTestRequest &) -> std::optional<HttpTestReply> {
            return ControlPlaneTestServer::error(500, "down");
        };
        // Drops the first client's states, so the count below covers the second client only.
        configs.clear();
        auto again = makeClient();
        const ClientConfigRefreshResult second = qv::test::runTask(again->refreshClientConfig(), 15s);
        QVERIFY(second.attempted && !second.updated);
        // Exactly one state is published, the one from the cache. The failed request adds none,
        // and so does not replace good values with defaults.
        QCOMPARE(configs.size(), 1);
        QCOMPARE(configs.last().managedProfileRefreshIntervalSeconds, 3600);
        QCOMPARE(second.config, configs.last()); // the cached answer stays in effect
        // The build says "beta", so "stable" can only have come from the service's earlier answer
        // by way of the cache.
        QCOMPARE(again->clientConfig().releaseChannel, QString("stable"));
    }

    // A cache that cannot be written keeps the fresh answer for this run and
    // says why in the log.
    void unwritableCacheNamesTheCause()
    {
        // A plain file with the folder's name stops the folder from being created whatever rights
        // the user has; permission bits would not stop an administrator.
        QFile blocker(home->filePath("blocked")); // a file where the store's folder would be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Replaced before makeClient, because the client takes the pointer to the preferences when
        // it is built.
        prefs = std::make_unique<PreferencesStore>(home->filePath("blocked/prefs.json"), std::make_shared<MemorySecretStore>());
        auto client = makeClient();
        // Set before the refresh that logs it. The case also fails when the message never comes,
        // so this line checks the log and does not only quiet it.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("client config cache save failed: \"cannot create .*blocked\"")));
        const ClientConfigRefreshResult result = qv::test::runTask(client->refreshClientConfig(), 15s);
        // The refresh still counts as updated: failing to save affects the next start, not the
        // values of this run.
        QVERIFY(result.updated);
        QCOMPARE(client->clientConfig().latestVersion, QString("1.4.0"));
        QVERIFY(!prefs->lastWriteError().isEmpty());
    }

    // A refresh the service refuses says in the log what the error was, not
    // only its code.
    void refusedRefreshLogsTheError()
    {
        cp->script = [](const QString &route, const HttpTestRequest &) -> std::optional<HttpTestReply> {
            if (route != u"client/bootstrap")
                return std::nullopt;
            return ControlPlaneTestServer::error(500, "maintenance");
        };
        auto client = makeClient();
        // The parentheses are escaped because the text is a regular expression, and the pattern
        // stops after the error code, so whatever follows in the log may change.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("client config refresh failed: QuorvelApiException\\(failure: "
                                                               "QuorvelApiFailure.server, statusCode: 500, errorCode: maintenance")));
        const ClientConfigRefreshResult result = qv::test::runTask(client->refreshClientConfig(), 15s);
        QVERIFY(result.attempted && !result.updated);
    }

    void clientConfigRules_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<bool>("accepted");
        // 300 seconds is the smallest interval accepted and 299 is refused.
        QTest::newRow("interval 300") << QByteArray("{\"managed_profile_refresh_interval_seconds\":300}") << true;
        QTest::newRow("interval 299") << QByteArray("{\"managed_profile_refresh_interval_seconds\":299}") << false;
        // Seven days are 604800 seconds, so this is one second too long.
        QTest::newRow("interval 604801") << QByteArray("{\"client_config_refresh_interval_seconds\":604801}") << false;
        QTest::newRow("channel nightly") << QByteArray("{\"release_channel\":\"nightly\"}") << false;
        QTest::newRow("http support") << QByteArray("{\"support_url\":\"http://support.quorvel.test/\"}") << false;
        QTest::newRow("user info") << QByteArray("{\"support_url\":\"https://a@support.quorvel.test/\"}") << false;
        // A leading "v" and only two parts are allowed, while the next row shows that a single
        // number is not a version.
        QTest::newRow("v1.2") << QByteArray("{\"latest_version\":\"v1.2\"}") << true;
        QTest::newRow("single part") << QByteArray("{\"latest_version\":\"1\"}") << false;
    }
    void clientConfigRules()
    {
        QFETCH(QByteArray, patch);
        QFETCH(bool, accepted);
        // Contains just enough to be accepted, with no channel and no intervals, so the rows also
        // show that those may be left out.
        Json answer = Json::object({{"support_url", "https://support.quorvel.test/"},
                                    {"purchase_url", "https://support.quorvel.test/"},
                                    {"update_download_url", "https://download.quorvel.test/"},
                                    {"latest_version", "1.4.0"}});
        answer.merge_patch(parseJson(patch));
        try {
            const ClientConfigRecord r = ClientConfigRecord::fromJson(answer, QDateTime::currentDateTimeUtc(), std::nullopt);
            QVERIFY(accepted);
            // The accepted rows name no channel, so "beta" here is the default for an answer
            // without one.
            QCOMPARE(r.releaseChannel, QString("beta"));
        } catch (const DecodeError &) {
            QVERIFY(!accepted);
        }
    }

    void savedLoginStaysInSecretStore()
    {
        auto store = std::make_shared<SecureCredentialStore>();
        QCOMPARE(qv::test::runTask(readSavedLogin(store)).has_value(), false);
        // The password has a quote and a space to show that it survives being stored as JSON and
        // read back.
        qv::test::runTask(writeSavedLogin(store, SavedLogin{"me@quorvel.test", "p\"w d"}));
        const auto read = qv::test::runTask(readSavedLogin(store));
        QCOMPARE(read->account, QString("me@quorvel.test"));
        QCOMPARE(read->password, QString("p\"w d"));
        qv::test::runTask(deleteSavedLogin(store));
        QVERIFY(secrets->values().isEmpty());
        // Writes a damaged entry past the credential store: the account is a number and the
        // password is absent. Reading it must throw, so damage is not mistaken for "nothing
        // saved".
        qv::test::runTask(secrets->write(QString::fromLatin1(kSavedLoginCredentialKey), "{\"account\":1}"));
        QVERIFY_THROWS_EXCEPTION(DecodeError, qv::test::runTask(readSavedLogin(store)));
    }

    void rememberLogin_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<bool>("savedBefore");
        QTest::addColumn<bool>("savedAfter");
        // With remembering off, a saved login is removed whether or not the sign-in succeeds.
        QTest::newRow("off, success") << false << true << true << false;
        QTest::newRow("off, failure") << false << false << true << false;
        QTest::newRow("on, success") << true << true << false << true;
        // With remembering on, a failed attempt must not replace a login that worked before, nor
        // save the wrong password when there was none.
        QTest::newRow("on, failure keeps the old") << true << false << true << true;
        QTest::newRow("on, failure with none") << true << false << false << false;
    }
    void rememberLogin()
    {
        QFETCH(bool, remember);
        QFETCH(bool, rightPassword);
        QFETCH(bool, savedBefore);
        QFETCH(bool, savedAfter);
        auto store = std::make_shared<SecureCredentialStore>();
        // The old login uses another account and password, so it cannot be confused with the one
        // submitted below.
        if (savedBefore)
            qv::test::runTask(writeSavedLogin(store, SavedLogin{"old@quorvel.test", "old"}));
        auto client = makeClient();
        // The lambda gets a plain pointer, which is enough because the client lives until the end
        // of the test, after the task has finished.
        AccountCloudClient *account = client.get();
        const QString password = rightPassword ? cp->password : QStringLiteral("wrong");
        auto submitting = submitSignIn([account](QString a, QString p) { return account->signIn(a, p); }, store,
                                       " " + cp->account + " ", password, remember);
        const SignInSubmitResult result = qv::test::runTask(std::move(submitting), 15s);
        QCOMPARE(result.signedIn, rightPassword);
        QVERIFY(!result.savedLoginFailed);
        const auto saved = qv::test::runTask(readSavedLogin(store));
        QCOMPARE(saved.has_value(), savedAfter);
        // Only this combination writes a new login, so only here must the saved values equal the
        // ones submitted.
        if (saved && remember && rightPassword) {
            QCOMPARE(saved->account, cp->account); // trimmed
            QCOMPARE(saved->password, cp->password);
        }
        // After a successful sign-in there is no error code, and the lookup then gives its general
        // message key.
        QCOMPARE(loginErrorMessageKey(client->state().errorCode),
                 rightPassword ? QString("quorvelLoginFailed") : QString("quorvelLoginCredentialsRejected"));
    }

    void diagnosticsExport_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("expectedVersion");
        QTest::addColumn<QString>("expectedBuild");
        QTest::addColumn<QString>("expectedPhase");
        QTest::newRow("kept") << "1.2.3-beta.4" << "0042" << "signedIn" << "1.2.3-beta.4" << "0042" << "signedIn";
        // A value that does not fit its expected form is exported as "unknown" and never as it
        // stands: here an rc suffix, a letter in the build and a phase name that does not exist.
        QTest::newRow("rc") << "1.2.3-rc.1" << "42a" << "later" << "unknown" << "unknown" << "unknown";
        QTest::newRow("v prefix") << "v1.2.3" << "1234567890123" << "checking" << "unknown" << "unknown" << "checking";
        // The version is 8+1+7+1+4 = 21 characters long and is dropped, while the build and the
        // phase of the same row are kept, so each field is judged alone.
        QTest::newRow("21 chars") << "12345678.1234567.1234" << "1" << "failed" << "unknown" << "1" << "failed";
    }
    void diagnosticsExport()
    {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, phase);
        // A recorder of its own, so the event lists below are empty whatever other tests have
        // recorded.
        DiagnosticsRecorder recorder;
        DiagnosticsExportInputs in;
        in.version = version;
        in.build = build;
        in.authPhase = phase;
        in.syncPhase = QStringLiteral("idle");
        in.tunRequested = true;
        const QByteArray text = exportCustomerDiagnostics(recorder, in);
        // Checked in the raw text, because parsing would lose the indentation.
        QVERIFY(text.contains("\n  \"format\": \"quorvel-customer-diagnostics-v3\"")); // two-space indentation
        const Json doc = parseJson(text);
        QTEST(QString::fromStdString(doc["version"].get<std::string>()), "expectedVersion");
        QTEST(QString::fromStdString(doc["build"].get<std::string>()), "expectedBuild");
        QTEST(QString::fromStdString(doc["state"]["auth"].get<std::string>()), "expectedPhase");
        QCOMPARE(doc["state"]["tun_requested"], Json(true));
        QCOMPARE(doc["events"], Json::array());
        QCOMPARE(doc["latest_operations"], Json::array());
        QCOMPARE(doc["discovery_summary"], Json::array());
        QCOMPARE(doc["dropped_events"], Json(0));
        std::vector<std::string> keys;
        // Collects the keys in document order. The expected list is not alphabetical, so this also
        // requires Json to keep the order of insertion.
        for (auto it = doc.begin(); it != doc.end(); ++it)
            keys.push_back(it.key());
        const std::vector<std::string> expected{"format", "version", "build", "mode", "platform", "utc_offset_minutes",
                                                "session_started_utc", "exported_utc", "retention", "capacity",
                                                "dropped_events", "operation_capacity", "latest_operations",
                                                "discovery_summary", "endpoint_slots", "state", "events"};
        // Compared as one text each, so a failure prints both lists in full.
        QCOMPARE(QString::fromStdString(Json(keys).dump()), QString::fromStdString(Json(expected).dump()));
    }

    void diagnosticsExportCarriesTheSignIn_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QStringList>("stages");
        QTest::addColumn<QString>("errorCode");
        // A successful sign-in goes on to decode the answer and store the credentials; a refused
        // one ends after the first two stages.
        QTest::newRow("signed in") << "demo-password" << "signedIn" << QStringList{"operation", "context", "decode", "credentials"}
                                   << QString();
        QTest::newRow("password refused") << "wrong" << "failed" << QStringList{"operation", "context"}
                                          << "api_credentials_rejected";
    }
    void diagnosticsExportCarriesTheSignIn()
    {
        // A real sign-in is one recorded `login` operation: its stages and the
        // attempt of its request under its number, a failure's event with
        // the error's code, and no account name, password or token.
        QFETCH(QString, password);
        QFETCH(QString, auth);
        QFETCH(QStringList, stages);
        QFETCH(QString, errorCode);
        // The client records into the shared recorder, so the export must be taken from it and not
        // from a new one.
        DiagnosticsRecorder &recorder = DiagnosticsRecorder::shared();
        auto client = makeClient();
        QCOMPARE(qv::test::runTask(client->signIn(cp->account, password), 15s), errorCode.isEmpty());
        DiagnosticsExportInputs in;
        in.authPhase = authPhaseName(client->state().phase);
        const QByteArray text = exportCustomerDiagnostics(recorder, in);
        const Json doc = parseJson(text);
        QVERIFY(!doc["events"].empty());
        QCOMPARE(doc["state"]["auth"], Json(auth.toStdString()));
        Json login;
        // Earlier tests may have left sign-ins in the shared recorder, so the last match in the
        // list is kept.
        for (const Json &record : doc["latest_operations"])
            if (record["operation"] == "login")
                login = record;
        QVERIFY(login.is_object());
        QVERIFY(login["completed"].get<bool>());
        QStringList seen;
        bool attempt = false;
        for (const Json &event : login["events"]) {
            QCOMPARE(event["operation_number"], login["operation_number"]);
            // An event with an endpoint slot is a request attempt and not a stage; it is noted and
            // left out of the stage list.
            if (event.contains("endpoint_slot")) {
                attempt = true;
                continue;
            }
            const QString stage = QString::fromStdString(event["stage"].get<std::string>());
            // A stage has one event when it starts and another when it ends, so only its first
            // appearance is kept, in order.
            if (!seen.contains(stage))
                seen << stage;
        }
        QVERIFY(attempt);
        QCOMPARE(seen, stages);
        // Decoding the answer and storing the session are timed steps.
        for (const char *step : {"decode", "credentials"}) {
            // The refused sign-in never reaches these steps, so there is nothing to check for them
            // in that row.
            if (!stages.contains(QLatin1String(step)))
                continue;
            QStringList outcomes;
            for (const Json &event : login["events"])
                if (event.value("stage", std::string()) == step && !event.contains("endpoint_slot")) {
                    outcomes << QString::fromStdString(event["outcome"].get<std::string>());
                    // Only the closing event carries the elapsed time, since at "started" there is
                    // nothing to measure yet.
                    QCOMPARE(event.contains("elapsed_ms"), outcomes.last() != u"started");
                }
            QCOMPARE(outcomes, QStringList({"started", "succeeded"}));
        }
        // The operation's own outcome must be the last event, after all of its steps.
        const Json &last = login["events"].back();
        QCOMPARE(last["stage"], Json("operation"));
        QCOMPARE(last["outcome"], Json(errorCode.isEmpty() ? "succeeded" : "failed"));
        // A missing error code is read as empty, which is what the successful row expects.
        QCOMPARE(QString::fromStdString(last.value("error_code", std::string())), errorCode);
        QVERIFY(!text.contains(cp->account.toUtf8()));
        QVERIFY(!text.contains(cp->password.toUtf8()));
        // The test server's access tokens begin with this text, as the signOut test shows, so its
        // absence means that no such token was exported.
        QVERIFY(!text.contains("access-"));
        QVERIFY(!text.contains("api.quorvel.test"));
    }

    void recoveryFileLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");
        // The limit is 64 × 1024 = 65536 bytes, with the limit itself still accepted and one byte
        // more refused.
        QTest::newRow("65536") << 65536 << true;
        QTest::newRow("65537") << 65537 << false;
    }
    void recoveryFileLimit()
    {
        QFETCH(int, size);
        QFETCH(bool, accepted);
        const QString path = home->filePath("recovery.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The content is not JSON, which shows that reading checks the size and the encoding but
        // leaves the format to others.
        f.write(QByteArray(size, 'a'));
        f.close();
        try {
            QCOMPARE(readRecoveryFile(path).size(), size);
            QVERIFY(accepted);
        } catch (const EntryManifestException &e) {
            QVERIFY(!accepted);
            QCOMPARE(e.code(), QString("manifest_too_large"));
        }
        // Opening for writing empties the file first, so it holds just the two bytes below and the
        // size limit plays no part.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\xff\xfe");
        f.close();
        // Bytes that are not UTF-8 raise a DecodeError, a different type from the size error
        // above, so a caller has to handle both.
        QVERIFY_THROWS_EXCEPTION(DecodeError, readRecoveryFile(path));
    }
};

QV_TEST_MAIN(TestCloudAccount)
#include "tst_cloud_account.moc"
