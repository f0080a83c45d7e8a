/*
 * Points the macOS network services at the local proxy, adds a DNS resolver to the primary one,
 * and puts the user's own settings back afterwards, all through networksetup. When switching on,
 * both controllers take their lock, read what is set now, store it in a JSON record and then
 * change the system. The list m_saved is the record in memory and holds what is still to be
 * restored; an entry leaves it once written back or, for the proxy, when the user has changed the
 * setting since. The constructors load the record, so a later run can finish a restore that a
 * crash cut short.
 */
#include "desktop/system_proxy.h"

#include "model/bypass_domain.h"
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

// This and the two "There aren't any" texts are compared with networksetup's own English output,
// so they have to match its wording letter for letter.
const QString kNetworkServicesHeader = QStringLiteral("An asterisk ");
const QString kNoDnsServers = QStringLiteral("There aren't any DNS Servers set on");
const QString kSavedDnsFile = QStringLiteral("system_dns.json");
const QString kSavedProxyFile = QStringLiteral("system_proxy.json");
const QString kNoBypassDomains = QStringLiteral("There aren't any bypass domains set on");
// pointsAt recognises our own setting by this host, so it has to equal the one proxyOnCommands
// writes; if they differed, switching off would take our proxies for the user's and leave them on.
const QString kOwnHost = QStringLiteral("127.0.0.1");

void logWarning(const QString &message)
{
    AppLogger::instance().log(message, LogLevel::warning);
}

// Standard output is quoted when standard error is blank, since a tool may report its errors
// there. The detail is cut at 200 characters to keep the log line short.
QString failureText(const ProcessCommand &command, const CommandResult &result)
{
    QString text = commandLineText(command) + QStringLiteral(": ") + result.errorText;
    const QString detail = (result.standardError.trimmed().isEmpty() ? result.standardOutput : result.standardError)
                               .trimmed();
    if (!detail.isEmpty())
        text += QStringLiteral(" (") + detail.left(200) + u')';
    return text;
}

// A function-local static is built on first use, so it does not depend on the order in which
// globals of other files are initialised. instance() and setInstance() share this one slot.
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

// A saved-state file ({"services": [...], ...}): the document, or none when
// there is no file or it is unreadable or malformed (logged, as `what`).
std::optional<Json> readStateFile(const QString &path, const QString &what)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        logWarning(what + QStringLiteral(" unreadable: ") + file.errorString());
        return std::nullopt;
    }
    Json doc;
    try {
        doc = parseJson(file.readAll());
    } catch (const DecodeError &) {
        // Null is not an object, so the shape check below reports this case together with the
        // others.
        doc = nullptr; // malformed, or nested deeper than any reader takes
    }
    if (!doc.is_object() || !doc.contains("services") || !doc["services"].is_array()) {
        logWarning(what + QStringLiteral(" ignored: ") + path + QStringLiteral(" is malformed"));
        return std::nullopt;
    }
    return doc;
}

// Writes `doc` to `path`, or removes the file when there is none; false
// (logged, as `what`) when that failed.
QCoro::Task<bool> writeStateFile(QString path, std::optional<Json> doc, QString what)
{
    // No document means that nothing is left to restore, and the file goes too, so the next start
    // finds no pending work. Exceptions end here as a logged false, which the callers weigh before
    // they change the system or report success.
    try {
        if (!doc) {
            auto removing = deleteIfExists(path);
            co_await std::move(removing);
        } else {
            auto writing = writeBytesCreating(path, QByteArray::fromStdString(doc->dump(2) + '\n'));
            co_await std::move(writing);
        }
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("saving ") + what + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
    co_return true;
}

// The pointer leads into `all` and dies when that vector is changed or replaced, so copy or use
// the entry before doing either.
template <class Saved>
const Saved *findSaved(const std::vector<Saved> &all, const QString &service)
{
    for (const Saved &saved : all) {
        if (saved.service == service)
            return &saved;
    }
    return nullptr;
}

} // namespace

// ---- commands ----------------------------------------------------------------

