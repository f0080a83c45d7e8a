#include "desktop/system_proxy.h"

#include "model/json.h"
#include "model/utils.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace qv {

namespace {

const QString kNetworkServicesHeader = QStringLiteral("An asterisk ");
const QString kNoDnsServers = QStringLiteral("There aren't any DNS Servers set on");
const QString kSavedDnsFile = QStringLiteral("system_dns.json");

void logWarning(const QString &message)
{
    AppLogger::instance().log(message, LogLevel::warning);
}

QString failureText(const ProcessCommand &command, const CommandResult &result)
{
    QString text = commandLineText(command) + QStringLiteral(": ") + result.errorText;
    const QString detail = (result.standardError.trimmed().isEmpty() ? result.standardOutput : result.standardError)
                               .trimmed();
    if (!detail.isEmpty())
        text += QStringLiteral(" (") + detail.left(200) + u')';
    return text;
}

std::unique_ptr<SystemProxyPlatform> &proxyInstanceSlot()
{
    static std::unique_ptr<SystemProxyPlatform> slot;
    return slot;
}

std::unique_ptr<SystemDnsController> &dnsInstanceSlot()
{
    static std::unique_ptr<SystemDnsController> slot;
    return slot;
}

} // namespace

// ---- commands ----------------------------------------------------------------

QStringList parseNetworkServices(const QString &output)
{
    QStringList services;
    for (const QString &raw : output.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'*') || line.startsWith(kNetworkServicesHeader))
            continue;
        services << line;
    }
    return services;
}

ProcessCommand bypassCommand(const QString &networksetup, const QString &service, const QStringList &domains)
{
    QStringList arguments{QStringLiteral("-setproxybypassdomains"), service};
    if (domains.isEmpty())
        arguments << QStringLiteral("Empty");
    else
        arguments << domains;
    return {networksetup, arguments};
}

std::vector<ProcessCommand> proxyOnCommands(const QString &networksetup, const QString &service, int port,
                                            const QStringList &bypassDomains)
{
    const QString host = QStringLiteral("127.0.0.1");
    const QString portText = QString::number(port);
    const QString on = QStringLiteral("on");
    return {
        {networksetup, {QStringLiteral("-setwebproxy"), service, host, portText}},
        {networksetup, {QStringLiteral("-setwebproxystate"), service, on}},
        {networksetup, {QStringLiteral("-setsecurewebproxy"), service, host, portText}},
        {networksetup, {QStringLiteral("-setsecurewebproxystate"), service, on}},
        {networksetup, {QStringLiteral("-setsocksfirewallproxy"), service, host, portText}},
        {networksetup, {QStringLiteral("-setsocksfirewallproxystate"), service, on}},
        bypassCommand(networksetup, service, bypassDomains),
    };
}

std::vector<ProcessCommand> proxyOffCommands(const QString &networksetup, const QString &service)
{
    const QString off = QStringLiteral("off");
    return {
        {networksetup, {QStringLiteral("-setautoproxystate"), service, off}},
        {networksetup, {QStringLiteral("-setwebproxystate"), service, off}},
        {networksetup, {QStringLiteral("-setsecurewebproxystate"), service, off}},
        {networksetup, {QStringLiteral("-setsocksfirewallproxystate"), service, off}},
        bypassCommand(networksetup, service, {}),
    };
}

QCoro::Task<bool> runCommands(std::vector<ProcessCommand> commands)
{
    for (const ProcessCommand &command : commands) {
        auto running = runCommand(command);
        const CommandResult result = co_await std::move(running);
        if (!result.ok()) {
            logWarning(QStringLiteral("system proxy command failed: ") + failureText(command, result));
            co_return false;
        }
    }
    co_return true;
}

// ---- system proxy ------------------------------------------------------------

SystemProxyPlatform &SystemProxyPlatform::instance()
{
    auto &slot = proxyInstanceSlot();
    if (!slot)
        slot = std::make_unique<SystemProxyMacos>(SystemPrograms::defaults());
    return *slot;
}

void SystemProxyPlatform::setInstance(std::unique_ptr<SystemProxyPlatform> platform)
{
    proxyInstanceSlot() = std::move(platform);
}

