#include "storage/private_files.h"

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

Result<void> failure(const QString &what, const QString &path, int error)
{
    return Result<void>::error(QStringLiteral("%1 %2: %3").arg(what, path, systemError(error)), QStringLiteral("file_mode"));
}

// Tightens one entry (already known by lstat); links and special files are
// left alone.
Result<void> tighten(const QByteArray &path, const struct stat &info)
{
    mode_t wanted = 0;
    if (S_ISDIR(info.st_mode))
        wanted = (info.st_mode & 07777 & ~kOthersBits) | S_IRWXU;
    else if (S_ISREG(info.st_mode))
        wanted = info.st_mode & 07777 & ~kOthersBits;
    else
        return Result<void>::success();
    if ((info.st_mode & 07777) == wanted || ::chmod(path.constData(), wanted) == 0)
        return Result<void>::success();
    return failure(QStringLiteral("Cannot make private"), QFile::decodeName(path), errno);
}

} // namespace

uint currentUserId() { return uint(::getuid()); }

Result<void> makeTreePrivate(const QString &root)
{
    const QByteArray rootPath = QFile::encodeName(root);
    struct stat info {};
    if (::lstat(rootPath.constData(), &info) != 0)
        return errno == ENOENT ? Result<void>::success() : failure(QStringLiteral("Cannot read"), root, errno);
    if (!S_ISDIR(info.st_mode))
        return tighten(rootPath, info);
    Result<void> outcome = tighten(rootPath, info);
    // Without FollowSymlinks the walk never enters a linked directory.
    QDirIterator walk(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QByteArray path = QFile::encodeName(walk.next());
        Result<void> step = Result<void>::success();
        if (::lstat(path.constData(), &info) != 0)
            step = failure(QStringLiteral("Cannot read"), QFile::decodeName(path), errno);
        else
            step = tighten(path, info);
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
            return failure(QStringLiteral("Cannot read"), dir, errno);
        QDir().mkpath(QFileInfo(dir).absolutePath());
        if (::mkdir(path.constData(), S_IRWXU) != 0 && errno != EEXIST)
            return failure(QStringLiteral("Cannot create the directory"), dir, errno);
        if (::lstat(path.constData(), &info) != 0)
            return failure(QStringLiteral("Cannot read"), dir, errno);
    }
    if (!S_ISDIR(info.st_mode))
        return Result<void>::error(QStringLiteral("Not a directory: %1").arg(dir), QStringLiteral("file_mode"));
    if ((info.st_mode & 07777) != S_IRWXU && ::chmod(path.constData(), S_IRWXU) != 0)
        return failure(QStringLiteral("Cannot make private"), dir, errno);
    return Result<void>::success();
}

Result<void> ensurePrivateFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW: a link in the file's place is refused, not written through.
    const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return failure(QStringLiteral("Cannot open"), path, errno);
    struct stat info {};
    Result<void> outcome = Result<void>::success();
    if (::fstat(fd, &info) != 0)
        outcome = failure(QStringLiteral("Cannot read"), path, errno);
    else if (!S_ISREG(info.st_mode))
        outcome = Result<void>::error(QStringLiteral("Not a regular file: %1").arg(path), QStringLiteral("file_mode"));
    else if ((info.st_mode & kOthersBits) != 0 && ::fchmod(fd, info.st_mode & 07777 & ~kOthersBits) != 0)
        outcome = failure(QStringLiteral("Cannot make private"), path, errno);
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
        if (!removed)
            return Result<void>::error(QStringLiteral("Cannot empty the directory %1").arg(dir), QStringLiteral("file_mode"));
    }
    return ensurePrivateDir(dir);
}

Result<void> checkPrivateDir(const QString &dir, uint uid)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(dir).constData(), &info) != 0)
        return failure(QStringLiteral("Cannot read"), dir, errno);
    if (!S_ISDIR(info.st_mode))
        return Result<void>::error(QStringLiteral("Not a directory: %1").arg(dir), QStringLiteral("not_private"));
    if (info.st_uid != uid)
        return Result<void>::error(QStringLiteral("The directory %1 belongs to another user").arg(dir),
                                   QStringLiteral("not_private"));
    if ((info.st_mode & kOthersBits) != 0)
        return Result<void>::error(QStringLiteral("The directory %1 is open to other users").arg(dir),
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
        if (::unlink(path.constData()) != 0 && errno != ENOENT && outcome.isSuccess())
            outcome = failure(QStringLiteral("Cannot remove"), QFile::decodeName(path), errno);
    }
    return outcome;
}

Result<void> secureHomeAtStart(const QString &homeDir, const QString &validationDir)
{
    // A home moved elsewhere and linked back is the user's choice: its
    // target is made private (the walk below still never follows a link).
    QDir().mkpath(homeDir);
    const QString real = QFileInfo(homeDir).canonicalFilePath();
    Result<void> outcome = ensurePrivateDir(real.isEmpty() ? homeDir : real);
    if (!outcome.isSuccess())
        return outcome;
    outcome = makeTreePrivate(real.isEmpty() ? homeDir : real);
    // Files left by a run that ended while the core was checking them.
    const Result<void> swept = emptyPrivateDir(validationDir);
    const Result<void> removed = removeLeftoverCoreConfigs(homeDir);
    if (!outcome.isSuccess())
        return outcome;
    return swept.isSuccess() ? removed : swept;
}

} // namespace qv
