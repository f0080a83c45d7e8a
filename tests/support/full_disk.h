#pragma once
// A tiny tmpfs with only a few KiB left, for checking that a writer reports a
// full disk instead of leaving an empty file behind. Mounting needs root (or
// CAP_SYS_ADMIN); callers skip when `mounted()` is false.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace qv::test {

class FullDisk {
public:
    // `freeBytes` are left free after `fill()`; the filesystem holds `kib` KiB.
    explicit FullDisk(int kib = 64)
    {
        if (!m_dir.isValid())
            return;
        m_mounted = QProcess::execute(QStringLiteral("mount"),
                                      {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                       QStringLiteral("size=%1k").arg(kib), QStringLiteral("tmpfs"), m_dir.path()})
            == 0;
    }
    ~FullDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir.path()});
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // Takes all the space but `freeBytes` with a filler file. Unbuffered, so
    // the file's size is what really reached the disk.
    bool fill(qint64 freeBytes)
    {
        QFile filler(filePath(QStringLiteral(".filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        return filler.resize(std::max<qint64>(0, filler.size() - freeBytes));
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

} // namespace qv::test
