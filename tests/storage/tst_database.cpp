/*
 * Runs the storage layer against real SQLite files: opening and creating the schema, rows written
 * and read through the DAOs, multi-table batches, and watched queries that re-run after commits.
 * The database works in tasks, and runTask waits for one and hands back its result or its
 * exception. Since the database opens its file at the first task and not on construction, a test
 * can first shape that file through Peek, a separate connection, and then let the database meet
 * it. Peek is also used afterwards to check stored text that the DAOs would convert.
 */
#include "storage/app_database.h"
#include "storage/daos.h"

#include "coro_test.h"
#include "model_print.h"

#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using qv::test::runTask;

namespace {

// A second connection from the test thread, to look at the file as it is.
class Peek {
public:
    // Qt keeps connections in one process-wide registry by name, and adding a name again replaces
    // the older connection. The counter gives each Peek its own name, so two of them, or a Peek
    // and the database under test, do not disturb one another.
    explicit Peek(const QString &path) : m_name(QStringLiteral("peek-%1").arg(++s_count))
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
    }
    ~Peek()
    {
        // removeDatabase expects no live handle or query on the connection. The handle used here
        // is a temporary that is gone by the end of the statement, so the removal must stay a
        // separate, later statement. Queries returned by exec() should likewise not outlive the
        // Peek.
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // A failing statement is logged, not thrown, and the query comes back without rows. The
    // helpers below then give an invalid value or an empty list, so a mistake in the SQL of a
    // check shows up as a failed comparison plus a warning.
    QSqlQuery exec(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        if (!q.exec(sql))
            qWarning() << q.lastError().text() << sql;
        return q;
    }
    // Gives the first column of the first row. No row gives an invalid QVariant, which reads as
    // null and converts to 0 or an empty string, just as an SQL NULL does; a test that expects
    // null should first show that the row exists.
    QVariant scalar(const QString &sql)
    {
        QSqlQuery q = exec(sql);
        return q.next() ? q.value(0) : QVariant();
    }
    QStringList column(const QString &sql)
    {
        QStringList out;
        QSqlQuery q = exec(sql);
        while (q.next())
            out << q.value(0).toString();
        return out;
    }

private:
    static inline int s_count = 0;
    QString m_name;
};

// The URL is derived from the id, so a test can rebuild the expected URL from the id alone.
// Without an order the profile sorts after those that have one.
Profile profile(qint64 id, const QString &label, std::optional<qint64> order = std::nullopt)
{
    Profile p;
    p.id = id;
    p.label = label;
    p.url = QStringLiteral("https://example.com/%1").arg(id);
    p.autoUpdateDuration = std::chrono::hours(24);
    p.order = order;
    return p;
}

// Builds the rule through the parser for configuration lines, so the tests store what a real line
// yields. The order is set afterwards; it is a text key compared as a string, such as "Zz" before
// "a0" before "a1".
Rule rule(qint64 id, const QString &content, std::optional<QString> order = std::nullopt)
{
    Rule r = parseRuleLine(QStringLiteral("DOMAIN-SUFFIX,%1,DIRECT").arg(content), id);
    r.order = std::move(order);
    return r;
}

// The two members are chosen for the rename test: "A" is also the beginning of "AB", so a rename
// that matched part of a name would show.
ProxyGroup group(qint64 id, const QString &name, std::optional<qint64> profileId = std::nullopt)
{
    ProxyGroup g;
    g.id = id;
    g.name = name;
    g.profileId = profileId;
    g.type = GroupType::URLTest;
    g.proxies = std::vector<QString>{QStringLiteral("A"), QStringLiteral("AB")};
    return g;
}

// Keeps the order of the items, so comparing the result with a list of ids checks both the
// contents and the sorting.
template <class T>
std::vector<qint64> idsOf(const std::vector<T> &items)
{
    std::vector<qint64> out;
    for (const auto &i : items)
        out.push_back(i.id);
    return out;
}

// Installs a trigger that aborts inserts into the table with the text "injected", which the tests
// look for in the error. The trigger is part of the schema and stays in the file for the rest of
// the test. The write names "none" as its changed table, so it does not wake a query that watches
// a real one.
void injectFailureOn(AppDatabase &db, const QString &table)
{
    runTask(db.write<Done>({QStringLiteral("none")}, [table](SqlConnection &c) {
        c.change(QStringLiteral("CREATE TRIGGER fail_%1 BEFORE INSERT ON %1 BEGIN SELECT RAISE(ABORT, 'injected'); END")
                     .arg(table));
        return Done{};
    }));
}

// Runs the call and returns the message of the exception it threw, or an empty string when it
// succeeded. Callers look for an expected text in the result, so an unexpected success fails their
// check too.
template <class F>
QString failureOf(F &&f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

// Qt Test calls the private slots as tests, with init() before and cleanup() after each test or
// data row. The temporary directory is shared by the whole run; the database object and its path
// are fresh for every run of a test.
class TestDatabase : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Some tests reset this in the middle to close the file, change it through a Peek, and then
    // create a new AppDatabase that has to read it from the start.
    std::unique_ptr<AppDatabase> m_db;
    QString m_path;

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The test name gives the folder and the data tag is appended to the file name, so rows of
        // one test do not share a file: the row "links" gets "database.sqlitelinks". The replace()
        // applies to the tag alone and turns its spaces into underscores. The folder is not
        // created here, so tests that prepare a file call mkpath first.
        m_path = m_dir.filePath(QStringLiteral("db-%1/database.sqlite").arg(QTest::currentTestFunction()) +
                                QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
        m_db = std::make_unique<AppDatabase>(m_path);
    }
    // Qt Test also calls this when a check has ended the test early, so the file is closed before
    // the next init().
    void cleanup() { m_db.reset(); }

    // Constructing the database in init() must leave the disk alone; the first task creates the
    // folder, the file and the schema. The tests that put a prepared file in place after init()
    // depend on this.
    void openingIsLazy()
    {
        QVERIFY(!QFile::exists(m_path));
        QCOMPARE(runTask(m_db->userVersion()), 1);
        QVERIFY(QFile::exists(m_path));
    }

    // SQLite keeps the text of a creation statement as it was given, so this comparison covers
    // column order, defaults, quoting and spacing as well as the structure. A change to the schema
    // statements, even in layout, has to be matched here.
    void schemaMatchesTheStoredFormat()
    {
        // The query is run for its side effect: it makes the database open and create the file
        // that Peek then reads.
        QCOMPARE(runTask(m_db->profiles().all().get()).size(), size_t(0));
        Peek peek(m_path);
        QCOMPARE(peek.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 1);
        // WAL mode is recorded in the file itself, so a second connection would report "wal" if
        // the database had switched to it.
        QCOMPARE(peek.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("delete"));
        const QStringList expected{
            "CREATE TABLE profiles (id INTEGER NOT NULL, label TEXT NOT NULL, current_group_name TEXT NULL, "
            "url TEXT NOT NULL, last_update_date INTEGER NULL, overwrite_type TEXT NOT NULL, script_id INTEGER NULL, "
            "auto_update_duration_millis INTEGER NOT NULL, subscription_info TEXT NULL, "
            "auto_update INTEGER NOT NULL CHECK (\"auto_update\" IN (0, 1)), selected_map TEXT NOT NULL, "
            "unfold_set TEXT NOT NULL, \"order\" INTEGER NULL, PRIMARY KEY (id))",
            "CREATE TABLE scripts (id INTEGER NOT NULL, label TEXT NOT NULL, last_update_time INTEGER NOT NULL, "
            "PRIMARY KEY (id))",
            "CREATE TABLE rules (id INTEGER NOT NULL, rule_action TEXT NOT NULL, content TEXT NULL, "
            "rule_target TEXT NULL, rule_provider TEXT NULL, sub_rule TEXT NULL, "
            "no_resolve INTEGER NOT NULL DEFAULT 0 CHECK (\"no_resolve\" IN (0, 1)), "
            "src INTEGER NOT NULL DEFAULT 0 CHECK (\"src\" IN (0, 1)), PRIMARY KEY (id))",
            "CREATE TABLE profile_rule_mapping (id TEXT NOT NULL, profile_id INTEGER NULL REFERENCES profiles (id) "
            "ON DELETE CASCADE, rule_id INTEGER NOT NULL REFERENCES rules (id) ON DELETE CASCADE, scene TEXT NULL, "
            "\"order\" TEXT NULL, PRIMARY KEY (id))",
            "CREATE TABLE proxy_groups (id INTEGER NOT NULL, profile_id INTEGER NULL REFERENCES profiles (id) ON "
            "DELETE CASCADE, name TEXT NOT NULL, type TEXT NOT NULL, proxies TEXT NULL, use TEXT NULL, url TEXT NULL, "
            "interval INTEGER NULL, timeout INTEGER NULL, max_failed_times INTEGER NULL, "
            "lazy INTEGER NULL CHECK (\"lazy\" IN (0, 1)), disable_u_d_p INTEGER NULL CHECK (\"disable_u_d_p\" IN "
            "(0, 1)), filter TEXT NULL, exclude_filter TEXT NULL, exclude_type TEXT NULL, expected_status TEXT NULL, "
            "include_all INTEGER NULL CHECK (\"include_all\" IN (0, 1)), include_all_proxies INTEGER NULL CHECK "
            "(\"include_all_proxies\" IN (0, 1)), include_all_providers INTEGER NULL CHECK (\"include_all_providers\" "
            "IN (0, 1)), hidden INTEGER NULL CHECK (\"hidden\" IN (0, 1)), icon TEXT NULL, \"order\" TEXT NULL, "
            "PRIMARY KEY (id))",
            "CREATE TABLE icon_records (url TEXT NOT NULL, last_accessed INTEGER NOT NULL, PRIMARY KEY (url))",
            "CREATE INDEX idx_rule_target ON rules (rule_target)",
            "CREATE INDEX idx_profile_scene_order ON profile_rule_mapping (profile_id, scene, \"order\")",
            "CREATE INDEX idx_profile_name_order ON proxy_groups (profile_id, name, \"order\")",
            "CREATE INDEX last_accessed_url ON icon_records (last_accessed, url)",
        };
        // Ordering by rowid gives the order of creation. The filter leaves out the indexes SQLite
        // makes by itself for text primary keys, which have no SQL text.
        QCOMPARE(peek.column(QStringLiteral("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid")),
                 expected);
    }

    // A file with a higher version than the current one is accepted: it reports version 1
    // afterwards and its contents stay as they were. The one-column profiles table is still the
    // single object in the file, so no creation statement ran.
    void laterVersionIsMarkedCurrent()
    {
        {
            QDir().mkpath(QFileInfo(m_path).absolutePath());
            // The inner block ends the Peek, and with it the connection, before the database opens
            // the file.
            Peek peek(m_path);
            peek.exec(QStringLiteral("CREATE TABLE profiles (id INTEGER)"));
            peek.exec(QStringLiteral("PRAGMA user_version = 2"));
        }
        QCOMPARE(runTask(m_db->userVersion()), 1);
        Peek peek(m_path);
        QCOMPARE(peek.column(QStringLiteral("SELECT name FROM sqlite_master")), QStringList{"profiles"});
    }

    // A first start that stopped after some creation statements (user_version
    // still 0) must not break the next one.
    void interruptedFirstStartRecovers()
    {
        {
            QDir().mkpath(QFileInfo(m_path).absolutePath());
            Peek peek(m_path);
            // Statements 0 and 2 leave a gap at 1, and one index exists ahead of its turn.
            // Recovery therefore cannot just count what is there and go on from that point; it has
            // to cope with existing objects anywhere in the sequence.
            peek.exec(schemaStatements()[0]);
            peek.exec(schemaStatements()[2]);
            peek.exec(QStringLiteral("CREATE INDEX idx_rule_target ON rules (rule_target)"));
        }
        QCOMPARE(runTask(m_db->userVersion()), 1);
        Peek peek(m_path);
        // Six tables, four named indexes, and two indexes SQLite adds for the text primary keys of
        // profile_rule_mapping and icon_records. The integer primary keys are the rowid itself and
        // need no index.
        QCOMPARE(peek.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")).toInt(), 6 + 4 + 2);
    }

    // A creation that fails half-way leaves nothing behind, and the next
    // start after the cause is gone creates everything.
    void failedCreationLeavesNothing()
    {
        {
            QDir().mkpath(QFileInfo(m_path).absolutePath());
            Peek peek(m_path);
            // A table that bears the name of an index makes the creation of that index fail. It is
            // the third of the four indexes, so the six tables and two indexes have already been
            // created by then and have to be rolled back.
            peek.exec(QStringLiteral("CREATE TABLE idx_profile_name_order (x)"));
        }
        const QString error = failureOf([&] { runTask(m_db->profiles().all().get()); });
        QVERIFY2(error.contains(QStringLiteral("Cannot open the database")), qPrintable(error));
        {
            Peek peek(m_path);
            QCOMPARE(peek.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 0);
            // The blocking table alone is left and the version is still 0, so the next start sees
            // a file on which creation has yet to run.
            QCOMPARE(peek.column(QStringLiteral("SELECT name FROM sqlite_master")),
                     QStringList{"idx_profile_name_order"});
            peek.exec(QStringLiteral("DROP TABLE idx_profile_name_order"));
        }
        // The same AppDatabase object is used again: a failed opening is not remembered, and the
        // next task tries afresh.
        QCOMPARE(runTask(m_db->profiles().all().get()).size(), size_t(0));
        QCOMPARE(runTask(m_db->userVersion()), 1);
    }

    // The bytes do not form an SQLite header, so opening has to fail with an error. The
    // byte-for-byte comparison at the end makes sure that the file is not recreated or
    // overwritten, which would destroy data that might still be rescued.
    void corruptFileFailsClearlyAndStaysUntouched()
    {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        const QByteArray garbage(4096, 'x');
        {
            QFile f(m_path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(garbage);
        }
        const QString error = failureOf([&] { runTask(m_db->profiles().all().get()); });
        QVERIFY2(error.contains(QStringLiteral("Cannot open the database")), qPrintable(error));
        QFile f(m_path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), garbage);
    }

    // Writes a profile with its optional parts filled in, reads it back, and then looks at the raw
    // text of the columns that hold converted values, because that text is the stored format.
    void profileRowsRoundTrip()
    {
        Profile p = profile(7, QStringLiteral("Home"), 0);
        p.lastUpdateDate = QDateTime::fromMSecsSinceEpoch(1700000000123);
        p.subscriptionInfo = SubscriptionInfo{1, 2, 3, 4};
        p.selectedMap.insert(QStringLiteral("Proxy"), QStringLiteral("node-1"));
        p.overwriteType = OverwriteType::script;
        // No script with this id exists. The script_id column has no foreign key, so the row is
        // accepted and the id comes back unchanged.
        p.scriptId = 99;
        runTask(m_db->profiles().put(p));
        const auto stored = runTask(m_db->profiles().all().get());
        QCOMPARE(stored.size(), size_t(1));
        Profile expected = p;
        expected.lastUpdateDate = QDateTime::fromMSecsSinceEpoch(1700000000000); // seconds only
        QCOMPARE(stored[0], expected);
        Peek peek(m_path);
        // The column is NOT NULL, so an empty set is stored as an empty JSON array.
        QCOMPARE(peek.scalar(QStringLiteral("SELECT unfold_set FROM profiles")).toString(), QStringLiteral("[]"));
        QCOMPARE(peek.scalar(QStringLiteral("SELECT overwrite_type FROM profiles")).toString(), QStringLiteral("script"));
        QCOMPARE(peek.scalar(QStringLiteral("SELECT subscription_info FROM profiles")).toString(),
                 QStringLiteral("{\"upload\":1,\"download\":2,\"total\":3,\"expire\":4}"));
        QCOMPARE(runTask(m_db->profiles().fileNames().get()), std::vector<QString>{QStringLiteral("7.yaml")});
    }

    // A profile's node choices or unfolded groups beyond what a profile can
    // use, left in the database by an older build or an edit by hand: the
    // value is dropped with a log line (a large one is never fetched from
    // SQLite), the profile reads with everything else it holds, and the
    // next change of it stores the lists afresh.
    void overLargeStoredListsAreDropped_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("logged");
        // The oversized values are built inside SQLite by a counting query, so the test need not
        // assemble megabytes of JSON itself. The count is filled in for %1; %07d belongs to
        // SQLite's printf and pads each name to eight characters, such as "g0000001".
        const QString set = QStringLiteral(
            "(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < %1) "
            "SELECT json_group_array(printf('g%07d', n)) FROM r)");
        const QString map = QStringLiteral(
            "(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < %1) "
            "SELECT json_group_object(printf('g%07d', n), 'node') FROM r)");
        // A set entry takes 11 bytes, eight for the name, two quotes and a comma; with the
        // brackets and no last comma, 1,500,000 entries give 11 * 1,500,000 + 1 = 16,500,001
        // bytes. A map entry adds a colon and "node" in quotes, 18 bytes, hence 9,000,001 for
        // 500,000.
        QTest::newRow("a set of 16.5 MB") << "unfold_set" << set.arg(1500000) << "dropped a stored set of 16500001 bytes";
        QTest::newRow("a map of 9 MB") << "selected_map" << map.arg(500000) << "dropped a stored map of 9000001 bytes";
        // These rows test the limit on the number of entries by one too many. The set is just
        // 110,012 bytes long, and the expected message speaks of entries instead of bytes, so it
        // also shows which limit took effect.
        QTest::newRow("a set of 10,001 entries") << "unfold_set" << set.arg(10001) << "dropped a stored set of 10001 entries";
        QTest::newRow("a map of 10,001 entries") << "selected_map" << map.arg(10001) << "dropped a stored map of 10001 entries";
    }
    void overLargeStoredListsAreDropped()
    {
        QFETCH(QString, column);
        QFETCH(QString, value);
        QFETCH(QString, logged);
        Profile p = profile(7, QStringLiteral("Home"), 0);
        p.selectedMap.insert(QStringLiteral("Proxy"), QStringLiteral("node-1"));
        p.unfoldSet.insert(QStringLiteral("Proxy"));
        runTask(m_db->profiles().put(p));
        // Closes the database so that the value written below is met by a newly opened one.
        m_db.reset();
        {
            Peek peek(m_path);
            peek.exec(QStringLiteral("UPDATE profiles SET %1 = %2").arg(column, value));
        }
        m_db = std::make_unique<AppDatabase>(m_path);
        // This is a check as well as a filter: Qt Test fails the test if the expected warning does
        // not appear. The escaped text may match anywhere in the logged line.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(logged)));
        const auto stored = runTask(m_db->profiles().all().get());
        QCOMPARE(stored.size(), size_t(1));
        Profile expected = p;
        // The damage is confined to the one column; the other list and the remaining fields must
        // equal what was stored.
        if (column == u"unfold_set")
            expected.unfoldSet = {};
        else
            expected.selectedMap = {};
        QCOMPARE(stored[0], expected);
        // The profile keeps working: a choice made now is stored and read
        // back, replacing the dropped value.
        Profile changed = stored[0];
        changed.selectedMap.insert(QStringLiteral("Auto"), QStringLiteral("node-2"));
        changed.unfoldSet.insert(QStringLiteral("Auto"));
        runTask(m_db->profiles().put(changed));
        QCOMPARE(runTask(m_db->profiles().all().get()), std::vector<Profile>{changed});
    }

    // A home beyond what all its profiles may hold together, as an older
    // build or an edit by hand left it: thirty profiles, each with a set
    // and a map of 9,999 long group names (just under the bound of one
    // value), and four labels of 15.5 M characters. The first profiles of
    // the list keep their lists until the home's budget (4 MiB, 40,000
    // entries) is spent; the later ones are read without them and the
    // labels cut to 256 characters, each with a log line; every profile
    // reads with all else it holds and keeps working.
    void overTheHomesBoundIsDroppedAtStart()
    {
        // The order equals the id, so the list is read from 1 to 34 and it is certain which
        // profiles reach the budget first.
        for (qint64 id = 1; id <= 34; ++id)
            runTask(m_db->profiles().put(profile(id, QStringLiteral("P%1").arg(id), id)));
        m_db.reset();
        {
            Peek peek(m_path);
            // Each name is 90 digits long. A set of 9,999 of them takes 93 * 9,999 + 1 = 929,908
            // bytes and a map with one-letter values 97 * 9,999 + 1 = 969,904 bytes.
            const QString names = QStringLiteral(
                "(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 9999) "
                "SELECT %1 FROM r)");
            peek.exec(QStringLiteral("UPDATE profiles SET unfold_set = %1, selected_map = %2 WHERE id <= 30")
                          .arg(names.arg(QStringLiteral("json_group_array(printf('%090d', n))")),
                               names.arg(QStringLiteral("json_group_object(printf('%090d', n), 'n')"))));
            // In SQLite's printf the precision of %c repeats the character, here 15.5 * 1,048,576
            // = 16,252,928 times.
            peek.exec(QStringLiteral("UPDATE profiles SET label = printf('%.*c', 16252928, 'x') WHERE id > 30"));
            // Guards the premise of the test: if a single map were over the limit for one value,
            // it would be dropped for that reason and the shared budget would go untested. The
            // cast to BLOB makes length() count bytes instead of characters.
            QVERIFY(peek.scalar(QStringLiteral("SELECT max(length(CAST(selected_map AS BLOB))) FROM profiles")).toLongLong()
                    < StoredListBound::maxBytes);
        }
        m_db = std::make_unique<AppDatabase>(m_path);
        // Two profiles fill the budget; the lists of the 28 after them go.
        const auto expectDrops = [] {
            // One ignoreMessage call covers one message, so the loop announces 56: a set and a map
            // for each of the profiles 3 to 30.
            for (int i = 0; i < 28 * 2; ++i)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                                       "dropped a stored (set|map) of \\d+ bytes: the profiles "
                                                       "before it hold what all may hold together")));
        };
        expectDrops();
        // The last id is a parameter because profile 34 is saved again with its short label
        // further down and then no longer causes a message.
        const auto expectCuts = [](qint64 last) {
            for (qint64 id = 31; id <= last; ++id)
                QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("cut the stored label of profile %1 from "
                                                                             "16252928 to 256 characters")
                                                                  .arg(id)));
        };
        expectCuts(34);
        const auto stored = runTask(m_db->profiles().all().get(), std::chrono::minutes(1));
        QCOMPARE(stored.size(), size_t(34));
        for (const Profile &p : stored) {
            // Two profiles hold 4 * 9,999 = 39,996 entries in 3,799,624 bytes, within 40,000
            // entries and 4 MiB (4,194,304 bytes). The set of profile 3 would exceed both limits.
            const bool keeps = p.id <= 2;
            QCOMPARE(p.unfoldSet.size(), size_t(keeps ? 9999 : 0));
            QCOMPARE(p.selectedMap.size(), size_t(keeps ? 9999 : 0));
            QCOMPARE(p.url, profile(p.id, {}).url);
            QCOMPARE(p.label, p.id > 30 ? QString(256, u'x') : QStringLiteral("P%1").arg(p.id));
        }
        // A profile that lost its lists keeps working: a choice made now is
        // stored and read back, and so is its cut label.
        Profile changed = stored[33];
        changed.selectedMap.insert(QStringLiteral("Proxy"), QStringLiteral("node-1"));
        runTask(m_db->profiles().put(changed));
        m_db.reset();
        // The temporary Peek closes its connection at the end of this statement, before the
        // database is opened again.
        QCOMPARE(Peek(m_path).scalar(QStringLiteral("SELECT length(label) FROM profiles WHERE id = 34")).toInt(), 256);
        m_db = std::make_unique<AppDatabase>(m_path);
        // The same drops are expected again: reading leaves an oversized value out of the result
        // but does not rewrite the row, so the file still holds it.
        expectDrops();
        expectCuts(33);
        const auto again = runTask(m_db->profiles().all().get(), std::chrono::minutes(1));
        // The new one-entry map survives behind the dropped lists. What is dropped does not use up
        // the budget, and the 39,996 entries kept leave room for four more.
        QCOMPARE(again.back(), changed);
    }

    // A label longer than a stored label may be is cut as it is written,
    // keeping whole characters (a pair of surrogates is one).
    void labelIsCutWhenStored()
    {
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
        // That is 257 characters but 259 UTF-16 units. The limit of 256 characters keeps the first
        // emoji whole; a cut after 256 units would leave half of its surrogate pair.
        Profile p = profile(5, QString(255, u'a') + emoji + emoji);
        runTask(m_db->profiles().put(p));
        const auto stored = runTask(m_db->profiles().all().get());
        QCOMPARE(stored.at(0).label, QString(255, u'a') + emoji);
    }

    // Orders are 2, none, 0 and 0 for the ids 1 to 4. The two zeros come first, in id order, then
    // the 2, and the profile without an order is last.
    void profilesOrderNullsLast()
    {
        for (const Profile &p : {profile(1, "a", 2), profile(2, "b"), profile(3, "c", 0), profile(4, "d", 0)})
            runTask(m_db->profiles().put(p));
        QCOMPARE(idsOf(runTask(m_db->profiles().all().get())), (std::vector<qint64>{3, 4, 1, 2}));
    }

    // The second call leaves out profile 3, which is thereby deleted, and swaps the other two. The
    // profiles passed in have no order; it is assigned from the position in the list, 0 for
    // profile 2 and 1 for profile 1.
    void setAllReplacesTheList()
    {
        runTask(m_db->profiles().setAll({profile(1, "A"), profile(2, "B"), profile(3, "C")}));
        runTask(m_db->profiles().setAll({profile(2, "B"), profile(1, "A")}));
        const auto stored = runTask(m_db->profiles().all().get());
        QCOMPARE(idsOf(stored), (std::vector<qint64>{2, 1}));
        QCOMPARE(stored[0].order, std::optional<qint64>(0));
        QCOMPARE(stored[1].order, std::optional<qint64>(1));
    }

    void missingRequiredColumnFailsBeforeSql()
    {
        // A companion is a row with some of its columns set. With just the id present, the error
        // has to name label as the missing column, in the layer's own words instead of SQLite's
        // NOT NULL message.
        ProfilesCompanion c;
        c.set(&RawProfile::id, qint64(1));
        const QString error = failureOf([&] {
            Batch batch;
            ProfilesDao::upsertAll(batch, {c});
            runTask(m_db->commit(std::move(batch)));
        });
        QVERIFY2(error.contains(QStringLiteral("Missing required column label of profiles")), qPrintable(error));
    }

    void deletingAProfileTakesItsLinksAndGroups()
    {
        runTask(m_db->profiles().setAll({profile(1, "A"), profile(2, "B")}));
        runTask(m_db->rules().putRule(rule(10, "a.com", "a0"), 1, RuleScene::added));
        runTask(m_db->rules().putRule(rule(11, "b.com", "a0"), 2, RuleScene::added));
        Batch batch;
        // With no profile given, the groups keep the profile ids they carry, which the counts for
        // profiles 1 and 2 below rely on.
        ProxyGroupsDao::replaceGroups(std::nullopt, batch, {group(20, "G1", 1), group(21, "G2", 2)});
        runTask(m_db->commit(std::move(batch)));

        // The result is 1 although a link and a group go as well: SQLite does not include rows
        // removed by a cascade in its change count. Cascades and foreign key checks work per
        // connection and are normally off until switched on, so this test also notices if opening
        // stops enabling them.
        QCOMPARE(runTask(m_db->profiles().remove(1)), 1);
        QCOMPARE(runTask(m_db->rules().links().get()).size(), size_t(1));
        QCOMPARE(runTask(m_db->proxyGroups().countOf(1).get()), 0);
        QCOMPARE(runTask(m_db->proxyGroups().countOf(2).get()), 1);

        // The foreign keys are enforced: a link to a missing profile is refused.
        const QString error =
            failureOf([&] { runTask(m_db->rules().putRule(rule(12, "c.com", "a1"), 1, RuleScene::added)); });
        QVERIFY2(error.contains(QStringLiteral("FOREIGN KEY")), qPrintable(error));
        QCOMPARE(runTask(m_db->rules().rulesOf(std::nullopt, std::nullopt).get()).size(), size_t(0));
    }

    // Without a profile, putRule stores the rule with a global link. Deleting rule 1 takes its
    // link along through the cascade on rule_id, while the result counts the rule alone.
    void deletingRulesTakesTheirLinks()
    {
        runTask(m_db->rules().putRule(rule(1, "a.com", "a0")));
        runTask(m_db->rules().putRule(rule(2, "b.com", "a1")));
        QCOMPARE(runTask(m_db->rules().deleteRules({1})), 1);
        const auto links = runTask(m_db->rules().links().get());
        QCOMPARE(links.size(), size_t(1));
        QCOMPARE(links[0].ruleId, 2);
    }

    void linkKeysAndGlobalLinks()
    {
        // The key of a profile's link joins profile id, rule id and scene. A global link has
        // neither profile nor scene, so its key is the bare rule id, "42" below. The key is the
        // primary key of the mapping table, which limits a rule to one link per profile and scene.
        QCOMPARE((ProfileRuleLink{7, 42, RuleScene::added, std::nullopt}).key(), QStringLiteral("7_42_added"));
        runTask(m_db->rules().putRule(rule(42, "a.com", "a0")));
        Peek peek(m_path);
        QCOMPARE(peek.scalar(QStringLiteral("SELECT id FROM profile_rule_mapping")).toString(), QStringLiteral("42"));
        // A missing row would also read as null here; the id check just above has shown that the
        // row is there.
        QVERIFY(peek.scalar(QStringLiteral("SELECT profile_id FROM profile_rule_mapping")).isNull());
        QVERIFY(peek.scalar(QStringLiteral("SELECT scene FROM profile_rule_mapping")).isNull());
        // The stored name of the action uses an underscore, unlike the hyphenated form in a
        // configuration line.
        QCOMPARE(peek.scalar(QStringLiteral("SELECT rule_action FROM rules")).toString(), QStringLiteral("DOMAIN_SUFFIX"));
        QCOMPARE(peek.scalar(QStringLiteral("SELECT no_resolve FROM rules")).toInt(), 0);
    }

    // The rules in effect for a profile are the global ones it has not disabled, followed by its
    // own. Rule 12 has the key "Zz", which sorts before "a1", and still comes last, so keys order
    // rules within each part and not across the two.
    void effectiveRulesSkipDisabledGlobals()
    {
        runTask(m_db->profiles().setAll({profile(1, "A"), profile(2, "B")}));
        runTask(m_db->rules().putRule(rule(10, "g1.com", "a0")));
        runTask(m_db->rules().putRule(rule(11, "g2.com", "a1")));
        runTask(m_db->rules().putRule(rule(12, "own.com", "Zz"), 1, RuleScene::added));
        // The disabling link belongs to profile 1 and its key differs from that of the global
        // link, so rule 10 stays in the global list and in effect for profile 2.
        runTask(m_db->rules().putLink(ProfileRuleLink{1, 10, RuleScene::disabled, std::nullopt}));

        QCOMPARE(idsOf(runTask(m_db->rules().effectiveRules(1).get())), (std::vector<qint64>{11, 12}));
        QCOMPARE(idsOf(runTask(m_db->rules().effectiveRules(2).get())), (std::vector<qint64>{10, 11}));
        QCOMPARE(idsOf(runTask(m_db->rules().globalRules().get())), (std::vector<qint64>{10, 11}));
        // Profile 3 does not exist; the query does not check that and returns the two global
        // rules.
        QCOMPARE(runTask(m_db->rules().effectiveRules(3).get()).size(), size_t(2));

        // Called without a profile, this changes the order of the global link. Upper-case letters
        // sort before lower-case ones, so "Zz" moves rule 11 ahead of "a0".
        QCOMPARE(runTask(m_db->rules().setLinkOrder(11, QStringLiteral("Zz"))), 1);
        QCOMPARE(idsOf(runTask(m_db->rules().globalRules().get())), (std::vector<qint64>{11, 10}));
        // Rule 12 is linked to profile 1 but not globally, so no row matches and the count is 0.
        QCOMPARE(runTask(m_db->rules().setLinkOrder(12, QStringLiteral("a5"))), 0);
    }

    void appendRulesGoBeforeExisting_data()
    {
        QTest::addColumn<bool>("withExisting");
        QTest::addColumn<QStringList>("keys");
        // New rules are put before the first existing one, one after another. In an empty list
        // rule 1 gets "a0" and rule 2 goes in front of it with "Zz". With "a1" present, rule 1
        // gets "a0", just below it, and rule 2 again "Zz".
        QTest::newRow("empty list") << false << QStringList{"Zz", "a0"};
        QTest::newRow("first key a1") << true << QStringList{"Zz", "a0", "a1"};
    }
    void appendRulesGoBeforeExisting()
    {
        QFETCH(bool, withExisting);
        QFETCH(QStringList, keys);
        runTask(m_db->profiles().setAll({profile(1, "A")}));
        if (withExisting)
            runTask(m_db->rules().putRule(rule(5, "old.com", "a1"), 1, RuleScene::added));
        runTask(m_db->rules().appendRules({rule(1, "x.com"), rule(2, "y.com")}, 1));
        const auto rules = runTask(m_db->rules().addedRules(1).get());
        QStringList stored;
        for (const auto &r : rules)
            stored << r.order.value_or(QString());
        QCOMPARE(stored, keys);
        QCOMPARE(rules.front().id, 2); // Y before X
        QCOMPARE(rules.at(1).id, 1);
    }

    // Both rules point to "Old" and belong to the same profile; they differ in the scene of their
    // link. The change has to follow the custom link and leave the added rule alone.
    void retargetOnlyTouchesCustomRules()
    {
        runTask(m_db->profiles().setAll({profile(1, "A")}));
        Rule custom = rule(1, "a.com");
        custom.ruleTarget = QStringLiteral("Old");
        Rule added = rule(2, "b.com", "a0");
        added.ruleTarget = QStringLiteral("Old");
        runTask(m_db->saveCustomOverride(1, {}, {custom}));
        runTask(m_db->rules().putRule(added, 1, RuleScene::added));
        QCOMPARE(runTask(m_db->write<int>({kRulesTable}, [](SqlConnection &c) {
                     // The new target comes before the old one here, while renameMember further
                     // down takes the old name first. Both are plain strings, so a swap would
                     // compile. The function takes an open connection and runs inside the write
                     // that calls it.
                     return RulesDao::retargetCustomRules(c, 1, QStringLiteral("New"), QStringLiteral("Old"));
                 })),
                 1);
        QCOMPARE(runTask(m_db->rules().customRules(1).get()).at(0).ruleTarget, std::optional<QString>("New"));
        QCOMPARE(runTask(m_db->rules().addedRules(1).get()).at(0).ruleTarget, std::optional<QString>("Old"));
    }

    void proxyGroupsRoundTripAndRename()
    {
        runTask(m_db->profiles().setAll({profile(1, "A")}));
        ProxyGroup g = group(5, "Auto");
        g.lazy = true;
        // An explicit false has to come back as false and not as an option that was left unset.
        g.disableUDP = false;
        g.interval = 300;
        // The profile and the order are passed beside the group and fill the fields that the group
        // itself leaves empty, which is why the expected value differs from g in those two.
        runTask(m_db->proxyGroups().put(g, 1, QStringLiteral("a0")));
        auto stored = runTask(m_db->proxyGroups().groupsOf(1).get());
        QCOMPARE(stored.size(), size_t(1));
        ProxyGroup expected = g;
        expected.profileId = 1;
        expected.order = QStringLiteral("a0");
        QCOMPARE(stored[0], expected);
        Peek peek(m_path);
        QCOMPARE(peek.scalar(QStringLiteral("SELECT type FROM proxy_groups")).toString(), QStringLiteral("url-test"));
        QCOMPARE(peek.scalar(QStringLiteral("SELECT disable_u_d_p FROM proxy_groups")).toInt(), 0);

        QCOMPARE(runTask(m_db->write<int>({kProxyGroupsTable}, [](SqlConnection &c) {
                     // The old name comes first, then the new one. Whole member names are
                     // compared, so "A" becomes "B" and "AB" stays; the result counts the changed
                     // groups.
                     return ProxyGroupsDao::renameMember(c, 1, QStringLiteral("A"), QStringLiteral("B"));
                 })),
                 1);
        stored = runTask(m_db->proxyGroups().groupsOf(1).get());
        QCOMPARE(*stored[0].proxies, (std::vector<QString>{QStringLiteral("B"), QStringLiteral("AB")}));
        QCOMPARE(runTask(m_db->proxyGroups().removeByName(1, QStringLiteral("Auto"))), 1);
    }

    // Unlike an oversized list, an unknown enum value is not replaced by a default: the whole
    // query fails, and the message quotes the value. The row has to be spoilt through a Peek,
    // which the table allows because overwrite_type has no CHECK.
    void badStoredValueFailsTheQuery()
    {
        runTask(m_db->profiles().setAll({profile(1, "A")}));
        {
            Peek peek(m_path);
            peek.exec(QStringLiteral("UPDATE profiles SET overwrite_type = 'sideways'"));
        }
        const QString error = failureOf([&] { runTask(m_db->profiles().all().get()); });
        QVERIFY2(error.contains(QStringLiteral("sideways")), qPrintable(error));
    }

    void iconRecordsAreCapped()
    {
        // Fills the table to its limit of 1,000 within one write. The access times run from 1000
        // to 1999, so icon 0 is the oldest until something touches it.
        runTask(m_db->write<Done>({kIconRecordsTable}, [](SqlConnection &c) {
            for (int i = 0; i < 1000; ++i)
                c.upsert(IconRecordsCompanion::of(IconRecord{QStringLiteral("https://icons/%1").arg(i), 1000 + i}));
            return Done{};
        }));
        runTask(m_db->iconRecords().touch(QStringLiteral("https://icons/5")));
        QCOMPARE(runTask(m_db->iconRecords().search(QString())).size(), size_t(1000));
        // The text also matches icons 50 to 59 and 500 to 599. Number 5 comes first because
        // results are sorted by last access and touch() has just renewed it.
        QCOMPARE(runTask(m_db->iconRecords().search(QStringLiteral("icons/5"))).front().url,
                 QStringLiteral("https://icons/5"));
        // This would be record 1,001, so the one used longest ago is removed to make room.
        runTask(m_db->iconRecords().ensure(QStringLiteral("https://new/1")));
        const auto all = runTask(m_db->iconRecords().search(QStringLiteral("%")));
        QCOMPARE(all.size(), size_t(1000));
        for (const auto &r : all)
            QVERIFY(r.url != QStringLiteral("https://icons/0")); // least recently used went
        // The search text is used as a LIKE pattern: case does not matter for ASCII letters and
        // "_" stands for one character, so this finds 990 to 999. In the same way "%" above finds
        // everything.
        QCOMPARE(runTask(m_db->iconRecords().search(QStringLiteral("ICONS/99_"))).size(), size_t(10));
    }

    // ---- batches ----------------------------------------------------------------

    void restoreWithoutReplaceKeepsOtherProfiles()
    {
        runTask(m_db->profiles().setAll({profile(1, "Old"), profile(2, "Kept")}));
        runTask(m_db->scripts().put(Script{50, QStringLiteral("old"), QDateTime::currentDateTime()}));
        runTask(m_db->rules().putRule(rule(60, "old.com", "a0")));
        runTask(m_db->restore({profile(1, "New", 5)}, {Script{51, QStringLiteral("new"), QDateTime::currentDateTime()}},
                              {rule(61, "new.com")}, {ProfileRuleLink{std::nullopt, 61, std::nullopt, std::nullopt}},
                              {group(70, "G", 1)}));
        const auto profiles = runTask(m_db->profiles().all().get());
        QCOMPARE(profiles.size(), size_t(2));
        // setAll gave "Kept" the order 1 and the restored profile brings its own order 5, so the
        // two change places.
        QCOMPARE(profiles[0].label, QStringLiteral("Kept"));
        QCOMPARE(profiles[1].label, QStringLiteral("New"));
        QCOMPARE(idsOf(runTask(m_db->scripts().all().get())), std::vector<qint64>{51});
        const auto rules = runTask(m_db->rules().globalRules().get());
        QCOMPARE(idsOf(rules), std::vector<qint64>{61});
        // Neither the rule nor its link carried an order; restore assigns the first key, and it
        // does the same for the group.
        QCOMPARE(rules[0].order, std::optional<QString>("a0"));
        QCOMPARE(runTask(m_db->proxyGroups().groupsOf(1).get()).at(0).order, std::optional<QString>("a0"));
    }

    // The other four lists are empty and the group names no profile; restore then stores nothing,
    // not even the group.
    void restoreWithOnlyGroupsWritesNothing()
    {
        runTask(m_db->restore({}, {}, {}, {}, {group(1, "G")}));
        QCOMPARE(runTask(m_db->proxyGroups().all().get()).size(), size_t(0));
    }

    // With the replace flag the given list becomes the whole list: profile 3 is removed and the
    // order follows the positions in the list.
    void restoreWithReplaceSetsOrder()
    {
        runTask(m_db->profiles().setAll({profile(1, "A"), profile(2, "B"), profile(3, "C")}));
        runTask(m_db->restore({profile(2, "B"), profile(1, "A")}, {}, {}, {}, {}, true));
        QCOMPARE(idsOf(runTask(m_db->profiles().all().get())), (std::vector<qint64>{2, 1}));
    }

    // A batch whose last step fails leaves every table as it was.
    void failingBatchWritesNothing_data()
    {
        QTest::addColumn<QString>("failingTable");
        QTest::newRow("profiles") << QStringLiteral("profiles");
        QTest::newRow("links") << QStringLiteral("profile_rule_mapping");
        QTest::newRow("groups") << QStringLiteral("proxy_groups");
    }
    void failingBatchWritesNothing()
    {
        QFETCH(QString, failingTable);
        runTask(m_db->profiles().setAll({profile(1, "Before")}));
        runTask(m_db->scripts().put(Script{50, QStringLiteral("before"), QDateTime::currentDateTime()}));
        runTask(m_db->rules().putRule(rule(60, "before.com", "a0")));
        runTask(m_db->saveCustomOverride(1, {group(80, "Before")}, {}));
        // The trigger has to come after the starting rows, since those are inserts into the same
        // tables.
        injectFailureOn(*m_db, failingTable);

        const QString error = failureOf([&] {
            // These ids are new, so the restore has to insert and thereby fires the trigger. The
            // rows refer to one another, group 81 to profile 2 and the link to rule 61, as they
            // would in a real restore.
            runTask(m_db->restore({profile(2, "After")}, {Script{51, "after", QDateTime::currentDateTime()}},
                                  {rule(61, "after.com")}, {ProfileRuleLink{std::nullopt, 61, std::nullopt, std::nullopt}},
                                  {group(81, "After", 2)}));
        });
        QVERIFY2(error.contains(QStringLiteral("injected")), qPrintable(error));
        QCOMPARE(idsOf(runTask(m_db->profiles().all().get())), std::vector<qint64>{1});
        QCOMPARE(idsOf(runTask(m_db->scripts().all().get())), std::vector<qint64>{50});
        // A global rule is found through its link, so this line covers the rules table and the
        // mapping table together.
        QCOMPARE(idsOf(runTask(m_db->rules().globalRules().get())), std::vector<qint64>{60});
        QCOMPARE(idsOf(runTask(m_db->proxyGroups().all().get())), std::vector<qint64>{80});
    }

    void saveCustomOverrideReplacesAndPrunes()
    {
        runTask(m_db->profiles().setAll({profile(1, "A"), profile(2, "B")}));
        // Groups and rules are given without profile or order. Saving ties them to profile 1 and
        // numbers them by position, "a0" and then "a1".
        runTask(m_db->saveCustomOverride(1, {group(1, "G1"), group(2, "G2")}, {rule(10, "a.com"), rule(11, "b.com")}));
        runTask(m_db->rules().putRule(rule(12, "shared.com", "a0"), 2, RuleScene::added));
        const auto groups = runTask(m_db->proxyGroups().groupsOf(1).get());
        QCOMPARE(groups.size(), size_t(2));
        QCOMPARE(groups[1].order, std::optional<QString>("a1"));
        QCOMPARE(runTask(m_db->rules().countRules(1, RuleScene::custom).get()), 2);

        // Empty lists clear the custom setup. The cascade runs from a rule to its links and not
        // back, so rules that lose their last link must be deleted explicitly, or they would stay
        // in the table unseen.
        runTask(m_db->saveCustomOverride(1, {}, {}));
        QCOMPARE(runTask(m_db->proxyGroups().countOf(1).get()), 0);
        QCOMPARE(runTask(m_db->rules().customRules(1).get()).size(), size_t(0));
        // Rules 10 and 11 lost their last link; 12 is still linked to profile 2.
        const auto left = runTask(m_db->read<std::vector<qint64>>([](SqlConnection &c) {
            std::vector<qint64> ids;
            c.select(QStringLiteral("SELECT id FROM rules"), {}, [&](QSqlQuery &q) { ids.push_back(q.value(0).toLongLong()); });
            return ids;
        }));
        QCOMPARE(left, std::vector<qint64>{12});
    }

    // ---- watched queries ----------------------------------------------------------

    void watchedQueryFollowsCommits()
    {
        auto watch = m_db->profiles().watchAll();
        QSignalSpy updated(watch.get(), &WatchedQueryBase::updated);
        std::vector<size_t> seen;
        watch->onValue([&](const std::vector<Profile> &list) { seen.push_back(list.size()); });
        QTRY_COMPARE(updated.size(), 1);
        QCOMPARE(watch->value()->size(), size_t(0));

        // This commit is placed before the one to profiles, so by the time the second update
        // arrives a needless run for the scripts table would have raised the run count to 3.
        runTask(m_db->scripts().put(Script{1, QStringLiteral("s"), QDateTime::currentDateTime()}));
        runTask(m_db->profiles().put(profile(1, "A")));
        QTRY_COMPARE(updated.size(), 2);
        QCOMPARE(watch->value()->size(), size_t(1));
        QCOMPARE(watch->runs(), 2); // the scripts commit did not re-run it

        // Two profiles change in one commit, and the watcher sees one new list, 0, 1, 2 in all,
        // without a state from the middle of the batch.
        Batch batch;
        ProfilesDao::replaceAll(batch, {profile(1, "A"), profile(2, "B")});
        runTask(m_db->commit(std::move(batch)));
        QTRY_COMPARE(updated.size(), 3);
        QCOMPARE(watch->value()->size(), size_t(2));
        QCOMPARE(seen, (std::vector<size_t>{0, 1, 2}));

        // A failed write commits nothing and so re-runs nothing.
        injectFailureOn(*m_db, QStringLiteral("profiles"));
        QVERIFY(!failureOf([&] { runTask(m_db->profiles().put(profile(3, "C"))); }).isEmpty());
        // A later commit to an unrelated table must not bring out a change left over from the
        // failed write either; the run count stays at 3.
        runTask(m_db->scripts().put(Script{2, QStringLiteral("t"), QDateTime::currentDateTime()}));
        QCOMPARE(watch->runs(), 3);
    }

    void watchedQueryReportsFailureAndRecovers()
    {
        runTask(m_db->profiles().setAll({profile(1, "A")}));
        auto watch = m_db->rules().addedRules(1).watch();
        QSignalSpy updated(watch.get(), &WatchedQueryBase::updated);
        QSignalSpy failed(watch.get(), &WatchedQueryBase::failed);
        QTRY_COMPARE(updated.size(), 1);
        // The bad action is written with plain SQL, since a Rule built by the helpers would have a
        // valid one. The link is needed as well: without it the watched query for added rules
        // would not reach the row and would have nothing to fail on.
        runTask(m_db->write<Done>({kRulesTable}, [](SqlConnection &c) {
            c.change(QStringLiteral("INSERT INTO rules (id, rule_action) VALUES (1, 'NOPE')"));
            c.change(QStringLiteral("INSERT INTO profile_rule_mapping (id, profile_id, rule_id, scene) "
                                    "VALUES ('1_1_added', 1, 1, 'added')"));
            return Done{};
        }));
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(watch->lastError().contains(QStringLiteral("NOPE")));
        // The failed run does not end the watch. Deleting the rule, whose link goes by cascade, is
        // another commit to a watched table, and the next run succeeds with an empty list.
        runTask(m_db->rules().deleteRules({1}));
        QTRY_COMPARE(updated.size(), 2);
        QCOMPARE(watch->value()->size(), size_t(0));
    }
};

QV_TEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
