#include "core/listener_ports.h"

#include <QTcpServer>

namespace qv {

std::optional<qint64> occupiedListenerPort(const PatchClashConfig &config)
{
    const QHostAddress address = config.allowLan ? QHostAddress(QHostAddress::Any) : QHostAddress(QHostAddress::LocalHost);
    for (const qint64 port : {config.mixedPort, config.port, config.socksPort}) {
        if (port <= 0 || port > 65535)
            continue;
        // Bound as the core binds (address reuse on), so a port that only
        // has connections winding down does not count as taken.
        QTcpServer probe;
        if (!probe.listen(address, quint16(port)) && probe.serverError() == QAbstractSocket::AddressInUseError)
            return port;
    }
    return std::nullopt;
}

std::optional<qint64> occupiedMixedPort(qint64 mixedPort, bool allowLan)
{
    PatchClashConfig probe;
    probe.mixedPort = mixedPort;
    probe.port = 0;
    probe.socksPort = 0;
    probe.allowLan = allowLan;
    return occupiedListenerPort(probe);
}

} // namespace qv
