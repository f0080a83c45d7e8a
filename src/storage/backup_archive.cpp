#include "storage/backup_archive.h"

#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/util_files.h"
#include "model/utils.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"
#include "storage/daos.h"
#include "storage/legacy_migration.h"
#include "storage/preferences_store.h"
#include "storage/db_rows.h"
#include "storage/private_files.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/quazipnewinfo.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <unistd.h>
#include <memory>

Q_LOGGING_CATEGORY(lcBackup, "quorvel.backup")

namespace qv {

namespace {

const QString kConfigEntry = QStringLiteral("config.json");
const QString kDatabaseEntry = QStringLiteral("database.sqlite");
const QString kProfilesDir = QStringLiteral("profiles");
const QString kScriptsDir = QStringLiteral("scripts");
// Where a legacy archive's converted files wait inside the scratch directory.
const QString kConvertedDir = QStringLiteral("converted");
constexpr qint64 kChunk = 64 * 1024;
// More schema objects than a database of ours has, by far.
constexpr qsizetype kMaxSchemaObjects = 64;
// The tables a restore reads; the cache of icon addresses is not restored.
const QStringList kRestoredTables{QStringLiteral("profiles"), QStringLiteral("scripts"), QStringLiteral("rules"),
                                  QStringLiteral("profile_rule_mapping"), QStringLiteral("proxy_groups")};
// A ZIP without entries is only its end record.
constexpr qint64 kEmptyZipBytes = 22;

// Unix file types in the upper half of an entry's external attributes.
constexpr quint32 kTypeMask = 0170000;
constexpr quint32 kRegular = 0100000;
constexpr quint32 kDirectory = 0040000;

// Runs `work` on the thread pool and resumes the caller with its result.
template <class T, class F>
QCoro::Task<T> onBackupWorker(F work)
{
    auto result = std::make_shared<std::optional<T>>();
    auto future = QtConcurrent::run([work = std::move(work), result]() -> std::exception_ptr {
        try {
            result->emplace(work());
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
    return dbdetail::awaitResult<T>(std::move(future), std::move(result));
}

// A worker's progress, handed to the application's thread while the
// operation runs; reports are thinned to whole per-mille steps.
class ProgressRelay {
public:
    ProgressRelay(BackupProgress report, BackupStep step) : m_report(std::move(report)), m_step(step) {}
    void close() { *m_open = false; }
    [[nodiscard]] std::function<void(qint64, qint64)> forWorker() const
    {
        if (!m_report)
            return {};
        auto last = std::make_shared<qint64>(-1);
        return [report = m_report, step = m_step, open = m_open, last](qint64 done, qint64 total) {
            const qint64 mille = total > 0 ? done * 1000 / total : done;
            if (mille == *last)
                return;
            *last = mille;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [report, step, open, done, total] {
                    if (*open)
                        report(step, done, total);
                },
                Qt::QueuedConnection);
        };
    }

private:
    BackupProgress m_report;
    BackupStep m_step;
    std::shared_ptr<std::atomic_bool> m_open = std::make_shared<std::atomic_bool>(true);
};

template <class T>
QCoro::Task<T> closingRelay(QCoro::Task<T> task, std::shared_ptr<ProgressRelay> relay)
{
    std::exception_ptr failure;
    std::optional<T> value;
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    relay->close();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*value);
}

QString zipFailure(int code)
{
    return msg::archiveErrorNumber(QString::number(code));
}

// ---- writing ---------------------------------------------------------------------

// The file under the ZIP writer, and why writing to it failed: the file's
// own error (a full disk said as such) when it has one, else the ZIP code.
QString archivePathOf(QuaZip &zip)
{
    auto *file = qobject_cast<QFile *>(zip.getIoDevice());
    return file ? file->fileName() : zip.getZipName();
}

QString archiveWriteReason(QuaZip &zip, int zipCode)
{
    auto *file = qobject_cast<QFileDevice *>(zip.getIoDevice());
    if (file && noSpaceLeftFor(*file))
        return msg::diskFull();
    if (file && file->error() != QFileDevice::NoError)
        return file->errorString();
    return zipFailure(zipCode);
}

// `text` is the catalogue's sentence for the step, given the archive's path
// and the reason.
[[noreturn]] void failArchiveWrite(QuaZip &zip, const std::function<QString(const QString &, const QString &)> &text,
                                   int zipCode)
{
    const QString path = archivePathOf(zip);
    throw FileError(QStringLiteral("write_failed"), text(path, archiveWriteReason(zip, zipCode)), path);
}

// The catalogue's sentence about one entry, as failArchiveWrite takes it.
std::function<QString(const QString &, const QString &)> aboutEntry(
    QString (*text)(const QString &, const QString &, const QString &), const QString &entry)
{
    return [text, entry](const QString &path, const QString &reason) { return text(entry, path, reason); };
}

void addEntry(QuaZip &zip, const QuaZipNewInfo &info, QIODevice *source, const QByteArray &bytes,
              const std::function<void(qint64)> &advance)
{
    QuaZipFile out(&zip);
    if (!out.open(QIODevice::WriteOnly, info))
        failArchiveWrite(zip, aboutEntry(msg::archiveEntryNotAdded, info.name), out.getZipError());
    if (source) {
        QByteArray chunk;
        while (!(chunk = source->read(kChunk)).isEmpty()) {
            if (out.write(chunk) != chunk.size())
                failArchiveWrite(zip, aboutEntry(msg::archiveEntryNotWritten, info.name), out.getZipError());
            advance(chunk.size());
        }
        if (auto *file = qobject_cast<QFile *>(source); file && file->error() != QFileDevice::NoError)
            throw FileError(QStringLiteral("read_failed"),
                            msg::cannotReadFileReason(file->fileName(), file->errorString()), file->fileName());
    } else if (!bytes.isEmpty()) {
        if (out.write(bytes) != bytes.size())
            failArchiveWrite(zip, aboutEntry(msg::archiveEntryNotWritten, info.name), out.getZipError());
        advance(bytes.size());
    }
    out.close();
    if (out.getZipError() != 0)
        failArchiveWrite(zip, aboutEntry(msg::archiveEntryNotFinished, info.name), out.getZipError());
}

QuaZipNewInfo privateEntry(const QString &name, bool directory = false)
{
    QuaZipNewInfo info(name);
    info.dateTime = QDateTime::currentDateTime();
    info.setPermissions(directory ? (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
                                  : (QFile::ReadOwner | QFile::WriteOwner));
    return info;
}

void addFile(QuaZip &zip, const QString &entryName, const QString &path, const std::function<void(qint64)> &advance)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("open_failed"), msg::cannotReadFileReason(path, file.errorString()), path);
    QuaZipNewInfo info = privateEntry(entryName);
    info.dateTime = QFileInfo(path).lastModified();
    addEntry(zip, info, &file, {}, advance);
}

// The listed names of one directory that exist as regular files.
std::vector<QString> presentFiles(const QString &dir, const std::vector<QString> &names)
{
    std::vector<QString> out;
    for (const QString &name : names) {
        const QFileInfo info(childPath(dir, name));
        if (info.isFile() && !info.isSymLink())
            out.push_back(name);
    }
    return out;
}

// ---- reading ---------------------------------------------------------------------

// The entry kinds a backup holds; everything else in an archive is ignored.
bool isTakenEntry(const QString &name)
{
    if (name == kConfigEntry || name == kDatabaseEntry)
        return true;
    const QStringList parts = name.split(QLatin1Char('/'));
    return parts.size() == 2 && (parts[0] == kProfilesDir || parts[0] == kScriptsDir) && !parts[1].isEmpty();
}

// Why an entry name may not be unpacked anywhere, or empty.
QString unsafeName(const QString &name)
{
    if (name.isEmpty())
        return msg::backupEntryNoName();
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))
        || (name.size() > 1 && name[1] == QLatin1Char(':')))
        return msg::backupEntryAbsolutePath(name);
    if (name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return msg::backupEntryUnusualName(name);
    for (const QString &part : name.split(QLatin1Char('/')))
        if (part == QLatin1String(".."))
            return msg::backupEntryLeavesFolder(name);
    return {};
}

