/*
 * Joins the log history to the list model. Lists from the feed, a new query and new keywords go
 * through setState, which stores the state and hands the model the filtered list. attach supplies
 * the context and starts the feed, so it has to run before an export; classBegin does it for QML.
 * The export goes its own way: it reads the history from the container and uses m_exporting to
 * keep a second one out.
 */
#include "ui/pages/logs/logs_view_model.h"

#include "app/startup/global_state.h"
#include "app/state/app_state_providers.h"
#include "core/core_event_hub.h"
#include "model/l10n/msg.h"
#include "model/util_error.h"
#include "net/profile_download.h"
#include "ui/controls/context.h"
#include "ui/pages/connections/history_feed.h"
#include "ui/pages/logs/log_export.h"
#include "ui/pages/logs/log_list_model.h"

#include <QCoro/QCoroFuture>
#include <QDate>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace qv {

LogsViewModel::LogsViewModel(QObject *parent) : QObject(parent), m_model(new LogListModel(this)) {}

// Defined here because the header only declares HistoryFeed, and deleting it through the
// unique_ptr needs the full type.
LogsViewModel::~LogsViewModel() = default;

void LogsViewModel::classBegin() { attach(UiContext::of(this)); }

void LogsViewModel::attach(UiContext *context)
{
    m_context = context;
    if (!context)
        return;
    m_feed = std::make_unique<HistoryFeed<Log>>(context->container(), state::logsProvider, FunctionTag::logs,
                                                TimerSource::current(), [this](std::vector<Log> logs) {
                                                    // Only the logs are replaced, so the query, the
                                                    // keywords and the auto-scroll choice outlast a
                                                    // delivery.
                                                    LogsState next = m_state;
                                                    next.logs = std::move(logs);
                                                    setState(std::move(next));
                                                    ++m_updates;
                                                    emit updated();
                                                });
}

QObject *LogsViewModel::model() const { return m_model; }

void LogsViewModel::setState(LogsState state)
{
    m_state = std::move(state);
    m_model->update(m_state.filteredList());
}

void LogsViewModel::setAutoScrollToEnd(bool on)
{
    if (on == m_state.autoScrollToEnd)
        return;
    // Written directly, not through setState, as it has no need to filter the rows again.
    m_state.autoScrollToEnd = on;
    emit autoScrollToEndChanged();
}

void LogsViewModel::search(const QString &query)
{
    if (query == m_state.query)
        return;
    LogsState next = m_state;
    next.query = query;
    setState(std::move(next));
}

void LogsViewModel::setKeywords(const QStringList &keywords)
{
    LogsState next = m_state;
    next.keywords.assign(keywords.begin(), keywords.end());
    if (next.keywords != m_state.keywords)
        setState(std::move(next));
}

void LogsViewModel::exportLogs()
{
    // A QCoro task starts running at the call and goes on when its handle is dropped.
    auto exporting = exportAll();
    (void)exporting; // failures are shown by the safe run
}

QCoro::Task<bool> LogsViewModel::exportAll()
{
    if (!m_context || m_exporting)
        co_return false;
    // This object may be destroyed while the coroutine is suspended. After the awaits its members
    // may be touched only if `self` is still set, and `context` is a local copy so that reading it
    // does not need the object.
    QPointer<LogsViewModel> self(this);
    UiContext *context = m_context;
    m_exporting = true;
    emit exportingChanged();
    // The whole history as it is now, not what the filter shows.
    const auto holder = context->container().read(state::logsProvider);
    // A copy, so the worker thread does not read a history that changes meanwhile.
    std::vector<Log> logs = holder ? std::vector<Log>(holder->begin(), holder->end()) : std::vector<Log>{};
    auto *dialogs = context->container().service<FileDialogs>();
    std::function<QCoro::Task<bool>()> action = [logs = std::move(logs), dialogs]() -> QCoro::Task<bool> {
        if (!dialogs)
            throw AppError(QStringLiteral("no_dialogs"), msg::noFilePicker());
        // The worker reads the closure's `logs` by reference; the await below holds the coroutine
        // until the text is built.
        auto building = QtConcurrent::run([&logs] { return logsToText(logs); });
        const QString text = co_await std::move(building);
        auto saving = dialogs->saveFile(logExportFileName(QDate::currentDate()), text.toUtf8());
        const std::optional<QString> path = co_await std::move(saving);
        co_return path.has_value();
    };
    SafeRunOptions options;
    options.title = msg::exportLogs();
    options.silent = false;
    auto running = context->global().safeRun<bool>(std::move(action), std::move(options));
    const std::optional<bool> written = co_await std::move(running);
    // No value from the safe run and a false one both count as not written.
    const bool ok = written.value_or(false);
    if (ok) {
        auto telling = context->global().dialogs().showMessageDialog(msg::tip(), msg::exportSuccess(), false);
        // Awaited before the flag is cleared, so `exporting` stays true until this wait ends.
        co_await std::move(telling);
    }
    if (self) {
        m_exporting = false;
        emit exportingChanged();
        emit exported(ok);
    }
    co_return ok;
}

} // namespace qv
