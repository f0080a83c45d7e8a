#pragma once
// File operations for the UI thread: each one runs its blocking work on the
// Qt thread pool and resumes the caller on its own thread. Failures raise
// FileError (model/util_error.h) with one of the codes below.
//
// Codes: "mkdir_failed", "open_failed", "write_failed", "commit_failed",
// "read_failed", "remove_failed".

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

class QFileDevice;
class QIODevice;
class QSaveFile;

namespace qv {

// Whether `code` is one of a file that could not be written (or its
// folder made): "mkdir_failed", "open_failed", "write_failed", "commit_failed".
[[nodiscard]] bool isFileWriteFailure(const QString &code);

// Commits `file` only when every byte written to it reached the disk. Qt
// 6.4's QSaveFile::commit() does not notice a failure while it writes out its
// own buffer, so on a full disk it replaced the file with an empty or cut one
// and reported success. On failure the new contents are dropped, the old
// file stays as it was, and `reason` (when given) says why.
[[nodiscard]] bool commitFully(QSaveFile &file, QString *reason = nullptr);

// What a failed file operation's system error means for the user: a full
// disk (or an exhausted quota) is said as such, in the current language;
// anything else is the system's own text.
[[nodiscard]] QString fileErrorText(int osError);
// Whether a write to `file` failed for want of room: Qt reports a write
// that stopped part-way (the usual end of a full disk) with no error at
// all, so a filesystem without room left is recognised by its free space.
// Asked at once, while the partly written file still holds the space.
[[nodiscard]] bool noSpaceLeftFor(const QFileDevice &file);
// Why writing `file` failed: the full disk said as such, else Qt's text.
[[nodiscard]] QString writeErrorText(const QFileDevice &file);

// Replaces the file at `path` by `bytes` atomically (its directory must
// exist): false, with `reason` when given, when any step fails, and then
// the old file stays as it was.
[[nodiscard]] bool saveWholeFile(const QString &path, const QByteArray &bytes, QString *reason = nullptr);

// Creates missing parent directories, then replaces the file's contents
// atomically (a crash leaves either the old or the new file, never a part).
QCoro::Task<> writeFileCreating(QString path, QString text); // UTF-8
QCoro::Task<> writeBytesCreating(QString path, QByteArray bytes);

// Removes a file, a symbolic link or a directory when it exists. A non-empty
// directory needs `recursive`, otherwise the removal fails.
QCoro::Task<> deleteIfExists(QString path, bool recursive = false);

// Copies `source` over `target`, replacing the target atomically and creating
// its missing parent directories. A missing source is created empty (with
// its parents) and nothing is copied.
QCoro::Task<> safeCopyFile(QString source, QString target);

// Reads `device` to its end, but no more than `limit` + 1 bytes, so a caller
// can tell a device longer than its limit. The memory taken grows with what
// is read: QIODevice::read(limit) sets aside at least the limit first
// (32 MiB under the 16 MiB limit of a profile, whatever the file's size).
// A read error ends the reading; the device's error says it.
[[nodiscard]] QByteArray readAtMost(QIODevice &device, qint64 limit);

// A fresh path "temp<randomIdText>" inside `tempDir`; no file is created.
[[nodiscard]] QString getTempFilePath(const QString &tempDir);

// The same operations, blocking; for code that already runs off the UI thread.
namespace blocking {
void writeBytesCreating(const QString &path, const QByteArray &bytes);
void deleteIfExists(const QString &path, bool recursive = false);
void safeCopyFile(const QString &source, const QString &target);
} // namespace blocking

} // namespace qv
