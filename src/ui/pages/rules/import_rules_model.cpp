/*
 * Takes a rule text, pasted or read from a picked file, to the database. Both ways meet in
 * `importRead`, which checks the target and the database, then starts the coroutine that stores
 * the rules and emits `finished`. The model may be destroyed during a wait, so the coroutines hold
 * it by `QPointer` and test it after each `co_await`.
 */
#include "ui/pages/rules/import_rules_model.h"

#include "app/actions/rules_action.h"
#include "app/startup/global_state.h"
#include "app/state/db_providers.h"
#include "core/rule_import.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "net/profile_download.h"
#include "ui/controls/context.h"
#include "ui/controls/id_text.h"

#include <QPointer>

namespace qv {

namespace {

// The text and the profile id are taken by value because they must outlive the caller while the
// coroutine waits.
QCoro::Task<> storeImportedRules(QPointer<ImportRulesModel> model, state::DbProviders *db, GlobalState *global,
                                 QString text, std::optional<qint64> profileId)
{
    RulesAction action(*db);
    auto importing = action.importRules(text, profileId);
    const Result<qsizetype> imported = co_await std::move(importing);
    // The import has ended by now; without a model only the tip and the signal are dropped.
    if (!model)
        co_return;
    // Rules that were read but not stored say so; a text that holds no
    // rules is the invalid-rules tip.
    if (!imported.isSuccess())
        global->showTipMessage(imported.code == QLatin1String("write_refused")
                                   ? imported.message
                                   : Messages::text(QStringLiteral("quorvelInvalidRules")));
    // Cleared before the signal, so a slot of `finished` already sees an idle model.
    model->setBusy(false);
    emit model->finished(imported.isSuccess());
}

// The program's file picker; nothing picked ends the import quietly.
QCoro::Task<> importPickedFile(QPointer<ImportRulesModel> model, FileDialogs *dialogs)
{
    auto picking = dialogs->pickFile();
    const std::optional<PickedFile> picked = co_await std::move(picking);
    if (!model)
        co_return;
    if (!picked) {
        model->setBusy(false);
        co_return;
    }
    const Result<QString> text = readRuleImportFile(picked->path);
    // A failed read passes an empty text and false, so `importRead` shows the tip and clears the
    // busy mark set in `importFile`.
    model->importRead(text.data.value_or(QString()), text.isSuccess());
}

} // namespace

QString ImportRulesModel::profileIdText() const
{
    return ui::idText(m_profileId);
}

void ImportRulesModel::setProfileIdText(const QString &id)
{
    // "" imports into the global rules; a text that is no id nowhere.
    const std::optional<qint64> parsed = ui::idFromText(id, "ImportRulesModel.profileId");
    const bool known = id.isEmpty() || parsed;
    // Both values count: going from "" to a text that is no id leaves the parsed id empty and
    // changes only `known`.
    if (parsed == m_profileId && known == m_ownerKnown)
        return;
    m_profileId = parsed;
    m_ownerKnown = known;
    emit profileChanged();
}

void ImportRulesModel::classBegin()
{
    attach(UiContext::of(this));
}

void ImportRulesModel::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

bool ImportRulesModel::parses(const QString &text) const
{
    // Only whether parsing throws matters here; the parsed rules are dropped.
    try {
        (void)parseImportedRules(text);
        return true;
    } catch (...) {
        return false;
    }
}

void ImportRulesModel::importText(const QString &text)
{
    importRead(text, true);
}

void ImportRulesModel::importFile()
{
    if (!m_context)
        return;
    FileDialogs *dialogs = m_context->container().service<FileDialogs>();
    if (!dialogs) {
        m_context->global().showTipMessage(msg::noFilePicker());
        return;
    }
    // Set before the call, because a QCoro task runs at once up to its first real wait and could
    // clear the mark before the call returns.
    setBusy(true);
    importPickedFile(QPointer<ImportRulesModel>(this), dialogs);
}

void ImportRulesModel::importRead(const QString &text, bool readable)
{
    if (!m_context)
        return;
    if (!m_ownerKnown) {
        // A file import arrives here with the busy mark still on.
        setBusy(false);
        emit finished(false);
        return;
    }
    auto *db = m_context->container().service<state::DbProviders>();
    if (!readable || !db) {
        m_context->global().showTipMessage(Messages::text(QStringLiteral("quorvelInvalidRules")));
        setBusy(false);
        emit finished(false);
        return;
    }
    setBusy(true);
    // The id is copied now, so a later change of `profileId` does not redirect a running import.
    storeImportedRules(QPointer<ImportRulesModel>(this), db, &m_context->global(), text, m_profileId);
}

} // namespace qv
