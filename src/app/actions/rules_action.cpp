#include "app/actions/rules_action.h"

#include "app/state/db_providers.h"
#include "core/rule_import.h"
#include "model/enums.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/util_files.h"
#include "storage/daos.h"
#include "storage/order_keys.h"

#include <QDebug>
#include <QFile>
#include <QStringDecoder>

namespace qv {

namespace {

std::optional<RuleScene> sceneOfList(RuleListKind kind)
{
    switch (kind) {
    case RuleListKind::custom:
        return RuleScene::custom;
    case RuleListKind::added:
        return RuleScene::added;
    case RuleListKind::global:
        break;
    }
    return std::nullopt;
}

bool blankText(const std::optional<QString> &text)
{
    return !text || text->isEmpty();
}

// A write the database refused, told in the catalogue's words; its own
// reason (raw SQL, the system's error) goes to the log.
template <class T>
Result<T> refusedWrite(const QString &text, const std::exception_ptr &failure)
{
    qWarning().noquote() << text << "-" << describeFailure(failure).message;
    return Result<T>::error(text, QStringLiteral("write_refused"));
}

} // namespace

QString ruleFormError(const Rule &rule)
{
    const RuleAction type = rule.ruleAction;
    if (type == RuleAction::RULE_SET) {
        if (blankText(rule.ruleProvider))
            return QStringLiteral("proxyProvidersNotEmpty");
    } else if (type != RuleAction::MATCH && blankText(rule.content)) {
        return QStringLiteral("contentNotEmpty");
    }
    if (type == RuleAction::SUB_RULE)
        return blankText(rule.subRule) ? QStringLiteral("subRuleNotEmpty") : QString();
    return blankText(rule.ruleTarget) ? QStringLiteral("splitStrategyNotEmpty") : QString();
}

Rule ruleFormStored(Rule rule)
{
    if (rule.ruleAction == RuleAction::MATCH)
        rule.content.reset();
    return rule;
}

QStringList ruleDialogEmptyFields(const QString &content, const QString &target)
{
    QStringList empty;
    if (content.isEmpty())
        empty << QStringLiteral("content");
    if (target.isEmpty())
        empty << QStringLiteral("ruleTarget");
    return empty;
}

RuleTargetLook ruleTargetLook(const Rule &rule, bool matchValid, const std::optional<OrderedSet<QString>> &targets,
                              const std::optional<OrderedSet<QString>> &subRules)
{
    if (rule.ruleAction == RuleAction::SUB_RULE) {
        const QString name = rule.subRule.value_or(QString());
        return subRules && subRules->contains(name) ? RuleTargetLook::plain : RuleTargetLook::invalid;
    }
    const QString target = rule.ruleTarget.value_or(QString());
    const QString upper = target.toUpper();
    if (upper == QLatin1String("DIRECT"))
        return RuleTargetLook::direct;
    if (upper == QLatin1String("REJECT"))
        return RuleTargetLook::reject;
    if (matchValid && upper == QLatin1String("MATCH"))
        return RuleTargetLook::plain;
    return targets && targets->contains(target) ? RuleTargetLook::plain : RuleTargetLook::invalid;
}

Result<QString> readRuleImportFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<QString>::error(file.errorString());
    // One byte past the limit is enough to know the file is too large.
    const QByteArray bytes = readAtMost(file, kMaxRuleImportBytes);
    if (bytes.size() > kMaxRuleImportBytes)
        return Result<QString>::error(msg::importTooLarge());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return Result<QString>::error(Messages::text(QStringLiteral("notUtf8")));
    return Result<QString>::success(std::move(text));
}

QCoro::Task<Result<void>> RulesAction::store(RuleListKind kind, std::optional<qint64> profileId, Rule rule)
{
    const std::optional<RuleScene> scene = sceneOfList(kind);
    const std::optional<qint64> owner = kind == RuleListKind::global ? std::nullopt : profileId;
    try {
        if (!rule.order || rule.order->isEmpty()) {
            auto reading = m_p.database().rules().rulesOf(owner, scene).get();
            const std::vector<Rule> existing = co_await std::move(reading);
            const std::optional<QString> first = existing.empty() ? std::nullopt : existing.front().order;
            rule.order = orderKeyBetween(std::nullopt, first && !first->isEmpty() ? first : std::nullopt);
        }
        auto writing = m_p.database().rules().putRule(rule, owner, scene);
        co_await std::move(writing);
    } catch (...) {
        co_return refusedWrite<void>(msg::ruleNotSaved(rule.toLine()), std::current_exception());
    }
    co_return Result<void>::success();
}

QCoro::Task<Result<void>> RulesAction::quickFill(qint64 profileId, ClashConfig config)
{
    // Groups read from a file carry no id of their own (all -1), and the
    // file's rules may already be stored elsewhere: the copies get new ids,
    // or the rows would replace one another.
    for (ProxyGroup &group : config.proxyGroups) {
        group.id = newTimeBasedId();
        group.profileId = profileId;
    }
    // A file's "MATCH,X" reads with X as content too; the copy keeps only
    // the target, as the rule page stores MATCH.
    for (Rule &rule : config.rules) {
        rule = ruleFormStored(rule);
        rule.id = newTimeBasedId();
    }
    try {
        auto saving = m_p.database().saveCustomOverride(profileId, config.proxyGroups, config.rules);
        co_await std::move(saving);
    } catch (...) {
        co_return refusedWrite<void>(msg::customOverrideNotSaved(), std::current_exception());
    }
    co_return Result<void>::success();
}

QCoro::Task<Result<qsizetype>> RulesAction::importRules(QString text, std::optional<qint64> profileId)
{
    std::vector<Rule> rules;
    try {
        rules = parseImportedRules(text);
    } catch (...) {
        co_return Result<qsizetype>::error(std::current_exception());
    }
    const qsizetype count = qsizetype(rules.size());
    // The store puts each rule before the one it stored last: handing it
    // the rules last first leaves them in the order of the text.
    std::reverse(rules.begin(), rules.end());
    try {
        auto storing = m_p.database().rules().appendRules(std::move(rules), profileId);
        co_await std::move(storing);
    } catch (...) {
        co_return refusedWrite<qsizetype>(msg::importedRulesNotSaved(), std::current_exception());
    }
    co_return Result<qsizetype>::success(count);
}

} // namespace qv