QStringList parseNetworkServices(const QString &output)
{
    // The header line explains the asterisk, and a leading asterisk marks a disabled service; both
    // are dropped. "Wi-Fi" and "*Thunderbolt Bridge" below the header give just "Wi-Fi".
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
    for (const QString &domain : domains) {
        if (isSafeCommandValue(domain))
            arguments << domain;
        else
            logWarning(QStringLiteral("bypass domain skipped (%1): %2").arg(commandValueProblem(domain), domain));
    }
    // Size 2 means that just the option and the service are there: the list was empty, or each
    // domain in it was refused above. "Empty" is the tool's word for clearing the list.
    if (arguments.size() == 2)
        arguments << QStringLiteral("Empty");
    return {networksetup, arguments};
}

// For each of the three proxy kinds the server is set before the state, so a kind is not switched
// on while it still names another server. runCommands stops at the first failure, so an early
// error leaves the later kinds untouched.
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

namespace {

// "Key: value" lines of a "-get..." answer; the value trimmed, possibly empty.
std::optional<QString> valueOf(const QString &output, QStringView key)
{
    // Splits at the first colon, so a URL keeps the colons of its own. The key has to equal the
    // whole text before the colon: "Authenticated Proxy Enabled: 0" is not taken for "Enabled".
    for (const QString &raw : output.split(u'\n')) {
        const QString line = raw.trimmed();
        const qsizetype colon = line.indexOf(u':');
        if (colon > 0 && QStringView(line).left(colon).trimmed() == key)
            return line.mid(colon + 1).trimmed();
    }
    return std::nullopt;
}

// An absent line or any other word gives none, which makes the parsers reject the answer instead
// of reading it as off.
std::optional<bool> yesNo(const std::optional<QString> &value)
{
    if (value == u"Yes")
        return true;
    if (value == u"No")
        return false;
    return std::nullopt;
}

struct ProxyKind {
    const char *set;
    const char *state;
};

// networksetup switches a proxy on when its server is set, so the state command has to follow,
// even to say "off". Without a usable server the kind is switched off although it was enabled,
// because "on" would activate whatever server is still entered, possibly ours. An enabled setting
// with server "" thus gives a single command, the state one with "off".
void restoreServer(std::vector<ProcessCommand> &out, const QString &networksetup, const QString &service,
                   const ProxyServerSetting &setting, ProxyKind kind)
{
    const bool hasServer = !setting.server.isEmpty() && isSafeCommandValue(setting.server);
    if (hasServer)
        out.push_back({networksetup, {QLatin1String(kind.set), service, setting.server, QString::number(setting.port)}});
    out.push_back({networksetup, {QLatin1String(kind.state), service,
                                  setting.enabled && hasServer ? QStringLiteral("on") : QStringLiteral("off")}});
}

// One kind still aimed at us is enough, so a switch-on that broke off half-way counts as ours too.
// Port 0 means that no port of ours is known and matches nothing.
bool pointsAt(const ServiceProxySettings &settings, int port)
{
    const auto ours = [port](const ProxyServerSetting &s) { return s.enabled && s.server == kOwnHost && s.port == port; };
    return port > 0 && (ours(settings.web) || ours(settings.secureWeb) || ours(settings.socks));
}

Json serverJson(const ProxyServerSetting &s)
{
    return Json{{"enabled", s.enabled}, {"server", s.server.toStdString()}, {"port", s.port}};
}

// Reads back what serverJson writes. Types are checked before each get(), and one wrong or missing
// field rejects the whole server; a port of 8080.0 is refused too, as it is not an integer.
std::optional<ProxyServerSetting> serverFromJson(const Json &json)
{
    if (!json.is_object() || !json.value("enabled", Json()).is_boolean() || !json.value("server", Json()).is_string()
        || !json.value("port", Json()).is_number_integer())
        return std::nullopt;
    ProxyServerSetting s;
    s.enabled = json["enabled"].get<bool>();
    s.server = QString::fromStdString(json["server"].get<std::string>());
    s.port = json["port"].get<int>();
    return s;
}

} // namespace

