#include "storage/app_database.h"
#include "storage/backup_archive.h"
#include "storage/daos.h"

#include "coro_test.h"
#include "model_print.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include "file_bytes.h"
#include "full_disk.h"
#include "test_main.h"

using namespace qv;
using qv::test::runTask;

namespace archive_tst {

using qv::test::fileBytes;
using qv::test::putFile;

// Every file below `root` with its bytes: what "nothing changed" compares.
QMap<QString, QByteArray> treeOf(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QLatin1String("database.sqlite")))
            continue; // compared by its rows
        out.insert(QDir(root).relativeFilePath(path), fileBytes(path));
    }
    return out;
}

struct Entry {
    QString name;
    QByteArray bytes;
    quint32 unixMode = 0100600;
};

void writeZip(const QString &path, const std::vector<Entry> &entries)
{
    QuaZip zip(path);
    QVERIFY(zip.open(QuaZip::mdCreate));
    for (const Entry &e : entries) {
        QuaZipNewInfo info(e.name);
        info.externalAttr = e.unixMode << 16;
        QuaZipFile out(&zip);
        QVERIFY(out.open(QIODevice::WriteOnly, info));
        out.write(e.bytes);
        out.close();
    }
    zip.close();
    QCOMPARE(zip.getZipError(), 0);
}

// Rewrites the uncompressed size of every central directory record to
// `size`: an archive that claims less than it unpacks to.
void forgeSizes(const QString &path, quint32 size)
{
    QByteArray bytes = fileBytes(path);
    for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 4))
        for (int i = 0; i < 4; ++i)
            bytes[at + 24 + i] = char((size >> (8 * i)) & 0xff);
    putFile(path, bytes);
}

Profile profileRow(qint64 id, const QString &label)
{
    Profile p;
    p.id = id;
    p.label = label;
    return p;
}

// The process that restores `archive` into `home` (replacing the profiles)
// and dies at a stage, as a crash would: run by the test program as
// "tst_restore_victim <home> <archive> <stage>".
int restoreVictim(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const QString home = QString::fromLocal8Bit(argv[1]);
    const int stage = std::atoi(argv[3]);
    AppDatabase db(QDir(home).filePath(QStringLiteral("database.sqlite")));
    RestoreRequest request;
    request.archivePath = QString::fromLocal8Bit(argv[2]);
    request.restoreDir = QDir(home).filePath(QStringLiteral("restore"));
    request.homeDir = home;
    RestorePlan plan = runTask(prepareRestore(request));
    runTask(applyRestorePlan(db, std::move(plan), true, [stage](RestoreStage reached) {
        if (int(reached) == stage)
            ::raise(SIGKILL);
    }));
    return 0;
}
[[maybe_unused]] const bool victimRegistered = qv::test::registerTest("tst_restore_victim", &restoreVictim);

} // namespace archive_tst

Q_DECLARE_METATYPE(std::vector<archive_tst::Entry>)

using namespace archive_tst;

