// The program's own objects (AppRuntime, as main() builds them) over a
// temporary home with the stand-in core, for what only their wiring shows:
// the platform's version and colours reach the state, the tray's "Global"
// makes GLOBAL the current group, the set-up and the managed-profile jobs
// share one lock, a build without cloud settings stays signed out and says
// so in the sign-in dialog, a window without a tray icon is minimised rather
// than hidden, a failed removal of the TUN service leaves the core
// connected and the proxy running, a deleted current profile (a local one or the account's) hands
// the running core over to the next profile's kept node, and a crash of the core is shown only in the
// foreground.
#include "app/actions/profiles_action.h"
#include "app/actions/proxies_action.h"
#include "app/actions/setup_action.h"
#include "app/actions/system_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/periodic_jobs.h"
#include "app/startup/platform_reads.h"
#include "app/startup/profile_wiring.h"
#include "app/startup/runtime_areas.h"
#include "app/state/app_state_providers.h"
#include "app/state/cloud_providers.h"
#include "app/state/db_providers.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "app/watchers/app_state_watcher.h"
#include "app/watchers/core_sync_watcher.h"
#include "cloud/account_client.h"
#include "cloud/account_managed_sync.h"
#include "cloud/cloud_crypto.h"
#include "cloud/cloud_services.h"
#include "cloud/control_plane_client.h"
#include "cloud/credential_channel.h"
#include "cloud/managed_candidates.h"
#include "cloud/managed_profile_cache.h"
#include "cloud/managed_profile_types.h"
#include "cloud/managed_runtime_store.h"
#include "cloud/entry_manifest_service.h"
#include "cloud/managed_profile_service.h"
#include "core/core_event_hub.h"
#include "core/core_facade.h"
#include "desktop/links.h"
#include "desktop/tray.h"
#include "desktop/window_manager.h"
#include "model/l10n/catalogue_translator.h"
#include "model/l10n/locale_names.h"
#include "model/messages.h"
#include "runner/plugins.h"
#include "storage/app_database.h"
#include "storage/daos.h"
#include "storage/preferences_store.h"
#include "ui/controls/context.h"
#include "ui/shell_loader.h"
#include "ui/pages/profiles/edit_profile_view_model.h"
#include "ui/pages/profiles/profiles_view_model.h"
#include "ui/pages/settings/core_settings_view_model.h"
#include "ui/pages/settings_app/settings_models.h"
#include "ui/pages/settings/tun_service_view_model.h"
#include "platform/credential_methods.h"
#include "platform/quorvel_plugin.h"
#include "platform/secret_store.h"

#include "../app/recording_dialogs.h"
#include "../cloud/managed_profile_support.h"
#include "control_plane_test_server.h"
#include "http_test_server.h"
#include "coro_test.h"
#include "scratch_helper.h"
#include "log_capture.h"
#include "program_under_test.h"
#include "refused_folder.h"
#include "runtime_options.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPalette>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <string_view>
#include <unistd.h>
#include "test_main.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// A profile with a group, so "GLOBAL" is a real choice.
constexpr auto kGroupsProfileText = "mode: rule\n"
                              "proxies: []\n"
                              "proxy-groups:\n"
                              "  - {name: Proxy, type: select, proxies: [DIRECT]}\n"
                              "rules:\n"
                              "  - MATCH,Proxy\n";

QTemporaryDir &root()
{
    static QTemporaryDir dir;
    return dir;
}

QString home() { return test::programHomeUnder(root().path()); }

// Before anything reads a platform path: the whole run lives in the
// temporary root.
void useTemporaryHome() { test::useProgramDirectoriesUnder(root().path()); }

void writeHome()
{
    QDir().mkpath(home() + QStringLiteral("/profiles"));
    QJsonObject app;
    app.insert(QStringLiteral("silentLaunch"), true);
    // A port of its own: another program on this machine may hold the default one.
    QJsonObject settings = test::settingsWithProfileOne(app);
    QJsonObject patch;
    patch.insert(QStringLiteral("mixed-port"), test::freePort());
    settings.insert(QStringLiteral("patchClashConfig"), patch);
    test::writePreferences(root().path(), settings);
    QFile profileFile(home() + QStringLiteral("/profiles/1.yaml"));
    QVERIFY(profileFile.open(QIODevice::WriteOnly));
    profileFile.write(kGroupsProfileText);
    Profile profile;
    profile.id = 1;
    profile.label = QStringLiteral("local");
    test::storeProfile(root().path(), profile);
}

// Committing a version to the account's cache asks nothing of a core.
class NoManagedCore final : public ManagedCoreControl {
public:
    QCoro::Task<QString> validateConfig(QString) override { co_return QStringLiteral("unexpected"); }
    QCoro::Task<QString> setupConfig(SetupParams) override { co_return QStringLiteral("unexpected"); }
    QCoro::Task<ProxiesData> getProxies() override { co_return ProxiesData{}; }
};

