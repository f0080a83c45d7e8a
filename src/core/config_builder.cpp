#include "core/config_builder.h"

#include "core/config_yaml.h"
#include "core/core_facade.h"
#include "core/override_script.h"
#include "model/l10n/msg.h"
#include "model/utils.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

namespace qv {

namespace {

constexpr char kMapType[] = "Map<String, dynamic>";

std::string str(const QString &s) { return s.toStdString(); }

template <NamedEnum E>
Json jsonName(E value)
{
    return str(enumJsonName(value));
}

Json textList(const std::vector<QString> &list)
{
    Json out = Json::array();
    for (const auto &s : list)
        out.push_back(str(s));
    return out;
}

// The map under `key`, created empty when absent or null. Another kind of
// value fails the build: the core would reject it, and guessing loses data.
Json &mapSlot(Json &parent, const char *key)
{
    Json &slot = parent[key];
    if (slot.is_null())
        slot = Json::object();
    else if (!slot.is_object())
        throw typeError(kMapType, slot).nested(QString::fromLatin1(key));
    return slot;
}

// The list of texts under `key`, made an empty list when absent or null;
// any other shape fails the build.
Json &textListSlot(Json &parent, const char *key, const QString &path)
{
    Json &list = parent[key];
    if (list.is_null())
        list = Json::array();
    if (!list.is_array())
        throw typeError("List<String>", list).nested(path);
    for (size_t i = 0; i < list.size(); ++i)
        if (!list[i].is_string())
            throw typeError("String", list[i]).nested(QStringLiteral("[%1]").arg(i)).nested(path);
    return list;
}

void patchProviders(Json &map, const char *key, const QString &kind, const MakeRealProfileState &state)
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return;
    const QString path = QString::fromLatin1(key);
    if (!it->is_object())
        throw typeError(kMapType, *it).nested(path);
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
        Json &provider = entry.value();
        if (!provider.is_object())
            throw typeError(kMapType, provider).nested(toQString(entry.key())).nested(path);
        const auto type = provider.find("type");
        if (type == provider.end() || *type != "http")
            continue;
        const auto url = provider.find("url");
        if (url == provider.end() || url->is_null())
            continue;
        if (!url->is_string())
            throw typeError("String", *url).nested(QStringLiteral("url")).nested(toQString(entry.key())).nested(path);
        provider["path"] =
            str(providerFilePath(state.profilesPath, state.profileId, kind, toQString(url->get<std::string>())));
    }
}

// Ports given as numbers become texts, as the core's sniffer reads them.
void patchSniffer(Json &map)
{
    const auto sniffer = map.find("sniffer");
    if (sniffer == map.end() || !sniffer->is_object())
        return;
    const auto sniff = sniffer->find("sniff");
    if (sniff == sniffer->end() || sniff->is_null())
        return;
    if (!sniff->is_object())
        throw typeError(kMapType, *sniff).nested(QStringLiteral("sniff")).nested(QStringLiteral("sniffer"));
    for (auto &protocol : *sniff) {
        if (!protocol.is_object())
            continue;
        const auto ports = protocol.find("ports");
        if (ports == protocol.end() || !ports->is_array())
            continue;
        Json texts = Json::array();
        for (const Json &p : *ports)
            texts.push_back(p.is_string() ? p : Json(p.dump()));
        *ports = std::move(texts);
    }
}

// Keys by which a configuration opens a controller or a listener of its own.
// The client decides what the core listens on: the ports, LAN access and
// controller it writes itself. A profile comes from a subscription server,
// which must not open an unauthenticated controller or proxy to the network
// ("external-controller-tls: 0.0.0.0:9443", "listeners: [...]").
constexpr const char *kForeignListenerKeys[] = {
    "external-controller-tls", "external-controller-unix", "external-controller-pipe",
    "external-controller-cors", "external-ui-name",        "external-doh-server",
    "secret",                  "listeners",                "tunnels",
    "tuic-server",             "ss-config",                "vmess-config",
};

void dropForeignListeners(Json &map)
{
    for (const char *key : kForeignListenerKeys)
        map.erase(key);
}

