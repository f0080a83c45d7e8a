/*
 * Holds the state of the edit page of one profile and carries its changes to Save. Setting an id
 * copies the stored profile into the form's starting values and then looks up the size and age of
 * its file. A replacement configuration, from the editor or a picked file, is held in m_pending
 * until save hands it to ProfilesAction with the form's fields. The steps that wait are coroutines
 * in the unnamed namespace, started and not awaited; they hold the view model by QPointer, since
 * the page can be gone before they end, and answer through its signals.
 */
#include "ui/pages/profiles/edit_profile_view_model.h"

#include "model/web_url.h"
#include "app/actions/profiles_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "app/startup/profile_wiring.h"
#include "app/startup/runtime_areas.h"
#include "app/state/db_providers.h"
#include "core/core_facade.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/result_task.h"
#include "model/util_files.h"
#include "app/actions/common_actions.h"
#include "model/utils.h"
#include "ui/controls/context.h"
#include "ui/controls/id_text.h"
#include "ui/controls/relative_time.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>

namespace qv {

QString profileNameError(const QString &text)
{
    return text.isEmpty() ? Messages::text(QStringLiteral("profileNameNullValidationDesc")) : QString();
}

QString profileEditUrlError(const QString &text)
{
    if (text.isEmpty())
        return Messages::text(QStringLiteral("profileUrlNullValidationDesc"));
    return isWebUrl(text) ? QString() : Messages::text(QStringLiteral("profileUrlInvalidValidationDesc"));
}

QString profileIntervalError(const QString &text)
{
    if (text.isEmpty())
        return Messages::text(QStringLiteral("profileAutoUpdateIntervalNullValidationDesc"));
    // Only whether the text parses counts, and the number itself is dropped: "90" passes, while
    // "1.5", "12h" and a number past 64 bits do not.
    bool ok = false;
    (void)text.toLongLong(&ok);
    return ok ? QString() : Messages::text(QStringLiteral("profileAutoUpdateIntervalInvalidValidationDesc"));
}

QString profileFileText(qint64 size, const QDateTime &modified, const QDateTime &now)
{
    return localTrafficShow(double(size)).show() + QStringLiteral("  ·  ") + ui::relativeTimeText(modified, now);
}

namespace {

QCoro::Task<> runUpload(QPointer<EditProfileViewModel> model, GlobalState *global, std::shared_ptr<FileDialogs> dialogs)
{
    if (!dialogs) {
        global->showTipMessage(msg::noFilePicker());
        co_return;
    }
    // The lambda holds its own share of the dialogs, so they live as long as the picking does.
    std::function<QCoro::Task<std::optional<PickedFile>>()> pick = [dialogs] { return dialogs->pickFile(); };
    auto picking = global->safeRun(std::move(pick), SafeRunOptions::tipDialog());
    const std::optional<std::optional<PickedFile>> picked = co_await std::move(picking);
    // The outer optional is safeRun's and the inner one pickFile's; if either is empty, the upload
    // ends with nothing changed.
    if (!picked || !*picked)
        co_return;
    QByteArray bytes;
    try {
        auto reading = FileDialogs::readPickedFile(**picked);
        bytes = co_await std::move(reading);
    } catch (...) {
        co_return; // an unreadable file leaves the page as it was
    }
    // The page may have closed during either wait; the bytes are then dropped.
    if (model)
        model->setPending(std::move(bytes));
}

// The check of an edited text: the core's verdict (empty when it takes the
// text). A copy the home refuses to take is said in the catalogue's words,
// naming the folder; the system's reason goes to the log.
QCoro::Task<Result<QString>> checkConfigText(CoreFacade *facade, QString text)
{
    const auto &environment = facade->transport().environment();
    const QString folder = environment.tempDir ? environment.tempDir() : QString();
    auto checking = resultOf(facade->coreValidateConfigText(std::move(text)));
    Result<QString> checked = co_await std::move(checking);
    // Only a failed file write is reworded below; a verdict and every other failure go back as
    // they came.
    if (checked.isSuccess() || !isFileWriteFailure(checked.code))
        co_return checked;
    const QString shown = msg::profileNotChecked(QDir::toNativeSeparators(folder));
    qWarning().noquote() << shown << "-" << checked.message;
    co_return Result<QString>::error(shown, QStringLiteral("write_refused"));
}

// A configuration the core refuses is reported while the editor is still
// open, not at Save; when the check itself fails the failure is shown and
// the text goes through unchecked (Save's writer checks it again).
QCoro::Task<> runCheck(QPointer<EditProfileViewModel> model, GlobalState *global, CoreFacade *facade, QString text)
{
    // The text is copied into the check, because the signal below sends the same text back with
    // the answer.
    std::function<QCoro::Task<Result<QString>>()> check = [facade, text] { return checkConfigText(facade, text); };
    auto checking = global->safeRunResult(std::move(check), SafeRunOptions::tipDialog());
    const Result<QString> message = co_await std::move(checking);
    if (model)
        emit model->textChecked(text, message.isSuccess() ? *message.data : QString());
}

QCoro::Task<> runSave(QPointer<EditProfileViewModel> model, GlobalState *global, ProfilesAction *action,
                      Profile original, ProfileEdits edits, std::optional<QByteArray> bytes)
{
    // The page closes once the edits are stored; a refused file or write
    // keeps it open with them. A download of a new address goes on after the
    // page has closed, and its failure is shown then.
    std::function<void()> stored = [model] {
        if (model)
            emit model->saved();
    };
    auto saving = action->saveEditedProfile(std::move(original), std::move(edits), std::move(bytes), std::move(stored));
    const Result<void> result = co_await std::move(saving);
    // Shown through the global state and not the model, which may be gone by now.
    global->showResult(result, SafeRunOptions::tipDialog());
}

} // namespace

EditProfileViewModel::EditProfileViewModel(QObject *parent) : QObject(parent) {}
EditProfileViewModel::~EditProfileViewModel() = default;

void EditProfileViewModel::classBegin()
{
    // QML calls classBegin before it assigns properties, so the context is in place when profileId
    // arrives.
    attach(UiContext::of(this));
}

void EditProfileViewModel::attach(UiContext *context)
{
    m_context = context;
    // An id set before there was a context was only stored; its profile is read now.
    if (m_id)
        setProfileId(m_id);
}

ProfilesAction *EditProfileViewModel::action() const
{
    return m_context ? m_context->container().service<ProfilesAction>() : nullptr;
}

QString EditProfileViewModel::profileIdText() const
{
    return ui::idText(m_id);
}

void EditProfileViewModel::setProfileIdText(const QString &id)
{
    setProfileId(ui::idFromText(id, "EditProfileViewModel.profileId"));
}

void EditProfileViewModel::setProfileId(std::optional<qint64> id)
{
    // Kept even when nothing can be read yet, so that attach can come back to it.
    m_id = id;
    if (!m_context || !id)
        return;
    const std::optional<Profile> profile = findById(m_context->container().read(state::profilesProvider), *id);
    if (!profile)
        return;
    m_opened = profile;
    m_label = profile->label;
    m_displayLabel = profileDisplayLabel(*profile);
    m_url = profile->url;
    m_autoUpdate = profile->autoUpdate;
    // Whole minutes, the rest cut off: 5400 seconds give "90", and 119 seconds give "1".
    m_interval = QString::number(std::chrono::duration_cast<std::chrono::minutes>(profile->autoUpdateDuration).count());
    emit loaded();
    if (ProfilesAction *a = action()) {
        const QFileInfo info(a->profilePath(*id));
        // Without a file m_size is left alone; it starts at -1, which hasFile reads as no file.
        if (info.exists()) {
            m_size = info.size();
            m_modified = info.lastModified();
            emit fileChanged();
        }
    }
}

QString EditProfileViewModel::fileText() const
{
    // The age is counted from the moment of the call, so it moves on only when the property is
    // read again, as after fileChanged.
    return hasFile() ? profileFileText(m_size, m_modified, QDateTime::currentDateTime()) : QString();
}

void EditProfileViewModel::readConfigText()
{
    if (m_cachedText) {
        // This answer comes before the call returns, the one from the file later; a receiver has
        // to be connected beforehand.
        emit configTextRead(*m_cachedText);
        return;
    }
    ProfilesAction *a = action();
    // Being a child of the view model, the watcher goes with it, and a read that ends afterwards
    // reports to nobody.
    auto *reading = new QFutureWatcher<QString>(this);
    connect(reading, &QFutureWatcherBase::finished, this, [this, reading] {
        // The watcher is still sending its signal here, so it can't be deleted on the spot.
        reading->deleteLater();
        // An edit accepted meanwhile is newer than the file.
        if (!m_cachedText)
            m_cachedText = reading->result();
        emit configTextRead(*m_cachedText);
    });
    // The path is worked out here, before the thread starts, so the worker touches no member. An
    // empty path or a file that can't be opened reads as empty text.
    reading->setFuture(QtConcurrent::run([path = a && m_id ? a->profilePath(*m_id) : QString()] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }));
}

