// The cloud account's views without QML: the texts a state shows, the
// account card's views, the sign-in dialog's saved login and submit, and the
// troubleshooting actions, over a fake of the account's calls.
#include "frame_test_support.h"
#include "qml_harness.h"

#include "app/startup/managed_profile_wiring.h"
#include "app/startup/periodic_jobs.h"
#include "app/state/cloud_providers.h"
#include "app/state/settings_providers.h"
#include "cloud/account_client.h"
#include "cloud/account_managed_sync.h"
#include "cloud/account_session.h"
#include "cloud/build_config.h"
#include "cloud/control_plane_client.h"
#include "cloud/credential_channel.h"
#include "cloud/https_transport.h"
#include "cloud/managed_profile_service.h"
#include "model/l10n/catalogue_translator.h"
#include "model/l10n/locale_names.h"
#include "model/messages.h"
#include "model/util_error.h"
#include "platform/channels.h"
#include "platform/credential_methods.h"
#include "platform/secret_store.h"
#include "storage/preferences_store.h"
#include "ui/controls/language_switch.h"
#include "ui/pages/dashboard/account_models.h"
#include "ui/pages/dashboard/account_state.h"
#include "ui/pages/dashboard/account_texts.h"

#include "../app/recording_dialogs.h"
#include "control_plane_test_server.h"
#include "coro_test.h"
#include "fake_file_picker.h"
#include "gnome_keyring.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include "test_main.h"

using namespace qv;
using namespace qv::account;

namespace {

// The account's calls, recorded; `hold` keeps the next call of that name
// waiting until `release()`.
class FakeAccount final : public AccountActions {
    Q_OBJECT
public:
    Snapshot state;
    QStringList calls;
    QStringList tips;
    QStringList opened;
    QString clipboard;
    QString hold;
    int resumed = 0; // held calls that went on
    bool signInResult = true;
    bool signOutResult = true;
    Result<std::optional<account::SavedLogin>> saved = Result<std::optional<account::SavedLogin>>::success(std::nullopt);
    Result<void> writeResult = Result<void>::success();
    Result<void> entriesResult = Result<void>::success();
    Result<std::optional<QString>> picked = Result<std::optional<QString>>::success(std::nullopt);
    Result<std::optional<QString>> savedFile = Result<std::optional<QString>>::success(QStringLiteral("/tmp/x.json"));
    QByteArray savedBytes;

    void set(const Snapshot &s)
    {
        state = s;
        emit changed();
    }
    Snapshot snapshot() const override { return state; }

    QCoro::Task<bool> signIn(QString account, QString password) override
    {
        calls << QStringLiteral("signIn %1 %2").arg(account, password);
        co_await waitIf(QStringLiteral("signIn"));
        co_return signInResult;
    }
    bool kept = true; // the sign-in's session is in the keyring
    bool sessionKept() const override { return kept; }
    QCoro::Task<bool> signOutAccount() override
    {
        calls << QStringLiteral("signOutAccount");
        co_await waitIf(QStringLiteral("signOutAccount"));
        co_return signOutResult;
    }
    QCoro::Task<void> restoreSession() override
    {
        calls << QStringLiteral("restoreSession");
        co_return;
    }
    QCoro::Task<void> signOut() override
    {
        calls << QStringLiteral("signOut");
        co_return;
    }
    QCoro::Task<void> afterSignIn() override
    {
        calls << QStringLiteral("afterSignIn");
        co_return;
    }
    QCoro::Task<bool> sync() override
    {
        calls << QStringLiteral("sync");
        co_return true;
    }
    QCoro::Task<Result<std::optional<account::SavedLogin>>> readSavedLogin() override
    {
        calls << QStringLiteral("readSavedLogin");
        co_await waitIf(QStringLiteral("readSavedLogin"));
        co_return saved;
    }
    QCoro::Task<Result<void>> saveLogin(QString account, QString password) override
    {
        calls << QStringLiteral("saveLogin %1 %2").arg(account, password);
        co_return writeResult;
    }
    QCoro::Task<Result<void>> deleteSavedLogin() override
    {
        calls << QStringLiteral("deleteSavedLogin");
        co_return writeResult;
    }
    void resetSavedLoginStoreProvider() override { calls << QStringLiteral("resetSavedLoginStoreProvider"); }
    bool keeps = true; // a system keychain answers
    bool keepsSecrets() const override { return keeps; }
    QCoro::Task<Result<void>> refreshEntries() override
    {
        calls << QStringLiteral("refreshEntries");
        co_return entriesResult;
    }
    QCoro::Task<Result<std::optional<QString>>> pickRecoveryFile() override
    {
        calls << QStringLiteral("pickRecoveryFile");
        co_return picked;
    }
    QCoro::Task<Result<void>> importRecovery(QString text) override
    {
        calls << QStringLiteral("importRecovery %1").arg(text);
        co_return entriesResult;
    }
    QCoro::Task<Result<QString>> diagnosticsReport() override
    {
        calls << QStringLiteral("diagnosticsReport");
        co_return Result<QString>::success(QStringLiteral("{\"id\":\"d-1\"}"));
    }
    QCoro::Task<Result<std::optional<QString>>> saveFile(QString fileName, QByteArray bytes) override
    {
        calls << QStringLiteral("saveFile %1").arg(fileName);
        savedBytes = bytes;
        co_await waitIf(QStringLiteral("saveFile"));
        co_return savedFile;
    }
    void copyText(const QString &text) override { clipboard = text; }
    void openUrl(const QString &url) override { opened << url; }
    void showTip(const QString &text) override { tips << text; }
    qint64 nowMs() const override { return 1765700000123; }

    void release() { emit released(); }

signals:
    void released();

private:
    QCoro::Task<void> waitIf(QString name)
    {
        if (hold == name) {
            hold.clear();
            co_await qCoro(this, &FakeAccount::released);
            ++resumed;
        }
    }
};

QString text(const char *key) { return Messages::text(QString::fromLatin1(key)); }

// Whether a dialog that holds presses back after it opens takes them now.
bool dialogTakesPresses(QObject *dialog)
{
    QVariant yet;
    QMetaObject::invokeMethod(dialog, "takesPressesYet", Q_RETURN_ARG(QVariant, yet));
    return yet.toBool();
}

// Where the views are saved as images to be looked at (unset: not saved).
void saveShot(QQuickWindow &window, const QString &name)
{
    const QString dir = qEnvironmentVariable("QUORVEL_ACCOUNT_SHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // The view as it is now reaches the screen with the next frame: wait for
    // that frame, then grab.
    QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
    window.update();
    QVERIFY(swapped.count() > 0 || swapped.wait(5000));
    QVERIFY(window.grabWindow().save(dir + QStringLiteral("/account-%1.png").arg(name)));
}

Snapshot signedInState(bool expired, bool traffic)
{
    Snapshot s;
    s.phase = Phase::signedIn;
    s.managedUser = User{QStringLiteral("Ada Lovelace"), QStringLiteral("ad***@example.com")};
    s.managed = expired ? ManagedProfilePhase::failed : ManagedProfilePhase::ready;
    if (expired)
        s.syncError = SyncError{QStringLiteral("entitlement_expired"), {}};
    if (traffic)
        s.entitlement = account::Entitlement{QStringLiteral("Pro yearly"), qint64(37) * 1024 * 1024 * 1024 + 512 * 1024 * 1024,
                                    qint64(100) * 1024 * 1024 * 1024, QDateTime(QDate(2027, 6, 30), QTime(12, 0)), false};
    s.supportUrl = QStringLiteral("https://support.example");
    return s;
}

// A system keyring that keeps what it is given; once `dismissed`, its
// unlock prompt is dismissed, and it answers every read as if it held
// nothing, as a dismissed unlock does. Once `gone`, no keyring answers in
// the run: reads give nothing and nothing outlives the run, as the
// program's store behaves without a Secret Service.
//
// Once `locked`, every unlock prompt is dismissed and the keyring answers as
// a locked GNOME Keyring does to the program's store: a read of an entry it
// holds is refused (the store sees the entry locked), a write is refused,
// and a removal answers done while removing nothing.
class DismissableKeyring final : public SecretStore {
public:
    bool dismissed = false;
    bool gone = false;
    bool locked = false;
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (dismissed || gone)
            co_return std::nullopt;
        if (locked && m_values.values().contains(key))
            throw AppError(QStringLiteral("secret_read_failed"), QStringLiteral("locked"));
        co_return co_await m_values.read(key);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        if (locked)
            throw AppError(QStringLiteral("secret_write_failed"), QStringLiteral("locked"));
        co_await m_values.write(key, value);
    }
    QCoro::Task<> remove(QString key) override
    {
        if (!locked)
            co_await m_values.remove(key);
    }
    [[nodiscard]] bool isPersistent() const override { return !gone; }
    [[nodiscard]] const QHash<QString, QString> &values() const { return m_values.values(); }

private:
    MemorySecretStore m_values;
};

// The running core is not needed by a sync that brings no new profile:
// nothing here is asked.
class NoCore final : public ManagedCoreControl {
public:
    QCoro::Task<QString> validateConfig(QString) override { throw std::runtime_error("no core in this test"); }
    QCoro::Task<QString> setupConfig(SetupParams) override { throw std::runtime_error("no core in this test"); }
    QCoro::Task<ProxiesData> getProxies() override { throw std::runtime_error("no core in this test"); }
};

// The program's account card over the real cloud account: the demo account
// of the control plane on loopback, its sync call and the managed-profile
// controller, which publish into the harness's container as the program's
// wiring does; the card reads them through the program's own binding.
struct SyncedAccount {
    test::UiHarness &ui;
    test::TestPki pki;
    test::ControlPlaneTestServer cp;
    QTemporaryDir home;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    // Behind the credential channel; `secrets` unless a test gives its own.
    std::shared_ptr<SecretStore> keyring;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<AccountCloudClient> account;
    std::unique_ptr<AccountManagedSyncApi> syncApi;
    std::unique_ptr<AccountManagedProfileService> managed;
    std::shared_ptr<ManagedProfileApplicationService> application;
    std::unique_ptr<PeriodicJobs> jobs;
    NoCore core;
    // The managed profile keeps its cache key and node choice as the
    // program does (through the credential channel), not in `secrets`.
    bool programSecrets = false;

    explicit SyncedAccount(test::UiHarness &harness) : ui(harness) {}
    ~SyncedAccount()
    {
        ui.container.setService<AccountCloudClient>(nullptr);
        ui.container.setService<ManagedProfileService>(nullptr);
        ui.container.setService<PeriodicJobs>(nullptr);
        jobs.reset();
        managed.reset();
        syncApi.reset();
        account.reset();
        connectionSettings() = {};
        ChannelRegistry::instance().setMethodHandler(QString::fromLatin1(kAppleChannel), {});
        setCredentialSecretStore({});
        CredentialAccess::instance().setRequired(false);
        RunMemorySecretStore::forgetRunMemory();
    }

    // Started over a keyring whose unlock prompts the test dismisses; none
    // when it did not start.
    std::shared_ptr<DismissableKeyring> startOverKeyring()
    {
        auto given = std::make_shared<DismissableKeyring>();
        keyring = given;
        return start() ? given : nullptr;
    }

    bool start()
    {
        if (!pki.error.isEmpty() || !cp.start(pki))
            return false;
        connectionSettings().extraCaCertificates = {pki.ca};
        connectionSettings().dial = [this](const QHostAddress &address, quint16 port) {
            if (address.toString() == QLatin1String(test::ControlPlaneTestServer::kConnectAddress))
                return std::pair(QHostAddress(QHostAddress::LocalHost), cp.port());
            return std::pair(address, port);
        };
        setCredentialSecretStore(keyring ? keyring : secrets);
        test::ControlPlaneTestServer::answerOnlyCredentialsOnPlugin();
        // A sync that brings no new profile: the answer's plan, expiry and
        // traffic are what the card shows.
        cp.patchAnswer = [](const QString &route, Json &body) {
            if (route == u"client/sync") {
                body["profile_status"] = "not_modified";
                body.erase("profile");
            }
        };
        prefs = std::make_unique<PreferencesStore>(home.filePath(QStringLiteral("prefs.json")),
                                                   std::make_shared<MemorySecretStore>());
        makeAccount();
        state::Container *c = &ui.container;
        syncApi = std::make_unique<AccountManagedSyncApi>(account.get());

        AccountManagedProfileService::Hooks h;
        h.authState = [c] { return c->read(state::quorvelAuthActionProvider); };
        h.syncApi = [this]() -> ManagedProfileSyncApi * { return syncApi.get(); };
        h.service = [this](QString subject) -> QCoro::Task<std::shared_ptr<ManagedProfileApplicationService>> {
            if (!application) {
                ManagedProfileApplicationService::Parts p;
                p.cache = std::make_shared<ManagedProfileCache>(
                    ManagedProfileCache::directoryFor(home.path(), subject), subject,
                    programSecrets ? managedProfileSecrets() : secrets);
                p.core = &core;
                p.coreConfigFile = home.filePath(QStringLiteral("config.yaml"));
                application = std::make_shared<ManagedProfileApplicationService>(std::move(p));
            }
            // A copy: GCC moves a member named in `co_return` out of it.
            co_return std::shared_ptr<ManagedProfileApplicationService>(application);
        };
        h.schemaMarker = []() -> QCoro::Task<qint64> { co_return kManagedCompilerGeneration; };
        h.setSchemaMarker = [](qint64) -> QCoro::Task<> { co_return; };
        h.delayTestUrl = [] { return QStringLiteral("https://probe.test/generate_204"); };
        h.currentProfileId = [] { return std::optional<qint64>(); };
        h.setCurrentProfileId = [](std::optional<qint64>) {};
        h.managedProfile = [] { return std::optional<Profile>(); };
        h.selections = std::make_shared<ProfileSelectionStore>(programSecrets ? managedProfileSecrets() : secrets);
        h.publish = [c](const ManagedProfileActionState &s) { publishManagedProfileState(*c, s); };
        managed = std::make_unique<AccountManagedProfileService>(std::move(h));
        ui.container.setService<ManagedProfileService>(managed.get());
        makeJobs();
        return true;
    }