// "0.0.0.0:1053", "[::]:53", ":53" -> "127.0.0.1:<port>": the core's DNS
// server answers this machine only. A value without a port is dropped.
void keepDnsOnLoopback(Json &dns)
{
    const auto listen = dns.find("listen");
    if (listen == dns.end())
        return;
    const std::string address = listen->is_string() ? listen->get<std::string>() : std::string();
    const size_t colon = address.rfind(':');
    const std::string port = colon == std::string::npos ? std::string() : address.substr(colon + 1);
    const bool numeric = !port.empty() && port.size() <= 5
                         && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric)
        *listen = "127.0.0.1:" + port;
    else
        dns.erase(listen);
}

void patchTun(Json &map, const Tun &tun)
{
    Json &section = mapSlot(map, "tun");
    section["enable"] = tun.enable;
    section["device"] = str(tun.device);
    section["dns-hijack"] = textList(tun.dnsHijack);
    section["stack"] = jsonName(tun.stack);
    section["route-address"] = textList(tun.routeAddress);
    section["auto-route"] = tun.autoRoute;
}

void patchDns(Json &map, const MakeRealProfileState &state)
{
    Json &dns = mapSlot(map, "dns");
    const auto enable = dns.find("enable");
    const bool profileDnsOn = enable != dns.end() && enable->is_boolean() && enable->get<bool>();
    if (state.overrideDns || !profileDnsOn) {
        const Dns &userDns = state.realPatchConfig.dns;
        dns = toJson(userDns);
        Json policy = Json::object();
        JsonObjectWriter policies(policy);
        for (const auto &[domain, servers] : userDns.nameserverPolicy)
            policies.set(str(domain), splitAddressValue(servers));
        dns["nameserver-policy"] = std::move(policy);
    }
    if (state.appendSystemDns) {
        Json &nameservers = textListSlot(dns, "nameserver", QStringLiteral("dns.nameserver"));
        const Json system = "system://";
        if (std::find(nameservers.begin(), nameservers.end(), system) == nameservers.end())
            nameservers.push_back(system);
    }
    keepDnsOnLoopback(dns);
}

bool targetsMatch(const Rule &rule)
{
    return rule.ruleTarget && rule.ruleTarget->toUpper() == u"MATCH";
}

// The profile's own final target: the last MATCH line that names one.
std::optional<QString> matchTarget(const Json &profileLines)
{
    for (auto it = profileLines.rbegin(); it != profileLines.rend(); ++it) {
        const Rule rule = parseRuleLine(toQString(it->get_ref<const std::string &>()), 0);
        if (rule.ruleAction == RuleAction::MATCH && rule.ruleTarget && !rule.ruleTarget->isEmpty())
            return rule.ruleTarget;
    }
    return std::nullopt;
}

void patchRules(Json &map, const MakeRealProfileState &state)
{
    if (!state.rules.empty()) {
        // A custom override replaces the profile's rules and the added ones.
        Json lines = Json::array();
        for (const Rule &rule : state.rules)
            lines.push_back(str(rule.toLine()));
        map["rules"] = std::move(lines);
        return;
    }
    Json &profileLines = textListSlot(map, "rules", QStringLiteral("rules"));
    if (state.addedRules.empty())
        return;
    std::optional<QString> target;
    if (std::any_of(state.addedRules.begin(), state.addedRules.end(), targetsMatch))
        target = matchTarget(profileLines);
    Json lines = Json::array();
    lines.get_ref<Json::array_t &>().reserve(state.addedRules.size() + profileLines.size());
    for (const Rule &added : state.addedRules) {
        if (target && targetsMatch(added)) {
            Rule redirected = added;
            redirected.ruleTarget = target;
            lines.push_back(str(redirected.toLine()));
        } else {
            lines.push_back(str(added.toLine()));
        }
    }
    for (Json &line : profileLines)
        lines.push_back(std::move(line));
    profileLines = std::move(lines);
}