// An empty server and port 0 are accepted, since a proxy that was never set up reads like that. A
// missing line, an unknown state or a port above 65535 gives none.
std::optional<ProxyServerSetting> parseProxyServer(const QString &output)
{
    const std::optional<bool> enabled = yesNo(valueOf(output, u"Enabled"));
    const std::optional<QString> server = valueOf(output, u"Server");
    const std::optional<QString> portText = valueOf(output, u"Port");
    if (!enabled || !server || !portText)
        return std::nullopt;
    bool portOk = false;
    const int port = portText->toInt(&portOk);
    if (!portOk || port < 0 || port > 65535)
        return std::nullopt;
    return ProxyServerSetting{*enabled, *server, port};
}

// Fills just the two auto-proxy fields and touches nothing when it returns false. The tool prints
// "(null)" for an unset URL; kept as text, it would be written back as a real address on restore.
bool parseAutoProxy(const QString &output, ServiceProxySettings &settings)
{
    const std::optional<bool> enabled = yesNo(valueOf(output, u"Enabled"));
    const std::optional<QString> url = valueOf(output, u"URL");
    if (!enabled || !url)
        return false;
    settings.autoProxyEnabled = *enabled;
    settings.autoProxyUrl = *url == u"(null)" ? QString() : *url;
    return true;
}

QStringList parseBypassDomains(const QString &output)
{
    const QString trimmed = output.trimmed();
    if (trimmed.startsWith(kNoBypassDomains) && !trimmed.contains(u'\n'))
        return {};
    QStringList domains;
    for (const QString &line : trimmed.split(u'\n')) {
        if (!line.trimmed().isEmpty())
            domains << line.trimmed();
    }
    return domains;
}

// readSettings takes the answers by position, so this order is a contract: web, secure web, SOCKS,
// auto-proxy, bypass domains.
std::vector<ProcessCommand> proxyReadCommands(const QString &networksetup, const QString &service)
{
    return {
        {networksetup, {QStringLiteral("-getwebproxy"), service}},
        {networksetup, {QStringLiteral("-getsecurewebproxy"), service}},
        {networksetup, {QStringLiteral("-getsocksfirewallproxy"), service}},
        {networksetup, {QStringLiteral("-getautoproxyurl"), service}},
        {networksetup, {QStringLiteral("-getproxybypassdomains"), service}},
    };
}

std::vector<ProcessCommand> proxyRestoreCommands(const QString &networksetup, const QString &service,
                                                 const ServiceProxySettings &settings)
{
    std::vector<ProcessCommand> out;
    restoreServer(out, networksetup, service, settings.web, {"-setwebproxy", "-setwebproxystate"});
    restoreServer(out, networksetup, service, settings.secureWeb, {"-setsecurewebproxy", "-setsecurewebproxystate"});
    restoreServer(out, networksetup, service, settings.socks, {"-setsocksfirewallproxy", "-setsocksfirewallproxystate"});
    // As in restoreServer, the state comes last, because setting a URL switches auto-proxy on by
    // itself. Without a usable URL it is switched off.
    const bool hasUrl = !settings.autoProxyUrl.isEmpty() && isSafeCommandValue(settings.autoProxyUrl);
    if (hasUrl)
        out.push_back({networksetup, {QStringLiteral("-setautoproxyurl"), service, settings.autoProxyUrl}});
    out.push_back({networksetup, {QStringLiteral("-setautoproxystate"), service,
                                  settings.autoProxyEnabled && hasUrl ? QStringLiteral("on") : QStringLiteral("off")}});
    out.push_back(bypassCommand(networksetup, service, settings.bypassDomains));
    return out;
}

// Runs the commands one after another and stops at the first failure, without undoing those that
// already ran; the saved record is what allows that later. An empty list succeeds.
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

SystemProxyMacos::SystemProxyMacos(SystemPrograms programs, QString stateDir)
    : m_programs(std::move(programs)), m_stateDir(std::move(stateDir))
{
    loadSaved();
}

