/*
 * Turns rules into the texts, message keys and maps the rule editors work with, and turns such
 * maps back into rules. The type table is built from the enumeration and joins a type's shown
 * spelling with its description key and two flags. ruleToMap and ruleFromMap are the two ends of a
 * rule's trip through QML, so a key changed in one must change in the other. The helpers for
 * optional texts keep an absent text apart from an empty one in both directions.
 */
#include "ui/pages/rules/rule_texts.h"

#include "model/enum_traits.h"
#include "model/enums.h"
#include "model/messages.h"
#include "ui/controls/id_text.h"

namespace qv {

namespace {

// The description key of a type: "ruleAction" + its name in camel case
// ("DOMAIN_SUFFIX" -> "ruleActionDomainSuffixDesc").
QString ruleTypeDescKey(RuleAction type)
{
    QString key = QStringLiteral("ruleAction");
    // Each word keeps its first letter and has the rest lowered: RULE_SET splits into RULE and SET
    // and gives ruleActionRuleSetDesc.
    for (const QString &word : enumName(type).split(u'_'))
        key += word.left(1) + word.mid(1).toLower();
    return key + QStringLiteral("Desc");
}

void putText(QVariantMap &map, const char *key, const std::optional<QString> &text)
{
    if (text)
        map.insert(QLatin1String(key), *text);
}

std::optional<QString> takeText(const QVariantMap &map, const char *key)
{
    const auto it = map.find(QLatin1String(key));
    // A missing key, undefined and null all count as absent; an empty string is kept as a text.
    if (it == map.end() || !it->isValid() || it->isNull())
        return std::nullopt;
    return it->toString();
}

} // namespace

const std::vector<RuleTypeEntry> &ruleTypeEntries()
{
    // Built on the first call and shared afterwards, so callers may keep the reference. An entry's
    // index equals its enum value, which requires the enumeration to count up from 0 without gaps.
    static const std::vector<RuleTypeEntry> entries = [] {
        std::vector<RuleTypeEntry> out;
        const auto &offered = dialogRuleTypes();
        for (int i = 0; i < enumCount<RuleAction>(); ++i) {
            const auto type = RuleAction(i);
            out.push_back(RuleTypeEntry{type, ruleTypeText(type), ruleTypeDescKey(type), hasParams(type),
                                        std::find(offered.begin(), offered.end(), type) != offered.end()});
        }
        return out;
    }();
    return entries;
}

QString ruleTypeText(RuleAction type)
{
    return coreName(type);
}

QString ruleLookName(RuleTargetLook look)
{
    switch (look) {
    case RuleTargetLook::direct:
        return QStringLiteral("direct");
    case RuleTargetLook::reject:
        return QStringLiteral("reject");
    case RuleTargetLook::invalid:
        return QStringLiteral("invalid");
    case RuleTargetLook::plain:
        break;
    }
    // Reached by plain, and by a value outside the enumeration.
    return QStringLiteral("plain");
}

QString ruleDetailText(const Rule &rule)
{
    return (rule.ruleAction == RuleAction::RULE_SET ? rule.ruleProvider : rule.content).value_or(QString());
}

QString ruleTargetText(const Rule &rule)
{
    return (rule.ruleAction == RuleAction::SUB_RULE ? rule.subRule : rule.ruleTarget).value_or(QString());
}

QString ruleWarningText(const Rule &rule)
{
    const bool sub = rule.ruleAction == RuleAction::SUB_RULE;
    return Messages::format(sub ? QStringLiteral("invalidSubRule") : QStringLiteral("invalidPolicy"),
                            {ruleTargetText(rule)});
}

QVariantMap ruleToMap(const Rule &rule)
{
    QVariantMap map{{QStringLiteral("id"), ui::idText(rule.id)},
                    {QStringLiteral("type"), int(rule.ruleAction)},
                    {QStringLiteral("noResolve"), rule.noResolve},
                    {QStringLiteral("src"), rule.src}};
    putText(map, "content", rule.content);
    putText(map, "target", rule.ruleTarget);
    putText(map, "ruleProvider", rule.ruleProvider);
    putText(map, "subRule", rule.subRule);
    putText(map, "order", rule.order);
    return map;
}

std::optional<Rule> ruleFromMap(const QVariantMap &map)
{
    // Text only: an id given as a number has been through a JavaScript
    // number already and may name a neighbouring rule.
    const QVariant id = map.value(QStringLiteral("id"));
    const bool absent = !id.isValid() || id.isNull();
    if (!absent && id.typeId() != QMetaType::QString) {
        qWarning().noquote() << "rule map: the id" << id.toString() << "is not text";
        return std::nullopt;
    }
    // No id (or "") is a rule not stored yet, which has -1.
    const QString text = absent ? QString() : id.toString();
    // A text that names no id refuses the whole rule; falling back to -1 would turn an edited rule
    // into a new one.
    const std::optional<qint64> parsed = text.isEmpty() ? std::optional<qint64>(-1) : ui::idFromText(text, "rule map");
    if (!parsed)
        return std::nullopt;
    Rule rule;
    rule.id = *parsed;
    const int type = map.value(QStringLiteral("type"), 0).toInt();
    // A missing type reads as 0. A number outside the enumeration, such as -1 or the enum count
    // itself, becomes DOMAIN, since the type table has no entry for it.
    rule.ruleAction = type >= 0 && type < enumCount<RuleAction>() ? RuleAction(type) : RuleAction::DOMAIN;
    rule.content = takeText(map, "content");
    rule.ruleTarget = takeText(map, "target");
    rule.ruleProvider = takeText(map, "ruleProvider");
    rule.subRule = takeText(map, "subRule");
    rule.order = takeText(map, "order");
    rule.noResolve = map.value(QStringLiteral("noResolve")).toBool();
    rule.src = map.value(QStringLiteral("src")).toBool();
    return rule;
}

} // namespace qv