// A stored group as the core reads it: the database's own fields (its row
// id, profile and position) stay out, and so does every key the group does
// not set, which the core would read as a null value.
Json coreGroupJson(const ProxyGroup &group)
{
    Json stored = toJson(group);
    Json out = Json::object();
    for (auto &[key, value] : stored.items()) {
        if (value.is_null() || key == "profileId" || key == "id" || key == "order")
            continue;
        out[key] = std::move(value);
    }
    return out;
}

// Fails with a message naming the first rule whose target is neither a
// group, a node nor one of the core's own outbounds.
void checkRuleTargets(const Json &map)
{
    QSet<QString> known = {QStringLiteral("DIRECT"), QStringLiteral("REJECT"), QStringLiteral("REJECT-DROP"),
                           QStringLiteral("PASS"), QStringLiteral("COMPATIBLE"), QStringLiteral("GLOBAL")};
    for (const char *key : {"proxy-groups", "proxies"}) {
        const auto list = map.find(key);
        if (list == map.end() || !list->is_array())
            continue;
        for (const Json &entry : *list)
            if (entry.is_object())
                if (const auto name = entry.find("name"); name != entry.end() && name->is_string())
                    known.insert(toQString(name->get_ref<const std::string &>()));
    }
    const auto rules = map.find("rules");
    if (rules == map.end() || !rules->is_array())
        return;
    for (const Json &entry : *rules) {
        if (!entry.is_string())
            continue;
        const QString line = toQString(entry.get_ref<const std::string &>());
        Rule rule;
        try {
            rule = parseRuleLine(line, 0);
        } catch (const std::exception &) {
            continue; // not ours to judge: the core says what is wrong with it
        }
        const QString target = rule.ruleTarget.value_or(QString()).trimmed();
        if (rule.ruleAction == RuleAction::SUB_RULE || target.isEmpty())
            continue;
        if (!known.contains(target))
            throw AppError(QStringLiteral("rule_target_missing"), msg::ruleTargetMissing(line, target));
    }
}

struct Outcome {
    ConfigText value;
    std::exception_ptr error;
};

struct ScriptRead {
    std::optional<QString> text;
    std::exception_ptr error;
};

QCoro::Task<std::optional<QString>> readScriptText(QString path)
{
    auto future = QtConcurrent::run([path] {
        ScriptRead read;
        try {
            QFile file(path);
            if (!file.exists())
                return read;
            if (!file.open(QIODevice::ReadOnly))
                throw FileError(QStringLiteral("read_failed"),
                                QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()), path);
            read.text = QString::fromUtf8(file.readAll());
        } catch (...) {
            read.error = std::current_exception();
        }
        return read;
    });
    ScriptRead read = co_await std::move(future);
    if (read.error)
        std::rethrow_exception(read.error);
    co_return read.text;
}

Json patchMap(Json map, const MakeRealProfileState &state);
ConfigText render(const Json &map);

} // namespace

QString defaultProfileUserAgent(const QString &appVersion)
{
    return defaultUserAgent(appVersion);
}

QString providerFilePath(const QString &profilesDir, qint64 profileId, const QString &kind, const QString &url)
{
    QString base = profilesDir;
    if (!base.endsWith(u'/'))
        base += u'/';
    return base + QStringLiteral("providers/") + QString::number(profileId) + u'/' + kind + u'/' + configDigest(url);
}

Json splitAddressValue(const QString &value)
{
    static const QRegularExpression separators(QStringLiteral("[, ;]+"));
    const QStringList parts = value.split(separators, Qt::SkipEmptyParts);
    if (parts.size() <= 1)
        return str(value);
    Json list = Json::array();
    for (const auto &p : parts)
        list.push_back(str(p));
    return list;
}

Json patchedCoreConfigMap(const MakeRealProfileState &state)
{
    return patchMap(Json(state.rawConfig), state);
}

Json patchedCoreConfigMap(MakeRealProfileState &&state)
{
    Json map = std::move(state.rawConfig);
    return patchMap(std::move(map), state);
}

