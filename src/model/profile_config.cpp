/*
 * Translates between the core's text and JSON forms of a configuration and the records the client
 * edits. A reply first has its rules moved to the key that the ClashConfig table expects; decoding
 * that field then runs each line through parseRuleLine, which relies on splitRuleLine for the
 * parts. Rule::toLine goes the other way and has to pick the same members that parsing filled. The
 * tables at the end attach the id generator and the custom readers to their fields.
 */
#include "model/profile_config.h"
#include "model/record_fields.h"

#include "model/utils.h"

namespace qv {

qint64 newTimeBasedId() { return generateTimeBasedId(); }

// One shared instance, built on the first call. Callers get a const reference and must copy it
// before editing.
const ProxyGroup &ProxyGroup::empty()
{
    static const ProxyGroup g{};
    return g;
}

// Tracks the nesting depth and cuts only at depth 0. "AND,((DOMAIN,a.com),(NETWORK,udp)),PROXY"
// gives three parts, because the commas inside the conditions are met at depth 1 or 2. Empty parts
// are kept, so an empty line yields one empty part.
std::optional<QStringList> splitRuleLine(const QString &line)
{
    QStringList parts;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            // Checked at once, because a line such as ")a(" ends at depth 0 and would pass the
            // check after the loop.
            if (--depth < 0)
                return std::nullopt;
        } else if (c == u',' && depth == 0) {
            parts << line.mid(start, i - start);
            start = i + 1;
        }
    }
    if (depth != 0)
        return std::nullopt;
    // The last part has no comma after it, so the loop never adds it.
    parts << line.mid(start);
    return parts;
}

// Works by position once flags and empty parts are gone: the first part is the type, the second
// the payload and the last the destination. A caller that passes an id keeps the rule's identity;
// otherwise a new id is generated.
Rule parseRuleLine(const QString &line, std::optional<qint64> id)
{
    Rule rule;
    rule.id = id ? *id : generateTimeBasedId();
    // Answered before the checks below, which would throw for a line without parts. The result
    // keeps the default action and has no content.
    if (line.isEmpty()) {
        rule.ruleTarget = QStringLiteral("DIRECT");
        return rule;
    }
    std::optional<QStringList> split = splitRuleLine(line);
    if (!split) {
        // Only composite rules nest conditions in parentheses. Any other rule
        // the core splits at every comma, so a lone parenthesis in its
        // payload (a regular expression, a process name) is plain text, and
        // a profile holding one stays readable.
        const QString type = line.section(u',', 0, 0).trimmed();
        static const QStringList composite{QStringLiteral("AND"), QStringLiteral("OR"), QStringLiteral("NOT"),
                                           QStringLiteral("SUB-RULE")};
        if (composite.contains(type))
            throw formatError(QStringLiteral("Unbalanced parentheses in rule line: ") + line);
        // "PROCESS-NAME,app(,DIRECT" ends at depth 1 and so has no split above; cutting at every
        // comma gives its three parts. Empty parts are kept here too, so the code below sees the
        // same shape from both splits.
        split = line.split(u',');
    }
    const QStringList &raw = *split;
    QStringList parts;
    for (const QString &p : raw) {
        // Flags may follow the destination, so they must go before the last part is taken as the
        // destination. They stay in raw, where they are looked up further down.
        if (p.isEmpty() || p == u"src" || p == u"no-resolve")
            continue;
        parts << p.trimmed();
    }
    // Reached by lines made only of commas or flags, such as ",," or "src". It has to come before
    // the first part is read.
    if (parts.isEmpty())
        throw DecodeError(DecodeError::Kind::State, QStringLiteral("No element"));
    if (parts.size() < 2)
        throw rangeError(QStringLiteral("Rule line needs a type and a value: ") + line);

    // The comparison is exact, including case. When no name matches, the action keeps its default
    // from the record.
    for (RuleAction a : enumValues<RuleAction>())
        if (coreName(a) == parts.first()) {
            rule.ruleAction = a;
            break;
        }
    // One destination member and one payload member are filled, depending on the action; the
    // others stay absent. toLine chooses by the same two tests, so a change here must be made
    // there as well.
    if (rule.ruleAction == RuleAction::SUB_RULE)
        rule.subRule = parts.last();
    else
        rule.ruleTarget = parts.last();
    if (rule.ruleAction == RuleAction::RULE_SET)
        rule.ruleProvider = parts.at(1);
    else
        rule.content = parts.at(1);
    rule.src = raw.contains(QStringLiteral("src"));
    rule.noResolve = raw.contains(QStringLiteral("no-resolve"));
    return rule;
}

