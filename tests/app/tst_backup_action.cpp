// The backup page's flows over real homes: a backup made on one machine and
// restored on another with each strategy and option, through a file and
// through a real WebDAV server.
#include "app/actions/backup_action.h"
#include "app/state/settings_providers.h"
#include "platform/secret_store.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"
#include "storage/daos.h"
#include "storage/preferences_store.h"
#include "storage/webdav_client.h"

#include "coro_test.h"
#include "../ui/scoped_language.h"
#include "full_disk.h"
#include "model/l10n/msg.h"
#include "model_print.h"
#include "webdav_test_server.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>
#include "test_main.h"

// The test tables keep their cells as QVariant, which needs these enums as metatypes. The macro
// has to stand outside any namespace and ahead of the first column that uses it.
Q_DECLARE_METATYPE(qv::RestoreStrategy)
Q_DECLARE_METATYPE(qv::RestoreOption)

using namespace qv;
using qv::test::runTask;

namespace backup_tst {

// Creates missing parent folders, and truncates, so a shorter text written over a longer one
// leaves no tail behind.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A missing file reads as empty. The expected contents in this file are not empty, so a lost file
// fails the comparison as well.
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The address is the same for each account made here, so two accounts are told apart by their
// user, and "same account" in the rows below means the same user.
DAVProps davAccount(const QString &user, const QString &password)
{
    DAVProps props;
    props.uri = QStringLiteral("https://dav.example.org/remote");
    props.user = user;
    props.password = password;
    return props;
}

// One machine: its home, database, settings and the action over them.
struct Machine {
    // The order of the members matters: the action goes first on destruction, then the objects it
    // points to, and the directory with the files goes last.
    QTemporaryDir dir;
    std::unique_ptr<AppPaths> paths;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<PreferencesStore> prefs;
    state::Container container;
    std::unique_ptr<BackupAction> action;

    // `tempDir`: where archives are made, when not beside the home.
    explicit Machine(const std::optional<QString> &tempDir = std::nullopt)
    {
        // Only the temporary folder can be moved elsewhere. Home, database and settings stay under
        // `dir`, so a full or blocked temporary folder does not disturb the set-up itself.
        AppDirs dirs = AppDirs::under(dir.path());
        if (tempDir)
            dirs.temporary = *tempDir;
        paths = std::make_unique<AppPaths>(dirs);
        db = std::make_unique<AppDatabase>(paths->databaseFilePath());
        prefs = std::make_unique<PreferencesStore>(paths->preferencesFilePath(), std::make_shared<MemorySecretStore>());
        runTask(prefs->setVersion()); // a started program's data layout
        // The services are raw pointers into this object, `container` among them, so a Machine
        // must stay where it was built.
        BackupAction::Services services;
        services.container = &container;
        services.database = db.get();
        services.preferences = prefs.get();
        services.paths = paths.get();
        action = std::make_unique<BackupAction>(services);
    }

    // A profile has two halves, a database row and a file named by the id. A backup has to carry
    // both, and the tests check them separately.
    void addProfile(qint64 id, const QString &label, const QByteArray &file)
    {
        Profile p;
        p.id = id;
        p.label = label;
        runTask(db->profiles().put(p));
        writeFile(paths->profilePath(id), file);
    }

