#pragma once
// The application database "database.sqlite": one connection, owned by a
// worker thread of its own, opened by the first statement. Callers on the UI
// thread post work to that thread and co_await the result; SQLite never runs
// on the UI thread.
//
//   AppDatabase db(path);
//   auto profiles = co_await db.profiles().all().get();
//   auto watch = db.profiles().watchAll(this);          // re-runs after every commit to "profiles"
//   connect(watch.get(), &WatchedQueryBase::updated, ...); // or watch->onValue(...)
//
// Opening: foreign keys on (SQLite's default journal), then the schema: a file whose
// user_version is not 1 gets every table and index created (each
// "IF NOT EXISTS") and user_version 1 written, all in one transaction, so an
// interrupted first start leaves either nothing or everything.

#include "storage/db_rows.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

// A placeholder result for writes that yield nothing.
struct Done {
    bool operator==(const Done &) const = default;
};

class ProfilesDao;
class ScriptsDao;
class RulesDao;
class ProxyGroupsDao;
class IconRecordsDao;

// The open connection, used only on the database's worker thread.
class SqlConnection {
public:
    explicit SqlConnection(const QString &connectionName);
    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    [[nodiscard]] QSqlDatabase database() const;

    // Runs a statement (prepared once per SQL text and reused) with
    // positional arguments; fails with DatabaseError. The returned query is
    // positioned before its first row.
    QSqlQuery &run(const QString &sql, const QVariantList &args = {});
    // Rows changed by a statement.
    int change(const QString &sql, const QVariantList &args = {});
    // Each row of a SELECT.
    template <class F>
    void select(const QString &sql, const QVariantList &args, F onRow)
    {
        QSqlQuery &q = run(sql, args);
        while (q.next())
            onRow(q);
        q.finish();
    }
    qint64 scalar(const QString &sql, const QVariantList &args = {});

    // Insert-or-update on the table's primary key of the present columns;
    // returns last_insert_rowid() after the statement (unchanged when an
    // existing row was updated).
    template <class Raw>
    qint64 upsert(const Companion<Raw> &companion, bool reportRowId = true)
    {
        return upsertColumns(QLatin1String(Table<Raw>::name), QLatin1String(Table<Raw>::key), companion.values(),
                             reportRowId);
    }
    // Batches pass `reportRowId` false to save a statement per row.
    qint64 upsertColumns(const QString &table, const QString &key, const ColumnValues &values,
                         bool reportRowId = true);
    // UPDATE of the present columns on the rows matching `where`.
    template <class Raw>
    int update(const Companion<Raw> &companion, const QString &where, const QVariantList &args)
    {
        return updateColumns(QLatin1String(Table<Raw>::name), companion.values(false), where, args);
    }
    int updateColumns(const QString &table, const ColumnValues &values, const QString &where,
                      const QVariantList &args);

    void clearCache();

private:
    QString m_name;
    QHash<QString, std::shared_ptr<QSqlQuery>> m_statements;
};

// Statements collected to run, in the order added, as one transaction.
class Batch {
public:
    using Step = std::function<void(SqlConnection &)>;

    void add(QSet<QString> tables, Step step);
    template <class Raw>
    void upsert(Companion<Raw> companion)
    {
        // Checked here, so a companion without a required column fails
        // before anything runs.
        (void)companion.values();
        add({QLatin1String(Table<Raw>::name)}, [c = std::move(companion)](SqlConnection &db) { db.upsert(c, false); });
    }
    void deleteWhere(const QString &table, QString where, QVariantList args);

    [[nodiscard]] bool isEmpty() const { return m_steps.empty(); }
    [[nodiscard]] const QSet<QString> &tables() const { return m_tables; }
    [[nodiscard]] const std::vector<Step> &steps() const { return m_steps; }

private:
    std::vector<Step> m_steps;
    QSet<QString> m_tables;
};

class AppDatabase;

