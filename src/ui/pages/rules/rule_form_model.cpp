/*
 * Keeps two copies of one rule, the one the page started from and the one being edited, and
 * derives what the form shows from the second. The edit methods copy the working rule, change a
 * field and pass it to `setWorking`, which signals when something really moved. `save` checks the
 * working rule, stores it in a coroutine and on success makes the stored rule both copies.
 * `requestLeave` compares the copies to decide whether to ask. The dialog methods at the end touch
 * neither copy.
 */
#include "ui/pages/rules/rule_form_model.h"

#include "app/actions/rules_action.h"
#include "app/startup/global_state.h"
#include "app/state/db_providers.h"
#include "app/state/profile_selectors.h"
#include "model/enum_traits.h"
#include "model/messages.h"
#include "ui/controls/context.h"
#include "ui/controls/id_text.h"
#include "ui/pages/rules/rule_texts.h"

#include <QPointer>

namespace qv {

// Both copies start as the same new rule, so a form that is never given an initial rule counts as
// unchanged.
struct RuleFormModel::State {
    Rule initial = newRule();
    Rule working = newRule();
    std::vector<state::Subscription> subscriptions;

    // A new rule: DOMAIN to DIRECT, nothing else set.
    static Rule newRule()
    {
        Rule rule;
        rule.ruleTarget = QStringLiteral("DIRECT");
        return rule;
    }
};

namespace {

// The text is taken by value: callers pass temporaries, and the coroutine must keep it across the
// wait.
QCoro::Task<> showRuleFormMessage(GlobalState *global, QString message)
{
    auto showing = global->dialogs().showMessageDialog(Messages::text(QStringLiteral("tip")), message, false);
    co_await std::move(showing);
}

// Keeps the three outcomes apart (yes, no, dismissed), which leaving the page needs;
// `confirmRuleForm` folds the last two into false.
QCoro::Task<std::optional<bool>> askRuleForm(GlobalState *global, QString key)
{
    auto asking =
        global->dialogs().showMessageDialog(Messages::text(QStringLiteral("tip")), Messages::text(key), true);
    co_return co_await std::move(asking);
}

QCoro::Task<bool> confirmRuleForm(GlobalState *global, QString key)
{
    auto asking = askRuleForm(global, std::move(key));
    const std::optional<bool> answer = co_await std::move(asking);
    co_return answer == std::optional<bool>(true);
}

// Leaving the page: with a picker open the question whether to leave the
// window comes first; an unchanged rule closes at once, a changed one asks
// whether to save it: yes saves (a failed save stays), Cancel drops the
// edit, and a question dismissed (Escape, a press beside it) is no answer:
// the page and its edit stay.
QCoro::Task<> leaveRuleForm(QPointer<RuleFormModel> model, GlobalState *global, bool askFirst)
{
    if (askFirst) {
        auto asking = confirmRuleForm(global, QStringLiteral("confirmExitWindow"));
        const bool leave = co_await std::move(asking);
        // The page can be destroyed while the question is open, so the model is tested after the
        // wait and before it is used.
        if (!leave || !model)
            co_return;
    }
    // When the first question was skipped, the coroutine is still running inside `requestLeave` at
    // this point, so the model is alive.
    if (!model->changed()) {
        emit model->closeRequested();
        co_return;
    }
    auto asking = askRuleForm(global, QStringLiteral("dataChangedSave"));
    const std::optional<bool> save = co_await std::move(asking);
    // An empty `save` means the question was dismissed, which differs from false: false goes on to
    // drop the edit.
    if (!model || !save)
        co_return;
    if (*save)
        model->save(); // closes through `saved` once stored
    else
        emit model->closeRequested();
}

QCoro::Task<> storeRuleForm(QPointer<RuleFormModel> model, state::DbProviders *db, GlobalState *global,
                            qint64 profileId, Rule rule, std::function<void(bool)> finish)
{
    // The rule and the action live in the coroutine's frame, so the write does not depend on the
    // form staying alive.
    RulesAction action(*db);
    auto storing = action.store(RuleListKind::custom, profileId, rule);
    const Result<void> stored = co_await std::move(storing);
    // A refusal names the rule in the "Tip" dialog; the page stays with it.
    global->showResult(stored, SafeRunOptions::tipDialog());
    // The closure built in `save` uses its pointer without a test, so it may be called only while
    // the model exists.
    if (model)
        finish(stored.isSuccess());
}

QVariantMap pickerEntry(const QString &name, const QString &detail)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("detail"), detail}};
}

} // namespace

