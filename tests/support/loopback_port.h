#pragma once
// A loopback port nothing listens on right now: free for a server the test
// starts, or closed for an address that must fail to connect.

#include <QHostAddress>
#include <QTcpServer>

namespace qv::test {

inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace qv::test