// A watched query: runs at once and again after every commit that writes a
// table it reads. Bursts of commits while a run is under way cause one more
// run, not one per commit. A result is handed on only when no write to its
// tables was posted while it was read: such a write runs after the read on
// the one worker, and whoever posted it may already show its change (the
// notifiers publish before they write), so the older rows would take that
// change back until the next result. The run is made again instead.
class WatchedQueryBase : public QObject {
    Q_OBJECT
public:
    WatchedQueryBase(AppDatabase *db, QSet<QString> tables, QObject *parent);
    [[nodiscard]] const QString &lastError() const { return m_lastError; }
    [[nodiscard]] int runs() const { return m_runs; }
    // A run is under way or due (one that a commit overtook runs again).
    [[nodiscard]] bool isRunning() const { return m_running; }

signals:
    // A fresh result is available (value()).
    void updated();
    void failed(const QString &message);

protected:
    void start();
    virtual QCoro::Task<> runOnce() = 0;
    void reportError(const QString &message);
    // Taken just before a read is posted.
    [[nodiscard]] quint64 readMark() const;
    // Whether a write to the query's tables was posted after `mark`; the
    // run is then made again.
    [[nodiscard]] bool overtaken(quint64 mark);

private:
    QCoro::Task<> drive();
    void onTablesChanged(const QSet<QString> &tables);

    QPointer<AppDatabase> m_db;
    QSet<QString> m_tables;
    bool m_running = false;
    bool m_dirty = false;
    int m_runs = 0;
    QString m_lastError;
};

template <class T>
class WatchedQuery final : public WatchedQueryBase {
public:
    WatchedQuery(AppDatabase *db, QSet<QString> tables, std::function<QCoro::Task<T>()> run, QObject *parent)
        : WatchedQueryBase(db, std::move(tables), parent), m_run(std::move(run))
    {
        start();
    }

    [[nodiscard]] const std::optional<T> &value() const { return m_value; }
    // Called with every fresh result (at once when one is already there).
    void onValue(std::function<void(const T &)> callback)
    {
        m_callbacks.push_back(std::move(callback));
        if (m_value)
            m_callbacks.back()(*m_value);
    }

protected:
    QCoro::Task<> runOnce() override
    {
        QPointer<WatchedQueryBase> alive(this);
        const quint64 mark = readMark();
        try {
            T result = co_await m_run();
            if (!alive || overtaken(mark))
                co_return;
            m_value = std::move(result);
            for (const auto &cb : m_callbacks)
                cb(*m_value);
            emit updated();
        } catch (const std::exception &e) {
            if (alive)
                reportError(QString::fromUtf8(e.what()));
        }
    }

private:
    std::function<QCoro::Task<T>()> m_run;
    std::optional<T> m_value;
    std::vector<std::function<void(const T &)>> m_callbacks;
};

// A statement that can be run once or watched.
template <class T>
class Query {
public:
    Query(AppDatabase *db, QSet<QString> tables, std::function<T(SqlConnection &)> body)
        : m_db(db), m_tables(std::move(tables)), m_body(std::move(body))
    {
    }
    QCoro::Task<T> get() const;
    [[nodiscard]] std::unique_ptr<WatchedQuery<T>> watch(QObject *parent = nullptr) const
    {
        auto copy = *this;
        return std::make_unique<WatchedQuery<T>>(m_db, m_tables, [copy] { return copy.get(); }, parent);
    }
    [[nodiscard]] const QSet<QString> &tables() const { return m_tables; }
    [[nodiscard]] const std::function<T(SqlConnection &)> &body() const { return m_body; }

private:
    AppDatabase *m_db;
    QSet<QString> m_tables;
    std::function<T(SqlConnection &)> m_body;
};

class AppDatabase : public QObject {
    Q_OBJECT
public:
    // Nothing is opened until the first statement.
    explicit AppDatabase(QString filePath, QObject *parent = nullptr);
    // Waits for the statements already posted, then closes the connection.
    ~AppDatabase() override;

    // The process-wide database over AppPaths::instance().databaseFilePath().
    static AppDatabase &instance();
    static void installInstance(std::unique_ptr<AppDatabase> db);

    [[nodiscard]] const QString &filePath() const { return m_path; }

    // Runs `body` on the worker (after the open) and yields its result.
    template <class T>
    QCoro::Task<T> read(std::function<T(SqlConnection &)> body);
    // Runs `body` in one transaction on the worker; after the commit the
    // watched queries over `tables` run again. A failure rolls everything back.
    template <class T>
    QCoro::Task<T> write(QSet<QString> tables, std::function<T(SqlConnection &)> body);
    // Commits a batch as one transaction (an empty batch does nothing).
    QCoro::Task<> commit(Batch batch);

