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
#include <QtConcurrent/QtConcurrentRun>
#include <QTest>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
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

// Every name below `root` (files, folders, links; links never entered),
// except the database's own files at the top.
QStringList namesIn(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = QDir(root).relativeFilePath(it.next());
        if (!name.startsWith(QLatin1String("database.sqlite")))
            out << name;
    }
    out.sort();
    return out;
}

void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(path));
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            QFile::copy(path, target);
    }
}

// A home as the test sees it: its files with their bytes, every name in it,
// and its profile rows.
struct HomeState {
    QMap<QString, QByteArray> files;
    QStringList names;
    QStringList rows;
    bool operator==(const HomeState &) const = default;
};

HomeState homeStateOf(const QString &home)
{
    HomeState state{treeOf(home), namesIn(home), {}};
    AppDatabase db(QDir(home).filePath(QStringLiteral("database.sqlite")));
    for (const Profile &p : runTask(db.profiles().all().get()))
        state.rows << QStringLiteral("%1 %2").arg(p.id).arg(p.label);
    runTask(db.close());
    return state;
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
// and dies part-way, as a crash would: run by the test program as
// "tst_restore_victim <home> <archive> <how> <n>", where <how> is
//   stage   it kills itself on reaching RestoreStage <n>;
//   step    it kills itself at its <n>th checkpoint (all stages counted);
//   report  it prints "step <k>" before its work and at each checkpoint, for
//           the test to kill it from outside, and "done <k>" at the end;
//   peak    it restores whole, prints "restored" or "refused <why>", then
//           "peak <KiB>", the most memory it held.
int restoreVictim(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 5)
        return 2;
    const QString home = QString::fromLocal8Bit(argv[1]);
    const QByteArray how(argv[3]);
    const int n = std::atoi(argv[4]);
    std::atomic_int steps{0};
    auto report = [](int step, const char *word) {
        std::printf("%s %d\n", word, step);
        std::fflush(stdout);
    };
    if (how == "report")
        report(0, "step");
    AppDatabase db(QDir(home).filePath(QStringLiteral("database.sqlite")));
    RestoreRequest request;
    request.archivePath = QString::fromLocal8Bit(argv[2]);
    request.restoreDir = QDir(home).filePath(QStringLiteral("restore"));
    request.homeDir = home;
    if (how == "peak") {
        // The whole restore once, then the most memory the process took.
        try {
            // Large databases take a while on a busy machine.
            RestorePlan plan = runTask(prepareRestore(request), std::chrono::minutes(2));
            runTask(applyRestorePlan(db, std::move(plan), true), std::chrono::minutes(2));
            std::printf("restored\n");
        } catch (const std::exception &e) {
            std::printf("refused %s\n", e.what());
        }
        // The high-water mark of this program's own memory (the one
        // getrusage reports carries over a parent's across fork and exec).
        QFile status(QStringLiteral("/proc/self/status"));
        long peak = -1;
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmHWM:"))
                    peak = line.mid(6).trimmed().split(' ').value(0).toLong();
        std::printf("peak %ld\n", peak);
        return 0;
    }
    RestorePlan plan = runTask(prepareRestore(request));
    // Called on workers too: the count is shared.
    runTask(applyRestorePlan(db, std::move(plan), true, [&](RestoreStage reached) {
        const int step = ++steps;
        if ((how == "stage" && int(reached) == n) || (how == "step" && step == n))
            ::raise(SIGKILL);
        if (how == "report")
            report(step, "step");
    }));
    report(steps, "done");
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

    // Starts again with a filled home at `home`.
    void moveHome(const QString &home)
    {
        m_db.reset();
        m_home = home;
        QDir().mkpath(m_home);
        m_db = std::make_unique<AppDatabase>(homePath(QStringLiteral("database.sqlite")));
        fillHome();
    }

    // An archive of the home; `onCopy` is run on the database copy first, by
    // a connection of its own (which enforces no foreign keys, as other
    // writers of the format do not).
    QString makeArchive(const QStringList &onCopy = {}, const Json &settings = Json{{"version", 1}, {"overrideDns", true}})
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
        contents.settings = settings;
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

    // The database file is the format, not the statements that made it: a
    // database another program wrote with quoted names, other spacing, lower
    // case types and keys declared in their columns restores like ours.
    void sameFormatWrittenOtherwiseRestores()
    {
        const QStringList tables{"profiles", "scripts", "rules", "profile_rule_mapping", "proxy_groups", "icon_records"};
        QStringList rewrite;
        for (const QString &t : tables)
            rewrite << QStringLiteral("CREATE TABLE kept_%1 AS SELECT * FROM %1").arg(t) << QStringLiteral("DROP TABLE %1").arg(t);
        rewrite << QStringLiteral(R"(create table "profiles" (
              "id" integer not null primary key ,  "label" text not null, "current_group_name" text,
              "url" text not null, "last_update_date" integer, "overwrite_type" text not null, "script_id" integer,
              "auto_update_duration_millis" integer not null, "subscription_info" text,
              "auto_update" integer not null check ("auto_update" in (0,1)), "selected_map" text not null,
              "unfold_set" text not null, "order" integer))")
                << QStringLiteral(R"(create table "scripts"("id" integer not null primary key,"label" text not null,
              "last_update_time" integer not null))")
                << QStringLiteral(R"(create table "rules" ( "id" integer not null primary key, "rule_action" text not null,
              "content" text, "rule_target" text, "rule_provider" text, "sub_rule" text,
              "no_resolve" integer not null default 0 check ("no_resolve" in (0,1)),
              "src" integer not null default 0 check ("src" in (0,1))))")
                << QStringLiteral(R"(create table "profile_rule_mapping" ("id" text not null primary key,
              "profile_id" integer references "profiles"("id") on delete cascade,
              "rule_id" integer not null references "rules"("id") on delete cascade, "scene" text, "order" text))")
                << QStringLiteral(R"(create table "proxy_groups" ("id" integer not null primary key,
              "profile_id" integer references "profiles"("id") on delete cascade, "name" text not null,
              "type" text not null, "proxies" text, "use" text, "url" text, "interval" integer, "timeout" integer,
              "max_failed_times" integer, "lazy" integer check ("lazy" in (0,1)),
              "disable_u_d_p" integer check ("disable_u_d_p" in (0,1)), "filter" text, "exclude_filter" text,
              "exclude_type" text, "expected_status" text, "include_all" integer check ("include_all" in (0,1)),
              "include_all_proxies" integer check ("include_all_proxies" in (0,1)),
              "include_all_providers" integer check ("include_all_providers" in (0,1)),
              "hidden" integer check ("hidden" in (0,1)), "icon" text, "order" text))")
                << QStringLiteral(R"(create table "icon_records" ("url" text not null primary key,
              "last_accessed" integer not null))")
                << QStringLiteral(R"(create index "idx_rule_target" on "rules"("rule_target"))")
                << QStringLiteral(R"(create index "idx_profile_scene_order" on "profile_rule_mapping"("profile_id","scene","order"))")
                << QStringLiteral(R"(create index "idx_profile_name_order" on "proxy_groups"( "profile_id" , "name" , "order" ))")
                << QStringLiteral(R"(create index "last_accessed_url" on "icon_records"("last_accessed","url"))");
        for (const QString &t : tables)
            rewrite << QStringLiteral("INSERT INTO \"%1\" SELECT * FROM kept_%1").arg(t) << QStringLiteral("DROP TABLE kept_%1").arg(t);
        const QString archive = makeArchive(rewrite);
        const QString other = m_dir->filePath(QStringLiteral("other"));
        AppDatabase db(QDir(other).filePath(QStringLiteral("database.sqlite")));
        RestorePlan plan = runTask(prepareRestore(requestFor(archive, other)));
        runTask(applyRestorePlan(db, std::move(plan), false));
        QCOMPARE(runTask(db.profiles().all().get()).size(), size_t(2));
        QCOMPARE(runTask(db.scripts().all().get()).size(), size_t(1));
        QCOMPARE(runTask(db.rules().globalRules().get()).size(), size_t(1));
        QCOMPARE(treeOf(other).value(QStringLiteral("profiles/1.yaml")), QByteArray("mode: rule\n# work\n"));
    }

    // Settings that are not an object are skipped; the rows and files still
    // come back.
    void settingsNotAnObjectRestoreRowsOnly_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("a list") << QByteArray(R"([{"version":1}])");
        QTest::newRow("a number") << QByteArray("1");
        QTest::newRow("a text") << QByteArray(R"("version")");
    }
    void settingsNotAnObjectRestoreRowsOnly()
    {
        QFETCH(QByteArray, settings);
        const QString archive = makeArchive({}, parseJson(settings));
        const QString other = m_dir->filePath(QStringLiteral("other"));
        AppDatabase db(QDir(other).filePath(QStringLiteral("database.sqlite")));
        RestorePlan plan = runTask(prepareRestore(requestFor(archive, other)));
        QVERIFY(!plan.config);
        QVERIFY(plan.data.configMap.is_null());
        runTask(applyRestorePlan(db, std::move(plan), false));
        QCOMPARE(runTask(db.profiles().all().get()).size(), size_t(2));
        QCOMPARE(runTask(db.rules().globalRules().get()).size(), size_t(1));
        QCOMPARE(treeOf(other).value(QStringLiteral("scripts/7.js")), QByteArray("function main(c) { return c; }\n"));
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
        QTest::newRow("an extra column") << QStringList{QStringLiteral("ALTER TABLE rules ADD COLUMN note TEXT")}
                                         << qint64(1000) << qint64(1 << 20) << QStringLiteral("(table rules)");
        QTest::newRow("a column of another type")
            << QStringList{QStringLiteral("DROP TABLE scripts"),
                           QStringLiteral("CREATE TABLE scripts (id INTEGER NOT NULL, label BLOB NOT NULL, "
                                          "last_update_time INTEGER NOT NULL, PRIMARY KEY (id))")}
            << qint64(1000) << qint64(1 << 20) << QStringLiteral("(table scripts)");
        QTest::newRow("an index made unique")
            << QStringList{QStringLiteral("DROP INDEX idx_rule_target"),
                           QStringLiteral("CREATE UNIQUE INDEX idx_rule_target ON rules (rule_target)")}
            << qint64(1000) << qint64(1 << 20) << QStringLiteral("(index idx_rule_target)");
        QTest::newRow("trigger") << QStringList{QStringLiteral("CREATE TRIGGER wipe AFTER INSERT ON rules BEGIN DELETE FROM profiles; END")}
                                 << qint64(1000) << qint64(1 << 20) << QStringLiteral("(trigger wipe");
        QTest::newRow("a table missing") << QStringList{QStringLiteral("DROP TABLE scripts")} << qint64(1000)
                                         << qint64(1 << 20) << QStringLiteral("lacks tables");
        QTest::newRow("more rows than allowed") << QStringList{} << qint64(3) << qint64(1 << 20) << QStringLiteral("more than 3 rows");
        QTest::newRow("larger than allowed") << QStringList{QStringLiteral("CREATE TABLE filler AS SELECT zeroblob(65536) AS b")}
                                             << qint64(1000) << qint64(32 * 1024) << QStringLiteral("larger than 32 KiB");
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

    // A database whose values are far longer than any the program stores,
    // or together would take hundreds of MB once read, in an archive of a
    // few MB: refused before a row is read, so the restore's memory stays
    // small, and nothing stored changes. Values within the limits come back,
    // in a small multiple of what they hold.
    void largeValuesAreRefusedUnread_data()
    {
        QTest::addColumn<QStringList>("attack");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("boundMiB"); // the most memory the restore may take
        QTest::addColumn<int>("rules");    // rules stored afterwards, -1: not looked at
        const QString profiles = QStringLiteral(
            "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < %1) "
            "INSERT INTO profiles (id, label, url, overwrite_type, auto_update_duration_millis, auto_update, "
            "selected_map, unfold_set) SELECT 100 + n, 'P', printf('%.*c', %2, 'x'), 'standard', 0, 0, '{}', '[]' FROM r");
        QTest::newRow("one label of 40 M characters")
            << QStringList{QStringLiteral("UPDATE profiles SET label = printf('%.*c', 40000000, 'x') WHERE id = 1")}
            << QStringLiteral("refused Invalid backup file: its database holds a row larger than") << 48 << -1;
        // SQLite finds a table under any letter case of its name; the
        // measurement must find it too.
        QTest::newRow("one label of 60 M characters in tables named in mixed case")
            << QStringList{QStringLiteral("ALTER TABLE profiles RENAME TO renamed_1"),
                           QStringLiteral("ALTER TABLE renamed_1 RENAME TO PROFILEs"),
                           QStringLiteral("ALTER TABLE profile_rule_mapping RENAME TO renamed_2"),
                           QStringLiteral("ALTER TABLE renamed_2 RENAME TO PROFILE_rule_mapping"),
                           QStringLiteral("ALTER TABLE icon_records RENAME TO renamed_3"),
                           QStringLiteral("ALTER TABLE renamed_3 RENAME TO ICON_records"),
                           QStringLiteral("UPDATE PROFILEs SET label = printf('%.*c', 60000000, 'x') WHERE id = 1")}
            << QStringLiteral("refused Invalid backup file: its database holds a row larger than") << 48 << -1;
        // A profile's stored set and map name its groups: beyond what any
        // profile can use (10,000 entries, 1 MiB) the archive is refused
        // before a row is read, whether by the size or by the entries;
        // within it, they come back.
        const QString unfold = QStringLiteral(
            "UPDATE profiles SET unfold_set = (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r "
            "WHERE n < %1) SELECT json_group_array(printf('g%07d', n)) FROM r) WHERE id = 1");
        const QString selected = QStringLiteral(
            "UPDATE profiles SET selected_map = (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r "
            "WHERE n < %1) SELECT json_group_object(printf('g%07d', n), 'node') FROM r) WHERE id = 1");
        const QString listsRefused =
            QStringLiteral("refused Invalid backup file: the node choices or unfolded groups stored for profile 1 exceed "
                           "10000 entries or 1 MiB");
        QTest::newRow("a set of 4 MiB of group names") << QStringList{unfold.arg(400000)} << listsRefused << 48 << -1;
        QTest::newRow("a map of 4 MiB of group names") << QStringList{selected.arg(250000)} << listsRefused << 48 << -1;
        QTest::newRow("a set of 10,001 group names") << QStringList{unfold.arg(10001)} << listsRefused << 48 << -1;
        QTest::newRow("a map of 10,001 group names") << QStringList{selected.arg(10001)} << listsRefused << 48 << -1;
        QTest::newRow("a set and a map of 10,000 group names")
            << QStringList{unfold.arg(10000), selected.arg(10000)} << QStringLiteral("restored") << 128 << -1;
        QTest::newRow("a number column holding 40 MB")
            << QStringList{QStringLiteral("UPDATE profiles SET \"order\" = zeroblob(40000000) WHERE id = 1")}
            << QStringLiteral("refused Invalid backup file: its database holds a row larger than") << 48 << -1;
        // All rows together hold no more than the largest database file
        // accepted: beyond it the file is refused before it is opened.
        QTest::newRow("70 addresses of 1 M characters")
            << QStringList{profiles.arg(70).arg(1000000)}
            << QStringLiteral("refused Invalid backup file: its database is larger than") << 48 << -1;
        QTest::newRow("10 addresses of 1 M characters") << QStringList{profiles.arg(10).arg(1000000)} << QStringLiteral("restored") << 128 << -1;
        QTest::newRow("60 addresses of 1 M characters") << QStringList{profiles.arg(60).arg(1000000)} << QStringLiteral("restored") << 256 << -1;
        // A label is a name in lists and menus: at most 256 characters
        // (the editor takes 64); four of 15.5 M characters made every start
        // hold 631 MB.
        const QString label = QStringLiteral("UPDATE profiles SET label = printf('%.*c', %1, 'x') WHERE id = 2");
        QTest::newRow("a label of 256 characters") << QStringList{label.arg(256)} << QStringLiteral("restored") << 128 << -1;
        QTest::newRow("a label of 257 characters")
            << QStringList{label.arg(257)}
            << QStringLiteral("refused Invalid backup file: the name of profile 2 is longer than 256 characters") << 48 << -1;
        QTest::newRow("four labels of 15.5 M characters")
            << QStringList{profiles.arg(4).arg(1), QStringLiteral("UPDATE profiles SET label = printf('%.*c', 16252928, 'x') "
                                                                  "WHERE id > 100")}
            << QStringLiteral("refused Invalid backup file: the name of profile 101 is longer than 256 characters") << 48 << -1;
        // What all profiles hold together is bounded too (40,000 entries,
        // 4 MiB): thirty profiles each just within the bound of one value
        // made a restore peak at 379 MB and every start at 855 MB.
        const QString lists = QStringLiteral(
            "UPDATE profiles SET unfold_set = (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < %1) "
            "SELECT json_group_array(printf('%.*c%d', %2, 'g', n)) FROM r), selected_map = (WITH RECURSIVE r(n) AS "
            "(SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < %3) SELECT json_group_object(printf('%.*c%d', %2, 'g', n), "
            "'n') FROM r) "
            "WHERE id %4");
        const QString homeRefused =
            QStringLiteral("refused Invalid backup file: the node choices and unfolded groups stored for all profiles "
                           "together exceed 40000 entries or 4 MiB");
        QTest::newRow("thirty profiles of 9,999 long group names each")
            << QStringList{profiles.arg(28).arg(1), lists.arg(9999).arg(88).arg(9999).arg(QStringLiteral("> 0"))}
            << homeRefused << 48 << -1;
        QTest::newRow("40,000 group names in all")
            << QStringList{lists.arg(10000).arg(1).arg(10000).arg(QStringLiteral("> 0"))} << QStringLiteral("restored")
            << 128 << -1;
        QTest::newRow("40,002 group names in all")
            << QStringList{profiles.arg(1).arg(1), lists.arg(10000).arg(1).arg(10000).arg(QStringLiteral("< 100")),
                           lists.arg(1).arg(1).arg(1).arg(QStringLiteral("> 100"))}
            << homeRefused << 48 << -1;
        QTest::newRow("5 MB of 35,005 group names in all")
            << QStringList{profiles.arg(3).arg(1), lists.arg(7000).arg(140).arg(1).arg(QStringLiteral("> 0"))}
            << homeRefused << 48 << -1;
        // As many rules as a large rule list gives, each linked to a profile
        // the way the program links them.
        QTest::newRow("100,000 rules with their links")
            << QStringList{QStringLiteral("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 100000) "
                                          "INSERT INTO rules (id, rule_action, content, rule_target) "
                                          "SELECT 1000 + n, 'DOMAIN_SUFFIX', printf('host%d.example.com', n), 'PROXY' FROM r"),
                           QStringLiteral("INSERT INTO profile_rule_mapping (id, profile_id, rule_id, scene, \"order\") "
                                          "SELECT printf('1_%d_added', id), 1, id, 'added', printf('a%07d', id) "
                                          "FROM rules WHERE id > 1000")}
            << QStringLiteral("restored") << 400 << 100001;
        // Tiny rows cost more to read than they hold: many of them in a
        // small archive are refused before one is read.
        QTest::newRow("500,000 empty scripts")
            << QStringList{QStringLiteral("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 500000) "
                                          "INSERT INTO scripts (id, label, last_update_time) SELECT 100 + n, '', 0 FROM r")}
            << QStringLiteral("refused Invalid backup file: its rows would take more than") << 48 << -1;
    }
    void largeValuesAreRefusedUnread()
    {
        QFETCH(QStringList, attack);
        QFETCH(QString, outcome);
        QFETCH(int, boundMiB);
        QFETCH(int, rules);
        const QString archive = makeArchive(attack);
        QVERIFY2(QFileInfo(archive).size() < (8 << 20), qPrintable(QString::number(QFileInfo(archive).size())));
        m_db.reset();
        const HomeState before = homeStateOf(m_home);
        QProcess restore;
        restore.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        restore.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("tst_restore_victim"), m_home, archive, QStringLiteral("peak"), QStringLiteral("0")});
        QVERIFY(restore.waitForFinished(300000));
        const QString said = QString::fromUtf8(restore.readAllStandardOutput());
        QVERIFY2(said.startsWith(outcome), qPrintable(said));
        const long peakKiB = said.section(QStringLiteral("peak "), 1).trimmed().toLong();
        qInfo("the restore took at most %ld MiB", peakKiB / 1024);
        // Refused, near what the program takes anyway (about 22 MiB); read,
        // a small multiple of what the rows hold.
        QVERIFY2(peakKiB > 0 && peakKiB < boundMiB * 1024, qPrintable(said));
        if (outcome.startsWith(u"refused"))
            QCOMPARE(homeStateOf(m_home), before);
        if (rules >= 0) {
            AppDatabase restored(homePath(QStringLiteral("database.sqlite")));
            QCOMPARE(runTask(restored.rules().all().get(), std::chrono::minutes(1)).size(), size_t(rules));
            QCOMPARE(runTask(restored.rules().links().get(), std::chrono::minutes(1)).size(), size_t(rules));
        }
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
        if (onDisk == u"home")
            moveHome(disk.filePath(QStringLiteral("home")));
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
                     {QStringLiteral("tst_restore_victim"), m_home, archive, QStringLiteral("stage"), QString::number(stage)});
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

    // A restore of 40 profiles (64 KiB each) killed at 42 moments spread
    // over its whole run: every other time the process kills itself at a
    // checkpoint; in between the test kills it on hearing of a checkpoint,
    // wherever it has got to by then (inside a copy, a journal write, the
    // transaction). After the next start the home is wholly as before or
    // wholly as after, and holds nothing of the restore's own.
    void killedAnywhereLeavesOldOrNew()
    {
        // In memory where the system offers it: a killed process, unlike a
        // power cut, loses nothing the file system holds, and the disk's
        // flushes would take most of the test's time.
        QTemporaryDir memory(QStringLiteral("/dev/shm/quorvel-restore-XXXXXX"));
        if (memory.isValid())
            moveHome(memory.filePath(QStringLiteral("home")));
        constexpr int kProfiles = 40;
        auto contents = [](const char *kind, int id) {
            return QByteArray("mode: rule # ") + kind + ' ' + QByteArray::number(id) + '\n' + QByteArray(64 * 1024, '#');
        };
        std::vector<Profile> archived;
        for (int id = 1; id <= kProfiles; ++id) {
            archived.push_back(profileRow(id, QStringLiteral("New %1").arg(id)));
            putFile(homePath(QStringLiteral("profiles/%1.yaml").arg(id)), contents("new", id));
        }
        runTask(m_db->restore(archived, {}, {}, {}, {}, true));
        const QString archive = makeArchive();
        // Before the restore: 30 of them with other contents, the other 10
        // missing (their files are new ones), and one the archive lacks.
        std::vector<Profile> current{profileRow(100, QStringLiteral("Local"))};
        for (int id = 1; id <= kProfiles; ++id) {
            const QString file = homePath(QStringLiteral("profiles/%1.yaml").arg(id));
            if (id > 30) {
                QVERIFY(QFile::remove(file));
                continue;
            }
            current.push_back(profileRow(id, QStringLiteral("Old %1").arg(id)));
            putFile(file, contents("old", id));
        }
        putFile(homePath(QStringLiteral("profiles/100.yaml")), "mode: direct\n");
        runTask(m_db->restore(current, {}, {}, {}, {}, true));
        m_db.reset();
        const QString original = QFileInfo(m_home).absolutePath() + QStringLiteral("/original");
        copyTree(m_home, original);
        auto reset = [&] {
            QDir(m_home).removeRecursively();
            copyTree(original, m_home);
        };
        auto victimArguments = [&](const char *how, int n) {
            return QStringList{QStringLiteral("tst_restore_victim"), m_home, archive, QString::fromLatin1(how), QString::number(n)};
        };

        const HomeState before = homeStateOf(m_home);
        // One whole run: the state after, and how many checkpoints it passes.
        int total = 0;
        {
            QProcess whole;
            whole.start(QCoreApplication::applicationFilePath(), victimArguments("report", 0));
            QVERIFY(whole.waitForFinished(60000));
            QVERIFY2(whole.exitStatus() == QProcess::NormalExit && whole.exitCode() == 0, whole.readAllStandardError().constData());
            for (const QByteArray &line : whole.readAllStandardOutput().split('\n'))
                if (line.startsWith("done "))
                    total = line.mid(5).toInt();
        }
        QVERIFY2(total > 2 * kProfiles, qPrintable(QString::number(total)));
        QVERIFY(recoverInterruptedRestore(m_home).isSuccess());
        const HomeState after = homeStateOf(m_home);
        QVERIFY(after.rows != before.rows);

        constexpr int kKills = 42;
        int old = 0;
        int made = 0;
        for (int i = 0; i < kKills; ++i) {
            const int step = 1 + i * (total - 1) / (kKills - 1);
            const bool fromOutside = i % 2 == 1;
            reset();
            QProcess victim;
            victim.start(QCoreApplication::applicationFilePath(), victimArguments(fromOutside ? "report" : "step", step));
            if (fromOutside) {
                // The report before the work is step 0: the first outside
                // kill falls on the unpacking.
                const QByteArray heard = "step " + QByteArray::number(step - 1);
                bool killed = false;
                while (!killed && (victim.canReadLine() || victim.waitForReadyRead(30000))) {
                    while (!killed && victim.canReadLine())
                        if (victim.readLine().trimmed() == heard) {
                            victim.kill();
                            killed = true;
                        }
                }
            }
            QVERIFY(victim.waitForFinished(30000));
            if (!fromOutside)
                QCOMPARE(victim.exitStatus(), QProcess::CrashExit);
            const Result<void> recovered = recoverInterruptedRestore(m_home);
            QVERIFY2(recovered.isSuccess(), qPrintable(recovered.message));
            const HomeState now = homeStateOf(m_home);
            QStringList strange;
            for (const QString &name : now.names)
                if (!before.names.contains(name) && !after.names.contains(name))
                    strange << name;
            QVERIFY2(now == before || now == after,
                     qPrintable(QStringLiteral("killed %1 at checkpoint %2 of %3; names of neither state: %4; rows: %5")
                                    .arg(fromOutside ? QStringLiteral("from outside") : QStringLiteral("by itself"))
                                    .arg(step)
                                    .arg(total)
                                    .arg(strange.join(u' '), now.rows.join(u','))));
            ++(now == before ? old : made);
        }
        // The kills fell on both sides of the moment the restore is made.
        QVERIFY2(old > 0 && made > 0, qPrintable(QStringLiteral("%1 old, %2 new").arg(old).arg(made)));
    }

    // A journal planted in the home is not one this program wrote. It is
    // never opened through a link, waited on or read past its limit, and
    // what it names is reached only through the home's own folders: nothing
    // outside the home changes, the start goes on at once and says why.
    void plantedJournalChangesNothingOutside_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("said"); // in the start's failure; empty: none
        QTest::newRow("journal is a link") << "journal link" << "is a symbolic link";
        QTest::newRow("done journal is a link") << "done journal link" << "is a symbolic link";
        QTest::newRow("journal is a FIFO") << "fifo" << "is not a plain file";
        QTest::newRow("journal of 504 MB") << "oversized" << "is larger than 16777216 bytes";
        QTest::newRow("folder is a link to outside") << "folder link" << "is not a plain directory";
        QTest::newRow("earlier build's paths through a link") << "paths through link" << "name no file a restore writes";
        QTest::newRow("scratch directory is a link") << "scratch link" << "";
        QTest::newRow("database copy is a link") << "database copy link" << "Not a database copy";
    }
    void plantedJournalChangesNothingOutside()
    {
        QFETCH(QString, plant);
        QFETCH(QString, said);
        m_db.reset();
        const QString outside = m_dir->filePath(QStringLiteral("outside"));
        putFile(outside + QStringLiteral("/1.yaml"), "outside one\n");
        putFile(outside + QStringLiteral("/1.yaml.replaced"), "outside kept\n");
        putFile(outside + QStringLiteral("/1.yaml.restoring"), "outside staged\n");
        putFile(outside + QStringLiteral("/2.yaml"), "outside two\n");
        putFile(outside + QStringLiteral("/7.js"), "outside script\n");
        // What would undo the user's own files, were it followed.
        const QByteArray harmful = R"({"phase":"swapping","files":[{"target":"profiles/1.yaml","kept":true},)"
                                   R"({"target":"profiles/2.yaml","kept":false},{"target":"scripts/7.js","kept":false}]})";
        putFile(outside + QStringLiteral("/journal.json"), harmful);
        const QString journal = homePath(QStringLiteral("restore-journal.json"));
        if (plant == u"journal link") {
            QVERIFY(QFile::link(outside + QStringLiteral("/journal.json"), journal));
        } else if (plant == u"done journal link") {
            QVERIFY(QFile::link(outside + QStringLiteral("/journal.json"), homePath(QStringLiteral("restore-journal.done.json"))));
        } else if (plant == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(journal).constData(), 0600), 0);
        } else if (plant == u"oversized") {
            putFile(journal, harmful);
            QCOMPARE(::truncate(QFile::encodeName(journal).constData(), off_t(504) << 20), 0);
        } else if (plant == u"folder link") {
            QVERIFY(QDir(m_home).rename(QStringLiteral("profiles"), QStringLiteral("profiles-aside")));
            QVERIFY(QFile::link(outside, homePath(QStringLiteral("profiles"))));
            putFile(journal, R"({"phase":"swapping","files":[{"target":"profiles/1.yaml","kept":true},)"
                             R"({"target":"profiles/2.yaml","kept":false}]})");
        } else if (plant == u"paths through link") {
            QVERIFY(QFile::link(outside, homePath(QStringLiteral("link"))));
            const QString through = homePath(QStringLiteral("link"));
            putFile(journal, QStringLiteral(R"({"restoreDir":"%1","database":"%1/db","previousDatabase":"%1/7.js",)"
                                            R"("files":[{"target":"%1/1.yaml","kept":true},{"target":"%1/2.yaml","kept":false},)"
                                            R"({"target":"%1/../link/7.js","kept":false}]})")
                                 .arg(through)
                                 .toUtf8());
        } else if (plant == u"scratch link") {
            QVERIFY(QFile::link(outside, homePath(QStringLiteral("restore"))));
        } else if (plant == u"database copy link") {
            QVERIFY(QFile::link(outside + QStringLiteral("/1.yaml"), homePath(QStringLiteral("restore-previous.sqlite"))));
            putFile(journal, R"({"phase":"swapping","files":[]})");
        }
        const auto outsideBefore = treeOf(outside);
        const QStringList outsideNames = namesIn(outside);
        const QByteArray profileOne = fileBytes(homePath(QStringLiteral("profiles/1.yaml")));
        const QByteArray scriptSeven = fileBytes(homePath(QStringLiteral("scripts/7.js")));
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const long peakBefore = usage.ru_maxrss; // KiB

        // On a worker, so a start that waited on the FIFO fails the test
        // instead of hanging it.
        QFuture<Result<void>> recovery = QtConcurrent::run([home = m_home] { return recoverInterruptedRestore(home); });
        QTRY_VERIFY_WITH_TIMEOUT(recovery.isFinished(), 10000);
        const Result<void> recovered = recovery.result();
        if (said.isEmpty()) {
            QVERIFY2(recovered.isSuccess(), qPrintable(recovered.message));
        } else {
            QVERIFY(!recovered.isSuccess());
            QVERIFY2(recovered.message.contains(said), qPrintable(recovered.message));
        }
        ::getrusage(RUSAGE_SELF, &usage);
        QVERIFY2(usage.ru_maxrss - peakBefore < 64 * 1024, qPrintable(QString::number(usage.ru_maxrss - peakBefore)));

        QCOMPARE(treeOf(outside), outsideBefore);
        QCOMPARE(namesIn(outside), outsideNames);
        // The planted names are gone (never what they named); the user's own
        // files and rows are as they were.
        for (const char *name : {"restore-journal.json", "restore-journal.done.json", "restore-previous.sqlite", "restore"})
            QVERIFY2(!QFileInfo(homePath(QString::fromLatin1(name))).isSymLink() && !QFileInfo::exists(homePath(QString::fromLatin1(name))), name);
        if (plant != u"folder link")
            QCOMPARE(fileBytes(homePath(QStringLiteral("profiles/1.yaml"))), profileOne);
        QCOMPARE(fileBytes(homePath(QStringLiteral("scripts/7.js"))), scriptSeven);
        QVERIFY(QFileInfo(homePath(QStringLiteral("database.sqlite"))).isFile());
        QVERIFY(!QFileInfo(homePath(QStringLiteral("database.sqlite"))).isSymLink());
        m_db = std::make_unique<AppDatabase>(homePath(QStringLiteral("database.sqlite")));
        QCOMPARE(runTask(m_db->profiles().all().get()).size(), size_t(2));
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