RuleFormModel::RuleFormModel(QObject *parent) : QObject(parent), m_state(std::make_unique<State>()) {}
RuleFormModel::~RuleFormModel() = default;

void RuleFormModel::classBegin()
{
    attach(UiContext::of(this));
}

void RuleFormModel::attach(UiContext *context)
{
    m_context = context;
    watchProfile();
}

QString RuleFormModel::profileIdText() const
{
    return ui::idText(m_profileId);
}

void RuleFormModel::setProfileIdText(const QString &id)
{
    setProfileId(ui::idFromText(id, "RuleFormModel.profileId"));
}

void RuleFormModel::setProfileId(std::optional<qint64> id)
{
    if (id == m_profileId)
        return;
    m_profileId = id;
    emit profileChanged();
    watchProfile();
}

void RuleFormModel::watchProfile()
{
    // Dropped first, so that after a change of profile the former one no longer signals validity
    // here.
    m_state->subscriptions.clear();
    if (!m_context || !m_profileId)
        return;
    auto &c = m_context->container();
    m_state->subscriptions.push_back(
        c.listen(state::customOverwriteDateProvider(*m_profileId), [this](const auto &) { emit validityChanged(); }));
    // The answer of `targetValid` can change without an edit, when the configuration or the custom
    // override arrives later; both therefore raise `validityChanged`.
    m_state->subscriptions.push_back(
        c.listen(state::clashConfigProvider(*m_profileId), [this](const auto &) { emit validityChanged(); }));
    emit validityChanged();
}

QVariantMap RuleFormModel::initial() const
{
    return ruleToMap(m_state->initial);
}

void RuleFormModel::setInitial(const QVariantMap &rule)
{
    // An empty map and a map that cannot be read as a rule both give the new rule, so the form
    // never holds a half-read one.
    m_state->initial = rule.isEmpty() ? State::newRule() : ruleFromMap(rule).value_or(State::newRule());
    // Setting the initial rule also discards any edit in progress. The signals follow after both
    // copies are replaced, so a handler never compares an old copy with a new one.
    m_state->working = m_state->initial;
    emit initialChanged();
    emit ruleChanged();
    emit validityChanged();
}

QVariantMap RuleFormModel::rule() const
{
    return ruleToMap(m_state->working);
}

QString RuleFormModel::typeName() const
{
    return ruleTypeText(m_state->working.ruleAction);
}

bool RuleFormModel::isNew() const
{
    // The id -1 marks a rule that has no id yet; `save` replaces it with a fresh one before
    // storing.
    return m_state->initial.id == -1;
}

bool RuleFormModel::changed() const
{
    // Compares whole rules instead of remembering that an edit happened: a target changed from
    // DIRECT to REJECT and back counts as unchanged, and leaving asks nothing.
    return !(m_state->working == m_state->initial);
}

bool RuleFormModel::hasFlags() const
{
    return hasParams(m_state->working.ruleAction);
}

QString RuleFormModel::payloadRow() const
{
    switch (m_state->working.ruleAction) {
    case RuleAction::MATCH:
        return QStringLiteral("none");
    case RuleAction::RULE_SET:
        return QStringLiteral("ruleSet");
    default:
        return QStringLiteral("content");
    }
}

QString RuleFormModel::destinationRow() const
{
    return m_state->working.ruleAction == RuleAction::SUB_RULE ? QStringLiteral("subRule") : QStringLiteral("target");
}

bool RuleFormModel::targetValid() const
{
    // Without a context or a profile nothing can be looked up, and true keeps a warning from
    // showing for an unknown state.
    if (!m_context || !m_profileId)
        return true;
    const QString target = m_state->working.ruleTarget.value_or(QString());
    state::OverwriteNameKey key;
    key.profileId = *m_profileId;
    key.name = target;
    return m_context->container().read(state::customOverwriteTargetIsValidProvider(key));
}

