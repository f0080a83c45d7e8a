#pragma once
// A loopback port nothing listens on right now: free for a server the test
// starts, or closed for an address that must fail to connect.

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace qv::test {

inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Waits until `port` accepts connections while `server` runs, at most
// `limitMs`; false when the server ended or the time ran out.
inline bool waitUntilListening(const QProcess &server, quint16 port, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!deadline.hasExpired() && server.state() == QProcess::Running) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200))
            return true;
        QTest::qWait(50);
    }
    return false;
}

} // namespace qv::test