// An empty state directory means that nothing is kept on disk; the settings then live in memory
// alone and end with the object.
QString SystemProxyMacos::stateFilePath() const
{
    return m_stateDir.isEmpty() ? QString() : QDir(m_stateDir).filePath(kSavedProxyFile);
}

void SystemProxyMacos::loadSaved()
{
    if (m_stateDir.isEmpty())
        return;
    const QString what = QStringLiteral("saved proxy settings");
    const std::optional<Json> doc = readStateFile(stateFilePath(), what);
    if (!doc)
        return;
    // The port is needed as much as the services: without it disableLocked could not tell our
    // setting from one the user made later, so the whole record is dropped.
    if (!doc->value("port", Json()).is_number_integer()) {
        logWarning(what + QStringLiteral(" ignored: ") + stateFilePath() + QStringLiteral(" is malformed"));
        return;
    }
    const Json &entries = (*doc)["services"];
    m_port = (*doc)["port"].get<int>();
    for (const Json &entry : entries) {
        Saved saved;
        const Json empty;
        // Fields are looked up on objects alone, hence the test in front of each. The conditional
        // yields a temporary Json, which the const reference keeps alive for this round of the
        // loop.
        const Json &bypass = entry.is_object() ? entry.value("bypassDomains", empty) : empty;
        const Json &autoProxy = entry.is_object() ? entry.value("autoProxy", empty) : empty;
        const auto web = entry.is_object() ? serverFromJson(entry.value("web", empty)) : std::nullopt;
        const auto secureWeb = entry.is_object() ? serverFromJson(entry.value("secureWeb", empty)) : std::nullopt;
        const auto socks = entry.is_object() ? serverFromJson(entry.value("socks", empty)) : std::nullopt;
        bool valid = web && secureWeb && socks && entry.value("service", Json()).is_string() && bypass.is_array()
                     && autoProxy.is_object() && autoProxy.value("enabled", Json()).is_boolean()
                     && autoProxy.value("url", Json()).is_string();
        if (valid) {
            saved.service = QString::fromStdString(entry["service"].get<std::string>());
            saved.settings.web = *web;
            saved.settings.secureWeb = *secureWeb;
            saved.settings.socks = *socks;
            saved.settings.autoProxyEnabled = autoProxy["enabled"].get<bool>();
            saved.settings.autoProxyUrl = QString::fromStdString(autoProxy["url"].get<std::string>());
            for (const Json &domain : bypass) {
                valid = valid && domain.is_string();
                if (domain.is_string())
                    saved.settings.bypassDomains << QString::fromStdString(domain.get<std::string>());
            }
        }
        // savedFor sees the entries accepted so far, so the first of two entries for one service
        // wins. A bad entry costs itself alone, and the others can still be restored.
        if (!valid || saved.service.isEmpty() || savedFor(saved.service)) {
            logWarning(QStringLiteral("saved proxy settings: a malformed entry was ignored"));
            continue;
        }
        m_saved.push_back(std::move(saved));
    }
}

const SystemProxyMacos::Saved *SystemProxyMacos::savedFor(const QString &service) const
{
    return findSaved(m_saved, service);
}

// Writes the whole record anew from `saved` and leaves m_saved alone, so the caller decides when
// memory follows. An empty list removes the file. Without a state directory it reports success, so
// that the change is not blocked for lack of a record.
QCoro::Task<bool> SystemProxyMacos::storeSaved(std::vector<Saved> saved, int port)
{
    if (m_stateDir.isEmpty())
        co_return true;
    std::optional<Json> doc;
    if (!saved.empty()) {
        Json entries = Json::array();
        for (const Saved &entry : saved) {
            Json bypass = Json::array();
            for (const QString &domain : entry.settings.bypassDomains)
                bypass.push_back(domain.toStdString());
            entries.push_back(Json{{"service", entry.service.toStdString()},
                                   {"web", serverJson(entry.settings.web)},
                                   {"secureWeb", serverJson(entry.settings.secureWeb)},
                                   {"socks", serverJson(entry.settings.socks)},
                                   {"autoProxy", Json{{"enabled", entry.settings.autoProxyEnabled},
                                                      {"url", entry.settings.autoProxyUrl.toStdString()}}},
                                   {"bypassDomains", std::move(bypass)}});
        }
        doc = Json{{"port", port}, {"services", std::move(entries)}};
    }
    auto writing = writeStateFile(stateFilePath(), std::move(doc), QStringLiteral("proxy settings"));
    co_return co_await std::move(writing);
}

