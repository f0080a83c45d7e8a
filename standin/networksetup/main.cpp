// Stand-in for macOS's "networksetup": the network-services, proxy and DNS
// command lines the client runs, kept in a JSON state file (see
// netsetup_state.h) and, in a GNOME session, applied to the desktop's proxy
// settings through gsettings.

#include "netsetup_state.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <optional>

using standin::Json;
using standin::toQString;

namespace {

const char *const kHeader = "An asterisk (*) denotes that a network service is disabled.\n";
const char *const kInvalid = "** Error: The parameters were not valid.\n";

void out(const QString &text)
{
    std::fputs(qPrintable(text), stdout);
}

Json *findService(Json &state, const QString &name)
{
    Json &services = state["services"];
    if (!services.is_array())
        return nullptr;
    for (Json &service : services) {
        if (service.is_object() && toQString(service.value("name", Json())) == name)
            return &service;
    }
    return nullptr;
}

// ---- GNOME desktop ---------------------------------------------------------

bool gnomeSession()
{
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QStringLiteral("GNOME"), Qt::CaseInsensitive)
           && !QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty();
}

QString gvariantString(QString text)
{
    text.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + text + u'\'';
}

void gsettingsSet(const QString &schema, const QString &key, const QString &value)
{
    // Program and arguments, no shell: the values come from the command line.
    QProcess::execute(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value});
}

bool proxyEnabled(const Json &service, const char *kind)
{
    return service.value(kind, Json::object()).value("enabled", false);
}

// GNOME has one proxy setting for the whole desktop; each change of a
// service's proxies is mirrored there.
void applyToGnome(const QString &option, const Json &service)
{
    if (!gnomeSession() || !service.value("enabled", true))
        return;
    const QString base = QStringLiteral("org.gnome.system.proxy");
    const auto hostAndPort = [&](const char *kind, const QString &schema) {
        const Json proxy = service.value(kind, Json::object());
        gsettingsSet(schema, QStringLiteral("host"), gvariantString(toQString(proxy.value("server", Json()))));
        gsettingsSet(schema, QStringLiteral("port"), QString::number(proxy.value("port", 0)));
    };
    if (option == u"-setwebproxy")
        hostAndPort("webProxy", base + QStringLiteral(".http"));
    else if (option == u"-setsecurewebproxy")
        hostAndPort("secureWebProxy", base + QStringLiteral(".https"));
    else if (option == u"-setsocksfirewallproxy")
        hostAndPort("socksFirewallProxy", base + QStringLiteral(".socks"));
    if (option == u"-setproxybypassdomains") {
        QStringList hosts;
        for (const Json &domain : service.value("bypassDomains", Json::array()))
            hosts << gvariantString(toQString(domain));
        gsettingsSet(base, QStringLiteral("ignore-hosts"), u'[' + hosts.join(QStringLiteral(", ")) + u']');
        return;
    }
    const bool manual = proxyEnabled(service, "webProxy") || proxyEnabled(service, "secureWebProxy")
                        || proxyEnabled(service, "socksFirewallProxy");
    gsettingsSet(base, QStringLiteral("mode"), gvariantString(manual ? QStringLiteral("manual") : QStringLiteral("none")));
}

// ---- commands --------------------------------------------------------------

std::optional<bool> parseState(const QString &text)
{
    if (text == u"on")
        return true;
    if (text == u"off")
        return false;
    return std::nullopt;
}

const char *proxyKind(const QString &option)
{
    if (option.startsWith(QStringLiteral("-setwebproxy")))
        return "webProxy";
    if (option.startsWith(QStringLiteral("-setsecurewebproxy")))
        return "secureWebProxy";
    if (option.startsWith(QStringLiteral("-setsocksfirewallproxy")))
        return "socksFirewallProxy";
    if (option == u"-setautoproxystate")
        return "autoProxy";
    return nullptr;
}