// The type, text and flag setters end here. An equal rule is ignored, which keeps a bound field
// that writes back its own value from signalling in a circle. Changing the target from DIRECT to
// REJECT emits `ruleChanged` and `validityChanged`; switching a flag emits just the first.
void RuleFormModel::setWorking(const Rule &rule)
{
    if (rule == m_state->working)
        return;
    // Worked out before the assignment, after which the old target is gone.
    const bool targetMoved = rule.ruleTarget != m_state->working.ruleTarget;
    m_state->working = rule;
    emit ruleChanged();
    if (targetMoved)
        emit validityChanged();
}

void RuleFormModel::setType(int type)
{
    if (type < 0 || type >= enumCount<RuleAction>())
        return;
    Rule next = m_state->working;
    // The other fields keep their values, so content already typed survives a change of type.
    next.ruleAction = RuleAction(type);
    setWorking(next);
}

void RuleFormModel::setText(const QString &field, const QString &text)
{
    Rule next = m_state->working;
    // Cutting happens before the comparison in `setWorking`: once the content is at its limit,
    // characters added at the end give an equal rule and no signal. A field name not listed here
    // likewise changes nothing.
    if (field == QLatin1String("content"))
        next.content = text.left(kMaxRuleContentChars);
    else if (field == QLatin1String("target"))
        next.ruleTarget = text;
    else if (field == QLatin1String("ruleProvider"))
        next.ruleProvider = text;
    else if (field == QLatin1String("subRule"))
        next.subRule = text;
    setWorking(next);
}

void RuleFormModel::setFlag(const QString &flag, bool on)
{
    Rule next = m_state->working;
    if (flag == QLatin1String("noResolve"))
        next.noResolve = on;
    else if (flag == QLatin1String("src"))
        next.src = on;
    setWorking(next);
}

QVariantList RuleFormModel::typeEntries() const
{
    QVariantList out;
    for (const RuleTypeEntry &entry : ruleTypeEntries()) {
        QVariantMap item = pickerEntry(entry.value, Messages::text(entry.descKey));
        // The number is what `setType` takes back when the entry is picked.
        item.insert(QStringLiteral("type"), int(entry.type));
        out.push_back(item);
    }
    return out;
}

QVariantList RuleFormModel::targetSections() const
{
    // These two targets do not come from the profile, so the picker offers them even before a
    // configuration has loaded.
    QVariantList basic{pickerEntry(QStringLiteral("DIRECT"), QString()), pickerEntry(QStringLiteral("REJECT"), QString())};
    QVariantList groups;
    QVariantList proxies;
    if (m_context && m_profileId.has_value()) {
        const CustomOverwriteDate date = m_context->container().read(state::customOverwriteDateProvider(*m_profileId));
        for (const ProxyGroup &group : date.proxyGroups)
            groups.push_back(pickerEntry(group.name, enumName(group.type)));
        for (const Proxy &proxy : date.proxies)
            proxies.push_back(pickerEntry(proxy.name, proxy.type));
    }
    const auto section = [](const char *key, const QVariantList &entries) {
        return QVariantMap{{QStringLiteral("title"), Messages::text(QLatin1String(key))},
                           {QStringLiteral("entries"), entries}};
    };
    // The three sections are returned in this order even when the last two are empty; the caller
    // has to deal with a section without entries.
    return {section("basicStrategy", basic), section("ruleTarget", groups), section("proxies", proxies)};
}

QStringList RuleFormModel::ruleSets() const
{
    QStringList out;
    // A configuration still loading yields the default value here, and so the list comes from that
    // until the provider has its value.
    if (m_context && m_profileId.has_value())
        for (const QString &name : m_context->container().read(state::clashConfigProvider(*m_profileId)).valueOr().ruleProviders)
            out << name;
    return out;
}

QStringList RuleFormModel::subRules() const
{
    QStringList out;
    if (m_context && m_profileId.has_value())
        for (const QString &name : m_context->container().read(state::clashConfigProvider(*m_profileId)).valueOr().subRules)
            out << name;
    return out;
}