namespace {

// Lays the settings over `map`, the state's raw map or its copy.
Json patchMap(Json map, const MakeRealProfileState &state)
{
    if (!map.is_object())
        throw typeError(kMapType, map);
    const PatchClashConfig &patch = state.realPatchConfig;

    dropForeignListeners(map);
    // The controller always asks for the user's secret; without one it stays
    // closed rather than open to every local program and web page. The
    // secret is written while the controller is closed too: switching it on
    // later reaches the running core as a settings push.
    const bool hasSecret = !state.controllerSecret.isEmpty();
    map["external-controller"] = jsonName(hasSecret ? patch.externalController : ExternalControllerStatus::close);
    if (hasSecret)
        map["secret"] = str(state.controllerSecret);
    map["external-ui"] = "";
    map["interface-name"] = "";
    map["external-ui-url"] = "";
    map["tcp-concurrent"] = patch.tcpConcurrent;
    map["unified-delay"] = patch.unifiedDelay;
    map["ipv6"] = patch.ipv6;
    map["log-level"] = jsonName(patch.logLevel);
    // Reserve the places of the two listener ports next to the log level, as
    // people read them there; their values follow below.
    if (!map.contains("port"))
        map["port"] = nullptr;
    if (!map.contains("socks-port"))
        map["socks-port"] = nullptr;
    map["keep-alive-interval"] = patch.keepAliveInterval;
    map["mixed-port"] = patch.mixedPort;
    map["port"] = patch.port;
    map["socks-port"] = patch.socksPort;
    map["redir-port"] = patch.redirPort;
    map["tproxy-port"] = patch.tproxyPort;
    map["find-process-mode"] = jsonName(patch.findProcessMode);
    map["allow-lan"] = patch.allowLan;
    map["mode"] = jsonName(patch.mode);
    patchTun(map, patch.tun);
    map["geodata-loader"] = jsonName(patch.geodataLoader);
    patchSniffer(map);
    mapSlot(map, "profile");
    patchProviders(map, "proxy-providers", QStringLiteral("proxies"), state);
    patchProviders(map, "rule-providers", QStringLiteral("rules"), state);
    map["profile"]["store-selected"] = false;
    map["geox-url"] = writeGeoXUrl(patch.geoXUrl);
    map["global-ua"] = str(patch.globalUa ? *patch.globalUa : state.defaultUA);
    // The profile's own hosts may be many: each of the user's is looked up
    // through an index, not among every member before it.
    Json &hosts = mapSlot(map, "hosts");
    JsonObjectWriter hostEntries(hosts);
    for (const auto &[host, address] : patch.hosts)
        hostEntries.set(str(host), splitAddressValue(address));
    patchDns(map, state);
    if (!state.proxyGroups.empty()) {
        Json groups = Json::array();
        for (const ProxyGroup &g : state.proxyGroups)
            groups.push_back(coreGroupJson(g));
        map["proxy-groups"] = std::move(groups);
    }
    patchRules(map, state);
    // The custom override swaps groups and rules separately, so a rule may
    // still name a group that is no longer there; said here, it names the
    // rule, where the core would only name the group.
    if (!state.proxyGroups.empty() || !state.rules.empty())
        checkRuleTargets(map);
    return map;
}

ConfigText render(const Json &map)
{
    const std::string text = CoreYamlEncoder::instance().encode(map);
    return ConfigText{QString::fromUtf8(text.data(), qsizetype(text.size())), configDigest(text)};
}

} // namespace

ConfigText patchCoreConfig(const MakeRealProfileState &state)
{
    return render(patchedCoreConfigMap(state));
}

ConfigText patchCoreConfig(MakeRealProfileState &&state)
{
    return render(patchedCoreConfigMap(std::move(state)));
}

