/*
 * Drives the backup page between QML and the app's state and backup service. The account and
 * loading flag are copied from container providers by listeners, and setters write only to the
 * providers, so a change comes back to the page through those listeners. Each of the four flows
 * wraps a helper coroutine in a function object and gives it to runFlow, which shows progress,
 * runs it under the loading flag and reports the end. The helpers turn failed results into
 * exceptions for runFlow to have shown. Coroutines may outlive the page, so they check a QPointer
 * after waiting. attach must have supplied a context before a flow can run.
 */
#include "ui/pages/backup/backup_view_model.h"

#include "app/actions/backup_action.h"
#include "app/startup/global_state.h"
#include "app/state/app_state_providers.h"
#include "app/state/settings_providers.h"
#include "model/enum_traits.h"
#include "model/l10n/msg.h"
#include "model/util_error.h"
#include "net/profile_download.h"
#include "storage/app_paths.h"
#include "storage/webdav_client.h"
#include "ui/controls/context.h"
#include "ui/pages/backup/backup_form.h"
#include "ui/shell/file_picker.h"

#include <QGuiApplication>

#include <algorithm>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

namespace qv {

namespace {

// Takes its arguments by value because they must last across each co_await. Throwing reports a
// failure; false means it ended with nothing to report, so no success dialog follows.
QCoro::Task<bool> produceAndSave(BackupAction *action, FilePickerBackend *files, QString startDir,
                                 BackupProgress progress)
{
    auto producing = action->produceBackupArchive(progress);
    const Result<QString> archive = co_await std::move(producing);
    if (!archive.isSuccess())
        throw AppError(archive.code, archive.message);
    if (!archive.data || archive.data->isEmpty())
        co_return false;
    // The archive already exists when the dialog opens, so saveArchive has to run on a cancelled
    // pick too; returning early here would leave the temporary file behind.
    auto asking = files->pickSavePath(startDir, BackupAction::backupFileName());
    const std::optional<QString> target = co_await std::move(asking);
    // Saving, or only deleting the temporary archive when the user cancelled.
    auto saving = action->saveArchive(*archive.data, target);
    const Result<void> saved = co_await std::move(saving);
    if (!saved.isSuccess())
        throw AppError(saved.code, saved.message);
    // A cancelled save succeeds as a result but has no target, so it answers false.
    co_return target.has_value();
}

// Needs takeBackupFile to have succeeded first: restore is given no path and works on the file
// held by the action.
QCoro::Task<bool> restoreHeldArchive(BackupAction *action, RestoreOption option, BackupProgress progress)
{
    auto restoring = action->restore(option, progress);
    const Result<void> restored = co_await std::move(restoring);
    if (!restored.isSuccess())
        throw AppError(restored.code, restored.message);
    co_return true;
}

QCoro::Task<bool> uploadFresh(BackupAction *action, std::shared_ptr<DavClient> client, BackupProgress progress)
{
    auto uploading = action->uploadBackup(std::move(client), progress);
    const Result<void> uploaded = co_await std::move(uploading);
    if (!uploaded.isSuccess())
        throw AppError(uploaded.code, uploaded.message);
    co_return true;
}

QCoro::Task<bool> downloadAndRestore(BackupAction *action, std::shared_ptr<DavClient> client, RestoreOption option,
                                     BackupProgress progress)
{
    auto restoring = action->restoreFromDav(std::move(client), option, progress);
    const Result<void> restored = co_await std::move(restoring);
    if (!restored.isSuccess())
        throw AppError(restored.code, restored.message);
    co_return true;
}

// Only the exact index of onlyProfiles selects it; any other number, such as -1 or 7, falls back
// to all.
RestoreOption restoreOptionOf(int index)
{
    return index == int(RestoreOption::onlyProfiles) ? RestoreOption::onlyProfiles : RestoreOption::all;
}

} // namespace

struct BackupViewModel::State {
    std::vector<state::Subscription> subscriptions;
    // Created with the state, so the constructor can connect to its signal and the readers need no
    // null check.
    std::unique_ptr<DavConnection> connection = std::make_unique<DavConnection>();
    // Empty until setFilePicker hands one in or picker() builds the default.
    std::shared_ptr<FilePickerBackend> picker;
    // The account last read from the provider. readAccount compares against it to decide whether
    // to signal, so nothing else may modify it.
    std::optional<DAVProps> account;
    // Filled only when picker() builds the default picker; with one handed in it stays empty.
    QString saveDir; // where the save dialog starts
};

BackupViewModel::BackupViewModel(QObject *parent) : QObject(parent), m_state(std::make_unique<State>())
{
    connect(m_state->connection.get(), &DavConnection::connectedChanged, this, &BackupViewModel::connectionChanged);
}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
BackupViewModel::~BackupViewModel() = default;

void BackupViewModel::classBegin()
{
    attach(UiContext::of(this));
}

// May be called again with another context: the old subscriptions are dropped first. With a null
// context no listener is registered, so readAccount and readLoading can use m_context unchecked.
void BackupViewModel::attach(UiContext *context)
{
    m_context = context;
    m_state->subscriptions.clear();
    if (!context)
        return;
    auto &c = context->container();
    m_state->subscriptions.push_back(c.listen(state::davSettingProvider, [this](const auto &) { readAccount(); }));
    m_state->subscriptions.push_back(c.listen(state::appSettingProvider, [this](const auto &) { emit strategyChanged(); }));
    m_state->subscriptions.push_back(
        c.listen(state::loadingProvider(LoadingTag::backup_restore), [this](const auto &) { readLoading(); }));
    // The listeners cover later changes; these reads fetch what was set before the page attached.
    readAccount();
    readLoading();
    // The strategy has no cached copy here, so the signal alone makes QML read it from the
    // container again.
    emit strategyChanged();
}

void BackupViewModel::setFilePicker(std::shared_ptr<FilePickerBackend> picker)
{
    m_state->picker = std::move(picker);
}

void BackupViewModel::readAccount()
{
    std::optional<DAVProps> account = m_context->container().read(state::davSettingProvider);
    // A new client for every change; the server is asked again unless only
    // the file name changed.
    m_state->connection->apply(account);
    // Comes after apply, so the connection sees each notification, while QML hears only of a real
    // difference.
    if (account == m_state->account)
        return;
    m_state->account = std::move(account);
    emit accountChanged();
}

void BackupViewModel::readLoading()
{
    const bool loading = m_context->container().read(state::loadingProvider(LoadingTag::backup_restore));
    if (loading == m_loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

bool BackupViewModel::bound() const
{
    return m_state->account.has_value();
}

QString BackupViewModel::address() const
{
    return m_state->account ? m_state->account->uri : QString();
}

QString BackupViewModel::fileName() const
{
    return m_state->account ? m_state->account->fileName : QString();
}

QString BackupViewModel::connection() const
{
    return backup_page::connectionName(m_state->connection->connected());
}

int BackupViewModel::restoreStrategy() const
{
    if (!m_context)
        return 0;
    return int(m_context->container().read(state::appSettingProvider).restoreStrategy);
}

QString BackupViewModel::addressError(const QString &text) const
{
    return backup_page::davAddressError(text);
}

bool BackupViewModel::addressInClear(const QString &text) const
{
    return backup_page::davAddressInClear(text);
}

QString BackupViewModel::fileNameError(const QString &text) const
{
    return backup_page::davFileNameError(text);
}

// Empty when no account is bound. The file name is left out because it is changed through
// setFileName, not this dialog.
QVariantMap BackupViewModel::account() const
{
    if (!m_state->account)
        return {};
    return {{QStringLiteral("uri"), m_state->account->uri},
            {QStringLiteral("user"), m_state->account->user},
            {QStringLiteral("password"), m_state->account->password}};
}

// Checks the fields again rather than relying on the dialog, and changes nothing when it answers
// false. An http address passes, since addressInClear only informs. The new account reaches
// m_state through the provider's listener.
bool BackupViewModel::saveAccount(const QString &uri, const QString &user, const QString &password)
{
    if (!m_context || !backup_page::davAddressError(uri).isEmpty() || user.isEmpty() || password.isEmpty())
        return false;
    m_context->container().set(state::davSettingProvider, std::optional<DAVProps>(backup_page::savedDavAccount(
                                                              uri, user, password, m_state->account)));
    return true;
}

void BackupViewModel::deleteAccount()
{
    if (m_context)
        m_context->container().set(state::davSettingProvider, std::optional<DAVProps>());
}

bool BackupViewModel::setFileName(const QString &name)
{
    if (!m_context || !m_state->account || !backup_page::davFileNameError(name).isEmpty())
        return false;
    // Edit a copy: changing m_state->account in place would make readAccount find both values
    // equal and skip accountChanged.
    DAVProps props = *m_state->account;
    props.fileName = name;
    m_context->container().set(state::davSettingProvider, std::optional<DAVProps>(props));
    return true;
}

void BackupViewModel::setRestoreStrategy(int index)
{
    // The range is checked before the cast to the enum: with strategies 0 and 1, both -1 and 2 are
    // ignored.
    if (!m_context || index < 0 || index >= int(enumValues<RestoreStrategy>().size()))
        return;
    auto &c = m_context->container();
    // The provider holds all app settings as one value, so read it whole and change one field;
    // otherwise the others would be lost.
    AppSettingProps app = c.read(state::appSettingProvider);
    app.restoreStrategy = RestoreStrategy(index);
    c.set(state::appSettingProvider, app);
}

void BackupViewModel::setProgress(bool running, double progress)
{
    if (running == m_running && progress == m_progress)
        return;
    m_running = running;
    m_progress = progress;
    emit progressChanged();
}

// Throws instead of returning null. Inside a flow that becomes the failure shown; a caller outside
// one, like localRestore, must catch it.
BackupAction *BackupViewModel::action() const
{
    BackupAction *action = m_context ? m_context->container().service<BackupAction>() : nullptr;
    if (!action)
        throw AppError(QStringLiteral("missing_collaborator"), msg::backupsNotAvailable());
    return action;
}

// Built on first use and then kept, together with the window chosen at that moment.
FilePickerBackend *BackupViewModel::picker()
{
    if (!m_state->picker) {
        // The system dialogs over the window the user works in.
        auto *window = qobject_cast<QQuickWindow *>(QGuiApplication::focusWindow());
        // The focus window can be null or not a Qt Quick one; then the first Qt Quick top-level
        // window serves, and if there is none the picker gets null.
        if (!window)
            for (QWindow *w : QGuiApplication::topLevelWindows())
                if ((window = qobject_cast<QQuickWindow *>(w)))
                    break;
        const auto downloads = [] { return AppPaths::instance().downloadsDirPath(); };
        m_state->picker = std::make_shared<QmlFilePicker>(qmlEngine(this), window, downloads);
        m_state->saveDir = downloads().value_or(QString());
    }
    return m_state->picker.get();
}

QCoro::Task<bool> BackupViewModel::runFlow(QString name, QString title, std::function<QCoro::Task<bool>()> flow)
{
    if (!m_context)
        co_return false;
    GlobalState *global = &m_context->global();
    QPointer<BackupViewModel> self(this);
    // The size is unknown until the sink reports a total, hence -1.
    setProgress(true, -1);
    auto running = global->safeRunWithLoading<bool>(std::move(flow), LoadingTag::backup_restore, title, false);
    const std::optional<bool> done = co_await std::move(running);
    // An empty answer counts as not done, like a flow that returned false.
    const bool ok = done.value_or(false);
    // The page may have been destroyed during the wait. Past this point only self, after its
    // check, and the locals may be used, no members.
    if (self) {
        self->setProgress(false, -1);
        emit self->flowFinished(name, ok);
    }
    if (ok) {
        // Read now, not before the flow: a restore may have brought back
        // another language, and title and text must be of the same one.
        const bool backup = name.endsWith(QLatin1String("Backup"));
        // The name's ending picks the words: "remoteBackup" gives the backup texts,
        // "remoteRestore" the restore ones. A new backup flow must keep that ending.
        auto telling = global->dialogs().showMessageDialog(backup ? msg::backup() : msg::restore(),
                                                           backup ? msg::backupSuccess() : msg::restoreSuccess(), false);
        co_await std::move(telling);
    }
    co_return ok;
}

BackupProgress BackupViewModel::progressSink()
{
    QPointer<BackupViewModel> self(this);
    return [self](BackupStep, qint64 done, qint64 total) {
        // 50 of 200 bytes gives 0.25, 300 of 200 is held at 1, and a total of 0 gives -1, which
        // also avoids dividing by zero.
        if (self)
            self->setProgress(true, total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : -1);
    };
}

QCoro::Task<bool> BackupViewModel::localBackup()
{
    QPointer<BackupViewModel> self(this);
    const BackupProgress progress = progressSink();
    // A plain lambda that calls a coroutine with copies. Were it a coroutine itself, it would read
    // its captures from the function object, which may be gone after the first suspension.
    std::function<QCoro::Task<bool>()> flow = [self, progress] {
        if (!self)
            throw AppError(QStringLiteral("cancelled"), QStringLiteral("The page was closed"));
        // Must stay a statement of its own: picker() may fill saveDir, and the order in which call
        // arguments are evaluated is not fixed.
        FilePickerBackend *files = self->picker();
        return produceAndSave(self->action(), files, self->m_state->saveDir, progress);
    };
    return runFlow(QStringLiteral("localBackup"), msg::backup(), std::move(flow));
}

QCoro::Task<bool> BackupViewModel::localRestore(int option)
{
    QPointer<BackupViewModel> self(this);
    if (!m_context)
        co_return false;
    GlobalState *global = &m_context->global();
    // The picked file becomes the backup file before the restore starts, so
    // a cancelled pick leaves the backup file as it was.
    auto picking = picker()->pickFile();
    const std::optional<PickedFile> picked = co_await std::move(picking);
    if (!self || !picked)
        co_return false;
    BackupAction *backup = nullptr;
    // This runs before runFlow, so nothing else would show the exception.
    try {
        backup = action();
    } catch (...) {
        SafeRunOptions shown;
        shown.title = msg::restore();
        shown.silent = false;
        global->showResult(Result<void>::error(std::current_exception()), shown);
        co_return false;
    }
    auto taking = backup->takeBackupFile(picked->path);
    const Result<void> taken = co_await std::move(taking);
    if (!taken.isSuccess()) {
        SafeRunOptions shown;
        shown.title = msg::restore();
        shown.silent = false;
        global->showResult(taken, shown);
        if (self)
            emit self->flowFinished(QStringLiteral("localRestore"), false);
        co_return false;
    }
    // progressSink and runFlow are members, so the page must still exist here.
    if (!self)
        co_return false;
    const BackupProgress progress = progressSink();
    const RestoreOption chosen = restoreOptionOf(option);
    // Captures the action rather than the page, so the restore itself does not depend on the page
    // staying open.
    std::function<QCoro::Task<bool>()> flow = [backup, chosen, progress] {
        return restoreHeldArchive(backup, chosen, progress);
    };
    auto running = runFlow(QStringLiteral("localRestore"), msg::restore(), std::move(flow));
    co_return co_await std::move(running);
}

QCoro::Task<bool> BackupViewModel::remoteBackup()
{
    QPointer<BackupViewModel> self(this);
    const BackupProgress progress = progressSink();
    // The client of the account as it is now; a change meanwhile serves later transfers.
    std::shared_ptr<DavClient> client = m_state->connection->client();
    std::function<QCoro::Task<bool>()> flow = [self, client, progress] {
        if (!self)
            throw AppError(QStringLiteral("cancelled"), QStringLiteral("The page was closed"));
        // davClient and action are called inside the flow so that a missing account or service is
        // shown as its failure.
        return uploadFresh(self->action(), self->davClient(client), progress);
    };
    return runFlow(QStringLiteral("remoteBackup"), msg::backup(), std::move(flow));
}

QCoro::Task<bool> BackupViewModel::remoteRestore(int option)
{
    QPointer<BackupViewModel> self(this);
    const BackupProgress progress = progressSink();
    std::shared_ptr<DavClient> client = m_state->connection->client();
    // Option and client are both fixed before the flow starts, so later changes on the page do not
    // affect this restore.
    const RestoreOption chosen = restoreOptionOf(option);
    std::function<QCoro::Task<bool>()> flow = [self, client, chosen, progress] {
        if (!self)
            throw AppError(QStringLiteral("cancelled"), QStringLiteral("The page was closed"));
        return downloadAndRestore(self->action(), self->davClient(client), chosen, progress);
    };
    return runFlow(QStringLiteral("remoteRestore"), msg::restore(), std::move(flow));
}

// Passes the client through, turning null, as when no account is bound, into an error the user can
// read.
std::shared_ptr<DavClient> BackupViewModel::davClient(std::shared_ptr<DavClient> client) const
{
    if (!client)
        throw AppError(QStringLiteral("webdav_address"), msg::pleaseBindWebDAV());
    return client;
}

} // namespace qv
