/*
 * Runs SQLite work on a one-thread pool, so callers never touch the connection: post() queues a
 * function, the worker opens the database if needed, runs it and hands an exception back as the
 * future's value. Work that names written tables gets a transaction and, once committed, a
 * tablesChanged signal, which makes watched queries over those tables read again. A batch collects
 * steps with their tables so that they succeed or fail together. A counter of posted writes,
 * shared under a mutex, lets a reader notice a write queued after it took its mark.
 */
#include "storage/app_database.h"

#include "model/l10n/msg.h"
#include "storage/app_paths.h"
#include "storage/daos.h"
#include "storage/private_files.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSqlError>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

Q_LOGGING_CATEGORY(lcDb, "quorvel.database")

namespace qv {

namespace {

QString quoted(const QString &name)
{
    return u'"' + name + u'"';
}

// Code 13 gets the translated disk-full text first and SQLite's own text in brackets; in both
// cases the statement follows, so the log shows which SQL failed.
[[noreturn]] void failStatement(const QSqlQuery &q, const QString &sql)
{
    QString text = q.lastError().text();
    // SQLITE_FULL: the user is told what to do about it, in their language.
    if (q.lastError().nativeErrorCode() == QLatin1String("13"))
        text = msg::diskFull() + QStringLiteral(" (") + text + u')';
    throw DatabaseError(text + QStringLiteral(" (in: ") + sql + u')');
}

std::unique_ptr<AppDatabase> &databaseSlot()
{
    static std::unique_ptr<AppDatabase> db;
    return db;
}

} // namespace

// ---- SqlConnection ---------------------------------------------------------------

SqlConnection::SqlConnection(const QString &connectionName) : m_name(connectionName) {}

// The cached statements must go before the owner removes the connection by name, because a live
// QSqlQuery still uses the driver.
SqlConnection::~SqlConnection()
{
    clearCache();
}

// Looks the handle up by name instead of keeping one as a member, since a stored copy would still
// be in use when removeDatabase() is called. The false keeps the lookup from opening a closed
// database.
QSqlDatabase SqlConnection::database() const
{
    return QSqlDatabase::database(m_name, false);
}

void SqlConnection::clearCache()
{
    m_statements.clear();
}

// Prepares each SQL text once and reuses the statement, so the returned query is shared: running
// the same text again resets it, and clearCache() destroys it. Callers that stop reading early
// should finish() it, as change() and scalar() do.
QSqlQuery &SqlConnection::run(const QString &sql, const QVariantList &args)
{
    auto &slotRef = m_statements[sql];
    if (!slotRef) {
        auto q = std::make_shared<QSqlQuery>(database());
        q->setForwardOnly(true);
        if (!q->prepare(sql))
            failStatement(*q, sql);
        // Stored only after prepare() succeeded. After a failure the slot stays null, so the next
        // call with this text prepares it afresh.
        slotRef = std::move(q);
    }
    QSqlQuery &q = *slotRef;
    for (int i = 0; i < args.size(); ++i)
        q.bindValue(i, args[i]);
    if (!q.exec())
        failStatement(q, sql);
    return q;
}

int SqlConnection::change(const QString &sql, const QVariantList &args)
{
    QSqlQuery &q = run(sql, args);
    // Read before finish(), which resets the cached statement so that it does not stay open;
    // SQLite refuses a VACUUM, for one, while another statement is in progress.
    const int n = q.numRowsAffected();
    q.finish();
    return n;
}

// Gives the first column of the first row; no row and a NULL both come back as 0, so a caller
// cannot tell them from a stored zero.
qint64 SqlConnection::scalar(const QString &sql, const QVariantList &args)
{
    QSqlQuery &q = run(sql, args);
    qint64 v = 0;
    if (q.next())
        v = q.value(0).toLongLong();
    q.finish();
    return v;
}

// Inserts a row or, if the key exists, overwrites just the columns given. For key id and the
// columns id and name, the SQL ends in ON CONFLICT ("id") DO UPDATE SET "name" = excluded."name".
// With the key as the sole column there is nothing to update, so the conflict does NOTHING.
qint64 SqlConnection::upsertColumns(const QString &table, const QString &key, const ColumnValues &values,
                                    bool reportRowId)
{
    QStringList names, marks, updates;
    QVariantList args;
    for (const auto &[name, value] : values) {
        names << quoted(name);
        marks << QStringLiteral("?");
        if (name != key)
            updates << quoted(name) + QStringLiteral(" = excluded.") + quoted(name);
        args << value;
    }
    QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (%4) DO ")
                      .arg(quoted(table), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")),
                           quoted(key));
    sql += updates.isEmpty() ? QStringLiteral("NOTHING") : QStringLiteral("UPDATE SET ") + updates.join(QStringLiteral(", "));
    change(sql, args);
    return reportRowId ? scalar(QStringLiteral("SELECT last_insert_rowid()")) : 0;
}

int SqlConnection::updateColumns(const QString &table, const ColumnValues &values, const QString &where,
                                 const QVariantList &whereArgs)
{
    // An empty SET list would be a syntax error, so no columns means no statement and 0 rows
    // changed.
    if (values.empty())
        return 0;
    QStringList sets;
    QVariantList args;
    for (const auto &[name, value] : values) {
        sets << quoted(name) + QStringLiteral(" = ?");
        args << value;
    }
    // Placeholders are bound by position: the SET values come first, then those of the WHERE text.
    // With two columns and one condition, the condition's value is the third.
    args << whereArgs;
    return change(QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(quoted(table), sets.join(QStringLiteral(", ")), where),
                  args);
}

// ---- Batch -----------------------------------------------------------------------

void Batch::add(QSet<QString> tables, Step step)
{
    m_tables.unite(tables);
    m_steps.push_back(std::move(step));
}

// Only records the deletion; it runs later on the worker, so the table, condition and values are
// captured by value.
void Batch::deleteWhere(const QString &table, QString where, QVariantList args)
{
    add({table}, [table, where = std::move(where), args = std::move(args)](SqlConnection &db) {
        db.change(QStringLiteral("DELETE FROM %1 WHERE %2").arg(quoted(table), where), args);
    });
}

// ---- WatchedQueryBase ------------------------------------------------------------

WatchedQueryBase::WatchedQueryBase(AppDatabase *db, QSet<QString> tables, QObject *parent)
    : QObject(parent), m_db(db), m_tables(std::move(tables))
{
    // The signal is emitted on the worker thread, so Qt queues it to the thread this object lives
    // in, and the running and dirty flags need no lock.
    connect(db, &AppDatabase::tablesChanged, this, &WatchedQueryBase::onTablesChanged);
}

void WatchedQueryBase::start()
{
    // Started from the next turn of the event loop, so the derived object is
    // complete and the caller can connect to the signals first.
    QMetaObject::invokeMethod(this, [this] { drive(); }, Qt::QueuedConnection);
    // Set before the queued drive() begins, so a change arriving in between only marks the query
    // dirty instead of starting a second loop beside the first.
    m_running = true;
}

void WatchedQueryBase::onTablesChanged(const QSet<QString> &tables)
{
    if (!tables.intersects(m_tables))
        return;
    if (m_running) {
        m_dirty = true;
        return;
    }
    m_running = true;
    drive();
}

// Runs the query until no change arrived during the last run. However many changes come in while
// one run is under way, they cost a single further run.
QCoro::Task<> WatchedQueryBase::drive()
{
    QPointer<WatchedQueryBase> alive(this);
    do {
        // Cleared before the read, not after it: a change during the read must survive to the loop
        // condition, or its rows would be missed.
        m_dirty = false;
        ++m_runs;
        co_await runOnce();
        // The object may be deleted while the read is awaited; from then on no member may be
        // touched, not even the loop condition.
        if (!alive)
            co_return;
    } while (m_dirty);
    m_running = false;
}

quint64 WatchedQueryBase::readMark() const
{
    return m_db ? m_db->writeMark() : 0;
}

// Tells whether one of the watched tables had a write posted after the mark was taken. With mark
// 4, a write counted as 5 to a watched table gives true; one counted as 4 does not.
bool WatchedQueryBase::overtaken(quint64 mark)
{
    if (!m_db || !m_db->writtenSince(m_tables, mark))
        return false;
    // Read again behind that write; its commit, when it comes, only asks
    // for one run more.
    m_dirty = true;
    return true;
}

void WatchedQueryBase::reportError(const QString &message)
{
    m_lastError = message;
    emit failed(message);
}

// ---- AppDatabase -----------------------------------------------------------------

AppDatabase::AppDatabase(QString filePath, QObject *parent) : QObject(parent), m_path(std::move(filePath))
{
    // Qt keeps connection names in one process-wide registry, so each object needs its own, even
    // for the same file.
    static QAtomicInteger<quint64> counter;
    m_connectionName = QStringLiteral("quorvel-db-%1").arg(counter.fetchAndAddRelaxed(1));
    // One thread gives two guarantees: work runs in the order it was posted, and the connection is
    // used only by the thread that opened it, as Qt requires. Without expiry an idle worker is not
    // replaced by a new thread that could not use the connection.
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

// Closing is queued behind work already posted, so pending writes still run; waiting keeps the
// members alive until the worker is done with them.
AppDatabase::~AppDatabase()
{
    (void)QtConcurrent::run(&m_pool, [this] { closeOnWorker(); });
    m_pool.waitForDone();
}

AppDatabase &AppDatabase::instance()
{
    auto &s = databaseSlot();
    if (!s)
        s = std::make_unique<AppDatabase>(AppPaths::instance().databaseFilePath());
    return *s;
}

// Replacing the instance destroys the former one, which waits for its queued work; references to
// it are invalid afterwards. After a null, instance() builds the default database again.
void AppDatabase::installInstance(std::unique_ptr<AppDatabase> db)
{
    databaseSlot() = std::move(db);
}

// Called at the start of each posted piece of work and returns at once when open. A failure leaves
// m_connection null, so the next work tries again, as it also does after close().
void AppDatabase::openOnWorker()
{
    if (m_connection)
        return;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // SQLite gives its journal (and the -wal and -shm files of a database an
    // earlier build switched to WAL) the mode of the database file, so a
    // private database file keeps the whole database private; -wal and -shm
    // are tightened as well in case an earlier build left them open.
    for (const QString &path : {m_path, m_path + QStringLiteral("-wal"), m_path + QStringLiteral("-shm")}) {
        // The database file itself is made here if absent, so that it is private before SQLite
        // writes to it; the side files are touched only if they exist.
        if (path != m_path && !QFileInfo::exists(path))
            continue;
        if (const Result<void> made = ensurePrivateFile(path); !made.isSuccess())
            throw DatabaseError(QStringLiteral("Cannot open the database %1: %2").arg(m_path, made.message));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        db.setDatabaseName(m_path);
        if (!db.open()) {
            const QString reason = db.lastError().text();
            // Drops this handle before the name is removed, since Qt warns about a connection
            // still in use; the error text was copied first for the same reason.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connectionName);
            throw DatabaseError(QStringLiteral("Cannot open the database %1: %2").arg(m_path, reason));
        }
    }
    auto connection = std::make_unique<SqlConnection>(m_connectionName);
    try {
        // The schema declares its links and groups "ON DELETE CASCADE";
        // SQLite honours that only with foreign keys on, and without them
        // deleting a profile or a rule would leave its links and groups
        // behind. The journal stays SQLite's default: one connection on one
        // worker has no readers to overlap with a writer.
        connection->change(QStringLiteral("PRAGMA foreign_keys = ON"));
        const qint64 version = connection->scalar(QStringLiteral("PRAGMA user_version"));
        if (version != kSchemaVersion) {
            QSqlDatabase db = connection->database();
            if (!db.transaction())
                throw DatabaseError(db.lastError().text());
            try {
                // Version 0 is a new file; a later version (2 or more) is
                // opened as it is and marked 1, as this build knows no upgrade.
                if (version == 0)
                    for (const QString &statement : schemaStatements())
                        connection->change(statement);
                connection->change(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
                connection->clearCache();
                if (!db.commit())
                    throw DatabaseError(db.lastError().text());
            } catch (...) {
                // A statement that failed was never finished, so the cache is emptied before the
                // rollback.
                connection->clearCache();
                db.rollback();
                throw;
            }
        }
    } catch (const DatabaseError &e) {
        connection.reset();
        QSqlDatabase::removeDatabase(m_connectionName);
        throw DatabaseError(QStringLiteral("Cannot open the database %1: %2").arg(m_path, e.message()));
    }
    m_connection = std::move(connection);
}

void AppDatabase::closeOnWorker()
{
    if (!m_connection)
        return;
    // The order matters: first the statements, then the handle in its own block, and only then the
    // name, which must have no users left.
    m_connection.reset();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

// Number of writes posted so far. Taken before a read, it is what writtenSince() later compares
// with the last write to each table; a table never written counts as 0.
quint64 AppDatabase::writeMark() const
{
    QMutexLocker lock(&m_marksLock);
    return m_writesPosted;
}

bool AppDatabase::writtenSince(const QSet<QString> &tables, quint64 mark) const
{
    QMutexLocker lock(&m_marksLock);
    return std::any_of(tables.begin(), tables.end(), [&](const QString &t) { return m_lastWriteTo.value(t) > mark; });
}

// An empty set of tables means a read: no transaction, no count and no signal. Exceptions,
// including a failure to open, become the future's value, so the caller has to look at it. A write
// that fails stays counted, which costs a watcher at most a needless read.
QFuture<std::exception_ptr> AppDatabase::post(std::function<void(SqlConnection &)> work, QSet<QString> writes)
{
    if (!writes.isEmpty()) {
        // Counted before it is queued, so a read posted after this point
        // never takes it for a write it missed.
        QMutexLocker lock(&m_marksLock);
        ++m_writesPosted;
        for (const QString &table : writes)
            m_lastWriteTo[table] = m_writesPosted;
    }
    return QtConcurrent::run(&m_pool, [this, work = std::move(work), writes = std::move(writes)]() -> std::exception_ptr {
        try {
            openOnWorker();
            SqlConnection &c = *m_connection;
            if (writes.isEmpty()) {
                work(c);
                return nullptr;
            }
            QSqlDatabase db = c.database();
            if (!db.transaction())
                throw DatabaseError(QStringLiteral("Cannot begin a transaction: ") + db.lastError().text());
            try {
                work(c);
                if (!db.commit())
                    throw DatabaseError(QStringLiteral("Cannot commit: ") + db.lastError().text());
            } catch (...) {
                db.rollback();
                throw;
            }
            // Emitted only after the commit, so a query run in answer to it finds the new rows; a
            // rolled-back write announces nothing.
            emit tablesChanged(writes);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
}

QCoro::Task<> AppDatabase::commit(Batch batch)
{
    if (batch.isEmpty())
        return []() -> QCoro::Task<> { co_return; }();
    // The batch is gone when this function returns, before the worker may have started, so the
    // steps live in shared storage that the queued function keeps alive.
    auto steps = std::make_shared<std::vector<Batch::Step>>(batch.steps());
    return voided(write<Done>(batch.tables(), [steps](SqlConnection &db) {
        for (const auto &step : *steps)
            step(db);
        return Done{};
    }));
}

// Queued behind earlier work like the destructor's closing, but the object stays usable: the next
// posted work opens the database again.
QCoro::Task<> AppDatabase::close()
{
    auto future = QtConcurrent::run(&m_pool, [this]() -> std::exception_ptr {
        closeOnWorker();
        return nullptr;
    });
    return voided(dbdetail::awaitResult<Done>(std::move(future), std::make_shared<std::optional<Done>>(Done{})));
}

QCoro::Task<qint64> AppDatabase::userVersion()
{
    return read<qint64>([](SqlConnection &db) { return db.scalar(QStringLiteral("PRAGMA user_version")); });
}

// This and the four accessors below create their object on first use and keep it, so the
// references stay valid as long as the database object does.
ProfilesDao &AppDatabase::profiles()
{
    if (!m_profiles)
        m_profiles = std::make_unique<ProfilesDao>(this);
    return *m_profiles;
}

ScriptsDao &AppDatabase::scripts()
{
    if (!m_scripts)
        m_scripts = std::make_unique<ScriptsDao>(this);
    return *m_scripts;
}

RulesDao &AppDatabase::rules()
{
    if (!m_rules)
        m_rules = std::make_unique<RulesDao>(this);
    return *m_rules;
}

ProxyGroupsDao &AppDatabase::proxyGroups()
{
    if (!m_proxyGroups)
        m_proxyGroups = std::make_unique<ProxyGroupsDao>(this);
    return *m_proxyGroups;
}

IconRecordsDao &AppDatabase::iconRecords()
{
    if (!m_iconRecords)
        m_iconRecords = std::make_unique<IconRecordsDao>(this);
    return *m_iconRecords;
}

namespace {

// Rows of a restore whose owner is missing, left out of it.
struct LeftOutRows {
    int links = 0;
    int groups = 0;
};

// Waits for the commit before reading the counts, which the worker fills in; if the commit throws,
// nothing is logged. Both arguments are taken by value so that they outlive the caller.
QCoro::Task<> reportLeftOut(QCoro::Task<> committing, std::shared_ptr<LeftOutRows> leftOut)
{
    co_await std::move(committing);
    if (leftOut->links > 0 || leftOut->groups > 0)
        qCWarning(lcDb).nospace() << "restore left out " << leftOut->links << " rule link(s) and " << leftOut->groups
                                  << " proxy group(s) whose profile or rule does not exist";
}

} // namespace

QCoro::Task<> AppDatabase::restore(std::vector<Profile> profiles, std::vector<Script> scripts, std::vector<Rule> rules,
                                   std::vector<ProfileRuleLink> links, std::vector<ProxyGroup> groups, bool replace)
{
    if (profiles.empty() && scripts.empty() && rules.empty() && links.empty())
        return commit(Batch{});
    // The steps run in the order they are added, within one transaction. The deferral must come
    // first and lasts just for that transaction, as SQLite switches it off at commit or rollback.
    Batch batch;
    // The rows come from databases that did not enforce the foreign keys
    // (an archive, the legacy settings): deleted rules and profiles left
    // their links and groups behind, and a legacy disabled-rule id may name
    // a script or a profile. The checks wait for the end of the batch, where
    // such rows are dropped, so one of them does not cost the whole restore.
    batch.add({}, [](SqlConnection &db) { db.run(QStringLiteral("PRAGMA defer_foreign_keys = ON")); });
    // The flag decides only how profiles are written: replaced as a whole or upserted row by row.
    // Scripts, rules, links and groups take the same path in both cases.
    if (replace) {
        ProfilesDao::replaceAll(batch, profiles);
    } else {
        std::vector<ProfilesCompanion> rows;
        rows.reserve(profiles.size());
        for (const auto &p : profiles)
            rows.push_back(toCompanion(p));
        ProfilesDao::upsertAll(batch, rows);
    }
    ScriptsDao::replaceAll(batch, scripts);
    RulesDao::replaceAll(batch, rules, links);
    ProxyGroupsDao::replaceGroups(std::nullopt, batch, groups);
    auto leftOut = std::make_shared<LeftOutRows>();
    // Must stay the last step: it compares with the profiles and rules as restored, and rows left
    // without an owner would make the commit fail. A NULL profile id is no missing owner: a link
    // with rule 7 and no profile stays if rule 7 exists, and is deleted and counted if it does
    // not.
    batch.add({kLinksTable, kProxyGroupsTable}, [leftOut](SqlConnection &db) {
        leftOut->links = db.change(QStringLiteral(
            "DELETE FROM \"profile_rule_mapping\" WHERE \"rule_id\" NOT IN (SELECT \"id\" FROM \"rules\") "
            "OR (\"profile_id\" IS NOT NULL AND \"profile_id\" NOT IN (SELECT \"id\" FROM \"profiles\"))"));
        leftOut->groups = db.change(
            QStringLiteral("DELETE FROM \"proxy_groups\" WHERE \"profile_id\" IS NOT NULL "
                           "AND \"profile_id\" NOT IN (SELECT \"id\" FROM \"profiles\")"));
    });
    auto committing = commit(std::move(batch));
    return reportLeftOut(std::move(committing), std::move(leftOut));
}

// VACUUM cannot run inside a transaction, so this goes through read() although it writes a file.
// SQLite reports an error if the target already exists and is not empty.
QCoro::Task<> AppDatabase::copyTo(QString path)
{
    return voided(read<Done>([path](SqlConnection &db) {
        db.change(QStringLiteral("VACUUM INTO ?"), {path});
        return Done{};
    }));
}

// Groups and rules of the profile go into one batch, so a failure in either leaves both as they
// were.
QCoro::Task<> AppDatabase::saveCustomOverride(qint64 profileId, std::vector<ProxyGroup> groups, std::vector<Rule> rules)
{
    Batch batch;
    ProxyGroupsDao::replaceGroups(profileId, batch, groups);
    RulesDao::replaceCustomRules(batch, profileId, rules);
    return commit(std::move(batch));
}

} // namespace qv
