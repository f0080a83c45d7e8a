/*
 * Searches the stored icon records for the typed text and lists the URLs found. A new text is
 * announced at once but searched through the debouncer, while attaching a context or finishing the
 * QML component searches directly. Each search empties the list, takes a new generation number and
 * waits for the database in a coroutine; only the newest search may fill the list and emit
 * searched().
 */
#include "ui/pages/groups/icon_search_model.h"

#include "app/state/db_providers.h"
#include "model/util_jobs.h"
#include "model/web_url.h"
#include "storage/daos.h"
#include "ui/controls/context.h"
#include "ui/pages/groups/group_editing.h"
#include "ui/pages/groups/row_list_model.h"

#include <QPointer>

namespace qv {

struct IconSearchModel::State {
    State(QObject *owner, TimerSource *timers) : debouncer(owner, timers), records(QStringList{"url"}, owner) {}
    Debouncer debouncer;
    groups::RowListModel records;
};

namespace {

// The text is taken by value because the coroutine outlives the call that started it. `show`
// captures the bare model pointer, so the QPointer must be checked after the wait and before
// calling it.
QCoro::Task<> searchIconRecords(QPointer<IconSearchModel> model, AppDatabase *db, QString text,
                                std::function<void(std::vector<IconRecord>)> show)
{
    auto asking = db->iconRecords().search(text);
    std::vector<IconRecord> found = co_await std::move(asking);
    if (model)
        show(std::move(found));
}

} // namespace

IconSearchModel::IconSearchModel(QObject *parent, TimerSource *timers)
    : QObject(parent), m_state(std::make_unique<State>(this, timers))
{
}

IconSearchModel::~IconSearchModel() = default;

void IconSearchModel::classBegin()
{
    m_context = UiContext::of(this);
}

// Waits for the component to be complete so that the first search uses the text set in QML, not
// the empty default.
void IconSearchModel::componentComplete()
{
    search();
}

void IconSearchModel::attach(UiContext *context)
{
    m_context = context;
    search();
}

void IconSearchModel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
    QPointer<IconSearchModel> self(this);
    m_state->debouncer.call(QStringLiteral("_IconEditDialogState_search"), [self] {
        if (self)
            self->search();
    });
}

QVariantMap IconSearchModel::previewLook(double progress) const
{
    const groups::PreviewLook look = groups::previewLook(progress);
    return {{QStringLiteral("gap"), look.gap}, {QStringLiteral("opacity"), look.opacity},
            {QStringLiteral("scale"), look.scale}};
}

// Judges the current text directly, so it does not wait for the debounced search.
bool IconSearchModel::previewable() const
{
    return isWebUrl(m_text);
}

QObject *IconSearchModel::records() const
{
    return &m_state->records;
}

groups::RowListModel &IconSearchModel::recordRows() const
{
    return m_state->records;
}

void IconSearchModel::search()
{
    // Without a database this returns before the rows or the generation change.
    auto *db = m_context ? m_context->container().service<state::DbProviders>() : nullptr;
    if (!db)
        return;
    m_state->records.setRows({});
    const quint64 generation = ++m_generation;
    searchIconRecords(QPointer<IconSearchModel>(this), &db->database(), m_text,
                      [this, generation](std::vector<IconRecord> found) {
                          // Answers may come out of order: if search 1 ends after search 2 has
                          // started, 1 differs from the current 2 and its records are dropped,
                          // with neither the count nor the signal.
                          if (generation != m_generation) // a newer search is under way
                              return;
                          std::vector<groups::RowListModel::Row> rows;
                          for (const IconRecord &r : found)
                              rows.push_back({r.url, {{"url", r.url}}});
                          m_state->records.setRows(rows);
                          ++m_searches;
                          emit searched();
                      });
}

} // namespace qv