SystemProxyMacos::SystemProxyMacos(SystemPrograms programs) : m_programs(std::move(programs)) {}

QCoro::Task<std::optional<QStringList>> SystemProxyMacos::listNetworkServices()
{
    const ProcessCommand command{m_programs.networksetup, {QStringLiteral("-listallnetworkservices")}};
    auto running = runCommand(command);
    const CommandResult result = co_await std::move(running);
    if (!result.ok()) {
        logWarning(QStringLiteral("listing network services failed: ") + failureText(command, result));
        co_return std::nullopt;
    }
    co_return parseNetworkServices(result.standardOutput);
}

QCoro::Task<bool> SystemProxyMacos::setSystemProxy(int port, QStringList bypassDomains)
{
    return applyToAllServices(true, port, std::move(bypassDomains));
}

QCoro::Task<bool> SystemProxyMacos::disableSystemProxy()
{
    return applyToAllServices(false, 0, {});
}

QCoro::Task<bool> SystemProxyMacos::applyToAllServices(bool on, int port, QStringList bypassDomains)
{
    auto turn = m_changes.acquire();
    auto guard = co_await std::move(turn);
    auto listing = listNetworkServices();
    const std::optional<QStringList> services = co_await std::move(listing);
    if (!services)
        co_return false;
    std::vector<ProcessCommand> commands;
    for (const QString &service : *services) {
        auto forService = on ? proxyOnCommands(m_programs.networksetup, service, port, bypassDomains)
                             : proxyOffCommands(m_programs.networksetup, service);
        commands.insert(commands.end(), forService.begin(), forService.end());
    }
    auto running = runCommands(std::move(commands));
    co_return co_await std::move(running);
}

// ---- system DNS --------------------------------------------------------------

bool isDnsServerAddress(const QString &text)
{
    static const QRegularExpression dottedQuad(QStringLiteral(R"(^\d{1,3}(\.\d{1,3}){3}$)"));
    QHostAddress address;
    if (text.isEmpty() || !address.setAddress(text))
        return false;
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return dottedQuad.match(text).hasMatch(); // not the short forms ("10.1") the parser also takes
    return address.protocol() == QAbstractSocket::IPv6Protocol;
}

SystemDnsController::SystemDnsController(SystemPrograms programs, QString stateDir)
    : m_programs(std::move(programs)), m_stateDir(std::move(stateDir))
{
    loadSaved();
}

SystemDnsController &SystemDnsController::instance()
{
    auto &slot = dnsInstanceSlot();
    if (!slot)
        slot = std::make_unique<SystemDnsController>(SystemPrograms::defaults(),
                                                     QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    return *slot;
}

void SystemDnsController::installInstance(SystemPrograms programs, QString stateDir)
{
    dnsInstanceSlot() = std::make_unique<SystemDnsController>(std::move(programs), std::move(stateDir));
}

QString SystemDnsController::stateFilePath() const
{
    return QDir(m_stateDir).filePath(kSavedDnsFile);
}

void SystemDnsController::loadSaved()
{
    QFile file(stateFilePath());
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        logWarning(QStringLiteral("saved DNS servers unreadable: ") + file.errorString());
        return;
    }
    const Json doc = Json::parse(file.readAll().toStdString(), nullptr, false);
    const Json *entries = doc.is_object() && doc.contains("services") ? &doc["services"] : nullptr;
    if (!entries || !entries->is_array()) {
        logWarning(QStringLiteral("saved DNS servers ignored: ") + stateFilePath() + QStringLiteral(" is malformed"));
        return;
    }
    for (const Json &entry : *entries) {
        Saved saved;
        bool valid = entry.is_object() && entry.value("service", Json()).is_string()
                     && entry.value("servers", Json()).is_array();
        if (valid) {
            saved.service = QString::fromStdString(entry["service"].get<std::string>());
            for (const Json &server : entry["servers"]) {
                const QString text = server.is_string() ? QString::fromStdString(server.get<std::string>()) : QString();
                valid = valid && isDnsServerAddress(text);
                saved.servers << text;
            }
        }
        if (!valid || saved.service.isEmpty() || savedFor(saved.service)) {
            logWarning(QStringLiteral("saved DNS servers: a malformed entry was ignored"));
            continue;
        }
        m_saved.push_back(std::move(saved));
    }
}

