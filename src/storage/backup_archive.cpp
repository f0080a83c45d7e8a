#include "storage/backup_archive.h"

#include "model/messages.h"
#include "model/util_files.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"
#include "storage/daos.h"
#include "storage/legacy_migration.h"
#include "storage/preferences_store.h"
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
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cstdio>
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
    return QStringLiteral("ZIP error %1").arg(code);
}

// ---- writing ---------------------------------------------------------------------

void addEntry(QuaZip &zip, const QuaZipNewInfo &info, QIODevice *source, const QByteArray &bytes,
              const std::function<void(qint64)> &advance)
{
    QuaZipFile out(&zip);
    if (!out.open(QIODevice::WriteOnly, info))
        throw FileError(QStringLiteral("write_failed"), zip.getZipName(),
                        QStringLiteral("Cannot add %1 to the archive: %2").arg(info.name, zipFailure(out.getZipError())));
    if (source) {
        QByteArray chunk;
        while (!(chunk = source->read(kChunk)).isEmpty()) {
            if (out.write(chunk) != chunk.size())
                throw FileError(QStringLiteral("write_failed"), zip.getZipName(),
                                QStringLiteral("Cannot write %1 to the archive").arg(info.name));
            advance(chunk.size());
        }
        if (auto *file = qobject_cast<QFile *>(source); file && file->error() != QFileDevice::NoError)
            throw FileError(QStringLiteral("read_failed"), file->fileName(),
                            QStringLiteral("Cannot read %1: %2").arg(info.name, file->errorString()));
    } else if (!bytes.isEmpty()) {
        if (out.write(bytes) != bytes.size())
            throw FileError(QStringLiteral("write_failed"), zip.getZipName(),
                            QStringLiteral("Cannot write %1 to the archive").arg(info.name));
        advance(bytes.size());
    }
    out.close();
    if (out.getZipError() != 0)
        throw FileError(QStringLiteral("write_failed"), zip.getZipName(),
                        QStringLiteral("Cannot finish %1 in the archive: %2").arg(info.name, zipFailure(out.getZipError())));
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
        throw FileError(QStringLiteral("open_failed"), path,
                        QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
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
        return QStringLiteral("an entry has no name");
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))
        || (name.size() > 1 && name[1] == QLatin1Char(':')))
        return QStringLiteral("the entry \"%1\" has an absolute path").arg(name);
    if (name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return QStringLiteral("the entry \"%1\" has an unusual name").arg(name);
    for (const QString &part : name.split(QLatin1Char('/')))
        if (part == QLatin1String(".."))
            return QStringLiteral("the entry \"%1\" leaves the archive's folder").arg(name);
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
        throw InvalidBackupFile(QStringLiteral("the archive cannot be read (%1)").arg(zipFailure(zip.getZipError())));
    if (infos.size() > limits.maxEntries)
        throw InvalidBackupFile(QStringLiteral("the archive has more than %1 entries").arg(limits.maxEntries));
    std::vector<CheckedEntry> taken;
    QSet<QString> seen;
    qint64 total = 0;
    for (const QuaZipFileInfo64 &info : infos) {
        if (const QString why = unsafeName(info.name); !why.isEmpty())
            throw InvalidBackupFile(why);
        if (seen.contains(info.name))
            throw InvalidBackupFile(QStringLiteral("the entry \"%1\" appears twice").arg(info.name));
        seen.insert(info.name);
        const bool directory = info.name.endsWith(QLatin1Char('/'));
        const quint32 type = (info.externalAttr >> 16) & kTypeMask;
        if (type != 0 && type != kRegular
            && !(directory && type == kDirectory))
            throw InvalidBackupFile(QStringLiteral("the entry \"%1\" is not a plain file or folder").arg(info.name));
        if (info.flags & 1)
            throw InvalidBackupFile(QStringLiteral("the entry \"%1\" is encrypted").arg(info.name));
        if (info.method != 0 && info.method != 8)
            throw InvalidBackupFile(QStringLiteral("the entry \"%1\" uses an unknown compression").arg(info.name));
        const qint64 size = qint64(std::min<quint64>(info.uncompressedSize, quint64(limits.maxTotalBytes) + 1));
        if (size > limits.maxEntryBytes)
            throw InvalidBackupFile(QStringLiteral("the entry \"%1\" is too large").arg(info.name));
        total += size;
        if (total > limits.maxTotalBytes)
            throw InvalidBackupFile(QStringLiteral("the archive unpacks to more than %1 bytes").arg(limits.maxTotalBytes));
        if (!directory && isTakenEntry(info.name))
            taken.push_back({info.name, size});
    }
    return taken;
}

void openForReading(QuaZip &zip)
{
    if (!QFileInfo(zip.getZipName()).isFile())
        throw InvalidBackupFile(QStringLiteral("there is no archive"));
    if (!zip.open(QuaZip::mdUnzip))
        throw InvalidBackupFile(QStringLiteral("not a ZIP archive"));
}

