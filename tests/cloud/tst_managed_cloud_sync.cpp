// The managed profile from sign-in to a restart, with nothing scripted: the
// demo account signs in to the control plane on loopback, which signs its
// profile as the service does; the account's sync call verifies it with the
// key of the build's settings, the real compiler and configuration builder
// turn it into the core's configuration, the cache keeps it encrypted and
// the stand-in core runs it. A restart finds it again without the network,
// and hostile envelopes from the same server leave everything as it was.

#include "cloud/account_client.h"
#include "cloud/account_managed_sync.h"
#include "cloud/control_plane_client.h"
#include "cloud/credential_channel.h"
#include "cloud/diagnostics.h"
#include "cloud/diagnostics_export.h"
#include "cloud/managed_config_compiler.h"
#include "cloud/managed_core_control.h"
#include "cloud/managed_profile_service.h"
#include "core/config_builder.h"
#include "model/l10n/msg.h"
#include "platform/channels.h"
#include "platform/credential_methods.h"
#include "platform/http3_client.h"
#include "platform/secret_store.h"
#include "storage/preferences_store.h"

#include "control_plane_test_server.h"
#include "core_test_support.h"
#include "gnome_keyring.h"
#include "h3_test_server.h"
#include "test_main.h"

#include <QDirIterator>
#include <QUuid>
#include <QTcpServer>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <set>

using namespace qv;
using namespace std::chrono_literals;
using qv::test::ControlPlaneTestServer;

namespace managed_cloud_sync {

const QString kSubject = QStringLiteral("subject-demo");

// The core listens where the configuration says: a port nobody else uses.
quint16 unusedLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Everything one run of the client holds: the account, its managed-profile
// controller and the application service, over a home that outlives it.
struct ClientRun {
    std::unique_ptr<AccountCloudClient> account;
    std::unique_ptr<AccountManagedSyncApi> sync;
    std::shared_ptr<ManagedProfileApplicationService> service;
    std::unique_ptr<AccountManagedProfileService> controller;
    std::optional<Profile> managed;
    std::optional<qint64> currentId;
    qint64 marker = 0;
    QStringList nodeChanges; // the node-change notices shown
};

} // namespace managed_cloud_sync

using managed_cloud_sync::ClientRun;