const SystemDnsController::Saved *SystemDnsController::savedFor(const QString &service) const
{
    for (const Saved &saved : m_saved) {
        if (saved.service == service)
            return &saved;
    }
    return nullptr;
}

QCoro::Task<bool> SystemDnsController::storeSaved(std::vector<Saved> saved)
{
    try {
        if (saved.empty()) {
            auto removing = deleteIfExists(stateFilePath());
            co_await std::move(removing);
        } else {
            Json entries = Json::array();
            for (const Saved &entry : saved) {
                Json servers = Json::array();
                for (const QString &server : entry.servers)
                    servers.push_back(server.toStdString());
                entries.push_back(Json{{"service", entry.service.toStdString()}, {"servers", std::move(servers)}});
            }
            const Json doc{{"services", std::move(entries)}};
            auto writing = writeBytesCreating(stateFilePath(), QByteArray::fromStdString(doc.dump(2) + '\n'));
            co_await std::move(writing);
        }
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("saving DNS servers failed: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<QString>> SystemDnsController::primaryNetworkService()
{
    const ProcessCommand routeCommand{m_programs.route,
                                      {QStringLiteral("-n"), QStringLiteral("get"), QStringLiteral("default")}};
    auto routing = runCommand(routeCommand);
    const CommandResult route = co_await std::move(routing);
    if (!route.ok())
        co_return std::nullopt; // no default route (or no "route" at all)
    QString interfaceLine;
    for (const QString &line : route.standardOutput.split(u'\n')) {
        if (line.contains(QStringLiteral("interface:"))) {
            interfaceLine = line;
            break;
        }
    }
    const QStringList parts = interfaceLine.trimmed().split(u' ');
    if (parts.size() != 2)
        co_return std::nullopt;
    const QString interfaceName = parts.at(1);

    const ProcessCommand orderCommand{m_programs.networksetup, {QStringLiteral("-listnetworkserviceorder")}};
    auto ordering = runCommand(orderCommand);
    const CommandResult order = co_await std::move(ordering);
    if (!order.ok()) {
        logWarning(QStringLiteral("listing the network service order failed: ") + failureText(orderCommand, order));
        co_return std::nullopt;
    }
    // The device is matched with its closing parenthesis: "en1" must not
    // find the block of "en10".
    const QString device = QStringLiteral("Device: ") + interfaceName + u')';
    static const QRegularExpression numbered(QStringLiteral(R"(^\(\d+\).*)"));
    for (const QString &block : order.standardOutput.split(QStringLiteral("\n\n"))) {
        if (!block.contains(device))
            continue;
        for (const QString &line : block.split(u'\n')) {
            if (!numbered.match(line).hasMatch())
                continue;
            const QString trimmed = line.trimmed();
            const qsizetype blank = trimmed.indexOf(u' ');
            const QString service = blank < 0 ? QString() : trimmed.mid(blank + 1).trimmed();
            if (service.isEmpty())
                co_return std::nullopt;
            co_return service;
        }
        co_return std::nullopt;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QStringList>> SystemDnsController::readDnsServers(QString service)
{
    const ProcessCommand command{m_programs.networksetup, {QStringLiteral("-getdnsservers"), service}};
    auto running = runCommand(command);
    const CommandResult result = co_await std::move(running);
    if (!result.ok()) {
        logWarning(QStringLiteral("reading DNS servers failed: ") + failureText(command, result));
        co_return std::nullopt;
    }
    // Whatever is read here may later be written back as the user's setting,
    // so only a clean list of addresses (or the "none set" answer) is taken.
    const QString output = result.standardOutput.trimmed();
    if (output.startsWith(kNoDnsServers) && !output.contains(u'\n'))
        co_return QStringList();
    QStringList servers;
    for (const QString &line : output.split(u'\n')) {
        const QString server = line.trimmed();
        if (!isDnsServerAddress(server)) {
            logWarning(QStringLiteral("reading DNS servers failed: unexpected answer for ") + service + QStringLiteral(": ")
                       + output.left(200));
            co_return std::nullopt;
        }
        servers << server;
    }
    co_return servers;
}

QCoro::Task<std::optional<QStringList>> SystemDnsController::getSystemDnsServers()
{
    auto acquiring = m_lock.acquire();
    const auto guard = co_await std::move(acquiring);
    auto lookup = primaryNetworkService();
    const std::optional<QString> service = co_await std::move(lookup);
    if (!service)
        co_return std::nullopt;
    auto reading = readDnsServers(*service);
    std::optional<QStringList> servers = co_await std::move(reading);
    if (servers) {
        const Saved *saved = servers->contains(systemDnsResolver) ? savedFor(*service) : nullptr;
        m_previousService = *service;
        m_previousDnsServers = saved ? saved->servers : *servers;
    }
    co_return servers;
}

QCoro::Task<bool> SystemDnsController::writeServers(QString service, QStringList servers)
{
    QStringList arguments{QStringLiteral("-setdnsservers"), service};
    if (servers.isEmpty())
        arguments << QStringLiteral("Empty"); // clears the list: back to the servers the network assigns
    else
        arguments << servers;
    const ProcessCommand command{m_programs.networksetup, arguments};
    auto running = runCommand(command);
    const CommandResult result = co_await std::move(running);
    if (!result.ok()) {
        logWarning(QStringLiteral("setting DNS servers failed: ") + failureText(command, result));
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> SystemDnsController::setSystemDnsServers(bool restore)
{
    auto acquiring = m_lock.acquire();
    const auto guard = co_await std::move(acquiring);
    if (restore) {
        auto restoring = restoreLocked();
        co_return co_await std::move(restoring);
    }
    auto applying = applyLocked();
    co_return co_await std::move(applying);
}

QCoro::Task<bool> SystemDnsController::applyLocked()
{
    auto lookup = primaryNetworkService();
    const std::optional<QString> service = co_await std::move(lookup);
    if (!service) {
        logWarning(QStringLiteral("setting DNS servers failed: no primary network service"));
        co_return false;
    }
    auto reading = readDnsServers(*service);
    const std::optional<QStringList> current = co_await std::move(reading);
    if (!current)
        co_return false;

    m_previousService = *service;
    if (current->contains(systemDnsResolver)) {
        // Either the user lists it themselves, or it is ours from a run that
        // ended without restoring; then the servers saved before it stay the
        // ones to restore.
        const Saved *saved = savedFor(*service);
        m_previousDnsServers = saved ? saved->servers : *current;
        co_return true;
    }
    m_previousDnsServers = *current;

    // Saved before the change: a crash between here and the restore must not
    // lose the user's servers.
    std::vector<Saved> saved = m_saved;
    auto found = std::find_if(saved.begin(), saved.end(), [&](const Saved &s) { return s.service == *service; });
    if (found != saved.end())
        found->servers = *current; // our earlier change is gone; what is there now is the user's
    else
        saved.push_back({*service, *current});
    auto storing = storeSaved(saved);
    if (!co_await std::move(storing))
        co_return false;
    m_saved = std::move(saved);

    QStringList servers = *current;
    servers << systemDnsResolver.toString();
    auto writing = writeServers(*service, servers);
    co_return co_await std::move(writing);
}

QCoro::Task<bool> SystemDnsController::restoreLocked()
{
    if (m_saved.empty()) {
        // Nothing of ours is pending; write back what the last read found.
        if (!m_previousService || !m_previousDnsServers)
            co_return true;
        const QString service = *m_previousService;
        const QStringList servers = *m_previousDnsServers;
        auto writing = writeServers(service, servers);
        co_return co_await std::move(writing);
    }
    bool allWritten = true;
    std::vector<Saved> remaining;
    const std::vector<Saved> pending = m_saved;
    for (const Saved &entry : pending) {
        auto writing = writeServers(entry.service, entry.servers);
        if (!co_await std::move(writing)) {
            allWritten = false;
            remaining.push_back(entry);
        }
    }
    m_saved = remaining;
    auto storing = storeSaved(std::move(remaining));
    const bool stored = co_await std::move(storing);
    co_return allWritten && stored;
}

} // namespace qv
