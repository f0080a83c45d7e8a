/*
 * Lists the stored scripts for the page and hands its edits to ScriptsAction. attach connects the
 * database feed and a listener on the script list; a change runs readScripts, which rebuilds the
 * rows, so save and removeSelected never edit the rows themselves. The selection is an id kept
 * apart from the rows. Saving and deleting go on in coroutines that hold the model by QPointer,
 * because the page can close while a dialog or a write is pending.
 */
#include "ui/pages/profiles/scripts_view_model.h"

#include "app/actions/scripts_action.h"
#include "app/startup/global_state.h"
#include "app/state/db_providers.h"
#include "model/messages.h"
#include "storage/app_paths.h"
#include "ui/controls/context.h"
#include "ui/controls/id_text.h"

#include <QPointer>

namespace qv {

struct ScriptsViewModel::State {
    state::Subscription feed;
    state::Subscription list;
};

namespace {

// The parameters are taken by value, so the coroutine keeps its own copies while the dialog is
// open.
QCoro::Task<> confirmScriptDelete(QPointer<ScriptsViewModel> model, GlobalState *global,
                                  std::function<void()> remove)
{
    const QString message = Messages::format(QStringLiteral("deleteTip"), {Messages::text(QStringLiteral("script"))});
    auto asking = global->dialogs().showMessageDialog(Messages::text(QStringLiteral("tip")), message, true);
    const std::optional<bool> answer = co_await std::move(asking);
    // Both conditions matter after the wait: `remove` uses the model without checking it, and a
    // missing answer counts as a no.
    if (model && answer == std::optional<bool>(true))
        remove();
}

// The editor closes once the script is stored and stays with its text and
// the reason otherwise.
QCoro::Task<> finishSave(QPointer<ScriptsViewModel> model, QCoro::Task<Result<void>> storing)
{
    const Result<void> stored = co_await std::move(storing);
    if (model)
        emit model->saveFinished(stored.isSuccess() ? QString() : stored.message);
}

} // namespace

ScriptsViewModel::ScriptsViewModel(QObject *parent) : QAbstractListModel(parent), m_state(std::make_unique<State>()) {}
ScriptsViewModel::~ScriptsViewModel() = default;

void ScriptsViewModel::classBegin()
{
    attach(UiContext::of(this));
}

// Can be called again: the old subscriptions and action go first. With a null context, or without
// a database service, m_action stays empty, and save and removeSelected then do nothing.
void ScriptsViewModel::attach(UiContext *context)
{
    m_context = context;
    m_state->list = {};
    m_state->feed = {};
    m_action.reset();
    if (!context)
        return;
    auto &c = context->container();
    auto *db = c.service<state::DbProviders>();
    if (!db)
        return;
    m_action = std::make_unique<ScriptsAction>(*db, [](qint64 id) { return AppPaths::instance().scriptPathOf(id); });
    m_state->feed = db->attachScripts();
    m_state->list = c.listen(state::scriptsProvider, [this](const auto &) { readScripts(); });
    // Fills the rows at once instead of waiting for the first change.
    readScripts();
}

// Leaves m_selected alone, which is why removeSelected has to clear the selection itself.
void ScriptsViewModel::readScripts()
{
    const std::vector<Script> scripts = m_context->container().read(state::scriptsProvider).valueOr();
    // Whole-list replacement: the list is small and comes back whole from
    // the database.
    beginResetModel();
    m_rows.clear();
    for (const Script &s : scripts)
        m_rows.push_back(Row{s.id, s.label});
    endResetModel();
    emit countChanged();
}

int ScriptsViewModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ScriptsViewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row &row = m_rows[size_t(index.row())];
    return role == IdRole ? QVariant(ui::idText(row.id)) : role == LabelRole ? QVariant(row.label) : QVariant();
}

QHash<int, QByteArray> ScriptsViewModel::roleNames() const
{
    return {{IdRole, "scriptId"}, {LabelRole, "label"}};
}