struct CheckedEntry {
    QString name;
    qint64 size = 0;
};

// Every entry is checked; the ones a backup holds are returned.
std::vector<CheckedEntry> checkedEntries(QuaZip &zip, const BackupLimits &limits)
{
    const QList<QuaZipFileInfo64> infos = zip.getFileInfoList64();
    if (zip.getZipError() != 0)
        throw InvalidBackupFile(msg::backupArchiveUnreadable(zipFailure(zip.getZipError())));
    if (infos.size() > limits.maxEntries)
        throw InvalidBackupFile(msg::backupTooManyEntries(QString::number(limits.maxEntries)));
    std::vector<CheckedEntry> taken;
    QSet<QString> seen;
    qint64 total = 0;
    for (const QuaZipFileInfo64 &info : infos) {
        if (const QString why = unsafeName(info.name); !why.isEmpty())
            throw InvalidBackupFile(why);
        if (seen.contains(info.name))
            throw InvalidBackupFile(msg::backupEntryTwice(info.name));
        seen.insert(info.name);
        const bool directory = info.name.endsWith(QLatin1Char('/'));
        const quint32 type = (info.externalAttr >> 16) & kTypeMask;
        if (type != 0 && type != kRegular
            && !(directory && type == kDirectory))
            throw InvalidBackupFile(msg::backupEntryNotPlain(info.name));
        if (info.flags & 1)
            throw InvalidBackupFile(msg::backupEntryEncrypted(info.name));
        if (info.method != 0 && info.method != 8)
            throw InvalidBackupFile(msg::backupEntryUnknownCompression(info.name));
        const qint64 size = qint64(std::min<quint64>(info.uncompressedSize, quint64(limits.maxTotalBytes) + 1));
        if (size > limits.maxEntryBytes)
            throw InvalidBackupFile(msg::backupEntryTooLarge(info.name));
        total += size;
        if (total > limits.maxTotalBytes)
            throw InvalidBackupFile(msg::backupUnpacksTooLarge(byteLimitText(limits.maxTotalBytes)));
        if (!directory && isTakenEntry(info.name))
            taken.push_back({info.name, size});
    }
    return taken;
}