// Runs the read commands in order and then parses the five answers. One failed command or one odd
// server or auto-proxy answer gives none for the whole service, since a half-read setting would
// lose the missing parts on restore.
QCoro::Task<std::optional<ServiceProxySettings>> SystemProxyMacos::readSettings(QString service)
{
    QStringList answers;
    for (const ProcessCommand &command : proxyReadCommands(m_programs.networksetup, service)) {
        auto running = runCommand(command);
        const CommandResult result = co_await std::move(running);
        if (!result.ok()) {
            logWarning(QStringLiteral("reading proxy settings failed: ") + failureText(command, result));
            co_return std::nullopt;
        }
        answers << result.standardOutput;
    }
    ServiceProxySettings settings;
    const auto web = parseProxyServer(answers.at(0));
    const auto secureWeb = parseProxyServer(answers.at(1));
    const auto socks = parseProxyServer(answers.at(2));
    // What is read here is written back later as the user's setting, so
    // only answers of the expected form are taken.
    if (!web || !secureWeb || !socks || !parseAutoProxy(answers.at(3), settings)) {
        logWarning(QStringLiteral("reading proxy settings failed: unexpected answer for ") + service);
        co_return std::nullopt;
    }
    settings.web = *web;
    settings.secureWeb = *secureWeb;
    settings.socks = *socks;
    settings.bypassDomains = parseBypassDomains(answers.at(4));
    co_return settings;
}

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
    auto turn = m_changes.acquire();
    // `guard` has to stay a named local: it holds the turn until setLocked has finished, across
    // each suspension. Without it a switch-off could run between reading the settings and storing
    // them.
    auto guard = co_await std::move(turn);
    auto setting = setLocked(port, std::move(bypassDomains));
    co_return co_await std::move(setting);
}

QCoro::Task<bool> SystemProxyMacos::disableSystemProxy()
{
    auto turn = m_changes.acquire();
    auto guard = co_await std::move(turn);
    auto disabling = disableLocked();
    co_return co_await std::move(disabling);
}

