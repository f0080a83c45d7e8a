/*
 * Uses lstat, chmod and unlink to keep a directory tree closed to group and others, and returns
 * failures as Result values rather than throwing. secureHomeAtStart drives most of it: it resolves
 * and secures the home itself, tightens what lies below, then clears the validation folder and old
 * core configurations. ensurePrivateDir is the building block for directories, also called by
 * emptyPrivateDir to rebuild what it deleted. Types are judged by lstat or on an open descriptor,
 * so a link counts as a link and not as its target. No state is kept between calls.
 */
#include "storage/private_files.h"

#include "model/l10n/msg.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// `text` is the catalogue's sentence for the step, given the path and the
// system's reason.
Result<void> failure(QString (*text)(const QString &path, const QString &reason), const QString &path, int error)
{
    return Result<void>::error(text(path, systemError(error)), QStringLiteral("file_mode"));
}

// Tightens one entry (already known by lstat); links and special files are
// left alone.
Result<void> tighten(const QByteArray &path, const struct stat &info)
{
    // The mask 07777 keeps the set-id and sticky bits while access for others goes: a file at 0644
    // becomes 0600, one at 0755 becomes 0700. Directories also gain the full owner bits, so 0550
    // becomes 0700 and can be entered.
    mode_t wanted = 0;
    if (S_ISDIR(info.st_mode))
        wanted = (info.st_mode & 07777 & ~kOthersBits) | S_IRWXU;
    else if (S_ISREG(info.st_mode))
        wanted = info.st_mode & 07777 & ~kOthersBits;
    else
        return Result<void>::success();
    // chmod follows links, so the type test above has to come first. An entry that already has the
    // wanted mode is not touched.
    if ((info.st_mode & 07777) == wanted || ::chmod(path.constData(), wanted) == 0)
        return Result<void>::success();
    return failure(msg::cannotMakePrivateReason, QFile::decodeName(path), errno);
}

} // namespace

uint currentUserId() { return uint(::getuid()); }

Result<void> makeTreePrivate(const QString &root)
{
    const QByteArray rootPath = QFile::encodeName(root);
    struct stat info {};
    // A root that does not exist has nothing to protect and counts as success.
    if (::lstat(rootPath.constData(), &info) != 0)
        return errno == ENOENT ? Result<void>::success() : failure(msg::cannotReadFileReason, root, errno);
    // A plain file is tightened alone. A link comes back as success with its target unchanged, so
    // a caller that wants the target secured must pass the resolved path.
    if (!S_ISDIR(info.st_mode))
        return tighten(rootPath, info);
    // Done before the walk starts, because a root without owner read or search permission could
    // not be listed.
    Result<void> outcome = tighten(rootPath, info);
    // Without FollowSymlinks the walk never enters a linked directory.
    QDirIterator walk(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QByteArray path = QFile::encodeName(walk.next());
        Result<void> step = Result<void>::success();
        if (::lstat(path.constData(), &info) != 0)
            step = failure(msg::cannotReadFileReason, QFile::decodeName(path), errno);
        else
            step = tighten(path, info);
        // Only the first failure is kept: if the second and fifth entries fail, the second is
        // reported and the fifth is still attempted.
        if (outcome.isSuccess() && !step.isSuccess())
            outcome = step;
    }
    return outcome;
}

Result<void> ensurePrivateDir(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) {
        if (errno != ENOENT)
            return failure(msg::cannotReadFileReason, dir, errno);
        // Only the parents are made here, with default modes. The last component is left to mkdir,
        // so it never exists with a mode wider than 0700.
        QDir().mkpath(QFileInfo(dir).absolutePath());
        // EEXIST means something took the name since the lstat above; the second lstat then
        // decides whether it is acceptable.
        if (::mkdir(path.constData(), S_IRWXU) != 0 && errno != EEXIST)
            return failure(msg::cannotCreateFolderReason, dir, errno);
        if (::lstat(path.constData(), &info) != 0)
            return failure(msg::cannotReadFileReason, dir, errno);
    }
    if (!S_ISDIR(info.st_mode))
        return Result<void>::error(msg::notFolder(dir), QStringLiteral("file_mode"));
    // The mode must match exactly, unlike in tighten: 01700 is reset to 0700. This also restores
    // owner bits that the umask took from a new directory.
    if ((info.st_mode & 07777) != S_IRWXU && ::chmod(path.constData(), S_IRWXU) != 0)
        return failure(msg::cannotMakePrivateReason, dir, errno);
    return Result<void>::success();
}