    // Gives each profile as "id label", for example "1 Work". Sorting makes the list independent
    // of the order in the database. It sorts as text, which matches the numeric order while the
    // ids have one digit.
    [[nodiscard]] QStringList labels()
    {
        QStringList out;
        for (const Profile &p : runTask(db->profiles().all().get()))
            out << QStringLiteral("%1 %2").arg(p.id).arg(p.label);
        out.sort();
        return out;
    }
};

// The machine a backup is made on: two profiles, a script, settings with a
// WebDAV account.
void fillSource(Machine &m)
{
    m.addProfile(1, QStringLiteral("Work"), "mode: rule # work, backed up\n");
    m.addProfile(2, QStringLiteral("Home"), "mode: rule # home\n");
    Script s;
    s.id = 7;
    s.label = QStringLiteral("Rename");
    s.lastUpdateTime = QDateTime::fromSecsSinceEpoch(1700000000);
    runTask(m.db->scripts().put(s));
    writeFile(m.paths->scriptPathOf(7), "function main(c) { return c; }\n");
    // Serves as the marker for restored settings: fillTarget() leaves this value alone, so `true`
    // on the target can only have come from the archive.
    m.container.set(state::overrideDnsProvider, true);
    // The password is a text found nowhere else in the source, so a search of the archived
    // settings for it is conclusive.
    m.container.set(state::davSettingProvider, std::optional<DAVProps>(davAccount(QStringLiteral("me"), QStringLiteral("pw-of-source"))));
}

// The machine restored on: its own profile 3, and profile 1 under an older label.
void fillTarget(Machine &m, RestoreStrategy strategy, const QString &davUser)
{
    // Id 1 exists on both machines and shows whose version wins. Id 3 exists only here and shows
    // whether the strategy keeps or drops what the archive does not know.
    m.addProfile(1, QStringLiteral("Old"), "mode: rule # old\n");
    m.addProfile(3, QStringLiteral("Local"), "mode: rule # local\n");
    // Reads the whole value, changes one field and stores it back, so the other application
    // settings keep their values.
    AppSettingProps app = m.container.read(state::appSettingProvider);
    app.restoreStrategy = strategy;
    m.container.set(state::appSettingProvider, app);
    m.container.set(state::davSettingProvider, std::optional<DAVProps>(davAccount(davUser, QStringLiteral("pw-of-target"))));
}

} // namespace backup_tst

using namespace backup_tst;

class TestBackupAction : public QObject {
    Q_OBJECT

private slots:
    // Month and day are padded to two digits, so January is "01" and the names sort by date.
    void fileName() { QCOMPARE(BackupAction::backupFileName(QDate(2025, 1, 31)), QStringLiteral("Quorvel_backup_2025-01-31.zip")); }

