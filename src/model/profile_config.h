#pragma once
// The parts of a profile's core configuration the client reads and edits:
// proxy groups, rules, nodes and provider names.

#include "model/control.h"
#include "model/enums.h"
#include "model/record.h"

namespace qv {

qint64 newTimeBasedId(); // forwards to generateTimeBasedId (kept here so records need no utils include)

struct ProxyGroup {
    QV_RECORD(ProxyGroup)
    std::optional<qint64> profileId; // null for a group read from a profile's YAML
    qint64 id = -1;
    QString name;
    GroupType type = GroupType::Selector;
    std::optional<std::vector<QString>> proxies;
    std::optional<std::vector<QString>> use;
    std::optional<qint64> interval;
    std::optional<bool> lazy;
    std::optional<bool> disableUDP;
    std::optional<QString> url;
    std::optional<qint64> timeout;
    std::optional<qint64> maxFailedTimes;
    std::optional<QString> filter;
    std::optional<QString> excludeFilter;
    std::optional<QString> excludeType;
    std::optional<QString> expectedStatus;
    std::optional<bool> includeAll;
    std::optional<bool> includeAllProxies;
    std::optional<bool> includeAllProviders;
    std::optional<bool> hidden;
    std::optional<QString> icon;
    std::optional<QString> order;

    // The group editors start from this: id -1, no name, a selector.
    static const ProxyGroup &empty();
};
QV_FIELDS(ProxyGroup, field("profileId", &ProxyGroup::profileId),
          field("id", &ProxyGroup::id).whenAbsent(newTimeBasedId), field("name", &ProxyGroup::name).required(),
          field("type", &ProxyGroup::type).required(), field("proxies", &ProxyGroup::proxies),
          field("use", &ProxyGroup::use), field("interval", &ProxyGroup::interval), field("lazy", &ProxyGroup::lazy),
          field("disableUDP", &ProxyGroup::disableUDP, "disable-udp"), field("url", &ProxyGroup::url),
          field("timeout", &ProxyGroup::timeout),
          field("maxFailedTimes", &ProxyGroup::maxFailedTimes, "max-failed-times"),
          field("filter", &ProxyGroup::filter), field("excludeFilter", &ProxyGroup::excludeFilter, "exclude-filter"),
          field("excludeType", &ProxyGroup::excludeType, "exclude-type"),
          field("expectedStatus", &ProxyGroup::expectedStatus, "expected-status"),
          field("includeAll", &ProxyGroup::includeAll, "include-all"),
          field("includeAllProxies", &ProxyGroup::includeAllProxies, "include-all-proxies"),
          field("includeAllProviders", &ProxyGroup::includeAllProviders, "include-all-providers"),
          field("hidden", &ProxyGroup::hidden), field("icon", &ProxyGroup::icon), field("order", &ProxyGroup::order))

struct Rule {
    QV_RECORD(Rule)
    qint64 id = -1;
    RuleAction ruleAction = RuleAction::DOMAIN;
    std::optional<QString> content;     // payload of every type but RULE_SET
    std::optional<QString> ruleTarget;  // destination of every type but SUB_RULE
    std::optional<QString> ruleProvider; // payload of RULE_SET
    std::optional<QString> subRule;     // destination of SUB_RULE
    bool noResolve = false;
    bool src = false;
    std::optional<QString> order;

    // The line the core reads: "TYPE,payload,target[,src][,no-resolve]".
    [[nodiscard]] QString toLine() const;
};
QV_FIELDS(Rule, field("id", &Rule::id).whenAbsent(newTimeBasedId), field("ruleAction", &Rule::ruleAction).required(),
          field("content", &Rule::content), field("ruleTarget", &Rule::ruleTarget),
          field("ruleProvider", &Rule::ruleProvider), field("subRule", &Rule::subRule),
          field("noResolve", &Rule::noResolve), field("src", &Rule::src), field("order", &Rule::order))

// Splits a rule line at the commas outside parentheses, so the conditions of
// a composite rule stay one part. Parts are not trimmed. A line whose
// parentheses do not pair up (a ")" before its "(", or a "(" never closed)
// has no parts: where its conditions end is a guess, and a rule cut by a
// guess would be stored and written back as another rule than the one read.
std::optional<QStringList> splitRuleLine(const QString &line);
// Reads one rule line; an unknown type reads as DOMAIN. Fails when a
// non-empty line has fewer than two parts or unbalanced parentheses.
Rule parseRuleLine(const QString &line, std::optional<qint64> id = std::nullopt);

std::vector<Rule> readRuleLines(const Json &j);
std::vector<QString> readObjectKeys(const Json &j);

struct ClashConfig {
    QV_RECORD(ClashConfig)
    std::vector<ProxyGroup> proxyGroups;
    std::vector<Rule> rules;
    std::vector<Proxy> proxies;
    std::vector<QString> proxyProviders;
    std::vector<QString> ruleProviders;
    std::vector<QString> subRules;
    OrderedMap<QString, QString> proxyTypeMap;
};
QV_FIELDS(ClashConfig, field("proxyGroups", &ClashConfig::proxyGroups, "proxy-groups"),
          field("rules", &ClashConfig::rules).decodeWith(readRuleLines), field("proxies", &ClashConfig::proxies),
          field("proxyProviders", &ClashConfig::proxyProviders, "proxy-providers").decodeWith(readObjectKeys),
          field("ruleProviders", &ClashConfig::ruleProviders, "rule-providers").decodeWith(readObjectKeys),
          field("subRules", &ClashConfig::subRules, "sub-rules").decodeWith(readObjectKeys),
          field("proxyTypeMap", &ClashConfig::proxyTypeMap))

// The choices the custom-override editors offer; never serialised.
struct CustomOverwriteDate {
    QV_RECORD(CustomOverwriteDate)
    std::vector<Proxy> proxies;
    std::vector<ProxyGroup> proxyGroups;
    OrderedSet<QString> proxyProviders;
    OrderedSet<QString> ruleTargets;
    OrderedSet<QString> subRules;
};
QV_FIELDS(CustomOverwriteDate, field("proxies", &CustomOverwriteDate::proxies),
          field("proxyGroups", &CustomOverwriteDate::proxyGroups),
          field("proxyProviders", &CustomOverwriteDate::proxyProviders),
          field("ruleTargets", &CustomOverwriteDate::ruleTargets), field("subRules", &CustomOverwriteDate::subRules))

// {"DIRECT", "REJECT"}: the destinations every rule may name.
const OrderedSet<QString> &builtinRuleTargets();

} // namespace qv