// One entry into `target`, never more bytes than it declared or the limit allows.
void unpackEntry(QuaZip &zip, const CheckedEntry &entry, const QString &target, const BackupLimits &limits,
                 const std::function<void(qint64)> &advance)
{
    if (!zip.setCurrentFile(entry.name, QuaZip::csSensitive))
        throw InvalidBackupFile(QStringLiteral("the entry \"%1\" cannot be found").arg(entry.name));
    QuaZipFile in(&zip);
    if (!in.open(QIODevice::ReadOnly))
        throw InvalidBackupFile(QStringLiteral("the entry \"%1\" cannot be read").arg(entry.name));
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile out(target);
    // NewOnly: the scratch directory was emptied, so an existing name (or a
    // link planted there) is never written through.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw FileError(QStringLiteral("open_failed"), target,
                        QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
    const qint64 bound = std::min(entry.size, limits.maxEntryBytes);
    qint64 written = 0;
    QByteArray chunk;
    while (!(chunk = in.read(kChunk)).isEmpty()) {
        written += chunk.size();
        if (written > bound)
            throw InvalidBackupFile(QStringLiteral("the entry \"%1\" unpacks to more than it declared").arg(entry.name));
        if (out.write(chunk) != chunk.size())
            throw FileError(QStringLiteral("write_failed"), target,
                            QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
        advance(chunk.size());
    }
    in.close();
    if (in.getZipError() != 0 || written != entry.size)
        throw InvalidBackupFile(QStringLiteral("the entry \"%1\" is damaged").arg(entry.name));
    out.close();
}

// ---- restoring -------------------------------------------------------------------

struct Unpacked {
    Json map;          // the settings document, null when it is not an object
    bool legacy = false;
    bool hasDatabase = false;
    MigrationData data; // a legacy archive's converted rows
    std::vector<StagedFile> files;
};

void addStaged(std::vector<StagedFile> &files, const QString &fromDir, const QString &toDir, const QString &name)
{
    const QString from = childPath(fromDir, name);
    const QFileInfo info(from);
    if (info.isFile() && !info.isSymLink())
        files.push_back({from, childPath(toDir, name)});
}

Unpacked unpackAndRead(const RestoreRequest &request, const std::function<void(qint64, qint64)> &progress)
{
    unpackBackupArchive(request.archivePath, request.restoreDir, request.limits, progress);
    const QDir restore(request.restoreDir);
    QFile configFile(restore.filePath(kConfigEntry));
    if (!configFile.open(QIODevice::ReadOnly))
        throw InvalidBackupFile(QStringLiteral("it holds no config.json"));
    Unpacked out;
    Json parsed;
    try {
        parsed = parseJson(configFile.readAll());
    } catch (const std::exception &) {
        throw InvalidBackupFile(QStringLiteral("config.json is not JSON"));
    }
    out.map = parsed.is_object() ? std::move(parsed) : Json(nullptr);
    if (out.map.is_object()) {
        const Json version = out.map.contains("version") ? out.map.at("version") : Json(nullptr);
        out.legacy = version.is_null() || (version.is_number() && version.get<double>() == 0);
    }
    if (out.legacy) {
        // Converted into the scratch directory; the files reach the home
        // only with the rest of the restore.
        const QString converted = restore.filePath(kConvertedDir);
        out.data = migrateLegacyConfig(out.map, request.restoreDir, converted);
        out.map = out.data.configMap;
        for (const Profile &p : out.data.profiles)
            addStaged(out.files, QDir(converted).filePath(kProfilesDir),
                      QDir(request.homeDir).filePath(kProfilesDir), QString::number(p.id) + QStringLiteral(".yaml"));
        for (const Script &s : out.data.scripts)
            addStaged(out.files, QDir(converted).filePath(kScriptsDir),
                      QDir(request.homeDir).filePath(kScriptsDir), QString::number(s.id) + QStringLiteral(".js"));
        return out;
    }
    out.hasDatabase = QFileInfo(restore.filePath(kDatabaseEntry)).isFile();
    return out;
}

// A file swap in progress: what was replaced, so it can be put back.
struct Swap {
    QString target;
    QString previous; // the old file's copy; empty when there was none
};
struct Swapped {
    std::vector<Swap> done;
};

QString stagingName(const QString &target)
{
    return target + QStringLiteral(".restoring");
}
QString previousName(const QString &target)
{
    return target + QStringLiteral(".replaced");
}

void undoSwaps(const std::vector<Swap> &done)
{
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        bool ok = it->previous.isEmpty() ? QFile::remove(it->target)
                                         : std::rename(QFile::encodeName(it->previous).constData(),
                                                       QFile::encodeName(it->target).constData())
                                               == 0;
        if (!ok)
            qCWarning(lcBackup) << "cannot put back" << it->target;
    }
}

