#pragma once
// File modes for tests of what the program keeps private: the mode of an
// entry as it is (links not followed), and files and folders made with a
// given mode whatever the umask.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <sys/stat.h>

namespace qv::test {

// The permission bits of `path` itself; -1 when it does not exist.
inline int fileModeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

inline void setFileMode(const QString &path, int mode)
{
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

inline void writeFileWithMode(const QString &path, const QByteArray &bytes, int mode)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    setFileMode(path, mode);
}

inline void makeDirWithMode(const QString &path, int mode)
{
    QVERIFY(QDir().mkpath(path));
    setFileMode(path, mode);
}

} // namespace qv::test