class TestBackupArchive : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_home;
    std::unique_ptr<AppDatabase> m_db;

    QString homePath(const QString &rel) const { return QDir(m_home).filePath(rel); }

    // A home with two profiles, a script, a global rule and their files,
    // plus files no row owns.
    void fillHome()
    {
        Script script;
        script.id = 7;
        script.label = QStringLiteral("Rename");
        script.lastUpdateTime = QDateTime::fromSecsSinceEpoch(1700000000);
        Rule rule;
        rule.id = 30;
        rule.content = QStringLiteral("example.org");
        rule.ruleTarget = QStringLiteral("DIRECT");
        ProfileRuleLink link;
        link.ruleId = 30;
        runTask(m_db->restore({profileRow(1, QStringLiteral("Work")), profileRow(2, QStringLiteral("Home"))}, {script},
                              {rule}, {link}, {}));
        putFile(homePath(QStringLiteral("profiles/1.yaml")), "mode: rule\n# work\n");
        putFile(homePath(QStringLiteral("profiles/2.yaml")), "mode: rule\n# home\n");
        putFile(homePath(QStringLiteral("profiles/99.yaml")), "left over\n");
        putFile(homePath(QStringLiteral("profiles/providers/p.yaml")), "provider\n");
        putFile(homePath(QStringLiteral("scripts/7.js")), "function main(c) { return c; }\n");
    }

    // An archive of the home; `onCopy` is run on the database copy first, by
    // a connection of its own (which enforces no foreign keys, as other
    // writers of the format do not).
    QString makeArchive(const QStringList &onCopy = {})
    {
        const QString copy = m_dir->filePath(QStringLiteral("db-copy.sqlite"));
        runTask(m_db->copyTo(copy));
        if (!onCopy.isEmpty()) {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tamper"));
                db.setDatabaseName(copy);
                if (!db.open())
                    QTest::qFail("the database copy cannot be opened", __FILE__, __LINE__);
                for (const QString &statement : onCopy) {
                    QSqlQuery q(db);
                    if (!q.exec(statement))
                        QTest::qFail(qPrintable(q.lastError().text()), __FILE__, __LINE__);
                }
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("tamper"));
        }
        BackupContents contents;
        contents.settings = Json{{"version", 1}, {"overrideDns", true}};
        contents.databaseCopy = copy;
        contents.homeDir = m_home;
        contents.profileFiles = runTask(m_db->profiles().fileNames().get());
        contents.scriptFiles = runTask(m_db->scripts().fileNames().get());
        const QString path = runTask(createBackupArchive(contents, m_dir->filePath(QStringLiteral("tmp"))));
        if (QFileInfo::exists(copy))
            qWarning("the database copy was left behind");
        return path;
    }

    RestoreRequest requestFor(const QString &archive, const QString &home) const
    {
        RestoreRequest r;
        r.archivePath = archive;
        r.restoreDir = QDir(home).filePath(QStringLiteral("restore"));
        r.homeDir = home;
        r.limits.maxEntryBytes = 1 << 20;
        return r;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_home = m_dir->filePath(QStringLiteral("home"));
        QDir().mkpath(m_home);
        m_db = std::make_unique<AppDatabase>(homePath(QStringLiteral("database.sqlite")));
        fillHome();
    }
    void cleanup()
    {
        m_db.reset();
        m_dir.reset();
    }

    // What goes in is exactly the rows' files, checked by the system's unzip.
    void archiveHoldsSettingsDatabaseAndRowFiles()
    {
        const QString archive = makeArchive();
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), archive});
        QVERIFY(unzip.waitForFinished(30000));
        QVERIFY2(unzip.exitCode() == 0, unzip.readAllStandardOutput().constData());
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
        QVERIFY(unzip.waitForFinished(30000));
        QStringList names = QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        names.sort();
        QCOMPARE(names, QStringList({"config.json", "database.sqlite", "profiles/", "profiles/1.yaml", "profiles/2.yaml",
                                     "scripts/", "scripts/7.js"}));
        QCOMPARE(QFileInfo(archive).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("db-copy.sqlite"))));
    }

    // Into an empty home: rows, files and settings come back; the scratch
    // directory goes.
    void roundTripIntoEmptyHome()
    {
        const QString archive = makeArchive();
        const QString other = m_dir->filePath(QStringLiteral("other"));
        AppDatabase db(QDir(other).filePath(QStringLiteral("database.sqlite")));
        RestorePlan plan = runTask(prepareRestore(requestFor(archive, other)));
        QVERIFY(!QFileInfo::exists(QDir(other).filePath(QStringLiteral("profiles"))));
        QVERIFY(plan.config);
        QCOMPARE(plan.config->overrideDns, true);
        runTask(applyRestorePlan(db, std::move(plan), false));
        QCOMPARE(runTask(db.profiles().all().get()).size(), size_t(2));
        QCOMPARE(runTask(db.scripts().all().get()).size(), size_t(1));
        QCOMPARE(runTask(db.rules().globalRules().get()).size(), size_t(1));
        QCOMPARE(treeOf(other), (QMap<QString, QByteArray>{{"profiles/1.yaml", "mode: rule\n# work\n"},
                                                           {"profiles/2.yaml", "mode: rule\n# home\n"},
                                                           {"scripts/7.js", "function main(c) { return c; }\n"}}));
    }

    void hostileArchiveChangesNothing_data()
    {
        QTest::addColumn<std::vector<Entry>>("entries");
        QTest::addColumn<int>("forgedSize"); // -1: the sizes are true
        QTest::addColumn<bool>("notZip");
        QTest::addColumn<QString>("reason");
        const Entry config{QStringLiteral("config.json"), R"({"version":1})"};
        const QByteArray bomb(4 << 20, '\0');
        QTest::newRow("path traversal") << std::vector<Entry>{config, {QStringLiteral("../evil.txt"), "x"}} << -1 << false << QStringLiteral("leaves");
        QTest::newRow("traversal inside a folder")
            << std::vector<Entry>{config, {QStringLiteral("profiles/../../../evil.txt"), "x"}} << -1 << false << QStringLiteral("leaves");
        // Made absolute below, inside the test's directory, where a write would show.
        QTest::newRow("absolute path") << std::vector<Entry>{config, {QStringLiteral("@/evil.txt"), "x"}} << -1 << false << QStringLiteral("absolute");
        QTest::newRow("symbolic link")
            << std::vector<Entry>{config, {QStringLiteral("profiles/1.yaml"), "/etc/passwd", 0120777}} << -1 << false << QStringLiteral("not a plain file");
        QTest::newRow("oversized entry") << std::vector<Entry>{config, {QStringLiteral("profiles/1.yaml"), bomb}} << -1
                                         << false << QStringLiteral("too large");
        QTest::newRow("entry larger than declared")
            << std::vector<Entry>{config, {QStringLiteral("profiles/1.yaml"), bomb}} << 100 << false << QStringLiteral("damaged");
        QTest::newRow("twice the same name")
            << std::vector<Entry>{config, {QStringLiteral("profiles/1.yaml"), "a"}, {QStringLiteral("profiles/1.yaml"), "b"}}
            << -1 << false << QStringLiteral("twice");
        QTest::newRow("no settings") << std::vector<Entry>{{QStringLiteral("profiles/1.yaml"), "x"}} << -1 << false << QStringLiteral("config.json");
        QTest::newRow("not a ZIP") << std::vector<Entry>{} << -1 << true << QStringLiteral("not a ZIP");
        QTest::newRow("empty ZIP") << std::vector<Entry>{} << -1 << false << QStringLiteral("the archive is empty");
        QTest::newRow("settings of the wrong type")
            << std::vector<Entry>{{QStringLiteral("config.json"), R"({"version":1,"appSettingProps":"dark"})"}} << -1
            << false << QStringLiteral("the settings in config.json cannot be read: ");
        QTest::newRow("settings are null") << std::vector<Entry>{{QStringLiteral("config.json"), "null"}} << -1 << false
                                           << QStringLiteral("config.json holds null");
        QTest::newRow("settings are a list") << std::vector<Entry>{{QStringLiteral("config.json"), "[]"}} << -1 << false
                                             << QStringLiteral("config.json holds array");
    }
    void hostileArchiveChangesNothing()
    {
        QFETCH(std::vector<Entry>, entries);
        QFETCH(int, forgedSize);
        QFETCH(bool, notZip);
        QFETCH(QString, reason);
        for (Entry &e : entries)
            if (e.name.startsWith(QLatin1Char('@')))
                e.name = m_dir->path() + e.name.mid(1);
        const QString archive = m_dir->filePath(QStringLiteral("backup.zip"));
        if (notZip)
            putFile(archive, "PK but not really a ZIP archive");
        else
            writeZip(archive, entries);
        if (forgedSize >= 0)
            forgeSizes(archive, quint32(forgedSize));
        const auto before = treeOf(m_dir->path());
        const auto rowsBefore = runTask(m_db->profiles().all().get());

        const RestoreRequest request = requestFor(archive, m_home);
        try {
            RestorePlan plan = runTask(prepareRestore(request));
            runTask(applyRestorePlan(*m_db, std::move(plan), true));
            QFAIL("the archive was restored");
        } catch (const InvalidBackupFile &e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QLatin1String("Invalid backup file")), e.what());
            QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
        }
        QCOMPARE(treeOf(m_dir->path()), before);
        QCOMPARE(runTask(m_db->profiles().all().get()), rowsBefore);
        QVERIFY(!QFileInfo::exists(request.restoreDir));
    }

    // A database that never enforced its foreign keys keeps links and groups
    // whose profile or rule was deleted, and a legacy disabled-rule id may
    // name a profile. Those rows are left out; the rest of the archive comes
    // back whole.
    void rowsWithoutOwnerAreLeftOut()
    {
        ProxyGroup kept;
        kept.name = QStringLiteral("Proxy");
        runTask(m_db->proxyGroups().put(kept, 1));
        const QString archive = makeArchive(
            {"INSERT INTO profile_rule_mapping (id, profile_id, rule_id, scene) VALUES ('gone-p', 424242, 30, 'added')",
             "INSERT INTO profile_rule_mapping (id, profile_id, rule_id, scene) VALUES ('gone-r', 1, 31, 'added')",
             "INSERT INTO profile_rule_mapping (id, profile_id, rule_id, scene) VALUES ('names-p', 2, 1, 'disabled')",
             "INSERT INTO profile_rule_mapping (id, profile_id, rule_id, scene) VALUES ('kept', 2, 30, 'disabled')",
             "INSERT INTO proxy_groups (id, profile_id, name, type) VALUES (77, 424242, 'Gone', 'select')"});

        const QString other = m_dir->filePath(QStringLiteral("other"));
        AppDatabase db(QDir(other).filePath(QStringLiteral("database.sqlite")));
        RestorePlan plan = runTask(prepareRestore(requestFor(archive, other)));
        QCOMPARE(plan.data.links.size(), size_t(5));
        QTest::ignoreMessage(QtWarningMsg,
                             "restore left out 3 rule link(s) and 1 proxy group(s) whose profile or rule does not exist");
        runTask(applyRestorePlan(db, std::move(plan), true));
        QCOMPARE(runTask(db.profiles().all().get()).size(), size_t(2));
        QCOMPARE(runTask(db.scripts().all().get()).size(), size_t(1));
        QCOMPARE(runTask(db.rules().globalRules().get()).size(), size_t(1));
        QStringList links;
        for (const ProfileRuleLink &l : runTask(db.rules().links().get()))
            links << l.key();
        links.sort();
        QStringList keptLinks{ProfileRuleLink{std::nullopt, 30, std::nullopt, std::nullopt}.key(),
                         ProfileRuleLink{2, 30, RuleScene::disabled, std::nullopt}.key()};
        keptLinks.sort();
        QCOMPARE(links, keptLinks);
        const auto groups = runTask(db.proxyGroups().all().get());
        QCOMPARE(groups.size(), size_t(1));
        QCOMPARE(groups[0].name, QStringLiteral("Proxy"));
        QCOMPARE(fileBytes(QDir(other).filePath(QStringLiteral("profiles/2.yaml"))), QByteArray("mode: rule\n# home\n"));
    }

    // A legacy archive (settings without "version", profile files named by
    // text ids) is converted in the scratch directory; the home changes only
    // when the plan is applied.
    void legacyArchiveIsConverted()
    {
        const QString fixtures = qEnvironmentVariable("QUORVEL_FIXTURES") + QStringLiteral("/legacy/");
        const QByteArray work = fileBytes(fixtures + QStringLiteral("profiles/a1b2.yaml"));
        const QString archive = m_dir->filePath(QStringLiteral("legacy.zip"));
        writeZip(archive, {{QStringLiteral("config.json"), fileBytes(fixtures + QStringLiteral("config.json"))},
                           {QStringLiteral("profiles/a1b2.yaml"), work},
                           {QStringLiteral("profiles/c3d4.yaml"), fileBytes(fixtures + QStringLiteral("profiles/c3d4.yaml"))}});
        const QString other = m_dir->filePath(QStringLiteral("other"));
        AppDatabase db(QDir(other).filePath(QStringLiteral("database.sqlite")));
        RestorePlan plan = runTask(prepareRestore(requestFor(archive, other)));
        QVERIFY(!QFileInfo::exists(QDir(other).filePath(QStringLiteral("profiles"))));
        QVERIFY(!QFileInfo::exists(QDir(other).filePath(QStringLiteral("scripts"))));
        QCOMPARE(plan.data.profiles.size(), size_t(2));
        QCOMPARE(plan.data.scripts.size(), size_t(1));
        QVERIFY(plan.config);
        QCOMPARE(plan.config->appSettingProps.restoreStrategy, RestoreStrategy::override);
        const qint64 workId = plan.data.profiles.front().id;
        runTask(applyRestorePlan(db, std::move(plan), false));
        QCOMPARE(fileBytes(QDir(other).filePath(QStringLiteral("profiles/%1.yaml").arg(workId))), work);
        QCOMPARE(runTask(db.profiles().all().get()).size(), size_t(2));
        QVERIFY(!QFileInfo::exists(QDir(other).filePath(QStringLiteral("profiles/a1b2.yaml"))));
    }

    // A database that is not one of ours is refused before a row is read:
    // reading a recursive view or a generated column never ends or fills
    // memory, so the archive (a few KiB) could exhaust the machine.
    void hostileDatabaseIsRefused_data()
    {
        QTest::addColumn<QStringList>("attack");
        QTest::addColumn<qint64>("maxRows");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("reason");
        const QString endless = QStringLiteral("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) ");
        QTest::newRow("profiles is a recursive view")
            << QStringList{QStringLiteral("DROP TABLE profiles"),
                           QStringLiteral("CREATE VIEW profiles AS ") + endless
                               + QStringLiteral("SELECT n AS id, 'x' AS label, NULL AS current_group_name, '' AS url, "
                                                "NULL AS last_update_date, 'standard' AS overwrite_type, NULL AS script_id, "
                                                "0 AS auto_update_duration_millis, NULL AS subscription_info, 0 AS auto_update, "
                                                "'{}' AS selected_map, '[]' AS unfold_set, n AS \"order\" FROM r")}
            << qint64(1000) << qint64(1 << 20) << QStringLiteral("(view profiles");
        QTest::newRow("scripts is a recursive view of large rows")
            << QStringList{QStringLiteral("DROP TABLE scripts"),
                           QStringLiteral("CREATE VIEW scripts AS ") + endless
                               + QStringLiteral("SELECT n AS id, printf('%.*c', 1000000, 'x') AS label, 0 AS last_update_time FROM r")}
            << qint64(1000) << qint64(1 << 20) << QStringLiteral("(view scripts");
        QTest::newRow("generated column")
            << QStringList{QStringLiteral("DROP TABLE scripts"),
                           QStringLiteral("CREATE TABLE scripts (id INTEGER NOT NULL, label TEXT GENERATED ALWAYS AS "
                                          "(printf('%.*c', 100000000, 'x')) VIRTUAL, last_update_time INTEGER NOT NULL, "
                                          "PRIMARY KEY (id))")}
            << qint64(1000) << qint64(1 << 20) << QStringLiteral("(table scripts");
        QTest::newRow("trigger") << QStringList{QStringLiteral("CREATE TRIGGER wipe AFTER INSERT ON rules BEGIN DELETE FROM profiles; END")}
                                 << qint64(1000) << qint64(1 << 20) << QStringLiteral("(trigger wipe");
        QTest::newRow("a table missing") << QStringList{QStringLiteral("DROP TABLE scripts")} << qint64(1000)
                                         << qint64(1 << 20) << QStringLiteral("lacks tables");
        QTest::newRow("more rows than allowed") << QStringList{} << qint64(3) << qint64(1 << 20) << QStringLiteral("more than 3 rows");
        QTest::newRow("larger than allowed") << QStringList{QStringLiteral("CREATE TABLE filler AS SELECT zeroblob(65536) AS b")}
                                             << qint64(1000) << qint64(32 * 1024) << QStringLiteral("larger than 32768 bytes");
    }
    void hostileDatabaseIsRefused()
    {
        QFETCH(QStringList, attack);
        QFETCH(qint64, maxRows);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, reason);
        const QString archive = makeArchive(attack);
        const auto before = treeOf(m_home);
        RestoreRequest request = requestFor(archive, m_home);
        request.limits.maxRows = maxRows;
        request.limits.maxDatabaseBytes = maxBytes;
        try {
            (void)runTask(prepareRestore(request));
            QFAIL("the database was read");
        } catch (const InvalidBackupFile &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
        }
        QCOMPARE(treeOf(m_home), before);
        QVERIFY(!QFileInfo::exists(request.restoreDir));
    }

    // A full disk (a small tmpfs with 8 KiB left) under the new archive, the
    // scratch directory or the home: the archive is not reported made and
    // not left cut, and a restore changes no file and no row.
    void fullDiskLeavesNoCutFile_data()
    {
        QTest::addColumn<QString>("onDisk");
        QTest::newRow("the new archive") << "archive";
        QTest::newRow("the scratch directory") << "scratch";
        QTest::newRow("the home") << "home";
    }
    void fullDiskLeavesNoCutFile()
    {
        QFETCH(QString, onDisk);
        test::FullDisk disk(1024);
        if (!disk.mounted())
            QSKIP("cannot mount a small tmpfs here (needs root)");
        if (onDisk == u"home") {
            m_db.reset();
            m_home = disk.filePath(QStringLiteral("home"));
            QDir().mkpath(m_home);
            m_db = std::make_unique<AppDatabase>(homePath(QStringLiteral("database.sqlite")));
            fillHome();
        }
        // Random, so the archive is as large as the file.
        QByteArray large(48 * 1024, '\0');
        for (char &c : large)
            c = char(QRandomGenerator::global()->bounded(256));
        putFile(homePath(QStringLiteral("profiles/1.yaml")), large);
        if (onDisk == u"archive") {
            QVERIFY(disk.fill(8 * 1024));
            const QString copy = m_dir->filePath(QStringLiteral("db-copy.sqlite"));
            runTask(m_db->copyTo(copy));
            BackupContents contents;
            contents.settings = Json{{"version", 1}};
            contents.databaseCopy = copy;
            contents.homeDir = m_home;
            contents.profileFiles = runTask(m_db->profiles().fileNames().get());
            const QString tempDir = disk.filePath(QStringLiteral("tmp"));
            QVERIFY_THROWS_EXCEPTION(FileError, runTask(createBackupArchive(contents, tempDir)));
            QCOMPARE(QDir(tempDir).entryList(QDir::Files), QStringList());
            return;
        }
        const QString archive = makeArchive();
        putFile(homePath(QStringLiteral("profiles/1.yaml")), "mode: global\n# changed since\n");
        const auto before = treeOf(m_home);
        const auto rowsBefore = runTask(m_db->profiles().all().get());
        RestoreRequest request = requestFor(archive, m_home);
        request.restoreDir = onDisk == u"scratch" ? disk.filePath(QStringLiteral("restore")) : m_dir->filePath(QStringLiteral("restore"));
        QVERIFY(disk.fill(8 * 1024));
        try {
            RestorePlan plan = runTask(prepareRestore(request));
            runTask(applyRestorePlan(*m_db, std::move(plan), true));
            QFAIL("the restore reported success");
        } catch (const std::exception &) {
        }
        QCOMPARE(treeOf(m_home), before);
        QCOMPARE(runTask(m_db->profiles().all().get()), rowsBefore);
        QVERIFY(!QFileInfo::exists(request.restoreDir));
        m_db.reset();
    }

    // The process dies during a restore and the next start recovers: until
    // the rows are in, everything is as before the restore; after that, as
    // after it. Nothing of the restore's own (kept copies, staged files, the
    // database's copy, the journal, the scratch directory) stays behind.
    void crashDuringRestoreIsAllOrNothing_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<bool>("restored");
        QTest::newRow("between the file swap and the rows") << int(RestoreStage::filesSwapped) << false;
        QTest::newRow("rows written, not yet marked") << int(RestoreStage::rowsWritten) << false;
        QTest::newRow("marked, not yet cleaned up") << int(RestoreStage::committed) << true;
    }
    void crashDuringRestoreIsAllOrNothing()
    {
        QFETCH(int, stage);
        QFETCH(bool, restored);
        const QString archive = makeArchive();
        const auto archived = treeOf(m_home);
        const auto archivedRows = runTask(m_db->profiles().all().get());
        // Changed since the backup: a file the restore replaces, a profile
        // it removes (its file stays), a script file it does not touch.
        putFile(homePath(QStringLiteral("profiles/1.yaml")), "mode: global\n# changed since\n");
        runTask(m_db->restore({profileRow(3, QStringLiteral("New"))}, {}, {}, {}, {}));
        putFile(homePath(QStringLiteral("profiles/3.yaml")), "mode: direct\n");
        const auto before = treeOf(m_home);
        const auto rowsBefore = runTask(m_db->profiles().all().get());
        m_db.reset();

        QProcess victim;
        victim.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("tst_restore_victim"), m_home, archive, QString::number(stage)});
        QVERIFY(victim.waitForFinished(30000));
        QVERIFY2(victim.exitStatus() == QProcess::CrashExit, victim.readAllStandardError().constData());
        QVERIFY(QFileInfo::exists(homePath(QStringLiteral("restore"))));

        QVERIFY(recoverInterruptedRestore(m_home).isSuccess());
        m_db = std::make_unique<AppDatabase>(homePath(QStringLiteral("database.sqlite")));
        if (restored) {
            auto expected = archived;
            expected.insert(QStringLiteral("profiles/3.yaml"), "mode: direct\n");
            QCOMPARE(treeOf(m_home), expected);
            // The restore gives the rows their order keys; the rest is the archive's.
            auto rows = runTask(m_db->profiles().all().get());
            for (Profile &p : rows)
                p.order = std::nullopt;
            QCOMPARE(rows, archivedRows);
        } else {
            QCOMPARE(treeOf(m_home), before);
            QCOMPARE(runTask(m_db->profiles().all().get()), rowsBefore);
        }
        // A second start finds nothing more to do.
        QVERIFY(recoverInterruptedRestore(m_home).isSuccess());
        QCOMPARE(treeOf(m_home).size(), restored ? archived.size() + 1 : before.size());
    }

    // The rows are refused after the files were swapped in: the previous
    // files come back, and no staging copies stay.
    void failedRowWritePutsFilesBack()
    {
        const QString archive = makeArchive();
        putFile(homePath(QStringLiteral("profiles/1.yaml")), "mode: global\n# changed since\n");
        const auto before = treeOf(m_home);
        RestorePlan plan = runTask(prepareRestore(requestFor(archive, m_home)));
        {
            // The database refuses the scripts, as a full disk would refuse the batch.
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refusing"));
            raw.setDatabaseName(homePath(QStringLiteral("database.sqlite")));
            QVERIFY(raw.open());
            QSqlQuery q(raw);
            for (const char *when : {"INSERT", "UPDATE"})
                QVERIFY2(q.exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON scripts "
                                               "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                    .arg(QLatin1String(when))),
                         qPrintable(q.lastError().text()));
            q.finish();
            raw.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("refusing"));
        QVERIFY_THROWS_EXCEPTION(std::exception, runTask(applyRestorePlan(*m_db, std::move(plan), true)));
        QCOMPARE(treeOf(m_home), before);
        QCOMPARE(runTask(m_db->profiles().all().get()).size(), size_t(2));
    }
};

QV_TEST_GUILESS_MAIN(TestBackupArchive)
#include "tst_backup_archive.moc"