void EditProfileViewModel::setPending(QByteArray bytes)
{
    if (hasFile()) {
        // The file row now describes the waiting bytes. Their size has to be taken before they are
        // moved into m_pending.
        m_size = bytes.size();
        m_modified = QDateTime::currentDateTime();
    }
    m_pending = std::move(bytes);
    emit fileChanged();
}

void EditProfileViewModel::acceptText(const QString &text)
{
    // Kept twice: as text for the next opening of the editor, and as UTF-8 bytes for Save.
    m_cachedText = text;
    setPending(text.toUtf8());
}

void EditProfileViewModel::checkText(const QString &text)
{
    CoreArea *core = m_context && m_context->runtime() ? m_context->runtime()->coreArea() : nullptr;
    // With no core to ask, the text counts as taken and the answer is sent at once.
    if (!core || !core->facade) {
        emit textChecked(text, QString());
        return;
    }
    runCheck(QPointer<EditProfileViewModel>(this), &m_context->global(), core->facade.get(), text);
}

void EditProfileViewModel::upload()
{
    if (!m_context)
        return;
    // The file dialogs come with the profiles' action; without them the
    // user is told that no file can be picked.
    ProfilesAction *a = action();
    runUpload(QPointer<EditProfileViewModel>(this), &m_context->global(), a ? a->fileDialogs() : nullptr);
}

bool EditProfileViewModel::formChanged(const QString &label, const QString &url, const QString &interval,
                                       bool autoUpdate) const
{
    // The interval is compared as text, so "060" differs from "60".
    return label != m_label || (isUrl() && url != m_url) || interval != m_interval || autoUpdate != m_autoUpdate;
}

void EditProfileViewModel::save(const QString &label, const QString &url, const QString &interval, bool autoUpdate)
{
    ProfilesAction *a = action();
    if (!a)
        return;
    // Read again from the store, so that the action gets the profile as it is now and not as it
    // was when the page opened.
    std::optional<Profile> profile =
        m_id ? findById(m_context->container().read(state::profilesProvider), *m_id) : std::nullopt;
    // Gone meanwhile: the action refuses it with a message.
    if (!profile)
        profile = m_opened;
    if (!profile)
        return;
    ProfileEdits edits;
    edits.label = label;
    edits.url = url;
    edits.intervalMinutes = interval;
    edits.autoUpdate = autoUpdate;
    // m_pending is copied, not moved: after a refused save the page is still open and can save the
    // same bytes again.
    runSave(QPointer<EditProfileViewModel>(this), &m_context->global(), a, *profile, edits, m_pending);
}

} // namespace qv
