// Stand-in for the BSD "route" program, as far as the client uses it:
// "route -n get default" answers with the default route of the shared
// network state (see standin/networksetup/netsetup_state.h).

#include "netsetup_state.h"

#include <QCoreApplication>

#include <cstdio>

using standin::Json;
using standin::toQString;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    standin::StateFile file;
    if (!file.open())
        return 1;
    file.logCommand(QStringLiteral("route"), args);
    const Json route = file.state().value("defaultRoute", Json());
    if (!file.save())
        return 1;

    if (args != QStringList{QStringLiteral("-n"), QStringLiteral("get"), QStringLiteral("default")}) {
        std::fputs("usage: route -n get default\n", stderr);
        return 64;
    }
    const QString interfaceName = route.is_object() ? toQString(route.value("interface", Json())) : QString();
    if (interfaceName.isEmpty()) {
        std::fputs("route: writing to routing socket: not in table\n", stderr);
        return 1;
    }
    const QString gateway = toQString(route.value("gateway", Json()));
    const QString text = QStringLiteral("   route to: default\n"
                                        "destination: default\n"
                                        "       mask: default\n"
                                        "    gateway: %1\n"
                                        "  interface: %2\n"
                                        "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING,GLOBAL>\n"
                                        " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
                                        "       0         0         0         0         0         0      1500         0\n")
                             .arg(gateway, interfaceName);
    std::fputs(qPrintable(text), stdout);
    return 0;
}
