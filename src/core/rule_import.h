#pragma once
// Rules pasted into the rule import dialog: plain rule lines, one a line, or
// a YAML rules list (a "rules:" section, a bare "- " list or a bracketed
// list). The whole text is taken or rejected with one short message; a
// rejected import stores nothing.
//
// Only rules that make sense as added rules pass: no final MATCH, no
// rule-set and no sub-rule reference. Composite rules (AND, OR, NOT) keep
// their whole parenthesised condition as the payload.

#include "model/json.h"
#include "model/profile_config.h"

#include <vector>

namespace qv {

inline constexpr qsizetype kMaxRuleImportChars = 1048576; // UTF-16 code units, before trimming
inline constexpr qsizetype kMaxImportedRules = 10000;

// Fails with DecodeError(Format) carrying one of: "Import too large",
// "Expected a nonempty rules list", "Expected a rule string",
// "Unbalanced rule" (a ")" before its "("), "Invalid rule" (a "(" left
// open among others), "Unsupported added rule",
// "Invalid rule flags", or the YAML reader's own message.
std::vector<Rule> parseImportedRules(const QString &text);

// One element of the rules list (a text; anything else fails with
// "Expected a rule string"), as a Rule with a new time-based id.
Rule parseImportedRuleEntry(const Json &element);
Rule parseImportedRuleEntry(const QString &line);

} // namespace qv