// Needs the turn held by the caller. It collects the settings to keep, stores them, takes them
// into m_saved and then runs the commands. A return before m_saved is assigned leaves the system
// and the list as they were; if a command fails after that, the entries are there for
// disableLocked to undo what was done.
QCoro::Task<bool> SystemProxyMacos::setLocked(int port, QStringList bypassDomains)
{
    auto listing = listNetworkServices();
    const std::optional<QStringList> services = co_await std::move(listing);
    if (!services)
        co_return false;
    // Saved before the change: a crash between here and the restore must not
    // lose the user's settings.
    std::vector<Saved> saved;
    bool added = false;
    for (const QString &service : *services) {
        // What is set now may be our own proxy, so a service on record keeps the settings saved
        // first and is not read again.
        if (const Saved *known = savedFor(service)) {
            saved.push_back(*known);
            continue;
        }
        auto reading = readSettings(service);
        std::optional<ServiceProxySettings> current = co_await std::move(reading);
        if (!current)
            co_return false;
        // Pointing at us without a record (a record lost with an earlier
        // home): those proxies are ours, and switched off on restore.
        for (ProxyServerSetting *s : {&current->web, &current->secureWeb, &current->socks}) {
            // With `port` and m_port both 2080, an enabled web proxy on our host and port 2080 is
            // saved as off, while one on port 3128 is kept as the user's own.
            if (s->enabled && s->server == kOwnHost && (s->port == port || s->port == m_port))
                s->enabled = false;
        }
        saved.push_back({service, *current});
        added = true;
    }
    for (const Saved &entry : m_saved) {
        if (!services->contains(entry.service))
            saved.push_back(entry); // a service disabled since: restored when it is back
    }
    // Nothing is written when the record already fits. A move from port 2080 to 2081 needs a write
    // even with no new service, as after a restart disableLocked compares with the recorded port.
    // m_recordBehind brings back a write that failed earlier.
    if (added || port != m_port || m_recordBehind) {
        auto storing = storeSaved(saved, port);
        const bool stored = co_await std::move(storing);
        // A service's own settings that are not on record are never changed.
        if (!stored && added)
            co_return false;
        // Only our port moved: the user's settings are on record already,
        // and the core listens on the new port now. The system proxy follows
        // it rather than leave every program on a port where nothing
        // listens; the record takes the port at the next change it can store.
        if (!stored)
            logWarning(QStringLiteral("the system proxy follows port %1 before its record does").arg(port));
        m_recordBehind = !stored;
    }
    // Taken over before the commands run, so that a failure half-way still leaves disableLocked
    // the entries and the port it looks for.
    m_saved = std::move(saved);
    m_port = port;

    std::vector<ProcessCommand> commands;
    for (const QString &service : *services) {
        auto forService = proxyOnCommands(m_programs.networksetup, service, port, bypassDomains);
        commands.insert(commands.end(), forService.begin(), forService.end());
    }
    auto running = runCommands(std::move(commands));
    co_return co_await std::move(running);
}

// Needs the turn held by the caller. An entry stays pending when its service is not listed now, or
// when reading or restoring it fails; it is dropped once restored or when the user has changed the
// setting. A service that is not listed does not count as a failure, so the result can be true
// with entries left.
QCoro::Task<bool> SystemProxyMacos::disableLocked()
{
    if (m_saved.empty())
        co_return true; // nothing of ours is set anywhere
    auto listing = listNetworkServices();
    const std::optional<QStringList> services = co_await std::move(listing);
    if (!services)
        co_return false;
    bool ok = true;
    std::vector<Saved> remaining;
    const std::vector<Saved> pending = m_saved;
    for (const Saved &entry : pending) {
        if (!services->contains(entry.service)) {
            remaining.push_back(entry);
            continue;
        }
        auto reading = readSettings(entry.service);
        const std::optional<ServiceProxySettings> current = co_await std::move(reading);
        if (!current) {
            ok = false;
            remaining.push_back(entry);
            continue;
        }
        // Also the way out after a run that stored its record but ended before changing anything:
        // the settings are still the user's and need no restore.
        if (!pointsAt(*current, m_port)) {
            AppLogger::instance().log(QStringLiteral("system proxy of ") + entry.service
                                      + QStringLiteral(" was changed by the user; left as it is"));
            continue;
        }
        auto restoring = runCommands(proxyRestoreCommands(m_programs.networksetup, entry.service, entry.settings));
        if (!co_await std::move(restoring)) {
            ok = false;
            remaining.push_back(entry);
        }
    }
    // Stored with the port the kept entries belong to, so m_port may be cleared only after this.
    // An empty list deletes the file.
    auto storing = storeSaved(remaining, m_port);
    const bool stored = co_await std::move(storing);
    // After a failed write the file may still list services already restored; the flag makes the
    // next setLocked write it again, even when neither a service nor the port is new.
    m_recordBehind = !stored;
    m_saved = std::move(remaining);
    if (m_saved.empty())
        m_port = 0;
    co_return ok && stored;
}

// ---- system DNS --------------------------------------------------------------