void openForReading(QuaZip &zip)
{
    if (!QFileInfo(zip.getZipName()).isFile())
        throw InvalidBackupFile(msg::backupNoArchive());
    if (!zip.open(QuaZip::mdUnzip)) {
        // minizip refuses a ZIP with no entries at all; it is a ZIP, just
        // not a backup, and the user should learn that instead.
        QFile file(zip.getZipName());
        if (file.open(QIODevice::ReadOnly) && file.size() == kEmptyZipBytes && file.read(4) == QByteArrayView("PK\x05\x06"))
            throw InvalidBackupFile(msg::backupArchiveEmpty());
        throw InvalidBackupFile(msg::backupNotZip());
    }
}

// One entry into `target`, never more bytes than it declared or the limit allows.
void unpackEntry(QuaZip &zip, const CheckedEntry &entry, const QString &target, const BackupLimits &limits,
                 const std::function<void(qint64)> &advance)
{
    if (!zip.setCurrentFile(entry.name, QuaZip::csSensitive))
        throw InvalidBackupFile(msg::backupEntryNotFound(entry.name));
    QuaZipFile in(&zip);
    if (!in.open(QIODevice::ReadOnly))
        throw InvalidBackupFile(msg::backupEntryUnreadable(entry.name));
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile out(target);
    // NewOnly: the scratch directory was emptied, so an existing name (or a
    // link planted there) is never written through.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw FileError(QStringLiteral("open_failed"), msg::cannotWriteFileReason(target, out.errorString()), target);
    const qint64 bound = std::min(entry.size, limits.maxEntryBytes);
    qint64 written = 0;
    QByteArray chunk;
    while (!(chunk = in.read(kChunk)).isEmpty()) {
        written += chunk.size();
        if (written > bound)
            throw InvalidBackupFile(msg::backupEntryLargerThanDeclared(entry.name));
        if (out.write(chunk) != chunk.size())
            throw FileError(QStringLiteral("write_failed"), msg::cannotWriteFileReason(target, writeErrorText(out)), target);
        advance(chunk.size());
    }
    in.close();
    if (in.getZipError() != 0 || written != entry.size)
        throw InvalidBackupFile(msg::backupEntryDamaged(entry.name));
    // The last bytes are still in the buffer; on a full disk they never
    // reach the file, and a cut profile must not be restored.
    if (!out.flush())
        throw FileError(QStringLiteral("write_failed"), msg::cannotWriteFileReason(target, writeErrorText(out)), target);
    out.close();
}

// ---- the backed-up database ----------------------------------------------------

// One database connection of this thread, removed when it goes.
class CheckConnection {
public:
    explicit CheckConnection(const QString &path)
        : m_name(QStringLiteral("backup-check-%1").arg(nextCheckId()))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        m_open = db.open();
        if (!m_open)
            m_error = db.lastError().text();
    }
    ~CheckConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    CheckConnection(const CheckConnection &) = delete;
    CheckConnection &operator=(const CheckConnection &) = delete;

    [[nodiscard]] bool isOpen() const { return m_open; }
    [[nodiscard]] const QString &error() const { return m_error; }
    [[nodiscard]] QSqlQuery query() const { return QSqlQuery(QSqlDatabase::database(m_name, false)); }

private:
    static quint64 nextCheckId()
    {
        static std::atomic<quint64> id{0};
        return ++id;
    }
    QString m_name;
    bool m_open = false;
    QString m_error;
};

// One object of a database's schema and what it declares, as SQLite
// itself reports it: how its statement was written (quoting, spacing, the
// case of a type) makes no difference.
struct SchemaObject {
    QString kind; // "table", "index", "view", "trigger"
    QString name;
    QStringList structure;
    bool operator==(const SchemaObject &) const = default;
};

// SQLite's own tables appear once a table counts keys or was analysed;
// SQLite writes their definitions itself.
bool isSqliteOwn(const QString &kind, const QString &name, const QString &sql)
{
    static const QHash<QString, QString> own{
        {QStringLiteral("sqlite_sequence"), QStringLiteral("CREATE TABLE sqlite_sequence(name,seq)")},
        {QStringLiteral("sqlite_stat1"), QStringLiteral("CREATE TABLE sqlite_stat1(tbl,idx,stat)")},
        {QStringLiteral("sqlite_stat4"), QStringLiteral("CREATE TABLE sqlite_stat4(tbl,idx,neq,nlt,ndlt,sample)")}};
    const auto found = own.constFind(name);
    return kind == u"table" && found != own.cend() && sql.simplified() == *found;
}

// The rows a pragma function answers for `argument`, each as its columns'
// texts joined by spaces (NULL as "null"); none when SQLite refuses.
std::optional<QStringList> pragmaRows(const CheckConnection &connection, const QString &select, const QString &argument)
{
    QSqlQuery q = connection.query();
    q.setForwardOnly(true);
    if (!q.prepare(select))
        return std::nullopt;
    q.addBindValue(argument);
    if (!q.exec())
        return std::nullopt;
    QStringList rows;
    while (q.next()) {
        QStringList columns;
        for (int i = 0; i < q.record().count(); ++i)
            columns << (q.isNull(i) ? QStringLiteral("null") : q.value(i).toString());
        rows << columns.join(QLatin1Char(' '));
    }
    return rows;
}

