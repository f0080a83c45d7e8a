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

// A profile's configuration map as the core answers it (`getConfig`), with
// the value under "rule" moved to "rules" (null when there is none). The
// members are taken over as they stand, in time linear in their number.
[[nodiscard]] Json profileConfigFromReply(Json reply);

// The choices the custom-override editors offer; never serialised.
struct CustomOverwriteDate {
    QV_RECORD(CustomOverwriteDate)
    std::vector<Proxy> proxies;
    std::vector<ProxyGroup> proxyGroups;
    OrderedSet<QString> proxyProviders;
    OrderedSet<QString> ruleTargets;
    OrderedSet<QString> subRules;
    // The configuration is still being read: of the names above only the
    // fixed targets and the stored groups are there yet, too few to judge a
    // group by.
    bool loading = false;
};

// {"DIRECT", "REJECT"}: the destinations every rule may name.
const OrderedSet<QString> &builtinRuleTargets();

} // namespace qv
