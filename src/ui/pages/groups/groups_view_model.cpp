/*
 * Keeps a row list in step with the proxy groups of one profile. Setting the context or the
 * profile runs follow(), which renews the subscriptions and fills the rows through readGroups();
 * later changes reach the rows by the listener set there. A move only passes the new order on to
 * be stored and does not touch the rows itself. Without a context, a database service or a profile
 * the list is empty.
 */
#include "ui/pages/groups/groups_view_model.h"

#include "app/startup/global_state.h"
#include "app/state/db_providers.h"
#include "app/state/profile_selectors.h"
#include "model/enum_traits.h"
#include "ui/controls/context.h"
#include "ui/controls/id_text.h"
#include "ui/pages/groups/group_editing.h"
#include "ui/pages/groups/row_list_model.h"

namespace qv {

struct GroupsViewModel::State {
    state::Subscription feed;
    state::Subscription date;
};

GroupsViewModel::GroupsViewModel(QObject *parent)
    : QObject(parent),
      m_rows(std::make_unique<groups::RowListModel>(
          QStringList{"groupId", "name", "typeName", "icon", "valid", "position"}, this)),
      m_state(std::make_unique<State>())
{
}

GroupsViewModel::~GroupsViewModel() = default;

// QML calls this before it sets the properties, so the context is in place when profileId arrives
// and setProfileId() can follow it at once.
void GroupsViewModel::classBegin()
{
    attach(UiContext::of(this));
}

void GroupsViewModel::attach(UiContext *context)
{
    m_context = context;
    follow();
}

QString GroupsViewModel::profileIdText() const
{
    return ui::idText(m_profileId);
}

void GroupsViewModel::setProfileIdText(const QString &id)
{
    setProfileId(ui::idFromText(id, "GroupsViewModel.profileId"));
}

void GroupsViewModel::setProfileId(std::optional<qint64> id)
{
    if (id == m_profileId)
        return;
    m_profileId = id;
    emit profileIdChanged();
    follow();
}

QObject *GroupsViewModel::groups() const
{
    return m_rows.get();
}

void GroupsViewModel::follow()
{
    // Both old subscriptions go first, so that after a switch of profile, or to none, no listener
    // refills the rows for the former one.
    m_state->date = {};
    m_state->feed = {};
    auto *db = m_context ? m_context->container().service<state::DbProviders>() : nullptr;
    if (!db || !m_profileId) {
        m_rows->setRows({});
        return;
    }
    m_state->feed = db->attachProxyGroups(*m_profileId);
    m_state->date = m_context->container().listen(state::customOverwriteDateProvider(*m_profileId),
                                                  [this](const CustomOverwriteDate &) { readGroups(); });
    // Fills the rows now instead of waiting for the next change.
    readGroups();
}

// Rebuilds the whole list on each change, because a row depends on more than its own group:
// validity is judged against the whole override, and position on the index and the count.
void GroupsViewModel::readGroups()
{
    if (!m_profileId)
        return;
    const CustomOverwriteDate date = m_context->container().read(state::customOverwriteDateProvider(*m_profileId));
    std::vector<groups::RowListModel::Row> rows;
    const auto n = qsizetype(date.proxyGroups.size());
    for (qsizetype i = 0; i < n; ++i) {
        const ProxyGroup &g = date.proxyGroups[size_t(i)];
        const ItemPosition position = itemPositionOf(i, n, 0, false, 0);
        rows.push_back({ui::idText(g.id),
                        {{"groupId", ui::idText(g.id)},
                         {"name", g.name},
                         {"typeName", groups::groupTypeName(g.type)},
                         {"icon", g.icon.value_or(QString())},
                         {"valid", groups::groupIsValid(g, date)},
                         {"position", enumName(position)}}});
    }
    m_rows->setRows(rows);
}

void GroupsViewModel::move(int from, int to)
{
    auto *db = m_context ? m_context->container().service<state::DbProviders>() : nullptr;
    if (!db || !m_profileId || from == to)
        return;
    // A move the database refuses goes back and says so here.
    GlobalState *global = &m_context->global();
    // The callback holds the global state and not this model, so a refusal can still be shown
    // after the page has closed.
    state::ProxyGroups(*db, *m_profileId, [global](const Result<void> &failure) { global->showResult(failure); }).move(from, to);
}

} // namespace qv
