// The routing engine: the loaded configuration, its nodes, groups, rules and providers,
// and the choice of an outbound for each new connection.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "log.h"
#include "outbound.h"
#include "util.h"

namespace quorvel::core {

enum class Mode { Rule, Global, Direct };
const char* modeName(Mode m);

struct Metadata {
    std::string network = "tcp";
    std::string inbound;  // HTTP, HTTPS, Socks5
    std::string srcIp;
    uint16_t srcPort = 0;
    std::string host;     // domain name, empty when the client gave an address
    std::string dstIp;
    uint16_t dstPort = 0;
    uint16_t inPort = 0;
};

struct RuleSet;

// One condition of a rule line; composite conditions hold their children.
struct Cond {
    std::string type;      // upper case, e.g. DOMAIN-SUFFIX
    std::string payload;
    bool noResolve = false;
    bool src = false;
    bool unsupported = false;
    std::string text;
    std::vector<Cidr> cidrs;
    std::vector<std::pair<int, int>> ports;
    std::shared_ptr<std::regex> re;
    std::vector<Cond> children;
    std::shared_ptr<const RuleSet> set;
};

struct MatchCtx {
    MatchCtx(const Metadata& m, const HostsMap& h) : md(m), hosts(h) {}
    const Metadata& md;
    const HostsMap& hosts;
    bool resolved = false;
    std::vector<IpAddr> dstIps;
    const std::vector<IpAddr>& ips();
};

bool matchCond(const Cond& c, MatchCtx& ctx);

struct RuleSet {
    std::string behavior;  // domain, ipcidr, classical
    std::unordered_set<std::string> exact, suffix, subdomains, oneLevel;
    std::vector<Cidr> cidrs;
    std::vector<Cond> classical;
    size_t count = 0;
    bool match(MatchCtx& ctx) const;
};

struct Rule {
    std::string line;
    Cond cond;
    std::string target;
};

struct Group {
    std::string name;
    std::string type;  // select, url-test, fallback, load-balance, relay
    std::vector<std::string> members;
    std::string url;
    int intervalS = 0;
    int tolerance = 0;
    int timeoutMs = 5000;
    bool hidden = false;
    std::string icon;
};

struct Provider {
    std::string name;
    bool rule = false;
    std::string vehicle;  // File, HTTP, Inline
    std::string path, url;
    int intervalS = 0;
    std::string behavior, format;
    std::vector<Node> nodes;
    std::shared_ptr<const RuleSet> set;
    size_t count = 0;
    std::string updatedAt;
    Json subscription;  // null, or the capitalised counters of subscription-userinfo
    Json inlinePayload;
};

// Everything a connection needs to be routed, built once per configuration.
struct Runtime {
    Mode mode = Mode::Rule;
    Level level = Level::Info;
    uint16_t mixedPort = 0, httpPort = 0, socksPort = 0;
    bool allowLan = false;
    std::string bindAddress = "*";
    bool ipv6 = false;
    bool tun = false;
    std::vector<Node> nodes;  // built-ins, then configured nodes, then provider nodes
    std::map<std::string, size_t> nodeIndex;
    std::vector<Group> groups;  // configured groups, then GLOBAL
    std::map<std::string, size_t> groupIndex;
    std::vector<Rule> rules;
    HostsMap hosts;
    std::vector<std::pair<std::string, std::string>> auth;
    std::string testUrl = "http://www.gstatic.com/generate_204";
    std::vector<std::string> allNames;
    std::vector<std::string> notes;  // one line per unsupported feature, logged once at load
};

struct Route {
    enum Kind { Dial, Reject, Fail } kind = Fail;
    Node node;
    std::vector<std::string> chains;  // leaf first
    std::string rule, rulePayload;
    std::string error;
};

class Engine {
public:
    using Emit = std::function<void(const Json& event)>;
    explicit Engine(Emit emit);
    ~Engine();

    void setHome(const std::string& home);
    std::string home() const;

    // A configuration built but not in force: what a setupConfig or an
    // updateConfig asks for.
    struct Staged {
        Json config;
        std::shared_ptr<Runtime> runtime;
        std::vector<std::shared_ptr<Provider>> providers;  // what `runtime` was built with
        bool tunRequested = false;
        Json selectedMap;  // a set-up's choices of selector members
    };
    // Builds the configuration a setupConfig loads, leaving the running
    // state unchanged; "" or the error text.
    std::string stageSetup(const Json& cfg, const Json& selectedMap, const std::string& testUrl, Staged* out) const;
    // Puts a staged set-up in force, with its providers and choices.
    void commitSetup(Staged staged);
    // Checks a configuration without touching the running state.
    std::string validate(const Json& cfg);
    // Builds the configuration that the run-time parameters of updateConfig
    // ask for, leaving the running state unchanged; "" or the error text.
    std::string stageUpdate(const Json& params, Staged* out) const;
    // Puts a staged configuration in force; "" or "tun_start_failed" when
    // it asked for TUN, which this core has not.
    std::string commit(Staged staged);
    std::shared_ptr<const Runtime> runtime() const;

    Route route(const Metadata& md, std::shared_ptr<const Runtime>* usedRuntime = nullptr);
    std::string changeProxy(const std::string& group, const std::string& proxy);
    Json proxies() const;

    Json providers() const;
    Json provider(const std::string& name) const;
    std::string updateProvider(const std::string& name);
    std::string sideLoad(const std::string& name, const std::string& data);

    // Runs a delay test (blocking) and records the result. Answers the delay or -1.
    int testDelay(const std::string& name, const std::string& url, int timeoutMs);
    void stopHealthChecks();

private:
    std::shared_ptr<Runtime> build(const Json& cfg, const std::vector<std::shared_ptr<Provider>>& providers,
                                   std::string* err) const;
    std::vector<std::shared_ptr<Provider>> makeProviders(const Json& cfg, bool fetch, std::string* err) const;
    bool resolveLeaf(const Runtime& rt, const std::string& name, Route& r, int depth);
    std::optional<Node> leafFor(const Runtime& rt, const std::string& name, int depth);
    void recordDelay(const std::string& name, int delay);
    Json providerJson(const Provider& p) const;
    std::shared_ptr<Provider> findProvider(const std::string& name) const;
    void startHealthChecks(std::shared_ptr<const Runtime> rt);
    std::string rebuildLocked();

    Emit emit_;
    mutable std::mutex mu_;
    std::string home_;
    Json config_;
    std::shared_ptr<Runtime> rt_;
    std::vector<std::shared_ptr<Provider>> providers_;
    std::map<std::string, std::string> selected_;
    std::map<std::string, std::deque<Json>> history_;
    std::map<std::string, int> lastDelay_;
    std::map<std::string, size_t> roundRobin_;
    std::set<std::string> noted_;

    struct HealthState {
        std::mutex mu;
        std::condition_variable cv;
        bool stop = false;
    };
    std::shared_ptr<HealthState> health_;
};

// Parses one rule line against the runtime's outbounds and rule providers.
bool parseRule(const std::string& line, const Runtime& rt, const std::map<std::string, std::shared_ptr<const RuleSet>>& sets,
               Rule* out, std::string* err);

}  // namespace quorvel::core