// Runs one command against the state; the exit status.
int run(Json &state, const QStringList &args)
{
    const QString option = args.value(0);

    if (option == u"-listallnetworkservices" && args.size() == 1) {
        out(QString::fromLatin1(kHeader));
        for (const Json &service : state["services"])
            out((service.value("enabled", true) ? QString() : QStringLiteral("*")) + toQString(service.value("name", Json())) + u'\n');
        return 0;
    }
    if (option == u"-listnetworkserviceorder" && args.size() == 1) {
        out(QString::fromLatin1(kHeader));
        int index = 0;
        for (const Json &service : state["services"]) {
            const QString name = toQString(service.value("name", Json()));
            const QString number = service.value("enabled", true) ? QString::number(++index) : QStringLiteral("*");
            out(QStringLiteral("(%1) %2\n(Hardware Port: %2, Device: %3)\n\n")
                    .arg(number, name, toQString(service.value("device", Json()))));
        }
        return 0;
    }

    if (args.size() < 2) {
        out(QString::fromLatin1(kInvalid));
        return 1;
    }
    const QString name = args.at(1);
    Json *service = findService(state, name);
    if (!service) {
        out(name + QStringLiteral(" is not a recognized network service.\n") + QString::fromLatin1(kInvalid));
        return 1;
    }
    const QStringList rest = args.mid(2);

    if (option == u"-getdnsservers" && rest.isEmpty()) {
        const Json servers = service->value("dnsServers", Json::array());
        if (servers.empty())
            out(QStringLiteral("There aren't any DNS Servers set on %1.\n").arg(name));
        for (const Json &server : servers)
            out(toQString(server) + u'\n');
        return 0;
    }
    // The proxy reads answer in macOS's own form, so the client's parsers
    // meet what they meet there.
    if (const char *kind = proxyKind(QString(option).replace(QStringLiteral("-get"), QStringLiteral("-set")));
        kind && option.startsWith(QStringLiteral("-get")) && option.endsWith(QStringLiteral("proxy")) && rest.isEmpty()) {
        const Json proxy = service->value(kind, Json::object());
        out(QStringLiteral("Enabled: %1\nServer: %2\nPort: %3\nAuthenticated Proxy Enabled: 0\n")
                .arg(proxy.value("enabled", false) ? QStringLiteral("Yes") : QStringLiteral("No"),
                     toQString(proxy.value("server", Json())), QString::number(proxy.value("port", 0))));
        return 0;
    }
    if (option == u"-getautoproxyurl" && rest.isEmpty()) {
        const Json proxy = service->value("autoProxy", Json::object());
        const QString url = toQString(proxy.value("url", Json()));
        out(QStringLiteral("URL: %1\nEnabled: %2\n")
                .arg(url.isEmpty() ? QStringLiteral("(null)") : url,
                     proxy.value("enabled", false) ? QStringLiteral("Yes") : QStringLiteral("No")));
        return 0;
    }
    if (option == u"-getproxybypassdomains" && rest.isEmpty()) {
        const Json domains = service->value("bypassDomains", Json::array());
        if (domains.empty())
            out(QStringLiteral("There aren't any bypass domains set on %1.\n").arg(name));
        for (const Json &domain : domains)
            out(toQString(domain) + u'\n');
        return 0;
    }
    if (option == u"-setautoproxyurl" && rest.size() == 1) {
        // As on macOS, setting the address also switches the automatic proxy on.
        (*service)["autoProxy"] = Json{{"enabled", true}, {"url", rest.at(0).toStdString()}};
        return 0;
    }
    if (option == u"-setdnsservers" && !rest.isEmpty()) {
        Json servers = Json::array();
        if (rest != QStringList{QStringLiteral("Empty")}) {
            for (const QString &server : rest)
                servers.push_back(server.toStdString());
        }
        (*service)["dnsServers"] = std::move(servers);
        return 0;
    }
    if (option == u"-setproxybypassdomains" && !rest.isEmpty()) {
        Json domains = Json::array();
        if (rest != QStringList{QStringLiteral("Empty")}) {
            for (const QString &domain : rest)
                domains.push_back(domain.toStdString());
        }
        (*service)["bypassDomains"] = std::move(domains);
        applyToGnome(option, *service);
        return 0;
    }

    const char *kind = proxyKind(option);
    if (kind && option.endsWith(QStringLiteral("proxystate")) && rest.size() == 1) {
        const std::optional<bool> on = parseState(rest.at(0));
        if (!on) {
            out(QString::fromLatin1(kInvalid));
            return 1;
        }
        (*service)[kind]["enabled"] = *on;
        applyToGnome(option, *service);
        return 0;
    }
    // -set...proxy <service> <domain> <port> [authenticated <user> <password>]
    if (kind && option.endsWith(QStringLiteral("proxy")) && (rest.size() == 2 || rest.size() == 5)) {
        bool portOk = false;
        const int port = rest.at(1).toInt(&portOk);
        if (!portOk || port < 0 || port > 65535) {
            out(QString::fromLatin1(kInvalid));
            return 1;
        }
        // As on macOS, setting the server also switches that proxy on.
        (*service)[kind] = Json{{"enabled", true}, {"server", rest.at(0).toStdString()}, {"port", port}};
        applyToGnome(option, *service);
        return 0;
    }
    out(QString::fromLatin1(kInvalid));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    standin::StateFile file;
    if (!file.open())
        return 1;
    Json &state = file.state();
    if (!state["services"].is_array())
        state["services"] = Json::array();
    file.logCommand(QStringLiteral("networksetup"), args);

    int status = 0;
    if (!args.isEmpty() && args.at(0).startsWith(u'-') && standin::failureRequested(args.at(0).mid(1))) {
        std::fputs("** Error: failure requested through QUORVEL_NETSETUP_FAIL\n", stderr);
        status = 1;
    } else {
        status = run(state, args);
    }
    if (!file.save())
        return 1;
    std::fflush(stdout);
    return status;
}