// Copies every staged file beside its target, then renames each over its
// target (keeping a copy of the old one). Any failure puts everything back.
Swapped swapFilesIn(const std::vector<StagedFile> &files)
{
    std::vector<QString> staged;
    auto dropStaged = [&staged] {
        for (const QString &path : staged)
            QFile::remove(path);
    };
    try {
        for (const StagedFile &f : files) {
            const QString dir = QFileInfo(f.to).absolutePath();
            if (const Result<void> made = ensurePrivateDir(dir); !made.isSuccess())
                throw FileError(QStringLiteral("mkdir_failed"), dir, made.message);
            const QString staging = stagingName(f.to);
            QFile::remove(staging);
            if (!QFile::copy(f.from, staging))
                throw FileError(QStringLiteral("write_failed"), staging, QStringLiteral("Cannot write %1").arg(staging));
            staged.push_back(staging);
        }
    } catch (...) {
        dropStaged();
        throw;
    }
    Swapped out;
    try {
        for (const StagedFile &f : files) {
            Swap swap{f.to, {}};
            const QFileInfo existing(f.to);
            if (existing.exists() || existing.isSymLink()) {
                swap.previous = previousName(f.to);
                QFile::remove(swap.previous);
                // A copy, so the target never goes missing for a reader.
                if (!QFile::copy(f.to, swap.previous))
                    throw FileError(QStringLiteral("write_failed"), swap.previous,
                                    QStringLiteral("Cannot keep %1").arg(f.to));
            }
            if (std::rename(QFile::encodeName(stagingName(f.to)).constData(), QFile::encodeName(f.to).constData()) != 0) {
                if (!swap.previous.isEmpty())
                    QFile::remove(swap.previous);
                throw FileError(QStringLiteral("write_failed"), f.to, QStringLiteral("Cannot replace %1").arg(f.to));
            }
            out.done.push_back(swap);
        }
    } catch (...) {
        undoSwaps(out.done);
        dropStaged();
        throw;
    }
    return out;
}

void finishSwaps(const Swapped &swapped, const QString &restoreDir)
{
    for (const Swap &s : swapped.done)
        if (!s.previous.isEmpty())
            QFile::remove(s.previous);
    QDir(restoreDir).removeRecursively();
}

QCoro::Task<RestorePlan> readBackedUpRows(RestorePlan plan, QString homeDir)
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
        addStaged(plan.files, restore.filePath(kProfilesDir), QDir(homeDir).filePath(kProfilesDir),
                  QString::number(p.id) + QStringLiteral(".yaml"));
    for (const Script &s : plan.data.scripts)
        addStaged(plan.files, restore.filePath(kScriptsDir), QDir(homeDir).filePath(kScriptsDir),
                  QString::number(s.id) + QStringLiteral(".js"));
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
        plan.files = std::move(unpacked.files);
        if (unpacked.legacy)
            plan.data = std::move(unpacked.data);
        plan.data.configMap = unpacked.map;
        if (!unpacked.legacy && unpacked.hasDatabase) {
            auto reading = readBackedUpRows(std::move(plan), request.homeDir);
            plan = co_await std::move(reading);
        }
        // Read now, so settings that cannot be read stop the restore before
        // anything changed.
        if (unpacked.map.is_object())
            plan.config = configFromStoredMap(std::optional<Json>(unpacked.map));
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
               Messages::text(QStringLiteral("invalidBackupFile")) + QStringLiteral(": ") + reason)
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
            throw FileError(QStringLiteral("open_failed"), archivePath, made.message);
        QuaZip zip(archivePath);
        if (!zip.open(QuaZip::mdCreate))
            throw FileError(QStringLiteral("open_failed"), archivePath,
                            QStringLiteral("Cannot create the archive %1: %2").arg(archivePath, zipFailure(zip.getZipError())));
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
            throw FileError(QStringLiteral("write_failed"), archivePath,
                            QStringLiteral("Cannot finish the archive %1: %2").arg(archivePath, zipFailure(zip.getZipError())));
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
        throw FileError(QStringLiteral("mkdir_failed"), restoreDir, emptied.message);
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

QCoro::Task<> applyRestorePlan(AppDatabase &db, RestorePlan plan, bool replace)
{
    const QString restoreDir = plan.restoreDir;
    std::exception_ptr failure;
    try {
        const std::vector<StagedFile> files = plan.files;
        auto swapping = onBackupWorker<Swapped>([files] { return swapFilesIn(files); });
        const Swapped swapped = co_await std::move(swapping);
        try {
            auto storing = db.restore(plan.data.profiles, plan.data.scripts, plan.data.rules, plan.data.links,
                                      plan.data.proxyGroups, replace);
            co_await std::move(storing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            auto undoing = onBackupWorker<bool>([swapped] {
                undoSwaps(swapped.done);
                return true;
            });
            co_await std::move(undoing);
        } else {
            auto finishing = onBackupWorker<bool>([swapped, restoreDir] {
                finishSwaps(swapped, restoreDir);
                return true;
            });
            co_await std::move(finishing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QDir(restoreDir).removeRecursively();
        std::rethrow_exception(failure);
    }
}

} // namespace qv