// What a table or an index declares: a table's kind (ordinary, virtual,
// without row id, strict), its columns in order with their types, NOT NULL,
// defaults, key positions and whether they are hidden or generated, and its
// foreign keys; an index's table, uniqueness, origin, whether it is partial,
// and its key columns with their order and collation.
std::optional<QStringList> structureOf(const CheckConnection &connection, const QString &kind, const QString &name,
                                       const QString &table)
{
    QStringList out;
    const auto add = [&out](const QString &label, const std::optional<QStringList> &rows) {
        if (!rows)
            return false;
        for (const QString &row : *rows)
            out << label + QLatin1Char(' ') + row;
        return true;
    };
    if (kind == u"table") {
        if (!add(QStringLiteral("table"),
                 pragmaRows(connection, QStringLiteral("SELECT type, wr, strict FROM pragma_table_list(?)"), name))
            || !add(QStringLiteral("column"),
                    pragmaRows(connection,
                               QStringLiteral("SELECT cid, lower(name), upper(type), \"notnull\", dflt_value, pk, hidden "
                                              "FROM pragma_table_xinfo(?) ORDER BY cid"),
                               name))
            || !add(QStringLiteral("reference"),
                    pragmaRows(connection,
                               QStringLiteral("SELECT id, seq, lower(\"table\"), lower(\"from\"), lower(\"to\"), on_update, "
                                              "on_delete, \"match\" FROM pragma_foreign_key_list(?) ORDER BY id, seq"),
                               name)))
            return std::nullopt;
    } else if (kind == u"index") {
        const std::optional<QStringList> listed = pragmaRows(
            connection, QStringLiteral("SELECT lower(name), \"unique\", origin, partial FROM pragma_index_list(?)"), table);
        if (!listed)
            return std::nullopt;
        out << QStringLiteral("on ") + table.toLower();
        for (const QString &row : *listed)
            if (row.section(QLatin1Char(' '), 0, 0) == name.toLower())
                out << QStringLiteral("index ") + row;
        if (!add(QStringLiteral("key"),
                 pragmaRows(connection,
                            QStringLiteral("SELECT seqno, cid, lower(name), \"desc\", coll FROM pragma_index_xinfo(?) "
                                           "WHERE key ORDER BY seqno"),
                            name)))
            return std::nullopt;
    }
    return out;
}

// What the database declares, object by object in a stable order. Fails
// when there are more objects than any database of ours has, or SQLite
// cannot describe one.
std::optional<std::vector<SchemaObject>> schemaOf(const CheckConnection &connection)
{
    QSqlQuery q = connection.query();
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name")))
        return std::nullopt;
    std::vector<std::pair<SchemaObject, QString>> listed; // with the table an index is on
    while (q.next()) {
        if (qsizetype(listed.size()) >= kMaxSchemaObjects)
            return std::nullopt;
        const QString kind = q.value(0).toString();
        const QString name = q.value(1).toString();
        if (!isSqliteOwn(kind, name, q.value(3).toString()))
            listed.push_back({SchemaObject{kind, name.toLower(), {}}, q.value(2).toString()});
    }
    std::vector<SchemaObject> objects;
    for (auto &[object, table] : listed) {
        std::optional<QStringList> structure = structureOf(connection, object.kind, object.name, table);
        if (!structure)
            return std::nullopt;
        object.structure = std::move(*structure);
        objects.push_back(std::move(object));
    }
    return objects;
}

// The schema a database of ours has, made once from the same statements.
const std::vector<SchemaObject> &ourSchema()
{
    static const std::vector<SchemaObject> schema = [] {
        CheckConnection fresh(QStringLiteral(":memory:"));
        for (const QString &statement : schemaStatements())
            fresh.query().exec(statement);
        return schemaOf(fresh).value_or(std::vector<SchemaObject>{});
    }();
    return schema;
}

// What a table's rows take, measured before any of them is read.
struct TableMeasure {
    qint64 rows = 0;
    qint64 largest = 0; // the largest row, or value
    qint64 total = 0;   // all rows
};

// From SQLite's page statistics, which read no value: the bytes of every row
// as stored. Where SQLite lacks them, the lengths of the values (characters
// of a text, bytes of a blob, digits of a number; a column declared a
// number may hold a text all the same), each read once, one at a time.
std::optional<TableMeasure> measureTable(const CheckConnection &db, const QString &table)
{
    // The table under the name the file gives it: SQLite finds a table
    // whatever the letter case of its name, but its page statistics answer
    // only to the name as stored, and a table measured under another
    // spelling would be measured as empty and then read whole.
    QSqlQuery q = db.query();
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE")))
        return std::nullopt;
    q.addBindValue(table);
    if (!q.exec() || !q.next())
        return std::nullopt;
    const QString stored = q.value(0).toString();
    if (stored.compare(table, Qt::CaseInsensitive) != 0 || stored.contains(u'"'))
        return std::nullopt;
    TableMeasure m;
    q = db.query();
    if (!q.exec(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(stored)) || !q.next())
        return std::nullopt;
    m.rows = q.value(0).toLongLong();
    q = db.query();
    const bool measured =
        q.prepare(QStringLiteral("SELECT coalesce(max(mx_payload), 0), coalesce(sum(payload), 0) FROM dbstat WHERE name = ?"));
    if (measured)
        q.addBindValue(stored);
    if (!measured || !q.exec()) {
        QStringList columns;
        q = db.query();
        if (q.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?)"))) {
            q.addBindValue(stored);
            if (q.exec())
                while (q.next())
                    columns << q.value(0).toString();
        }
        QStringList longest{QStringLiteral("0")};
        QStringList total{QStringLiteral("0")};
        for (const QString &c : std::as_const(columns)) {
            longest << QStringLiteral("coalesce(max(length(\"%1\")), 0)").arg(c);
            total << QStringLiteral("coalesce(sum(length(\"%1\")), 0)").arg(c);
        }
        q = db.query();
        if (columns.isEmpty() ||
            !q.exec(QStringLiteral("SELECT max(%1), %2 FROM \"%3\"").arg(longest.join(u", "), total.join(u" + "), stored)))
            return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    m.largest = q.value(0).toLongLong();
    m.total = q.value(1).toLongLong();
    return m;
}