    void restoreStrategies_data()
    {
        QTest::addColumn<RestoreStrategy>("strategy");
        QTest::addColumn<RestoreOption>("option");
        QTest::addColumn<QString>("davUser"); // the target's WebDAV user
        QTest::addColumn<QStringList>("profiles");
        QTest::addColumn<bool>("settingsRestored");
        QTest::addColumn<QString>("davPassword"); // afterwards on the target
        // The result of a merge: 1 takes the archive's label in place of "Old", 2 is new, and 3
        // stays.
        const QStringList both{"1 Work", "2 Home", "3 Local"};
        // The archive holds no password. As the user is the same before and after, the target's
        // own password still fits and is kept.
        QTest::newRow("compatible, all, same account")
            << RestoreStrategy::compatible << RestoreOption::all << QStringLiteral("me") << both << true << QStringLiteral("pw-of-target");
        // The account changes from "someone" to "me", so the old password belongs to another user
        // and must be gone. The override also drops the row of profile 3.
        QTest::newRow("override, all, other account")
            << RestoreStrategy::override << RestoreOption::all << QStringLiteral("someone") << QStringList{"1 Work", "2 Home"} << true << QString();
        // The settings are not restored here, so user and password both stay the target's own.
        QTest::newRow("compatible, only profiles")
            << RestoreStrategy::compatible << RestoreOption::onlyProfiles << QStringLiteral("someone") << both << false << QStringLiteral("pw-of-target");
    }
    void restoreStrategies()
    {
        QFETCH(RestoreStrategy, strategy);
        QFETCH(RestoreOption, option);
        QFETCH(QString, davUser);
        QFETCH(QStringList, profiles);
        QFETCH(bool, settingsRestored);
        QFETCH(QString, davPassword);

        Machine source;
        fillSource(source);
        std::vector<std::pair<BackupStep, qint64>> steps;
        const Result<QString> archive = runTask(source.action->produceBackupArchive(
            [&](BackupStep step, qint64 done, qint64) { steps.emplace_back(step, done); }));
        QVERIFY2(archive.isSuccess(), qPrintable(archive.message));
        QVERIFY(!steps.empty());
        // The folder "saved" does not exist yet, so the saving has to create it.
        const QString saved = source.dir.filePath(QStringLiteral("saved/Quorvel_backup.zip"));
        QVERIFY(runTask(source.action->saveArchive(*archive.data, saved)).isSuccess());
        // Saving must also clear the archive away from the place where it was made.
        QVERIFY(!QFileInfo::exists(*archive.data));

        // Reads the entry with a separate program, so the check does not lean on the code that
        // wrote the archive. With -p the content goes to the standard output.
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), saved, QStringLiteral("config.json")});
        QVERIFY(unzip.waitForFinished(30000));
        const QByteArray settings = unzip.readAllStandardOutput();
        // Shows that the account itself was written. Without this check, the missing password
        // below would also be explained by a missing account.
        QVERIFY(settings.contains("dav.example.org"));
        QVERIFY(!settings.contains("pw-of-source"));

        Machine target;
        fillTarget(target, strategy, davUser);
        // restore() takes no path. It works on the file that was taken into the home by this call,
        // so the two belong together in this order.
        QVERIFY(runTask(target.action->takeBackupFile(saved)).isSuccess());
        const Result<void> restored = runTask(target.action->restore(option));
        QVERIFY2(restored.isSuccess(), qPrintable(restored.message));

        QCOMPARE(target.labels(), profiles);
        // The profile files are replaced under either strategy, since both let the archive win for
        // an id that exists on both sides.
        QCOMPARE(contentOf(target.paths->profilePath(1)), QByteArray("mode: rule # work, backed up\n"));
        // No file is deleted by a restore, whatever the strategy.
        QCOMPARE(contentOf(target.paths->profilePath(3)), QByteArray("mode: rule # local\n"));
        // The script arrives in each row, the one restoring only profiles included. That option
        // leaves out the settings, not the scripts.
        QCOMPARE(contentOf(target.paths->scriptPathOf(7)), QByteArray("function main(c) { return c; }\n"));
        QCOMPARE(runTask(target.db->scripts().all().get()).size(), size_t(1));
        // The target starts with `false`, so this one value tells whether the settings were
        // applied.
        QCOMPARE(target.container.read(state::overrideDnsProvider), settingsRestored);
        QCOMPARE(target.container.read(state::davSettingProvider)->user, settingsRestored ? QStringLiteral("me") : davUser);
        QCOMPARE(target.container.read(state::davSettingProvider)->password, davPassword);
        QVERIFY(!QFileInfo::exists(target.paths->restoreDirPath()));
        // Nothing of the archive stays in the home.
        QVERIFY(!QFileInfo::exists(target.paths->backupFilePath()));
    }

    // A backup that cannot be written says why: the file it failed on and
    // the reason, a full disk as such (on a small tmpfs, where the test may
    // mount one), never an empty text or "Unknown error".
    void failedBackupSaysWhy_data()
    {
        // One word picks the place of the failure: "copy" and "archive" put the temporary folder
        // on the small disk, "save" only the final file, and "blocked" uses no such disk.
        QTest::addColumn<QString>("where"); // what is short of room, or in the way
        QTest::addColumn<bool>("diskFull");
        QTest::addColumn<QString>("language");
        QTest::newRow("no room for the database copy") << "copy" << true << "en";
        QTest::newRow("no room for the archive") << "archive" << true << "en";
        QTest::newRow("no room where it is saved") << "save" << true << "en";
        QTest::newRow("no room for the archive, Russian") << "archive" << true << "ru";
        QTest::newRow("a file where the temporary folder belongs") << "blocked" << false << "en";
        QTest::newRow("a file where the temporary folder belongs, Russian") << "blocked" << false << "ru";
    }
    void failedBackupSaysWhy()
    {
        QFETCH(QString, where);
        QFETCH(bool, diskFull);
        QFETCH(QString, language);
        // The language has to stay in force until the end of the test, because msg::diskFull() in
        // the checks must give the same wording as the message under test.
        test::ScopedLanguage shown(language);
        // Declared before the machine and so destroyed after it, when nothing works in a temporary
        // folder on that disk any more.
        test::FullDisk disk(1024);
        // The rows for the blocked folder need no mount and still run where this one is skipped.
        if (diskFull && !disk.mounted())
            QSKIP("cannot mount a small tmpfs here (needs root)");
        QTemporaryDir elsewhere;
        const QString blocked = elsewhere.filePath(QStringLiteral("tmp"));
        // Left empty in the "save" row: the archive is then made in the usual place and succeeds,
        // which moves the failure to the saving.
        std::optional<QString> tempDir;
        if (where == u"copy" || where == u"archive")
            tempDir = disk.filePath(QStringLiteral("tmp"));
        if (where == u"blocked") {
            // A plain file with the folder's name, so the folder cannot be created and nothing can
            // be opened below it.
            writeFile(blocked, "in the way");
            tempDir = blocked;
        }
        Machine m(tempDir);
        fillSource(m);
        // Random, so the archive is as large as the profile.
        QByteArray large(256 * 1024, '\0');
        for (char &c : large)
            c = char(QRandomGenerator::global()->bounded(256));
        // Replaces the short file from fillSource(). The database row is untouched, so the
        // database copy stays small.
        writeFile(m.paths->profilePath(1), large);
        // The database copy is far smaller than 160 KiB, the archive larger.
        if (where == u"copy")
            QVERIFY(disk.fill(4 * 1024));
        // With 160 KiB left the copy still fits and the 256 KiB profile does not, which puts the
        // failure into the archive. The 4 KiB of the "copy" row are too few even for the database.
        if (where == u"archive")
            QVERIFY(disk.fill(160 * 1024));
        const Result<QString> produced = runTask(m.action->produceBackupArchive());
        QString message = produced.message;
        if (where == u"save") {
            QVERIFY2(produced.isSuccess(), qPrintable(produced.message));
            // Filled only after the archive was made. The 8 KiB left are far below its size, so
            // the saving must fail partway.
            QVERIFY(disk.fill(8 * 1024));
            const Result<void> saved = runTask(m.action->saveArchive(*produced.data, disk.filePath(QStringLiteral("backup.zip"))));
            QVERIFY(!saved.isSuccess());
            message = saved.message;
        } else {
            QVERIFY(!produced.isSuccess());
        }
        QVERIFY2(!message.trimmed().isEmpty() && !message.contains(QStringLiteral("Unknown error")), qPrintable(message));
        // Checks both directions: the disk-full text has to be there when the disk was full, and
        // must be absent when a file was in the way.
        QVERIFY2(message.contains(msg::diskFull()) == diskFull, qPrintable(message));
        // The path has to follow the opening words directly. A longer path below the blocked one
        // also passes, as only its beginning is compared.
        if (!diskFull)
            QVERIFY2(message.contains((language == u"ru" ? QStringLiteral("Не удалось открыть ") : QStringLiteral("Cannot open "))
                                      + blocked),
                     qPrintable(message));
        // The sentence is the catalogue's: nothing English around the path.
        if (language == u"ru")
            QVERIFY2(!message.contains(QStringLiteral("Cannot ")), qPrintable(message));
        // Nothing cut is left where the archive was made or saved.
        if (disk.mounted())
            QCOMPARE(QDir(disk.filePath(QStringLiteral("tmp"))).entryList(QDir::Files), QStringList());
    }

    // A file that is not a backup changes nothing and says so.
    void invalidFileChangesNothing()
    {
        Machine target;
        // Override is the strategy that would drop profile 3, so the unchanged list below shows
        // that the restore stopped before it applied anything.
        fillTarget(target, RestoreStrategy::override, QStringLiteral("me"));
        const QString picked = target.dir.filePath(QStringLiteral("notes.txt"));
        writeFile(picked, "not an archive");
        // Taking the file does not look at what it contains. The refusal comes from restore().
        QVERIFY(runTask(target.action->takeBackupFile(picked)).isSuccess());
        const Result<void> restored = runTask(target.action->restore(RestoreOption::all));
        QVERIFY(!restored.isSuccess());
        QVERIFY2(restored.message.startsWith(QLatin1String("Invalid backup file")), qPrintable(restored.message));
        QCOMPARE(target.labels(), (QStringList{"1 Old", "3 Local"}));
        QCOMPARE(target.container.read(state::davSettingProvider)->password, QStringLiteral("pw-of-target"));
        // The file taken into the home is removed after a failed restore too, so it cannot be
        // picked up by a later one.
        QVERIFY(!QFileInfo::exists(target.paths->backupFilePath()));
    }

    // The scratch directory gone before the restore writes anything (a
    // second restore or a clean-up took it): nothing of the archive is
    // written and the restore fails with "Recovery exception".
    void scratchGoneIsARecoveryException()
    {
        Machine target;
        fillTarget(target, RestoreStrategy::override, QStringLiteral("me"));
        const QString picked = target.dir.filePath(QStringLiteral("settings-only.zip"));
        {
            QuaZip zip(picked);
            QVERIFY(zip.open(QuaZip::mdCreate));
            QuaZipFile entry(&zip);
            // Were these settings applied, the DNS override would turn true on the target, which
            // the end of the test rules out.
            QVERIFY(entry.open(QIODevice::WriteOnly, QuaZipNewInfo(QStringLiteral("config.json"))));
            entry.write(R"({"version": 1, "overrideDns": true})");
            entry.close();
            // Enough to unpack that the restore waits for its worker.
            QVERIFY(entry.open(QIODevice::WriteOnly, QuaZipNewInfo(QStringLiteral("profiles/1.yaml"))));
            // A single repeated character packs very small but still has to be written out as 8
            // MiB when unpacked.
            entry.write(QByteArray(8 * 1024 * 1024, '#'));
            entry.close();
            // Closing writes the directory at the end of the archive, without which it could not
            // be opened for reading.
            zip.close();
        }
        QVERIFY(runTask(target.action->takeBackupFile(picked)).isSuccess());
        bool removed = false;
        // The progress callback is the way into the middle of the restore: it acts after the
        // unpacking and before anything is applied.
        const Result<void> restored = runTask(target.action->restore(
            RestoreOption::all, [&](BackupStep step, qint64 done, qint64 total) {
                // Lets through only the report that completes the unpacking: done 3 of 8 returns,
                // done 8 of 8 goes on. A total of 0 or less says nothing about the end and is
                // passed over. Once the directory is gone, `removed` turns later reports away.
                if (removed || step != BackupStep::unpacking || total <= 0 || done < total)
                    return;
                // The unpacking is over once its worker is; then the directory goes.
                QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
                removed = QDir(target.paths->restoreDirPath()).removeRecursively();
            }));
        // Comes first, since the failure below means nothing unless the directory was really
        // removed by the callback.
        QVERIFY2(removed, qPrintable(restored.message));
        QCOMPARE(restored.message, QStringLiteral("Recovery exception"));
        QCOMPARE(target.labels(), (QStringList{"1 Old", "3 Local"}));
        QCOMPARE(target.container.read(state::overrideDnsProvider), false);
        QCOMPARE(target.container.read(state::davSettingProvider)->password, QStringLiteral("pw-of-target"));
        QVERIFY(!QFileInfo::exists(target.paths->backupFilePath()));
    }

    // Upload to a real server (the temporary archive is deleted), restore
    // from it on another machine; without the remote file nothing is restored.
    void webDavRoundTrip()
    {
        if (!test::WebDavTestServer::available())
            QSKIP("rclone is not installed (scripts/setup installs it)");
        // Lives to the end of the test, as the upload and both restores speak to it.
        test::WebDavTestServer server;
        QVERIFY(server.start());
        DAVProps props;
        props.uri = server.uri();
        props.user = test::WebDavTestServer::user;
        props.password = test::WebDavTestServer::password;

        Machine target;
        fillTarget(target, RestoreStrategy::override, QStringLiteral("me"));
        // One client serves both machines, so what the source uploads is looked up by the target
        // with the same address and account.
        auto client = std::make_shared<DavClient>(props);
        // Has to run before the upload, while the server holds no backup. Afterwards the same call
        // succeeds.
        const Result<void> missing = runTask(target.action->restoreFromDav(client, RestoreOption::all));
        QVERIFY(!missing.isSuccess());
        QVERIFY2(missing.message.contains(QLatin1String("404")), qPrintable(missing.message));
        QCOMPARE(target.labels(), (QStringList{"1 Old", "3 Local"}));

        Machine source;
        fillSource(source);
        // Keeps the last amount reported for the upload step alone, so progress from making the
        // archive cannot satisfy the check.
        qint64 sent = 0;
        const Result<void> uploaded = runTask(source.action->uploadBackup(client, [&](BackupStep step, qint64 done, qint64) {
            if (step == BackupStep::uploading)
                sent = done;
        }));
        QVERIFY2(uploaded.isSuccess(), qPrintable(uploaded.message));
        QVERIFY(sent > 0);
        // The archive for the upload is made in the temporary folder and must not remain there
        // once it is sent.
        QCOMPARE(QDir(source.paths->tempDirPath()).entryList(QDir::Files), QStringList());

        // Runs on the machine whose first attempt failed, which also shows that a failed restore
        // does not stand in the way of a later one.
        const Result<void> restored = runTask(target.action->restoreFromDav(client, RestoreOption::all));
        QVERIFY2(restored.isSuccess(), qPrintable(restored.message));
        // The override replaces "1 Old" by the archive's "1 Work", adds 2 and drops "3 Local".
        QCOMPARE(target.labels(), (QStringList{"1 Work", "2 Home"}));
        QCOMPARE(target.container.read(state::overrideDnsProvider), true);
    }
};

QV_TEST_GUILESS_MAIN(TestBackupAction)
#include "tst_backup_action.moc"
