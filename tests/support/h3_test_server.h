#pragma once
// A real HTTP/3 endpoint on loopback for tests: Debian's ngtcp2 example
// server (package ngtcp2-server, /usr/sbin/gtlsserver) serving the files of
// a temporary document root with a certificate the test made (TestPki), and
// a UDP port that swallows every datagram for unreachable endpoints.

#include "http_test_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace qv::test {

class H3TestServer {
public:
    static QString program() { return QStringLiteral("/usr/sbin/gtlsserver"); }
    // Why these tests cannot run here, or nothing.
    static const char *missingTool()
    {
        if (!QFileInfo(program()).isExecutable())
            return "ngtcp2-server is not installed (scripts/setup installs it)";
        if (!TestPki::opensslAvailable())
            return "openssl is not installed";
        return nullptr;
    }

    ~H3TestServer() { stop(); }

    // Serves `path` (relative to the document root) with `content`.
    bool put(const QString &path, const QByteArray &content)
    {
        const QString file = m_root.filePath(path);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    }

    // Starts on 127.0.0.1 with the test PKI's server certificate; true once
    // the server holds its port.
    bool start(const TestPki &pki)
    {
        const QString keyFile = pki.dir.filePath(QStringLiteral("server.key"));
        const QString certificateFile = pki.dir.filePath(QStringLiteral("server.pem"));
        m_port = freeUdpPort();
        m_process = std::make_unique<QProcess>();
        // It reports every connection's end on stderr; the tests check answers instead.
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->setStandardErrorFile(QProcess::nullDevice());
        m_process->start(program(), {QStringLiteral("-q"), QStringLiteral("-d"), m_root.path(),
                                     QStringLiteral("127.0.0.1"), QString::number(m_port), keyFile, certificateFile});
        if (!m_process->waitForStarted(10000))
            return false;
        // The port is the server's once the kernel lists a socket bound to it.
        const QByteArray local = QByteArray("0100007F:") + QByteArray::number(m_port, 16).toUpper().rightJustified(4, '0');
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            QFile table(QStringLiteral("/proc/net/udp"));
            if (table.open(QIODevice::ReadOnly) && table.readAll().contains(" " + local + " "))
                return true;
            if (m_process->state() != QProcess::Running)
                return false;
            QTest::qWait(20);
        }
        return false;
    }

    void stop()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_process.reset();
    }

    [[nodiscard]] quint16 port() const { return m_port; }

    static quint16 freeUdpPort()
    {
        QUdpSocket s;
        s.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress);
        return s.localPort();
    }

private:
    QTemporaryDir m_root;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

// A bound UDP port that never answers: QUIC to it can only time out.
class SilentUdpPort {
public:
    SilentUdpPort() { m_socket.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress); }
    [[nodiscard]] quint16 port() const { return m_socket.localPort(); }

private:
    QUdpSocket m_socket;
};

} // namespace qv::test

// In initTestCase: skips the test where a tool is missing, else makes the
// test PKI into `pki` (a std::unique_ptr<TestPki>).
#define QV_MAKE_H3_TEST_PKI(pki)                                                           \
    do {                                                                                 \
        if (const char *missing = qv::test::H3TestServer::missingTool())                \
            QSKIP(missing);                                                              \
        pki = std::make_unique<qv::test::TestPki>();                                     \
        QVERIFY2(pki->error.isEmpty(), qPrintable(pki->error));                          \
    } while (false)