// A profile's node choices and unfolded groups beyond what any profile can
// use (StoredListBound), all profiles' together beyond what a home may hold
// (StoredHomeBound), or a label beyond its bound refuse the archive.
// Measured inside SQLite, before a row is read: the size of each value, and
// the entries of one within that size.
void checkStoredLists(const CheckConnection &db)
{
    auto entries = [](const char *column, const char *shape, const char *count) {
        return QStringLiteral("CASE WHEN length(CAST(%1 AS BLOB)) > %2 THEN 0 ELSE (CASE WHEN NOT json_valid(%1) THEN 0 "
                              "WHEN json_type(%1) = '%3' THEN %4 ELSE 0 END) END")
            .arg(QLatin1String(column), QString::number(StoredListBound::maxBytes), QLatin1String(shape),
                 QLatin1String(count));
    };
    QSqlQuery q = db.query();
    q.setForwardOnly(true);
    const QString statement =
        QStringLiteral("SELECT id, length(CAST(selected_map AS BLOB)), length(CAST(unfold_set AS BLOB)), %1, %2, "
                       "length(label) FROM profiles")
            .arg(entries("selected_map", "object", "(SELECT count(*) FROM json_each(selected_map))"),
                 entries("unfold_set", "array", "json_array_length(unfold_set)"));
    if (!q.exec(statement))
        throw InvalidBackupFile(msg::backupDatabaseTableUnreadable(QStringLiteral("profiles")));
    qint64 bytes = 0;
    qint64 count = 0;
    while (q.next()) {
        const qint64 mapBytes = q.value(1).toLongLong(), setBytes = q.value(2).toLongLong();
        const qint64 mapEntries = q.value(3).toLongLong(), setEntries = q.value(4).toLongLong();
        if (std::max(mapBytes, setBytes) > StoredListBound::maxBytes
            || std::max(mapEntries, setEntries) > StoredListBound::maxEntries)
            throw InvalidBackupFile(msg::backupProfileListsTooLarge(q.value(0).toString(),
                                                                    qint64(StoredListBound::maxEntries),
                                                                    byteLimitText(StoredListBound::maxBytes)));
        if (q.value(5).toLongLong() > StoredHomeBound::maxLabelChars)
            throw InvalidBackupFile(
                msg::backupProfileLabelTooLong(q.value(0).toString(), qint64(StoredHomeBound::maxLabelChars)));
        bytes += mapBytes + setBytes;
        count += mapEntries + setEntries;
    }
    if (bytes > StoredHomeBound::maxListBytes || count > StoredHomeBound::maxListEntries)
        throw InvalidBackupFile(msg::backupProfileListsTooLargeInAll(qint64(StoredHomeBound::maxListEntries),
                                                                     byteLimitText(StoredHomeBound::maxListBytes)));
}

// The same bounds for the profiles of a legacy archive, converted from its
// settings document.
void checkStoredLists(const std::vector<Profile> &profiles)
{
    qint64 bytes = 0;
    qint64 count = 0;
    for (const Profile &p : profiles) {
        const auto size = [](const Json &j) { return qint64(dumpJson(j).size()); };
        const qint64 mapBytes = size(Codec<OrderedMap<QString, QString>>::encode(p.selectedMap));
        const qint64 setBytes = size(Codec<OrderedSet<QString>>::encode(p.unfoldSet));
        if (qsizetype(p.selectedMap.size()) > StoredListBound::maxEntries
            || qsizetype(p.unfoldSet.size()) > StoredListBound::maxEntries || mapBytes > StoredListBound::maxBytes
            || setBytes > StoredListBound::maxBytes)
            throw InvalidBackupFile(msg::backupProfileListsTooLarge(QString::number(p.id),
                                                                    qint64(StoredListBound::maxEntries),
                                                                    byteLimitText(StoredListBound::maxBytes)));
        if (codePointCount(p.label) > StoredHomeBound::maxLabelChars)
            throw InvalidBackupFile(
                msg::backupProfileLabelTooLong(QString::number(p.id), qint64(StoredHomeBound::maxLabelChars)));
        bytes += mapBytes + setBytes;
        count += qint64(p.selectedMap.size() + p.unfoldSet.size());
    }
    if (bytes > StoredHomeBound::maxListBytes || count > StoredHomeBound::maxListEntries)
        throw InvalidBackupFile(msg::backupProfileListsTooLargeInAll(qint64(StoredHomeBound::maxListEntries),
                                                                     byteLimitText(StoredHomeBound::maxListBytes)));
}

