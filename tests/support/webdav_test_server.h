#pragma once
// A real WebDAV server for tests: `rclone serve webdav` on 127.0.0.1 at a
// free port, serving a temporary folder, with basic authentication
// (user "quorvel", password "s3cret"). start() returns once the port
// accepts connections (polled with a deadline), false when rclone is missing
// or never listened.

#include <QDir>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace qv::test {

inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

class WebDavTestServer {
public:
    static inline const QString user = QStringLiteral("quorvel");
    static inline const QString password = QStringLiteral("s3cret");

    ~WebDavTestServer() { stop(); }

    // Ends the server; its folder stays, and start(port()) serves it again
    // at the same address.
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    [[nodiscard]] static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("rclone")).isEmpty(); }

    // `port` 0: a free one.
    bool start(quint16 port = 0)
    {
        if (port == 0)
            port = freeLoopbackPort();
        m_port = port;
        if (!available() || port == 0 || !QDir().mkpath(servedDir()))
            return false;
        m_uri = QStringLiteral("http://127.0.0.1:%1/").arg(port);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("rclone"),
                        {QStringLiteral("serve"), QStringLiteral("webdav"), servedDir(), QStringLiteral("--addr"),
                         QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--user"), user,
                         QStringLiteral("--pass"), password, QStringLiteral("--config"),
                         m_dir.filePath(QStringLiteral("rclone.conf"))});
        if (!m_process.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(200))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    [[nodiscard]] QString uri() const { return m_uri; }
    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QString servedDir() const { return m_dir.filePath(QStringLiteral("served")); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_uri;
    quint16 m_port = 0;
};

} // namespace qv::test
