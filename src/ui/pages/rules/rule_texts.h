#pragma once
// How the rule editors name and show a rule: the 33 rule types as the form
// and the pickers list them, a rule's lines in a list, its warning, and the
// map QML passes a rule around in.

#include "app/actions/rules_action.h"

#include <QVariantMap>

#include <optional>

namespace qv {

struct RuleTypeEntry {
    RuleAction type;
    // "DOMAIN-SUFFIX": the rule-line word, the core's own spelling, which
    // every list, form and picker shows (never the enumeration's name)
    QString value;
    QString descKey; // message key of the description
    bool flags;      // takes no-resolve and src
    bool dialog;     // offered by the rule dialog and the import
};

// Every type, in enum order.
[[nodiscard]] const std::vector<RuleTypeEntry> &ruleTypeEntries();
// How a rule's type is shown: the core's spelling ("DOMAIN-SUFFIX").
[[nodiscard]] QString ruleTypeText(RuleAction type);

[[nodiscard]] QString ruleLookName(RuleTargetLook look);
// Second line of a list row: the rule provider of RULE-SET, else the content.
[[nodiscard]] QString ruleDetailText(const Rule &rule);
// Trailing text: the sub-rule of SUB-RULE, else the target.
[[nodiscard]] QString ruleTargetText(const Rule &rule);
// invalidSubRule for SUB-RULE, else invalidPolicy, with the name.
[[nodiscard]] QString ruleWarningText(const Rule &rule);

// The rule as QML holds it. Absent texts are absent keys; "id" is the id's
// text, "" for a rule not stored yet (id -1).
[[nodiscard]] QVariantMap ruleToMap(const Rule &rule);
// Empty when "id" is a text that names no id (shown as a warning).
[[nodiscard]] std::optional<Rule> ruleFromMap(const QVariantMap &map);

} // namespace qv