// The database in an archive is read only when it is a database of ours:
// the same tables and indexes, with the same columns, keys and references,
// and no view, trigger, virtual table or generated column, which could make
// reading a table run without end or fill memory or the disk. Another
// program that writes the same stored format passes, however it spelled its
// statements. Its rows are then plain stored rows, bounded by the file's
// size, and their number by the limits.
void checkBackedUpDatabase(const QString &path, const BackupLimits &limits)
{
    if (QFileInfo(path).size() > limits.maxDatabaseBytes)
        throw InvalidBackupFile(msg::backupDatabaseTooLarge(byteLimitText(limits.maxDatabaseBytes)));
    const CheckConnection db(path);
    if (!db.isOpen())
        throw InvalidBackupFile(msg::backupDatabaseNotOpened(db.error()));
    // Nothing this check runs may change the file or grow it.
    db.query().exec(QStringLiteral("PRAGMA query_only = 1"));
    const std::optional<std::vector<SchemaObject>> schema = schemaOf(db);
    if (!schema)
        throw InvalidBackupFile(msg::backupDatabaseUnreadable());
    if (*schema != ourSchema()) {
        for (const SchemaObject &object : *schema)
            if (std::find(ourSchema().cbegin(), ourSchema().cend(), object) == ourSchema().cend())
                throw InvalidBackupFile(msg::backupDatabaseForeign(object.kind, object.name));
        throw InvalidBackupFile(msg::backupDatabaseLacksTables());
    }
    // The rows the restore reads are counted, and what they hold is measured,
    // before any of them is read.
    qint64 rows = 0;
    qint64 held = 0;
    for (const QString &table : kRestoredTables) {
        const std::optional<TableMeasure> m = measureTable(db, table);
        if (!m)
            throw InvalidBackupFile(msg::backupDatabaseTableUnreadable(table));
        rows += m->rows;
        if (rows > limits.maxRows)
            throw InvalidBackupFile(msg::backupDatabaseTooManyRows(QString::number(limits.maxRows)));
        if (m->largest > limits.maxRowBytes)
            throw InvalidBackupFile(msg::backupDatabaseRowTooLarge(byteLimitText(limits.maxRowBytes), table));
        held += m->total;
        if (held > limits.maxReadBytes)
            throw InvalidBackupFile(msg::backupRowsTooLarge(byteLimitText(limits.maxReadBytes)));
        if (held + rows * limits.rowShareBytes > limits.maxHeldBytes)
            throw InvalidBackupFile(msg::backupRowsTooLargeToRead(byteLimitText(limits.maxHeldBytes)));
    }
    checkStoredLists(db);
}

// ---- restoring -------------------------------------------------------------------

struct Unpacked {
    Json map;          // the settings document, null when it is not an object
    bool legacy = false;
    bool hasDatabase = false;
    MigrationData data; // a legacy archive's converted rows
    std::vector<RestoreTarget> files;
};

InvalidBackupFile unreadableSettings(const DecodeError &e)
{
    return InvalidBackupFile(msg::backupSettingsUnreadable(QString::fromUtf8(e.what())));
}

void addStaged(std::vector<RestoreTarget> &files, const QString &fromDir, const QString &toDir, const QString &name)
{
    const QString from = childPath(fromDir, name);
    const QFileInfo info(from);
    if (info.isFile() && !info.isSymLink())
        files.push_back({toDir, name, from});
}

Unpacked unpackAndRead(const RestoreRequest &request, const std::function<void(qint64, qint64)> &progress)
{
    unpackBackupArchive(request.archivePath, request.restoreDir, request.limits, progress);
    const QDir restore(request.restoreDir);
    QFile configFile(restore.filePath(kConfigEntry));
    if (!configFile.open(QIODevice::ReadOnly))
        throw InvalidBackupFile(msg::backupNoConfig());
    Unpacked out;
    Json parsed;
    try {
        parsed = parseJson(configFile.readAll());
    } catch (const std::exception &) {
        throw InvalidBackupFile(msg::backupConfigNotJson());
    }
    // Settings that are not an object are none: the rows are still restored,
    // the settings left as they are.
    if (parsed.is_object())
        out.map = std::move(parsed);
    const Json version = out.map.contains("version") ? out.map.at("version") : Json(nullptr);
    out.legacy = !out.map.is_null() && (version.is_null() || (version.is_number() && version.get<double>() == 0));
    if (out.legacy) {
        // Converted into the scratch directory; the files reach the home
        // only with the rest of the restore.
        const QString converted = restore.filePath(kConvertedDir);
        try {
            out.data = migrateLegacyConfig(out.map, request.restoreDir, converted);
        } catch (const DecodeError &e) {
            throw unreadableSettings(e);
        }
        checkStoredLists(out.data.profiles);
        out.map = out.data.configMap;
        for (const Profile &p : out.data.profiles)
            addStaged(out.files, QDir(converted).filePath(kProfilesDir), kProfilesDir, QString::number(p.id) + QStringLiteral(".yaml"));
        for (const Script &s : out.data.scripts)
            addStaged(out.files, QDir(converted).filePath(kScriptsDir), kScriptsDir, QString::number(s.id) + QStringLiteral(".js"));
        return out;
    }
    out.hasDatabase = QFileInfo(restore.filePath(kDatabaseEntry)).isFile();
    if (out.hasDatabase)
        checkBackedUpDatabase(restore.filePath(kDatabaseEntry), request.limits);
    return out;
}

