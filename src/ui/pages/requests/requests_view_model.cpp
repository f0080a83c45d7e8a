/*
 * Keeps the request page's rows in step with the history and the filter. The feed made in `attach`
 * hands over whole lists; these, the search text and the keywords each go through `setState`,
 * which filters the new state and passes the rows to the model. The scroll switch skips that path,
 * since it changes no row.
 */
#include "ui/pages/requests/requests_view_model.h"

#include "app/state/app_state_providers.h"
#include "ui/controls/context.h"
#include "ui/pages/connections/history_feed.h"
#include "ui/pages/connections/tracker_list_model.h"

#include <algorithm>

namespace qv {

std::vector<TrackerInfo> newestFirst(std::vector<TrackerInfo> list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

RequestsViewModel::RequestsViewModel(QObject *parent) : QObject(parent), m_model(new TrackerListModel(this)) {}

// Defined here because the header only declares `HistoryFeed`, and destroying the `unique_ptr`
// needs the complete type.
RequestsViewModel::~RequestsViewModel() = default;

void RequestsViewModel::classBegin() { attach(UiContext::of(this)); }

void RequestsViewModel::attach(UiContext *context)
{
    if (!context)
        return;
    TimerSource &timers = TimerSource::current();
    m_model->setClock([&timers] { return timers.nowUtc().toLocalTime(); });
    m_feed = std::make_unique<HistoryFeed<TrackerInfo>>(
        context->container(), state::requestsProvider, FunctionTag::requests, timers, [this](std::vector<TrackerInfo> list) {
            // Starting from a copy keeps the query, the keywords and the scroll switch; only the
            // list is replaced.
            TrackerInfosState next = m_state;
            next.trackerInfos = std::move(list);
            setState(std::move(next));
            ++m_updates;
            emit updated();
        });
}

QObject *RequestsViewModel::model() const { return m_model; }

void RequestsViewModel::setState(TrackerInfosState state)
{
    // Compared before the move below overwrites the old value.
    const bool scrollChanged = state.autoScrollToEnd != m_state.autoScrollToEnd;
    m_state = std::move(state);
    // A filtered list a, b, c is shown as c, b, a; the stored one keeps its order.
    m_model->update(newestFirst(m_state.filteredList()));
    if (scrollChanged)
        emit autoScrollToEndChanged();
}

void RequestsViewModel::setAutoScrollToEnd(bool on)
{
    if (on == m_state.autoScrollToEnd)
        return;
    m_state.autoScrollToEnd = on;
    emit autoScrollToEndChanged();
}

void RequestsViewModel::search(const QString &query)
{
    if (query == m_state.query)
        return;
    TrackerInfosState next = m_state;
    next.query = query;
    setState(std::move(next));
}

void RequestsViewModel::setKeywords(const QStringList &keywords)
{
    TrackerInfosState next = m_state;
    next.keywords.assign(keywords.begin(), keywords.end());
    if (next.keywords != m_state.keywords)
        setState(std::move(next));
}

} // namespace qv
