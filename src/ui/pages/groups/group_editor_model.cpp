/*
 * Edits one proxy group as a working copy beside a snapshot of it as loaded. Each edit changes a
 * copy of the group and hands it to update(), which stores it, rebuilds the four row lists and
 * emits groupChanged; comparing copy and snapshot tells whether there is anything to save. Rows
 * marked for removal or adding change the group after a short delay, so saving and leaving apply
 * the waiting marks first. Questions and database writes run as coroutines that can outlast the
 * editor, so they hold it by QPointer and test that after waiting.
 */
#include "ui/pages/groups/group_editor_model.h"

#include "model/l10n/msg.h"

#include "app/startup/global_state.h"
#include "app/state/db_providers.h"
#include "app/state/profile_selectors.h"
#include "model/enum_traits.h"
#include "model/messages.h"
#include "model/util_jobs.h"
#include "ui/controls/context.h"
#include "ui/controls/id_text.h"
#include "ui/pages/groups/group_editing.h"
#include "ui/pages/groups/row_list_model.h"

#include <QPointer>

#include <algorithm>

#include <map>

using namespace std::chrono_literals;

namespace qv {

using groups::RowListModel;

// What the editor works on. The rows are derived from `group`, `date` and `marked` by
// refreshLists(), which has to run after a change to one of these.
struct GroupEditorModel::State {
    explicit State(QObject *owner, TimerSource *timers)
        : debouncer(owner, timers),
          members(QStringList{"name", "subtitle", "valid", "marked", "position"}, owner),
          providers(QStringList{"name", "subtitle", "valid", "marked", "position"}, owner),
          memberOffers(QStringList{"kind", "name", "subtitle", "marked", "position"}, owner),
          providerOffers(QStringList{"kind", "name", "subtitle", "marked", "position"}, owner)
    {
    }
    ProxyGroup group = ProxyGroup::empty();
    // The group as last loaded or taken by takeSnapshot(); changed() compares `group` with it.
    ProxyGroup snapshot = ProxyGroup::empty();
    // The profile's configuration as last delivered: the source of stored groups, subtitles,
    // validity and offers.
    CustomOverwriteDate date;
    // Marked names by list ("proxies", "use") or offer kind, in marking order.
    std::map<QString, OrderedSet<QString>> marked;
    // The debouncer is the sheet's own: its waiting jobs go with the sheet.
    Debouncer debouncer;
    RowListModel members;
    RowListModel providers;
    RowListModel memberOffers;
    RowListModel providerOffers;
    // Both subscriptions belong to the profile being followed; follow() drops them before it takes
    // new ones.
    state::Subscription feed;
    state::Subscription dateWatch;
};

namespace {

const QString kProxies = QStringLiteral("proxies");
const QString kUse = QStringLiteral("use");

QString removeKey(const QString &list)
{
    // The job's key: markRemove starts the job under it and applyRemove cancels it, so both must
    // get the same text. Each list has its own, so the two do not displace each other's job.
    return list == kUse ? QStringLiteral("EditProxyProvidersViewState_handleRealRemove")
                        : QStringLiteral("EditProxiesViewState_handleRealRemove");
}

QString addKey(const QString &kind)
{
    // The kind is part of the key for the three kinds of member, so that nodes and groups marked
    // together wait as separate jobs.
    return kind == u"providers" ? QStringLiteral("AddProxyProvidersViewState_handleRealAdd")
                                : QStringLiteral("AddProxiesViewState_handleRealAdd_") + kind;
}

QString offerKindName(groups::OfferKind kind)
{
    switch (kind) {
    case groups::OfferKind::targets: return QStringLiteral("targets");
    case groups::OfferKind::groups: return QStringLiteral("groups");
    case groups::OfferKind::proxies: return QStringLiteral("proxies");
    case groups::OfferKind::providers: return QStringLiteral("providers");
    }
    return {};
}

std::optional<QString> *textField(ProxyGroup &g, const QString &field)
{
    // The result points into `g` and lives no longer than it. The group's name is not optional and
    // is handled by setText itself; an unknown field gives null.
    if (field == u"icon") return &g.icon;
    if (field == u"filter") return &g.filter;
    if (field == u"excludeFilter") return &g.excludeFilter;
    if (field == u"excludeType") return &g.excludeType;
    if (field == u"expectedStatus") return &g.expectedStatus;
    if (field == u"url") return &g.url;
    return nullptr;
}

std::optional<bool> *switchField(ProxyGroup &g, const QString &field)
{
    if (field == u"hidden") return &g.hidden;
    if (field == u"disableUDP") return &g.disableUDP;
    if (field == u"lazy") return &g.lazy;
    if (field == u"includeAllProxies") return &g.includeAllProxies;
    if (field == u"includeAllProviders") return &g.includeAllProviders;
    return nullptr;
}

std::optional<std::vector<QString>> &listField(ProxyGroup &g, const QString &list)
{
    // Any name but "use" means the members, so callers check names from outside where that
    // matters, as markRemove does.
    return list == kUse ? g.use : g.proxies;
}

state::DbProviders *dbOf(UiContext *context)
{
    return context ? context->container().service<state::DbProviders>() : nullptr;
}

QCoro::Task<std::optional<bool>> ask(GlobalState *global, QString key)
{
    // Three outcomes: true for confirmed, false for cancelled, no value for dismissed. The key is
    // taken by value because the coroutine's frame must own it while the dialog is open.
    co_return co_await global->dialogs().showMessageDialog(Messages::text(QStringLiteral("tip")), Messages::text(key),
                                                           true);
}

QCoro::Task<bool> askConfirm(GlobalState *global, QString key)
{
    const std::optional<bool> answer = co_await ask(global, std::move(key));
    // Here a dismissed question counts as a no.
    co_return answer == std::optional<bool>(true);
}

QCoro::Task<> saveThenClose(QPointer<GroupEditorModel> model)
{
    auto saving = model->save();
    // The editor may be destroyed while the write runs, so the pointer is tested again before the
    // signal.
    const bool saved = co_await std::move(saving);
    if (model && saved)
        emit model->closeRequested();
}

QCoro::Task<> leaveEditor(QPointer<GroupEditorModel> model, GlobalState *global, bool askFirst)
{
    if (askFirst) {
        auto asking = askConfirm(global, QStringLiteral("confirmExitWindow"));
        if (!co_await std::move(asking) || !model)
            co_return;
    }
    // Marks still waiting for their delay become part of the group now; otherwise changed() would
    // miss them and the editor would close without asking.
    model->applyPending();
    if (!model->changed()) {
        emit model->closeRequested();
        co_return;
    }
    // Cancel drops the edits; a dismissed question (Escape, a press beside
    // it) is no answer: the sheet and its edits stay.
    auto asking = ask(global, QStringLiteral("dataChangedSave"));
    const std::optional<bool> confirmed = co_await std::move(asking);
    if (!model || !confirmed) // the sheet went away meanwhile, or no answer
        co_return;
    if (!*confirmed) {
        emit model->closeRequested();
        co_return;
    }
    auto saving = model->save();
    const bool saved = co_await std::move(saving);
    if (model && saved)
        emit model->closeRequested();
}

QCoro::Task<> deleteGroup(QPointer<GroupEditorModel> model, GlobalState *global, state::DbProviders *db,
                          qint64 profileId, QString name)
{
    // The profile id and the name are the coroutine's own copies, so the delete does not read them
    // from an editor that may have changed or gone.
    auto asking = askConfirm(global, QStringLiteral("confirmDeleteProxyGroup"));
    if (!co_await std::move(asking) || !model)
        co_return;
    // The editor closes once the group is gone; a refused delete brings the
    // group back and keeps the editor.
    std::function<void(state::WriteFailureReport, std::function<void()>)> remove =
        [db, profileId, name](state::WriteFailureReport refused, std::function<void()> removed) {
            state::ProxyGroups(*db, profileId, std::move(refused)).remove(name, std::move(removed));
        };
    // Turns the pair of callbacks, refused and removed, into one Result that can be awaited.
    auto removing = state::awaitWrite(std::move(remove));
    const Result<void> removed = co_await std::move(removing);
    if (!model)
        co_return;
    if (!global->showResult(removed, SafeRunOptions::tipDialog()))
        co_return;
    // Closes without looking at changed(): unsaved edits go with the deleted group.
    emit model->closeRequested();
}

} // namespace

GroupEditorModel::GroupEditorModel(QObject *parent, TimerSource *timers)
    : QObject(parent), m_state(std::make_unique<State>(this, timers))
{
}

// Defined here, where State is a complete type, as the unique_ptr needs it to delete the object.
GroupEditorModel::~GroupEditorModel() = default;

void GroupEditorModel::classBegin()
{
    // Until componentComplete the setters and attach() only store their values, so QML can assign
    // the ids in any order and the group is loaded once, with both known.
    m_complete = false;
    attach(UiContext::of(this));
}

void GroupEditorModel::componentComplete()
{
    m_complete = true;
    // follow() comes first: it fills `date`, in which load() looks for the group.
    follow();
    load();
}

void GroupEditorModel::attach(UiContext *context)
{
    m_context = context;
    if (m_complete) {
        follow();
        load();
    }
}

QString GroupEditorModel::profileIdText() const
{
    // Ids cross to QML as text: a number there is a double, exact for integers only up to 2^53,
    // while the id has 64 bits.
    return ui::idText(m_profileId);
}

void GroupEditorModel::setProfileIdText(const QString &id)
{
    setProfileId(ui::idFromText(id, "GroupEditorModel.profileId"));
}

QString GroupEditorModel::groupIdText() const
{
    return ui::idText(m_groupId);
}

void GroupEditorModel::setGroupIdText(const QString &id)
{
    // A text that yields no id becomes -1, which stands for a new group.
    setGroupId(ui::idFromText(id, "GroupEditorModel.groupId").value_or(-1));
}

void GroupEditorModel::setProfileId(std::optional<qint64> id)
{
    if (id == m_profileId)
        return;
    m_profileId = id;
    emit startChanged();
    if (m_complete) {
        // Another profile means another configuration to watch, and load() then replaces the
        // working copy, unsaved edits included.
        follow();
        load();
    }
}

void GroupEditorModel::setGroupId(qint64 id)
{
    if (id == m_groupId)
        return;
    m_groupId = id;
    emit startChanged();
    // The profile is unchanged, so its subscriptions stay and the group is looked up in the
    // configuration already held.
    if (m_complete)
        load();
}

void GroupEditorModel::follow()
{
    // The old subscriptions end first, also when there is no database or profile to follow next.
    m_state->dateWatch = {};
    m_state->feed = {};
    auto *db = dbOf(m_context);
    if (!db || !m_profileId)
        return;
    m_state->feed = db->attachProxyGroups(*m_profileId);
    // The callback uses `this` unguarded, which holds as long as the subscription ends with the
    // State that owns it.
    m_state->dateWatch = m_context->container().listen(state::customOverwriteDateProvider(*m_profileId),
                                                       [this](const CustomOverwriteDate &date) {
                                                           m_state->date = date;
                                                           // A stored group opened before the list loaded.
                                                           if (loading()) {
                                                               // load() refreshes and notifies by itself. If the
                                                               // group is still not in the list, loading() stays
                                                               // true and the next delivery tries again.
                                                               load();
                                                               return;
                                                           }
                                                           // The working copy is left alone: new configuration
                                                           // data changes validity, subtitles and offers, not
                                                           // the user's edits.
                                                           refreshLists();
                                                           emit groupChanged();
                                                       });
    // Read at once, because the callers run load() right after and it needs the stored groups.
    m_state->date = m_context->container().read(state::customOverwriteDateProvider(*m_profileId));
}

void GroupEditorModel::load()
{
    // Stays in place for a new group, and also for a stored one not found yet; loading() tells the
    // two apart by the id.
    ProxyGroup start = ProxyGroup::empty();
    if (m_groupId >= 0)
        for (const ProxyGroup &g : m_state->date.proxyGroups)
            if (g.id == m_groupId)
                start = g;
    // Copy and snapshot start equal, so changed() is false after a load.
    m_state->group = start;
    m_state->snapshot = start;
    refreshLists();
    emit groupChanged();
}

const ProxyGroup &GroupEditorModel::edited() const
{
    return m_state->group;
}

// The way in for the form's edits. A group equal to the present one ends here without a signal, so
// a field writing back the value it was just given does not set off another round.
void GroupEditorModel::update(const ProxyGroup &group)
{
    // Nothing to edit before the stored group is there: an edit of the
    // empty stand-in could only be saved as a new group.
    if (group == m_state->group || loading())
        return;
    m_state->group = group;
    refreshLists();
    emit groupChanged();
}

void GroupEditorModel::takeSnapshot()
{
    // The group itself is the same, but changed() turns false, so bindings have to be told.
    m_state->snapshot = m_state->group;
    emit groupChanged();
}

bool GroupEditorModel::isNew() const
{
    return m_groupId < 0;
}

bool GroupEditorModel::loading() const
{
    return m_groupId >= 0 && m_state->group.id != m_groupId;
}

bool GroupEditorModel::changed() const
{
    // Compared by value, with no flag kept: an interval changed from 300 to 60 and back to 300
    // counts as unchanged.
    return !(m_state->group == m_state->snapshot);
}

QStringList GroupEditorModel::typeNames() const
{
    return groupTypeNames();
}

// These lists live in State, so the pointers are valid as long as this model.
QObject *GroupEditorModel::members() const { return &m_state->members; }
QObject *GroupEditorModel::providers() const { return &m_state->providers; }
QObject *GroupEditorModel::memberOffers() const { return &m_state->memberOffers; }
QObject *GroupEditorModel::providerOffers() const { return &m_state->providerOffers; }
RowListModel &GroupEditorModel::memberRows() const { return m_state->members; }
RowListModel &GroupEditorModel::memberOfferRows() const { return m_state->memberOffers; }

QVariantMap GroupEditorModel::groupMap() const
{
    const ProxyGroup &g = m_state->group;
    const auto &date = m_state->date;
    const auto members = g.proxies.value_or(std::vector<QString>{});
    const auto use = g.use.value_or(std::vector<QString>{});
    // Null optionals are shown as an empty text or an off switch. The two validity entries are
    // true for an empty list.
    return {
        {"name", g.name},
        {"typeIndex", int(g.type)},
        {"typeName", groups::groupTypeName(g.type)},
        {"icon", g.icon.value_or(QString())},
        {"iconText", groups::iconRowText(g.icon.value_or(QString()))},
        {"hidden", g.hidden.value_or(false)},
        {"disableUDP", g.disableUDP.value_or(false)},
        {"lazy", g.lazy.value_or(false)},
        {"includeAllProxies", g.includeAllProxies.value_or(false)},
        {"includeAllProviders", g.includeAllProviders.value_or(false)},
        {"filter", g.filter.value_or(QString())},
        {"excludeFilter", g.excludeFilter.value_or(QString())},
        {"excludeType", g.excludeType.value_or(QString())},
        {"expectedStatus", g.expectedStatus.value_or(QString())},
        {"url", g.url.value_or(QString())},
        {"interval", groups::numberFieldText(g.interval)},
        {"maxFailedTimes", groups::numberFieldText(g.maxFailedTimes)},
        {"memberCount", int(members.size())},
        {"providerCount", int(use.size())},
        {"membersValid", std::all_of(members.begin(), members.end(),
                                     [&](const QString &n) { return date.ruleTargets.contains(n); })},
        {"providersValid",
         std::all_of(use.begin(), use.end(), [&](const QString &n) { return date.proxyProviders.contains(n); })},
    };
}

void GroupEditorModel::setText(const QString &field, const QString &text)
{
    // Works on a copy, so that update() can compare it with the present group.
    ProxyGroup g = m_state->group;
    if (field == u"name") {
        g.name = text;
    } else if (auto *value = textField(g, field)) {
        *value = text;
    } else {
        // An unknown field changes nothing.
        return;
    }
    update(g);
}

bool GroupEditorModel::setNumber(const QString &field, const QString &text)
{
    // "30s" is refused and the old value stays; an empty text is accepted and stores null.
    if (!groups::numberFieldAccepts(text))
        return false;
    ProxyGroup g = m_state->group;
    if (field == u"interval")
        g.interval = groups::numberFieldValue(text);
    else if (field == u"maxFailedTimes")
        g.maxFailedTimes = groups::numberFieldValue(text);
    else
        return false;
    update(g);
    // Tells that the text was accepted, not that the value changed.
    return true;
}

void GroupEditorModel::toggle(const QString &field)
{
    ProxyGroup g = m_state->group;
    // Null counts as off, so the first toggle stores true; from then on the field holds true or
    // false, not null again.
    auto *value = switchField(g, field);
    if (!value)
        return;
    *value = !value->value_or(false);
    update(g);
}

void GroupEditorModel::setType(int index)
{
    // Guards the cast below: an index outside the enum would make a type that has no name.
    if (index < 0 || index >= enumCount<GroupType>())
        return;
    ProxyGroup g = m_state->group;
    g.type = GroupType(index);
    update(g);
}

void GroupEditorModel::moveEntry(const QString &list, int from, int to)
{
    ProxyGroup g = m_state->group;
    auto &entries = listField(g, list);
    // Positions outside the list leave its order as it is.
    entries = groups::movedEntry(entries.value_or(std::vector<QString>{}), from, to);
    update(g);
}

void GroupEditorModel::markRemove(const QString &list, const QString &name)
{
    // Checked here because listField would take an unknown name for the members.
    if (list != kProxies && list != kUse)
        return;
    // A name already marked is not inserted again, and then its job is not started anew either.
    if (!m_state->marked[list].insert(name))
        return;
    // Shows the row as marked at once; the group itself changes when the job runs and takes the
    // marks gathered by then.
    refreshLists();
    QPointer<GroupEditorModel> self(this);
    m_state->debouncer.call(removeKey(list), [self, list] {
        if (self)
            self->applyRemove(list);
    }, 450ms);
}

void GroupEditorModel::markAdd(const QString &kind, const QString &name)
{
    static const QStringList kinds{"targets", "groups", "proxies", "providers"};
    // The '+' keeps offers apart from list entries: "proxies" is both the member list and a kind
    // of offer, so marks to add sit under "+proxies" and marks to remove under "proxies".
    if (!kinds.contains(kind) || !m_state->marked[u'+' + kind].insert(name))
        return;
    refreshLists();
    QPointer<GroupEditorModel> self(this);
    m_state->debouncer.call(addKey(kind), [self, kind] {
        if (self)
            self->applyAdd(kind);
    }, 350ms);
}

void GroupEditorModel::applyRemove(const QString &list)
{
    // applyPending gets here ahead of the delay, so the waiting job is withdrawn.
    m_state->debouncer.cancel(removeKey(list));
    // The marks are emptied before update() rebuilds the rows, so they are not drawn as marked
    // once more.
    const OrderedSet<QString> marked = std::exchange(m_state->marked[list], {});
    if (marked.isEmpty())
        return;
    ProxyGroup g = m_state->group;
    auto &entries = listField(g, list);
    entries = groups::withoutNames(entries, std::vector<QString>(marked.begin(), marked.end()));
    update(g);
    // update() returns early when the group did not change, for instance when a marked name had
    // already left the list; the rows must still lose their marks.
    refreshLists();
}

void GroupEditorModel::applyAdd(const QString &kind)
{
    m_state->debouncer.cancel(addKey(kind));
    const OrderedSet<QString> marked = std::exchange(m_state->marked[u'+' + kind], {});
    if (marked.isEmpty())
        return;
    ProxyGroup g = m_state->group;
    // Targets, groups and proxies all go into the one member list; providers go into `use`.
    auto &entries = listField(g, kind == u"providers" ? kUse : kProxies);
    entries = groups::withNames(entries, std::vector<QString>(marked.begin(), marked.end()));
    update(g);
    refreshLists();
}

void GroupEditorModel::applyPending()
{
    // Removals run before additions, and additions go kind by kind: with a node marked first and
    // DIRECT second, DIRECT is still appended before the node.
    applyRemove(kProxies);
    applyRemove(kUse);
    for (const QString &kind : {QStringLiteral("targets"), QStringLiteral("groups"), QStringLiteral("proxies"),
                                QStringLiteral("providers")})
        applyAdd(kind);
}

void GroupEditorModel::refreshLists()
{
    const ProxyGroup &g = m_state->group;
    const auto &date = m_state->date;
    auto &marked = m_state->marked;
    const auto listRows = [&](const QString &list, bool members) {
        const auto entries = (list == kUse ? g.use : g.proxies).value_or(std::vector<QString>{});
        // Indexing creates an empty set on first use. The reference stays valid, since inserting
        // into a std::map does not move its other entries.
        const OrderedSet<QString> &set = marked[list];
        std::vector<RowListModel::Row> rows;
        for (qsizetype i = 0; i < qsizetype(entries.size()); ++i) {
            const QString &name = entries[size_t(i)];
            // A member must be a target of the configuration, a provider one of its providers.
            const bool valid = members ? date.ruleTargets.contains(name) : date.proxyProviders.contains(name);
            rows.push_back({name,
                            {{"name", name},
                             {"subtitle", members ? groups::memberSubtitle(name, date) : QString()},
                             {"valid", valid},
                             {"marked", set.contains(name)},
                             {"position", enumName(itemPositionOf(i, entries, set))}}});
        }
        return rows;
    };
    m_state->members.setRows(listRows(kProxies, true));
    m_state->providers.setRows(listRows(kUse, false));

    const auto offerRows = [&](const std::vector<groups::Offer> &offers) {
        std::vector<RowListModel::Row> rows;
        // Positions are counted within each kind's own section.
        for (size_t i = 0; i < offers.size(); ++i) {
            const QString kind = offerKindName(offers[i].kind);
            const OrderedSet<QString> &set = marked[u'+' + kind];
            // The offers of the same kind, in order. With DIRECT, REJECT and group G on offer, G
            // is third overall but stands at 0 in its own section.
            std::vector<QString> section;
            qsizetype at = 0;
            for (const auto &o : offers)
                if (o.kind == offers[i].kind) {
                    if (o.name == offers[i].name)
                        at = qsizetype(section.size());
                    section.push_back(o.name);
                }
            // The kind is part of the row's key because a node and a group may share a name:
            // "groups/HK" and "proxies/HK" are two rows.
            rows.push_back({kind + u'/' + offers[i].name,
                            {{"kind", kind},
                             {"name", offers[i].name},
                             {"subtitle", offers[i].subtitle},
                             {"marked", set.contains(offers[i].name)},
                             {"position", enumName(itemPositionOf(at, section, set))}}});
        }
        return rows;
    };
    m_state->memberOffers.setRows(offerRows(groups::memberOffers(g, date)));
    std::vector<QString> providerNames(date.proxyProviders.begin(), date.proxyProviders.end());
    m_state->providerOffers.setRows(offerRows(groups::providerOffers(g, providerNames)));
}

QCoro::Task<bool> GroupEditorModel::save()
{
    // Comes before the group is copied below, so marks still waiting for their delay are stored
    // too.
    applyPending();
    auto *db = dbOf(m_context);
    if (!db)
        co_return false;
    // Kept as a local: the editor may be gone when a wait ends, so after the first co_await this
    // coroutine uses locals and no members.
    GlobalState *global = &m_context->global();
    // Enter in the form before the stored group arrived: nothing of it is
    // there to save yet, and the user is told so.
    if (loading()) {
        global->showTipMessage(msg::proxyGroupLoading());
        co_return false;
    }
    // A copy, so edits made while the write runs do not reach what is being stored.
    ProxyGroup group = m_state->group;
    if (group.name.isEmpty()) {
        auto telling = global->dialogs().showMessageDialog(Messages::text(QStringLiteral("tip")),
                                                           Messages::text(QStringLiteral("proxyGroupNameEmpty")), false);
        co_await std::move(telling);
        co_return false;
    }
    if (!m_profileId)
        co_return false;
    // The new id goes to the copy alone. After a refused write the working group still has -1, and
    // the next try makes another id.
    if (group.id == -1)
        group.id = newTimeBasedId();
    // The editor closes once the group is stored; a name already taken, or a
    // write the database refuses, keeps it open with its edits.
    std::function<void(state::WriteFailureReport, std::function<void()>)> put =
        [db, profileId = *m_profileId, group](state::WriteFailureReport refused, std::function<void()> written) {
            // A false return is reported through `refused`, so the wait below ends with the
            // duplicate-name message. `refused` is copied into ProxyGroups, not moved, because it
            // may be needed again here.
            if (!state::ProxyGroups(*db, profileId, refused).put(group, std::move(written)))
                refused(Result<void>::error(Messages::text(QStringLiteral("proxyGroupNameDuplicate")),
                                            QStringLiteral("name_taken")));
        };
    auto storing = state::awaitWrite(std::move(put));
    const Result<void> stored = co_await std::move(storing);
    if (stored.isSuccess())
        co_return true;
    // Reached after a taken name or a failed write: the user sees the result's message, and false
    // keeps the editor open.
    auto telling = global->dialogs().showMessageDialog(Messages::text(QStringLiteral("tip")), stored.message, false);
    co_await std::move(telling);
    co_return false;
}

void GroupEditorModel::saveAndClose()
{
    // A QCoro task starts at once and runs on after its Task object is dropped, so nothing has to
    // wait for it here.
    saveThenClose(QPointer<GroupEditorModel>(this));
}

void GroupEditorModel::requestExit(bool askFirst)
{
    if (!m_context)
        return;
    leaveEditor(QPointer<GroupEditorModel>(this), &m_context->global(), askFirst);
}

void GroupEditorModel::removeGroup()
{
    auto *db = dbOf(m_context);
    // A new group is not in the database, and one still loading has no snapshot to take the name
    // from.
    if (!db || !m_profileId || isNew() || loading())
        return;
    // The group this editor was opened on, by the name it is stored under:
    // the name field may hold an edit that was never saved.
    QString stored = m_state->snapshot.name;
    // The configuration's present name wins over the snapshot's, found by id. For a group stored
    // as "HK" with "Asia" typed in the form, "HK" is deleted.
    for (const ProxyGroup &g : m_state->date.proxyGroups)
        if (g.id == m_groupId)
            stored = g.name;
    deleteGroup(QPointer<GroupEditorModel>(this), &m_context->global(), db, *m_profileId, stored);
}

} // namespace qv
