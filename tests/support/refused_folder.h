#pragma once
// A folder nobody may write into, root included, as a home the user's
// system keeps read-only: immutable (chattr +i) where the file system has
// the flag, else, for a user other than root, without write permission.
// `refused()` says whether a new file there really is refused; tests skip
// when neither way works. The folder is writable again after `lift()` or
// when the object goes.

#include <QFile>
#include <QProcess>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

namespace qv::test {

class RefusedFolder {
public:
    explicit RefusedFolder(QString path) : m_path(std::move(path))
    {
        QProcess chattr;
        chattr.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        chattr.start(QStringLiteral("chattr"), {QStringLiteral("+i"), m_path});
        m_immutable = chattr.waitForFinished() && chattr.exitStatus() == QProcess::NormalExit && chattr.exitCode() == 0;
        if (!m_immutable && ::geteuid() != 0)
            m_readOnly = ::chmod(QFile::encodeName(m_path).constData(), 0500) == 0;
        QFile probe(m_path + QStringLiteral("/.write-probe"));
        m_refused = !probe.open(QIODevice::WriteOnly);
        if (!m_refused)
            probe.remove();
    }
    ~RefusedFolder() { lift(); }
    RefusedFolder(const RefusedFolder &) = delete;
    RefusedFolder &operator=(const RefusedFolder &) = delete;

    [[nodiscard]] bool refused() const { return m_refused; }
    void lift()
    {
        if (m_immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        if (m_readOnly)
            ::chmod(QFile::encodeName(m_path).constData(), 0700);
        m_immutable = m_readOnly = m_refused = false;
    }

private:
    QString m_path;
    bool m_immutable = false;
    bool m_readOnly = false;
    bool m_refused = false;
};

} // namespace qv::test
