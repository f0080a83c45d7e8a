/*
 * Turns a parsed configuration into an immutable Runtime of nodes, groups and rules, and picks a
 * route for a connection from it. A change is first staged (stageSetup, stageUpdate), which does
 * the work that can fail without touching the engine, and then committed, which swaps the new
 * Runtime in under mu_. Readers take a shared_ptr to the current Runtime and keep a consistent
 * view while a newer one replaces it. Selections, measured delays and round-robin counters live in
 * the engine beside the Runtime, so they outlast a swap, and resolveLeaf reads them to walk from a
 * group down to a node. Provider updates and health checks do their network work without holding
 * mu_ and take it to store the result.
 */
#include "engine.h"

#include <algorithm>
#include <thread>
#include <unordered_set>

#include "files.h"
#include "yamljson.h"

namespace quorvel::core {

namespace {

// 32 MiB, or 33554432 bytes; it bounds both a downloaded provider body and a provider file read
// from disk.
constexpr size_t kProviderLimit = 32u * 1024u * 1024u;
// Groups may name each other, and build does not reject a cycle. This bound is what ends
// resolveLeaf's recursion on one.
constexpr int kMaxGroupDepth = 32;
constexpr const char* kNeverUpdated = "0001-01-01T00:00:00Z";

const std::set<std::string> kSupportedRules = {
    "DOMAIN",   "DOMAIN-SUFFIX", "DOMAIN-KEYWORD", "DOMAIN-REGEX", "IP-CIDR", "IP-CIDR6", "SRC-IP-CIDR",
    "DST-PORT", "SRC-PORT",      "NETWORK",        "AND",          "OR",      "NOT",      "RULE-SET", "MATCH"};
// Types that parseCond accepts but marks unsupported, so a configuration using them still loads. A
// type in neither this set nor parseCond's own branches makes the rule an error.
const std::set<std::string> kKnownRules = {
    "GEOSITE",      "IP-SUFFIX",          "IP-ASN",       "GEOIP",      "SRC-GEOIP",         "SRC-IP-ASN",
    "SRC-IP-SUFFIX", "IN-PORT",           "IN-TYPE",      "IN-USER",    "IN-NAME",           "PROCESS-PATH",
    "PROCESS-PATH-REGEX", "PROCESS-NAME", "PROCESS-NAME-REGEX", "UID", "DSCP",               "SUB-RULE"};
const std::set<std::string> kGroupTypes = {"select", "url-test", "fallback", "load-balance", "relay"};
// Pairs of node name and node type. build adds them ahead of the configured nodes, so groups and
// rules can name them without a definition, and COMPATIBLE dials directly just as DIRECT does.
const char* kBuiltins[][2] = {{"DIRECT", "direct"}, {"REJECT", "reject"}, {"REJECT-DROP", "reject-drop"},
                              {"COMPATIBLE", "direct"}};

std::string upper(std::string s)
{
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Gives scalars the text a user would have written, because YAML may type them: a proxy named 123
// arrives as a number and becomes "123". Null gives "", which callers treat as absent, and lists
// or maps come back as JSON text.
std::string textOf(const Json& v)
{
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_null()) return "";
    return v.dump();
}

// Returns false and leaves *out as it was when the value is no number or numeric text, so a
// caller's preset default survives a missing key. Fractions are cut toward zero: 1.9 gives 1.
bool intOf(const Json& v, int64_t* out)
{
    if (v.is_number_integer()) {
        *out = v.get<int64_t>();
        return true;
    }
    if (v.is_number_float()) {
        *out = int64_t(v.get<double>());
        return true;
    }
    if (v.is_string()) {
        auto p = parseInt(v.get<std::string>());
        if (p) *out = *p;
        return p.has_value();
    }
    return false;
}

// The default applies only when the value is neither a boolean nor a string. Any string other than
// exactly "true" is false, whatever the default.
bool boolOf(const Json& v, bool def)
{
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_string()) return v.get<std::string>() == "true";
    return def;
}

// Missing keys and non-object parents both give one shared null, so lookups can be chained, as in
// field(field(cfg, "tun"), "enable"). The result is a reference into obj, which must therefore
// outlive it.
const Json& field(const Json& obj, const char* key)
{
    static const Json null;
    if (!obj.is_object()) return null;
    auto it = obj.find(key);
    return it == obj.end() ? null : *it;
}

std::string displayType(const std::string& t)
{
    static const std::map<std::string, std::string> names = {
        {"direct", "Direct"},       {"reject", "Reject"},     {"reject-drop", "RejectDrop"},
        {"http", "Http"},           {"socks5", "Socks5"},     {"ss", "Shadowsocks"},
        {"ssr", "ShadowsocksR"},    {"vmess", "Vmess"},       {"vless", "Vless"},
        {"trojan", "Trojan"},       {"hysteria", "Hysteria"}, {"hysteria2", "Hysteria2"},
        {"tuic", "Tuic"},           {"wireguard", "WireGuard"}, {"snell", "Snell"},
        {"ssh", "Ssh"},             {"mieru", "Mieru"},       {"anytls", "AnyTLS"},
        {"select", "Selector"},     {"url-test", "URLTest"},  {"fallback", "Fallback"},
        {"load-balance", "LoadBalance"}, {"relay", "Relay"}};
    // A type missing from the table is shown with its first letter raised, so an unfamiliar type
    // "foo" is reported as "Foo" and never as an empty string.
    if (auto it = names.find(t); it != names.end()) return it->second;
    std::string s = t;
    if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

// Splits on '/' and then on the first '-', storing inclusive ranges: "80/443/8000-9000" becomes
// {80,80}, {443,443}, {8000,9000}. One bad part, or a range that runs backwards such as "90-80",
// fails the whole text. Ranges read before the bad part stay in out, so callers must discard it on
// failure.
bool parsePorts(const std::string& text, std::vector<std::pair<int, int>>* out)
{
    for (auto& part : split(text, '/')) {
        std::string p = trim(part);
        auto dash = p.find('-');
        auto a = parseInt(dash == std::string::npos ? p : p.substr(0, dash));
        auto b = dash == std::string::npos ? a : parseInt(p.substr(dash + 1));
        if (!a || !b || *a < 0 || *b > 65535 || *a > *b) return false;
        out->emplace_back(int(*a), int(*b));
    }
    return !out->empty();
}

// Removes at most one pair and looks only at the first and last characters. The caller is expected
// to pass text whose outer parentheses belong together.
std::string stripParens(const std::string& s)
{
    std::string t = trim(s);
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') return t.substr(1, t.size() - 2);
    return t;
}

using SetMap = std::map<std::string, std::shared_ptr<const RuleSet>>;

// Fills c from a type and its payload, doing the costly work (regex compilation, CIDR and port
// parsing) once here so that matchCond only compares. Logical types recurse into children. On
// false, err holds the reason and c may be half filled, so it must not be used.
bool parseCond(const std::string& type, const std::string& payload, const SetMap& sets, Cond* c, std::string* err,
               int depth)
{
    // The outermost condition has depth 0, so nesting down to depth 16 is accepted and the next
    // level is refused. This bounds the recursion here and later in matchCond, which walks the
    // same tree.
    if (depth > 16) {
        *err = "rule nested too deeply";
        return false;
    }
    c->type = upper(trim(type));
    c->payload = trim(payload);
    const std::string& t = c->type;
    if (t == "DOMAIN" || t == "DOMAIN-SUFFIX" || t == "DOMAIN-KEYWORD") {
        // Stored in lower case because matchCond lowers the host before comparing; skipping either
        // side would make the match depend on case.
        c->text = lower(c->payload);
    } else if (t == "DOMAIN-REGEX") {
        try {
            // The pattern ignores case, so matchCond can search the host as it was given. The
            // compiled regex is held by shared_ptr, so copies of the Cond share it.
            c->re = std::make_shared<std::regex>(c->payload, std::regex::ECMAScript | std::regex::icase);
        } catch (const std::regex_error& e) {
            *err = "invalid regular expression " + c->payload;
            return false;
        }
    } else if (t == "IP-CIDR" || t == "IP-CIDR6" || t == "SRC-IP-CIDR") {
        auto cidr = Cidr::parse(c->payload);
        if (!cidr) {
            *err = "invalid CIDR " + c->payload;
            return false;
        }
        c->cidrs.push_back(*cidr);
    } else if (t == "DST-PORT" || t == "SRC-PORT") {
        if (!parsePorts(c->payload, &c->ports)) {
            *err = "invalid port " + c->payload;
            return false;
        }
    } else if (t == "NETWORK") {
        c->text = lower(c->payload);
        if (c->text != "tcp" && c->text != "udp") {
            *err = "invalid network " + c->payload;
            return false;
        }
    } else if (t == "AND" || t == "OR" || t == "NOT") {
        // For the payload "((DOMAIN,a.com),(NETWORK,udp))" the outer pair comes off first, the
        // split gives "(DOMAIN,a.com)" and "(NETWORK,udp)", and each part loses its own pair
        // before its type and payload are separated.
        for (auto& part : splitTopLevel(stripParens(c->payload))) {
            std::string inner = stripParens(part);
            if (trim(inner).empty()) continue;
            auto fields = splitTopLevel(inner);
            if (fields.size() < 2) {
                *err = "malformed condition (" + inner + ")";
                return false;
            }
            // Joins the remaining fields again with their commas, so a sub-condition whose payload
            // itself contains commas reaches the recursive call whole.
            std::string sub = fields[1];
            for (size_t i = 2; i < fields.size(); ++i) sub += "," + fields[i];
            Cond child;
            if (!parseCond(fields[0], sub, sets, &child, err, depth + 1)) return false;
            c->children.push_back(std::move(child));
        }
        // matchCond reads children[0] for NOT without a check, so the count must be settled here.
        // Refusing an empty AND also matters, since its loop would otherwise match everything.
        if (c->children.empty() || (t == "NOT" && c->children.size() != 1)) {
            *err = t + " needs " + (t == "NOT" ? "exactly one condition" : "at least one condition");
            return false;
        }
    } else if (t == "RULE-SET") {
        auto it = sets.find(c->payload);
        if (it == sets.end()) {
            *err = "rule set [" + c->payload + "] not found";
            return false;
        }
        // The condition holds the set that was current when it was parsed. Replacing a provider's
        // set therefore has no effect on existing rules until the Runtime is built again.
        c->set = it->second;
    } else if (t == "MATCH") {
    } else if (kKnownRules.count(t)) {
        // Loads the condition but has matchCond answer false for it. build looks for this mark to
        // warn the user.
        c->unsupported = true;
    } else {
        *err = "unsupported rule type " + type;
        return false;
    }
    return true;
}

bool matchPorts(const std::vector<std::pair<int, int>>& ports, int p)
{
    for (auto& [a, b] : ports)
        if (p >= a && p <= b) return true;
    return false;
}

// The prefix decides which names match. "+.a.com" covers a.com and all names below it, "*.a.com"
// only one level below, ".a.com" all levels below but not a.com itself, and a plain "a.com" only
// that name. The "+." and "*." tests and the "." test look at different first characters, so an
// entry lands in exactly one set.
bool addDomainEntry(RuleSet& set, const std::string& raw)
{
    std::string d = lower(trim(raw));
    if (d.empty()) return false;
    if (startsWith(d, "+.")) set.suffix.insert(d.substr(2));
    else if (startsWith(d, "*.")) set.oneLevel.insert(d.substr(2));
    else if (startsWith(d, ".")) set.subdomains.insert(d.substr(1));
    else set.exact.insert(d);
    return true;
}

// Collects the entries as lines from whichever source applies, then reads each according to
// behavior. A source that cannot be read as a whole returns null with err set, while a single bad
// entry is dropped and left out of count.
std::shared_ptr<RuleSet> parseRuleSet(const std::string& behavior, const std::string& format, const std::string& content,
                                      const Json* inlinePayload, std::string* err)
{
    std::vector<std::string> lines;
    if (inlinePayload) {
        if (!inlinePayload->is_array()) {
            *err = "payload must be a list";
            return nullptr;
        }
        for (auto& v : *inlinePayload) lines.push_back(textOf(v));
    } else if (format == "mrs") {
        *err = "the mrs rule format is not supported by this core";
        return nullptr;
    } else {
        Json doc;
        // With no format given, YAML is tried first and plain lines are the fallback. Only an
        // explicit "yaml" makes a missing payload an error, and "text" skips the YAML attempt
        // altogether.
        bool yamlOk = format != "text" && yamlToJson(content, &doc, nullptr) && doc.is_object() &&
                      doc.contains("payload");
        if (yamlOk) {
            const Json& p = doc["payload"];
            if (p.is_array())
                for (auto& v : p) lines.push_back(textOf(v));
        } else if (format == "yaml") {
            *err = "rule provider content has no payload list";
            return nullptr;
        } else {
            for (auto& l : split(content, '\n')) {
                std::string t = trim(l);
                if (t.empty() || t[0] == '#' || startsWith(t, "//")) continue;
                lines.push_back(t);
            }
        }
    }
    auto set = std::make_shared<RuleSet>();
    set->behavior = behavior;
    for (auto& l : lines) {
        std::string t = trim(l);
        if (t.empty()) continue;
        if (behavior == "domain") {
            // count goes up for an accepted line even if the set already held that name, so it
            // reports entries read, not distinct names.
            if (addDomainEntry(*set, t)) set->count++;
        } else if (behavior == "ipcidr") {
            if (auto c = Cidr::parse(t)) {
                set->cidrs.push_back(*c);
                set->count++;
            }
        } else {
            auto parts = splitTopLevel(t);
            // Classical entries carry no target, so type and payload are enough here. A bare
            // "MATCH" has one part and is skipped.
            if (parts.size() < 2) continue;
            std::string payload = parts[1];
            Cond c;
            std::string e;
            // With no sets to look in, a RULE-SET entry inside a rule set fails to parse and is
            // dropped. Sets thus cannot refer to one another, which keeps RuleSet::match and
            // matchCond from recursing without end.
            static const SetMap none;
            if (parseCond(parts[0], payload, none, &c, &e, 0)) {
                for (size_t i = 2; i < parts.size(); ++i) {
                    if (trim(parts[i]) == "no-resolve") c.noResolve = true;
                    if (trim(parts[i]) == "src") c.src = true;
                }
                set->classical.push_back(std::move(c));
                set->count++;
            }
        }
    }
    return set;
}

// Checks only what is needed to list a node, and is stricter for http and socks5, which also need
// a server and a nonzero port. Other types load with whatever fields they have, so a configuration
// that mentions them is still accepted.
bool parseNode(const Json& v, Node* n, std::string* err)
{
    if (!v.is_object()) {
        *err = "a proxy entry is not a map";
        return false;
    }
    n->name = textOf(field(v, "name"));
    n->type = lower(textOf(field(v, "type")));
    if (n->name.empty() || n->type.empty()) {
        *err = "a proxy entry lacks its name or type";
        return false;
    }
    n->server = textOf(field(v, "server"));
    int64_t port = 0;
    // A missing port is allowed and stays 0. A port that is present must be a number, or numeric
    // text, from 0 to 65535, which makes the narrowing to uint16_t below lossless.
    if (!field(v, "port").is_null() && (!intOf(field(v, "port"), &port) || port < 0 || port > 65535)) {
        *err = "proxy " + n->name + ": invalid port";
        return false;
    }
    n->port = uint16_t(port);
    n->username = textOf(field(v, "username"));
    n->password = textOf(field(v, "password"));
    n->tls = boolOf(field(v, "tls"), false);
    n->udp = boolOf(field(v, "udp"), false);
    if ((n->type == "http" || n->type == "socks5") && (n->server.empty() || n->port == 0)) {
        *err = "proxy " + n->name + ": missing server or port";
        return false;
    }
    return true;
}

Json subscriptionOf(const std::string& header)
{
    // Null means that nothing was reported, as distinct from a report of zeros. stageSetup tests
    // for null when it decides whether to carry over an earlier report.
    if (header.empty()) return nullptr;
    Json info = {{"Upload", 0}, {"Download", 0}, {"Total", 0}, {"Expire", 0}};
    // Reads pairs such as "upload=10; download=20; total=100". Here Upload becomes 10, Download 20
    // and Total 100, while Expire keeps its 0. Unknown keys and values that are not integers are
    // skipped.
    for (auto& part : split(header, ';')) {
        auto eq = part.find('=');
        if (eq == std::string::npos) continue;
        std::string k = lower(trim(part.substr(0, eq)));
        auto v = parseInt(trim(part.substr(eq + 1)));
        if (!v) continue;
        if (k == "upload") info["Upload"] = *v;
        else if (k == "download") info["Download"] = *v;
        else if (k == "total") info["Total"] = *v;
        else if (k == "expire") info["Expire"] = *v;
    }
    return info;
}

// Loads a provider's content into it; answers "" or the error.
std::string loadProviderContent(Provider& p, const std::string& content)
{
    std::string err;
    if (p.rule) {
        // An inline provider reads its entries from the configuration and ignores content, which
        // is why callers pass "" for it.
        auto set = parseRuleSet(p.behavior, p.format, content, p.vehicle == "Inline" ? &p.inlinePayload : nullptr, &err);
        if (!set) return err;
        p.count = set->count;
        p.set = set;
    } else {
        Json doc;
        if (!yamlToJson(content, &doc, &err)) return err;
        const Json& list = field(doc, "proxies");
        if (!list.is_array()) return "proxy provider content has no proxies list";
        // Nodes are gathered aside and moved in only after the whole list has parsed. One bad
        // entry therefore rejects the content and leaves the provider's earlier nodes and count in
        // place.
        std::vector<Node> nodes;
        for (auto& item : list) {
            Node n;
            if (!parseNode(item, &n, &err)) return err;
            // Marks where the node came from; proxies() reports it as "provider-name", and nodes
            // from the configuration itself leave it empty.
            n.provider = p.name;
            nodes.push_back(std::move(n));
        }
        p.nodes = std::move(nodes);
        p.count = p.nodes.size();
    }
    p.updatedAt = isoNowUtc();
    return {};
}

std::string fetchProvider(Provider& p)
{
    HttpResponse resp;
    std::string err;
    if (!httpGet(p.url, 10000, kProviderLimit, &resp, &err)) return err;
    if (resp.status != 200) return "download of " + p.url + " failed with status " + std::to_string(resp.status);
    // The body is parsed before it is written out, so a download that does not load never replaces
    // the cached file that makeProviders reads at the next setup.
    std::string loadErr = loadProviderContent(p, resp.body);
    if (!loadErr.empty()) return loadErr;
    if (!p.rule) p.subscription = subscriptionOf(resp.headers["subscription-userinfo"]);
    // Failing to write the cache is only a warning, because the new content is already loaded and
    // usable.
    if (!p.path.empty() && !writeFileAtomic(p.path, resp.body, &err)) Log::warn("provider " + p.name + ": " + err);
    return {};
}

}  // namespace

const char* modeName(Mode m)
{
    switch (m) {
    case Mode::Rule: return "rule";
    case Mode::Global: return "global";
    case Mode::Direct: return "direct";
    }
    return "rule";
}

// Resolves the destination at the first request and keeps the answer, even an empty one, so one
// connection causes at most one lookup however many address rules it passes. A known destination
// address takes precedence over the host name, and the name goes through the hosts map before it
// is resolved.
const std::vector<IpAddr>& MatchCtx::ips()
{
    if (!resolved) {
        resolved = true;
        if (!md.dstIp.empty()) {
            if (auto ip = IpAddr::parse(md.dstIp)) dstIps.push_back(*ip);
        } else if (!md.host.empty()) {
            dstIps = resolveHost(mapHost(hosts, md.host), nullptr);
        }
    }
    return dstIps;
}

// Tests a connection against one provider's entries, by the behavior they were loaded with. Domain
// sets need a host name and never match a bare address. An ipcidr set may trigger name resolution
// through ctx.ips(), and an empty set matches nothing.
bool RuleSet::match(MatchCtx& ctx) const
{
    if (behavior == "domain") {
        std::string h = lower(ctx.md.host);
        if (h.empty()) return false;
        if (exact.count(h) || suffix.count(h)) return true;
        // Walks the parent names of h. For "x.y.a.com" rest is "y.a.com", then "a.com", then
        // "com". Only the first parent is looked up in oneLevel, so "*.a.com" matches "y.a.com"
        // but not "x.y.a.com".
        bool first = true;
        for (size_t dot = h.find('.'); dot != std::string::npos; dot = h.find('.', dot + 1)) {
            std::string rest = h.substr(dot + 1);
            if (suffix.count(rest) || subdomains.count(rest)) return true;
            if (first && oneLevel.count(rest)) return true;
            first = false;
        }
        return false;
    }
    if (behavior == "ipcidr") {
        for (auto& ip : ctx.ips())
            for (auto& c : cidrs)
                if (c.contains(ip)) return true;
        return false;
    }
    for (auto& c : classical)
        if (matchCond(c, ctx)) return true;
    return false;
}

// Evaluates a condition parsed by parseCond and relies on its guarantees: cidrs[0] exists for CIDR
// types, re is set for DOMAIN-REGEX, and NOT has one child. AND and OR stop at the first child
// that decides, so a cheap child placed first can spare a name lookup in a later one.
bool matchCond(const Cond& c, MatchCtx& ctx)
{
    if (c.unsupported) return false;
    const std::string& t = c.type;
    const Metadata& md = ctx.md;
    if (t == "MATCH") return true;
    if (t == "DOMAIN") return !md.host.empty() && lower(md.host) == c.text;
    if (t == "DOMAIN-SUFFIX") {
        std::string h = lower(md.host);
        // The added dot keeps the match on a label boundary: the suffix "a.com" matches "a.com"
        // and "x.a.com" but not "ba.com".
        return !h.empty() && (h == c.text || endsWith(h, "." + c.text));
    }
    if (t == "DOMAIN-KEYWORD") return !md.host.empty() && lower(md.host).find(c.text) != std::string::npos;
    if (t == "DOMAIN-REGEX") {
        // Matching can throw as well as compiling, for instance when the regex library finds the
        // search too complex. That counts as no match, so one pattern cannot abort the routing of
        // a connection.
        try {
            return !md.host.empty() && std::regex_search(md.host, *c.re);
        } catch (const std::regex_error&) {
            return false;
        }
    }
    if (t == "IP-CIDR" || t == "IP-CIDR6") {
        if (c.src) {
            auto ip = IpAddr::parse(md.srcIp);
            return ip && c.cidrs[0].contains(*ip);
        }
        // When only a host name is known, no-resolve skips the rule instead of looking the name
        // up. With a known destination address the flag changes nothing.
        if (md.dstIp.empty() && c.noResolve) return false;
        for (auto& ip : ctx.ips())
            if (c.cidrs[0].contains(ip)) return true;
        return false;
    }
    if (t == "SRC-IP-CIDR") {
        auto ip = IpAddr::parse(md.srcIp);
        return ip && c.cidrs[0].contains(*ip);
    }
    if (t == "DST-PORT") return matchPorts(c.ports, md.dstPort);
    if (t == "SRC-PORT") return matchPorts(c.ports, md.srcPort);
    if (t == "NETWORK") return c.text == md.network;
    if (t == "AND") {
        for (auto& ch : c.children)
            if (!matchCond(ch, ctx)) return false;
        return true;
    }
    if (t == "OR") {
        for (auto& ch : c.children)
            if (matchCond(ch, ctx)) return true;
        return false;
    }
    if (t == "NOT") return !matchCond(c.children[0], ctx);
    if (t == "RULE-SET") return c.set && c.set->match(ctx);
    return false;
}

bool parseRule(const std::string& line, const Runtime& rt, const SetMap& sets, Rule* out, std::string* err)
{
    auto parts = splitTopLevel(line);
    for (auto& p : parts) p = trim(p);
    if (parts.empty() || parts[0].empty()) {
        *err = "empty rule";
        return false;
    }
    std::string type = upper(parts[0]);
    out->line = line;
    std::string payload;
    size_t targetAt;
    if (type == "MATCH") {
        if (parts.size() < 2) {
            *err = "MATCH needs a target";
            return false;
        }
        targetAt = 1;
    } else {
        if (parts.size() < 3) {
            *err = "a rule needs a type, a payload and a target";
            return false;
        }
        payload = parts[1];
        targetAt = 2;
    }
    out->target = parts[targetAt];
    if (type == "SUB-RULE") out->target = "REJECT";  // never matches; keep the line loadable
    if (!parseCond(type, payload, sets, &out->cond, err, 0)) return false;
    for (size_t i = targetAt + 1; i < parts.size(); ++i) {
        if (parts[i] == "no-resolve") out->cond.noResolve = true;
        if (parts[i] == "src") out->cond.src = true;
    }
    // Refusing unknown targets at load time means a mistyped name shows up as a configuration
    // error and not as failed connections later.
    if (!rt.nodeIndex.count(out->target) && !rt.groupIndex.count(out->target)) {
        *err = "proxy [" + out->target + "] not found";
        return false;
    }
    return true;
}

// An empty configuration still builds: it yields the built-in nodes and a GLOBAL group. rt_ is
// thus set before any setup arrives, and methods such as changeProxy and proxies read it without a
// null test.
Engine::Engine(Emit emit) : emit_(std::move(emit))
{
    std::string err;
    rt_ = build(Json::object(), {}, &err);
}

Engine::~Engine() { stopHealthChecks(); }

void Engine::setHome(const std::string& home)
{
    std::lock_guard lk(mu_);
    home_ = home;
}

std::string Engine::home() const
{
    std::lock_guard lk(mu_);
    return home_;
}

// Hands out a snapshot. The holder may go on using it without mu_, since a commit replaces the
// pointer and leaves the old Runtime alive until its last holder lets go.
std::shared_ptr<const Runtime> Engine::runtime() const
{
    std::lock_guard lk(mu_);
    return rt_;
}

// Creates the providers of both sections and loads their content. A malformed definition sets err
// and returns an empty list, but content that fails to load only logs a warning, so one
// unreachable source does not block the whole configuration. An empty list is also a valid result,
// so callers must test err.
std::vector<std::shared_ptr<Provider>> Engine::makeProviders(const Json& cfg, bool fetch, std::string* err) const
{
    std::vector<std::shared_ptr<Provider>> out;
    // home() takes mu_, so this method is called before the caller locks it, as stageSetup and
    // validate do.
    std::string home = this->home();
    for (const char* section : {"proxy-providers", "rule-providers"}) {
        const Json& map = field(cfg, section);
        if (map.is_null()) continue;
        if (!map.is_object()) {
            *err = std::string(section) + " must be a map";
            return {};
        }
        bool rule = std::string(section) == "rule-providers";
        for (auto& [name, v] : map.items()) {
            auto p = std::make_shared<Provider>();
            p->name = name;
            p->rule = rule;
            std::string type = lower(textOf(field(v, "type")));
            p->vehicle = type == "http" ? "HTTP" : type == "file" ? "File" : type == "inline" ? "Inline" : "";
            if (p->vehicle.empty()) {
                *err = std::string(rule ? "rule" : "proxy") + " provider " + name + ": unsupported type " + type;
                return {};
            }
            p->url = textOf(field(v, "url"));
            std::string path = textOf(field(v, "path"));
            // An HTTP provider needs a place for its cache even if none is configured; a rule
            // provider "ads" gets providers/rules/ads.yaml under the home directory.
            if (path.empty() && p->vehicle == "HTTP")
                path = std::string("providers/") + (rule ? "rules/" : "proxies/") + name + ".yaml";
            p->path = path.empty() ? "" : joinPath(home, path);
            int64_t interval = 0;
            intOf(field(v, "interval"), &interval);
            p->intervalS = int(interval);
            p->behavior = lower(textOf(field(v, "behavior")));
            if (rule && p->behavior.empty()) p->behavior = "classical";
            if (rule && p->behavior != "domain" && p->behavior != "ipcidr" && p->behavior != "classical") {
                *err = "rule provider " + name + ": unsupported behavior " + p->behavior;
                return {};
            }
            p->format = lower(textOf(field(v, "format")));
            p->inlinePayload = field(v, "payload");
            if (p->vehicle == "HTTP" && p->url.empty()) {
                *err = "provider " + name + ": missing url";
                return {};
            }
            if (p->vehicle == "File" && p->path.empty()) {
                *err = "provider " + name + ": missing path";
                return {};
            }
            if (p->vehicle == "Inline" && !rule) {
                *err = "proxy provider " + name + ": inline providers are not supported";
                return {};
            }
            std::string loadErr;
            if (p->vehicle == "Inline") {
                loadErr = loadProviderContent(*p, "");
            } else {
                std::string readErr;
                int64_t mtime = 0;
                // For an HTTP provider this is the cached copy of an earlier download, and it is
                // preferred over the network. The download below happens only when the file cannot
                // be read and fetch is set. Content read from disk takes the file's modification
                // time as its update time, replacing the current time that loadProviderContent put
                // there.
                auto content = readFile(p->path, kProviderLimit, &readErr, &mtime);
                if (content) {
                    loadErr = loadProviderContent(*p, *content);
                    if (loadErr.empty())
                        p->updatedAt = isoUtc(std::chrono::system_clock::time_point(std::chrono::seconds(mtime)));
                } else if (p->vehicle == "HTTP" && fetch) {
                    loadErr = fetchProvider(*p);
                } else {
                    loadErr = readErr;
                }
            }
            if (!loadErr.empty()) {
                Log::warn("provider " + name + " not loaded: " + loadErr);
                // An empty set stands in for the missing one, so rules that name the provider
                // still parse; they find no entry in it.
                if (p->rule && !p->set) p->set = std::make_shared<RuleSet>();
                // Never loaded: the zero time, as a provider that has no
                // content yet reports it (not the time of the failure).
                p->updatedAt = kNeverUpdated;
            }
            if (p->updatedAt.empty()) p->updatedAt = isoNowUtc();
            out.push_back(p);
        }
    }
    return out;
}

// Assembles a Runtime from a configuration and already loaded providers, or returns null with err
// set. It touches no engine member, so it can run with or without mu_ held. The order matters:
// nodes come first, then groups that list them, then rules whose targets must be one or the other.
std::shared_ptr<Runtime> Engine::build(const Json& cfgIn, const std::vector<std::shared_ptr<Provider>>& providers,
                                       std::string* err) const
{
    static const Json emptyObject = Json::object();
    const Json& cfg = cfgIn.is_object() ? cfgIn : emptyObject;
    auto rt = std::make_shared<Runtime>();
    std::string mode = lower(textOf(field(cfg, "mode")));
    if (mode.empty() || mode == "rule") rt->mode = Mode::Rule;
    else if (mode == "global") rt->mode = Mode::Global;
    else if (mode == "direct") rt->mode = Mode::Direct;
    else {
        *err = "invalid mode: " + mode;
        return nullptr;
    }
    std::string level = lower(textOf(field(cfg, "log-level")));
    if (!level.empty() && !parseLevel(level, &rt->level)) {
        *err = "invalid log-level: " + level;
        return nullptr;
    }
    // An absent key succeeds and leaves *out at its default. A value that is present must lie
    // between 0 and 65535, so the cast cannot wrap.
    auto port = [&](const char* key, uint16_t* out) {
        int64_t v = 0;
        const Json& j = field(cfg, key);
        if (j.is_null()) return true;
        if (!intOf(j, &v) || v < 0 || v > 65535) {
            *err = std::string("invalid ") + key + ": " + textOf(j);
            return false;
        }
        *out = uint16_t(v);
        return true;
    };
    // These two ports are validated like the others but kept in locals: a nonzero value only
    // produces a note for the user.
    uint16_t redir = 0, tproxy = 0;
    if (!port("mixed-port", &rt->mixedPort) || !port("port", &rt->httpPort) || !port("socks-port", &rt->socksPort) ||
        !port("redir-port", &redir) || !port("tproxy-port", &tproxy))
        return nullptr;
    if (redir) rt->notes.push_back("redir-port is not supported by this core and is not opened");
    if (tproxy) rt->notes.push_back("tproxy-port is not supported by this core and is not opened");
    rt->allowLan = boolOf(field(cfg, "allow-lan"), false);
    if (field(cfg, "bind-address").is_string()) rt->bindAddress = field(cfg, "bind-address").get<std::string>();
    rt->ipv6 = boolOf(field(cfg, "ipv6"), false);
    rt->tun = boolOf(field(field(cfg, "tun"), "enable"), false);
    if (auto& h = field(cfg, "hosts"); h.is_object()) {
        for (auto& [k, v] : h.items()) {
            // For a list of addresses only the first is kept. The name is stored in lower case.
            std::string addr = v.is_array() && !v.empty() ? textOf(v[0]) : textOf(v);
            if (!addr.empty()) rt->hosts[lower(k)] = addr;
        }
    }
    if (auto& a = field(cfg, "authentication"); a.is_array()) {
        for (auto& e : a) {
            std::string s = textOf(e);
            // Splits at the first colon, so a password may contain more of them: "user:a:b" gives
            // "user" and "a:b". Entries without a colon are ignored.
            auto colon = s.find(':');
            if (colon == std::string::npos) continue;
            rt->auth.emplace_back(s.substr(0, colon), s.substr(colon + 1));
        }
    }

    // nodes and nodeIndex must grow together, because the index stores positions in the vector. A
    // duplicate name sets err and adds nothing.
    auto addNode = [&](Node n) -> bool {
        if (rt->nodeIndex.count(n.name)) {
            *err = "duplicate proxy name " + n.name;
            return false;
        }
        rt->nodeIndex[n.name] = rt->nodes.size();
        rt->nodes.push_back(std::move(n));
        return true;
    };
    // Added first, so a configured proxy that reuses a name such as DIRECT is reported as a
    // duplicate and cannot replace the built-in.
    for (auto& b : kBuiltins) {
        Node n;
        n.name = b[0];
        n.type = b[1];
        n.builtin = true;
        n.udp = true;
        addNode(n);
    }
    // Names of nodes from the configuration and its providers in order, without the built-ins. The
    // include-all options and the generated GLOBAL group draw on it.
    std::vector<std::string> configured;
    if (auto& list = field(cfg, "proxies"); !list.is_null()) {
        if (!list.is_array()) {
            *err = "proxies must be a list";
            return nullptr;
        }
        for (auto& item : list) {
            Node n;
            if (!parseNode(item, &n, err)) return nullptr;
            if (n.type != "http" && n.type != "socks5" && n.type != "direct" && n.type != "reject")
                rt->notes.push_back("proxy " + n.name + " of type " + n.type +
                                    " is listed but cannot be dialled by this core");
            configured.push_back(n.name);
            if (!addNode(std::move(n))) return nullptr;
        }
    }
    std::map<std::string, const Provider*> proxyProviders;
    SetMap sets;
    for (auto& p : providers) {
        if (p->rule) {
            // Even a provider without content gets an entry here; otherwise parseCond would report
            // its rule set as not found.
            sets[p->name] = p->set ? p->set : std::make_shared<RuleSet>();
            continue;
        }
        // Plain pointers suffice, since the providers argument keeps the objects alive for the
        // length of this call.
        proxyProviders[p->name] = p.get();
        for (auto& n : p->nodes) {
            // Unlike a duplicate within the proxies list, a name repeated by a provider is no
            // error. Configured proxies are added earlier, so they take precedence over a
            // provider's.
            if (rt->nodeIndex.count(n.name)) continue;  // the first node of a name wins
            configured.push_back(n.name);
            addNode(n);
        }
    }

    const Json& groups = field(cfg, "proxy-groups");
    if (!groups.is_null() && !groups.is_array()) {
        *err = "proxy-groups must be a list";
        return nullptr;
    }
    std::set<std::string> groupNames;
    // All names are collected before any group is read, so that a group may list another one
    // defined further down.
    for (auto& g : groups.is_array() ? groups : Json::array()) groupNames.insert(textOf(field(g, "name")));
    for (auto& g : groups.is_array() ? groups : Json::array()) {
        Group grp;
        grp.name = textOf(field(g, "name"));
        grp.type = lower(textOf(field(g, "type")));
        if (grp.name.empty()) {
            *err = "a proxy group lacks its name";
            return nullptr;
        }
        if (!kGroupTypes.count(grp.type)) {
            *err = "proxy group " + grp.name + ": unsupported type " + grp.type;
            return nullptr;
        }
        // Nodes and groups share one set of names. resolveLeaf and proxies look in nodeIndex
        // first, so a group with a node's name could never be reached.
        if (rt->groupIndex.count(grp.name) || rt->nodeIndex.count(grp.name)) {
            *err = "duplicate proxy group name " + grp.name;
            return nullptr;
        }
        for (auto& m : field(g, "proxies").is_array() ? field(g, "proxies") : Json::array()) {
            std::string name = textOf(m);
            if (!rt->nodeIndex.count(name) && !groupNames.count(name)) {
                *err = "proxy group " + grp.name + ": proxy " + name + " not found";
                return nullptr;
            }
            grp.members.push_back(name);
        }
        // Members are added once each; a set beside the list keeps a group
        // that takes in many nodes linear.
        std::unordered_set<std::string> listed(grp.members.begin(), grp.members.end());
        std::shared_ptr<std::regex> filter;
        if (auto& f = field(g, "filter"); f.is_string() && !f.get<std::string>().empty()) {
            try {
                filter = std::make_shared<std::regex>(f.get<std::string>(), std::regex::ECMAScript);
            } catch (const std::regex_error&) {
                *err = "proxy group " + grp.name + ": invalid filter";
                return nullptr;
            }
        }
        // The filter applies to names that come from providers or the include-all options, not to
        // those listed under "proxies". It may match anywhere in the name and respects case.
        auto addFiltered = [&](const std::string& name) {
            if (filter && !std::regex_search(name, *filter)) return;
            if (listed.insert(name).second) grp.members.push_back(name);
        };
        for (auto& u : field(g, "use").is_array() ? field(g, "use") : Json::array()) {
            auto it = proxyProviders.find(textOf(u));
            if (it == proxyProviders.end()) {
                *err = "proxy group " + grp.name + ": proxy provider " + textOf(u) + " not found";
                return nullptr;
            }
            for (auto& n : it->second->nodes) addFiltered(n.name);
        }
        if (boolOf(field(g, "include-all"), false) || boolOf(field(g, "include-all-proxies"), false))
            for (auto& n : configured) addFiltered(n);
        // Keeps the rule that a group has at least one member; resolveLeaf takes members.front()
        // and divides by members.size() without checking.
        if (grp.members.empty()) grp.members.push_back("COMPATIBLE");
        grp.url = textOf(field(g, "url"));
        int64_t v = 0;
        if (intOf(field(g, "interval"), &v)) grp.intervalS = int(v);
        if (intOf(field(g, "tolerance"), &v)) grp.tolerance = int(v);
        // A timeout of zero or less is ignored and the Group's own default stays.
        if (intOf(field(g, "timeout"), &v) && v > 0) grp.timeoutMs = int(v);
        grp.hidden = boolOf(field(g, "hidden"), false);
        grp.icon = textOf(field(g, "icon"));
        if (grp.type == "relay")
            rt->notes.push_back("relay group " + grp.name + " is listed but cannot be dialled by this core");
        rt->groupIndex[grp.name] = rt->groups.size();
        rt->groups.push_back(std::move(grp));
    }
    // Global mode routes to this name, so it must exist. A group that the configuration itself
    // calls GLOBAL is used instead. The generated one starts with DIRECT, which is its choice
    // until the user picks another member.
    if (!rt->groupIndex.count("GLOBAL")) {
        Group global;
        global.name = "GLOBAL";
        global.type = "select";
        global.members = {"DIRECT", "REJECT"};
        for (auto& g : rt->groups) global.members.push_back(g.name);
        for (auto& n : configured) global.members.push_back(n);
        rt->groupIndex["GLOBAL"] = rt->groups.size();
        rt->groups.push_back(std::move(global));
    }
    rt->allNames.push_back("GLOBAL");
    for (auto& g : rt->groups)
        if (g.name != "GLOBAL") rt->allNames.push_back(g.name);
    for (auto& n : rt->nodes) rt->allNames.push_back(n.name);

    // Accepts the key "rule" when "rules" is absent or null.
    const Json& rules = field(cfg, "rules").is_null() ? field(cfg, "rule") : field(cfg, "rules");
    if (!rules.is_null() && !rules.is_array()) {
        *err = "rules must be a list";
        return nullptr;
    }
    std::set<std::string> unsupported;
    size_t i = 0;
    for (auto& r : rules.is_array() ? rules : Json::array()) {
        Rule rule;
        std::string line = textOf(r), e;
        // The first bad rule rejects the whole configuration. The message gives its index counted
        // from 0, so the third rule is reported as rules[2].
        if (!parseRule(line, *rt, sets, &rule, &e)) {
            *err = "rules[" + std::to_string(i) + "] [" + line + "] error: " + e;
            return nullptr;
        }
        // Searches nested conditions too, since an unsupported type may sit inside an AND or OR.
        // Gathering the types in a set gives one note per type, however many rules use it.
        std::function<void(const Cond&)> collect = [&](const Cond& c) {
            if (c.unsupported) unsupported.insert(c.type);
            for (auto& ch : c.children) collect(ch);
        };
        collect(rule.cond);
        rt->rules.push_back(std::move(rule));
        ++i;
    }
    for (auto& t : unsupported)
        rt->notes.push_back("rule type " + t + " is not supported by this core; its rules never match");
    return rt;
}

// Does the slow and fallible part of a setup, including downloads, and leaves the engine as it
// was. An empty result means that *out is filled and ready for commitSetup.
std::string Engine::stageSetup(const Json& cfg, const Json& selectedMap, const std::string& testUrl,
                               Staged* out) const
{
    std::string err;
    auto providers = makeProviders(cfg, true, &err);
    if (!err.empty()) return err;
    {
        // A provider read back from its cached file keeps what its last download reported.
        std::lock_guard lk(mu_);
        for (auto& p : providers)
            if (auto old = findProvider(p->name); old && p->subscription.is_null() && old->url == p->url)
                p->subscription = old->subscription;
    }
    auto rt = build(cfg, providers, &err);
    if (!rt) return err;
    // The test URL comes with the request and is not part of the configuration, so build cannot
    // supply it. rebuildLocked and commit copy it from the old Runtime for the same reason.
    if (!testUrl.empty()) rt->testUrl = testUrl;
    *out = Staged{cfg, std::move(rt), std::move(providers), false, selectedMap};
    return {};
}

// Installs a staged setup. Configuration, providers and Runtime change under one lock, so no
// reader sees a mix of old and new. Level change, events and health checks follow after the lock
// is released; startHealthChecks takes mu_ itself.
void Engine::commitSetup(Staged staged)
{
    std::shared_ptr<Runtime> rt = staged.runtime;
    std::vector<std::string> loaded;
    {
        std::lock_guard lk(mu_);
        config_ = std::move(staged.config);
        providers_ = staged.providers;
        rt_ = rt;
        // Merges into the existing choices, and groups that the map does not mention keep theirs.
        // Names are not checked here, because resolveLeaf ignores a choice that is not a member of
        // the group.
        if (staged.selectedMap.is_object())
            for (auto& [g, p] : staged.selectedMap.items())
                if (p.is_string()) selected_[g] = p.get<std::string>();
        for (auto& note : rt->notes) {
            // noted_ remembers notes across setups, so loading the same configuration again does
            // not repeat its warnings.
            if (noted_.insert(note).second) Log::warn(note);
        }
        for (auto& p : staged.providers) loaded.push_back(p->name);
    }
    Log::setLevel(rt->level);
    for (auto& name : loaded)
        emit_({{"type", "loaded"}, {"data", name}});
    startHealthChecks(rt);
}

// Builds the configuration and throws the result away. Nothing is downloaded, so a remote provider
// without a cached file only logs a warning and does not make the configuration invalid.
std::string Engine::validate(const Json& cfg)
{
    std::string err;
    auto providers = makeProviders(cfg, false, &err);
    if (!err.empty()) return err;
    auto rt = build(cfg, providers, &err);
    return rt ? std::string() : err;
}

// The caller must hold mu_, since config_, providers_ and rt_ are all used here. If the build
// fails, the current Runtime stays in service.
std::string Engine::rebuildLocked()
{
    std::string err;
    auto rt = build(config_, providers_, &err);
    if (!rt) return err;
    rt->testUrl = rt_->testUrl;
    rt_ = rt;
    return {};
}

// Applies a partial change to a copy of the configuration and builds from it, leaving the engine
// untouched. Keys outside the list below are ignored and a null value leaves the setting as it is.
// The providers are reused as loaded, so nothing is read or downloaded.
std::string Engine::stageUpdate(const Json& params, Staged* out) const
{
    if (!params.is_object()) return "updateConfig expects an object";
    std::lock_guard lk(mu_);
    Json cfg = config_.is_object() ? config_ : Json::object();
    for (const char* key : {"mixed-port", "port", "socks-port", "allow-lan", "mode", "log-level", "ipv6",
                            "bind-address", "find-process-mode", "tcp-concurrent", "unified-delay",
                            "external-controller", "geo-auto-update", "geo-update-interval"}) {
        if (params.contains(key) && !params[key].is_null()) cfg[key] = params[key];
    }
    bool tunRequested = false;
    if (auto& tun = field(params, "tun"); tun.is_object()) {
        // The request is remembered apart from the configuration, which always stores false here,
        // so that commit can report the failure to the client.
        tunRequested = boolOf(field(tun, "enable"), false);
        if (!cfg["tun"].is_object()) cfg["tun"] = Json::object();
        cfg["tun"]["enable"] = false;  // no device is ever opened here
    }
    std::string err;
    auto next = build(cfg, providers_, &err);
    if (!next) return err;
    *out = Staged{std::move(cfg), std::move(next), providers_, tunRequested};
    return {};
}

std::string Engine::commit(Staged staged)
{
    std::shared_ptr<const Runtime> rt;
    {
        std::lock_guard lk(mu_);
        // A provider that changed meanwhile is taken as it is now.
        if (staged.providers != providers_) {
            // Comparing the lists compares pointers, and updateProvider and sideLoad put in a new
            // object on each change, so an update made since staging is noticed. If building
            // against the newer providers fails, the staged Runtime is used as it is.
            std::string err;
            if (auto rebuilt = build(staged.config, providers_, &err)) staged.runtime = rebuilt;
        }
        staged.runtime->testUrl = rt_->testUrl;
        config_ = std::move(staged.config);
        rt_ = staged.runtime;
        rt = rt_;
    }
    Log::setLevel(rt->level);
    // This comes after the swap, so the other settings of the request are in force even though the
    // client is told that the tunnel failed.
    if (staged.tunRequested) {
        Log::error("tun: cannot open a TUN device, this core has no TUN support");
        return "tun_start_failed";
    }
    return {};
}

// Follows name through its groups until it reaches a node, and records the path in r. The caller
// must hold mu_, because selections, delays and round-robin counters are read or advanced. On
// false, r.kind is Fail and r.error says why.
bool Engine::resolveLeaf(const Runtime& rt, const std::string& name, Route& r, int depth)
{
    if (depth > kMaxGroupDepth) {
        r.kind = Route::Fail;
        r.error = "proxy groups refer to each other in a loop";
        return false;
    }
    if (auto it = rt.nodeIndex.find(name); it != rt.nodeIndex.end()) {
        r.node = rt.nodes[it->second];
        r.chains.push_back(name);
        r.kind = (r.node.type == "reject" || r.node.type == "reject-drop") ? Route::Reject : Route::Dial;
        return true;
    }
    auto git = rt.groupIndex.find(name);
    if (git == rt.groupIndex.end()) {
        r.kind = Route::Fail;
        r.error = "proxy " + name + " not found";
        return false;
    }
    const Group& g = rt.groups[git->second];
    if (g.type == "relay") {
        r.chains.push_back(name);
        r.kind = Route::Fail;
        r.error = "relay group " + name + " cannot be dialled: relay chains are not supported by this core";
        return false;
    }
    // The first member is the fallback wherever the type's own rule yields nothing, for example
    // before any delay has been measured.
    std::string pick = g.members.front();
    if (g.type == "select") {
        auto s = selected_.find(name);
        // A stored choice that is no longer a member is passed over but not erased, so it takes
        // effect again if the node comes back with a later provider update.
        if (s != selected_.end() && std::find(g.members.begin(), g.members.end(), s->second) != g.members.end())
            pick = s->second;
    } else if (g.type == "url-test") {
        int best = -1;
        for (auto& m : g.members) {
            auto d = lastDelay_.find(m);
            // Takes the lowest positive delay; untested and failed members are skipped and a tie
            // keeps the earlier one. With A at 120, B at -1 and C at 80, C is picked.
            if (d != lastDelay_.end() && d->second > 0 && (best < 0 || d->second < best)) {
                best = d->second;
                pick = m;
            }
        }
    } else if (g.type == "fallback") {
        for (auto& m : g.members) {
            auto d = lastDelay_.find(m);
            // A member that was never tested counts as usable, so the first one not known to have
            // failed wins. With A at -1, B untested and C at 50, B is picked. If all have failed,
            // the first member remains.
            if (d == lastDelay_.end() || d->second > 0) {
                pick = m;
                break;
            }
        }
    } else if (g.type == "load-balance") {
        size_t& next = roundRobin_[name];
        // The counter is kept by group name and survives a new Runtime; taking the remainder at
        // use keeps the index in range even if the group has since shrunk.
        pick = g.members[next % g.members.size()];
        ++next;
    }
    bool ok = resolveLeaf(rt, pick, r, depth + 1);
    // Added after the recursion returns, so chains runs from the node outward: GLOBAL choosing
    // Auto choosing n1 gives n1, Auto, GLOBAL. proxies() depends on this order.
    r.chains.push_back(name);
    return ok;
}

// Picks a target from the mode or the rules, then resolves it to a node. The first matching rule
// wins, and with no match the target stays DIRECT. usedRuntime, if given, receives the same
// snapshot that decided the route, so the caller need not fetch a possibly newer one.
Route Engine::route(const Metadata& md, std::shared_ptr<const Runtime>* usedRuntime)
{
    auto rt = runtime();
    if (usedRuntime) *usedRuntime = rt;
    Route r;
    std::string target = "DIRECT";
    if (rt->mode == Mode::Direct) {
        r.rule = "direct";
    } else if (rt->mode == Mode::Global) {
        target = "GLOBAL";
        r.rule = "global";
    } else {
        // One context serves all rules, so they share a single address lookup. Matching runs
        // without mu_, because that lookup can take long and would hold up everything else that
        // needs the lock.
        MatchCtx ctx{md, rt->hosts};
        for (auto& rule : rt->rules) {
            if (matchCond(rule.cond, ctx)) {
                target = rule.target;
                r.rule = rule.cond.type;
                r.rulePayload = rule.cond.payload;
                break;
            }
        }
    }
    std::lock_guard lk(mu_);
    resolveLeaf(*rt, target, r, 0);
    return r;
}

// The caller must hold mu_. A reject node counts as a result too; only a route that fails gives
// nullopt.
std::optional<Node> Engine::leafFor(const Runtime& rt, const std::string& name, int depth)
{
    Route r;
    auto saved = roundRobin_;
    resolveLeaf(rt, name, r, depth);
    roundRobin_ = saved;  // looking does not advance a load balancer
    if (r.kind == Route::Fail) return std::nullopt;
    return r.node;
}

// Only records the choice. resolveLeaf reads it at the next route, so no new Runtime is needed.
// Errors are returned as text and leave the earlier choice alone.
std::string Engine::changeProxy(const std::string& group, const std::string& proxy)
{
    std::lock_guard lk(mu_);
    auto it = rt_->groupIndex.find(group);
    if (it == rt_->groupIndex.end()) return "group " + group + " not found";
    const Group& g = rt_->groups[it->second];
    if (g.type != "select") return "group " + group + " is not a selector, its node cannot be chosen";
    if (std::find(g.members.begin(), g.members.end(), proxy) == g.members.end())
        return "proxy " + proxy + " is not a member of group " + group;
    selected_[group] = proxy;
    Log::info("group " + group + " now uses " + proxy);
    return {};
}

Json Engine::proxies() const
{
    std::lock_guard lk(mu_);
    Json all = Json::array();
    Json map = Json::object();
    auto history = [&](const std::string& name) {
        auto h = history_.find(name);
        Json arr = Json::array();
        if (h != history_.end())
            for (auto& e : h->second) arr.push_back(e);
        return arr;
    };
    auto alive = [&](const std::string& name) {
        auto d = lastDelay_.find(name);
        return d == lastDelay_.end() || d->second > 0;
    };
    // resolveLeaf is not const because it advances load balancers. The counters are saved and
    // restored around the call below while mu_ is held, so listing the groups does not shift their
    // turn.
    auto* self = const_cast<Engine*>(this);
    for (auto& name : rt_->allNames) {
        all.push_back(name);
        Json e = Json::object();
        e["name"] = name;
        if (auto it = rt_->nodeIndex.find(name); it != rt_->nodeIndex.end()) {
            const Node& n = rt_->nodes[it->second];
            e["type"] = displayType(n.type);
            e["udp"] = n.udp;
            e["alive"] = alive(name);
            e["history"] = history(name);
            if (!n.provider.empty()) e["provider-name"] = n.provider;
        } else {
            // at() finds the name, since build fills allNames from its groups and nodes only and
            // the node case has been handled above.
            const Group& g = rt_->groups[rt_->groupIndex.at(name)];
            e["type"] = displayType(g.type);
            e["udp"] = false;
            e["alive"] = alive(name);
            e["history"] = history(name);
            e["all"] = g.members;
            // Neither type has one current member to show: one changes its pick with each use, and
            // the other is never dialled.
            if (g.type == "load-balance" || g.type == "relay") {
                e["now"] = nullptr;
            } else {
                Route r;
                auto saved = self->roundRobin_;
                self->resolveLeaf(*rt_, name, r, 0);
                self->roundRobin_ = saved;
                // chains is leaf first and ends with this group; the member it chose sits just before it.
                e["now"] = r.chains.size() >= 2 ? Json(r.chains[r.chains.size() - 2]) : Json(g.members.front());
            }
            e["hidden"] = g.hidden;
            e["testUrl"] = g.url.empty() ? Json(nullptr) : Json(g.url);
            e["icon"] = g.icon;
        }
        map[name] = std::move(e);
    }
    return {{"proxies", std::move(map)}, {"all", std::move(all)}};
}

Json Engine::providerJson(const Provider& p) const
{
    Json j = {{"name", p.name},
              {"type", p.rule ? "Rule" : "Proxy"},
              {"path", p.path.empty() ? Json(nullptr) : Json(p.path)},
              {"count", p.count}};
    if (!p.subscription.is_null()) j["subscription-info"] = p.subscription;
    j["vehicle-type"] = p.vehicle;
    j["update-at"] = p.updatedAt;
    return j;
}

// Takes no lock, so the caller must hold mu_. It hands out shared ownership, which lets
// updateProvider go on working with the object after unlocking.
std::shared_ptr<Provider> Engine::findProvider(const std::string& name) const
{
    for (auto& p : providers_)
        if (p->name == name) return p;
    return nullptr;
}

Json Engine::providers() const
{
    std::lock_guard lk(mu_);
    Json arr = Json::array();
    for (auto& p : providers_) arr.push_back(providerJson(*p));
    return arr;
}

Json Engine::provider(const std::string& name) const
{
    std::lock_guard lk(mu_);
    auto p = findProvider(name);
    return p ? providerJson(*p) : Json(nullptr);
}

// Refreshes one provider. The new content goes into a copy, so the provider in use stays whole
// while a download runs without the lock and is kept if the update fails. The copy is then swapped
// in and the Runtime rebuilt, which is what brings the new nodes or rule set into use.
std::string Engine::updateProvider(const std::string& name)
{
    std::shared_ptr<Provider> current;
    {
        std::lock_guard lk(mu_);
        current = findProvider(name);
    }
    if (!current) return "provider " + name + " not found";
    auto next = std::make_shared<Provider>(*current);
    std::string err;
    if (next->vehicle == "HTTP") {
        err = fetchProvider(*next);
    } else if (next->vehicle == "File") {
        auto content = readFile(next->path, kProviderLimit, &err);
        if (content) err = loadProviderContent(*next, *content);
    } else {
        err = loadProviderContent(*next, "");
    }
    if (!err.empty()) {
        Log::warn("provider " + name + " update failed: " + err);
        return err;
    }
    {
        std::lock_guard lk(mu_);
        // Compares pointers, not names, so the copy goes in only where the object it was made from
        // is still in place.
        for (auto& p : providers_)
            if (p == current) p = next;
        err = rebuildLocked();
    }
    if (!err.empty()) return err;
    Log::info("provider " + name + " updated, " + std::to_string(next->count) + " entries");
    emit_({{"type", "loaded"}, {"data", name}});
    return {};
}

// Works like updateProvider but with content handed over by the caller. The content is held in
// memory only and is not written to the provider's file.
std::string Engine::sideLoad(const std::string& name, const std::string& data)
{
    std::shared_ptr<Provider> current;
    {
        std::lock_guard lk(mu_);
        current = findProvider(name);
    }
    if (!current) return "provider " + name + " not found";
    auto next = std::make_shared<Provider>(*current);
    std::string err = loadProviderContent(*next, data);
    if (!err.empty()) return err;
    {
        std::lock_guard lk(mu_);
        for (auto& p : providers_)
            if (p == current) p = next;
        err = rebuildLocked();
    }
    if (!err.empty()) return err;
    emit_({{"type", "loaded"}, {"data", name}});
    return {};
}

// The caller must hold mu_. A failure is kept as -1 in lastDelay_, where resolveLeaf tells it
// apart from an untested node, but appears as 0 in the history, which holds the last ten results.
void Engine::recordDelay(const std::string& name, int delay)
{
    lastDelay_[name] = delay;
    auto& h = history_[name];
    h.push_back({{"time", isoNowUtc()}, {"delay", delay > 0 ? delay : 0}});
    while (h.size() > 10) h.pop_front();
}

// Measures a node, or the node a group currently leads to, and returns -1 on failure. mu_ is
// released during the measurement, which may last as long as timeoutMs, and taken again to store
// the result.
int Engine::testDelay(const std::string& name, const std::string& urlIn, int timeoutMs)
{
    std::shared_ptr<const Runtime> rt;
    std::optional<Node> leaf;
    std::string url = urlIn;
    {
        std::lock_guard lk(mu_);
        rt = rt_;
        leaf = leafFor(*rt, name, 0);
        // With no URL given, a group's own test URL is used if it has one, otherwise the one
        // passed at setup.
        if (url.empty()) {
            auto g = rt->groupIndex.find(name);
            url = g != rt->groupIndex.end() && !rt->groups[g->second].url.empty() ? rt->groups[g->second].url
                                                                                   : rt->testUrl;
        }
    }
    int delay = -1;
    std::string err = "proxy " + name + " not found or cannot be dialled";
    if (leaf) delay = measureDelay(*leaf, url, rt->hosts, timeoutMs, &err);
    if (delay < 0) Log::info("delay test of " + name + " via " + url + " failed: " + err);
    std::lock_guard lk(mu_);
    recordDelay(name, delay);
    // The result is stored for the node as well as for the group asked about, so url-test and
    // fallback groups that list the node directly can use it.
    if (leaf && leaf->name != name) recordDelay(leaf->name, delay);
    return delay;
}

void Engine::stopHealthChecks()
{
    std::shared_ptr<HealthState> h;
    {
        std::lock_guard lk(mu_);
        // Moving the pointer out under mu_ lets only one caller stop a given run, and a second
        // call finds null and returns. h->mu is taken after mu_ is released, so the two are not
        // held together here.
        h = std::move(health_);
    }
    if (!h) return;
    std::lock_guard lk(h->mu);
    h->stop = true;
    h->cv.notify_all();
}

// Ends the previous run and starts one for rt. Only url-test, fallback and load-balance groups
// with a test URL take part. One background thread runs the rounds, with a worker thread for each
// member of each group.
void Engine::startHealthChecks(std::shared_ptr<const Runtime> rt)
{
    stopHealthChecks();
    struct Check {
        std::string url;
        int timeoutMs;
        std::vector<std::string> members;
    };
    std::vector<Check> checks;
    int interval = 0;
    for (auto& g : rt->groups) {
        if (g.url.empty() || (g.type != "url-test" && g.type != "fallback" && g.type != "load-balance")) continue;
        checks.push_back({g.url, std::min(g.timeoutMs, 10000), g.members});
        // All groups share the shortest positive interval: 300 and 60 give a round every 60
        // seconds. If no group sets one, a single round is run.
        if (g.intervalS > 0) interval = interval == 0 ? g.intervalS : std::min(interval, g.intervalS);
    }
    if (checks.empty()) return;
    auto state = std::make_shared<HealthState>();
    {
        std::lock_guard lk(mu_);
        health_ = state;
    }
    std::thread([this, state, checks, interval] {
        while (true) {
            std::vector<std::thread> workers;
            for (auto& c : checks) {
                for (auto& m : c.members) {
                    workers.emplace_back([this, state, url = c.url, timeout = c.timeoutMs, m] {
                        int d = -1;
                        // An exception that left the thread function would end the whole process,
                        // so it is logged here and the member is reported with -1.
                        try {
                            d = testDelay(m, url, timeout);
                        } catch (const std::exception& e) {
                            Log::error("health check of " + m + " failed: " + e.what());
                        }
                        // The stop flag is tested and the event sent under the same lock that
                        // stopHealthChecks takes. Once that call has returned, no further delay
                        // event of this run goes out.
                        std::lock_guard lk(state->mu);
                        if (!state->stop) emit_({{"type", "delay"}, {"data", {{"name", m}, {"url", url}, {"value", d}}}});
                    });
                }
            }
            // The workers need state->mu to finish, so it must be locked only after they are
            // joined; the other order would deadlock.
            for (auto& w : workers) w.join();
            std::unique_lock lk(state->mu);
            if (interval <= 0) return;
            // The predicate is tested before waiting, so a stop that arrived during the round ends
            // the loop at once and not after another interval.
            if (state->cv.wait_for(lk, std::chrono::seconds(interval), [&] { return state->stop; })) return;
        }
    }).detach();
}

}  // namespace quorvel::core