QString ScriptsViewModel::selectedIdText() const
{
    return ui::idText(m_selected);
}

// Looks in the provider's list, not in m_rows, which hold just the id and the label. The caller
// gets its own copy, which later list changes don't touch.
std::optional<Script> ScriptsViewModel::storedScript(const QString &id, const char *where) const
{
    const std::optional<qint64> parsed = ui::idFromText(id, where);
    if (!m_context || !parsed)
        return std::nullopt;
    return findScriptById(m_context->container().read(state::scriptsProvider).valueOr(), *parsed);
}

void ScriptsViewModel::toggle(const QString &id)
{
    if (const std::optional<Script> script = storedScript(id, "ScriptsViewModel.toggle"))
        toggleId(script->id);
}

// With 3 selected, toggling 3 clears the selection and toggling 5 moves it to 5.
void ScriptsViewModel::toggleId(qint64 id)
{
    m_selected = m_selected == std::optional<qint64>(id) ? std::nullopt : std::optional<qint64>(id);
    emit selectedChanged();
}

bool ScriptsViewModel::back()
{
    if (!m_selected)
        return true;
    toggleId(*m_selected);
    return false;
}

QVariantMap ScriptsViewModel::editorContent(const QString &id) const
{
    QString title;
    // The template is the starting text for a new script, and also the fallback when a stored
    // script's content can't be read.
    QString text = scriptTemplate();
    if (const std::optional<Script> stored = storedScript(id, "ScriptsViewModel.editorContent")) {
        title = stored->label;
        if (m_action)
            text = m_action->readScriptContent(stored->id).value_or(text);
    }
    return {{QStringLiteral("title"), title}, {QStringLiteral("text"), text}};
}

QString ScriptsViewModel::nameError(const QString &id, const QString &label) const
{
    if (!m_context)
        return {};
    const auto scripts = m_context->container().read(state::scriptsProvider).valueOr();
    const auto stored = storedScript(id, "ScriptsViewModel.nameError");
    // Passes the script's present label beside the new one, or nullopt for a script that isn't
    // stored yet.
    return scriptNameError(scripts, label, stored ? std::optional<QString>(stored->label) : std::nullopt);
}

void ScriptsViewModel::save(const QString &id, const QString &title, const QString &text)
{
    if (!m_action)
        return;
    const auto stored = storedScript(id, "ScriptsViewModel.save");
    // awaitWrite turns the two callbacks into one task: `written` reports the stored script,
    // `refused` a failure. The script, title and text are captured by value, so they don't depend
    // on the caller's arguments.
    std::function<void(state::WriteFailureReport, std::function<void()>)> put =
        [action = m_action.get(), stored, title, text](state::WriteFailureReport refused, std::function<void()> written) {
            const Result<Script> saved = action->save(stored, title, text, refused, std::move(written));
            // A refusal returned by save itself goes to the same callback as a failed write, so
            // finishSave learns of both through one task.
            if (!saved.isSuccess())
                refused(Result<void>::failed(saved));
        };
    finishSave(QPointer<ScriptsViewModel>(this), state::awaitWrite(std::move(put)));
}

void ScriptsViewModel::removeSelected()
{
    if (!m_action || !m_selected)
        return;
    // The id is fixed before asking, so the script deleted is the one selected when the question
    // appeared, even if the selection moves meanwhile.
    const qint64 id = *m_selected;
    QPointer<ScriptsViewModel> self(this);
    GlobalState *global = &m_context->global();
    std::function<void()> remove = [self, id, global] {
        const Result<void> removed = self->m_action->remove(id);
        // Clears the selection only if it is still this script. If 5 was selected while the dialog
        // asked about 3, toggling 3 here would select the deleted script.
        if (self->m_selected == std::optional<qint64>(id))
            self->toggleId(id);
        global->showResult(removed);
    };
    confirmScriptDelete(self, global, std::move(remove));
}

} // namespace qv
