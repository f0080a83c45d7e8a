#include "ui/pages/connections/connections_view_model.h"

#include "app/startup/app_runtime.h"
#include "app/startup/runtime_areas.h"
#include "app/state/provider_container.h"
#include "core/core_facade.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/result.h"
#include "model/util_error.h"
#include "ui/controls/context.h"
#include "ui/pages/connections/tracker_list_model.h"

#include <QCoro/QCoroFuture>
#include <QLoggingCategory>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace qv {

namespace {
Q_LOGGING_CATEGORY(lcConnectionsPage, "quorvel.ui.connections")

// What the page says of a failed fetch. Our own failures (no core, no
// answer in time) are in the catalogue's words already; a reply that could
// not be read carries the reader's detail (English, about JSON), which goes
// to the log only.
QString shownFailure(const Failure &failure)
{
    if (failure.code.isEmpty() || failure.code == QLatin1String("bad_reply"))
        return msg::connectionsNotRead();
    return failure.message;
}

QCoro::Task<> closeAllDetached(QPointer<CoreFacade> facade)
{
    try {
        if (facade) {
            auto closing = facade->coreCloseConnections();
            co_await std::move(closing);
        }
    } catch (...) {
        // Not awaited by the page: the refresh shows what the core did.
    }
}
} // namespace

ConnectionsViewModel::ConnectionsViewModel(QObject *parent) : QObject(parent), m_model(new TrackerListModel(this)) {}

ConnectionsViewModel::~ConnectionsViewModel() = default;

void ConnectionsViewModel::classBegin() { attach(UiContext::of(this)); }

void ConnectionsViewModel::attach(UiContext *context)
{
    m_context = context;
    m_timers = &TimerSource::current();
    m_model->setClock([timers = m_timers] { return timers->nowUtc().toLocalTime(); });
    if (!context)
        return;
    m_facade = context->coreFacade();
    if (m_facade)
        refresh();
}

QObject *ConnectionsViewModel::model() const { return m_model; }

void ConnectionsViewModel::setState(TrackerInfosState state)
{
    m_state = std::move(state);
    m_model->update(m_state.filteredList());
}

void ConnectionsViewModel::search(const QString &query)
{
    if (query == m_state.query)
        return;
    TrackerInfosState next = m_state;
    next.query = query;
    setState(std::move(next));
}

void ConnectionsViewModel::setKeywords(const QStringList &keywords)
{
    TrackerInfosState next = m_state;
    next.keywords.assign(keywords.begin(), keywords.end());
    if (next.keywords == m_state.keywords)
        return;
    setState(std::move(next));
}

void ConnectionsViewModel::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    emit activeChanged();
    if (m_active) {
        // What was listed may be long gone: fetch now, not after a pause.
        refresh();
    } else {
        m_timer.reset();
        m_refreshAgain = false;
    }
}

// One fetch now; while one runs, another follows it at once instead of
// running beside it. Each finished fetch arms the next one, while the page
// is active.
void ConnectionsViewModel::refresh()
{
    if (!m_facade || !m_active)
        return;
    if (m_fetching) {
        m_refreshAgain = true;
        return;
    }
    m_timer.reset();
    m_fetching = true;
    ++m_fetches;
    auto fetching = runFetch();
    (void)fetching; // runs on by itself and arms the next fetch

}

QCoro::Task<> ConnectionsViewModel::runFetch()
{
    QPointer<ConnectionsViewModel> self(this);
    QPointer<CoreFacade> facade = m_facade;
    std::vector<TrackerInfo> list;
    std::exception_ptr failure;
    try {
        if (!facade)
            throw AppError(QStringLiteral("no_core"), Messages::text(QStringLiteral("coreNotRunning")));
        auto fetching = facade->coreGetConnections();
        list = co_await std::move(fetching);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_fetching = false;
    QString error;
    if (failure) {
        // A failed fetch does not end the cycle: it is tried again, later
        // each time, and the page says why the list is stale.
        const Failure why = describeFailure(failure);
        qCWarning(lcConnectionsPage) << "fetching connections failed:" << why.message;
        error = shownFailure(why);
        ++m_failures;
    } else {
        m_failures = 0;
        auto applying = applyFetched(std::move(list));
        co_await std::move(applying);
        if (!self)
            co_return;
    }
    if (error != m_error) {
        m_error = error;
        emit errorChanged();
    }
    emit refreshed();
    // A fetch that was under way when the page went out of sight finishes,
    // but arms nothing; showing the page again starts the cycle anew.
    if (!m_active)
        co_return;
    if (m_refreshAgain) {
        m_refreshAgain = false;
        refresh();
        co_return;
    }
    auto delay = kInterval * (1 << std::min(m_failures, 5));
    delay = std::min(delay, std::chrono::duration_cast<decltype(delay)>(kMaxBackoff));
    m_timer = m_timers->startOneShot(delay, [this] { refresh(); });
}

QCoro::Task<> ConnectionsViewModel::applyFetched(std::vector<TrackerInfo> list)
{
    QPointer<ConnectionsViewModel> self(this);
    // The rows to show are picked, and their row changes worked out, on a
    // worker (with no filter that is thousands of records); the UI thread
    // only applies the changes.
    auto prepared = std::make_shared<TrackerInfosState>();
    prepared->trackerInfos = std::move(list);
    prepared->keywords = m_state.keywords;
    prepared->query = m_state.query;
    auto changes = std::make_shared<TrackerRowPlan>();
    auto planning = QtConcurrent::run([prepared, changes, shown = m_model->rows()] {
        *changes = TrackerListModel::plan(shown, prepared->filteredList());
    });
    co_await std::move(planning);
    if (!self)
        co_return;
    std::swap(m_state.trackerInfos, prepared->trackerInfos);
    // A search typed meanwhile has already been applied to the old list and
    // changed the rows: the new list is filtered by it and applied here.
    if (prepared->keywords != m_state.keywords || prepared->query != m_state.query || !m_model->apply(*changes))
        m_model->update(m_state.filteredList());
    // What the new list replaced is freed on a worker, not between two frames.
    QThreadPool::globalInstance()->start([prepared, changes] {
        prepared->trackerInfos.clear();
        *changes = {};
    });
}

void ConnectionsViewModel::closeConnection(const QString &id)
{
    auto closing = runClose(id);
    (void)closing; // refreshes the list once the core has answered
}

QCoro::Task<> ConnectionsViewModel::runClose(QString id)
{
    QPointer<ConnectionsViewModel> self(this);
    QPointer<CoreFacade> facade = m_facade;
    if (!facade)
        co_return;
    try {
        auto closing = facade->coreCloseConnection(id);
        co_await std::move(closing);
    } catch (...) {
        qCWarning(lcConnectionsPage) << "closing a connection failed:" << describeFailure(std::current_exception()).message;
        co_return;
    }
    if (self)
        refresh();
}

void ConnectionsViewModel::closeAll()
{
    // Not awaited: the refresh right after may still list connections the
    // core is closing; the next one of the cycle shows the result.
    auto closing = closeAllDetached(m_facade);
    (void)closing;
    refresh();
}

} // namespace qv
