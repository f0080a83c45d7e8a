// The backup page over a real home (database, settings, profile files) and a
// real WebDAV server: its dialog's rules, the account it stores, the status
// of the server, and the four flows with their dialogs and loading flag.
// Only the system's file dialogs are answered by the test.
#include "app/actions/backup_action.h"
#include "app/actions/common_actions.h"
#include "app/watchers/app_state_watcher.h"
#include "app/startup/global_state.h"
#include "app/state/app_state_providers.h"
#include "app/state/settings_providers.h"
#include "model/l10n/locale_names.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "net/profile_download.h"
#include "platform/secret_store.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"
#include "storage/daos.h"
#include "storage/preferences_store.h"
#include "storage/webdav_client.h"
#include "ui/controls/context.h"
#include "ui/controls/language_switch.h"
#include "ui/pages/backup/backup_form.h"
#include "ui/pages/backup/backup_view_model.h"

#include "../app/recording_dialogs.h"
#include "coro_test.h"
#include "qml_harness.h"
#include "file_bytes.h"
#include "scoped_language.h"
#include "webdav_test_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using qv::test::runTask;

namespace backup_page_tst {

// Answers the save and open dialogs as the user would have.
class AnsweringPicker : public FilePickerBackend {
public:
    std::optional<QString> savePath;
    std::optional<QString> openPath;
    QStringList offeredNames;
    QCoro::Task<std::optional<PickedFile>> pickFile() override
    {
        if (!openPath)
            co_return std::nullopt;
        co_return PickedFile{QFileInfo(*openPath).fileName(), *openPath};
    }
    QCoro::Task<std::optional<QString>> pickImage() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> pickSavePath(QString, QString fileName) override
    {
        offeredNames << fileName;
        co_return savePath;
    }
};

// The system keyring as it answers when its first write needs a new
// keyring and the user cancels the desktop's prompt for it: the write is
// refused, and the program's store keeps the secret in memory for the rest
// of the run.
class CancelledKeyring final : public SecretStore {
public:
    int writes = 0;
    QCoro::Task<std::optional<QString>> read(QString key) override { return m_memory.read(key); }
    QCoro::Task<> write(QString key, QString value) override
    {
        ++writes;
        m_refused = true;
        return m_memory.write(key, value);
    }
    QCoro::Task<> remove(QString key) override { return m_memory.remove(key); }
    [[nodiscard]] bool isPersistent() const override { return !m_refused; }

private:
    MemorySecretStore m_memory;
    bool m_refused = false;
};

// One machine with the page on it.
struct Machine {
    QTemporaryDir dir;
    GlobalState global;
    state::Container *container = nullptr;
    std::shared_ptr<test::RecordingDialogs> dialogs = std::make_shared<test::RecordingDialogs>();
    std::unique_ptr<AppPaths> paths;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<BackupAction> action;
    std::unique_ptr<UiContext> context;
    std::shared_ptr<AnsweringPicker> picker = std::make_shared<AnsweringPicker>();
    std::unique_ptr<BackupViewModel> vm;

    explicit Machine(std::shared_ptr<SecretStore> secrets = std::make_shared<MemorySecretStore>())
    {
        container = &global.initApp(14, Config());
        global.setDialogs(dialogs);
        paths = std::make_unique<AppPaths>(AppDirs::under(dir.path()));
        db = std::make_unique<AppDatabase>(paths->databaseFilePath());
        prefs = std::make_unique<PreferencesStore>(paths->preferencesFilePath(), std::move(secrets));
        runTask(prefs->setVersion());
        BackupAction::Services services;
        services.container = container;
        services.database = db.get();
        services.preferences = prefs.get();
        services.paths = paths.get();
        action = std::make_unique<BackupAction>(services);
        container->setService(action.get());
        context = std::make_unique<UiContext>(*container, global);
        vm = std::make_unique<BackupViewModel>();
        vm->setFilePicker(picker);
        vm->attach(context.get());
    }
    ~Machine() { container->setService<BackupAction>(nullptr); }