void RuleFormModel::save()
{
    // A second press while a write is running is ignored without a `saved` signal; the running
    // write gives the one answer.
    if (!m_context || m_saving)
        return;
    GlobalState *global = &m_context->global();
    // The check returns a message key, not a finished text; an empty key means the rule may be
    // stored.
    const QString error = ruleFormError(m_state->working);
    if (!error.isEmpty()) {
        showRuleFormMessage(global, Messages::text(error));
        emit saved(false);
        return;
    }
    auto *db = m_context->container().service<state::DbProviders>();
    if (!db || !m_profileId) {
        emit saved(false);
        return;
    }
    // What is stored can differ from the working copy, which is why success puts this very rule
    // into both copies.
    Rule rule = ruleFormStored(m_state->working);
    // The id is chosen before the closure copies the rule, so the form and the database agree on
    // it afterwards.
    if (rule.id == -1)
        rule.id = newTimeBasedId();
    // Set before the coroutine starts, because it runs at once up to its first wait and the guard
    // above must already hold.
    m_saving = true;
    emit savingChanged();
    QPointer<RuleFormModel> self(this);
    std::function<void(bool)> finish = [self, rule](bool ok) {
        // Cleared before `saved` is emitted, so a handler of that signal finds the form ready for
        // another save.
        self->m_saving = false;
        emit self->savingChanged();
        if (ok) {
            // The stored rule is what the page now holds: leaving asks nothing.
            self->m_state->initial = rule;
            self->m_state->working = rule;
            emit self->ruleChanged();
        }
        // Emitted last: a handler that leaves the page finds both copies equal and is not asked
        // about unsaved changes. After a failure the copies are untouched and the edit remains.
        emit self->saved(ok);
    };
    storeRuleForm(self, db, global, *m_profileId, rule, std::move(finish));
}

void RuleFormModel::requestLeave(bool pickerOpen)
{
    if (m_context)
        leaveRuleForm(QPointer<RuleFormModel>(this), &m_context->global(), pickerOpen);
}

void RuleFormModel::showTargetWarning()
{
    if (m_context)
        showRuleFormMessage(&m_context->global(),
                            Messages::format(QStringLiteral("invalidPolicy"),
                                             {m_state->working.ruleTarget.value_or(QString())}));
}

QVariantList RuleFormModel::dialogTypes() const
{
    QVariantList out;
    for (const RuleTypeEntry &entry : ruleTypeEntries())
        if (entry.dialog)
            out.push_back(QVariantMap{{QStringLiteral("type"), int(entry.type)}, {QStringLiteral("value"), entry.value},
                                      {QStringLiteral("flags"), entry.flags}});
    return out;
}

QVariantMap RuleFormModel::dialogErrors(const QString &content, const QString &target) const
{
    // The field name serves both as the key of the error and as the message key of its label; an
    // empty map means both fields are filled.
    QVariantMap errors;
    for (const QString &field : ruleDialogEmptyFields(content, target))
        errors.insert(field, Messages::format(QStringLiteral("emptyTip"), {Messages::text(field)}));
    return errors;
}

// Builds the result from a fresh rule and takes over the id and the order of the given one. An
// empty map means there is no result, either because a field is empty or because the given rule
// could not be read.
QVariantMap RuleFormModel::dialogResult(const QVariantMap &given, int type, const QString &content,
                                        const QString &target, bool noResolve, bool src) const
{
    if (!ruleDialogEmptyFields(content, target).isEmpty())
        return {};
    const bool editing = !given.isEmpty();
    // A new rule passes the test below through a default one; a given map that cannot be read
    // yields nothing and stops there.
    const std::optional<Rule> read = editing ? ruleFromMap(given) : Rule{};
    if (!read)
        return {};
    const Rule &before = *read;
    Rule rule;
    rule.id = editing ? before.id : newTimeBasedId();
    rule.order = editing ? before.order : std::nullopt;
    // A number outside the enumeration, such as -1 for no choice, becomes DOMAIN instead of being
    // cast to a value that does not exist.
    rule.ruleAction = type >= 0 && type < enumCount<RuleAction>() ? RuleAction(type) : RuleAction::DOMAIN;
    rule.content = content.left(kMaxRuleContentChars);
    rule.ruleTarget = target;
    rule.noResolve = noResolve;
    rule.src = src;
    return ruleToMap(rule);
}

} // namespace qv
