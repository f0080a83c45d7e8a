#include "model/util_files.h"

#include "model/l10n/msg.h"
#include "model/util_error.h"
#include "model/util_ids.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include <sys/statvfs.h>
#include <unistd.h>

namespace qv {

namespace {

[[noreturn]] void fail(const char *code, const QString &what, const QString &path, const QString &reason = {})
{
    QString message = what + QStringLiteral(": ") + path;
    if (!reason.isEmpty())
        message += QStringLiteral(" (") + reason + u')';
    throw FileError(QString::fromLatin1(code), message, path);
}

void ensureParentDir(const QString &path)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        fail("mkdir_failed", QStringLiteral("Cannot create directory"), dir);
}

// Starts `work` on the thread pool. QFuture only carries QException
// subclasses, so a failure travels back as a pointer and is rethrown on the
// awaiting thread.
template <class F>
QFuture<std::exception_ptr> startOffThread(F work)
{
    return QtConcurrent::run([work = std::move(work)]() -> std::exception_ptr {
        try {
            work();
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
}

void rethrowIfFailed(const std::exception_ptr &error)
{
    if (error)
        std::rethrow_exception(error);
}

} // namespace

QString fileErrorText(int osError)
{
    if (osError == ENOSPC || osError == EDQUOT)
        return msg::diskFull();
    return QString::fromLocal8Bit(std::strerror(osError));
}

bool noSpaceLeftFor(const QFileDevice &file)
{
    if (file.error() == QFileDevice::ResourceError)
        return true;
    struct statvfs disk {};
    const QByteArray dir = QFile::encodeName(QFileInfo(file.fileName()).absolutePath());
    if (::statvfs(dir.constData(), &disk) != 0)
        return false;
    // Root may write into the blocks kept back from other users.
    return (::geteuid() == 0 ? disk.f_bfree : disk.f_bavail) == 0;
}

QString writeErrorText(const QFileDevice &file)
{
    return noSpaceLeftFor(file) ? msg::diskFull() : file.errorString();
}

bool commitFully(QSaveFile &file, QString *reason)
{
    if (!file.flush()) {
        // cancelWriting() overwrites the error text with its own.
        if (reason)
            *reason = writeErrorText(file);
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    return true;
}

bool isFileWriteFailure(const QString &code)
{
    return code == QLatin1String("mkdir_failed") || code == QLatin1String("open_failed")
        || code == QLatin1String("write_failed") || code == QLatin1String("commit_failed");
}

bool saveWholeFile(const QString &path, const QByteArray &bytes, QString *reason)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        // cancelWriting() overwrites the error text with its own.
        if (reason)
            *reason = file.isOpen() ? writeErrorText(file) : file.errorString();
        file.cancelWriting();
        return false;
    }
    return commitFully(file, reason);
}

namespace blocking {

void writeBytesCreating(const QString &path, const QByteArray &bytes)
{
    ensureParentDir(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail("open_failed", QStringLiteral("Cannot open file for writing"), path, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = writeErrorText(file);
        file.cancelWriting();
        fail("write_failed", QStringLiteral("Cannot write file"), path, reason);
    }
    if (QString reason; !commitFully(file, &reason))
        fail("commit_failed", QStringLiteral("Cannot replace file"), path, reason);
}

void deleteIfExists(const QString &path, bool recursive)
{
    const QFileInfo info(path);
    // A link is removed itself, never what it points to; a dangling link
    // does not "exist" but is still there to remove.
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        QFile file(path);
        if (!file.remove())
            fail("remove_failed", QStringLiteral("Cannot delete file"), path, file.errorString());
        return;
    }
    if (!info.exists())
        return;
    const bool removed = recursive ? QDir(path).removeRecursively() : QDir().rmdir(path);
    if (!removed)
        fail("remove_failed", QStringLiteral("Cannot delete directory"), path,
             recursive ? QString() : QStringLiteral("not empty or not permitted"));
}

void safeCopyFile(const QString &source, const QString &target)
{
    if (!QFileInfo::exists(source)) {
        writeBytesCreating(source, {});
        return;
    }
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        fail("open_failed", QStringLiteral("Cannot open file for reading"), source, in.errorString());

    ensureParentDir(target);
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        fail("open_failed", QStringLiteral("Cannot open file for writing"), target, out.errorString());
    // Chunked, so copying a large archive does not hold it in memory.
    QByteArray chunk;
    while (!in.atEnd()) {
        chunk = in.read(1 << 20);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            fail("read_failed", QStringLiteral("Cannot read file"), source, in.errorString());
        if (out.write(chunk) != chunk.size()) {
            const QString reason = writeErrorText(out);
            out.cancelWriting();
            fail("write_failed", QStringLiteral("Cannot write file"), target, reason);
        }
    }
    if (QString reason; !commitFully(out, &reason))
        fail("commit_failed", QStringLiteral("Cannot replace file"), target, reason);
}

} // namespace blocking

// The work is started outside the co_await expression: GCC 12 destroys a
// capturing lambda that is a temporary inside co_await twice.

QCoro::Task<> writeFileCreating(QString path, QString text)
{
    auto future = startOffThread([path = std::move(path), bytes = text.toUtf8()] { blocking::writeBytesCreating(path, bytes); });
    rethrowIfFailed(co_await future);
}

QCoro::Task<> writeBytesCreating(QString path, QByteArray bytes)
{
    auto future = startOffThread([path = std::move(path), bytes = std::move(bytes)] { blocking::writeBytesCreating(path, bytes); });
    rethrowIfFailed(co_await future);
}

QCoro::Task<> deleteIfExists(QString path, bool recursive)
{
    auto future = startOffThread([path = std::move(path), recursive] { blocking::deleteIfExists(path, recursive); });
    rethrowIfFailed(co_await future);
}

QCoro::Task<> safeCopyFile(QString source, QString target)
{
    auto future = startOffThread([source = std::move(source), target = std::move(target)] { blocking::safeCopyFile(source, target); });
    rethrowIfFailed(co_await future);
}

QByteArray readAtMost(QIODevice &device, qint64 limit)
{
    QByteArray bytes;
    if (!device.isSequential())
        bytes.reserve(qsizetype(std::clamp<qint64>(device.size() - device.pos(), 0, limit) + 1));
    char chunk[64 * 1024];
    while (bytes.size() <= limit) {
        const qint64 got = device.read(chunk, std::min<qint64>(qint64(sizeof chunk), limit + 1 - bytes.size()));
        if (got <= 0)
            break;
        bytes.append(chunk, qsizetype(got));
    }
    return bytes;
}

QString getTempFilePath(const QString &tempDir)
{
    return QDir(tempDir).filePath(QStringLiteral("temp") + randomIdText());
}

} // namespace qv