    void addProfile(qint64 id, const QString &label)
    {
        Profile p;
        p.id = id;
        p.label = label;
        runTask(db->profiles().put(p));
        QDir().mkpath(QFileInfo(paths->profilePath(id)).absolutePath());
        QFile f(paths->profilePath(id));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("mode: rule # " + label.toUtf8() + "\n");
    }
    [[nodiscard]] QStringList labels()
    {
        QStringList out;
        for (const Profile &p : runTask(db->profiles().all().get()))
            out << p.label;
        out.sort();
        return out;
    }
    void bind(const QString &uri, const QString &password)
    {
        QVERIFY(vm->saveAccount(uri, test::WebDavTestServer::user, password));
    }
};

QStringList zipEntries(const QString &archive)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    if (!unzip.waitForFinished(10000) || unzip.exitCode() != 0)
        return {};
    QStringList entries = QString::fromUtf8(unzip.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    entries.sort();
    return entries;
}

} // namespace backup_page_tst

using namespace backup_page_tst;

class TestBackupPage : public QObject {
    Q_OBJECT

private slots:
    void addressRules_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("inClear");
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("no scheme") << "dav.example.org/remote" << false << false;
        QTest::newRow("ftp") << "ftp://dav.example.org/" << false << false;
        QTest::newRow("no host") << "https:///remote" << false << false;
        QTest::newRow("https") << "https://dav.example.org/remote.php/dav" << true << false;
        QTest::newRow("http") << " http://192.168.1.2:8080/ " << true << true;
    }
    void addressRules()
    {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        QFETCH(bool, inClear);
        QCOMPARE(backup_page::davAddressError(address), accepted ? QString() : msg::addressTip());
        QCOMPARE(backup_page::davAddressInClear(address), inClear);
    }

    void fileNameRules()
    {
        QCOMPARE(backup_page::davFileNameError(QStringLiteral("laptop.zip")), QString());
        QCOMPARE(backup_page::davFileNameError(QString()), msg::emptyTip(msg::file()));
        for (const char *bad : {"../x.zip", "a/b.zip", "..", "a\\b.zip"})
            QCOMPARE(backup_page::davFileNameError(QString::fromLatin1(bad)), msg::webDavFileNameTip());
    }

    // Binding starts at "backup.zip"; saving the dialog again keeps the name
    // the user chose; a bad field stores nothing; Delete unbinds.
    void accountKeepsFileName()
    {
        Machine m;
        QVERIFY(!m.vm->bound());
        QVERIFY(!m.vm->saveAccount(QStringLiteral("ftp://dav.example.org/"), QStringLiteral("me"), QStringLiteral("pw")));
        QVERIFY(!m.container->read(state::davSettingProvider));
        QVERIFY(m.vm->saveAccount(QStringLiteral("https://dav.example.org/"), QStringLiteral("me"), QStringLiteral("pw")));
        QCOMPARE(m.vm->fileName(), QStringLiteral("backup.zip"));
        QVERIFY(!m.vm->setFileName(QStringLiteral("x/laptop.zip")));
        QVERIFY(m.vm->setFileName(QStringLiteral("laptop.zip")));
        QVERIFY(m.vm->saveAccount(QStringLiteral("https://other.example.org/"), QStringLiteral("you"), QStringLiteral("pw2")));
        const std::optional<DAVProps> stored = m.container->read(state::davSettingProvider);
        QVERIFY(stored);
        QCOMPARE(stored->uri, QStringLiteral("https://other.example.org/"));
        QCOMPARE(stored->user, QStringLiteral("you"));
        QCOMPARE(stored->fileName, QStringLiteral("laptop.zip"));
        m.vm->deleteAccount();
        QVERIFY(!m.vm->bound());
        QCOMPARE(m.vm->connection(), QStringLiteral("failed"));
    }

    void restoreStrategy()
    {
        Machine m;
        QSignalSpy changed(m.vm.get(), &BackupViewModel::strategyChanged);
        m.vm->setRestoreStrategy(1);
        QCOMPARE(m.container->read(state::appSettingProvider).restoreStrategy, RestoreStrategy::override);
        QCOMPARE(m.vm->restoreStrategy(), 1);
        QVERIFY(!changed.isEmpty());
        m.vm->setRestoreStrategy(5); // no such strategy
        QCOMPARE(m.vm->restoreStrategy(), 1);
    }

    // A local backup saved where the user chose, restored on a second machine
    // with each option; a cancelled save shows nothing.
    void localFlows()
    {
        QTemporaryDir out;
        Machine source;
        source.addProfile(1, QStringLiteral("Work"));
        // Watched, as the saved settings watch it in the program (an
        // unwatched provider forgets what it was set to).
        auto sourceWatch = source.container->listen(state::overrideDnsProvider, [](const bool &) {});
        source.container->set(state::overrideDnsProvider, true);
        QSignalSpy loading(source.vm.get(), &BackupViewModel::loadingChanged);

        QVERIFY(!runTask(source.vm->localBackup()));
        QCOMPARE(source.dialogs->dialogs, QStringList());
        QCOMPARE(source.picker->offeredNames, QStringList{BackupAction::backupFileName()});

        const QString saved = out.filePath(QStringLiteral("mine.zip"));
        source.picker->savePath = saved;
        QVERIFY(runTask(source.vm->localBackup()));
        QCOMPARE(source.dialogs->dialogs, QStringList{msg::backup() + u'|' + msg::backupSuccess()});
        QVERIFY(source.vm->loading() || !loading.isEmpty());
        QTRY_VERIFY(!source.vm->loading());
        const QStringList entries = zipEntries(saved);
        for (const char *entry : {"config.json", "database.sqlite", "profiles/1.yaml"})
            QVERIFY2(entries.contains(QLatin1String(entry)), qPrintable(entries.join(u' ')));

        for (int option : {1, 0}) {
            Machine target;
            auto targetWatch = target.container->listen(state::overrideDnsProvider, [](const bool &) {});
            target.addProfile(3, QStringLiteral("Local"));
            QVERIFY(!runTask(target.vm->localRestore(option))); // nothing picked
            QVERIFY(!QFile::exists(target.paths->backupFilePath()));
            target.picker->openPath = saved;
            QVERIFY(runTask(target.vm->localRestore(option)));
            QCOMPARE(target.dialogs->dialogs, QStringList{msg::restore() + u'|' + msg::restoreSuccess()});
            QCOMPARE(target.labels(), (QStringList{QStringLiteral("Local"), QStringLiteral("Work")}));
            QCOMPARE(target.container->read(state::overrideDnsProvider), option == 0);
        }
    }

    // A restore that brings back another language tells of its success in
    // that language, title and text alike.
    void restoreSuccessInTheRestoredLanguage()
    {
        QTemporaryDir out;
        const QString saved = out.filePath(QStringLiteral("ru.zip"));
        {
            Machine source;
            auto watch = source.container->listen(state::appSettingProvider, [](const AppSettingProps &) {});
            AppSettingProps app = source.container->read(state::appSettingProvider);
            app.locale = QStringLiteral("ru");
            source.container->set(state::appSettingProvider, app);
            source.picker->savePath = saved;
            QVERIFY(runTask(source.vm->localBackup()));
        }
        Machine target;
        auto watch = target.container->listen(state::appSettingProvider, [](const AppSettingProps &) {});
        LanguageSwitch language;
        language.setSystemLanguages([] { return QStringList{QStringLiteral("en-US")}; });
        language.attach(target.context.get(), nullptr);
        QCOMPARE(language.language(), QStringLiteral("en"));
        target.picker->openPath = saved;
        QVERIFY(runTask(target.vm->localRestore(0)));
        QCOMPARE(language.language(), QStringLiteral("ru"));
        const QString restore = msg::restore(), success = msg::restoreSuccess();
        Messages::load(LocaleParts{QStringLiteral("en"), {}, {}});
        QCOMPARE(target.dialogs->dialogs, QStringList{restore + u'|' + success});
        QVERIFY(restore != msg::restore() && success != msg::restoreSuccess());
    }

    // A file that is no backup is refused with the catalogue's reason in
    // the interface's language, and nothing of the machine changes.
    void notAnArchive_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a ZIP") << QByteArray("not a zip at all") << QStringLiteral("это не ZIP-архив");
        // A ZIP of no entries is only its end record.
        QTest::newRow("empty ZIP") << (QByteArray("PK\x05\x06") + QByteArray(18, '\0'))
                                   << QStringLiteral("архив пуст (в нём нет config.json)");
    }
    void notAnArchive()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QTemporaryDir out;
        const QString junk = out.filePath(QStringLiteral("junk.zip"));
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        test::ScopedLanguage russian(QStringLiteral("ru"));
        Machine m;
        m.addProfile(3, QStringLiteral("Local"));
        m.picker->openPath = junk;
        QSignalSpy finished(m.vm.get(), &BackupViewModel::flowFinished);
        QVERIFY(!runTask(m.vm->localRestore(0)));
        QCOMPARE(m.dialogs->dialogs,
                 QStringList{msg::restore() + QStringLiteral("|Недопустимый файл резервной копии: ") + reason});
        QCOMPARE(m.labels(), QStringList{QStringLiteral("Local")});
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(1).toBool(), false);
    }

    // The status follows the server; a WebDAV backup creates the folder and
    // a restore on another machine brings the profile back.
    void webDavFlows()
    {
        if (!test::WebDavTestServer::available())
            QSKIP("rclone is not installed (scripts/setup installs it)");
        test::WebDavTestServer server;
        QVERIFY(server.start());

        Machine source;
        source.addProfile(1, QStringLiteral("Work"));
        QCOMPARE(source.vm->connection(), QStringLiteral("failed")); // nothing bound
        source.bind(server.uri(), QStringLiteral("wrong"));
        QTRY_COMPARE_WITH_TIMEOUT(source.vm->connection(), QStringLiteral("failed"), 15000);
        QVERIFY(!runTask(source.vm->remoteBackup()));
        QCOMPARE(source.dialogs->dialogs.size(), 1);
        QVERIFY2(source.dialogs->dialogs.first().startsWith(msg::backup() + u'|')
                     && source.dialogs->dialogs.first().contains(QStringLiteral("user name or password")),
                 qPrintable(source.dialogs->dialogs.first()));
        source.dialogs->dialogs.clear();

        source.bind(server.uri(), test::WebDavTestServer::password);
        QTRY_COMPARE_WITH_TIMEOUT(source.vm->connection(), QStringLiteral("connected"), 15000);
        QVERIFY(source.vm->setFileName(QStringLiteral("laptop.zip")));
        QCOMPARE(source.vm->connection(), QStringLiteral("connected")); // not asked again
        QVERIFY(runTask(source.vm->remoteBackup()));
        QCOMPARE(source.dialogs->dialogs, QStringList{msg::backup() + u'|' + msg::backupSuccess()});
        const QString remote = QDir(server.servedDir()).filePath(QStringLiteral("Quorvel/laptop.zip"));
        QVERIFY(zipEntries(remote).contains(QStringLiteral("profiles/1.yaml")));

        // The status follows the last request: a backup that cannot reach
        // the stopped server turns it off, one that goes through back on.
        server.stop();
        QVERIFY(!runTask(source.vm->remoteBackup()));
        QCOMPARE(source.vm->connection(), QStringLiteral("failed"));
        QVERIFY(server.start(server.port()));
        QVERIFY(runTask(source.vm->remoteBackup()));
        QCOMPARE(source.vm->connection(), QStringLiteral("connected"));

        Machine target;
        target.addProfile(3, QStringLiteral("Local"));
        target.bind(server.uri(), test::WebDavTestServer::password);
        QVERIFY(target.vm->setFileName(QStringLiteral("laptop.zip")));
        QVERIFY(runTask(target.vm->remoteRestore(1)));
        QCOMPARE(target.dialogs->dialogs, QStringList{msg::restore() + u'|' + msg::restoreSuccess()});
        QCOMPARE(target.labels(), (QStringList{QStringLiteral("Local"), QStringLiteral("Work")}));
    }

    // A WebDAV flow that fails tells why in the interface's language, with
    // what the server or the system said kept inside the sentence.
    void webDavFailuresInTheUserLanguage_data()
    {
        QTest::addColumn<QString>("failure"); // what goes wrong
        QTest::addColumn<bool>("backup"); // the flow: a backup, else a restore
        QTest::newRow("wrong password, backup") << "password" << true;
        QTest::newRow("no backup on the server, restore") << "missing" << false;
        QTest::newRow("server gone, backup") << "stopped" << true;
    }
    void webDavFailuresInTheUserLanguage()
    {
        QFETCH(QString, failure);
        QFETCH(bool, backup);
        if (!test::WebDavTestServer::available())
            QSKIP("rclone is not installed (scripts/setup installs it)");
        test::WebDavTestServer server;
        QVERIFY(server.start());
        test::ScopedLanguage russian(QStringLiteral("ru"));
        Machine m;
        m.addProfile(1, QStringLiteral("Work"));
        m.bind(server.uri(), failure == u"password" ? QStringLiteral("wrong") : test::WebDavTestServer::password);
        QVERIFY(m.vm->setFileName(QStringLiteral("absent.zip")));
        const QString serverName = QStringLiteral("127.0.0.1:%1").arg(server.port());
        QString expected; // the start of the text: the server's own words may follow
        if (failure == u"password") {
            expected = msg::webDavCredentialsRefused(QStringLiteral("Unauthorized"));
        } else if (failure == u"missing") {
            const QString file = DavClient(*m.container->read(state::davSettingProvider)).fileUrl().toString();
            expected = msg::webDavRequestFailed(QStringLiteral("GET"), file, QStringLiteral("404"), QString());
        } else {
            server.stop();
            expected = msg::webDavUnreachable(serverName, msg::netConnectionRefused());
        }
        QVERIFY(!runTask(backup ? m.vm->remoteBackup() : m.vm->remoteRestore(0)));
        QCOMPARE(m.dialogs->dialogs.size(), 1);
        const QString shown = m.dialogs->dialogs.first();
        // Title and text are both the catalogue's Russian.
        QVERIFY2(shown.startsWith((backup ? msg::backup() : msg::restore()) + u'|' + expected),
                 qPrintable(shown + QStringLiteral(" / ") + expected));
        QCOMPARE(m.labels(), QStringList{QStringLiteral("Work")});
    }

    // Binding saves the settings, and with them the password to the system
    // keyring; a keyring whose prompt the user cancelled keeps it only for
    // this run. The backup goes on with the password just typed, and the
    // user is told once, in the catalogue's words, that a restart will ask
    // for it again; the settings file never holds it.
    void keyringRefusalKeepsThePasswordForTheRun()
    {
        if (!test::WebDavTestServer::available())
            QSKIP("rclone is not installed (scripts/setup installs it)");
        test::WebDavTestServer server;
        QVERIFY(server.start());
        auto keyring = std::make_shared<CancelledKeyring>();
        Machine m(keyring);
        m.addProfile(1, QStringLiteral("Work"));
        StoreAction::Services services;
        services.container = m.container;
        services.preferences = m.prefs.get();
        services.paths = m.paths.get();
        services.refused = [global = &m.global](const Result<void> &failure) { global->showResult(failure); };
        StoreAction store(services);
        state::AppStateWatcher saving(*m.container, [&store] { store.savePreferencesDebounced(); });

        m.bind(server.uri(), test::WebDavTestServer::password);
        QTRY_COMPARE_WITH_TIMEOUT(m.dialogs->tips, QStringList{msg::webDavPasswordNotKept()}, 10000);
        QCOMPARE(keyring->writes, 1);
        QVERIFY(runTask(m.vm->remoteBackup()));
        QCOMPARE(m.dialogs->dialogs, QStringList{msg::backup() + u'|' + msg::backupSuccess()});

        // Later saves say nothing more; the file never holds the password.
        QVERIFY(m.vm->setFileName(QStringLiteral("again.zip")));
        QTRY_VERIFY(test::fileBytes(m.paths->preferencesFilePath()).contains("again.zip"));
        QCOMPARE(m.dialogs->tips.size(), 1);
        QVERIFY(!test::fileBytes(m.paths->preferencesFilePath()).contains(test::WebDavTestServer::password.toUtf8()));
    }

    // The WebDAV dialog: its fields 16 apart with their icons inside, a long
    // address scrolled within five lines; the checking spinner fits the
    // status dot's 12 x 12.
    void webDavDialogLayout()
    {
        test::UiHarness ui;
        ui.window.resize(600, 700);
        QQuickItem *root = ui.loadText("import QtQuick\nimport Quorvel.Controls\nimport Quorvel.Pages.Backup\n"
                                       "Item { id: root; anchors.fill: parent\n"
                                       "  property var dialog: null\n"
                                       "  DavStatusDot { status: \"checking\" }\n"
                                       "  function openIt(address) { dialog = Dialogs.open(root,"
                                       "    'qrc:/Quorvel/Pages/Backup/WebDavDialog.qml', { address: address }, null) } }");
        QVERIFY2(root, qPrintable(ui.warningText()));
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QQuickItem *spinner = ui.find("davChecking");
        QVERIFY(spinner && spinner->isVisible());
        QCOMPARE(QSizeF(spinner->width(), spinner->height()), QSizeF(12, 12));

        QStringList parts;
        for (int i = 0; i < 40; ++i)
            parts << QStringLiteral("segment%1").arg(i);
        QMetaObject::invokeMethod(root, "openIt", Q_ARG(QVariant, QStringLiteral("https://dav.example.org/") + parts.join(u'/')));
        auto *dialog = root->property("dialog").value<QObject *>();
        QVERIFY2(dialog, qPrintable(ui.warningText()));
        // Entered: opened, and faded in over its blurred page.
        QTRY_VERIFY(dialog->property("opened").toBool() && dialog->property("opacity").toDouble() == 1);
        const auto rect = [&ui](const char *name) {
            QQuickItem *item = ui.find(QLatin1String(name));
            return item->mapRectToScene(item->boundingRect());
        };
        QCOMPARE(rect("webDavAccount").top() - rect("webDavAddress").bottom(), 16.0);
        QCOMPARE(rect("webDavPassword").top() - rect("webDavAccount").bottom(), 16.0);
        const QList<QQuickItem *> shows = ui.findAll(QStringLiteral("webDavShowPassword"));
        QCOMPARE(shows.size(), 1);
        QVERIFY(rect("webDavPassword").contains(shows.first()->mapRectToScene(shows.first()->boundingRect())));
        QQuickItem *area = ui.find("webDavAddressArea");
        QVERIFY(area);
        QVERIFY(area->property("contentHeight").toDouble() > area->height());
        QVERIFY2(area->height() < 5 * 30 + 60, qPrintable(QString::number(area->height())));
        // Typing goes into the address as the dialog opens.
        QQuickItem *focused = ui.window.activeFocusItem();
        QVERIFY(focused && area->isAncestorOf(focused) && focused->inherits("QQuickTextEdit"));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The page itself: it loads without warnings and shows the bound
    // account, its "Connectivity：" with the status dot just after it, green
    // once the server answers. The account bound while the page is shown
    // (the first bind) draws its rows as the one rounded group, as wide as
    // the group, the address on one line (cut at its end where the row is
    // too narrow), as a page opened with the account already bound does.
    void pageLoads_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("boundBefore");
        QTest::newRow("first bind") << QStringLiteral("en") << false;
        QTest::newRow("first bind, Russian") << QStringLiteral("ru") << false;
        QTest::newRow("bound already, Russian") << QStringLiteral("ru") << true;
    }
    void pageLoads()
    {
        QFETCH(QString, language);
        QFETCH(bool, boundBefore);
        if (!test::WebDavTestServer::available())
            QSKIP("rclone is not installed (scripts/setup installs it)");
        test::WebDavTestServer server;
        QVERIFY(server.start());
        test::ScopedLanguage scoped(language);
        test::UiHarness ui;
        DAVProps props;
        props.uri = server.uri();
        props.user = test::WebDavTestServer::user;
        props.password = test::WebDavTestServer::password;
        if (boundBefore)
            ui.container.set(state::davSettingProvider, std::optional<DAVProps>(props));
        QQuickItem *page = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Backup/BackupPage.qml")));
        QVERIFY2(page, qPrintable(ui.warningText()));
        // As wide as the side sheet it opens in.
        page->setSize(QSizeF(360, 700));
        ui.window.resize(360, 700);
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        if (!boundBefore) {
            QVERIFY(ui.find("backupNoAccount")->isVisible());
            QVERIFY(!ui.find("backupAccount")->isVisible());
            QTRY_COMPARE(ui.find("backupNoAccount")->property("position").toString(), QStringLiteral("startAndEnd"));
            ui.container.set(state::davSettingProvider, std::optional<DAVProps>(props));
        }
        QTRY_VERIFY(ui.find("backupAccount")->isVisible());
        QVERIFY(!ui.find("backupNoAccount")->isVisible());
        QCOMPARE(ui.find("backupFile")->property("subtitle").toString(), QStringLiteral("backup.zip"));
        const QStringList remote{"backupAccount", "backupFile", "backupRemote", "restoreRemote"};
        const QStringList places{"start", "middle", "middle", "end"};
        for (int i = 0; i < remote.size(); ++i) {
            QQuickItem *row = ui.find(remote[i]);
            QTRY_COMPARE(row->property("position").toString(), places[i]);
            QCOMPARE(row->width(), ui.find("backupLocal")->width());
        }
        QQuickItem *address = qobject_cast<QQuickItem *>(test::UiHarness::findIn(ui.find("backupAccount"), "listItemTitle"));
        QVERIFY(address);
        QCOMPARE(address->property("lineCount").toInt(), 1);
        QVERIFY(address->property("truncated").toBool() == (address->property("implicitWidth").toDouble() > address->width()));
        QVERIFY(address->mapRectToScene(address->boundingRect()).right()
                <= ui.find("backupEdit")->mapRectToScene(ui.find("backupEdit")->boundingRect()).left());
        QQuickItem *label = ui.find("backupConnectivity");
        QQuickItem *dot = ui.find("davStatusDot");
        QVERIFY(label && dot && label->isVisible() && dot->isVisible());
        const QRectF labelRect = label->mapRectToScene(label->boundingRect());
        const QRectF dotRect = dot->mapRectToScene(dot->boundingRect());
        QVERIFY(dotRect.left() >= labelRect.right() && dotRect.left() - labelRect.right() <= 8);
        QVERIFY(dotRect.center().y() > labelRect.top() && dotRect.center().y() < labelRect.bottom());
        QTRY_COMPARE_WITH_TIMEOUT(dot->property("status").toString(), QStringLiteral("connected"), 15000);
        const QColor green = dot->property("fill").value<QColor>();
        QVERIFY2(green.hslHue() > 60 && green.hslHue() < 180, qPrintable(green.name()));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }
};

QV_TEST_MAIN(TestBackupPage)
#include "tst_backup_page.moc"