// Flags are written in a fixed order, src before no-resolve, and only for actions that take
// parameters. A line read with them the other way round is therefore written back reordered.
QString Rule::toLine() const
{
    const auto &second = ruleAction == RuleAction::RULE_SET ? ruleProvider : content;
    const auto &third = ruleAction == RuleAction::SUB_RULE ? subRule : ruleTarget;
    QStringList parts{coreName(ruleAction)};
    // An absent part is left out rather than written as a word the core
    // would take for a payload or a policy.
    if (second)
        parts << *second;
    if (third)
        parts << *third;
    if (hasParams(ruleAction)) {
        if (src)
            parts << QStringLiteral("src");
        if (noResolve)
            parts << QStringLiteral("no-resolve");
    }
    return parts.join(u',');
}

// Decodes the "rules" field of ClashConfig. No id is passed, so each rule gets a generated one,
// and a single unreadable line fails the whole list.
std::vector<Rule> readRuleLines(const Json &j)
{
    std::vector<Rule> rules;
    for (const QString &line : Codec<std::vector<QString>>::decode(j))
        rules.push_back(parseRuleLine(line));
    return rules;
}

Json profileConfigFromReply(Json reply)
{
    // Adding the members one by one to a new object searched every member
    // before each: a minute for a profile of a hundred thousand keys.
    Json rules(nullptr);
    if (const auto rule = reply.find("rule"); rule != reply.end()) {
        // The value is moved out before the erase, which destroys the member and invalidates the
        // iterator.
        rules = std::move(*rule);
        reply.erase(rule);
    }
    // Assigned even when no "rule" was found, so the key is present in the result, and a "rules"
    // member already in the reply is replaced.
    reply["rules"] = std::move(rules);
    return reply;
}

// Keeps the names and drops the values, which is all ClashConfig stores of providers and
// sub-rules. Anything but an object, null included, is an error here.
std::vector<QString> readObjectKeys(const Json &j)
{
    if (!j.is_object())
        throw typeError("Map<String, dynamic>", j);
    std::vector<QString> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(toQString(it.key()));
    return keys;
}

// Built once from the names of RuleTarget, so a new enumerator appears here without another edit.
// Later calls share the same set.
const OrderedSet<QString> &builtinRuleTargets()
{
    static const OrderedSet<QString> targets = [] {
        OrderedSet<QString> s;
        for (const auto &n : enumNames<RuleTarget>())
            s.insert(n);
        return s;
    }();
    return targets;
}

} // namespace qv

// The field declarations of the records in profile_config.h.

namespace qv {

// Groups and rules that come without an id get one from newTimeBasedId. ClashConfig reads its
// rules as text lines and its providers and sub-rules as bare key lists, so these fields need
// their own readers instead of the default decoding.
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
QV_FIELDS(Rule, field("id", &Rule::id).whenAbsent(newTimeBasedId), field("ruleAction", &Rule::ruleAction).required(),
          field("content", &Rule::content), field("ruleTarget", &Rule::ruleTarget),
          field("ruleProvider", &Rule::ruleProvider), field("subRule", &Rule::subRule),
          field("noResolve", &Rule::noResolve), field("src", &Rule::src), field("order", &Rule::order))
QV_FIELDS(ClashConfig, field("proxyGroups", &ClashConfig::proxyGroups, "proxy-groups"),
          field("rules", &ClashConfig::rules).decodeWith(readRuleLines), field("proxies", &ClashConfig::proxies),
          field("proxyProviders", &ClashConfig::proxyProviders, "proxy-providers").decodeWith(readObjectKeys),
          field("ruleProviders", &ClashConfig::ruleProviders, "rule-providers").decodeWith(readObjectKeys),
          field("subRules", &ClashConfig::subRules, "sub-rules").decodeWith(readObjectKeys),
          field("proxyTypeMap", &ClashConfig::proxyTypeMap))
QV_FIELDS(CustomOverwriteDate, field("proxies", &CustomOverwriteDate::proxies),
          field("proxyGroups", &CustomOverwriteDate::proxyGroups),
          field("proxyProviders", &CustomOverwriteDate::proxyProviders),
          field("ruleTargets", &CustomOverwriteDate::ruleTargets), field("subRules", &CustomOverwriteDate::subRules),
          field("loading", &CustomOverwriteDate::loading))

} // namespace qv