    // Counts the writes posted so far (from any thread): a read posted at
    // `mark` runs before every write to `tables` that writtenSince names, so
    // its rows miss their changes.
    [[nodiscard]] quint64 writeMark() const;
    [[nodiscard]] bool writtenSince(const QSet<QString> &tables, quint64 mark) const;

    // Closes the connection; a later statement opens it again.
    QCoro::Task<> close();
    QCoro::Task<qint64> userVersion();
    // A consistent copy of the whole database in the new file `path`
    // ("VACUUM INTO" on the worker, so it never races the connection's writes).
    QCoro::Task<> copyTo(QString path);

    ProfilesDao &profiles();
    ScriptsDao &scripts();
    RulesDao &rules();
    ProxyGroupsDao &proxyGroups();
    IconRecordsDao &iconRecords();

    // Stores what a backup or the legacy conversion brought, in one batch:
    // profiles (replacing the whole list with `replace`, else upserted), then
    // scripts, rules with their links, and proxy groups, each replaced as a
    // whole. Links and groups whose profile or rule is not there once the
    // rows are in are left out (and counted in the log); the rest is stored.
    // Nothing happens when profiles, scripts, rules and links are all empty.
    QCoro::Task<> restore(std::vector<Profile> profiles, std::vector<Script> scripts, std::vector<Rule> rules,
                          std::vector<ProfileRuleLink> links, std::vector<ProxyGroup> groups, bool replace = false);
    // One profile's custom override (its groups and custom rules), in one batch.
    QCoro::Task<> saveCustomOverride(qint64 profileId, std::vector<ProxyGroup> groups, std::vector<Rule> rules);

signals:
    // Emitted on the database's own thread after a commit, with the tables written.
    void tablesChanged(const QSet<QString> &tables);

private:
    // Runs `work` on the worker after the open; the failure travels back as
    // a pointer because QFuture only carries QException.
    QFuture<std::exception_ptr> post(std::function<void(SqlConnection &)> work, QSet<QString> writes);
    void openOnWorker();
    void closeOnWorker();

    QString m_path;
    QString m_connectionName;
    mutable QMutex m_marksLock;
    quint64 m_writesPosted = 0;
    QHash<QString, quint64> m_lastWriteTo; // table -> writesPosted when its last write was posted
    QThreadPool m_pool; // one thread, never expiring: the connection's owner
    std::unique_ptr<SqlConnection> m_connection; // touched only on the worker
    std::unique_ptr<ProfilesDao> m_profiles;
    std::unique_ptr<ScriptsDao> m_scripts;
    std::unique_ptr<RulesDao> m_rules;
    std::unique_ptr<ProxyGroupsDao> m_proxyGroups;
    std::unique_ptr<IconRecordsDao> m_iconRecords;
};

inline QCoro::Task<> voided(QCoro::Task<Done> task)
{
    return task.then([](const Done &) {});
}

namespace dbdetail {
// The awaiting half of read() and write(). Those two are plain functions
// that post the work before any coroutine frame exists: moving a coroutine's
// own parameters into a capture is something GCC 12 miscompiles.
template <class T>
QCoro::Task<T> awaitResult(QFuture<std::exception_ptr> future, std::shared_ptr<std::optional<T>> result)
{
    const std::exception_ptr error = co_await future;
    if (error)
        std::rethrow_exception(error);
    co_return std::move(**result);
}
} // namespace dbdetail

template <class T>
QCoro::Task<T> AppDatabase::read(std::function<T(SqlConnection &)> body)
{
    auto result = std::make_shared<std::optional<T>>();
    auto future = post([body = std::move(body), result](SqlConnection &db) { result->emplace(body(db)); }, {});
    return dbdetail::awaitResult<T>(std::move(future), std::move(result));
}

template <class T>
QCoro::Task<T> AppDatabase::write(QSet<QString> tables, std::function<T(SqlConnection &)> body)
{
    auto result = std::make_shared<std::optional<T>>();
    auto future = post([body = std::move(body), result](SqlConnection &db) { result->emplace(body(db)); },
                       std::move(tables));
    return dbdetail::awaitResult<T>(std::move(future), std::move(result));
}

template <class T>
QCoro::Task<T> Query<T>::get() const
{
    return m_db->read<T>(m_body);
}



} // namespace qv