bool isDnsServerAddress(const QString &text)
{
    // Checks the shape alone: a part such as 999 would match, but setAddress has refused it before
    // the pattern is tried.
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
    // Qt derives the application data directory from the application's name, so that name has to
    // be set before the first call.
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
    const std::optional<Json> doc = readStateFile(stateFilePath(), QStringLiteral("saved DNS servers"));
    if (!doc)
        return;
    const Json &entries = (*doc)["services"];
    for (const Json &entry : entries) {
        Saved saved;
        // An empty server list is valid: it stands for a service that took its servers from the
        // network, and restoring it clears the list.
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
    return findSaved(m_saved, service);
}

// Writes the record anew, or removes it when `saved` is empty; m_saved is left to the caller, as
// with the proxy.
QCoro::Task<bool> SystemDnsController::storeSaved(std::vector<Saved> saved)
{
    std::optional<Json> doc;
    if (!saved.empty()) {
        Json entries = Json::array();
        for (const Saved &entry : saved) {
            Json servers = Json::array();
            for (const QString &server : entry.servers)
                servers.push_back(server.toStdString());
            entries.push_back(Json{{"service", entry.service.toStdString()}, {"servers", std::move(servers)}});
        }
        doc = Json{{"services", std::move(entries)}};
    }
    auto writing = writeStateFile(stateFilePath(), std::move(doc), QStringLiteral("DNS servers"));
    co_return co_await std::move(writing);
}

// `route` names the interface of the default route, and the service order list then maps that
// device to the service name the other commands need. A missing piece at either step gives none.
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
    // "  interface: en0" trims and splits into two parts. With no such line the text is empty, the
    // split gives one part, and the search ends here.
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
    // An empty line separates the blocks; one reads "(1) Wi-Fi" and below it "(Hardware Port:
    // Wi-Fi, Device: en0)". The pattern finds the numbered line, and the name is what follows its
    // first blank, so "(2) USB LAN" gives "USB LAN". A disabled service shows "(*)" instead of a
    // number and gives none.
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

// None is a failure, while an empty list means that no servers are set. applyLocked must keep the
// two apart: the second is saved and later restored as "Empty".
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

// Replaces the service's whole list, so a caller who wants to add a server has to pass the present
// ones along.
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

// Setting and restoring share one lock, held by `guard` until the inner task is done, so a restore
// does not run between the reading and the storing of a change.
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

// Needs the lock held by the caller. It appends the resolver to the servers of the primary
// service: A and B become A, B and the resolver. A failure up to the storing leaves the system's
// servers untouched; if the write itself fails, the entry stays pending and a restore writes the
// old servers again.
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

    // Kept apart from m_saved for restoreLocked, which falls back on this service and its servers
    // when nothing is pending.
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
    // The search and the change work on the copy; m_saved takes it over once the record is stored,
    // so a failed write leaves the list as it was.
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

// Needs the lock held by the caller. Each pending service is tried even after another has failed,
// and those that failed stay on record for a later call.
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
    // Has to be copied before the move below empties `remaining`. Memory follows the system even
    // when the record cannot be written; the result is then false.
    m_saved = remaining;
    auto storing = storeSaved(std::move(remaining));
    const bool stored = co_await std::move(storing);
    co_return allWritten && stored;
}

// ---- after a crash -----------------------------------------------------------

QCoro::Task<bool> restoreLeftSystemSettings(SystemPrograms programs, QString stateDir)
{
    // Each constructor reads its record from stateDir, and a controller with nothing pending is
    // passed over. Run this before other controllers on the same directory are built, as they
    // would load the entries as still pending.
    bool ok = true;
    SystemProxyMacos proxy(programs, stateDir);
    if (proxy.hasPendingRestore()) {
        AppLogger::instance().log(QStringLiteral("restoring the system proxy left by an earlier run"));
        auto restoring = proxy.disableSystemProxy();
        ok = co_await std::move(restoring);
    }
    SystemDnsController dns(programs, stateDir);
    if (dns.hasPendingRestore()) {
        AppLogger::instance().log(QStringLiteral("restoring the DNS servers left by an earlier run"));
        auto restoring = dns.setSystemDnsServers(true);
        // The await stands first so that the DNS servers are restored even when the proxy failed;
        // with `ok` in front, a false would skip it.
        ok = co_await std::move(restoring) && ok;
    }
    co_return ok;
}

} // namespace qv
