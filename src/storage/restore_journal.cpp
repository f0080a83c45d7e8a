#include "storage/restore_journal.h"

#include "model/json.h"
#include "model/l10n/msg.h"
#include "model/util_error.h"
#include "model/util_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRestoreJournal, "quorvel.backup")

namespace qv {

namespace {

constexpr char kJournalFile[] = "restore-journal.json";
// The journal being written; renamed over the journal once whole.
constexpr char kJournalDraft[] = "restore-journal.json.new";
constexpr char kDoneJournalFile[] = "restore-journal.done.json";
constexpr char kDatabaseFile[] = "database.sqlite";
constexpr char kPreviousDatabaseFile[] = "restore-previous.sqlite";
constexpr char kScratchDir[] = "restore";
const QString kStagedSuffix = QStringLiteral(".restoring");
const QString kKeptSuffix = QStringLiteral(".replaced");
const QString kProfilesFolder = QStringLiteral("profiles");
const QString kScriptsFolder = QStringLiteral("scripts");
// Deeper than any scratch directory a restore makes ("restore/converted/profiles").
constexpr int kMaxScratchDepth = 16;

// An open descriptor, closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(Descriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

QByteArray nameBytes(const QString &name) { return QFile::encodeName(name); }

QString pathOf(const QString &dir, const QString &name) { return QDir(dir).filePath(name); }

// `text` is the catalogue's sentence for the step, given the path and the
// system's reason.
using FailureText = QString (*)(const QString &path, const QString &reason);

[[noreturn]] void failWith(const char *code, FailureText text, const QString &path, int error)
{
    throw FileError(QString::fromLatin1(code), text(path, fileErrorText(error)), path, error);
}

// A directory by its path; the path is the user's own choice of home and
// may go through links.
Descriptor openDirectory(const QString &path)
{
    return Descriptor(::open(nameBytes(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A directory directly inside `parent`, never through a link.
Descriptor openFolderAt(int parent, const QString &name)
{
    return Descriptor(::openat(parent, nameBytes(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool presentAt(int dir, const QByteArray &name, struct stat *info = nullptr)
{
    struct stat own {};
    return ::fstatat(dir, name.constData(), info ? info : &own, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes the name itself (a link, never what it names); 0 when it is gone.
int removeAt(int dir, const QByteArray &name)
{
    if (::unlinkat(dir, name.constData(), 0) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

bool writeAll(int fd, const char *data, qint64 size, int *error)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Copies the regular file `from` to the new name `to` inside `dir`; every
// byte reaches the disk before it returns.
void copyInto(const QString &from, int dir, const QByteArray &to, const QString &shownTarget)
{
    const Descriptor in(::open(nameBytes(from).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!in.isOpen() || ::fstat(in.get(), &info) != 0)
        failWith("open_failed", msg::cannotReadFileReason, from, errno);
    if (!S_ISREG(info.st_mode))
        throw FileError(QStringLiteral("open_failed"), msg::notRegularFile(from), from);
    const Descriptor out(::openat(dir, to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.isOpen())
        failWith("open_failed", msg::cannotCreateFileReason, shownTarget, errno);
    char chunk[64 * 1024];
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(in.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failWith("read_failed", msg::cannotReadFileReason, from, errno);
        if (got == 0)
            break;
        if (!writeAll(out.get(), chunk, got, &error))
            failWith("write_failed", msg::cannotWriteFileReason, shownTarget, error);
    }
    if (::fsync(out.get()) != 0)
        failWith("write_failed", msg::cannotWriteFileReason, shownTarget, errno);
}

// Removes `name` inside `parent` with everything below it, never entering
// or following a link. False when something stayed.
bool removeTreeAt(int parent, const QByteArray &name, int depth = 0)
{
    struct stat info {};
    if (!presentAt(parent, name, &info))
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return removeAt(parent, name) == 0;
    if (depth > kMaxScratchDepth)
        return false;
    bool whole = true;
    {
        Descriptor dir(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.isOpen())
            return false;
        // Listed first, removed after: the listing owns a descriptor of its own.
        std::vector<QByteArray> entries;
        if (DIR *list = ::fdopendir(::dup(dir.get()))) {
            while (const dirent *entry = ::readdir(list)) {
                const QByteArray entryName(entry->d_name);
                if (entryName != "." && entryName != "..")
                    entries.push_back(entryName);
            }
            ::closedir(list);
        } else {
            return false;
        }
        for (const QByteArray &entry : entries)
            whole = removeTreeAt(dir.get(), entry, depth + 1) && whole;
    }
    return ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0 && whole;
}

// The scratch directory, by its path: its parent is the home (or a test's
// directory), the directory itself is never followed.
void removeScratch(const QString &restoreDir)
{
    if (restoreDir.isEmpty())
        return;
    const QFileInfo info(restoreDir);
    const Descriptor parent = openDirectory(info.absolutePath());
    if (!parent.isOpen() || !removeTreeAt(parent.get(), nameBytes(info.fileName())))
        qCWarning(lcRestoreJournal) << "cannot remove" << restoreDir;
}

// Journal entries as the file holds them: "profiles/1.yaml".
QString entryText(const RestoreTarget &t) { return t.dir + u'/' + t.name; }

QByteArray journalBytes(const std::vector<RestoreTarget> &targets, bool swapping)
{
    Json files = Json::array();
    for (const RestoreTarget &t : targets) {
        Json entry{{"target", entryText(t).toStdString()}};
        if (swapping)
            entry["kept"] = t.kept;
        files.push_back(std::move(entry));
    }
    return dumpJson(Json{{"phase", swapping ? "swapping" : "staging"}, {"files", std::move(files)}});
}

// The journal read back at start.
struct ReadJournal {
    bool swapping = true;
    std::vector<RestoreTarget> targets;
};

// What a journal entry names, or none. Earlier builds wrote the target as
// an absolute path inside the home.
std::optional<RestoreTarget> targetOf(const Json &entry, const QString &homeDir)
{
    if (!entry.is_object() || !entry.contains("target") || !entry.at("target").is_string())
        return std::nullopt;
    QString text = QString::fromStdString(entry.at("target").get<std::string>());
    const QString homePrefix = QDir::cleanPath(homeDir) + u'/';
    if (text.startsWith(u'/')) {
        if (!text.startsWith(homePrefix))
            return std::nullopt;
        text = text.mid(homePrefix.size());
    }
    const QStringList parts = text.split(u'/');
    if (parts.size() != 2 || !isRestoreTargetName(parts[0], parts[1]))
        return std::nullopt;
    RestoreTarget target;
    target.dir = parts[0];
    target.name = parts[1];
    const Json kept = entry.value("kept", Json(false));
    target.kept = kept.is_boolean() && kept.get<bool>();
    return target;
}

// Reads the journal `name` of the home as a regular file of bounded size:
// opened without following a link and without blocking on a FIFO. Anything
// else is noted in `refused` and yields none.
std::optional<ReadJournal> readJournal(int home, const QString &homeDir, const char *name, QStringList &refused)
{
    const QString shown = pathOf(homeDir, QString::fromLatin1(name));
    const Descriptor fd(::openat(home, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen()) {
        if (errno == ENOENT)
            return std::nullopt;
        refused << (errno == ELOOP ? QStringLiteral("The restore journal %1 is a symbolic link; it was removed unread").arg(shown)
                                   : QStringLiteral("The restore journal %1 cannot be opened (%2); it was removed unread")
                                         .arg(shown, fileErrorText(errno)));
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        refused << QStringLiteral("The restore journal %1 is not a plain file; it was removed unread").arg(shown);
        return std::nullopt;
    }
    if (info.st_size > kMaxRestoreJournalBytes) {
        refused << QStringLiteral("The restore journal %1 is larger than %2 bytes; it was removed unread")
                       .arg(shown)
                       .arg(kMaxRestoreJournalBytes);
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(chunk, qsizetype(got));
        if (bytes.size() > kMaxRestoreJournalBytes) {
            refused << QStringLiteral("The restore journal %1 grew past %2 bytes while it was read; it was removed")
                           .arg(shown)
                           .arg(kMaxRestoreJournalBytes);
            return std::nullopt;
        }
    }
    Json doc;
    try {
        doc = parseJson(bytes);
    } catch (const std::exception &) {
        doc = Json();
    }
    if (!doc.is_object()) {
        // Ours is written whole before it takes its name; this one names
        // nothing that can be trusted.
        refused << QStringLiteral("The restore journal %1 cannot be read; it was removed").arg(shown);
        return std::nullopt;
    }
    ReadJournal journal;
    // Earlier builds wrote one journal, once everything was staged.
    journal.swapping = doc.value("phase", Json("swapping")) != Json("staging");
    const Json files = doc.value("files", Json::array());
    int ignored = 0;
    if (files.is_array()) {
        for (const Json &entry : files) {
            if (auto target = targetOf(entry, homeDir))
                journal.targets.push_back(std::move(*target));
            else
                ++ignored;
        }
    }
    if (ignored > 0)
        refused << QStringLiteral("%1 entries of the restore journal %2 name no file a restore writes; they were left alone")
                       .arg(ignored)
                       .arg(shown);
    return journal;
}

// The folders of the targets, each opened once, never through a link. A
// folder that is a link (or anything but a directory) is noted in
// `refused`, and its targets are left alone.
class Folders {
public:
    Folders(int home, const QString &homeDir, QStringList *refused) : m_home(home), m_homeDir(homeDir), m_refused(refused) {}

    // -1 when the folder is missing or refused.
    int get(const QString &dir)
    {
        Descriptor &slot = dir == kProfilesFolder ? m_profiles : m_scripts;
        bool &tried = dir == kProfilesFolder ? m_triedProfiles : m_triedScripts;
        if (!tried) {
            tried = true;
            slot = openFolderAt(m_home, dir);
            if (!slot.isOpen() && errno != ENOENT && m_refused)
                *m_refused << QStringLiteral("%1 is not a plain directory (%2); the restore's files in it were left alone")
                                  .arg(pathOf(m_homeDir, dir), fileErrorText(errno));
        }
        return slot.get();
    }

private:
    int m_home;
    QString m_homeDir;
    QStringList *m_refused;
    Descriptor m_profiles;
    Descriptor m_scripts;
    bool m_triedProfiles = false;
    bool m_triedScripts = false;
};

void warnIfFailed(int error, const QString &what, const QString &path, QStringList *notes)
{
    if (error == 0)
        return;
    const QString text = QStringLiteral("%1 %2: %3").arg(what, path, fileErrorText(error));
    qCWarning(lcRestoreJournal).noquote() << text;
    if (notes)
        *notes << text;
}

// Takes back the file steps of a restore: with a "staging" journal only
// staged and kept names exist beside untouched targets; with a "swapping"
// one, a target whose staged file is gone was swapped and gets its kept
// file back (or goes, when it replaced nothing).
void undoFiles(int home, const QString &homeDir, const std::vector<RestoreTarget> &targets, bool swapping,
               QStringList *notes)
{
    Folders folders(home, homeDir, notes);
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
        const int dir = folders.get(it->dir);
        if (dir < 0)
            continue;
        const QByteArray name = nameBytes(it->name);
        const QByteArray staged = nameBytes(it->name + kStagedSuffix);
        const QByteArray kept = nameBytes(it->name + kKeptSuffix);
        const QString shown = pathOf(pathOf(homeDir, it->dir), it->name);
        const bool swapped = swapping && !presentAt(dir, staged);
        warnIfFailed(removeAt(dir, staged), QStringLiteral("Cannot remove"), shown + kStagedSuffix, notes);
        if (!swapped) {
            warnIfFailed(removeAt(dir, kept), QStringLiteral("Cannot remove"), shown + kKeptSuffix, notes);
        } else if (it->kept) {
            struct stat info {};
            if (presentAt(dir, kept, &info) && !S_ISDIR(info.st_mode)) {
                if (::renameat(dir, kept.constData(), dir, name.constData()) != 0)
                    warnIfFailed(errno, QStringLiteral("Cannot put back"), shown, notes);
            } else {
                warnIfFailed(ENOENT, QStringLiteral("Cannot put back"), shown, notes);
            }
        } else {
            warnIfFailed(removeAt(dir, name), QStringLiteral("Cannot remove"), shown, notes);
        }
    }
}

void removeKeptFiles(int home, const QString &homeDir, const std::vector<RestoreTarget> &targets, QStringList *notes)
{
    Folders folders(home, homeDir, notes);
    for (const RestoreTarget &t : targets) {
        const int dir = folders.get(t.dir);
        if (dir < 0)
            continue;
        const QString shown = pathOf(pathOf(homeDir, t.dir), t.name);
        warnIfFailed(removeAt(dir, nameBytes(t.name + kStagedSuffix)), QStringLiteral("Cannot remove"), shown + kStagedSuffix, notes);
        warnIfFailed(removeAt(dir, nameBytes(t.name + kKeptSuffix)), QStringLiteral("Cannot remove"), shown + kKeptSuffix, notes);
    }
}

// The database copy and whatever SQLite may have put beside it.
void removeDatabaseCopy(int home)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        removeAt(home, QByteArray(kPreviousDatabaseFile) + suffix);
}

// The database as it was before the restore, in place of the one the rows
// may have reached (with its log, which must not be replayed into the copy).
void putDatabaseBack(int home, const QString &homeDir, QStringList *notes)
{
    struct stat info {};
    if (!presentAt(home, kPreviousDatabaseFile, &info))
        return;
    if (!S_ISREG(info.st_mode)) {
        const QString text = QStringLiteral("Not a database copy, left unused: %1").arg(pathOf(homeDir, QString::fromLatin1(kPreviousDatabaseFile)));
        qCWarning(lcRestoreJournal).noquote() << text;
        if (notes)
            *notes << text;
        return;
    }
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        removeAt(home, QByteArray(kDatabaseFile) + suffix);
    if (::renameat(home, kPreviousDatabaseFile, home, kDatabaseFile) != 0)
        warnIfFailed(errno, QStringLiteral("Cannot put back"), pathOf(homeDir, QString::fromLatin1(kDatabaseFile)), notes);
}

Descriptor openHomeOrThrow(const QString &homeDir)
{
    Descriptor home = openDirectory(homeDir);
    if (!home.isOpen())
        failWith("open_failed", msg::cannotOpenFolderReason, homeDir, errno);
    return home;
}

} // namespace

bool isRestoreStagingName(const QString &fileName)
{
    return fileName.endsWith(kStagedSuffix) || fileName.endsWith(kKeptSuffix);
}

bool isRestoreTargetName(const QString &dir, const QString &name)
{
    QString suffix;
    if (dir == kProfilesFolder)
        suffix = QStringLiteral(".yaml");
    else if (dir == kScriptsFolder)
        suffix = QStringLiteral(".js");
    else
        return false;
    if (!name.endsWith(suffix))
        return false;
    // A decimal id as QString::number writes it.
    const QStringView id = QStringView(name).chopped(suffix.size());
    const qsizetype first = id.startsWith(u'-') ? 1 : 0;
    if (id.size() <= first || id.size() > 20)
        return false;
    return std::all_of(id.begin() + first, id.end(), [](QChar ch) { return ch >= u'0' && ch <= u'9'; });
}

// ---- RestoreJournal ------------------------------------------------------------

RestoreJournal::RestoreJournal(QString homeDir, QString restoreDir, std::vector<RestoreTarget> targets)
    : m_homeDir(std::move(homeDir)), m_restoreDir(std::move(restoreDir)), m_targets(std::move(targets))
{
}

QString RestoreJournal::databasePath() const { return pathOf(m_homeDir, QString::fromLatin1(kDatabaseFile)); }

void RestoreJournal::write() const
{
    const QByteArray bytes = journalBytes(m_targets, m_swapping);
    // Whatever the journal cannot hold cannot be restored: refused before
    // anything is written.
    if (bytes.size() > kMaxRestoreJournalBytes)
        throw AppError(QStringLiteral("restore_too_large"),
                       msg::restoreTooManyFiles(QString::number(m_targets.size())));
    const Descriptor home = openHomeOrThrow(m_homeDir);
    const QString shown = pathOf(m_homeDir, QString::fromLatin1(kJournalFile));
    if (const int error = removeAt(home.get(), kJournalDraft))
        failWith("write_failed", msg::cannotWriteFileReason, shown, error);
    {
        const Descriptor draft(::openat(home.get(), kJournalDraft, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        int error = 0;
        if (!draft.isOpen())
            failWith("write_failed", msg::cannotWriteFileReason, shown, errno);
        if (!writeAll(draft.get(), bytes.constData(), bytes.size(), &error) || ::fsync(draft.get()) != 0) {
            error = error != 0 ? error : errno;
            removeAt(home.get(), kJournalDraft);
            failWith("write_failed", msg::cannotWriteFileReason, shown, error);
        }
    }
    if (::renameat(home.get(), kJournalDraft, home.get(), kJournalFile) != 0) {
        const int error = errno;
        removeAt(home.get(), kJournalDraft);
        failWith("write_failed", msg::cannotWriteFileReason, shown, error);
    }
    ::fsync(home.get());
}

void RestoreJournal::begin()
{
    for (const RestoreTarget &t : m_targets)
        if (!isRestoreTargetName(t.dir, t.name))
            throw AppError(QStringLiteral("unsafe_path"), msg::restoreCannotWrite(entryText(t)));
    m_swapping = false;
    write();
}

void RestoreJournal::stage(const RestoreCheckpoint &reached)
{
    const Descriptor home = openHomeOrThrow(m_homeDir);
    for (RestoreTarget &t : m_targets) {
        const QString folderPath = pathOf(m_homeDir, t.dir);
        if (::mkdirat(home.get(), nameBytes(t.dir).constData(), 0700) != 0 && errno != EEXIST)
            failWith("mkdir_failed", msg::cannotCreateFolderReason, folderPath, errno);
        const Descriptor dir = openFolderAt(home.get(), t.dir);
        if (!dir.isOpen())
            failWith("open_failed", msg::cannotOpenFolderReason, folderPath, errno);
        const QString shown = pathOf(folderPath, t.name);
        const QByteArray name = nameBytes(t.name);
        const QByteArray staged = nameBytes(t.name + kStagedSuffix);
        const QByteArray kept = nameBytes(t.name + kKeptSuffix);
        // Names an earlier run may have left; never the files they link to.
        for (const QByteArray &stale : {staged, kept})
            if (const int error = removeAt(dir.get(), stale))
                failWith("remove_failed", msg::cannotRemoveFileReason, pathOf(folderPath, QFile::decodeName(stale)), error);
        copyInto(t.from, dir.get(), staged, shown + kStagedSuffix);
        struct stat info {};
        t.kept = presentAt(dir.get(), name, &info);
        if (t.kept && ::linkat(dir.get(), name.constData(), dir.get(), kept.constData(), 0) != 0) {
            // A filesystem without hard links: a copy of the file instead.
            if (!S_ISREG(info.st_mode))
                failWith("write_failed", msg::cannotKeepFileReason, shown, errno);
            copyInto(shown, dir.get(), kept, shown + kKeptSuffix);
        }
        if (reached)
            reached(RestoreStage::fileStaged);
    }
}

QString RestoreJournal::prepareDatabaseCopy() const
{
    const Descriptor home = openHomeOrThrow(m_homeDir);
    const QString path = pathOf(m_homeDir, QString::fromLatin1(kPreviousDatabaseFile));
    removeDatabaseCopy(home.get());
    // VACUUM INTO takes an empty file: made here, private, not through a link.
    const Descriptor made(::openat(home.get(), kPreviousDatabaseFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made.isOpen())
        failWith("open_failed", msg::cannotCreateFileReason, path, errno);
    return path;
}

void RestoreJournal::markReady()
{
    m_swapping = true;
    write();
}

void RestoreJournal::swap(const RestoreCheckpoint &reached) const
{
    const Descriptor home = openHomeOrThrow(m_homeDir);
    Folders folders(home.get(), m_homeDir, nullptr);
    for (const RestoreTarget &t : m_targets) {
        const QString shown = pathOf(pathOf(m_homeDir, t.dir), t.name);
        const int dir = folders.get(t.dir);
        if (dir < 0)
            failWith("open_failed", msg::cannotOpenFolderOfReason, shown, errno);
        if (::renameat(dir, nameBytes(t.name + kStagedSuffix).constData(), dir, nameBytes(t.name).constData()) != 0)
            failWith("write_failed", msg::cannotReplaceFileReason, shown, errno);
        if (reached)
            reached(RestoreStage::fileSwapped);
    }
}

void RestoreJournal::commit() const
{
    const Descriptor home = openHomeOrThrow(m_homeDir);
    // Renaming needs no free space. Should it fail, the journal goes: the
    // rows are in, and undoing would take them back.
    if (::renameat(home.get(), kJournalFile, home.get(), kDoneJournalFile) != 0)
        removeAt(home.get(), kJournalFile);
}

void RestoreJournal::finish() const
{
    const Descriptor home = openHomeOrThrow(m_homeDir);
    removeKeptFiles(home.get(), m_homeDir, m_targets, nullptr);
    removeDatabaseCopy(home.get());
    removeScratch(m_restoreDir);
    removeAt(home.get(), kDoneJournalFile);
}

void RestoreJournal::undo() const
{
    const Descriptor home = openDirectory(m_homeDir);
    if (home.isOpen()) {
        undoFiles(home.get(), m_homeDir, m_targets, m_swapping, nullptr);
        removeDatabaseCopy(home.get());
        removeAt(home.get(), kJournalDraft);
        removeAt(home.get(), kJournalFile);
    }
    removeScratch(m_restoreDir);
}

// ---- at start ----------------------------------------------------------------------

Result<void> recoverInterruptedRestore(const QString &homeDir)
{
    const Descriptor home = openDirectory(homeDir);
    if (!home.isOpen())
        return errno == ENOENT ? Result<void>::success()
                               : Result<void>::error(QStringLiteral("Cannot open %1: %2").arg(homeDir, fileErrorText(errno)),
                                                     QStringLiteral("restore_recovery_failed"));
    QStringList refused;
    QStringList notes;
    QString done;
    // A journal cut off while it was written never took its name.
    removeAt(home.get(), kJournalDraft);
    if (const auto finished = readJournal(home.get(), homeDir, kDoneJournalFile, refused)) {
        removeKeptFiles(home.get(), homeDir, finished->targets, &notes);
        done = QStringLiteral("An interrupted restore was completed");
    } else if (const auto undone = readJournal(home.get(), homeDir, kJournalFile, refused)) {
        undoFiles(home.get(), homeDir, undone->targets, undone->swapping, &notes);
        if (undone->swapping)
            putDatabaseBack(home.get(), homeDir, &notes);
        done = QStringLiteral("An interrupted restore was undone");
    }
    removeDatabaseCopy(home.get());
    // The scratch directory holds the archive's tokens; nothing needs it now.
    if (!removeTreeAt(home.get(), kScratchDir))
        notes << QStringLiteral("Cannot remove %1").arg(pathOf(homeDir, QString::fromLatin1(kScratchDir)));
    // Only the names go, whatever they are: a refused journal is not
    // opened again, and one acted on is done with.
    for (const char *name : {kDoneJournalFile, kJournalFile})
        if (removeAt(home.get(), name) != 0)
            return Result<void>::error(QStringLiteral("An interrupted restore could not be cleaned up in %1").arg(homeDir),
                                       QStringLiteral("restore_recovery_failed"));
    if (!done.isEmpty())
        qCInfo(lcRestoreJournal).noquote() << done;
    for (const QString &line : refused)
        qCWarning(lcRestoreJournal).noquote() << line;
    if (!refused.isEmpty())
        return Result<void>::error(refused.join(QStringLiteral("; ")), QStringLiteral("restore_journal_refused"));
    if (!notes.isEmpty())
        return Result<void>::error(QStringLiteral("What an interrupted restore left could not all be put right: ")
                                       + notes.join(QStringLiteral("; ")),
                                   QStringLiteral("restore_recovery_failed"));
    return Result<void>::success();
}

} // namespace qv
