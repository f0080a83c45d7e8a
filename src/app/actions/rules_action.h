#pragma once
// What the rule editors do beyond a list's own operations: the checks a rule
// must pass before it is stored, a store the editor waits for (so it closes
// only once the rule is on disk), quick fill of the custom override from the
// profile's configuration, and the rule import (one transaction).

#include "model/profile_config.h"
#include "model/result.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace qv {

namespace state {
class DbProviders;
}

// The three stored rule lists an editor can work on.
enum class RuleListKind { custom, added, global };

inline constexpr qsizetype kMaxRuleContentChars = 1024;
inline constexpr qint64 kMaxRuleImportBytes = 1048576;

// The message key of the first check `rule` fails on the rule page, empty
// when it passes: the payload (the rule provider of RULE-SET, the content of
// the others) and the destination (the sub-rule of SUB-RULE, the target of
// the others) must not be empty. MATCH has no payload, so only its target
// counts.
[[nodiscard]] QString ruleFormError(const Rule &rule);
// The rule the page stores: MATCH drops a content left from an earlier type,
// which the core would read as a policy.
[[nodiscard]] Rule ruleFormStored(Rule rule);
// The rule dialog's field checks: the label keys of the empty fields
// ("content", "ruleTarget"), in field order.
[[nodiscard]] QStringList ruleDialogEmptyFields(const QString &content, const QString &target);

// How a rule list draws a rule's target.
enum class RuleTargetLook { plain, direct, reject, invalid };
// `known`: the names the profile's rules may point at (none: only DIRECT,
// REJECT and, with `matchValid`, MATCH count, in any letter case).
[[nodiscard]] RuleTargetLook ruleTargetLook(const Rule &rule, bool matchValid,
                                            const std::optional<OrderedSet<QString>> &targets,
                                            const std::optional<OrderedSet<QString>> &subRules);

// Strict UTF-8 text of an import file; refused when larger than
// kMaxRuleImportBytes or not valid UTF-8.
[[nodiscard]] Result<QString> readRuleImportFile(const QString &path);

class RulesAction {
public:
    explicit RulesAction(state::DbProviders &providers) : m_p(providers) {}

    // Stores one rule of the list and answers only once the write is done
    // (a rule without a key goes first); the list follows from its query.
    QCoro::Task<Result<void>> store(RuleListKind kind, std::optional<qint64> profileId, Rule rule);
    // The profile's custom groups and rules become copies (new ids) of the
    // configuration's, in file order, in one transaction.
    QCoro::Task<Result<void>> quickFill(qint64 profileId, ClashConfig config);
    // Parses the text and puts its rules, in text order, before the added
    // rules of the profile (the global ones without a profile); all or
    // nothing. Answers how many rules were stored.
    QCoro::Task<Result<qsizetype>> importRules(QString text, std::optional<qint64> profileId);

private:
    state::DbProviders &m_p;
};

} // namespace qv