QCoro::Task<RestorePlan> readBackedUpRows(RestorePlan plan)
{
    const QDir restore(plan.restoreDir);
    AppDatabase backedUp(restore.filePath(kDatabaseEntry));
    std::exception_ptr failure;
    try {
        // One after the other: the second database has a single worker anyway.
        auto profiles = backedUp.profiles().all().get();
        plan.data.profiles = co_await std::move(profiles);
        auto scripts = backedUp.scripts().all().get();
        plan.data.scripts = co_await std::move(scripts);
        auto rules = backedUp.rules().all().get();
        plan.data.rules = co_await std::move(rules);
        auto links = backedUp.rules().links().get();
        plan.data.links = co_await std::move(links);
        auto groups = backedUp.proxyGroups().all().get();
        plan.data.proxyGroups = co_await std::move(groups);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await backedUp.close();
    if (failure)
        std::rethrow_exception(failure);
    for (const Profile &p : plan.data.profiles)
        addStaged(plan.files, restore.filePath(kProfilesDir), kProfilesDir, QString::number(p.id) + QStringLiteral(".yaml"));
    for (const Script &s : plan.data.scripts)
        addStaged(plan.files, restore.filePath(kScriptsDir), kScriptsDir, QString::number(s.id) + QStringLiteral(".js"));
    co_return plan;
}

QCoro::Task<RestorePlan> prepareRestoreHeld(RestoreRequest request, std::shared_ptr<ProgressRelay> relay)
{
    std::exception_ptr failure;
    try {
        auto worker = relay->forWorker();
        auto unpacking = onBackupWorker<Unpacked>([request, worker] { return unpackAndRead(request, worker); });
        Unpacked unpacked = co_await std::move(unpacking);
        relay->close();
        RestorePlan plan;
        plan.restoreDir = request.restoreDir;
        plan.homeDir = request.homeDir;
        plan.files = std::move(unpacked.files);
        if (unpacked.legacy)
            plan.data = std::move(unpacked.data);
        plan.data.configMap = unpacked.map;
        if (!unpacked.legacy && unpacked.hasDatabase) {
            auto reading = readBackedUpRows(std::move(plan));
            plan = co_await std::move(reading);
        }
        // Read now, so settings that cannot be read stop the restore before
        // anything changed.
        try {
            if (!unpacked.map.is_null())
                plan.config = configFromStoredMap(std::optional<Json>(unpacked.map));
        } catch (const DecodeError &e) {
            throw unreadableSettings(e);
        }
        co_return plan;
    } catch (...) {
        failure = std::current_exception();
    }
    relay->close();
    QDir(request.restoreDir).removeRecursively();
    std::rethrow_exception(failure);
}

} // namespace

InvalidBackupFile::InvalidBackupFile(const QString &reason)
    : AppError(QStringLiteral("invalid_backup_file"),
               msg::invalidBackupFile() + QStringLiteral(": ") + reason)
{
}

void writeBackupArchive(const BackupContents &contents, const QString &archivePath,
                        const std::function<void(qint64 done, qint64 total)> &progress)
{
    const QDir home(contents.homeDir);
    const QString profilesDir = home.filePath(kProfilesDir);
    const QString scriptsDir = home.filePath(kScriptsDir);
    try {
        const QByteArray settings = dumpJson(contents.settings);
        const std::vector<QString> profiles = presentFiles(profilesDir, contents.profileFiles);
        const std::vector<QString> scripts = presentFiles(scriptsDir, contents.scriptFiles);
        qint64 total = settings.size();
        if (!contents.databaseCopy.isEmpty())
            total += QFileInfo(contents.databaseCopy).size();
        for (const QString &name : profiles)
            total += QFileInfo(childPath(profilesDir, name)).size();
        for (const QString &name : scripts)
            total += QFileInfo(childPath(scriptsDir, name)).size();
        qint64 done = 0;
        auto advance = [&](qint64 n) {
            done += n;
            if (progress)
                progress(done, total);
        };

        if (const Result<void> made = ensurePrivateFile(archivePath); !made.isSuccess())
            throw FileError(QStringLiteral("open_failed"), made.message, archivePath);
        // Our own file under the ZIP writer: QuaZip closes it without
        // looking whether the last bytes reached the disk, so a full disk
        // would leave a cut archive that reads as a finished one.
        QFile archiveFile(archivePath);
        QuaZip zip(&archiveFile);
        zip.setAutoClose(false);
        if (!zip.open(QuaZip::mdCreate))
            failArchiveWrite(zip, msg::archiveNotCreated, zip.getZipError());
        if (!contents.databaseCopy.isEmpty())
            addFile(zip, kDatabaseEntry, contents.databaseCopy, advance);
        addEntry(zip, privateEntry(kConfigEntry), nullptr, settings, advance);
        const std::pair<const QString &, const std::vector<QString> &> groups[] = {{kProfilesDir, profiles},
                                                                                   {kScriptsDir, scripts}};
        for (const auto &[dirName, names] : groups) {
            const QString dir = home.filePath(dirName);
            if (!QFileInfo(dir).isDir())
                continue;
            addEntry(zip, privateEntry(dirName + QLatin1Char('/'), true), nullptr, {}, advance);
            for (const QString &name : names)
                addFile(zip, dirName + QLatin1Char('/') + name, childPath(dir, name), advance);
        }
        zip.close();
        if (zip.getZipError() != 0)
            failArchiveWrite(zip, msg::archiveNotFinished, zip.getZipError());
        if (!archiveFile.flush() || archiveFile.error() != QFileDevice::NoError)
            throw FileError(QStringLiteral("write_failed"),
                            msg::archiveNotFinished(archivePath, writeErrorText(archiveFile)),
                            archivePath);
        archiveFile.close();
    } catch (...) {
        if (!contents.databaseCopy.isEmpty())
            QFile::remove(contents.databaseCopy);
        QFile::remove(archivePath);
        throw;
    }
    if (!contents.databaseCopy.isEmpty())
        QFile::remove(contents.databaseCopy);
}