Result<void> ensurePrivateFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW: a link in the file's place is refused, not written through.
    const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return failure(msg::cannotOpenFileReason, path, errno);
    struct stat info {};
    Result<void> outcome = Result<void>::success();
    // Type and mode are read and changed through the descriptor, so they concern the file that was
    // opened even if its name is replaced meanwhile. Failures go into outcome instead of
    // returning, so that close is reached.
    if (::fstat(fd, &info) != 0)
        outcome = failure(msg::cannotReadFileReason, path, errno);
    else if (!S_ISREG(info.st_mode))
        outcome = Result<void>::error(msg::notRegularFile(path), QStringLiteral("file_mode"));
    else if ((info.st_mode & kOthersBits) != 0 && ::fchmod(fd, info.st_mode & 07777 & ~kOthersBits) != 0)
        outcome = failure(msg::cannotMakePrivateReason, path, errno);
    ::close(fd);
    return outcome;
}

Result<void> emptyPrivateDir(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0) {
        // A link or a file where the directory belongs goes; only what it
        // names would survive, and that is not ours to delete.
        const bool removed = S_ISDIR(info.st_mode) ? QDir(dir).removeRecursively() : ::unlink(path.constData()) == 0;
        // Stops here when something stayed, since ensurePrivateDir would accept a directory that
        // still has content.
        if (!removed)
            return Result<void>::error(msg::folderNotEmptied(dir), QStringLiteral("file_mode"));
    }
    return ensurePrivateDir(dir);
}

// Changes nothing on disk. A directory that cannot be examined, a missing one included, gives
// "file_mode"; one that was examined and rejected gives "not_private".
Result<void> checkPrivateDir(const QString &dir, uint uid)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(dir).constData(), &info) != 0)
        return failure(msg::cannotReadFileReason, dir, errno);
    if (!S_ISDIR(info.st_mode))
        return Result<void>::error(msg::notFolder(dir), QStringLiteral("not_private"));
    if (info.st_uid != uid)
        return Result<void>::error(msg::folderOfOtherUser(dir),
                                   QStringLiteral("not_private"));
    // Owner bits are not tested: 0500 passes, 0710 does not.
    if ((info.st_mode & kOthersBits) != 0)
        return Result<void>::error(msg::folderOpenToOthers(dir),
                                   QStringLiteral("not_private"));
    return Result<void>::success();
}

Result<void> removeLeftoverCoreConfigs(const QString &homeDir)
{
    const QDir home(homeDir);
    const QStringList leftovers =
        home.entryList({QStringLiteral("config.yaml"), QStringLiteral("config.yaml.*"), QStringLiteral(".quorvel-validate-*.yaml")},
                       QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    Result<void> outcome = Result<void>::success();
    for (const QString &name : leftovers) {
        const QByteArray path = QFile::encodeName(home.filePath(name));
        // unlink comes first in the condition, so each name is tried even after an earlier
        // failure. A file already gone counts as removed.
        if (::unlink(path.constData()) != 0 && errno != ENOENT && outcome.isSuccess())
            outcome = failure(msg::cannotRemoveFileReason, QFile::decodeName(path), errno);
    }
    return outcome;
}

Result<void> secureHomeAtStart(const QString &homeDir, const QString &validationDir)
{
    // A home moved elsewhere and linked back is the user's choice: its
    // target is made private (the walk below still never follows a link).
    QDir().mkpath(homeDir);
    // Empty when the path does not resolve, for example when mkpath failed; homeDir is then used
    // as given, so ensurePrivateDir reports the reason.
    const QString real = QFileInfo(homeDir).canonicalFilePath();
    Result<void> outcome = ensurePrivateDir(real.isEmpty() ? homeDir : real);
    if (!outcome.isSuccess())
        return outcome;
    outcome = makeTreePrivate(real.isEmpty() ? homeDir : real);
    // Files left by a run that ended while the core was checking them.
    const Result<void> swept = emptyPrivateDir(validationDir);
    const Result<void> removed = removeLeftoverCoreConfigs(homeDir);
    // All three steps have run by now, whatever each returned. One result is reported, in the
    // order tree, validation folder, leftovers: if the first two failed, the caller sees the
    // tree's failure.
    if (!outcome.isSuccess())
        return outcome;
    return swept.isSuccess() ? removed : swept;
}

} // namespace qv