class TestManagedCloudSync : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<qv::test::TestPki> pki;
    std::unique_ptr<ControlPlaneTestServer> cp;
    std::unique_ptr<qv::test::CoreFixture> core;
    std::unique_ptr<CoreFacadeManagedControl> control;
    std::shared_ptr<MemorySecretStore> secrets;
    std::unique_ptr<PreferencesStore> prefs;
    cloudcrypto::Ed25519KeyPair serviceKey;
    qint64 markerOnDisk = 0; // the state-schema preference, kept across runs

    QString home() const { return core->home.filePath("home"); }
    QString cacheDir() const { return ManagedProfileCache::directoryFor(home(), managed_cloud_sync::kSubject); }
    QByteArray stateFile() const
    {
        QFile f(cacheDir() + "/state.json");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    std::vector<QString> proxyNodes()
    {
        const auto group = qv::test::runTask(readManagedProxyState(*control, "Proxy"));
        return group ? group->all : std::vector<QString>{};
    }

    // The build trusts the service's key only through its settings.
    QuorvelBuildConfig build() const { return ControlPlaneTestServer::buildTrusting(serviceKey.publicKey); }

    quint16 mixedPort = 0;
    bool failRender = false;

    // The core's configuration as the application renders profile -1.
    QCoro::Task<QString> renderForCore(Json compiled) const
    {
        if (failRender)
            throw formatError(QStringLiteral("the configuration builder refused the profile"));
        ManagedProfileBuildInput input;
        input.patchConfig.mixedPort = mixedPort;
        return buildCoreConfigForProfile(std::move(input), std::move(compiled));
    }

    // `keys`: where the cache keeps its key (the secret store unless given).
    std::unique_ptr<ClientRun> startRun(std::chrono::milliseconds requestDeadline = 2s,
                                        std::shared_ptr<SecretStore> keys = nullptr)
    {
        auto run = std::make_unique<ClientRun>();
        run->marker = markerOnDisk;
        AccountCloudClient::Parts parts;
        parts.build = build();
        parts.client = ControlPlaneClient::create(nullptr, {ControlPlaneTestServer::endpoint()}, {});
        parts.coreBuildIdentity = QString(64, u'c');
        parts.preferences = prefs.get();
        parts.requestDeadline = requestDeadline;
        run->account = std::make_unique<AccountCloudClient>(std::move(parts));
        run->sync = std::make_unique<AccountManagedSyncApi>(run->account.get());

        ManagedProfileApplicationService::Parts p;
        p.cache = std::make_shared<ManagedProfileCache>(cacheDir(), managed_cloud_sync::kSubject,
                                                        keys ? keys : std::shared_ptr<SecretStore>(secrets));
        p.core = control.get();
        p.coreConfigFile = home() + "/config.yaml";
        ClientRun *r = run.get();
        p.binding.managedProfileFile = home() + "/profiles/-1.yaml";
        p.binding.readProfile = [r] { return r->managed; };
        p.binding.saveProfile = [r](Profile profile) -> QCoro::Task<> {
            r->managed = profile;
            co_return;
        };
        p.binding.replaceInState = [r](Profile profile) { r->managed = profile; };
        p.binding.selectProfile = [r](qint64 id) { r->currentId = id; };
        p.compile = [](const QDateTime &now, const ManagedProfile &profile, const QUrl &probe,
                       const QList<ManagedRejectedNode> &rejected) { return compileManagedConfig(now, profile, probe, rejected); };
        p.render = [this](Json compiled) { return renderForCore(std::move(compiled)); };
        run->service = std::make_shared<ManagedProfileApplicationService>(std::move(p));

        AccountManagedProfileService::Hooks h;
        h.authState = [r] { return r->account->state(); };
        h.syncApi = [r]() -> ManagedProfileSyncApi * { return r->sync.get(); };
        h.service = [r](QString) -> QCoro::Task<std::shared_ptr<ManagedProfileApplicationService>> {
            // A copy: `co_return` of a non-const lvalue moves from it (QCoro).
            std::shared_ptr<ManagedProfileApplicationService> service = r->service;
            co_return service;
        };
        h.schemaMarker = [r]() -> QCoro::Task<qint64> { co_return r->marker; };
        h.setSchemaMarker = [this, r](qint64 m) -> QCoro::Task<> {
            r->marker = markerOnDisk = m;
            co_return;
        };
        h.delayTestUrl = [] { return QStringLiteral("https://probe.quorvel.test/generate_204"); };
        h.currentProfileId = [r] { return r->currentId; };
        h.setCurrentProfileId = [r](std::optional<qint64> id) { r->currentId = id; };
        h.managedProfile = [r] { return r->managed; };
        h.selections = std::make_shared<ProfileSelectionStore>(keys ? keys : std::shared_ptr<SecretStore>(secrets));
        h.nodeChanged = [r](QString node) { r->nodeChanges << node; };
        run->controller = std::make_unique<AccountManagedProfileService>(std::move(h));
        return run;
    }

    // What Connect meets when the set-up builds profile -1 in `run`: the
    // refusal's code and text, or "built".
    static QString connectRefusal(ClientRun &run)
    {
        ConfigBuilderEnvironment env;
        env.managedProfiles = run.controller->compiledConfigSource();
        CoreConfigBuilder builder(std::move(env));
        SetupState setup;
        setup.profileId = -1;
        try {
            qv::test::runTask(builder.buildCoreConfig(PatchClashConfig{}, setup));
        } catch (const AppError &e) {
            return e.code() + u' ' + e.message();
        }
        return QStringLiteral("built");
    }

    // Signs in and runs the first (migration, full) sync: version 1 active.
    std::unique_ptr<ClientRun> signedInWithVersionOne()
    {
        auto run = startRun();
        if (!qv::test::runTask(run->account->signIn(cp->account, cp->password), 15s)) {
            qWarning() << "sign-in failed:" << run->account->state().errorCode.value_or(QString());
            return nullptr;
        }
        if (!qv::test::runTask(run->controller->syncWithDiagnostics(QDateTime::currentDateTimeUtc()), 20s)) {
            const ManagedProfileActionState &s = run->controller->state();
            qWarning() << "first sync failed:" << s.message.value_or(QString())
                       << (s.failure ? s.failure->code : QString());
            return nullptr;
        }
        return run;
    }

private slots:
    void initTestCase()
    {
        if (!qv::test::TestPki::opensslAvailable())
            QSKIP("openssl is not installed");
        pki = std::make_unique<qv::test::TestPki>();
        QVERIFY2(pki->error.isEmpty(), qPrintable(pki->error));
        ControlPlaneTestServer::routeConnections(*pki, [this] { return cp.get(); });
    }
    void cleanupTestCase()
    {
        connectionSettings() = {};
        http3ClientSettings() = {};
        qv::test::endSharedGnomeKeyring();
    }
    void init()
    {
        serviceKey = cloudcrypto::generateEd25519KeyPair();
        cp = std::make_unique<ControlPlaneTestServer>();
        qv::test::ManagedProfileOffer offer;
        offer.secretKey = serviceKey.secretKey;
        cp->managedProfile = offer;
        QVERIFY(cp->start(*pki));
        core = std::make_unique<qv::test::CoreFixture>();
        ControlPlaneTestServer::answerOnlyCredentialsOnPlugin();
        QCOMPARE(qv::test::runTask(core->facade->coreStart()), QString());
        QVERIFY(qv::test::runTask(core->facade->coreInit(1)));
        control = std::make_unique<CoreFacadeManagedControl>(*core->facade);
        secrets = std::make_shared<MemorySecretStore>();
        setCredentialSecretStore(secrets);
        prefs = std::make_unique<PreferencesStore>(core->home.filePath("prefs.json"), std::make_shared<MemorySecretStore>());
        markerOnDisk = 0;
        failRender = false;
        mixedPort = managed_cloud_sync::unusedLoopbackPort();
    }
    void cleanup()
    {
        ChannelRegistry::instance().setMethodHandler(QString::fromLatin1(kAppleChannel), {});
        setCredentialSecretStore({});
        control.reset();
        core.reset();
        cp.reset();
    }

    void signedProfileSyncsActivatesAndSurvivesARestart()
    {
        auto run = signedInWithVersionOne();
        QVERIFY(run);
        ManagedProfileActionState state = run->controller->state();
        QCOMPARE(state.phase, ManagedProfilePhase::ready);
        QCOMPARE(state.activeVersion, std::optional<qint64>(1));
        QCOMPARE(state.compiledNodes, std::optional<qint64>(3));
        // The entitlement of the answer reaches the state unchanged.
        QCOMPARE(state.entitlement->value("plan_name", std::string()), std::string("Demo"));
        QCOMPARE(run->currentId, std::optional<qint64>(-1));
        QCOMPARE(run->managed->label, QString("Quorvel Demo"));
        const std::vector<QString> nodes = proxyNodes();
        // The three nodes, their region groups, Automatic and DIRECT.
        QCOMPARE(std::set<QString>(nodes.begin(), nodes.end()),
                 std::set<QString>({"Frankfurt", "Amsterdam", "Tokyo", "Germany", "Netherlands", "Japan", "Automatic", "DIRECT"}));
        const Json firstSync = parseJson(cp->requestsTo("client/sync").value(0).body);
        QVERIFY(!firstSync.contains("current_profile_version"));

        // Encrypted at rest: no node secret, host or name in any cached file,
        // and the runtime configuration does not stay on disk.
        QDirIterator files(cacheDir(), QDir::Files, QDirIterator::Subdirectories);
        int cached = 0;
        while (files.hasNext()) {
            QFile f(files.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            for (const char *plain : {"demo-de-1", "nodes.quorvel.test", "Frankfurt"})
                QVERIFY2(!bytes.contains(plain), qPrintable(f.fileName()));
            ++cached;
        }
        QVERIFY(cached >= 3);
        QVERIFY(!QFile::exists(home() + "/config.yaml"));

        // Incremental: the client names version 1 and hears "not modified";
        // a new version on the server is fetched and activated.
        QVERIFY(qv::test::runTask(run->controller->syncWithDiagnostics(QDateTime::currentDateTimeUtc()), 20s));
        const Json second = parseJson(cp->requestsTo("client/sync").value(1).body);
        QCOMPARE(second.value("current_profile_version", Json()), Json(1));
        QCOMPARE(second.value("current_profile_schema_version", Json()), Json(2));
        QCOMPARE(run->controller->lastApplyActivated(), false);
        cp->managedProfile->version = 2;
        QVERIFY(qv::test::runTask(run->controller->syncWithDiagnostics(QDateTime::currentDateTimeUtc()), 20s));
        QCOMPARE(run->controller->state().activeVersion, std::optional<qint64>(2));
        QVERIFY(run->controller->lastApplyActivated());
        QCOMPARE(cp->hits.value("client/sync"), 3);

        // Restart without the network: new objects over the same home and
        // secret store, the core started afresh; the control plane is gone.
        run.reset();
        cp->server.close();
        core->facade->transport().killProcessNow();
        QCOMPARE(qv::test::runTask(core->facade->coreStart()), QString());
        QVERIFY(qv::test::runTask(core->facade->coreInit(1)));
        auto again = startRun();
        qv::test::runTask(again->account->restoreSession(), 15s);
        QCOMPARE(again->account->state().phase, QuorvelAuthPhase::signedIn);
        qv::test::runTask(again->controller->restoreAtStart(), 15s);
        QCOMPARE(again->controller->state().phase, ManagedProfilePhase::ready);
        QCOMPARE(again->controller->state().activeVersion, std::optional<qint64>(2));
        QCOMPARE(again->currentId, std::optional<qint64>(-1));
        QVERIFY(again->managed);
        QCOMPARE(cp->hits.value("client/sync"), 3);

        // The set-up builds profile -1 from the decrypted cache, as at start.
        ConfigBuilderEnvironment env;
        env.managedProfiles = again->controller->compiledConfigSource();
        CoreConfigBuilder builder(std::move(env));
        SetupState setup;
        setup.profileId = -1;
        PatchClashConfig settings;
        settings.mixedPort = mixedPort;
        auto building = builder.buildCoreConfig(settings, setup);
        const ConfigText config = qv::test::runTask(std::move(building));
        QVERIFY(config.a.contains("Frankfurt"));
        ManagedProfileCache::atomicWriteBytes(home() + "/config.yaml", config.a.toUtf8(), ".start.tmp");
        SetupParams params;
        params.selectedMap = again->managed->selectedMap;
        QCOMPARE(qv::test::runTask(control->setupConfig(params)), QString());
        QCOMPARE(proxyNodes(), nodes);
    }

    // The cache's key lost: a run without a keyring kept the key of the
    // version it synced in memory only, and the keyring of the next run has
    // no such key (nor did that run have the first one). The start resets
    // the cache as a sync would; the account's profile stays the chosen one
    // and Connect says that it comes with the next sync (not to sign in).
    // That sync brings the same nodes back with the user's node choice, and
    // no notice that the node changed.
    void lostCacheKeyResetsAndKeepsTheChoice()
    {
        auto first = signedInWithVersionOne();
        QVERIFY(first);
        Profile chosen = *first->managed;
        chosen.selectedMap.insert("Proxy", "Tokyo");
        first.reset();

        const auto nextRun = [&](std::shared_ptr<SecretStore> keys) {
            auto run = startRun(2s, std::move(keys));
            run->managed = chosen; // profile -1 as the database keeps it
            run->currentId = -1;
            qv::test::runTask(run->account->restoreSession(), 15s);
            return run;
        };
        // Without a keyring (the keys of this run in memory), then with the
        // keyring again, which holds only the first key.
        std::string keyId;
        for (const bool keyring : {false, true}) {
            auto run = nextRun(keyring ? nullptr : std::make_shared<MemorySecretStore>());
            QCOMPARE(run->account->state().phase, QuorvelAuthPhase::signedIn);
            qv::test::runTask(run->controller->restoreAtStart(), 15s);
            QCOMPARE(run->controller->state().phase, ManagedProfilePhase::idle);
            QVERIFY(!run->controller->state().message);
            QCOMPARE(run->currentId, std::optional<qint64>(-1));
            // A new key generation, the version floor kept.
            QVERIFY(!QFileInfo::exists(cacheDir() + "/state.json"));
            QFile checkpoint(cacheDir() + ".recovery.json");
            QVERIFY(checkpoint.open(QIODevice::ReadOnly));
            const Json recovery = parseJson(checkpoint.readAll());
            QVERIFY(recovery.value("cipher_key_id", std::string()) != keyId);
            keyId = recovery.value("cipher_key_id", std::string());
            QVERIFY(!keyId.empty());
            QCOMPARE(recovery.value("minimum_profile_version", 0), 1);
            QCOMPARE(connectRefusal(*run), "managed_profile_not_cached " + msg::quorvelManagedProfileNotCached());

            const int syncs = cp->hits.value("client/sync");
            QVERIFY(qv::test::runTask(run->controller->syncWithDiagnostics(QDateTime::currentDateTimeUtc()), 20s));
            QCOMPARE(cp->hits.value("client/sync"), syncs + 1);
            QVERIFY(!parseJson(cp->requestsTo("client/sync").last().body).contains("current_profile_version"));
            QCOMPARE(run->controller->state().phase, ManagedProfilePhase::ready);
            QCOMPARE(run->managed->selectedMap.value("Proxy"), QString("Tokyo"));
            QCOMPARE(run->nodeChanges, QStringList());
            QCOMPARE(connectRefusal(*run), QString("built"));
            chosen = *run->managed;
        }
    }

    // The same through the program's stores over GNOME Keyring (a bus of
    // the test's own, unlocked): the session, the cache key and the node
    // choice kept by the keyring; a run on a desktop without a Secret
    // Service keeps them in memory only (the store's own fallback). The
    // next run with the keyring, the control plane down, restores the
    // session the keyring kept but not the cache (its key is the first
    // run's): Connect says the profile comes with the next sync. A sign-in
    // with the server back brings the same nodes with the chosen node and
    // no notice that it changed.
    void keyringRunsAroundARunWithoutOneKeepTheChoice()
    {
        if (!qv::test::GnomeKeyring::available())
            QSKIP("gnome-keyring-daemon, dbus-daemon or dbus-monitor is not installed");
        QVERIFY(qv::test::sharedGnomeKeyring());
        auto keyring = std::make_shared<KeychainSecretStore>();
        const auto forget = qScopeGuard([] { RunMemorySecretStore::forgetRunMemory(); });
        // What the account leaves in the keyring, gone again for the tests after this one.
        const QString subjectHash = cloudcrypto::sha256Hex(managed_cloud_sync::kSubject.toUtf8());
        const auto leaveTheKeyringEmpty = qScopeGuard([&] {
            QStringList keys{QString::fromLatin1(kSessionCredentialKey), QString::fromLatin1(kArtifactKeyName),
                             QStringLiteral("quorvel.profile_selection.current_subject.v1"),
                             QStringLiteral("quorvel.profile_selection.v1.") + subjectHash};
            QFile checkpoint(cacheDir() + ".recovery.json");
            if (checkpoint.open(QIODevice::ReadOnly))
                keys << QStringLiteral("%1.%2.%3").arg(QLatin1String(kArtifactKeyName), subjectHash,
                                                      toQString(parseJson(checkpoint.readAll()).value("cipher_key_id", std::string())));
            for (const QString &key : keys)
                qv::test::runTask(keyring->remove(key), 10s);
        });
        // A start of the program over `store`: its own objects, the
        // managed profile's secrets as the program keeps them.
        const auto startOver = [&](std::shared_ptr<SecretStore> store, std::optional<Profile> managed) {
            RunMemorySecretStore::forgetRunMemory();
            setCredentialSecretStore(std::move(store));
            beginSecretUserAction();
            auto run = startRun(2s, managedProfileSecrets());
            run->managed = std::move(managed); // profile -1 as the database keeps it
            run->currentId = run->managed ? std::optional<qint64>(-1) : std::nullopt;
            return run;
        };
        const auto signInAndSync = [&](ClientRun &run) {
            beginSecretUserAction();
            return qv::test::runTask(run.account->signIn(cp->account, cp->password), 30s)
                && qv::test::runTask(run.controller->syncWithDiagnostics(QDateTime::currentDateTimeUtc()), 30s);
        };

        auto first = startOver(keyring, std::nullopt);
        QVERIFY(signInAndSync(*first));
        QVERIFY(first->account->sessionKept());
        QCOMPARE(first->controller->state().phase, ManagedProfilePhase::ready);
        Profile chosen = *first->managed;
        chosen.selectedMap.insert("Proxy", "Tokyo");
        first.reset();

        auto withoutKeyring = startOver(std::make_shared<MemorySecretStore>(), chosen);
        qv::test::runTask(withoutKeyring->account->restoreSession(), 15s);
        QCOMPARE(withoutKeyring->account->state().phase, QuorvelAuthPhase::signedOut);
        QVERIFY(signInAndSync(*withoutKeyring));
        QCOMPARE(withoutKeyring->controller->state().phase, ManagedProfilePhase::ready);
        QCOMPARE(withoutKeyring->managed->selectedMap.value("Proxy"), QString("Tokyo"));
        chosen = *withoutKeyring->managed;
        withoutKeyring.reset();

        cp->server.close();
        auto again = startOver(keyring, chosen);
        qv::test::runTask(again->account->restoreSession(), 15s);
        QCOMPARE(again->account->state().phase, QuorvelAuthPhase::signedIn);
        qv::test::runTask(again->controller->restoreAtStart(), 15s);
        QCOMPARE(again->controller->state().phase, ManagedProfilePhase::idle);
        QCOMPARE(again->currentId, std::optional<qint64>(-1));
        QCOMPARE(connectRefusal(*again), "managed_profile_not_cached " + msg::quorvelManagedProfileNotCached());

        QVERIFY(cp->start(*pki));
        beginSecretUserAction();
        qv::test::runTask(again->account->signOut(), 30s);
        QVERIFY(signInAndSync(*again));
        QCOMPARE(again->controller->state().phase, ManagedProfilePhase::ready);
        QCOMPARE(again->managed->selectedMap.value("Proxy"), QString("Tokyo"));
        QCOMPARE(again->nodeChanges, QStringList());
        QCOMPARE(proxyNodes().size(), std::size_t(8));
    }

    // GNOME Keyring (a bus of the test's own), locked, its unlock prompts
    // refused: the sign-in asks once (its session), and the rest of that
    // sign-in (the cache key of the first version, the node choice) goes on
    // in memory without asking again. The profile is activated, projected
    // and chosen, with its node, for this run.
    void refusedKeyringRunsTheProfileFromMemory()
    {
        if (!qv::test::GnomeKeyring::available())
            QSKIP("gnome-keyring-daemon, dbus-daemon or dbus-monitor is not installed");
        qv::test::GnomeKeyring *keyringDaemon = qv::test::sharedGnomeKeyring();
        QVERIFY(keyringDaemon);
        qv::test::GnomeKeyring &desktop = *keyringDaemon;
        QVERIFY(desktop.lock());
        const int asked = desktop.prompts();
        setCredentialSecretStore(std::make_shared<KeychainSecretStore>());
        const auto forget = qScopeGuard([] { RunMemorySecretStore::forgetRunMemory(); });
        beginSecretUserAction();
        auto run = startRun(2s, managedProfileSecrets());
        QVERIFY(qv::test::runTask(run->account->signIn(cp->account, cp->password), 30s));
        QCOMPARE(desktop.prompts() - asked, 1);
        QVERIFY(!run->account->sessionKept());
        QVERIFY(qv::test::runTask(run->controller->syncWithDiagnostics(QDateTime::currentDateTimeUtc()), 30s));
        QCOMPARE(run->controller->state().phase, ManagedProfilePhase::ready);
        QCOMPARE(run->currentId, std::optional<qint64>(-1));
        QVERIFY(run->managed);
        QVERIFY(!run->managed->selectedMap.value("Proxy").isEmpty());
        QVERIFY(!CredentialAccess::instance().required());
        QCOMPARE(desktop.prompts() - asked, 1);
        // A restore in that run reads the key it kept.
        qv::test::runTask(run->controller->restoreAtStart(), 15s);
        QCOMPARE(run->controller->state().phase, ManagedProfilePhase::ready);
        QCOMPARE(desktop.prompts() - asked, 1);
    }

    // A profile with long rules makes a sync answer of more than 6 MiB; it
    // arrives over TCP and over HTTP/3 (through our plug-in to a QUIC server
    // serving the control plane's answer) and is verified.
    void largeSyncAnswerArrives_data()
    {
        QTest::addColumn<bool>("http3");
        QTest::newRow("tcp") << false;
        QTest::newRow("http3") << true;
    }
    void largeSyncAnswerArrives()
    {
        QFETCH(bool, http3);
        if (const char *missing = qv::test::H3TestServer::missingTool(); http3 && missing)
            QSKIP(missing);
        Json payload = parseJson(ControlPlaneTestServer::demoManagedPayload());
        // 1,280 rules of nearly 4,000 characters (the longest a rule may be is 4,096).
        const QString labels = QStringLiteral("a-long-label.").repeated(300);
        Json rules = Json::array();
        for (int i = 0; i < 1280; ++i)
            rules.push_back(QStringLiteral("DOMAIN-SUFFIX,r%1.%2quorvel.test,DIRECT")
                                .arg(i, 4, 10, QLatin1Char('0'))
                                .arg(labels)
                                .toStdString());
        rules.push_back("MATCH,Proxy");
        payload["routing"]["rules"] = rules;
        cp->managedProfile->payload = dumpJson(payload);
        qint64 answerBytes = 0;
        cp->patchAnswer = [&](const QString &route, Json &body) {
            if (route == u"client/sync")
                answerBytes = qint64(body.dump().size());
        };

        auto run = startRun(20s);
        QVERIFY(qv::test::runTask(run->account->signIn(cp->account, cp->password), 15s));
        qv::test::H3TestServer quic;
        if (http3) {
            // The control plane's answer, served over QUIC; our plug-in answers "http3Send".
            const QByteArray answer = QByteArray::fromStdString(cp->syncAnswer(Json::object()).dump());
            answerBytes = answer.size();
            QVERIFY(quic.put(QStringLiteral("api/v1/client/sync"), answer));
            QVERIFY(quic.start(*pki));
            http3ClientSettings().extraCaPem = {pki->ca.toPem()};
            const quint16 port = quic.port();
            http3ClientSettings().dial = [port](const QHostAddress &, quint16) {
                return std::pair{QHostAddress(QHostAddress::LocalHost), port};
            };
            ChannelRegistry::instance().setMethodHandler(
                QString::fromLatin1(kAppleChannel), [](QString method, QVariant args) -> QCoro::Task<QVariant> {
                    if (isCredentialMethod(method)) {
                        auto answering = handleCredentialMethod(method, args);
                        co_return co_await std::move(answering);
                    }
                    auto answering = answerHttp3Method(method, args);
                    co_return co_await std::move(answering);
                });
        }
        // The account's sync call: the request layer, the transport, the
        // answer's checks and the envelope's verification.
        ManagedSyncRequest request;
        request.syncRequestId = generateUuidV4();
        auto sending = run->sync->sendSyncRequest(request);
        const ManagedSyncResponse response = qv::test::runTask(std::move(sending), 120s);
        QVERIFY2(answerBytes > 6 * 1024 * 1024, qPrintable(QString::number(answerBytes)));
        QVERIFY(response.updated && response.update);
        QCOMPARE(response.update->profileVersion, qint64(1));
        QCOMPARE(qsizetype(response.update->profile.routing->rules.size()), qsizetype(1281));
        QCOMPARE(cp->hits.value("client/sync"), http3 ? 0 : 1);
    }

    // A sync that fails in one step of the merge: the export's record of
    // the latest sync holds every event of it under one operation number
    // (its request's attempts too), the failed step's event carries the
    // error's report and the operation's failure names the same code.
    void syncFailureAtEachStageIsInTheExport_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("code");
        QTest::newRow("the service is down") << "prepare" << "api_server";
        QTest::newRow("no usable node") << "compile" << "compile_no_compatible_nodes";
        QTest::newRow("the builder refuses") << "render" << "invalid_format";
        QTest::newRow("the cache cannot stage") << "cacheStage" << QStringLiteral("filesystem_%1").arg(ENOTDIR);
    }
    void syncFailureAtEachStageIsInTheExport()
    {
        QFETCH(QString, stage);
        QFETCH(QString, code);
        const QString serviceRequestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (stage == u"prepare") {
            cp->script = [&](const QString &route, const qv::test::HttpTestRequest &) -> std::optional<qv::test::HttpTestReply> {
                if (route != u"client/sync")
                    return std::nullopt;
                return ControlPlaneTestServer::json(
                    503, Json::object({{"error", Json::object({{"code", "maintenance"}, {"request_id", serviceRequestId.toStdString()}})}}));
            };
        } else if (stage == u"compile") {
            Json payload = parseJson(ControlPlaneTestServer::demoManagedPayload());
            for (Json &node : payload["nodes"])
                node["enabled_until"] = "2001-01-01T00:00:00Z";
            cp->managedProfile->payload = dumpJson(payload);
        } else if (stage == u"render") {
            failRender = true;
        } else {
            // Where the candidates go, a file: the staging directory cannot be made.
            QVERIFY(QDir().mkpath(cacheDir()));
            QFile blocker(cacheDir() + "/staging");
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        auto run = startRun();
        QVERIFY(qv::test::runTask(run->account->signIn(cp->account, cp->password), 15s));
        QVERIFY(!qv::test::runTask(run->controller->syncWithDiagnostics(QDateTime::currentDateTimeUtc()), 20s));
        QCOMPARE(run->controller->state().failure->code, code);

        const Json doc = parseJson(exportCustomerDiagnostics(DiagnosticsRecorder::shared(), {}));
        Json sync;
        for (const Json &record : doc["latest_operations"])
            if (record["operation"] == "sync")
                sync = record;
        QVERIFY(sync.is_object());
        QVERIFY(sync["completed"].get<bool>());
        const qint64 number = sync["operation_number"].get<qint64>();
        QStringList stages;
        bool attemptSeen = false;
        Json failedStep;
        Json failedOperation;
        for (const Json &event : sync["events"]) {
            QCOMPARE(event["operation_number"].get<qint64>(), number);
            if (event["operation"] != "sync")
                continue;
            if (event.contains("endpoint_slot")) {
                attemptSeen = true;
                continue;
            }
            const QString name = QString::fromStdString(event["stage"].get<std::string>());
            if (event["outcome"] == "started")
                stages << name;
            if (event["outcome"] == "failed" && name == stage)
                failedStep = event;
            if (event["outcome"] == "failed" && name == u"operation" && event.contains("sync_request_id"))
                failedOperation = event;
        }
        QVERIFY(attemptSeen); // the request's own attempt, inside the operation
        // The answer's decoding is a step of the request the preparation sends.
        const QStringList merge{"prepare", "decode", "compile", "render", "cacheStage"};
        // The read of the active version comes first, then the merge.
        QCOMPARE(stages.value(1), QString("candidateRead"));
        QCOMPARE(stages.mid(2), merge.mid(0, merge.indexOf(stage) + 1));
        QVERIFY2(failedStep.is_object(), qPrintable(stage));
        QCOMPARE(QString::fromStdString(failedStep["error_code"].get<std::string>()), code);
        QCOMPARE(QString::fromStdString(failedOperation["error_code"].get<std::string>()), code);
        if (stage == u"prepare") {
            QCOMPARE(failedStep["error_http_status"].get<int>(), 503);
            QCOMPARE(QString::fromStdString(failedStep["error_request_id"].get<std::string>()), serviceRequestId);
        }
        if (stage == u"compile") {
            QCOMPARE(failedStep["node_compilation"]["supplied_nodes"].get<int>(), 3);
            QCOMPARE(failedStep["node_compilation"]["compiled_nodes"].get<int>(), 0);
        }
        // Nothing of the failed sync reached the cache's index or the core's file.
        QVERIFY(stateFile().isEmpty());
        QVERIFY(!QFile::exists(home() + "/config.yaml"));
    }

    // Work a sync starts belongs to it: the token refresh its request needs
    // is in the sync's record under the sync's number, while events of the
    // same kinds recorded elsewhere during the sync take no number and stay
    // out of the record.
    void syncRecordHoldsTheRefreshItStarted()
    {
        cp->accessTtlSeconds = 1; // within the refresh margin at once: the sync's lease refreshes
        cp->refreshDelay = 300ms;
        auto run = startRun();
        QVERIFY(qv::test::runTask(run->account->signIn(cp->account, cp->password), 15s));
        DiagnosticsRecorder &recorder = DiagnosticsRecorder::shared();
        auto syncing = run->controller->syncWithDiagnostics(QDateTime::currentDateTimeUtc());
        QTRY_COMPARE(cp->hits.value(QStringLiteral("auth/refresh")), 1);
        recorder.record(DiagnosticOperation::sync, DiagnosticStage::candidateRead, DiagnosticOutcome::failed);
        recorder.record(DiagnosticOperation::refresh, DiagnosticStage::http, DiagnosticOutcome::unavailable);
        const qint64 elsewhere = recorder.sequence();
        QVERIFY(qv::test::runTask(std::move(syncing), 20s));
        QCOMPARE(cp->hits.value(QStringLiteral("auth/refresh")), 1);

        const Json doc = parseJson(exportCustomerDiagnostics(recorder, {}));
        Json sync;
        for (const Json &record : doc["latest_operations"])
            if (record["operation"] == "sync")
                sync = record;
        QVERIFY(sync.is_object());
        const qint64 number = sync["operation_number"].get<qint64>();
        bool refreshed = false;
        bool synced = false;
        for (const Json &event : sync["events"]) {
            QCOMPARE(event["operation_number"].get<qint64>(), number);
            const qint64 sequence = event["sequence"].get<qint64>();
            QVERIFY(sequence != elsewhere && sequence != elsewhere - 1);
            const bool attempt = event.contains("endpoint_slot") && event["stage"] == "http" && event["outcome"] == "succeeded";
            refreshed = refreshed || (attempt && event["operation"] == "refresh");
            synced = synced || (attempt && event["operation"] == "sync");
        }
        QVERIFY(refreshed);
        QVERIFY(synced);
        int foreign = 0;
        for (const Json &event : recorder.events()) {
            const qint64 sequence = event["sequence"].get<qint64>();
            if (sequence == elsewhere || sequence == elsewhere - 1) {
                QVERIFY(event["operation_number"].is_null());
                ++foreign;
            }
        }
        QCOMPARE(foreign, 2);
    }

    void hostileEnvelopeFromTheServerChangesNothingStored_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::addColumn<QString>("code");
        QTest::newRow("bad signature") << "signature" << "profile_signatureInvalid";
        QTest::newRow("replay of version 1") << "replay" << "profile_rollbackDetected";
        QTest::newRow("envelope of another schema than the answer's") << "schema" << "api_invalidResponse";
    }
    void hostileEnvelopeFromTheServerChangesNothingStored()
    {
        QFETCH(QString, attack);
        QFETCH(QString, code);
        Json versionOne;
        cp->patchAnswer = [&](const QString &route, Json &body) {
            if (route == u"client/sync" && body.contains("profile") && versionOne.is_null())
                versionOne = body["profile"];
        };
        auto run = signedInWithVersionOne();
        QVERIFY(run && versionOne.is_object());
        cp->managedProfile->version = 2;
        QVERIFY(qv::test::runTask(run->controller->syncWithDiagnostics(QDateTime::currentDateTimeUtc()), 20s));
        QCOMPARE(run->controller->state().activeVersion, std::optional<qint64>(2));
        const QByteArray before = stateFile();
        const std::vector<QString> nodes = proxyNodes();
        const std::vector<qint64> versions = run->service->cache().versionsOnDisk();

        cp->managedProfile->version = 3;
        cp->patchAnswer = [&](const QString &route, Json &body) {
            if (route != u"client/sync" || !body.contains("profile"))
                return;
            if (attack == u"signature")
                body["profile"]["signed"]["profile_id"] = "another-profile";
            else if (attack == u"schema")
                body["profile_schema_version"] = body["profile_schema_version"].get<qint64>() == 2 ? 1 : 2;
            else
                body["profile"] = versionOne;
        };
        const qint64 sequence = DiagnosticsRecorder::shared().sequence();
        QVERIFY(!qv::test::runTask(run->controller->syncWithDiagnostics(QDateTime::currentDateTimeUtc()), 20s));
        QCOMPARE(run->controller->state().phase, ManagedProfilePhase::failed);
        QCOMPARE(run->controller->state().failure->code, code);
        // The refusal is the decoding step's end, timed and with its cause.
        Json refused;
        for (const Json &event : DiagnosticsRecorder::shared().events())
            if (event.value("sequence", qint64(0)) > sequence && event.value("stage", std::string()) == "decode"
                && event.value("outcome", std::string()) == "failed")
                refused = event;
        QVERIFY(refused.is_object());
        QVERIFY(refused.contains("elapsed_ms"));
        QCOMPARE(QString::fromStdString(refused.value("error_code", std::string())), code);
        QCOMPARE(stateFile(), before);
        QCOMPARE(run->service->cache().versionsOnDisk(), versions);
        QVERIFY(!QDir(run->service->cache().stagingDirectory()).exists());
        QCOMPARE(proxyNodes(), nodes);
        QCOMPARE(run->managed->label, QString("Quorvel Demo"));
    }
};

QV_TEST_MAIN(TestManagedCloudSync)
#include "tst_managed_cloud_sync.moc"