    // The next start of the program: a new account client restores its session.
    void restart()
    {
        jobs.reset();
        syncApi.reset();
        account.reset();
        makeAccount();
        syncApi = std::make_unique<AccountManagedSyncApi>(account.get());
        makeJobs();
        test::runTask(account->restoreSession(), std::chrono::seconds(30));
    }

    // The background jobs over this account, as the program's wiring holds them.
    void makeJobs()
    {
        PeriodicJobs::Services services;
        services.container = &ui.container;
        services.preferences = prefs.get();
        services.cloud = account.get();
        services.managedProfile = managed.get();
        jobs = std::make_unique<PeriodicJobs>(std::move(services));
        ui.container.setService(jobs.get());
    }

    // The account client over this home, as a start of the program makes it.
    void makeAccount()
    {
        AccountCloudClient::Parts parts;
        parts.build.primaryApiUrl = QUrl(QStringLiteral("https://api.quorvel.test/api/v1/"));
        parts.build.profileKeyId = QStringLiteral("local-1");
        parts.build.profileVerificationKey = QString::fromLatin1(QByteArray(32, 'k').toBase64());
        parts.build.architecture = QStringLiteral("x86_64");
        parts.build.applicationVersion = QStringLiteral("1.2.3");
        parts.build.releaseChannel = QStringLiteral("beta");
        parts.build.supportUrl = QUrl(QStringLiteral("https://support.quorvel.test/"));
        parts.build.purchaseUrl = parts.build.supportUrl;
        parts.build.updateDownloadUrl = QUrl(QStringLiteral("https://download.quorvel.test/"));
        parts.client = ControlPlaneClient::create(nullptr, {test::ControlPlaneTestServer::endpoint()}, {});
        parts.coreBuildIdentity = QString(64, u'c');
        parts.preferences = prefs.get();
        state::Container *c = &ui.container;
        parts.publishAuth = [c](const QuorvelAuthState &s) { c->set(state::quorvelAuthActionProvider, s); };
        parts.publishConfig = [c](const ClientConfigState &s) { c->set(state::quorvelClientConfigActionProvider, s); };
        parts.requestDeadline = std::chrono::seconds(5);
        // As the program's wiring: a sign-out first stops the managed profile.
        parts.stopManagedProfile = [this]() -> QCoro::Task<> {
            if (managed) {
                auto stopping = managed->deactivateForSignOut();
                co_await std::move(stopping);
            }
        };
        account = std::make_unique<AccountCloudClient>(std::move(parts));
        ui.container.setService(account.get());
    }
};

// The account card alone, `width` wide, in a shown window; null (with the
// warnings in `h`) when it did not load.
QQuickItem *showCard(test::UiHarness &h, int width)
{
    QQuickItem *card = h.loadText(QStringLiteral("import QtQuick\nimport Quorvel.Pages.Dashboard\n"
                                                 "AccountCard { width: %1 }").arg(width).toUtf8());
    if (!card)
        return nullptr;
    h.window.resize(width, 700);
    h.window.show();
    return QTest::qWaitForWindowExposed(&h.window) ? card : nullptr;
}

// Two frames drawn: whatever a change moves has moved by then.
void settleFrames(QQuickWindow &window)
{
    for (int frame = 0; frame < 2; ++frame) {
        QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
        window.update();
        QVERIFY(swapped.wait(5000));
    }
}

// The account card over `fake`, alone in a window 560 wide and `height` high.
QQuickItem *loadCard(test::UiHarness &h, FakeAccount &fake, int height)
{
    h.container.setService<AccountActions>(&fake);
    h.window.resize(560, height);
    const QByteArray qml = "import QtQuick\nimport Quorvel.Controls\nimport Quorvel.Pages.Dashboard\n"
                           "Rectangle { color: Theme.surface; width: 560; height: " + QByteArray::number(height)
                           + "\n  AccountCard { objectName: 'card'; x: 16; y: 16; width: 528 } }";
    QQuickItem *root = h.loadText(qml);
    if (root)
        h.window.show();
    return root;
}

// The signed-out account card over `fake` in a window that has the
// keyboard; its model, or null when it did not load.
AccountCardModel *signedOutCardInAnActiveWindow(test::UiHarness &h, FakeAccount &fake)
{
    fake.state.phase = Phase::signedOut;
    if (!loadCard(h, fake, 640))
        return nullptr;
    h.window.requestActivate();
    if (!QTest::qWaitForWindowActive(&h.window))
        return nullptr;
    return qobject_cast<AccountCardModel *>(h.find<QQuickItem>(QStringLiteral("card"))->property("model").value<QObject *>());
}

QString textOf(test::UiHarness &h, const char *name)
{
    QQuickItem *item = h.find<QQuickItem>(QString::fromLatin1(name));
    return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

} // namespace

class TestAccount : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() { test::endSharedGnomeKeyring(); }

    void initTestCase()
    {
        Messages::load(LocaleParts{QStringLiteral("en"), {}, {}});
        // The views look their texts up through the catalogue, as in the program.
        QCoreApplication::installTranslator(new CatalogueTranslator(qApp));
    }

