/*
 * Feeds a QML list with the custom or added rules of a profile, or with the global rules, which
 * the "switches" kind shows with a profile's on and off marks. `reattach` subscribes to the
 * providers the kind needs; changed data runs `reload`, which builds all rows and has `setRows`
 * merge them, while a changed selection runs the lighter `updateSelection`. The selection lives in
 * the container under a key made of kind and profile. Writes go to a list notifier or a coroutine
 * and are seen here once the providers change, so the writing methods leave the rows alone.
 */
#include "ui/pages/rules/rule_list_model.h"

#include "app/actions/rules_action.h"
#include "app/startup/global_state.h"
#include "app/state/app_state_providers.h"
#include "app/state/db_providers.h"
#include "app/state/profile_selectors.h"
#include "model/enum_traits.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "ui/controls/context.h"
#include "ui/controls/id_text.h"
#include "ui/pages/rules/rule_texts.h"

#include <QPointer>
#include <QSet>

namespace qv {

// What a view shows of one rule, worked out in `reload` so that `data` needs no lookups. The
// comparison covers the look and the marks too: a row whose target became invalid differs from its
// former self although the rule is the same.
struct RuleListModel::Row {
    Rule rule;
    QString look;
    bool selected = false;
    bool enabled = true;
    bool operator==(const Row &) const = default;
};

struct RuleListModel::State {
    std::vector<state::Subscription> subscriptions;
};

namespace {

// A profile's list needs its profile: the callers ask for one only with it.
const state::StateProvider<state::AsyncValue<std::vector<Rule>>> *listProviderOf(const QString &kind,
                                                                                std::optional<qint64> profileId)
{
    if (kind == QLatin1String("custom") && profileId)
        return &state::profileCustomRulesProvider(*profileId);
    if (kind == QLatin1String("added") && profileId)
        return &state::profileAddedRulesProvider(*profileId);
    // "global" and "switches" end here by intent: both show the global rules, and the switches add
    // their marks from another provider.
    return &state::globalRulesProvider;
}

// Runs `act` on the notifier of the list a model shows; a profile's list
// without its profile has none.
void onRuleList(state::DbProviders &db, const QString &kind, std::optional<qint64> profileId,
                state::WriteFailureReport report, const std::function<void(state::RuleList &)> &act)
{
    if (kind == QLatin1String("custom") || kind == QLatin1String("added")) {
        // Returning matters: falling through would run the action on the global rules instead of
        // the profile's.
        if (!profileId)
            return;
        if (kind == QLatin1String("custom")) {
            state::ProfileCustomRules list(db, *profileId, std::move(report));
            act(list);
        } else {
            state::ProfileAddedRules list(db, *profileId, std::move(report));
            act(list);
        }
        return;
    }
    state::GlobalRules list(db, std::move(report));
    // The notifier is a local that ends with this function, so `act` must not keep a reference to
    // it.
    act(list);
}

QCoro::Task<> confirmRuleDelete(QPointer<RuleListModel> model, GlobalState *global, QString message,
                                std::function<void()> remove)
{
    auto asking = global->dialogs().showMessageDialog(Messages::text(QStringLiteral("tip")), message, true);
    const std::optional<bool> answer = co_await std::move(asking);
    // `remove` uses its model pointer without a test, so this check has to come first. A dismissed
    // question counts as no.
    if (model && answer == std::optional<bool>(true))
        remove();
}

// A write of this list that fails is shown here, on the page that asked
// for it, once the list shows the rules as they were again.
state::WriteFailureReport ruleListWriteReport(UiContext *context)
{
    // The report captures the GlobalState rather than the context or the model, so a failure that
    // arrives after the page has closed needs neither of them.
    GlobalState *global = &context->global();
    return [global](const Result<void> &failure) { global->showResult(failure); };
}

// The rule dialog closes once its rule is stored and stays, with its edit,
// when the database refuses it.
QCoro::Task<> storeDialogRule(QPointer<RuleListModel> model, state::DbProviders *db, GlobalState *global,
                              RuleListKind kind, std::optional<qint64> profileId, Rule rule)
{
    // Action and rule live in the coroutine's frame and stay valid until the write has answered.
    RulesAction action(*db);
    auto storing = action.store(kind, profileId, rule);
    const Result<void> stored = co_await std::move(storing);
    if (!model)
        co_return;
    global->showResult(stored, SafeRunOptions::tipDialog());
    // The id goes along so that a listener can tell which rule the answer is about.
    emit model->ruleStored(ui::idText(rule.id), stored.isSuccess());
}

QCoro::Task<> showRuleWarning(GlobalState *global, QString message)
{
    auto showing = global->dialogs().showMessageDialog(Messages::text(QStringLiteral("tip")), message, false);
    co_await std::move(showing);
}

} // namespace

RuleListModel::RuleListModel(QObject *parent) : KeyedListModel(parent), m_state(std::make_unique<State>()) {}
RuleListModel::~RuleListModel() = default;

// Just remembers the context. QML sets kind and profile one after the other, and subscribing waits
// for `componentComplete` so that no list is loaded for a half-set pair.
void RuleListModel::classBegin()
{
    m_context = UiContext::of(this);
}

void RuleListModel::componentComplete()
{
    m_complete = true;
    reattach();
}

// Marks the model complete itself, so a caller that passes a context directly needs no QML
// completion step.
void RuleListModel::attach(UiContext *context)
{
    m_context = context;
    m_complete = true;
    reattach();
}

void RuleListModel::setKind(const QString &kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    emit sourceChanged();
    // Before completion this does no more than clear the empty subscriptions; afterwards it moves
    // the list to the new source.
    reattach();
}

void RuleListModel::setProfileId(std::optional<qint64> id)
{
    if (id == m_profileId)
        return;
    m_profileId = id;
    emit sourceChanged();
    reattach();
}

QString RuleListModel::profileIdText() const
{
    return ui::idText(m_profileId);
}

void RuleListModel::setProfileIdText(const QString &id)
{
    setProfileId(ui::idFromText(id, "RuleListModel.profileId"));
}

// Kind "custom" with profile 5 gives "rules/custom/5". Each pair of kind and profile has its own
// selection, so marks made in one list do not appear in another.
QString RuleListModel::selectionKey() const
{
    return QStringLiteral("rules/%1/%2").arg(m_kind, ui::idText(m_profileId));
}

void RuleListModel::reattach()
{
    // Cleared ahead of the checks, so an incomplete source leaves no listener of the former one
    // behind.
    m_state->subscriptions.clear();
    if (!m_complete || !m_context)
        return;
    auto &c = m_context->container();
    auto *db = c.service<state::DbProviders>();
    if (!db)
        return;
    // Both kinds show the global rules and can do without a profile; the other kinds stop below
    // until they have one.
    const bool global = m_kind == QLatin1String("global") || m_kind == QLatin1String("switches");
    if (!global && !m_profileId)
        return;
    auto &subs = m_state->subscriptions;
    const auto reloadAll = [this](const auto &) { reload(); };
    // This keeps the rules loaded, while the listener after it reports their changes; the list
    // needs both.
    subs.push_back(global ? db->attachGlobalRules()
                          : (m_kind == QLatin1String("custom") ? db->attachCustomRules(*m_profileId)
                                                                : db->attachAddedRules(*m_profileId)));
    subs.push_back(c.listen(*listProviderOf(m_kind, m_profileId), reloadAll));
    // A tap changes only the selection: the rows it touches, nothing else.
    subs.push_back(c.listen(state::itemsProvider(selectionKey()), [this](const auto &) { updateSelection(); }));
    if (m_kind == QLatin1String("custom")) {
        // The groups are the targets of the custom rules: the list keeps
        // them loaded itself, whoever opened it, and marks the rules again
        // when they arrive after the rules.
        subs.push_back(db->attachProxyGroups(*m_profileId));
        subs.push_back(c.listen(state::customOverwriteDateProvider(*m_profileId), reloadAll));
    }
    // Without a profile the switches still list the rules, and `reload` then shows them all as
    // enabled.
    if (m_kind == QLatin1String("switches") && m_profileId.has_value()) {
        subs.push_back(db->attachDisabledRuleIds(*m_profileId));
        subs.push_back(c.listen(state::profileDisabledRuleIdsProvider(*m_profileId), reloadAll));
    }
    // Shows at once what the providers already hold, without waiting for their next change.
    reload();
}

void RuleListModel::reload()
{
    if (!m_context)
        return;
    auto &c = m_context->container();
    // Rules still loading read as an empty list, so the rows stay empty until the provider has its
    // value.
    const std::vector<Rule> rules = c.read(*listProviderOf(m_kind, m_profileId)).valueOr();
    // Fetched once as a set, so that marking the rows does not search the whole selection for each
    // rule.
    const QSet<qint64> selected = selectedIdSet();
    // Left unset for the other kinds, which tells "no targets to check against" from "a checked
    // list that is empty".
    std::optional<OrderedSet<QString>> targets;
    std::optional<OrderedSet<QString>> subRules;
    if (m_kind == QLatin1String("custom") && m_profileId) {
        const CustomOverwriteDate date = c.read(state::customOverwriteDateProvider(*m_profileId));
        targets = date.ruleTargets;
        subRules = date.subRules;
    }
    std::vector<qint64> disabled;
    if (m_kind == QLatin1String("switches") && m_profileId.has_value())
        disabled = c.read(state::profileDisabledRuleIdsProvider(*m_profileId)).valueOr();
    std::vector<Row> rows;
    rows.reserve(rules.size());
    for (const Rule &rule : rules) {
        Row row;
        row.rule = rule;
        row.look = ruleLookName(ruleTargetLook(rule, m_kind != QLatin1String("custom"), targets, subRules));
        row.selected = selected.contains(rule.id);
        // For kinds other than "switches" the disabled list is empty, so the search finds nothing
        // and the row counts as enabled.
        row.enabled = std::find(disabled.begin(), disabled.end(), rule.id) == disabled.end();
        rows.push_back(std::move(row));
    }
    setRows(std::move(rows));
    // A new source brings another selection key, so `selectionMode` can change even when no mark
    // was tapped.
    emit selectionChanged();
}

void RuleListModel::updateSelection()
{
    if (!m_context)
        return;
    const QSet<qint64> selected = selectedIdSet();
    // One change per run of neighbouring rows whose mark changed: "Select
    // all" on a long list is one signal, not one per row.
    int runStart = -1;
    // `end` is the row after the run. If the marks of rows 1, 2 and 4 out of five change, row 3
    // closes the first run and 1 to 2 is signalled; the call after the loop passes 5 and signals
    // row 4 by itself. Without an open run nothing is emitted.
    const auto endRun = [this, &runStart](int end) {
        if (runStart >= 0)
            emit dataChanged(index(runStart), index(end - 1), {SelectedRole});
        runStart = -1;
    };
    for (size_t i = 0; i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        const bool now = selected.contains(row.rule.id);
        if (now == row.selected) {
            endRun(int(i));
            continue;
        }
        // The mark is stored before the run is signalled, since a view reads the row again as soon
        // as it gets the signal.
        row.selected = now;
        if (runStart < 0)
            runStart = int(i);
    }
    // Closes a run that reaches the last row, which no unchanged row ends inside the loop.
    endRun(int(m_rows.size()));
    emit selectionChanged();
}

void RuleListModel::setRows(std::vector<Row> rows)
{
    const auto ids = [this] {
        std::vector<qint64> out;
        out.reserve(m_rows.size());
        for (const Row &row : m_rows)
            out.push_back(row.rule.id);
        return out;
    };
    // Taken before the sync, which changes `m_rows`. Comparing ids catches a new order as well:
    // going from 1, 2, 3 to 1, 3, 2 emits `countChanged` although the count stays 3, while a
    // changed look or mark does not.
    const std::vector<qint64> before = ids();
    // Rows are matched by rule id, so an edited rule counts as the same row with new contents.
    syncRows(m_rows, rows, [](const Row &r) { return r.rule.id; });
    // Told after every change of the rows, also when their count ends where
    // it began (a refused delete put back): a row places itself in the
    // group by its index and the count, and must not keep a place worked
    // out from a count in between.
    if (ids() != before)
        emit countChanged();
}

int RuleListModel::count() const
{
    return int(m_rows.size());
}

bool RuleListModel::selectionMode() const
{
    // There is no separate flag: selection mode is simply a selection that is not empty, so
    // clearing the selection leaves the mode.
    return m_context && !m_context->container().read(state::itemsProvider(selectionKey())).isEmpty();
}

int RuleListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RuleListModel::data(const QModelIndex &index, int role) const
{
    // An index can be out of date after rows were removed; it gets an empty value instead of
    // reading past the end.
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row &row = m_rows[size_t(index.row())];
    const Rule &rule = row.rule;
    switch (role) {
    case IdRole:
        return ui::idText(rule.id);
    case TypeNameRole:
        // The row names the type as the enumeration does (DOMAIN_SUFFIX);
        // the editors show the rule-line word.
        return enumName(rule.ruleAction);
    case DetailRole:
        return ruleDetailText(rule);
    case TargetRole:
        return ruleTargetText(rule);
    case LookRole:
        return row.look;
    case SelectedRole:
        return row.selected;
    case LineRole:
        return rule.toLine();
    case EnabledRole:
        return row.enabled;
    default:
        return {};
    }
}

QHash<int, QByteArray> RuleListModel::roleNames() const
{
    return {{IdRole, "ruleId"}, {TypeNameRole, "typeName"}, {DetailRole, "detail"},   {TargetRole, "target"},
            {LookRole, "look"}, {SelectedRole, "selected"}, {LineRole, "line"},       {EnabledRole, "ruleEnabled"}};
}

// Keeps the order of the stored selection, which `toggle` extends at the end; `selectedIdSet`
// gives the same ids for quick membership tests.
std::vector<qint64> RuleListModel::selectedIds() const
{
    std::vector<qint64> ids;
    if (!m_context)
        return ids;
    for (const QString &key : m_context->container().read(state::itemsProvider(selectionKey())))
        ids.push_back(key.toLongLong());
    return ids;
}

QSet<qint64> RuleListModel::selectedIdSet() const
{
    QSet<qint64> ids;
    if (!m_context)
        return ids;
    const OrderedSet<QString> keys = m_context->container().read(state::itemsProvider(selectionKey()));
    ids.reserve(keys.size());
    for (const QString &key : keys)
        ids.insert(key.toLongLong());
    return ids;
}

// Needs `m_context` to be set, as it is used here without a test. Ids are stored as decimal text,
// which the two readers above turn back into numbers. The marks are not touched here: the listener
// on this key runs `updateSelection`.
void RuleListModel::setSelection(const std::vector<qint64> &ids)
{
    // Every caller hands distinct ids (rows of the list, or the current
    // selection with one id added or taken away).
    std::vector<QString> keys;
    keys.reserve(ids.size());
    for (qint64 id : ids)
        keys.push_back(QString::number(id));
    m_context->container().set(state::itemsProvider(selectionKey()), OrderedSet<QString>::fromDistinct(std::move(keys)));
}

void RuleListModel::toggle(const QString &text)
{
    const Rule *found = findRule(text, "RuleListModel.toggle");
    if (!m_context || !found)
        return;
    const qint64 id = found->id;
    std::vector<qint64> ids = selectedIds();
    if (const auto it = std::find(ids.begin(), ids.end(), id); it != ids.end())
        ids.erase(it);
    else
        ids.push_back(id);
    setSelection(ids);
}

// Acts as a switch: with rows 1, 2 and 3 and a selection of 1 and 2, all three become selected,
// and a second call clears them. An empty list counts as fully selected and so clears the
// selection.
void RuleListModel::selectAll()
{
    if (!m_context)
        return;
    std::vector<qint64> all;
    for (const Row &row : m_rows)
        all.push_back(row.rule.id);
    const QSet<qint64> current = selectedIdSet();
    const bool everySelected = std::all_of(all.begin(), all.end(), [&](qint64 id) { return current.contains(id); });
    setSelection(everySelected ? std::vector<qint64>{} : all);
}

// True means the page may close. With a selection present, the first call clears it and returns
// false, so going back first ends selection mode.
bool RuleListModel::back()
{
    if (!m_context || selectedIds().empty())
        return true;
    setSelection({});
    return false;
}

void RuleListModel::deleteSelected()
{
    if (!m_context)
        return;
    // The ids are fixed when the question is asked, so marks changed while it is open do not alter
    // what a yes deletes.
    const std::vector<qint64> ids = selectedIds();
    if (ids.empty())
        return;
    auto *db = m_context->container().service<state::DbProviders>();
    if (!db)
        return;
    QPointer<RuleListModel> self(this);
    std::function<void()> remove = [self, ids, db, report = ruleListWriteReport(m_context)] {
        onRuleList(*db, self->m_kind, self->m_profileId, report, [&ids](state::RuleList &list) { list.remove(ids); });
        // Ends selection mode; otherwise the ids of the deleted rules would stay in the stored
        // selection.
        self->setSelection({});
    };
    const QString message =
        Messages::format(QStringLiteral("deleteMultipTip"), {Messages::text(QStringLiteral("rule"))});
    confirmRuleDelete(self, &m_context->global(), message, std::move(remove));
}

void RuleListModel::deleteOne(const QString &text)
{
    const Rule *found = findRule(text, "RuleListModel.deleteOne");
    if (!m_context || !found)
        return;
    // Copied out because `found` points into `m_rows`, which a reload can replace while the
    // question is open.
    const qint64 id = found->id;
    auto *db = m_context->container().service<state::DbProviders>();
    if (!db)
        return;
    QPointer<RuleListModel> self(this);
    // The rule's page closes once the rule is gone from the store; a refused
    // delete brings the rule back, says so and keeps the page.
    std::function<void()> remove = [self, id, db, report = ruleListWriteReport(m_context)] {
        const std::vector<qint64> ids{id};
        // Capturing the local `ids` by reference works because `onRuleList` runs the function
        // before it returns.
        onRuleList(*db, self->m_kind, self->m_profileId, report, [&ids, self, id](state::RuleList &list) {
            // This callback may run later than the delete was started, by which time the model can
            // be gone, hence the test of `self` inside it.
            list.remove(ids, [self, id] {
                if (self)
                    emit self->ruleDeleted(ui::idText(id));
            });
        });
    };
    const QString message = Messages::format(QStringLiteral("deleteTip"), {Messages::text(QStringLiteral("rule"))});
    confirmRuleDelete(self, &m_context->global(), message, std::move(remove));
}

void RuleListModel::move(int from, int to)
{
    // Both positions are row indexes from 0 to count - 1; dropping a row where it was, or outside
    // the list, starts no write.
    if (!m_context || from == to || from < 0 || to < 0 || from >= count() || to >= count())
        return;
    auto *db = m_context->container().service<state::DbProviders>();
    if (!db)
        return;
    onRuleList(*db, m_kind, m_profileId, ruleListWriteReport(m_context),
               [from, to](state::RuleList &list) { list.move(from, to); });
}

// The pointer leads into `m_rows` and holds until the rows next change; copy what is needed before
// any wait or write.
const Rule *RuleListModel::findRule(qint64 id) const
{
    for (const Row &row : m_rows)
        if (row.rule.id == id)
            return &row.rule;
    return nullptr;
}

const Rule *RuleListModel::findRule(const QString &id, const char *where) const
{
    const std::optional<qint64> parsed = ui::idFromText(id, where);
    // A text that is no id and an id that is not in the list both give null, so callers need one
    // test for the two.
    return parsed ? findRule(*parsed) : nullptr;
}

QVariantMap RuleListModel::rule(const QString &id) const
{
    const Rule *found = findRule(id, "RuleListModel.rule");
    return found ? ruleToMap(*found) : QVariantMap();
}

void RuleListModel::storeRule(const QVariantMap &map)
{
    // An empty map is refused here, before `ruleFromMap` is asked to read it.
    const std::optional<Rule> read = map.isEmpty() ? std::nullopt : ruleFromMap(map);
    auto *db = m_context ? m_context->container().service<state::DbProviders>() : nullptr;
    if (!read || !db) {
        // Each refusal still answers with `ruleStored`, since the dialog waits for it. The id
        // comes straight from the map because there may be no readable rule to take it from.
        emit ruleStored(map.value(QStringLiteral("id")).toString(), false);
        return;
    }
    const bool global = m_kind == QLatin1String("global") || m_kind == QLatin1String("switches");
    if (!global && !m_profileId) {
        // A profile's rule needs its profile: linked to none it could only
        // fail in the database.
        m_context->global().showResult(
            Result<void>::error(msg::noProfileForRule(), QStringLiteral("no_profile")));
        emit ruleStored(ui::idText(read->id), false);
        return;
    }
    // A rule edited in the "switches" list is stored as a global rule, since that is what the list
    // shows.
    const RuleListKind kind = global ? RuleListKind::global
                              : m_kind == QLatin1String("custom") ? RuleListKind::custom
                                                                  : RuleListKind::added;
    storeDialogRule(QPointer<RuleListModel>(this), db, &m_context->global(), kind, m_profileId, *read);
}

void RuleListModel::showWarning(const QString &id)
{
    const Rule *found = findRule(id, "RuleListModel.showWarning");
    if (!found || !m_context)
        return;
    // The text is built now and handed over by value, so the dialog does not depend on the row
    // that `found` points to.
    showRuleWarning(&m_context->global(), ruleWarningText(*found));
}

// Turning a rule off stores its id for this profile and leaves the rule itself alone, so one
// global rule can be off in one profile and on in another. Without a profile there is nowhere to
// store it, and the call does nothing.
void RuleListModel::setEnabled(const QString &text, bool enabled)
{
    const Rule *found = findRule(text, "RuleListModel.setEnabled");
    if (!m_context || !m_profileId || !found)
        return;
    const qint64 id = found->id;
    auto *db = m_context->container().service<state::DbProviders>();
    if (!db)
        return;
    state::ProfileDisabledRuleIds ids(*db, *m_profileId, ruleListWriteReport(m_context));
    if (enabled)
        ids.enable(id);
    else
        ids.disable(id);
}

} // namespace qv