QAction *menuAction(QMenu *menu, const QString &text)
{
    if (!menu)
        return nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace

class TestRuntimeWiring : public QObject {
    Q_OBJECT
    // The program's main window, as the runner hands it over (offscreen:
    // no tray can show an icon).
    QWindow m_window;
    WindowManager m_windowManager{&m_window};
    std::unique_ptr<WindowEventsHost> m_windowEvents;
    std::unique_ptr<AppRuntime> m_runtime;
    std::shared_ptr<RecordingDialogs> m_dialogs = std::make_shared<RecordingDialogs>();

    state::Container &c() { return GlobalState::instance().container(); }

    bool storeProfile(const Profile &profile)
    {
        state::DbProviders &db = *c().service<state::DbProviders>();
        return runTask(state::awaitWrite([&db, profile](state::WriteFailureReport refused, std::function<void()> done) {
                           state::Profiles(db, std::move(refused)).put(profile, std::move(done));
                       }),
                       10s)
            .isSuccess();
    }

    // A local profile whose "Proxy" group is [node, DIRECT], keeping `kept`.
    bool storeProxyProfile(qint64 id, qint64 order, const char *node, const char *kept)
    {
        QFile file(m_runtime->coreArea()->profiles->profilesAction().profilePath(id));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("mode: rule\nproxies:\n"
                                  "  - {name: %1, type: http, server: 127.0.0.1, port: 9}\n"
                                  "proxy-groups:\n  - {name: Proxy, type: select, proxies: [%1, DIRECT]}\n"
                                  "rules:\n  - MATCH,Proxy\n")
                       .arg(QLatin1String(node))
                       .toUtf8());
        file.close();
        Profile profile;
        profile.id = id;
        profile.label = QLatin1String(node);
        profile.order = order;
        profile.selectedMap.insert(QStringLiteral("Proxy"), QLatin1String(kept));
        return storeProfile(profile);
    }

    // What the core runs in "Proxy".
    QString coreProxyNow()
    {
        const ProxiesData data = runTask(m_runtime->coreArea()->facade->coreGetProxies(), 10s);
        const auto group = data.proxies.find("Proxy");
        return group == data.proxies.end() ? QString() : QString::fromStdString(group->value("now", ""));
    }

    // The groups' "Proxy" as read back from the core / the node the window shows chosen.
    QString shownProxyNow()
    {
        for (const Group &g : c().read(state::groupsProvider))
            if (g.name == u"Proxy")
                return g.now.value_or(QString()) + u'/' + c().read(state::selectedProxyNameProvider(g.name)).value_or(QString());
        return QString();
    }

    // Signs the program in as `subject` with version 1 of the account's
    // profile in its cache, as a sync leaves it, and restores that profile
    // as a start does: profile -1 is current. The guard signs out again and
    // drops profile -1.
    [[nodiscard]] auto signedInWithCachedProfile(const QString &subject)
    {
        auto secrets = std::make_shared<MemorySecretStore>();
        setCredentialSecretStore(secrets);
        {
            ManagedProfileCache cache(ManagedProfileCache::directoryFor(home(), subject), subject,
                                      std::make_shared<SecureCredentialStore>());
            NoManagedCore none;
            ManagedRuntimeConfigStore store(cache, none, root().filePath(QStringLiteral("unused.yaml")));
            CandidateContent content = candidateContent(1);
            content.compiledConfig["proxy-groups"][0]["proxies"].push_back("DIRECT");
            const StagedProfileCandidate staged = runTask(stageProfileCandidate(cache, content), 10s);
            runTask(store.commitCandidate(staged, false, QDateTime::currentDateTimeUtc()), 10s);
        }
        const QuorvelAuthState signedOut = c().read(state::quorvelAuthActionProvider);
        QuorvelAuthState auth;
        auth.phase = QuorvelAuthPhase::signedIn;
        auth.profileSubject = subject;
        auth.session = std::make_shared<CloudSession>(CloudSession{subject});
        c().set(state::quorvelAuthActionProvider, auth);
        runTask(PreferencesStore::instance().setInt(QStringLiteral("quorvel_managed_profile_state_schema"),
                                                    kManagedCompilerGeneration),
                10s);
        return qScopeGuard([this, signedOut, secrets] {
            c().set(state::currentProfileIdProvider, std::optional<qint64>(1));
            runTask(m_runtime->coreArea()->profiles->profilesAction().deleteProfile(kManagedProfileId), 30s);
            c().set(state::quorvelAuthActionProvider, signedOut);
            setCredentialSecretStore({});
        });
    }

    // The window open over the program's objects, its pages following the state.
    struct OpenShell {
        QQmlEngine engine;
        std::unique_ptr<UiContext> context;
        std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
        ~OpenShell()
        {
            window.reset();
            UiContext::install(&engine, nullptr);
        }
    };
    std::unique_ptr<OpenShell> openShell()
    {
        auto shell = std::make_unique<OpenShell>();
        ui::prepareEngine(&shell->engine);
        shell->context = std::make_unique<UiContext>(c(), GlobalState::instance(), m_runtime.get());
        UiContext::install(&shell->engine, shell->context.get());
        shell->window->resize(800, 600);
        if (!ui::loadShell(&shell->engine, shell->window->contentItem(), shell->context.get()))
            return nullptr;
        shell->window->show();
        if (!QTest::qWaitForWindowExposed(shell->window.get()))
            return nullptr;
        return shell;
    }

private slots:
    void initTestCase()
    {
        writeHome();
        AppRuntime::Options options = test::programRuntimeOptions(&m_windowManager, m_dialogs);
        options.setWindowEventHooks = [this](WindowEventHooks hooks) {
            m_windowEvents = std::make_unique<WindowEventsHost>(&m_windowManager, std::move(hooks));
        };
        m_runtime = std::make_unique<AppRuntime>(options);
        const AppEntryResult entry = runTask(m_runtime->start(), 30s);
        QVERIFY2(entry.ok, qPrintable(entry.error + u' ' + entry.trace));
        // The periodic profile update waits for the end of start-up.
        QVERIFY(!m_runtime->coreArea()->profiles->autoUpdateJob().isActive());
        runTask(m_runtime->runController(), 60s);
        QVERIFY(m_runtime->coreArea()->profiles->autoUpdateJob().isActive());
        QVERIFY(c().read(state::initProvider));
        QVERIFY2(c().read(state::coreStatusProvider) == CoreStatus::connected, qPrintable(m_dialogs->tips.join(u'\n')));
    }

    void cleanupTestCase()
    {
        m_runtime.reset();
        m_windowEvents.reset();
        AppDatabase::installInstance(nullptr);
    }

    // The version the core is initialised with, and the colours the theme
    // is seeded from, come from the platform.
    void platformReadsReachTheState()
    {
        const qint64 version = operatingSystemMajorVersion();
        QVERIFY(version > 0);
        QCOMPARE(c().read(state::versionProvider), version);
        const QColor highlight = QGuiApplication::palette().color(QPalette::Highlight);
        QCOMPARE(c().read(state::systemAccentColorProvider), std::optional<quint32>(highlight.rgba()));
        const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
        QCOMPARE(c().read(state::systemBrightnessProvider), dark ? Brightness::dark : Brightness::light);
        QVERIFY(!GlobalState::instance().corePalette.isEmpty());
    }

    void trayGlobalMakesGlobalTheCurrentGroup()
    {
        Tray *tray = m_runtime->systemArea()->system->tray();
        QVERIFY(tray);
        QAction *global = nullptr;
        QTRY_VERIFY((global = menuAction(tray->menu(), Messages::text(QStringLiteral("global")))));
        global->trigger();
        QTRY_COMPARE(c().read(state::patchClashConfigProvider).mode, Mode::global);
        QTRY_COMPARE(c().read(state::currentProfileProvider)->currentGroupName, std::optional<QString>("GLOBAL"));
    }

    // One managed-profile service: the set-up's write-and-apply waits for
    // the lock the managed-profile jobs hold.
    void setupAndJobsShareOneLock()
    {
        ManagedProfileService *managed = m_runtime->cloudArea()->managed.get();
        SetupAction *setup = m_runtime->coreArea()->setup.get();
        QCOMPARE(&setup->managedProfiles(), managed);
        QCOMPARE(m_runtime->jobsArea()->jobs->managedProfileService(), managed);

        auto holding = managed->lock().acquire();
        std::optional<AsyncLock::Guard> held;
        held.emplace(runTask(std::move(holding), 5s));
        bool done = false;
        auto apply = [](SetupAction *s, bool &flag) -> QCoro::Task<> {
            auto applying = s->applyProfile({}, true);
            co_await std::move(applying);
            flag = true;
        }(setup, done);
        // The pass has reached the write-and-apply (its loading flag is up)
        // and waits there for the lock.
        QTRY_VERIFY(c().read(state::loadingProvider(LoadingTag::proxies)));
        QVERIFY(!done);
        held.reset();
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    }

    // A build without cloud settings stays signed out: no login entries to
    // repair; the managed profile's state still reaches its provider.
    void withoutCloudSettingsTheAccountStaysSignedOut()
    {
        CloudArea *cloud = m_runtime->cloudArea();
        QVERIFY(!cloud->account);
        QVERIFY(!cloud->entries);
        QCOMPARE(runTask(refreshLoginEntries(cloud->entries.get()), 5s).code, QStringLiteral("manifest_unavailable"));
        QCOMPARE(runTask(importLoginEntries(cloud->entries.get(), QStringLiteral("{}")), 5s).code,
                 QStringLiteral("manifest_unavailable"));

        QList<int> seen;
        auto sub = c().listen(state::managedProfileActionProvider,
                              [&seen](const ManagedProfileActionState &s) { seen << int(s.phase); });
        runTask(cloud->managed->restoreAtStart(), 10s);
        QCOMPARE(seen, (QList<int>{int(ManagedProfilePhase::restoring), int(ManagedProfilePhase::idle)}));
    }

    // With "minimize on exit" on and no tray icon to bring the window back,
    // a silent launch and the close button minimise the window instead of
    // hiding it.
    void withoutTrayTheWindowIsMinimised()
    {
        QVERIFY(c().read(state::appSettingProvider).minimizeOnExit);
        QVERIFY(!m_runtime->systemArea()->system->tray() || !m_runtime->systemArea()->system->tray()->isShown());
        QVERIFY(m_window.isVisible());
        QVERIFY(m_window.windowStates() & Qt::WindowMinimized);
        m_windowManager.showWindow();
        QTRY_VERIFY(!(m_window.windowStates() & Qt::WindowMinimized));
        QVERIFY(!m_window.close());
        QTRY_VERIFY(m_window.windowStates() & Qt::WindowMinimized);
        QVERIFY(m_window.isVisible());
    }

    // Without cloud settings a sign-in cannot succeed: typed from the
    // keyboard in a fresh dialog (Enter moves on, then signs in), it says
    // the build is not configured, in the dialog.
    void signInWithoutCloudSettingsSaysWhy()
    {
        // The dialog's texts come through the catalogue, as in the program.
        CatalogueTranslator translator;
        QCoreApplication::installTranslator(&translator);
        const auto removeTranslator = qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });
        QQmlEngine engine;
        ui::prepareEngine(&engine);
        UiContext context(c(), GlobalState::instance(), m_runtime.get());
        UiContext::install(&engine, &context);
        QQuickWindow window;
        window.resize(680, 580);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Quorvel.Controls\n"
                          "Item { id: root; anchors.fill: parent\n"
                          "  property var dialog: null\n"
                          "  function openIt() { dialog = Dialogs.open(root, 'qrc:/Quorvel/Pages/Dashboard/SignInDialog.qml', {}, null) } }",
                          QUrl(QStringLiteral("qrc:/test/SignIn.qml")));
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(root, qPrintable(component.errorString()));
        root->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QMetaObject::invokeMethod(root.get(), "openIt");
        auto *dialog = root->property("dialog").value<QObject *>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QQuickItem *account = nullptr;
        QQuickItem *password = nullptr;
        QQuickItem *error = nullptr;
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (item->objectName() == u"signInAccount")
                account = item;
            if (item->objectName() == u"signInPassword")
                password = item;
            if (item->objectName() == u"signInError")
                error = item;
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(window.contentItem());
        QVERIFY(account && password && error);
        QTRY_VERIFY(account->isEnabled());
        QTRY_VERIFY(account->hasActiveFocus());
        for (const char key : std::string_view("ada@example.com"))
            QTest::keyClick(&window, key);
        QTest::keyClick(&window, Qt::Key_Return);
        QTRY_VERIFY(password->hasActiveFocus());
        for (const char key : std::string_view("pw"))
            QTest::keyClick(&window, key);
        QTest::keyClick(&window, Qt::Key_Return);
        QTRY_COMPARE(error->property("text").toString(), Messages::text(QStringLiteral("quorvelBuildNotConfigured")));
        QVERIFY(error->isVisible());
        QCOMPARE(c().read(state::quorvelAuthActionProvider).phase, QuorvelAuthPhase::unconfigured);
        root.reset();
        UiContext::install(&engine, nullptr);
    }

    // The edit page of the current profile: a configuration the core refuses
    // is answered while the editor is open; a saved one runs in the core
    // once the page has closed, without a restart.
    void editedCurrentProfileRunsOnceThePageCloses()
    {
        UiContext context(c(), GlobalState::instance(), m_runtime.get());
        const auto groupNames = [this] {
            const ProxiesData data = runTask(m_runtime->coreArea()->facade->coreGetProxies(), 10s);
            return QStringList(data.all.begin(), data.all.end());
        };
        QVERIFY(!groupNames().contains(QStringLiteral("Edited")));
        const qint64 current = *c().read(state::currentProfileIdProvider);
        {
            ProfilesViewModel profiles;
            profiles.attach(&context);
            EditProfileViewModel edit;
            edit.attach(&context);
            edit.setProfileId(current);
            QCOMPARE(edit.displayLabel(), QStringLiteral("local"));
            // The editor's text is read from the profile's file away from
            // this thread and answered as a signal.
            QSignalSpy read(&edit, &EditProfileViewModel::configTextRead);
            edit.readConfigText();
            QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 10000);
            QFile file(m_runtime->coreArea()->profiles->profilesAction().profilePath(current));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(read.last().at(0).toString(), QString::fromUtf8(file.readAll()));
            QSignalSpy checked(&edit, &EditProfileViewModel::textChecked);

            {
                // A text the parser cannot read is said in the user's
                // language, the parser's words and line as its reason.
                Messages::load(LocaleParts{QStringLiteral("ru"), {}, {}});
                const auto english = qScopeGuard([] { Messages::load(LocaleParts{QStringLiteral("en"), {}, {}}); });
                edit.checkText(QStringLiteral("proxies: [\n"));
                QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 10000);
                const QString verdict = checked.last().at(1).toString();
                const QString prefix = Messages::format(QStringLiteral("profileNotYaml"), {QString()});
                QVERIFY2(verdict.startsWith(prefix) && verdict.size() > prefix.size(), qPrintable(verdict));
                QVERIFY2(verdict.contains(QStringLiteral("line 2")) && !verdict.contains(QStringLiteral("yaml")),
                         qPrintable(verdict));
                QVERIFY(!edit.hasPending());
            }

            const QString text = QString::fromLatin1(kGroupsProfileText)
                                     .replace(QStringLiteral("name: Proxy"), QStringLiteral("name: Edited"))
                                     .replace(QStringLiteral("MATCH,Proxy"), QStringLiteral("MATCH,Edited"));
            edit.checkText(text);
            QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 2, 10000);
            QCOMPARE(checked.last().at(1).toString(), QString());
            edit.acceptText(text);
            // An accepted text is what the editor opens with next.
            edit.readConfigText();
            QTRY_COMPARE(read.count(), 2);
            QCOMPARE(read.last().at(0).toString(), text);
            QSignalSpy saved(&edit, &EditProfileViewModel::saved);
            edit.save(QStringLiteral("local"), QString(), QStringLiteral("60"), false);
            QVERIFY(saved.wait(10000));
            QVERIFY(!groupNames().contains(QStringLiteral("Edited")));
            profiles.editClosed();
        }
        QTRY_VERIFY_WITH_TIMEOUT(groupNames().contains(QStringLiteral("Edited")), 20000);
        QVERIFY(!groupNames().contains(QStringLiteral("Proxy")));
    }

    // A settings write the home refuses is said once in the catalogue's
    // words and the stored file keeps what it held. An application switch
    // goes back to what the file holds;
    // a core setting keeps the user's choice, which the core already runs.
    // Once the home takes writes again, the next change stores the settings
    // in use.
    void refusedSettingsWriteIsShown_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::newRow("application: tab animation") << "tabAnimation";
        QTest::newRow("basic configuration: IPv6") << "ipv6";
    }
    void refusedSettingsWriteIsShown()
    {
        QFETCH(QString, setting);
        const bool core = setting == u"ipv6";
        UiContext context(c(), GlobalState::instance(), m_runtime.get());
        AppSettingsModel application;
        application.attach(&context);
        CoreSettingsViewModel basic;
        basic.attach(&context);
        const auto shown = [&] { return core ? basic.value(setting).toBool() : application.value(setting); };
        const auto toggle = [&](bool on) {
            if (core)
                QVERIFY(basic.setValue(setting, on));
            else
                application.setValue(setting, on);
        };
        const QString path = home() + QStringLiteral("/preferences.json");
        const auto fileBytes = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const auto stored = [&]() -> std::optional<bool> {
            const QJsonObject prefs = QJsonDocument::fromJson(fileBytes()).object();
            const QJsonObject config =
                QJsonDocument::fromJson(prefs.value(QStringLiteral("config")).toString().toUtf8()).object();
            const QJsonValue value =
                core ? config.value(QStringLiteral("patchClashConfig")).toObject().value(QStringLiteral("ipv6"))
                     : config.value(QStringLiteral("appSettingProps")).toObject().value(QStringLiteral("isAnimateToPage"));
            return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
        };
        const QString notice = Messages::text(QStringLiteral("settingsNotSaved"));
        const bool before = shown();
        const QByteArray held = fileBytes();
        QVERIFY(!held.isEmpty());
        m_dialogs->tips.clear();

        test::RefusedFolder refused(home());
        if (!refused.refused())
            QSKIP("this file system refuses no writes here (no immutable flag, and root ignores the mode)");
        // A burst within the save's delay goes back as a whole.
        toggle(!before);
        toggle(before);
        toggle(!before);
        QTRY_VERIFY(m_dialogs->tips.contains(notice));
        QCOMPARE(m_dialogs->tips.count(notice), 1);
        QCOMPARE(shown(), core ? !before : before);
        QCOMPARE(fileBytes(), held);
        if (!core) {
            // The next refused change goes back the same way.
            toggle(!before);
            QTRY_COMPARE(m_dialogs->tips.count(notice), 2);
            QTRY_COMPARE(shown(), before);
        }

        refused.lift();
        m_dialogs->tips.clear();
        // One burst within the save's delay: what is in use is what is stored.
        toggle(before);
        toggle(!before);
        QTRY_COMPARE(stored(), std::optional<bool>(!before));
        toggle(before);
        QTRY_COMPARE(stored(), std::optional<bool>(before));
        QVERIFY(!m_dialogs->tips.contains(notice));
    }

    // The editor's check of a profile writes a copy into the home's
    // validation folder. A folder that refuses it is named in the
    // catalogue's words; the text goes through unchecked and is the page's
    // edit, which Save keeps (saying the profile could not be written) until
    // the folder takes writes again.
    void refusedCheckKeepsTheProfileEdit()
    {
        UiContext context(c(), GlobalState::instance(), m_runtime.get());
        const qint64 current = *c().read(state::currentProfileIdProvider);
        const QString folder = m_runtime->coreArea()->facade->transport().environment().tempDir();
        QVERIFY(QDir().mkpath(folder));
        const QString profilePath = m_runtime->coreArea()->profiles->profilesAction().profilePath(current);
        const auto fileBytes = [&] {
            QFile file(profilePath);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = fileBytes();
        const QString text = QString::fromUtf8(before) + QStringLiteral("\n# kept\n");
        EditProfileViewModel edit;
        edit.attach(&context);
        edit.setProfileId(current);
        const QString label = edit.label();
        QSignalSpy checked(&edit, &EditProfileViewModel::textChecked);
        QSignalSpy saved(&edit, &EditProfileViewModel::saved);
        const QString tip = Messages::text(QStringLiteral("tip")) + u'|';
        m_dialogs->dialogs.clear();

        test::RefusedFolder refused(folder);
        if (!refused.refused())
            QSKIP("this file system refuses no writes here (no immutable flag, and root ignores the mode)");
        edit.checkText(text);
        // Counted, not waited for: a copy refused at once can be answered
        // before checkText returns.
        QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 10000);
        QCOMPARE(checked.last().at(1).toString(), QString());
        QTRY_COMPARE(m_dialogs->dialogs,
                     QStringList{tip + Messages::format(QStringLiteral("profileNotChecked"),
                                                        {QDir::toNativeSeparators(folder)})});
        // What the page does with a text the editor returns.
        edit.acceptText(text);
        QVERIFY(edit.hasPending());
        edit.save(label, QString(), QStringLiteral("60"), false);
        QTRY_COMPARE(m_dialogs->dialogs.size(), 2);
        QCOMPARE(m_dialogs->dialogs.last(),
                 tip + Messages::format(QStringLiteral("profileFileNotSaved"), {QDir::toNativeSeparators(profilePath)}));
        QCOMPARE(saved.size(), 0);
        QVERIFY(edit.hasPending());
        QCOMPARE(fileBytes(), before);

        refused.lift();
        edit.save(label, QString(), QStringLiteral("60"), false);
        QVERIFY(saved.wait(10000));
        QCOMPARE(fileBytes(), text.toUtf8());
        QCOMPARE(m_dialogs->dialogs.size(), 2);
    }

    // "Remove service" whose removal fails (the installer refuses) stops
    // the connection and the core on its way, as the removal must, and
    // starts both again: the page shows the failure, the core is connected
    // and the proxy serves as before, and the log says what failed. The
    // core's stop was the removal's own: the end of the core that a helper
    // reports while the removal runs (a TUN core's "disconnected") brings
    // no notice that it stopped unexpectedly, in the foreground either.
    void failedServiceRemovalKeepsTheConnection()
    {
        QTemporaryDir dir;
        const HelperSettings settings = scratchHelperSettings(dir);
        QVERIFY(markScratchHelperInstalled(settings));
        // The installer says it runs, then waits to be let go (30 s at most).
        const QString running = dir.filePath(QStringLiteral("installer-running"));
        const QString letGo = dir.filePath(QStringLiteral("installer-let-go"));
        QVERIFY(writeScratchInstaller(settings, "#!/bin/sh\ntouch '" + QFile::encodeName(running) + "'\ni=0\n"
                                                "while [ ! -e '" + QFile::encodeName(letGo) + "' ] && [ $i -lt 600 ]; do\n"
                                                "  sleep 0.05; i=$((i + 1))\ndone\n"
                                                "echo 'not removed' >&2\nexit 1\n"));
        const auto release = [letGo] { QFile(letGo).open(QIODevice::WriteOnly); };
        const auto released = qScopeGuard(release);
        if (::geteuid() != 0)
            QSKIP("the installer runs through pkexec unless the test runs as root");
        registerQuorvelPlugin(ChannelRegistry::instance(), settings);
        // On a port of its own: another program on this machine may hold the default one.
        const qint64 defaultPort = c().read(state::patchClashConfigProvider).mixedPort;
        const auto setPort = [this](qint64 port) {
            c().updateIfChanged(state::patchClashConfigProvider, [port](PatchClashConfig p) {
                p.mixedPort = port;
                return p;
            });
        };
        setPort(test::freePort());
        const auto portBack = qScopeGuard([setPort, defaultPort] { setPort(defaultPort); });
        SetupAction *setup = m_runtime->coreArea()->setup.get();
        QVERIFY(runTask(setup->setRunning(true), 30s).isSuccess());
        const auto stop = qScopeGuard([setup] { runTask(setup->setRunning(false), 30s); });
        QVERIFY(c().read(state::isStartProvider));
        test::LogCapture log;

        UiContext context(c(), GlobalState::instance(), m_runtime.get());
        TunServiceViewModel vm;
        vm.attach(&context);
        m_dialogs->tips.clear();
        m_dialogs->dialogs.clear();
        QVector<CoreStatus> statuses;
        const auto watching = c().listen(state::coreStatusProvider,
                                         [&statuses](const CoreStatus &status) { statuses.push_back(status); });
        m_runtime->watchersArea()->appState->handleLifecycleState(Qt::ApplicationActive);
        vm.remove();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(running), 30000);
        QCOMPARE(c().read(state::coreStatusProvider), CoreStatus::disconnected);
        CoreEventHub::instance().addEvent(CoreEvent::coreDone());
        release();
        QTRY_VERIFY_WITH_TIMEOUT(!vm.busy(), 30000);
        QVERIFY2(vm.error().startsWith(Messages::text(QStringLiteral("macosTunRemovalFailed"))), qPrintable(vm.error()));
        QVERIFY(vm.error().endsWith(QStringLiteral("\nnot removed")));
        QCOMPARE(c().read(state::coreStatusProvider), CoreStatus::connected);
        QVERIFY(m_runtime->coreArea()->facade->coreIsConnected());
        const ProxiesData data = runTask(m_runtime->coreArea()->facade->coreGetProxies(), 10s);
        QVERIFY(std::find(data.all.begin(), data.all.end(), QStringLiteral("GLOBAL")) != data.all.end());
        QVERIFY(c().read(state::isStartProvider));
        QTcpSocket proxy;
        proxy.connectToHost(QHostAddress::LocalHost, quint16(c().read(state::patchClashConfigProvider).mixedPort));
        QVERIFY(proxy.waitForConnected(10000));
        QVERIFY2(log.has(QStringLiteral("warning Removing the TUN service failed: ") + vm.error()),
                 qPrintable(log.lines.join(u'\n')));
        QCOMPARE(statuses.first(), CoreStatus::disconnected);
        QCOMPARE(statuses.last(), CoreStatus::connected);
        const QString stopped = Messages::text(QStringLiteral("coreStoppedUnexpectedly"));
        QVERIFY2(!m_dialogs->tips.contains(stopped) && !(m_dialogs->dialogs.join(u'\n').contains(stopped)),
                 qPrintable((m_dialogs->tips + m_dialogs->dialogs).join(u'\n')));
        registerQuorvelPlugin(ChannelRegistry::instance(), HelperSettings::fromEnvironment());
    }

    // A SOCKS port set while connected is listened on at once: the core
    // takes it as a new configuration, since a settings push carries no
    // such port.
    void socksPortChangeWhileConnectedIsListenedOn()
    {
        const PatchClashConfig before = c().read(state::patchClashConfigProvider);
        const auto restore = qScopeGuard([this, before] {
            c().updateIfChanged(state::patchClashConfigProvider, [before](PatchClashConfig p) {
                p.mixedPort = before.mixedPort;
                p.socksPort = before.socksPort;
                return p;
            });
        });
        c().updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
            p.mixedPort = test::freePort();
            return p;
        });
        SetupAction *setup = m_runtime->coreArea()->setup.get();
        QVERIFY(runTask(setup->setRunning(true), 30s).isSuccess());
        const auto stop = qScopeGuard([setup] { runTask(setup->setRunning(false), 30s); });
        const qint64 socks = test::freePort();
        c().updateIfChanged(state::patchClashConfigProvider, [socks](PatchClashConfig p) {
            p.socksPort = socks;
            return p;
        });
        QTRY_VERIFY_WITH_TIMEOUT(
            [socks] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, quint16(socks));
                return probe.waitForConnected(1000);
            }(),
            20000);
        QVERIFY(c().read(state::isStartProvider));
    }

    // Last: the crash stops the core.
    // An "install-config" link asks before its profile is added; the
    // address in the question has lost its password, and nothing else.
    void installLinkQuestionHidesThePassword_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user and password") << "http://me:s3cret@127.0.0.1:9/sub?token=t" << "http://me@127.0.0.1:9/sub?token=t";
        QTest::newRow("password holding @ and :") << "https://me:s3cret%40x%3Ay@127.0.0.1:9/sub" << "https://me@127.0.0.1:9/sub";
        QTest::newRow("password without a user") << "http://:s3cret@127.0.0.1:9/sub" << "http://@127.0.0.1:9/sub";
        QTest::newRow("user without a password") << "http://me@127.0.0.1:9/sub" << "http://me@127.0.0.1:9/sub";
        QTest::newRow("no user information") << "http://127.0.0.1:9/sub?password=p" << "http://127.0.0.1:9/sub?password=p";
    }
    void installLinkQuestionHidesThePassword()
    {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        const QString title = Messages::text(QStringLiteral("addProfile")) + u'|';
        m_dialogs->dialogs.clear();
        IncomingLinks::instance().deliver(QStringLiteral("quorvel://install-config?url=")
                                          + QString::fromLatin1(QUrl::toPercentEncoding(address)));
        // The question, not the failure a confirmed download of nothing shows after it.
        auto question = [&]() -> QString {
            for (const QString &dialog : m_dialogs->dialogs)
                if (dialog.startsWith(title))
                    return dialog;
            return {};
        };
        QTRY_VERIFY(!question().isEmpty());
        QVERIFY2(question().contains(u' ' + shown + u' '), qPrintable(question()));
        QVERIFY2(!question().contains(QStringLiteral("s3cret")), qPrintable(question()));
    }

    // Only a confirmed question adds an "install-config" link's profile: a
    // question dismissed (no answer) or refused fetches nothing.
    void installLinkAddsOnlyWhenConfirmed()
    {
        test::HttpTestServer server;
        QStringList fetched;
        server.setHandler([&fetched](const test::HttpTestRequest &request) {
            fetched << QString::fromLatin1(request.target);
            return test::HttpTestReply::ok("proxies: []\nproxy-groups: []\nrules:\n  - MATCH,DIRECT\n");
        });
        QVERIFY(server.start());
        const auto deliver = [&server](const QString &path) {
            const QString address = QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
            IncomingLinks::instance().deliver(QStringLiteral("quorvel://install-config?url=")
                                              + QString::fromLatin1(QUrl::toPercentEncoding(address)));
        };
        const auto added = [this]() -> std::optional<qint64> {
            for (const Profile &profile : c().read(state::profilesProvider))
                if (profile.url.endsWith(QStringLiteral("/confirmed")))
                    return profile.id;
            return std::nullopt;
        };
        m_dialogs->answers = {std::nullopt, false, true};
        const auto restore = qScopeGuard([this, &added] {
            m_dialogs->answers.clear();
            if (const auto id = added())
                runTask(m_runtime->coreArea()->profiles->profilesAction().deleteProfile(*id), 30s);
        });
        deliver(QStringLiteral("/dismissed"));
        deliver(QStringLiteral("/refused"));
        deliver(QStringLiteral("/confirmed"));
        QTRY_VERIFY_WITH_TIMEOUT(added().has_value(), 20000);
        QCOMPARE(fetched, QStringList{QStringLiteral("/confirmed")});
    }

    // Deleting the current profile, whose "Proxy" group runs DIRECT, hands
    // over to the first profile left: the core runs that profile's kept
    // node in its own "Proxy" group, and the window reads it back, as after
    // the user's own switch.
    void deletedCurrentProfileHandsOverTheKeptNode()
    {
        ProfilesAction &profiles = m_runtime->coreArea()->profiles->profilesAction();
        // Ahead of the profile the home started with, so the fallback lands here.
        QVERIFY(storeProxyProfile(2, -2, "nodeA", "nodeA"));
        QVERIFY(storeProxyProfile(3, -1, "nodeQ", "DIRECT"));
        const auto restore = qScopeGuard([this, &profiles] {
            c().set(state::currentProfileIdProvider, std::optional<qint64>(1));
            runTask(profiles.deleteProfile(3), 30s);
            runTask(profiles.deleteProfile(2), 30s);
        });
        const auto shell = openShell();
        QVERIFY(shell);
        SetupAction *setup = m_runtime->coreArea()->setup.get();
        QVERIFY(runTask(setup->setRunning(true), 30s).isSuccess());
        const auto stop = qScopeGuard([setup] { runTask(setup->setRunning(false), 30s); });
        // The user's switch to the profile that runs DIRECT.
        c().set(state::currentProfileIdProvider, std::optional<qint64>(3));
        QTRY_COMPARE_WITH_TIMEOUT(coreProxyNow(), QStringLiteral("DIRECT"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(shownProxyNow(), QStringLiteral("DIRECT/DIRECT"), 20000);

        QVERIFY(runTask(profiles.deleteProfile(3), 30s).isSuccess());
        QCOMPARE(c().read(state::currentProfileIdProvider), std::optional<qint64>(2));
        QTRY_COMPARE_WITH_TIMEOUT(coreProxyNow(), QStringLiteral("nodeA"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(shownProxyNow(), QStringLiteral("nodeA/nodeA"), 20000);
        // The profile keeps its choice.
        const QString *kept = c().read(state::currentProfileProvider)->selectedMap.find(QStringLiteral("Proxy"));
        QVERIFY(kept && *kept == u"nodeA");
    }

    // The same hand-over from the signed-in account's profile: it runs from
    // the account's cache, the user picks DIRECT in its "Proxy" group and
    // deletes it; the first profile left runs its own kept node and keeps it.
    void deletedManagedProfileHandsOverTheKeptNode()
    {
        const auto signedIn = signedInWithCachedProfile(QStringLiteral("user-1"));
        ProfilesAction &profiles = m_runtime->coreArea()->profiles->profilesAction();
        QVERIFY(storeProxyProfile(2, -2, "nodeA", "nodeA"));
        const auto restore = qScopeGuard([this, &profiles] {
            c().set(state::currentProfileIdProvider, std::optional<qint64>(1));
            runTask(profiles.deleteProfile(2), 30s);
        });
        const auto shell = openShell();
        QVERIFY(shell);
        SetupAction *setup = m_runtime->coreArea()->setup.get();
        QVERIFY(runTask(setup->setRunning(true), 30s).isSuccess());
        const auto stop = qScopeGuard([setup] { runTask(setup->setRunning(false), 30s); });
        // The account's profile comes back as after a sign-in, and runs.
        LogCapture log;
        runTask(m_runtime->cloudArea()->managed->restoreAtStart(), 30s);
        QCOMPARE(c().read(state::currentProfileIdProvider), std::optional<qint64>(kManagedProfileId));
        // The switch's own set-up has run once its groups are read back.
        QTRY_VERIFY_WITH_TIMEOUT(log.lines.lastIndexOf(QStringLiteral("info updateGroups"))
                                     > log.lines.indexOf(QStringLiteral("info setup ===> -1")),
                                 20000);
        c().set(state::currentPageLabelProvider, PageLabel::proxies);
        QTRY_VERIFY_WITH_TIMEOUT(!shownProxyNow().isEmpty(), 20000);
        // The user's choice on the proxies page.
        QVERIFY(runTask(m_runtime->coreArea()->proxies->changeProxyInBackground(QStringLiteral("Proxy"),
                                                                                QStringLiteral("DIRECT")),
                        20s)
                    .isSuccess());
        QCOMPARE(coreProxyNow(), QStringLiteral("DIRECT"));
        QCOMPARE(c().read(state::selectedProxyNameProvider(QStringLiteral("Proxy"))), std::optional<QString>("DIRECT"));

        c().set(state::currentPageLabelProvider, PageLabel::profiles);
        QVERIFY(runTask(profiles.deleteProfile(kManagedProfileId), 30s).isSuccess());
        QCOMPARE(c().read(state::currentProfileIdProvider), std::optional<qint64>(2));
        QTRY_COMPARE_WITH_TIMEOUT(coreProxyNow(), QStringLiteral("nodeA"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(shownProxyNow(), QStringLiteral("nodeA/nodeA"), 20000);
        const QString *kept = c().read(state::currentProfileProvider)->selectedMap.find(QStringLiteral("Proxy"));
        QVERIFY(kept && *kept == u"nodeA");
    }

    // A sign-out that meets a start of the proxy, in either order: both end
    // at once (no wait for the other's lock), the account's profile is no
    // longer current and nothing listens for it.
    void signOutMeetingAStartEndsPromptly_data()
    {
        QTest::addColumn<bool>("signOutFirst");
        QTest::newRow("start just after the sign-out") << true;
        QTest::newRow("sign-out just after the start") << false;
    }
    void signOutMeetingAStartEndsPromptly()
    {
        QFETCH(bool, signOutFirst);
        const auto signedIn = signedInWithCachedProfile(QStringLiteral("user-2"));
        AccountManagedProfileService *managed = m_runtime->cloudArea()->managed.get();
        SetupAction *setup = m_runtime->coreArea()->setup.get();
        runTask(managed->restoreAtStart(), 30s);
        QCOMPARE(c().read(state::currentProfileIdProvider), std::optional<qint64>(kManagedProfileId));

        std::optional<Result<void>> started;
        bool signedOut = false;
        std::exception_ptr signOutFailure;
        const auto start = [](SetupAction *s, std::optional<Result<void>> &out) -> QCoro::Task<> {
            out = co_await s->setRunning(true);
        };
        const auto signOut = [](AccountManagedProfileService *m, bool &done, std::exception_ptr &failure) -> QCoro::Task<> {
            try {
                co_await m->deactivateForSignOut();
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
        };
        std::optional<QCoro::Task<>> first;
        std::optional<QCoro::Task<>> second;
        if (signOutFirst) {
            first.emplace(signOut(managed, signedOut, signOutFailure));
            second.emplace(start(setup, started));
        } else {
            first.emplace(start(setup, started));
            second.emplace(signOut(managed, signedOut, signOutFailure));
        }
        QTRY_VERIFY_WITH_TIMEOUT(signedOut && started, 30000);
        QVERIFY(!signOutFailure);
        QCOMPARE(c().read(state::currentProfileIdProvider), std::optional<qint64>());
        QVERIFY(!setup->hasTicker());
        if (signOutFirst) // nothing chosen to start any more
            QCOMPARE(started->code, QStringLiteral("no_current_profile"));
        else
            QVERIFY2(started->isSuccess(), qPrintable(started->message));
    }

    // Accounts A, B, then A again in one run, signed in to the control
    // plane on loopback: A comes back to the node it chose, in its profile,
    // its saved record and the core, with no word of a changed node.
    void switchingAccountsKeepsEachAccountsNode()
    {
        if (!test::TestPki::opensslAvailable())
            QSKIP("openssl is not installed");
        test::TestPki pki;
        QVERIFY2(pki.error.isEmpty(), qPrintable(pki.error));
        const cloudcrypto::Ed25519KeyPair key = cloudcrypto::generateEd25519KeyPair();
        test::ControlPlaneTestServer cp;
        test::ManagedProfileOffer offer;
        offer.secretKey = key.secretKey;
        cp.managedProfile = offer;
        QVERIFY(cp.start(pki));
        test::ControlPlaneTestServer::routeConnections(pki, [&cp] { return &cp; });
        test::ControlPlaneTestServer::answerOnlyCredentialsOnPlugin();
        setCredentialSecretStore(std::make_shared<MemorySecretStore>());
        QTemporaryDir prefsDir;
        PreferencesStore prefs(prefsDir.filePath(QStringLiteral("prefs.json")), std::make_shared<MemorySecretStore>());
        QVERIFY(runTask(PreferencesStore::instance().setInt(QStringLiteral("quorvel_managed_profile_state_schema"),
                                                            kManagedCompilerGeneration),
                        10s));

        // The account client of a build configured for this control plane,
        // wired into the program's cloud area as a start would wire it.
        CloudArea *cloud = m_runtime->cloudArea();
        AccountCloudClient::Parts parts;
        parts.build = test::ControlPlaneTestServer::buildTrusting(key.publicKey);
        parts.client = ControlPlaneClient::create(nullptr, {test::ControlPlaneTestServer::endpoint()}, {});
        parts.coreBuildIdentity = QString(64, u'c');
        parts.preferences = &prefs;
        parts.publishAuth = [this](const QuorvelAuthState &s) { c().set(state::quorvelAuthActionProvider, s); };
        parts.publishConfig = [](const ClientConfigState &) {};
        parts.stopManagedProfile = [cloud] { return cloud->managed->deactivateForSignOut(); };
        auto account = std::make_unique<AccountCloudClient>(std::move(parts));
        cloud->managedSync = std::make_unique<AccountManagedSyncApi>(account.get());
        const QuorvelAuthState signedOut = c().read(state::quorvelAuthActionProvider);
        const auto restore = qScopeGuard([this, cloud, &account, signedOut] {
            if (account->state().phase == QuorvelAuthPhase::signedIn)
                runTask(account->signOut(), 30s);
            cloud->managedSync.reset();
            c().set(state::currentProfileIdProvider, std::optional<qint64>(1));
            runTask(m_runtime->coreArea()->profiles->profilesAction().deleteProfile(kManagedProfileId), 30s);
            c().set(state::quorvelAuthActionProvider, signedOut);
            setCredentialSecretStore({});
            connectionSettings() = {};
            registerGeneratedPlugins(ChannelRegistry::instance());
        });

        const auto signInAs = [&](const char *subject) {
            cp.profileSubject = QLatin1String(subject);
            return runTask(account->signIn(cp.account, cp.password), 30s)
                && runTask(cloud->managed->syncWithDiagnostics(QDateTime::currentDateTimeUtc()), 60s);
        };
        const auto chosen = [this]() -> QString {
            for (const Profile &p : c().read(state::profilesProvider))
                if (p.id == kManagedProfileId)
                    if (const QString *node = p.selectedMap.find(QStringLiteral("Proxy")))
                        return *node;
            return QString();
        };
        QVERIFY2(signInAs("subject-a"), qPrintable(c().read(state::managedProfileActionProvider).message.value_or(QString())));
        QCOMPARE(c().read(state::currentProfileIdProvider), std::optional<qint64>(kManagedProfileId));
        QVERIFY(runTask(m_runtime->coreArea()->proxies->changeProxyInBackground(QStringLiteral("Proxy"),
                                                                                QStringLiteral("Tokyo")),
                        20s)
                    .isSuccess());
        QCOMPARE(chosen(), QStringLiteral("Tokyo"));
        runTask(account->signOut(), 30s);
        QCOMPARE(c().read(state::quorvelAuthActionProvider).phase, QuorvelAuthPhase::signedOut);

        QVERIFY(signInAs("subject-b"));
        QVERIFY(!chosen().isEmpty() && chosen() != u"Tokyo");
        runTask(account->signOut(), 30s);

        m_dialogs->tips.clear();
        QVERIFY(signInAs("subject-a"));
        QCOMPARE(chosen(), QStringLiteral("Tokyo"));
        QCOMPARE(coreProxyNow(), QStringLiteral("Tokyo"));
        const std::optional<Profile> record =
            runTask(ProfileSelectionStore(managedProfileSecrets()).loadProfileSelection(QStringLiteral("subject-a")), 10s);
        QVERIFY(record && record->selectedMap.find(QStringLiteral("Proxy")));
        QCOMPARE(*record->selectedMap.find(QStringLiteral("Proxy")), QStringLiteral("Tokyo"));
        QVERIFY2(m_dialogs->tips.isEmpty(), qPrintable(m_dialogs->tips.join(u'\n')));
    }

    void crashIsShownOnlyInTheForeground()
    {
        WatchersArea *watchers = m_runtime->watchersArea();
        watchers->appState->handleLifecycleState(Qt::ApplicationHidden);
        m_dialogs->tips.clear();
        watchers->coreSync->onCrash(QStringLiteral("crashed in the background"));
        QTRY_COMPARE(c().read(state::coreStatusProvider), CoreStatus::disconnected);
        QTRY_VERIFY(!m_runtime->coreArea()->facade->coreIsConnected());

        watchers->appState->handleLifecycleState(Qt::ApplicationActive);
        c().set(state::coreStatusProvider, CoreStatus::connected);
        watchers->coreSync->onCrash(QStringLiteral("crashed in front"));
        QTRY_VERIFY(m_dialogs->tips.contains(QStringLiteral("crashed in front")));
        QVERIFY(!m_dialogs->tips.contains(QStringLiteral("crashed in the background")));
    }

    // Ctrl+Q in the window runs the whole exit sequence, to its end where the
    // process is ended. Last: it stops the core the other cases use.
    void ctrlQRunsTheExitSequence()
    {
        test::LogCapture log;
        QQmlEngine engine;
        ui::prepareEngine(&engine);
        UiContext context(c(), GlobalState::instance(), m_runtime.get());
        UiContext::install(&engine, &context);
        QQuickWindow window;
        window.resize(800, 600);
        QVERIFY(ui::loadShell(&engine, window.contentItem(), &context));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        SystemAction *system = m_runtime->systemArea()->system.get();
        QVERIFY(!system->hasExited());
        // The sequence ends the process by leaving the running event loop
        // (with none running it would end this process outright): the key
        // is pressed inside this loop, which a time limit ends otherwise.
        QEventLoop loop;
        bool timedOut = false;
        QTimer::singleShot(0, &loop, [&] { QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier); });
        QTimer::singleShot(20s, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        loop.exec();
        QVERIFY(!timedOut);
        QVERIFY(system->hasExited());
        // Every step ran (not the watchdog's cut): the core stopped first.
        QVERIFY2(log.lines.contains(QStringLiteral("info exit")), qPrintable(log.lines.join(u'\n')));
        QVERIFY(!m_runtime->coreArea()->facade->coreIsConnected());
        UiContext::install(&engine, nullptr);
    }
};

// The home is chosen before the application object exists, as the program does.
QV_TEST_REGISTER(TestRuntimeWiring, useTemporaryHome(); QApplication app(argc, argv);
                 app.setApplicationName(QStringLiteral("Quorvel"));)

#include "tst_runtime_wiring.moc"