    void loginError_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("key");
        const std::pair<const char *, const char *> rows[] = {
            {"session_rejected", "quorvelSessionExpired"},
            {"refresh_expired", "quorvelSessionExpired"},
            {"managed_profile_stop_failed", "quorvelSessionStopFailed"},
            {"credentials_rejected", "quorvelLoginCredentialsRejected"},
            {"unauthorized", "quorvelLoginCredentialsRejected"},
            {"network", "quorvelLoginNetworkFailed"},
            {"timeout", "quorvelLoginTimedOut"},
            {"login_rate_limited", "quorvelLoginRateLimited"},
            {"rateLimited", "quorvelLoginRateLimited"},
            {"server", "quorvelLoginServerUnavailable"},
            {"upgrade_required", "quorvelLoginUpgradeRequired"},
            {"upgradeRequired", "quorvelLoginUpgradeRequired"},
            {"credentials_required", "quorvelLoginInvalidRequest"},
            {"invalid_login_request", "quorvelLoginInvalidRequest"},
            {"badRequest", "quorvelLoginInvalidRequest"},
            {"Network", "quorvelLoginFailed"}, // compared exactly
            {"", "quorvelLoginFailed"},
        };
        for (const auto &[code, key] : rows)
            QTest::newRow(*code ? code : "empty") << QString::fromLatin1(code) << QString::fromLatin1(key);
    }
    void loginError()
    {
        QFETCH(QString, code);
        QFETCH(QString, key);
        QCOMPARE(loginErrorKey(code), key);
        QVERIFY(Messages::contains(key));
    }

    void cardViewByState_data()
    {
        QTest::addColumn<bool>("reauth");
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("view");
        QTest::addColumn<QString>("key"); // progress or signed-out message
        const auto row = [](const char *name, bool reauth, Phase phase, const char *error, CardView view, const char *key) {
            QTest::newRow(name) << reauth << int(phase) << QString::fromLatin1(error) << int(view) << QString::fromLatin1(key);
        };
        row("reauth wins over signed in", true, Phase::signedIn, "", CardView::reauth, "");
        row("checking", false, Phase::checking, "", CardView::progress, "quorvelCheckingSession");
        row("signing in", false, Phase::signingIn, "", CardView::progress, "quorvelSigningIn");
        row("signing out", false, Phase::signingOut, "", CardView::progress, "quorvelSigningOut");
        row("unconfigured", false, Phase::unconfigured, "", CardView::unconfigured, "");
        row("idle", false, Phase::idle, "", CardView::signedOut, "quorvelSignedOut");
        row("signed out", false, Phase::signedOut, "", CardView::signedOut, "quorvelSignedOut");
        row("expired", false, Phase::signedOut, "refresh_expired", CardView::signedOut, "quorvelSessionExpired");
        row("stop failed", false, Phase::failed, "managed_profile_stop_failed", CardView::signedOut, "quorvelSessionStopFailed");
        row("restore failed", false, Phase::failed, "session_restore_timeout", CardView::signedOut, "quorvelSessionRestoreFailed");
        row("failed", false, Phase::failed, "network", CardView::signedOut, "quorvelLoginFailed");
        row("signed out after restore problem", false, Phase::signedOut, "session_restore_failed", CardView::signedOut, "quorvelSignedOut");
    }
    void cardViewByState()
    {
        QFETCH(bool, reauth);
        QFETCH(int, phase);
        QFETCH(QString, error);
        QFETCH(int, view);
        QFETCH(QString, key);
        const auto p = Phase(phase);
        const std::optional<QString> code = error.isEmpty() ? std::nullopt : std::optional<QString>(error);
        QCOMPARE(int(cardView(reauth, p)), view);
        if (CardView(view) == CardView::progress)
            QCOMPARE(progressKey(p), key);
        if (CardView(view) == CardView::signedOut)
            QCOMPARE(signedOutKey(p, code), key);
    }

    void syncError_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QVariantMap>("details");
        QTest::addColumn<QString>("key");
        QTest::newRow("server has none") << "api_profile_no_compatible_nodes" << QVariantMap{} << "quorvelNoNodesAvailable";
        QTest::newRow("0 supplied") << "compile_no_compatible_nodes" << QVariantMap{{"supplied_nodes", 0}} << "quorvelNoNodesAvailable";
        QTest::newRow("3 supplied") << "compile_no_compatible_nodes" << QVariantMap{{"supplied_nodes", 3}} << "quorvelNodesUnavailable";
        QTest::newRow("no detail") << "compile_no_compatible_nodes" << QVariantMap{} << "quorvelNodesUnavailable";
        QTest::newRow("text 0") << "compile_no_compatible_nodes" << QVariantMap{{"supplied_nodes", "0"}} << "quorvelNodesUnavailable";
        QTest::newRow("expired") << "entitlement_expired" << QVariantMap{} << "quorvelEntitlementExpired";
        QTest::newRow("exhausted") << "entitlement_exhausted" << QVariantMap{} << "quorvelEntitlementExhausted";
        QTest::newRow("suspended") << "entitlement_suspended" << QVariantMap{} << "quorvelEntitlementSuspended";
        QTest::newRow("other") << "boom" << QVariantMap{} << "quorvelSyncFailed";
    }
    void syncError()
    {
        QFETCH(QString, code);
        QFETCH(QVariantMap, details);
        QFETCH(QString, key);
        QCOMPARE(syncErrorKey(code, details), key);
    }

    void traffic_data()
    {
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("summary");
        QTest::newRow("no total") << qint64(0) << qint64(0) << 0.0 << "0 B / 0 B";
        QTest::newRow("half") << qint64(1536) * 1024 * 1024 << qint64(3) * 1024 * 1024 * 1024 << 0.5 << "1.5 GB / 3 GB";
        QTest::newRow("over") << qint64(200) << qint64(100) << 1.0 << "200 B / 100 B";
    }
    void traffic()
    {
        QFETCH(qint64, used);
        QFETCH(qint64, total);
        QFETCH(double, fraction);
        QFETCH(QString, summary);
        QCOMPARE(trafficFraction(used, total), fraction);
        QCOMPARE(trafficSummary(used, total), summary);
    }

    void expiry_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("never");
        QTest::addColumn<QString>("expected");
        QTest::newRow("never") << "en" << true << text("quorvelNoExpiry");
        QTest::newRow("en") << "en" << false << "6/30/2027";
        QTest::newRow("ru") << "ru" << false << "30.06.2027";
        QTest::newRow("ja") << "ja" << false << "2027/06/30";
    }
    void expiry()
    {
        QFETCH(QString, language);
        QFETCH(bool, never);
        QFETCH(QString, expected);
        // Noon local time: the same date in every zone the test may run in.
        const QDateTime at(QDate(2027, 6, 30), QTime(12, 0));
        QCOMPARE(expiryText(never, at.toUTC(), language), expected);
    }

    // ---- account card ----

    void cardSignedIn()
    {
        FakeAccount fake;
        AccountCardModel card;
        card.attach(&fake);
        QCOMPARE(card.view(), QStringLiteral("signedOut"));
        QSignalSpy changed(&card, &AccountCardModel::changed);

        Snapshot s;
        s.phase = Phase::signedIn;
        s.authUser = User{QStringLiteral("Auth"), std::nullopt};
        fake.set(s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(card.view(), QStringLiteral("signedIn"));
        QCOMPARE(card.displayName(), QStringLiteral("Auth"));
        QCOMPARE(card.maskedAccount(), QString());
        QVERIFY(!card.hasEntitlement());
        QVERIFY(!card.hasSupportUrl() && !card.hasPurchaseUrl());

        s.managedUser = User{QStringLiteral("Ada"), QStringLiteral("a***@example.com")};
        s.entitlement = account::Entitlement{QStringLiteral("Pro"), 0, 0, QDateTime::currentDateTimeUtc(), true};
        s.managed = ManagedProfilePhase::failed;
        s.syncError = SyncError{QStringLiteral("compile_no_compatible_nodes"), {{QStringLiteral("supplied_nodes"), 0}}};
        s.supportUrl = QStringLiteral("https://support.example");
        fake.set(s);
        QCOMPARE(card.displayName(), QStringLiteral("Ada")); // the managed profile's user first
        QCOMPARE(card.maskedAccount(), QStringLiteral("a***@example.com"));
        QCOMPARE(card.expiryText(), text("quorvelNoExpiry"));
        QCOMPARE(card.trafficFraction(), 0.0);
        QCOMPARE(card.trafficText(), QStringLiteral("0 B / 0 B"));
        QCOMPARE(card.syncErrorKey(), QStringLiteral("quorvelNoNodesAvailable"));
        QVERIFY(card.hasSupportUrl());
        card.openSupport();
        card.openPurchase(); // no address: nothing opens
        QCOMPARE(fake.opened, QStringList{QStringLiteral("https://support.example")});

        s.managed = ManagedProfilePhase::synchronizing;
        fake.set(s);
        QVERIFY(card.synchronizing());
        QCOMPARE(card.syncErrorKey(), QString());
        card.syncNow(); // disabled while syncing
        QVERIFY(!fake.calls.contains(QStringLiteral("sync")));
        s.managed = ManagedProfilePhase::ready;
        fake.set(s);
        card.syncNow();
        card.signOut();
        QCOMPARE(fake.calls, (QStringList{QStringLiteral("sync"), QStringLiteral("signOut")}));

        // An unchanged state does not rebuild the card.
        const qsizetype before = changed.size();
        fake.set(s);
        QCOMPARE(changed.size(), before);
    }

    // The published managed-profile state as the card reads it: the user
    // and entitlement JSON of the sync answer, and a failed sync's code
    // with its node figures.
    void managedState_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("entitlement");
        QTest::addColumn<QByteArray>("nodeStats");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<QString>("traffic");
        QTest::addColumn<QString>("syncKey");
        const QByteArray ada = R"({"id":"u1","display_name":"Ada","masked_account":"a***@example.com","status":"active"})";
        QTest::newRow("nothing synced") << int(ManagedProfilePhase::idle) << QByteArray() << QByteArray() << QByteArray()
                                        << "" << "" << "" << "" << "0 B / 0 B" << "";
        QTest::newRow("ready") << int(ManagedProfilePhase::ready) << ada
                               << QByteArray(R"({"plan_name":"Pro","status":"active","traffic_used_bytes":1610612736,)"
                                             R"("traffic_total_bytes":3221225472,"expires_never":false,"expires_at":"2027-06-30T12:00:00Z"})")
                               << QByteArray() << "" << "Ada" << "Pro" << "6/30/2027" << "1.5 GB / 3 GB" << "";
        QTest::newRow("never expires") << int(ManagedProfilePhase::ready) << ada
                                       << QByteArray(R"({"plan_name":"Life","traffic_used_bytes":-5,"traffic_total_bytes":0,)"
                                                     R"("expires_never":true,"expires_at":"2099-01-01T00:00:00Z"})")
                                       << QByteArray() << "" << "Ada" << "Life" << text("quorvelNoExpiry") << "0 B / 0 B" << "";
        QTest::newRow("no plan name") << int(ManagedProfilePhase::ready) << QByteArray(R"({"id":"u1"})")
                                      << QByteArray(R"({"traffic_used_bytes":1})") << QByteArray() << "" << "" << ""
                                      << "" << "0 B / 0 B" << "";
        QTest::newRow("no nodes supplied") << int(ManagedProfilePhase::failed) << ada << QByteArray()
                                           << QByteArray(R"({"supplied_nodes":0,"parsed_nodes":0})")
                                           << "compile_no_compatible_nodes" << "Ada" << "" << "" << "0 B / 0 B"
                                           << "quorvelNoNodesAvailable";
        QTest::newRow("nodes unusable") << int(ManagedProfilePhase::recoveryRequired) << ada << QByteArray()
                                        << QByteArray(R"({"supplied_nodes":3})") << "compile_no_compatible_nodes" << "Ada"
                                        << "" << "" << "0 B / 0 B" << "quorvelNodesUnavailable";
    }
    void managedState()
    {
        QFETCH(int, phase);
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, entitlement);
        QFETCH(QByteArray, nodeStats);
        QFETCH(QString, failure);
        QFETCH(QString, name);
        QFETCH(QString, plan);
        QFETCH(QString, expiry);
        QFETCH(QString, traffic);
        QFETCH(QString, syncKey);
        ManagedProfileActionState state;
        state.phase = ManagedProfilePhase(phase);
        if (!user.isEmpty())
            state.user = parseJson(user);
        if (!entitlement.isEmpty())
            state.entitlement = parseJson(entitlement);
        if (!failure.isEmpty()) {
            state.failure = SyncFailureReport{failure, {}, {}, {}, {}};
            if (!nodeStats.isEmpty())
                state.failure->nodeStats = parseJson(nodeStats);
        }
        FakeAccount fake;
        fake.state.phase = Phase::signedIn;
        applyManagedState(fake.state, state);
        AccountCardModel card;
        card.attach(&fake);
        QCOMPARE(card.displayName(), name);
        QCOMPARE(card.hasEntitlement(), !plan.isEmpty());
        QCOMPARE(card.planName(), plan);
        // Noon UTC is the same date in every zone the test may run in.
        QCOMPARE(card.expiryText(), expiry);
        QCOMPARE(card.trafficText(), traffic);
        QCOMPARE(card.syncErrorKey(), syncKey);
    }

    // The demo account signs in against the control plane on loopback and
    // syncs; the card, through the program's binding, shows the plan, the
    // expiry, the traffic and the sync's result, and re-renders the date in
    // the new language's pattern when the language switches.
    void cardShowsTheSyncedAccount()
    {
        if (!test::TestPki::opensslAvailable())
            QSKIP("openssl is not installed");
        test::UiHarness h;
        SyncedAccount cloud(h);
        QVERIFY(cloud.start());
        cloud.cp.planName = QStringLiteral("Demo yearly");
        cloud.cp.trafficUsedBytes = qint64(37) * 1024 * 1024 * 1024 + 512 * 1024 * 1024;
        cloud.cp.planExpiresAt = QDateTime(QDate(2027, 6, 30), QTime(12, 0), Qt::UTC);
        LanguageSwitch language;
        language.setSystemLanguages([] { return QStringList{QStringLiteral("en-US")}; });
        language.attach(&h.context, &h.engine);
        h.window.resize(560, 480);
        QQuickItem *root = h.loadText("import QtQuick\nimport Quorvel.Controls\nimport Quorvel.Pages.Dashboard\n"
                                      "Rectangle { color: Theme.surface; width: 560; height: 480\n"
                                      "  AccountCard { x: 16; y: 16; width: 528 } }");
        QVERIFY2(root, qPrintable(h.warningText()));
        h.window.show();
        QVERIFY(h.find(QStringLiteral("accountView_signedOut")));

        QVERIFY(test::runTask(cloud.account->signIn(cloud.cp.account, cloud.cp.password), std::chrono::seconds(15)));
        QTRY_VERIFY(h.find(QStringLiteral("accountView_signedIn")));
        QCOMPARE(textOf(h, "accountName"), QStringLiteral("Demo User"));
        QVERIFY(!h.find(QStringLiteral("accountTrafficText"))->isVisible());

        QVERIFY(!test::runTask(cloud.managed->syncWithDiagnostics(QDateTime::currentDateTimeUtc()), std::chrono::seconds(15)));
        QCOMPARE(cloud.cp.hits.value(QStringLiteral("client/sync")), 1);
        QCOMPARE(textOf(h, "accountPlan"), QStringLiteral("Demo yearly"));
        QCOMPARE(textOf(h, "accountExpiry"), QStringLiteral("6/30/2027"));
        QVERIFY(h.find(QStringLiteral("accountTrafficText"))->isVisible());
        QCOMPARE(textOf(h, "accountTrafficText"), QStringLiteral("37.5 GB / 100 GB"));
        QCOMPARE(h.find(QStringLiteral("accountTraffic"))->property("value").toDouble(), 0.375);
        // No profile came and none is cached: the sync's result says so.
        QCOMPARE(textOf(h, "accountSyncError"), text("quorvelSyncFailed"));
        saveShot(h.window, QStringLiteral("synced"));

        AppSettingProps app = h.container.read(state::appSettingProvider);
        app.locale = QStringLiteral("ru");
        h.container.set(state::appSettingProvider, app);
        QCOMPARE(textOf(h, "accountExpiry"), QStringLiteral("30.06.2027"));
        QCOMPARE(textOf(h, "accountTrafficText"), trafficSummary(cloud.cp.trafficUsedBytes, cloud.cp.trafficTotalBytes));
        QCOMPARE(textOf(h, "accountSyncError"), text("quorvelSyncFailed"));
        QVERIFY(textOf(h, "accountSyncError") != Messages::english(QStringLiteral("quorvelSyncFailed")));
        app.locale = QStringLiteral("en");
        h.container.set(state::appSettingProvider, app);
        QCOMPARE(textOf(h, "accountExpiry"), QStringLiteral("6/30/2027"));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // The card's "sign in again" when the keychain wants the user's
    // approval, through the program's own account calls: the managed
    // profile stops, the keychain access starts afresh, the account is
    // signed out and the sign-in dialog opens.
    void cardResetsCredentialAccess()
    {
        if (!test::TestPki::opensslAvailable())
            QSKIP("openssl is not installed");
        test::UiHarness h;
        SyncedAccount cloud(h);
        QVERIFY(cloud.start());
        h.window.resize(560, 480);
        QQuickItem *root = h.loadText("import QtQuick\nimport Quorvel.Controls\nimport Quorvel.Pages.Dashboard\n"
                                      "Rectangle { color: Theme.surface; width: 560; height: 480\n"
                                      "  AccountCard { x: 16; y: 16; width: 528 } }");
        QVERIFY2(root, qPrintable(h.warningText()));
        h.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        QVERIFY(test::runTask(cloud.account->signIn(cloud.cp.account, cloud.cp.password), std::chrono::seconds(15)));
        QTRY_VERIFY(h.find(QStringLiteral("accountView_signedIn")));
        const QStringList sessions = cloud.cp.sessions.keys();
        QCOMPARE(sessions.size(), 1);

        CredentialAccess::instance().setRequired(true);
        QTRY_VERIFY(h.find(QStringLiteral("accountView_reauth")) && h.find(QStringLiteral("accountView_reauth"))->isVisible());
        QQuickItem *again = h.find(QStringLiteral("quorvel-credential-fresh-login"));
        QVERIFY(again);
        QTRY_VERIFY(again->isVisible() && again->width() > 0);
        QTest::mouseClick(&h.window, Qt::LeftButton, {},
                          again->mapToScene(QPointF(again->width() / 2, again->height() / 2)).toPoint());

        QTRY_VERIFY(!CredentialAccess::instance().required());
        QTRY_COMPARE(h.container.read(state::quorvelAuthActionProvider).phase, QuorvelAuthPhase::signedOut);
        QVERIFY(!h.container.read(state::quorvelAuthActionProvider).errorCode);
        // The server ended the session: its tokens are worth nothing now.
        QCOMPARE(cloud.cp.hits.value(QStringLiteral("auth/logout")), 1);
        QVERIFY(!cloud.cp.sessions.contains(sessions.first()));
        // The dialog is a popup, no item: looked for as an object.
        QTRY_VERIFY(h.find<QObject>(QStringLiteral("signInDialog"))
                    && h.find<QObject>(QStringLiteral("signInDialog"))->property("opened").toBool());
        QTRY_VERIFY(h.find(QStringLiteral("accountView_signedOut")));
        // The next sign-in builds its session anew and works.
        QVERIFY(test::runTask(cloud.account->signIn(cloud.cp.account, cloud.cp.password), std::chrono::seconds(15)));
        QCOMPARE(h.container.read(state::quorvelAuthActionProvider).phase, QuorvelAuthPhase::signedIn);
    }

    // "Sign in again" after a start whose keyring unlock was dismissed,
    // through the program's own account calls: the session is read once the
    // keyring opens and ended at the server before the account counts as
    // signed out. While the session cannot be read (the unlock dismissed
    // again) it cannot be ended either: the account is signed out all the
    // same, so the user can sign in (the new session held for the run), and
    // the old one stays stored. Where the server does not take the logout,
    // the sign-out fails, the account still asks to sign in again and keeps
    // its session for the retry.
    void signInAgainEndsTheSessionAtTheServer_data()
    {
        QTest::addColumn<bool>("unlockDismissed");
        QTest::addColumn<int>("logoutStatus");
        QTest::addColumn<bool>("tokenRunOut");
        QTest::addColumn<bool>("signedOut");
        QTest::addColumn<bool>("endedAtServer");
        QTest::newRow("logged out") << false << 204 << false << true << true;
        QTest::newRow("access token run out") << false << 204 << true << true << true;
        QTest::newRow("unlock dismissed again") << true << 204 << false << true << false;
        QTest::newRow("logout refused by the server") << false << 503 << false << false << false;
    }

    void signInAgainEndsTheSessionAtTheServer()
    {
        QFETCH(bool, unlockDismissed);
        QFETCH(int, logoutStatus);
        QFETCH(bool, tokenRunOut);
        QFETCH(bool, signedOut);
        QFETCH(bool, endedAtServer);
        if (!test::TestPki::opensslAvailable())
            QSKIP("openssl is not installed");
        test::UiHarness h;
        SyncedAccount cloud(h);
        const std::shared_ptr<DismissableKeyring> keyring = cloud.startOverKeyring();
        QVERIFY(keyring);
        // Within the renewal margin from the start: a logout with it as
        // issued would be refused as unknown.
        if (tokenRunOut)
            cloud.cp.accessTtlSeconds = 1;
        QVERIFY(test::runTask(cloud.account->signIn(cloud.cp.account, cloud.cp.password), std::chrono::seconds(15)));
        const QStringList sessions = cloud.cp.sessions.keys();
        QCOMPARE(sessions.size(), 1);
        keyring->dismissed = true;
        cloud.restart();
        QVERIFY(CredentialAccess::instance().required());
        const QuorvelAuthPhase before = h.container.read(state::quorvelAuthActionProvider).phase;

        keyring->dismissed = unlockDismissed;
        // The server refuses the access token of the sign-in once it has run out.
        const QByteArray issued = "Bearer " + cloud.cp.sessions.value(sessions.first()).access.toLatin1();
        cloud.cp.script = [logoutStatus, tokenRunOut, issued](const QString &route,
                                                              const test::HttpTestRequest &r) -> std::optional<test::HttpTestReply> {
            if (route != u"auth/logout")
                return std::nullopt;
            test::HttpTestReply reply;
            if (tokenRunOut && r.header("Authorization") == issued)
                reply.status = 401;
            else if (logoutStatus != 204)
                reply.status = logoutStatus;
            else
                return std::nullopt;
            return reply;
        };
        QObject owner;
        AccountActions *actions = account::actionsFor(&h.context, &owner);
        QVERIFY(actions);
        QCOMPARE(test::runTask(actions->signOutAccount(), std::chrono::seconds(15)), signedOut);
        QCOMPARE(cloud.cp.hits.value(QStringLiteral("auth/logout")), unlockDismissed ? 0 : 1);
        QCOMPARE(cloud.cp.hits.value(QStringLiteral("auth/refresh")) > 0, tokenRunOut);
        QCOMPARE(cloud.cp.sessions.contains(sessions.first()), !endedAtServer);
        QCOMPARE(CredentialAccess::instance().required(), !signedOut);
        const QuorvelAuthState after = h.container.read(state::quorvelAuthActionProvider);
        QCOMPARE(after.phase, signedOut ? QuorvelAuthPhase::signedOut : before);
        QCOMPARE(after.errorCode.has_value(), !signedOut);
        QCOMPARE(keyring->values().contains(QString::fromLatin1(kSessionCredentialKey)), !endedAtServer);
        if (signedOut)
            return;
        // The session was kept for the retry, which ends it once the
        // keyring opens and the server answers.
        keyring->dismissed = false;
        cloud.cp.script = nullptr;
        QVERIFY(test::runTask(actions->signOutAccount(), std::chrono::seconds(15)));
        QVERIFY(!cloud.cp.sessions.contains(sessions.first()));
        QVERIFY(!CredentialAccess::instance().required());
        QCOMPARE(h.container.read(state::quorvelAuthActionProvider).phase, QuorvelAuthPhase::signedOut);
    }

    // After a sign-in the program's own account calls bring the managed
    // profile back first and then run the background pass forced: both of
    // its jobs ask the service although their last successes are recent.
    void afterSignInRestoresThenSyncs()
    {
        if (!test::TestPki::opensslAvailable())
            QSKIP("openssl is not installed");
        test::UiHarness h;
        SyncedAccount cloud(h);
        QVERIFY(cloud.start());
        const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        QVERIFY(test::runTask(cloud.prefs->setString(kLastProfileSyncSuccessKey, now)));
        QVERIFY(test::runTask(cloud.prefs->setString(kLastClientConfigSuccessKey, now)));
        QVERIFY(test::runTask(cloud.account->signIn(cloud.cp.account, cloud.cp.password), std::chrono::seconds(15)));
        QVERIFY(!cloud.application);
        // Each phase the managed profile passes through, with the syncs the
        // service had seen by then.
        QList<std::pair<ManagedProfilePhase, int>> phases;
        const state::Subscription watching = h.container.listen(
            state::managedProfileActionProvider, [&](const ManagedProfileActionState &s) {
                phases.append({s.phase, cloud.cp.hits.value(QStringLiteral("client/sync"))});
            });
        const int configs = cloud.cp.hits.value(QStringLiteral("client/bootstrap"));

        QObject owner;
        AccountCardModel card;
        card.attach(account::actionsFor(&h.context, &owner));
        card.dialogFinished(true);
        QTRY_COMPARE(cloud.cp.hits.value(QStringLiteral("client/sync")), 1);
        QTRY_VERIFY(!cloud.jobs->backgroundSyncRunning());
        QCOMPARE(cloud.cp.hits.value(QStringLiteral("client/bootstrap")), configs + 1);
        // The restore reached the signed-in subject's stored profile before
        // the sync was sent.
        QVERIFY(cloud.application);
        QVERIFY(!phases.isEmpty());
        QCOMPARE(phases.first().first, ManagedProfilePhase::restoring);
        QCOMPARE(phases.first().second, 0);
        QVERIFY(std::any_of(phases.cbegin() + 1, phases.cend(),
                            [](const auto &p) { return p.first == ManagedProfilePhase::synchronizing; }));
    }

    // A session stored in the keyring whose unlock is dismissed at the next
    // start: the card does not sign out silently, it says the saved session
    // could not be unlocked and offers "Sign in again". That holds too for
    // a session a start read back from the keyring after a run without one
    // (which kept nothing and took the mark away). A start where no keyring
    // answers at all refused nothing: it is plainly signed out.
    void dismissedUnlockAsksToSignInAgain_data()
    {
        QTest::addColumn<bool>("markLost");
        QTest::addColumn<bool>("keyringGone");
        QTest::addColumn<QString>("view");
        QTest::newRow("unlock dismissed") << false << false << QStringLiteral("accountView_reauth");
        QTest::newRow("mark lost, session read back") << true << false << QStringLiteral("accountView_reauth");
        QTest::newRow("no keyring") << false << true << QStringLiteral("accountView_signedOut");
    }

    void dismissedUnlockAsksToSignInAgain()
    {
        QFETCH(bool, markLost);
        QFETCH(bool, keyringGone);
        QFETCH(QString, view);
        if (!test::TestPki::opensslAvailable())
            QSKIP("openssl is not installed");
        const auto clearFlag = qScopeGuard([] { CredentialAccess::instance().setRequired(false); });
        test::UiHarness h;
        SyncedAccount cloud(h);
        auto keyring = std::make_shared<DismissableKeyring>();
        cloud.keyring = keyring;
        QVERIFY(cloud.start());
        QVERIFY2(showCard(h, 528), qPrintable(h.warningText()));
        QVERIFY(test::runTask(cloud.account->signIn(cloud.cp.account, cloud.cp.password), std::chrono::seconds(15)));
        QTRY_VERIFY(h.find(QStringLiteral("accountView_signedIn")));
        const auto restart = [&] { cloud.restart(); };
        if (markLost) {
            QVERIFY(test::runTask(cloud.prefs->remove(QString::fromLatin1(kSessionStoredMarkerKey))));
            restart();
            QTRY_COMPARE(h.container.read(state::quorvelAuthActionProvider).phase, QuorvelAuthPhase::signedIn);
        }

        // The next start of the program, the keyring's unlock dismissed or
        // no keyring at all.
        keyring->dismissed = !keyringGone;
        keyring->gone = keyringGone;
        restart();
        QTRY_VERIFY(h.find(view));
        QCOMPARE(CredentialAccess::instance().required(), !keyringGone);
        if (keyringGone) {
            QVERIFY(!h.find(QStringLiteral("accountView_reauth")));
            QCOMPARE(h.container.read(state::quorvelAuthActionProvider).phase, QuorvelAuthPhase::signedOut);
            QVERIFY(!h.container.read(state::quorvelAuthActionProvider).errorCode);
        } else {
            QQuickItem *again = h.find(QStringLiteral("quorvel-credential-fresh-login"));
            QVERIFY(again && again->isVisible());
            QCOMPARE(again->property("text").toString(), text("macosCredentialSignInAgain"));
            QVERIFY(h.findWith(QStringLiteral("accountReauthText"), "text", text("macosCredentialSignInRequired")));
        }
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    void startSignIn_data()
    {
        QTest::addColumn<bool>("reauth");
        QTest::addColumn<bool>("signOutOk");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("plain") << false << true << true << QStringList{};
        QTest::newRow("reauth, signed out") << true << true << true
                                            << QStringList{"signOutAccount", "resetSavedLoginStoreProvider"};
        QTest::newRow("reauth, sign-out failed") << true << false << false << QStringList{"signOutAccount"};
    }
    void startSignIn()
    {
        QFETCH(bool, reauth);
        QFETCH(bool, signOutOk);
        QFETCH(bool, opens);
        QFETCH(QStringList, calls);
        FakeAccount fake;
        fake.state.reauthRequired = reauth;
        fake.signOutResult = signOutOk;
        AccountCardModel card;
        card.attach(&fake);
        QCOMPARE(card.view(), reauth ? QStringLiteral("reauth") : QStringLiteral("signedOut"));
        QSignalSpy open(&card, &AccountCardModel::openSignInDialog);
        card.startSignIn();
        QCOMPARE(open.size(), opens ? 1 : 0);
        QCOMPARE(fake.calls, calls);
        // The user asked to sign in: a failure says so in those words.
        QCOMPARE(fake.tips, opens ? QStringList{} : QStringList{text("quorvelSignInAgainFailed")});
        // Cancel runs nothing after the dialog; a sign-in restores and syncs.
        card.dialogFinished(false);
        QCOMPARE(fake.calls, calls);
        card.dialogFinished(true);
        QCOMPARE(fake.calls.last(), QStringLiteral("afterSignIn"));
    }

    // ---- sign-in dialog ----

    void dialogLoadsSavedLogin()
    {
        FakeAccount fake;
        fake.saved = Result<std::optional<account::SavedLogin>>::success(account::SavedLogin{QStringLiteral("ada"), QStringLiteral("pw")});
        fake.hold = QStringLiteral("readSavedLogin");
        SignInDialogModel dialog;
        dialog.attach(&fake);
        QVERIFY(dialog.loadingSavedLogin());
        QVERIFY(dialog.busy()); // every control disabled, the button reads "Reading saved login..."
        QVERIFY(dialog.canCancel()); // but Cancel: the read may wait on the keyring's prompt
        dialog.submit();
        QVERIFY(!fake.calls.contains(QStringLiteral("signIn ada pw")));
        fake.release();
        QTRY_VERIFY(!dialog.loadingSavedLogin());
        QCOMPARE(dialog.account(), QStringLiteral("ada"));
        QCOMPARE(dialog.password(), QStringLiteral("pw"));
        QVERIFY(dialog.rememberLogin());
        QVERIFY(!dialog.savedLoginFailed());

        FakeAccount broken;
        broken.saved = Result<std::optional<account::SavedLogin>>::error(QStringLiteral("locked"));
        SignInDialogModel failing;
        failing.attach(&broken);
        QVERIFY(failing.savedLoginFailed());
        QCOMPARE(failing.noticeKey(), QStringLiteral("quorvelSavedLoginFailed"));
        QVERIFY(!failing.busy());
    }

    // A login saved behind a keyring whose unlock prompt is dismissed at the
    // dialog's next opening: the program's own read says it failed (the
    // notice), not an empty form with no word of why. Turning the box off
    // forgets the login and its mark, so nothing is missed after that.
    void dismissedUnlockOfTheSavedLogin()
    {
        if (!test::TestPki::opensslAvailable())
            QSKIP("openssl is not installed");
        test::UiHarness h;
        SyncedAccount cloud(h);
        auto keyring = std::make_shared<DismissableKeyring>();
        cloud.keyring = keyring;
        QVERIFY(cloud.start());
        QObject owner;
        AccountActions *actions = account::actionsFor(&h.context, &owner);
        QVERIFY(actions);
        const auto opened = [actions] {
            auto dialog = std::make_unique<SignInDialogModel>();
            dialog->attach(actions);
            return dialog;
        };
        {
            auto dialog = opened();
            QTRY_VERIFY(!dialog->loadingSavedLogin());
            QCOMPARE(dialog->noticeKey(), QString());
            QVERIFY(dialog->canKeepLogin());
        }
        // What the dialog stores after a sign-in with the box on (the
        // sign-in itself goes through the program's runtime, which this
        // harness does not build); the next opening fills the form from it.
        QVERIFY(test::runTask(actions->saveLogin(cloud.cp.account, cloud.cp.password)).isSuccess());
        {
            auto dialog = opened();
            QTRY_VERIFY(!dialog->loadingSavedLogin());
            QVERIFY(!dialog->savedLoginFailed());
            QCOMPARE(dialog->account(), cloud.cp.account);
            QVERIFY(dialog->rememberLogin());
        }
        keyring->dismissed = true;
        auto dismissed = opened();
        QTRY_VERIFY(!dismissed->loadingSavedLogin());
        QVERIFY(dismissed->savedLoginFailed());
        QCOMPARE(dismissed->noticeKey(), QStringLiteral("quorvelSavedLoginFailed"));
        QVERIFY(!dismissed->busy());
        QVERIFY(dismissed->rememberLogin() == false);
        // The box reads off: turning it on and off again removes the login.
        dismissed->setRememberLogin(true);
        QTRY_VERIFY(!dismissed->busy());
        dismissed->setRememberLogin(false);
        QTRY_VERIFY(!dismissed->busy());
        keyring->dismissed = false;
        auto later = opened();
        QTRY_VERIFY(!later->loadingSavedLogin());
        QVERIFY(!later->savedLoginFailed());
        QCOMPARE(later->account(), QString());
    }

    // A keyring whose unlock prompt is dismissed at every ask, as the
    // program's own account calls meet it.
    //
    // The saved login's read is said to have failed, and that alone: it
    // does not ask to sign in again (the session is not what was refused).
    // A sign-in with the box as that read left it does not remove the login
    // the program never saw, even once a later prompt (the session's) has
    // opened the keyring; the failure is still said.
    //
    // The sign-in's session refused: the server signed the account in, and
    // so does the program, for this run. The card shows the account, not
    // "Sign in again", the account calls say the session was not kept, and
    // the next start finds no session and is plainly signed out.
    void lockedKeyring()
    {
        if (!test::TestPki::opensslAvailable())
            QSKIP("openssl is not installed");
        test::UiHarness h;
        SyncedAccount cloud(h);
        const std::shared_ptr<DismissableKeyring> keyring = cloud.startOverKeyring();
        QVERIFY(keyring);
        QVERIFY2(showCard(h, 528), qPrintable(h.warningText()));
        QObject owner;
        AccountActions *actions = account::actionsFor(&h.context, &owner);
        QVERIFY(actions && actions->sessionKept());
        QVERIFY(test::runTask(actions->saveLogin(cloud.cp.account, cloud.cp.password)).isSuccess());
        const QString key = QString::fromLatin1(kSavedLoginCredentialKey);
        const QString stored = keyring->values().value(key);
        QVERIFY(!stored.isEmpty());

        keyring->locked = true;
        {
            SignInDialogModel dialog;
            dialog.attach(actions);
            QTRY_VERIFY(!dialog.loadingSavedLogin());
            QVERIFY(dialog.savedLoginFailed());
            QCOMPARE(dialog.noticeKey(), QStringLiteral("quorvelSavedLoginFailed"));
            QVERIFY(!dialog.reauthRequired());
            QVERIFY(!CredentialAccess::instance().required());
            QVERIFY(!dialog.rememberLogin());
            QCOMPARE(dialog.account(), QString());

            keyring->locked = false;
            dialog.setAccount(cloud.cp.account);
            dialog.setPassword(QStringLiteral("typed again"));
            dialog.submit();
            QTRY_VERIFY(!dialog.submitting());
            QCOMPARE(keyring->values().value(key), stored);
            QCOMPARE(dialog.noticeKey(), QStringLiteral("quorvelSavedLoginFailed"));

            // Turning the box off is the user's own choice: that removes it.
            dialog.setRememberLogin(true);
            QTRY_VERIFY(!dialog.busy());
            dialog.setRememberLogin(false);
            QTRY_VERIFY(!dialog.busy());
            QVERIFY(!keyring->values().contains(key));
            QCOMPARE(dialog.noticeKey(), QString());
        }

        keyring->locked = true;
        QVERIFY(test::runTask(cloud.account->signIn(cloud.cp.account, cloud.cp.password), std::chrono::seconds(15)));
        QCOMPARE(h.container.read(state::quorvelAuthActionProvider).phase, QuorvelAuthPhase::signedIn);
        QVERIFY(!CredentialAccess::instance().required());
        QVERIFY(!actions->sessionKept());
        QTRY_VERIFY(h.find(QStringLiteral("accountView_signedIn")));
        QVERIFY(!h.find(QStringLiteral("accountView_reauth")));
        QVERIFY(!keyring->values().contains(QString::fromLatin1(kSessionCredentialKey)));

        keyring->locked = false;
        cloud.restart();
        QTRY_COMPARE(h.container.read(state::quorvelAuthActionProvider).phase, QuorvelAuthPhase::signedOut);
        QVERIFY(!CredentialAccess::instance().required());
        QTRY_VERIFY(h.find(QStringLiteral("accountView_signedOut")));
        // A sign-in the keyring takes is kept again.
        QVERIFY(test::runTask(cloud.account->signIn(cloud.cp.account, cloud.cp.password), std::chrono::seconds(15)));
        QVERIFY(actions->sessionKept());
        QVERIFY(keyring->values().contains(QString::fromLatin1(kSessionCredentialKey)));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // The program's own account calls over GNOME Keyring (a bus of the
    // test's own), its login keyring locked and every unlock prompt refused.
    //
    // Each thing the user does asks to unlock once: the start (the saved
    // session), "Sign in again" (the session again, then the saved login the
    // dialog reads), the sign-in (its session; then the saved login, the
    // restore, the sync and a renewal of the session go on without asking).
    //
    // "Sign in again" whose prompt is refused once more still reaches the
    // sign-in dialog: the account is signed out for this run (the old
    // session stays stored, unreadable), and the new sign-in works from
    // memory, as without a keyring. The card then shows the account signed
    // in, never the padlock view, and what the managed profile keeps (its
    // cache key, its node choice) is held in memory for the run.
    void lockedGnomeKeyring()
    {
        if (!test::TestPki::opensslAvailable())
            QSKIP("openssl is not installed");
        if (!test::GnomeKeyring::available())
            QSKIP("gnome-keyring-daemon, dbus-daemon or dbus-monitor is not installed");
        test::GnomeKeyring *keyringDaemon = test::sharedGnomeKeyring();
        QVERIFY(keyringDaemon);
        test::GnomeKeyring &desktop = *keyringDaemon;
        const int asked = desktop.prompts();
        test::UiHarness h;
        auto dialogs = std::make_shared<test::RecordingDialogs>();
        h.global.setDialogs(dialogs);
        SyncedAccount cloud(h);
        auto keyring = std::make_shared<KeychainSecretStore>();
        cloud.keyring = keyring;
        cloud.programSecrets = true;
        QVERIFY(cloud.start());
        QQuickItem *card = showCard(h, 528);
        QVERIFY2(card, qPrintable(h.warningText()));
        auto *model = qobject_cast<AccountCardModel *>(card->property("model").value<QObject *>());
        QVERIFY(model);
        QObject owner;
        AccountActions *actions = account::actionsFor(&h.context, &owner);
        QVERIFY(actions);
        const auto signInThroughTheDialog = [&](bool remember) -> bool {
            SignInDialogModel dialog;
            dialog.attach(actions);
            QSignalSpy signedIn(&dialog, &SignInDialogModel::signedIn);
            if (!QTest::qWaitFor([&] { return !dialog.loadingSavedLogin(); }, 15000))
                return false;
            dialog.setAccount(cloud.cp.account);
            dialog.setPassword(cloud.cp.password);
            if (remember && !dialog.rememberLogin()) {
                dialog.setRememberLogin(true);
                QTest::qWaitFor([&] { return !dialog.busy(); }, 5000);
            }
            dialog.submit();
            if (!QTest::qWaitFor([&] { return !dialog.submitting(); }, 20000) || signedIn.size() != 1) {
                qWarning() << "sign-in through the dialog failed:" << dialog.errorKey() << dialog.noticeKey()
                           << h.container.read(state::quorvelAuthActionProvider).errorCode.value_or(QString());
                return false;
            }
            model->dialogFinished(true);
            return QTest::qWaitFor([&] { return !cloud.jobs->backgroundSyncRunning()
                                                && h.container.read(state::managedProfileActionProvider).phase
                                                       != ManagedProfilePhase::restoring; },
                                   20000);
        };

        // Unlocked: the session and the saved login are kept, nothing asked.
        QVERIFY(signInThroughTheDialog(true));
        QVERIFY(actions->sessionKept());
        QCOMPARE(desktop.prompts() - asked, 0);

        // The next start finds the keyring locked: one prompt, refused; the
        // card asks to sign in again.
        QVERIFY(desktop.lock());
        cloud.restart();
        QTRY_VERIFY(h.find(QStringLiteral("accountView_reauth")));
        QCOMPARE(desktop.prompts() - asked, 1);

        // "Sign in again", its prompt refused again: the dialog opens, and
        // the saved login it reads asks nothing more.
        QSignalSpy opening(model, &AccountCardModel::openSignInDialog);
        model->startSignIn();
        QTRY_COMPARE_WITH_TIMEOUT(opening.size(), 1, 15000);
        QCOMPARE(desktop.prompts() - asked, 2);
        QVERIFY(!CredentialAccess::instance().required());
        QCOMPARE(h.container.read(state::quorvelAuthActionProvider).phase, QuorvelAuthPhase::signedOut);
        QVERIFY(!dialogs->tips.contains(text("quorvelSignInAgainFailed")));
        {
            SignInDialogModel dialog;
            dialog.attach(actions);
            QTRY_VERIFY(!dialog.loadingSavedLogin());
            QCOMPARE(dialog.noticeKey(), QStringLiteral("quorvelSavedLoginFailed"));
        }
        QCOMPARE(desktop.prompts() - asked, 2);

        // The sign-in: one prompt (its session), refused; signed in for the
        // run. Its access token runs out at once, so the sync after it
        // renews the session, which stays in memory too without asking.
        cloud.cp.accessTtlSeconds = 1;
        const int refreshes = cloud.cp.hits.value(QStringLiteral("auth/refresh"));
        QVERIFY(signInThroughTheDialog(true));
        QCOMPARE(desktop.prompts() - asked, 3);
        QVERIFY(!actions->sessionKept());
        QVERIFY(cloud.cp.hits.value(QStringLiteral("auth/refresh")) > refreshes);
        QVERIFY(dialogs->tips.contains(text("quorvelSessionNotKept")));
        QCOMPARE(h.container.read(state::quorvelAuthActionProvider).phase, QuorvelAuthPhase::signedIn);
        QVERIFY(!CredentialAccess::instance().required());
        QTRY_VERIFY(h.find(QStringLiteral("accountView_signedIn")));
        QVERIFY(!h.find(QStringLiteral("accountView_reauth")));

        // The managed profile's secrets in that same action: kept in memory
        // for the run, without a prompt and without asking to sign in again.
        const std::shared_ptr<SecretStore> managed = managedProfileSecrets();
        test::runTask(managed->write(QStringLiteral("managed.key"), QStringLiteral("k1")));
        QCOMPARE(test::runTask(managed->read(QStringLiteral("managed.key"))), std::optional<QString>(QStringLiteral("k1")));
        QCOMPARE(desktop.prompts() - asked, 3);
        QVERIFY(!CredentialAccess::instance().required());
        QVERIFY(h.find(QStringLiteral("accountView_signedIn")));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // Without a system keychain the box is off and says why, where it is;
    // it cannot be turned on, and a sign-in writes nothing.
    void dialogWithoutKeychain()
    {
        FakeAccount fake;
        fake.keeps = false;
        SignInDialogModel dialog;
        dialog.attach(&fake);
        QTRY_VERIFY(!dialog.loadingSavedLogin());
        QVERIFY(!dialog.canKeepLogin());
        QCOMPARE(dialog.noticeKey(), QStringLiteral("quorvelSavedLoginUnavailable"));
        dialog.setRememberLogin(true);
        QVERIFY(!dialog.rememberLogin());
        dialog.setAccount(QStringLiteral("ada"));
        dialog.setPassword(QStringLiteral("pw"));
        QSignalSpy signedIn(&dialog, &SignInDialogModel::signedIn);
        dialog.submit();
        QTRY_COMPARE(signedIn.size(), 1);
        QVERIFY(!fake.calls.contains(QStringLiteral("saveLogin ada pw")));

        FakeAccount keeping;
        SignInDialogModel kept;
        kept.attach(&keeping);
        QTRY_VERIFY(!kept.loadingSavedLogin());
        QVERIFY(kept.canKeepLogin());
        QCOMPARE(kept.noticeKey(), QString());
    }

    void dialogSubmit_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("writeFails");
        QTest::addColumn<QString>("storeCall");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QStringList>("tips");
        QTest::addColumn<bool>("sessionKept");
        const QStringList none;
        const QStringList savedFailed{text("quorvelSavedLoginFailed")};
        QTest::newRow("forget, signed in") << false << true << false << "deleteSavedLogin" << true << none << true;
        QTest::newRow("forget, refused") << false << false << false << "deleteSavedLogin" << false << none << true;
        QTest::newRow("remember, signed in") << true << true << false << "saveLogin ada  p w " << true << none << true;
        QTest::newRow("remember, refused") << true << false << false << "" << false << none << true;
        QTest::newRow("remember, write fails") << true << true << true << "saveLogin ada  p w " << true << savedFailed
                                               << true;
        // Signed in, the session held for this run only: said as that, never
        // as a failed sign-in.
        QTest::newRow("session not kept") << false << true << false << "deleteSavedLogin" << true
                                          << QStringList{text("quorvelSessionNotKept")} << false;
        QTest::newRow("session and login not kept")
            << true << true << true << "saveLogin ada  p w " << true
            << QStringList{text("quorvelSessionNotKept"), text("quorvelSavedLoginFailed")} << false;
    }
    void dialogSubmit()
    {
        QFETCH(bool, remember);
        QFETCH(bool, ok);
        QFETCH(bool, writeFails);
        QFETCH(QString, storeCall);
        QFETCH(bool, closes);
        QFETCH(QStringList, tips);
        QFETCH(bool, sessionKept);
        FakeAccount fake;
        fake.signInResult = ok;
        fake.kept = sessionKept;
        if (writeFails)
            fake.writeResult = Result<void>::error(QStringLiteral("locked"));
        if (remember)
            fake.saved = Result<std::optional<account::SavedLogin>>::success(account::SavedLogin{QStringLiteral("x"), QStringLiteral("y")});
        SignInDialogModel dialog;
        dialog.attach(&fake);
        QCOMPARE(dialog.rememberLogin(), remember);
        fake.calls.clear();
        QSignalSpy signedIn(&dialog, &SignInDialogModel::signedIn);
        // The account loses its outer blanks; the password goes as typed.
        dialog.setAccount(QStringLiteral("  ada "));
        dialog.setPassword(QStringLiteral(" p w "));
        dialog.submit();
        QStringList expected{QStringLiteral("signIn ada  p w ")};
        if (!storeCall.isEmpty())
            expected << storeCall;
        QCOMPARE(fake.calls, expected);
        QCOMPARE(dialog.password(), QString());
        QVERIFY(!dialog.submitting());
        QCOMPARE(signedIn.size(), closes ? 1 : 0);
        QCOMPARE(fake.tips, tips);
        QCOMPARE(dialog.errorKey(), QString());
    }

    // The dialog's error line: the reason of a failed sign-in, and the
    // build's missing settings (the card that names them lies behind the
    // dialog); a code left over from a session check shows nowhere else.
    void dialogErrorByPhase_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("key");
        QTest::newRow("failed") << int(Phase::failed) << QStringLiteral("quorvelLoginCredentialsRejected");
        QTest::newRow("unconfigured") << int(Phase::unconfigured) << QStringLiteral("quorvelBuildNotConfigured");
        for (const Phase other : {Phase::idle, Phase::checking, Phase::signedOut, Phase::signingIn, Phase::signedIn,
                                  Phase::signingOut})
            QTest::newRow(qPrintable(phaseName(other))) << int(other) << QString();
    }
    void dialogErrorByPhase()
    {
        QFETCH(int, phase);
        QFETCH(QString, key);
        FakeAccount fake;
        fake.state.phase = Phase(phase);
        fake.state.errorCode = QStringLiteral("credentials_rejected");
        SignInDialogModel dialog;
        dialog.attach(&fake);
        QCOMPARE(dialog.errorKey(), key);
    }

    void dialogValidation()
    {
        FakeAccount fake;
        SignInDialogModel dialog;
        dialog.attach(&fake);
        dialog.setAccount(QStringLiteral("   "));
        dialog.setPassword(QString());
        dialog.submit();
        QVERIFY(dialog.accountInvalid());
        QVERIFY(dialog.passwordInvalid());
        QCOMPARE(fake.calls, QStringList{QStringLiteral("readSavedLogin")});
        dialog.setAccount(QStringLiteral("a"));
        dialog.setPassword(QStringLiteral("   ")); // blanks are a password
        dialog.submit();
        QVERIFY(!dialog.accountInvalid() && !dialog.passwordInvalid());
        QCOMPARE(fake.calls.at(1), QStringLiteral("signIn a    "));
    }

    void dialogClosedDropsResults()
    {
        FakeAccount fake;
        fake.hold = QStringLiteral("signIn");
        SignInDialogModel dialog;
        dialog.attach(&fake);
        QSignalSpy signedIn(&dialog, &SignInDialogModel::signedIn);
        dialog.setAccount(QStringLiteral("a"));
        dialog.setPassword(QStringLiteral("b"));
        dialog.submit();
        QVERIFY(dialog.submitting());
        QVERIFY(!dialog.canCancel());
        dialog.submit(); // one at a time
        dialog.close();
        QCOMPARE(dialog.password(), QString());
        fake.release();
        QTRY_COMPARE(fake.resumed, 1);
        QCoreApplication::processEvents();
        QCOMPARE(fake.calls, (QStringList{QStringLiteral("readSavedLogin"), QStringLiteral("signIn a b")}));
        QCOMPARE(signedIn.size(), 0);
        QVERIFY(fake.tips.isEmpty());
    }

    void dialogRememberAndSignInAgain()
    {
        FakeAccount fake;
        fake.saved = Result<std::optional<account::SavedLogin>>::success(account::SavedLogin{QStringLiteral("a"), QStringLiteral("b")});
        SignInDialogModel dialog;
        dialog.attach(&fake);
        fake.calls.clear();
        dialog.setRememberLogin(false);
        QCOMPARE(fake.calls, QStringList{QStringLiteral("deleteSavedLogin")});
        dialog.setRememberLogin(true); // writes nothing until a sign-in
        QCOMPARE(fake.calls.size(), 1);

        Snapshot s;
        s.reauthRequired = true;
        s.phase = Phase::failed;
        s.errorCode = QStringLiteral("network");
        fake.set(s);
        QCOMPARE(dialog.noticeKey(), QStringLiteral("macosCredentialSignInRequired"));
        QCOMPARE(dialog.errorKey(), QStringLiteral("quorvelLoginNetworkFailed"));
        QVERIFY(!dialog.canResetPassword());
        fake.signOutResult = false;
        dialog.signInAgain();
        QCOMPARE(fake.tips, QStringList{text("quorvelSignInAgainFailed")});
        QVERIFY(dialog.rememberLogin());
        fake.signOutResult = true;
        dialog.signInAgain();
        QVERIFY(!dialog.rememberLogin());
        QCOMPARE(dialog.password(), QString());
        QCOMPARE(fake.calls.last(), QStringLiteral("resetSavedLoginStoreProvider"));

        s.passwordResetUrl = QStringLiteral("https://reset.example");
        fake.set(s);
        QVERIFY(dialog.canResetPassword());
        dialog.forgotPassword();
        QCOMPARE(fake.opened, QStringList{QStringLiteral("https://reset.example")});
    }

    // The card and the dialog as QML over the fake: each view loads without
    // a warning and shows what its state says.
    void cardViewsRender_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("view");
        QTest::newRow("signed-out") << 0 << "signedOut";
        QTest::newRow("active") << 1 << "signedIn";
        QTest::newRow("expired") << 2 << "signedIn";
        QTest::newRow("no-traffic-data") << 3 << "signedIn";
        QTest::newRow("checking") << 4 << "progress";
        QTest::newRow("reauth") << 5 << "reauth";
    }
    void cardViewsRender()
    {
        QFETCH(int, which);
        QFETCH(QString, view);
        test::UiHarness h;
        FakeAccount fake;
        Snapshot s;
        if (which == 0) {
            s.phase = Phase::failed;
            s.errorCode = QStringLiteral("session_restore_timeout");
        } else if (which <= 3) {
            s = signedInState(which == 2, which != 3);
        } else if (which == 4) {
            s.phase = Phase::checking;
        } else {
            s = signedInState(false, true);
            s.reauthRequired = true;
        }
        fake.state = s;
        QVERIFY2(loadCard(h, fake, 420), qPrintable(h.warningText()));
        QVERIFY(h.find(QStringLiteral("accountView_") + view));
        if (which == 1) {
            auto *traffic = h.find<QQuickItem>(QStringLiteral("accountTrafficText"));
            QVERIFY(traffic);
            QCOMPARE(traffic->property("text").toString(), QStringLiteral("37.5 GB / 100 GB"));
            QCOMPARE(h.find(QStringLiteral("accountTraffic"))->property("value").toDouble(), 0.375);
        }
        if (which == 2)
            QCOMPARE(h.find(QStringLiteral("accountSyncError"))->property("text").toString(),
                     text("quorvelEntitlementExpired"));
        saveShot(h.window, QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // On the dashboard the card is at least three rows high: where that
    // leaves room under its content, the buttons stand at its foot, and a
    // sync error line takes that room instead of moving "Sync now" down.
    // Without the room the card grows and the buttons stay below the line.
    void syncErrorLeavesTheButtonsInPlace()
    {
        test::UiHarness h;
        FakeAccount fake;
        fake.state = signedInState(false, true);
        h.container.setService<AccountActions>(&fake);
        QQuickItem *card = h.loadText("import QtQuick\nimport Quorvel.Pages.Dashboard\n"
                                      "AccountCard { width: 760; height: Math.max(implicitHeight, 420) }");
        QVERIFY2(card, qPrintable(h.warningText()));
        h.window.resize(760, 700);
        h.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        const auto syncTop = [&] {
            settleFrames(h.window);
            QQuickItem *sync = h.find(QStringLiteral("quorvelSyncButton"));
            return sync ? sync->mapToScene(QPointF(0, 0)).y() : -1.0;
        };
        const qreal before = syncTop();
        QVERIFY(before > 0);
        QCOMPARE(card->height(), 420.0);
        QVERIFY(before + h.find(QStringLiteral("quorvelSyncButton"))->height() <= card->height() - 16 + 0.5);
        fake.set(signedInState(true, true));
        QTRY_VERIFY(h.find(QStringLiteral("accountSyncError"))->isVisible());
        QCOMPARE(syncTop(), before);
        QCOMPARE(card->height(), 420.0);
        QQuickItem *error = h.find(QStringLiteral("accountSyncError"));
        const qreal errorBottom = error->mapToScene(QPointF(0, error->height())).y();
        QVERIFY(errorBottom <= before);

        // No room left: the card grows, the line stays above the buttons.
        card->setProperty("width", 300);
        QTRY_VERIFY(card->height() > 420.0);
        const qreal narrowBottom = error->mapToScene(QPointF(0, error->height())).y();
        QVERIFY(narrowBottom <= syncTop());
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // The card's buttons wrap in their order, as many to a line as fit:
    // signed out Retry, each troubleshooting action and Sign in, every line
    // centred, buttons and lines 8 apart; signed in each troubleshooting
    // action, Support, Purchase and Sync now, buttons 8 apart, each line at
    // the end, lines 4 apart. The troubleshooting actions make no block of
    // their own, whose lines would step aside. Never one over another, never past the card.
    void actionsWrapInOrder_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("lines");
        QTest::newRow("signed out, wide") << false << 1400 << 1;
        QTest::newRow("signed out, medium") << false << 760 << 2;
        QTest::newRow("signed out, narrow") << false << 528 << 2;
        QTest::newRow("signed out, narrowest") << false << 240 << 6;
        QTest::newRow("signed in, wide") << true << 1400 << 1;
        QTest::newRow("signed in, narrow") << true << 528 << 3;
        QTest::newRow("signed in, narrowest") << true << 240 << 7;
    }
    void actionsWrapInOrder()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, width);
        QFETCH(int, lines);
        test::UiHarness h;
        FakeAccount fake;
        if (signedIn) {
            fake.state = signedInState(false, true);
        } else {
            fake.state.phase = Phase::failed;
            fake.state.errorCode = QStringLiteral("session_restore_failed");
        }
        h.container.setService<AccountActions>(&fake);
        QVERIFY2(showCard(h, width), qPrintable(h.warningText()));
        auto *wrap = h.find<QQuickItem>(signedIn ? QStringLiteral("accountSignedInActions")
                                                 : QStringLiteral("accountSignedOutActions"));
        QVERIFY(wrap);
        const QStringList diagnostics{QStringLiteral("quorvel-refresh-entries"), QStringLiteral("quorvel-import-entries"),
                                      QStringLiteral("quorvel-copy-diagnostics"),
                                      QStringLiteral("quorvel-export-diagnostics")};
        QStringList names = signedIn ? diagnostics + QStringList{QStringLiteral("quorvelSupportButton"),
                                                                 QStringLiteral("quorvelPurchaseButton"),
                                                                 QStringLiteral("quorvelSyncButton")}
                                     : QStringList{QStringLiteral("quorvel-session-retry")} + diagnostics
                                           + QStringList{QStringLiteral("quorvelSignInButton")};
        QList<QQuickItem *> items;
        for (const QString &name : names) {
            items << qobject_cast<QQuickItem *>(test::UiHarness::findIn(wrap, name));
            QVERIFY2(items.back() && items.back()->isVisible() && items.back()->width() > 0, qPrintable(name));
        }
        QTRY_VERIFY(items.back()->x() > 0 || items.back()->y() > 0); // laid out in a frame
        const auto rect = [wrap](QQuickItem *item) { return item->mapRectToItem(wrap, item->boundingRect()); };
        // Lines: items in reading order, each on the line of the one before
        // or wholly below it.
        QList<QList<QRectF>> rows{{rect(items[0])}};
        for (int i = 1; i < items.size(); ++i) {
            const QRectF before = rect(items[i - 1]), here = rect(items[i]);
            if (here.top() == before.top()) {
                QVERIFY2(std::abs(here.left() - before.right() - 8) <= 0.5, qPrintable(names[i]));
                rows.back() << here;
            } else {
                QVERIFY2(here.top() >= before.bottom(), qPrintable(names[i]));
                // It did not fit on the line before.
                QVERIFY2(rows.back().back().right() - rows.back().front().left() + 8 + here.width() > wrap->width(),
                         qPrintable(names[i]));
                rows << QList<QRectF>{here};
            }
        }
        QVERIFY2(rows.size() == lines, qPrintable(QString::number(rows.size())));
        double bottom = -1;
        for (const QList<QRectF> &row : rows) {
            const double left = row.front().left(), right = row.back().right();
            double top = row.front().top(), rowBottom = 0;
            for (const QRectF &r : row)
                rowBottom = std::max(rowBottom, r.bottom());
            QVERIFY(left >= -0.5 && right <= wrap->width() + 0.5);
            if (signedIn)
                QVERIFY(std::abs(right - wrap->width()) <= 0.5);
            else
                QVERIFY(std::abs(left - (wrap->width() - right)) <= 1);
            if (bottom >= 0)
                QCOMPARE(top - bottom, signedIn ? 4.0 : 8.0);
            bottom = rowBottom;
        }
        QVERIFY(bottom <= wrap->height() + 0.5);
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // The program's export carries this build's version and number.
    void diagnosticsReportCarriesTheBuild()
    {
        test::UiHarness h;
        QObject owner;
        AccountActions *program = actionsFor(&h.context, &owner);
        QVERIFY(program);
        const Result<QString> report = test::runTask(program->diagnosticsReport());
        QVERIFY(report.isSuccess() && report.data);
        const QJsonObject doc = QJsonDocument::fromJson(report.data->toUtf8()).object();
        QVERIFY(!embeddedBuildNumber().isEmpty());
        QCOMPARE(doc.value(QStringLiteral("build")).toString(), embeddedBuildNumber());
        QCOMPARE(doc.value(QStringLiteral("version")).toString(), EmbeddedBuildSettings::builtIn().applicationVersion);
    }

    // A link the user wants (Support, Purchase, "Forgot password?") on a
    // machine where no browser can be started: the program says so, whether
    // there is no opener at all or the desktop's opener finds no browser
    // (xdg-open then starts and ends with a failure). An opener that works
    // gets the link as its one argument.
    void linkWithoutBrowserIsSaid_data()
    {
        QTest::addColumn<QByteArray>("opener");
        QTest::addColumn<bool>("said");
        QTest::newRow("no opener") << QByteArray() << true;
        QTest::newRow("opener finds no browser")
            << QByteArray("echo 'xdg-open: no method available for opening' >&2\nexit 3\n") << true;
        QTest::newRow("browser opened")
            << QByteArray("printf '%s\\n' \"$#:$1\" > \"$0.part\" && /bin/mv \"$0.part\" \"$0.args\"\n") << false;
    }

    void linkWithoutBrowserIsSaid()
    {
        QFETCH(QByteArray, opener);
        QFETCH(bool, said);
        test::UiHarness h;
        auto dialogs = std::make_shared<test::RecordingDialogs>();
        h.global.setDialogs(dialogs);
        QObject owner;
        AccountActions *program = actionsFor(&h.context, &owner);
        QVERIFY(program);
        // The search path holds only the stand-in opener, if any.
        QTemporaryDir bin;
        const QString script = bin.filePath(QStringLiteral("xdg-open"));
        if (!opener.isEmpty()) {
            QFile file(script);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n" + opener);
            file.close();
            file.setPermissions(file.permissions() | QFile::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        const QByteArray browser = qgetenv("BROWSER");
        const auto restore = qScopeGuard([&] {
            qputenv("PATH", path);
            qputenv("BROWSER", browser);
        });
        qputenv("PATH", QFile::encodeName(bin.path()));
        qunsetenv("BROWSER");
        // Shell characters in the link stay text: it is never a command line.
        const QString link = QStringLiteral("https://support.quorvel.test/help?a=1&b=$(id);c='x'");
        program->openUrl(link);
        if (said) {
            QTRY_COMPARE(dialogs->tips, QStringList{text("browserNotOpened")});
        } else {
            QTRY_VERIFY(QFile::exists(script + QStringLiteral(".args")));
            QFile args(script + QStringLiteral(".args"));
            QVERIFY(args.open(QIODevice::ReadOnly));
            QCOMPARE(args.readAll().trimmed(), "1:" + QUrl(link).toString(QUrl::FullyEncoded).toUtf8());
        }
    }

    void signInDialogRenders()
    {
        test::UiHarness h;
        FakeAccount fake;
        fake.state.phase = Phase::failed;
        fake.state.errorCode = QStringLiteral("credentials_rejected");
        fake.saved = Result<std::optional<account::SavedLogin>>::success(account::SavedLogin{QStringLiteral("ada@example.com"), QStringLiteral("demo-password")});
        h.container.setService<AccountActions>(&fake);
        h.window.resize(560, 640);
        QQuickItem *root = h.loadText("import QtQuick\nimport Quorvel.Controls\n"
                                      "Rectangle { id: root; color: Theme.surface; width: 560; height: 640\n"
                                      "  property var dialog: null\n"
                                      "  property var result: 'none'\n"
                                      "  function openIt() { dialog = Dialogs.open(root, 'qrc:/Quorvel/Pages/Dashboard/SignInDialog.qml', {},"
                                      "    r => result = r) } }");
        QVERIFY2(root, qPrintable(h.warningText()));
        h.window.show();
        QMetaObject::invokeMethod(root, "openIt");
        auto *dialog = root->property("dialog").value<QObject *>();
        QVERIFY2(dialog, qPrintable(h.warningText()));
        QTRY_COMPARE(dialog->property("opened").toBool(), true);
        QTRY_COMPARE(h.find(QStringLiteral("signInAccount"))->property("text").toString(), QStringLiteral("ada@example.com"));
        QCOMPARE(h.find(QStringLiteral("signInRemember"))->property("checked").toBool(), true);
        QCOMPARE(h.find(QStringLiteral("signInError"))->property("text").toString(),
                 text("quorvelLoginCredentialsRejected"));
        QCOMPARE(h.find(QStringLiteral("signInForgot"))->property("enabled").toBool(), false);
        // 16 between the two fields, 4 above the server's error.
        const auto gap = [&h](const char *upper, const char *lower) {
            QQuickItem *a = h.find(QLatin1String(upper));
            QQuickItem *b = h.find(QLatin1String(lower));
            return b->mapToScene(QPointF(0, 0)).y() - a->mapToScene(QPointF(0, a->height())).y();
        };
        QTRY_COMPARE(gap("signInAccount", "signInPassword"), 16.0);
        QCOMPARE(gap("signInForgot", "signInError"), 4.0);
        // A password of a dozen characters shows its every mark whole.
        QQuickItem *password = h.find(QStringLiteral("signInPassword"));
        QVERIFY(password->property("contentWidth").toReal()
                <= password->width() - password->property("leftPadding").toReal()
                       - password->property("rightPadding").toReal());
        // The opening fade has run out before the picture is taken.
        QTRY_COMPARE(dialog->property("opacity").toDouble(), 1.0);
        saveShot(h.window, QStringLiteral("sign-in-dialog"));
        QMetaObject::invokeMethod(h.find(QStringLiteral("signInSubmit")), "clicked");
        QTRY_COMPARE(root->property("result").toBool(), true);
        QCOMPARE(fake.calls.mid(1), (QStringList{QStringLiteral("signIn ada@example.com demo-password"),
                                                QStringLiteral("saveLogin ada@example.com demo-password")}));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // The sign-in dialog in the default and the smallest window, with a
    // field error and a server error showing (and, without a keychain, the
    // box's notice): the frame fits the window, the box is drawn whole from
    // its left edge, and every control down to "Export diagnostics" lies
    // in the scrolled content, reached by scrolling to its end.
    void signInDialogFitsTheWindow_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("keychain");
        QTest::addColumn<QString>("locale");
        QTest::newRow("default") << QSize(680, 580) << true << QStringLiteral("en");
        QTest::newRow("default, Russian") << QSize(680, 580) << true << QStringLiteral("ru");
        QTest::newRow("default, no keychain") << QSize(680, 580) << false << QStringLiteral("en");
        QTest::newRow("default, no keychain, Russian") << QSize(680, 580) << false << QStringLiteral("ru");
        QTest::newRow("smallest") << QSize(380, 400) << true << QStringLiteral("en");
    }
    void signInDialogFitsTheWindow()
    {
        QFETCH(QSize, window);
        QFETCH(bool, keychain);
        QFETCH(QString, locale);
        Messages::load(LocaleParts{locale, {}, {}});
        const auto english = qScopeGuard([] { Messages::load(LocaleParts{QStringLiteral("en"), {}, {}}); });
        test::UiHarness h;
        FakeAccount fake;
        fake.keeps = keychain;
        fake.state.phase = Phase::signedOut;
        h.container.setService<AccountActions>(&fake);
        h.window.resize(window);
        QQuickItem *root = h.loadText("import QtQuick\nimport Quorvel.Controls\n"
                                      "Item { id: root; anchors.fill: parent\n"
                                      "  property var dialog: null\n"
                                      "  function openIt() { dialog = Dialogs.open(root, 'qrc:/Quorvel/Pages/Dashboard/SignInDialog.qml', {}, null) } }");
        QVERIFY2(root, qPrintable(h.warningText()));
        h.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        QMetaObject::invokeMethod(root, "openIt");
        auto *dialog = root->property("dialog").value<QObject *>();
        QVERIFY2(dialog, qPrintable(h.warningText()));
        QTRY_COMPARE(dialog->property("opened").toBool(), true);
        QTRY_VERIFY(!h.find(QStringLiteral("signInSubmit"))->property("text").toString().isEmpty());
        QTRY_VERIFY(h.find(QStringLiteral("signInSubmit"))->isEnabled());
        // Submitting empty fields: both field errors under the server's.
        QMetaObject::invokeMethod(h.find(QStringLiteral("signInSubmit")), "clicked");
        QTRY_VERIFY(h.find(QStringLiteral("signInAccount"))->property("error").toBool());
        // The server's answer comes while the dialog is open.
        Snapshot failed = fake.state;
        failed.phase = Phase::failed;
        failed.errorCode = QStringLiteral("server");
        fake.set(failed);
        QTRY_VERIFY(h.find(QStringLiteral("signInError"))->isVisible());
        QCOMPARE(h.find(QStringLiteral("signInNotice"))->isVisible(), !keychain);
        QCOMPARE(h.find(QStringLiteral("signInRemember"))->isEnabled(), keychain);
        if (!keychain)
            QCOMPARE(textOf(h, "signInNotice"), text("quorvelSavedLoginUnavailable"));

        const auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(item->boundingRect()); };
        const QRectF inWindow = QRectF(QPointF(0, 0), QSizeF(window)).adjusted(-0.5, -0.5, 0.5, 0.5);
        auto *frame = dialog->property("background").value<QQuickItem *>();
        auto *content = qobject_cast<QQuickItem *>(dialog->property("contentItem").value<QObject *>());
        QVERIFY(frame && content);
        QTRY_VERIFY2(inWindow.contains(sceneRect(frame)), qPrintable(QDebug::toString(sceneRect(frame))));
        QVERIFY(inWindow.contains(sceneRect(dialog->property("footer").value<QQuickItem *>())));
        QQuickItem *box = h.find(QStringLiteral("signInRemember"));
        QVERIFY(sceneRect(box).left() >= sceneRect(content).left() - 0.5);
        // Scrolled to its end (as the content settles), the content shows
        // the last of the actions.
        auto *exportButton = h.find(QStringLiteral("quorvel-export-diagnostics"));
        QVERIFY(exportButton && exportButton->isVisible() && exportButton->width() > 0);
        const auto shownAtTheEnd = [&] {
            content->setProperty("contentY",
                                 std::max(0.0, content->property("contentHeight").toDouble() - content->height()));
            return sceneRect(content).adjusted(-0.5, -0.5, 0.5, 0.5).contains(sceneRect(exportButton));
        };
        QTRY_VERIFY2(shownAtTheEnd(), qPrintable(QDebug::toString(sceneRect(exportButton))));
        settleFrames(h.window);
        QVERIFY2(shownAtTheEnd(), qPrintable(QDebug::toString(sceneRect(exportButton))));
        // Every text of the content is shown whole: wrapped to the
        // content's width, as high as its lines, and scrolled to, inside
        // the content's box.
        for (const char *name : {"signInError", "signInNotice", "signInRemember"}) {
            QQuickItem *label = h.find(QLatin1String(name));
            if (!label->isVisible())
                continue;
            const double lines = label->property("implicitHeight").toDouble();
            QVERIFY2(label->height() >= lines - 0.5,
                     qPrintable(QStringLiteral("%1 is %2 high for %3").arg(QLatin1String(name)).arg(label->height()).arg(lines)));
            auto *scrolled = content->property("contentItem").value<QQuickItem *>();
            content->setProperty("contentY", std::min(label->mapToItem(scrolled, QPointF(0, 0)).y(),
                                                      std::max(0.0, content->property("contentHeight").toDouble() - content->height())));
            QTRY_VERIFY2(sceneRect(content).adjusted(-0.5, -0.5, 0.5, 0.5).contains(sceneRect(label)),
                         qPrintable(QStringLiteral("%1 %2 outside %3").arg(QLatin1String(name), QDebug::toString(sceneRect(label)),
                                                                         QDebug::toString(sceneRect(content)))));
        }
        QVERIFY(h.find(QStringLiteral("signInError"))->isVisible());
        saveShot(h.window, QStringLiteral("sign-in-fit-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // After a sign-out the signed-out view is centred below the card's
    // title, as high as its content, however the views came and went.
    void cardAfterSignOut()
    {
        test::UiHarness h;
        FakeAccount fake;
        fake.state = signedInState(false, true);
        h.container.setService<AccountActions>(&fake);
        QQuickItem *card = showCard(h, 528);
        QVERIFY2(card, qPrintable(h.warningText()));
        QTRY_VERIFY(h.find(QStringLiteral("accountView_signedIn")));
        Snapshot s = fake.state;
        s.phase = Phase::signingOut;
        fake.set(s);
        QTRY_VERIFY(h.find(QStringLiteral("accountView_progress")));
        fake.set(Snapshot{});
        QTRY_VERIFY(h.find(QStringLiteral("accountView_signedOut")));
        QQuickItem *view = h.find(QStringLiteral("accountView_signedOut"));
        QTRY_COMPARE(view->height(), view->implicitHeight());
        QQuickItem *title = nullptr;
        const std::function<void(QQuickItem *)> findHeader = [&](QQuickItem *item) {
            if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("CommonCardHeader")))
                title = item;
            for (QQuickItem *child : item->childItems())
                if (!title)
                    findHeader(child);
        };
        findHeader(card);
        QVERIFY(title);
        const QRectF header = title->mapRectToScene(title->boundingRect());
        const QRectF shown = view->mapRectToScene(view->boundingRect());
        QVERIFY2(shown.top() >= header.bottom(), qPrintable(QDebug::toString(shown) + QDebug::toString(header)));
        QVERIFY(shown.bottom() <= card->mapRectToScene(card->boundingRect()).bottom() + 0.5);
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // A sync that starts keeps the action row in place: the Sync button is
    // as wide while it reads "Syncing..." as before, and nothing moves.
    void syncKeepsTheActionRow_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1400;
        QTest::newRow("narrow") << 528;
    }
    void syncKeepsTheActionRow()
    {
        QFETCH(int, width);
        test::UiHarness h;
        FakeAccount fake;
        fake.state = signedInState(false, true);
        fake.state.purchaseUrl = QStringLiteral("https://buy.example");
        h.container.setService<AccountActions>(&fake);
        QVERIFY2(showCard(h, width), qPrintable(h.warningText()));
        QStringList names{QStringLiteral("quorvelSupportButton"), QStringLiteral("quorvelPurchaseButton"),
                          QStringLiteral("quorvelSyncButton")};
        const auto places = [&] {
            QList<QRectF> out;
            for (const QString &name : names) {
                QQuickItem *item = h.find(name);
                out << (item ? item->mapRectToScene(item->boundingRect()) : QRectF());
            }
            return out;
        };
        const auto settle = [&] { settleFrames(h.window); };
        QTRY_VERIFY(h.find(names.back()) && h.find(names.back())->width() > 0);
        settle();
        const QList<QRectF> before = places();
        Snapshot s = fake.state;
        s.managed = ManagedProfilePhase::synchronizing;
        fake.set(s);
        QTRY_COMPARE(h.find(names.back())->property("text").toString(), text("quorvelSyncing"));
        settle();
        QCOMPARE(places(), before);
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // A double click on the card's "Sign in": its second press lands where
    // the dialog has "Import recovery file". The dialog takes no press
    // while it comes in, nor until the platform's double-click interval has
    // passed since the click that opened it, so no file picker opens; after
    // that the same press imports.
    void dialogTakesNoPressUntilShown_data()
    {
        QTest::addColumn<int>("pressAfterMs");
        QTest::newRow("while it comes in") << 0;
        QTest::newRow("300 ms after") << 300;
        QTest::newRow("600 ms after") << 600;
    }
    void dialogTakesNoPressUntilShown()
    {
        QFETCH(int, pressAfterMs);
        QStyleHints *hints = QGuiApplication::styleHints();
        const int interval = hints->mouseDoubleClickInterval();
        const auto restore = qScopeGuard([&] { hints->setMouseDoubleClickInterval(interval); });
        hints->setMouseDoubleClickInterval(1500); // a slow double click, as a user may set it
        test::UiHarness h;
        FakeAccount fake;
        AccountCardModel *vm = signedOutCardInAnActiveWindow(h, fake);
        QVERIFY2(vm, qPrintable(h.warningText()));
        QElapsedTimer sinceClick;
        sinceClick.start();
        vm->startSignIn();
        QObject *dialog = nullptr;
        QQuickItem *import = nullptr;
        QTRY_VERIFY((dialog = h.find<QObject>(QStringLiteral("signInDialog")))
                    && (import = dialog->findChild<QQuickItem *>(QStringLiteral("quorvel-import-entries")))
                    && import->width() > 0);
        if (pressAfterMs == 0)
            QVERIFY(!dialog->property("entered").toBool());
        else
            QTRY_VERIFY(dialog->property("entered").toBool() && sinceClick.elapsed() >= pressAfterMs);
        const auto importAt = [&] { return import->mapToScene(QPointF(import->width() / 2, import->height() / 2)).toPoint(); };
        QTest::mouseClick(&h.window, Qt::LeftButton, {}, importAt());
        QCoreApplication::processEvents();
        QVERIFY(!fake.calls.contains(QStringLiteral("pickRecoveryFile")));
        QTRY_VERIFY_WITH_TIMEOUT(dialogTakesPresses(dialog), 5000);
        QVERIFY(QDateTime::currentMSecsSinceEpoch() - qint64(dialog->property("openedAt").toDouble()) >= 1500);
        settleFrames(h.window);
        QTest::mouseClick(&h.window, Qt::LeftButton, {}, importAt());
        QTRY_VERIFY(fake.calls.contains(QStringLiteral("pickRecoveryFile")));
    }

    // In the dialog as shown: Return on the "Save account and password" box
    // signs in (Space ticks it). A sign-in that fails with the saved login's
    // own password (the network down) keeps that password in its field for
    // the retry; a typed one is emptied.
    void dialogReturnOnTheBoxAndTheSavedPassword()
    {
        test::UiHarness h;
        FakeAccount fake;
        fake.saved = Result<std::optional<account::SavedLogin>>::success(account::SavedLogin{QStringLiteral("ada"), QStringLiteral("pw")});
        fake.signInResult = false;
        AccountCardModel *vm = signedOutCardInAnActiveWindow(h, fake);
        QVERIFY2(vm, qPrintable(h.warningText()));
        vm->startSignIn();
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = h.find<QObject>(QStringLiteral("signInDialog"))) && dialog->property("entered").toBool());
        auto *model = dialog->findChild<SignInDialogModel *>();
        QTRY_VERIFY(model && !model->busy());
        auto *box = h.find<QQuickItem>(QStringLiteral("signInRemember"));
        QVERIFY(box);
        box->forceActiveFocus();
        QVERIFY(box->hasActiveFocus());
        QTest::keyClick(&h.window, Qt::Key_Return);
        QTRY_VERIFY(fake.calls.contains(QStringLiteral("signIn ada pw")));
        QTRY_VERIFY(!model->submitting());
        QVERIFY(box->property("checked").toBool()); // Return did not untick it
        QCOMPARE(model->password(), QStringLiteral("pw"));
        QCOMPARE(h.find<QQuickItem>(QStringLiteral("signInPassword"))->property("text").toString(), QStringLiteral("pw"));

        model->setPassword(QStringLiteral("typed"));
        box->forceActiveFocus();
        QTest::keyClick(&h.window, Qt::Key_Enter);
        QTRY_VERIFY(fake.calls.contains(QStringLiteral("signIn ada typed")));
        QTRY_VERIFY(!model->submitting());
        QCOMPARE(model->password(), QString());
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // The card's "Sign in" opens the dialog; a press outside never closes
    // it, Escape not while the sign-in runs, and the sign-in that succeeds
    // restores and syncs once the dialog has closed with it. Escape while
    // nothing runs closes it as Cancel does, and runs nothing after it.
    void signInDialogStaysWhileSigningIn()
    {
        test::UiHarness h;
        FakeAccount fake;
        AccountCardModel *vm = signedOutCardInAnActiveWindow(h, fake);
        QVERIFY2(vm, qPrintable(h.warningText()));
        const auto openDialog = [&]() -> QObject * {
            vm->startSignIn();
            QObject *dialog = nullptr;
            // Shown whole and past a double click's second press: until
            // then it takes no press.
            [&] { QTRY_VERIFY((dialog = h.find<QObject>(QStringLiteral("signInDialog")))
                              && dialog->property("opened").toBool() && dialogTakesPresses(dialog)); }();
            return dialog;
        };
        const auto outsideAndEscape = [&] {
            QTest::mouseClick(&h.window, Qt::LeftButton, {}, QPoint(4, 630));
            QTest::keyClick(&h.window, Qt::Key_Escape);
            QCoreApplication::processEvents();
        };

        QPointer<QObject> dialog = openDialog();
        QTRY_VERIFY(!dialog->findChild<SignInDialogModel *>()->busy());
        QTest::mouseClick(&h.window, Qt::LeftButton, {}, QPoint(4, 630));
        QCoreApplication::processEvents();
        QVERIFY(dialog && dialog->property("opened").toBool());
        QTest::keyClick(&h.window, Qt::Key_Escape);
        QTRY_VERIFY(!dialog || !dialog->property("visible").toBool());
        QVERIFY(!fake.calls.contains(QStringLiteral("afterSignIn")));
        QTRY_VERIFY(!dialog); // gone before the next one opens

        dialog = openDialog();
        auto *model = dialog->findChild<SignInDialogModel *>();
        QVERIFY(model);
        QTRY_VERIFY(!model->busy());
        model->setAccount(QStringLiteral("ada"));
        model->setPassword(QStringLiteral("pw"));
        fake.hold = QStringLiteral("signIn");
        model->submit();
        QVERIFY(model->busy());
        outsideAndEscape();
        QVERIFY(dialog && dialog->property("opened").toBool());
        QVERIFY(!fake.calls.contains(QStringLiteral("afterSignIn")));
        QVERIFY(!h.find(QStringLiteral("signInCancel"))->isEnabled());
        fake.release();
        QTRY_COMPARE(fake.calls.last(), QStringLiteral("afterSignIn"));
        QTRY_VERIFY(!dialog || !dialog->property("visible").toBool());
        QTRY_VERIFY(!dialog);

        // Only waiting for the saved login (the keyring's unlock prompt may
        // stay up as long as the user leaves it): Cancel closes the dialog,
        // and the late answer changes nothing.
        fake.calls.clear();
        fake.hold = QStringLiteral("readSavedLogin");
        dialog = openDialog();
        model = dialog->findChild<SignInDialogModel *>();
        QVERIFY(model && model->loadingSavedLogin() && model->busy());
        QQuickItem *cancel = h.find(QStringLiteral("signInCancel"));
        QVERIFY(cancel);
        QTRY_VERIFY(cancel->isEnabled() && cancel->isVisible() && cancel->width() > 0);
        QVERIFY(!h.find(QStringLiteral("signInSubmit"))->isEnabled());
        QTest::mouseClick(&h.window, Qt::LeftButton, {},
                          cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
        QTRY_VERIFY(!dialog || !dialog->property("visible").toBool());
        fake.release();
        QTRY_COMPARE(fake.resumed, 2);
        QCoreApplication::processEvents();
        QCOMPARE(fake.calls, QStringList{QStringLiteral("readSavedLogin")});
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // The sign-in dialog closing over the card, as it reached the screen:
    // in every frame that draws the dialog, at whatever opacity, the page
    // is still blurred, after a sign-in (the card turns to the signed-in
    // view meanwhile) as after Cancel. Read over a band of fine stripes
    // above the card that only the blur smooths out (the dim alone, fading
    // with the dialog, leaves them as sharp as the dialog is faded).
    void signInDialogClosesWithItsCover_data()
    {
        QTest::addColumn<bool>("signIn");
        QTest::newRow("signed in") << true;
        QTest::newRow("cancelled") << false;
    }
    void signInDialogClosesWithItsCover()
    {
        QFETCH(bool, signIn);
        test::UiHarness h;
        FakeAccount fake;
        fake.state.phase = Phase::signedOut;
        h.container.setService<AccountActions>(&fake);
        h.window.resize(680, 580);
        QQuickItem *root = h.loadText(
            "import QtQuick\nimport Quorvel.Controls\nimport Quorvel.Pages.Dashboard\n"
            "Rectangle { color: 'white'; width: 680; height: 580\n"
            "  Row { Repeater { model: 170; Rectangle { width: 4; height: 12; color: index % 2 ? 'black' : 'white' } } }\n"
            "  AccountCard { objectName: 'card'; x: 16; y: 24; width: 648 } }");
        QVERIFY2(root, qPrintable(h.warningText()));
        h.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        auto *vm = h.find<QQuickItem>(QStringLiteral("card"))->property("model").value<AccountCardModel *>();
        QVERIFY(vm);
        vm->startSignIn();
        QPointer<QObject> dialog;
        QTRY_VERIFY((dialog = h.find<QObject>(QStringLiteral("signInDialog"))) && dialog->property("opened").toBool());
        auto *model = dialog->findChild<SignInDialogModel *>();
        QTRY_VERIFY(!model->busy());
        const QList<QQuickItem *> barriers = test::shownBarriers(&h.window);
        QVERIFY(!barriers.isEmpty());
        QQuickItem *barrier = barriers.constLast();
        QTRY_VERIFY(barrier->property("settled").toBool());
        // Shown whole: a dialog closed as it fades in takes its cover down
        // with it.
        QTRY_VERIFY(dialog->property("entered").toBool());
        int closingFrames = 0;
        QStringList uncovered;
        QObject::connect(&h.window, &QQuickWindow::frameSwapped, root, [&] {
            if (!dialog || !dialog->property("visible").toBool() || dialog->property("opened").toBool())
                return;
            const double shown = dialog->property("opacity").toDouble();
            if (shown <= 0)
                return;
            const QImage frame = h.window.screen()->grabWindow(h.window.winId()).toImage();
            if (frame.isNull())
                return;
            ++closingFrames;
            const int seen = test::stripeContrast(frame, QPoint(20, 6));
            if (seen > 16)
                uncovered << QStringLiteral("frame %1: contrast %2 with the dialog at %3").arg(closingFrames).arg(seen).arg(shown);
        }, Qt::DirectConnection);
        if (signIn) {
            model->setAccount(QStringLiteral("ada"));
            model->setPassword(QStringLiteral("pw"));
            // The account is signed in by the time the call answers.
            fake.hold = QStringLiteral("signIn");
            model->submit();
            fake.set(signedInState(false, true));
            fake.release();
        } else {
            QMetaObject::invokeMethod(h.find(QStringLiteral("signInCancel")), "clicked");
        }
        QTRY_VERIFY(!dialog || !dialog->property("visible").toBool());
        QCOMPARE(h.find(QStringLiteral("accountView_signedIn")) != nullptr, signIn);
        QVERIFY2(closingFrames > 0, "no frame of the closing dialog read from the screen");
        QVERIFY2(uncovered.isEmpty(), qPrintable(uncovered.join(QStringLiteral("; "))));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // ---- troubleshooting actions ----

    void entriesActions_data()
    {
        QTest::addColumn<bool>("import");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<bool>("picks");
        QTest::addColumn<QStringList>("tips");
        QTest::newRow("refresh ok") << false << true << true << QStringList{text("quorvelEntryRecoverySucceeded")};
        QTest::newRow("refresh fails") << false << false << true << QStringList{text("quorvelEntryRefreshFailed")};
        QTest::newRow("import ok") << true << true << true << QStringList{text("quorvelEntryRecoverySucceeded")};
        QTest::newRow("import refused") << true << false << true << QStringList{text("quorvelEntryImportFailed")};
        QTest::newRow("import cancelled") << true << true << false << QStringList{};
    }
    void entriesActions()
    {
        QFETCH(bool, import);
        QFETCH(bool, succeeds);
        QFETCH(bool, picks);
        QFETCH(QStringList, tips);
        FakeAccount fake;
        if (!succeeds)
            fake.entriesResult = Result<void>::error(QStringLiteral("bad"), QStringLiteral("manifest_fetch_failed"));
        if (picks)
            fake.picked = Result<std::optional<QString>>::success(QStringLiteral("{}"));
        AccountDiagnosticsModel actions;
        actions.attach(&fake);
        if (import)
            actions.importEntries();
        else
            actions.refreshEntries();
        QCOMPARE(fake.tips, tips);
        QVERIFY(!actions.busy());
    }

    // Import asks for the entries service before it opens the picker; a
    // build without one says the service is unavailable, not that a file
    // (none was chosen) could not be accepted.
    void importWithoutTheEntriesServiceOpensNoPicker()
    {
        struct CountingPicker : test::FakePicker {
            int picks = 0;
            QCoro::Task<std::optional<PickedFile>> pickFile() override
            {
                ++picks;
                return FakePicker::pickFile();
            }
        };
        CountingPicker picker;
        picker.file = PickedFile{QStringLiteral("recovery.json"), QStringLiteral("/nonexistent/recovery.json")};
        FileDialogs files(picker);
        test::UiHarness ui;
        auto dialogs = std::make_shared<test::RecordingDialogs>();
        ui.global.setDialogs(dialogs);
        ui.container.setService<FileDialogs>(&files);
        AccountDiagnosticsModel model;
        model.attach(actionsFor(&ui.context, &model));
        model.importEntries();
        QTRY_COMPARE(dialogs->tips, QStringList{text("quorvelEntryServiceUnavailable")});
        QCOMPARE(picker.picks, 0);
        ui.container.setService<FileDialogs>(nullptr);
    }

    void diagnosticsActions()
    {
        FakeAccount fake;
        AccountDiagnosticsModel actions;
        actions.attach(&fake);
        actions.copyDiagnostics();
        QCOMPARE(fake.clipboard, QStringLiteral("{\"id\":\"d-1\"}"));
        QCOMPARE(fake.tips, QStringList{text("quorvelDiagnosticsCopied")});

        // Copy while an export runs does nothing; both work after it.
        fake.hold = QStringLiteral("saveFile");
        actions.exportDiagnostics();
        QVERIFY(actions.busy());
        actions.copyDiagnostics();
        QCOMPARE(fake.calls.count(QStringLiteral("diagnosticsReport")), 2);
        fake.release();
        QTRY_VERIFY(!actions.busy());
        QCOMPARE(fake.calls.last(), QStringLiteral("saveFile Quorvel-diagnostics-1765700000123.json"));
        QCOMPARE(fake.savedBytes, QByteArray("{\"id\":\"d-1\"}"));
        QCOMPARE(fake.tips.last(), text("quorvelDiagnosticsExported"));

        // A cancelled save dialog shows nothing; a failed one says so.
        fake.tips.clear();
        fake.savedFile = Result<std::optional<QString>>::success(std::nullopt);
        actions.exportDiagnostics();
        QVERIFY(fake.tips.isEmpty());
        fake.savedFile = Result<std::optional<QString>>::error(QStringLiteral("disk full"));
        actions.exportDiagnostics();
        QCOMPARE(fake.tips, QStringList{text("quorvelDiagnosticsShareFailed")});

        // Two instances keep their own flags.
        AccountDiagnosticsModel other;
        other.attach(&fake);
        fake.hold = QStringLiteral("saveFile");
        actions.exportDiagnostics();
        QVERIFY(actions.busy() && !other.busy());
        other.copyDiagnostics();
        QCOMPARE(fake.clipboard, QStringLiteral("{\"id\":\"d-1\"}"));
        fake.release();
        QTRY_VERIFY(!actions.busy());
    }
};

QV_TEST_MAIN(TestAccount)
#include "tst_account.moc"