QCoro::Task<ConfigText> computeRealConfig(MakeRealProfileState state)
{
    auto future = QtConcurrent::run([s = std::move(state)]() mutable {
        Outcome outcome;
        try {
            outcome.value = patchCoreConfig(std::move(s));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await std::move(future);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(outcome.value);
}

QCoro::Task<QString> buildCoreConfigForProfile(ManagedProfileBuildInput input, Json compiledConfig)
{
    MakeRealProfileState state;
    state.profilesPath = input.profilesPath;
    state.profileId = kManagedProfileId;
    state.rawConfig = std::move(compiledConfig);
    state.realPatchConfig = input.patchConfig;
    state.realPatchConfig.tun = effectiveTun(input.patchConfig.tun, input.routeMode);
    state.overrideDns = input.overrideDns;
    state.appendSystemDns = input.appendSystemDns;
    state.addedRules = std::move(input.addedRules);
    state.defaultUA = input.userAgent;
    state.controllerSecret = input.controllerSecret;
    auto pending = computeRealConfig(std::move(state));
    ConfigText result = co_await std::move(pending);
    co_return std::move(result.a);
}

ConfigBuilderEnvironment ConfigBuilderEnvironment::withFacade(CoreFacade &facade, std::function<QString()> profilesDir,
                                                              std::function<QString(qint64)> scriptPath)
{
    ConfigBuilderEnvironment env;
    env.profilesDir = std::move(profilesDir);
    env.scriptPath = std::move(scriptPath);
    env.profileConfig = [&facade](qint64 id) { return facade.getProfileConfig(id); };
    return env;
}

CoreConfigBuilder::CoreConfigBuilder(ConfigBuilderEnvironment env) : m_env(std::move(env)) {}

QCoro::Task<ConfigText> CoreConfigBuilder::buildCoreConfig(PatchClashConfig settings, SetupState setupState)
{
    if (!setupState.profileId)
        co_return ConfigText{};
    // A copy, so the build does not depend on the builder after it suspends.
    const ConfigBuilderEnvironment env = m_env;
    const qint64 profileId = *setupState.profileId;
    ConfigBuildSwitches switches;
    if (env.switches)
        switches = env.switches();
    else
        switches.overrideDns = setupState.overrideDns;
    const QString userAgent = switches.userAgent.isEmpty()
                                  ? defaultProfileUserAgent(QCoreApplication::applicationVersion())
                                  : switches.userAgent;

    Json raw;
    if (profileId == kManagedProfileId) {
        const auto source = env.managedProfiles ? env.managedProfiles : std::make_shared<SignedOutManagedProfiles>();
        auto pending = source->activeCompiledConfig();
        std::optional<Json> compiled = co_await std::move(pending);
        if (!compiled || !compiled->is_object())
            throw SessionUnavailableError::noAccountProfile();
        raw = std::move(*compiled);
    } else {
        if (!env.profileConfig)
            throw AppError(QStringLiteral("state_error"), QStringLiteral("No source of profile configurations"));
        auto pending = env.profileConfig(profileId);
        raw = co_await std::move(pending);
    }

    MakeRealProfileState state;
    std::optional<QString> scriptText;
    switch (setupState.overwriteType) {
    case OverwriteType::script:
        if (setupState.script && env.scriptPath) {
            auto pending = readScriptText(env.scriptPath(setupState.script->id));
            scriptText = co_await std::move(pending);
        }
        break;
    case OverwriteType::standard:
        state.addedRules = std::move(setupState.addedRules);
        break;
    case OverwriteType::custom:
        state.proxyGroups = std::move(setupState.proxyGroups);
        state.rules = std::move(setupState.rules);
        break;
    }

    state.realPatchConfig = settings;
    state.realPatchConfig.tun = effectiveTun(settings.tun, switches.routeMode);

    if (scriptText && !scriptText->isEmpty()) {
        auto pending = runOverrideScript(*scriptText, std::move(raw));
        raw = co_await std::move(pending);
    }

    state.profilesPath = env.profilesDir ? env.profilesDir() : QString();
    state.profileId = profileId;
    state.rawConfig = std::move(raw);
    state.overrideDns = switches.overrideDns;
    state.appendSystemDns = switches.appendSystemDns;
    state.defaultUA = userAgent;
    if (env.controllerSecret)
        state.controllerSecret = env.controllerSecret();
    auto pending = computeRealConfig(std::move(state));
    ConfigText result = co_await std::move(pending);
    co_return result;
}

} // namespace qv