QCoro::Task<QString> createBackupArchive(BackupContents contents, QString tempDir, BackupProgress progress)
{
    auto relay = std::make_shared<ProgressRelay>(std::move(progress), BackupStep::archiving);
    auto worker = relay->forWorker();
    auto task = onBackupWorker<QString>([contents = std::move(contents), tempDir, worker] {
        // The temporary directory may be the shared one: it is left as it is,
        // and the archive is made private before anything goes in.
        QDir().mkpath(tempDir);
        const QString archive = getTempFilePath(tempDir);
        writeBackupArchive(contents, archive, worker);
        return archive;
    });
    return closingRelay(std::move(task), std::move(relay));
}

void checkBackupArchive(const QString &archivePath, const BackupLimits &limits)
{
    QuaZip zip(archivePath);
    openForReading(zip);
    (void)checkedEntries(zip, limits);
}

void unpackBackupArchive(const QString &archivePath, const QString &restoreDir, const BackupLimits &limits,
                         const std::function<void(qint64 done, qint64 total)> &progress)
{
    QuaZip zip(archivePath);
    openForReading(zip);
    const std::vector<CheckedEntry> entries = checkedEntries(zip, limits);
    // Only now, with every entry checked, is anything written: a fresh,
    // private scratch directory (stale files of an interrupted run would
    // otherwise pass for this archive's).
    if (QFileInfo(restoreDir).isSymLink())
        QFile::remove(restoreDir);
    if (const Result<void> emptied = emptyPrivateDir(restoreDir); !emptied.isSuccess())
        throw FileError(QStringLiteral("mkdir_failed"), emptied.message, restoreDir);
    qint64 total = 0;
    for (const CheckedEntry &e : entries)
        total += e.size;
    qint64 done = 0;
    auto advance = [&](qint64 n) {
        done += n;
        if (progress)
            progress(done, total);
    };
    const QDir dir(restoreDir);
    for (const CheckedEntry &entry : entries)
        unpackEntry(zip, entry, dir.filePath(entry.name), limits, advance);
    zip.close();
}

QCoro::Task<RestorePlan> prepareRestore(RestoreRequest request, BackupProgress progress)
{
    auto relay = std::make_shared<ProgressRelay>(std::move(progress), BackupStep::unpacking);
    return prepareRestoreHeld(std::move(request), std::move(relay));
}

QCoro::Task<> applyRestorePlan(AppDatabase &db, RestorePlan plan, bool replace, RestoreCheckpoint checkpoint)
{
    auto reached = [&checkpoint](RestoreStage stage) {
        if (checkpoint)
            checkpoint(stage);
    };
    auto journal = std::make_shared<RestoreJournal>(plan.homeDir, plan.restoreDir, plan.files);
    if (QDir::cleanPath(db.filePath()) != QDir::cleanPath(journal->databasePath())) {
        QDir(plan.restoreDir).removeRecursively();
        throw AppError(QStringLiteral("unsafe_path"),
                       QStringLiteral("A restore into %1 needs its database there, not %2").arg(plan.homeDir, db.filePath()));
    }
    std::exception_ptr failure;
    try {
        auto staging = onBackupWorker<QString>([journal, checkpoint] {
            journal->begin();
            if (checkpoint)
                checkpoint(RestoreStage::journalWritten);
            journal->stage(checkpoint);
            return journal->prepareDatabaseCopy();
        });
        const QString previousDatabase = co_await std::move(staging);
        auto copying = db.copyTo(previousDatabase);
        co_await std::move(copying);
        reached(RestoreStage::databaseCopied);
        auto swapping = onBackupWorker<bool>([journal, checkpoint] {
            journal->markReady();
            if (checkpoint)
                checkpoint(RestoreStage::swapReady);
            journal->swap(checkpoint);
            return true;
        });
        co_await std::move(swapping);
        reached(RestoreStage::filesSwapped);
        auto storing = db.restore(plan.data.profiles, plan.data.scripts, plan.data.rules, plan.data.links,
                                  plan.data.proxyGroups, replace);
        co_await std::move(storing);
        reached(RestoreStage::rowsWritten);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto undoing = onBackupWorker<bool>([journal] {
            journal->undo();
            return true;
        });
        co_await std::move(undoing);
        std::rethrow_exception(failure);
    }
    // The rows are in: the restore is made.
    journal->commit();
    reached(RestoreStage::committed);
    auto finishing = onBackupWorker<bool>([journal] {
        journal->finish();
        return true;
    });
    co_await std::move(finishing);
    reached(RestoreStage::cleanedUp);
}

} // namespace qv
