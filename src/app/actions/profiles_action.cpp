/*
 * Carries a user's change to a profile from the gesture to the database and, where configuration
 * is involved, to the profile's file. Fetching and file writes go through a shared downloader,
 * list changes through the providers' container, and failures travel back to the caller as
 * results. The longer operations are coroutines that can outlive the action object, so a QPointer
 * taken at their start tells after an await whether members may still be used. Each await is also
 * a point where the list may have changed, which is why state is read again instead of being
 * carried across. The file dialogs and the removal hooks are set from outside and may be unset.
 */
#include "app/actions/profiles_action.h"

#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/result_task.h"
#include "model/util_files.h"
#include "storage/app_database.h"
#include "storage/daos.h"

#include <algorithm>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace qv {

namespace {

// The outcome of one pick. A cancelled pick is a success with `file` empty, so callers must test
// `file` before they use `bytes`.
struct PickedBytes {
    std::optional<PickedFile> file; // none: the user cancelled
    QByteArray bytes;
};

// Picking and reading belong together: a file that cannot be read must be
// reported like a picker failure, not dropped by a caller that only started
// the action.
QCoro::Task<Result<PickedBytes>> pickAndRead(std::shared_ptr<FileDialogs> dialogs)
{
    if (!dialogs)
        co_return Result<PickedBytes>::error(msg::noFilePicker(),
                                             QStringLiteral("no_file_picker"));
    // `dialogs` was passed by value and lives in the coroutine's frame, which keeps the object
    // alive through both awaits even if setFileDialogs replaces it meanwhile.
    auto picking = dialogs->pickFile();
    std::optional<PickedFile> file = co_await std::move(picking);
    PickedBytes picked;
    if (!file)
        co_return Result<PickedBytes>::success(std::move(picked));
    auto reading = FileDialogs::readPickedFile(*file);
    picked.bytes = co_await std::move(reading);
    // Moved only now, because the read above was started on `*file` and had to finish first.
    picked.file = std::move(file);
    co_return Result<PickedBytes>::success(std::move(picked));
}

// A task that ends at once with the missing-picker error. The scan lambda in addProfileFromQrImage
// is a plain function that returns a task, not a coroutine, so its early exit needs a task of the
// same type.
QCoro::Task<Result<std::optional<QString>>> noPickerResult()
{
    co_return Result<std::optional<QString>>::error(msg::noFilePicker(),
                                                    QStringLiteral("no_file_picker"));
}

} // namespace

ProfilesAction::ProfilesAction(GlobalState &global, state::DbProviders &providers, ProfileDownloader &downloader,
                               QObject *parent)
    : QObject(parent), m_global(global), m_providers(providers), m_downloader(downloader)
{
}

void ProfilesAction::showProfilesPage()
{
    // Overlaid pages are popped before the switch, otherwise the profiles page would come up
    // beneath them. Having no navigator is allowed and skips this step.
    if (Navigator *navigator = m_global.navigator(); navigator && navigator->canPop())
        navigator->popToFirst();
    m_global.toPage(PageLabel::profiles);
}

QCoro::Task<Result<Profile>> ProfilesAction::addProfileFromUrl(QString url)
{
    QPointer<ProfilesAction> self(this);
    showProfilesPage();
    // The job captures this pointer and not the action, so it does not depend on the action while
    // it runs; the downloader itself must outlive the job.
    ProfileDownloader *downloader = &m_downloader;
    // The downloader throws for a refused download; here it becomes the
    // result, shown under "Add Profile".
    std::function<QCoro::Task<Result<Profile>>()> download = [downloader, url] {
        return resultOf(downloader->fetchProfile(newProfile(QString(), url)));
    };
    auto run = m_global.safeRunResult(std::move(download), addProfileDisplay());
    Result<Profile> added = co_await std::move(run);
    // Storing goes through the member `m_providers`, so it happens only while the action exists.
    // The caller gets the result in either case.
    if (self && added.isSuccess())
        state::putProfileAndSelect(m_providers, *added.data);
    co_return added;
}

SafeRunOptions ProfilesAction::addProfileDisplay()
{
    SafeRunOptions options;
    options.title = Messages::text(QStringLiteral("addProfile"));
    options.silent = false;
    GlobalState *global = &m_global;
    // Both callbacks capture the global state instead of the action, so the indicator is switched
    // off even when the action is destroyed during the download.
    options.onStart = [global] { global->loadingFlags().start(LoadingTag::profiles); };
    options.onEnd = [global] { global->loadingFlags().stop(LoadingTag::profiles); };
    return options;
}

QCoro::Task<Result<Profile>> ProfilesAction::addProfileFromFile()
{
    QPointer<ProfilesAction> self(this);
    std::shared_ptr<FileDialogs> dialogs = m_dialogs;
    std::function<QCoro::Task<Result<PickedBytes>>()> pick = [dialogs] { return pickAndRead(dialogs); };
    // A missing picker or an unreadable file is shown in the tip dialog,
    // before any page change.
    auto picking = m_global.safeRunResult(std::move(pick), SafeRunOptions::tipDialog());
    const Result<PickedBytes> picked = co_await std::move(picking);
    if (!picked.isSuccess())
        co_return Result<Profile>::failed(picked);
    // The default result counts as a success but has no data, so a caller has to check `data` as
    // well as isSuccess().
    if (!self || !picked.data->file)
        co_return Result<Profile>{}; // cancelled: nothing added, nothing failed

    showProfilesPage();
    const PickedFile &file = *picked.data->file;
    // A picker may give a path without a name: an empty name with the path /tmp/home.yaml gives
    // the label home.yaml.
    const QString label = file.name.isEmpty() ? QFileInfo(file.path).fileName() : file.name;
    const QByteArray bytes = picked.data->bytes;
    ProfileDownloader *downloader = &m_downloader;
    std::function<QCoro::Task<Result<Profile>>()> save = [downloader, label, bytes] {
        return resultOf(downloader->saveProfileFile(newProfile(label), bytes));
    };
    auto run = m_global.safeRunResult(std::move(save), addProfileDisplay());
    Result<Profile> added = co_await std::move(run);
    if (self && added.isSuccess())
        state::putProfileAndSelect(m_providers, *added.data);
    co_return added;
}

// Trimming only decides whether the label is blank; a label with text is shown with its spaces.
// For id 7, the label "   " is shown as "7".
QString profileDisplayLabel(const Profile &profile)
{
    return profile.label.trimmed().isEmpty() ? QString::number(profile.id) : profile.label;
}

// Starts from a full copy, so whatever the form does not offer, such as the id and the chosen
// nodes, is kept. For the interval, "90" gives 90 minutes and "0" is accepted, while "", "1.5",
// "-5" or a number beyond 64 bits leaves the stored value.
Profile editedProfile(const Profile &original, const ProfileEdits &edits)
{
    Profile next = original;
    next.label = edits.label;
    next.url = edits.url;
    next.autoUpdate = edits.autoUpdate;
    bool ok = false;
    const qint64 minutes = edits.intervalMinutes.toLongLong(&ok);
    if (ok && minutes >= 0)
        next.autoUpdateDuration = std::chrono::minutes(minutes);
    return next;
}

QCoro::Task<Result<void>> ProfilesAction::saveEditedProfile(Profile original, ProfileEdits edits,
                                                            std::optional<QByteArray> bytes,
                                                            std::function<void()> stored)
{
    QPointer<ProfilesAction> self(this);
    Profile next = editedProfile(original, edits);
    // The edit page outlives its card: a profile deleted (or signed out)
    // meanwhile is not brought back by saving its edit, file or record.
    const auto stillThere = [this, &original] {
        // Looks the id up afresh on each call and is repeated after the awaits below. Capturing
        // `original` by reference is sound because the parameter lives in the coroutine's frame.
        return findById(m_providers.container().read(state::profilesProvider), original.id).has_value();
    };
    const Result<void> gone = Result<void>::error(msg::profileGone(profileDisplayLabel(original)),
                                                  QStringLiteral("profile_gone"));
    if (!stillThere())
        co_return gone;
    if (bytes) {
        // Asked only when the edited profile still has a URL and updates itself, since a later
        // update could replace the file being saved. Any answer but yes keeps auto update on and
        // the save goes on.
        if (!next.url.isEmpty() && next.autoUpdate) {
            auto asking = m_global.dialogs().showMessageDialog(Messages::text(QStringLiteral("tip")),
                                                               Messages::text(QStringLiteral("profileHasUpdate")), true);
            const std::optional<bool> answer = co_await std::move(asking);
            if (answer == std::optional<bool>(true))
                next.autoUpdate = false;
        }
        // The action ends with the program: what is not stored yet is not saved.
        const Result<void> notSaved = Result<void>::error(msg::profileNotSaved(profileDisplayLabel(original)),
                                                          QStringLiteral("profile_not_saved"));
        // Tested before stillThere(), which reads a member of the action.
        if (!self)
            co_return notSaved;
        if (!stillThere())
            co_return gone;
        auto saving = resultOf(m_downloader.saveProfileFile(next, *bytes));
        const Result<Profile> saved = co_await std::move(saving);
        if (!saved.isSuccess() && isFileWriteFailure(saved.code)) {
            // The user reads which file; the system's reason is for the log.
            const QString shown = msg::profileFileNotSaved(QDir::toNativeSeparators(profilePath(next.id)));
            qWarning().noquote() << shown << "-" << saved.message;
            co_return Result<void>::error(shown, QStringLiteral("write_refused"));
        }
        if (!saved.isSuccess())
            co_return Result<void>::failed(saved);
        if (!self)
            co_return notSaved;
        // The record the downloader hands back is the one stored below, not the one passed in.
        next = *saved.data;
    }
    if (!stillThere())
        co_return gone;
    state::DbProviders *providers = &m_providers;
    // awaitWrite supplies the two callbacks and turns whichever is called into a result, so the
    // steps below wait for the database and not just for the change in the list.
    std::function<void(state::WriteFailureReport, std::function<void()>)> put =
        [providers, next](state::WriteFailureReport refused, std::function<void()> written) {
            state::putProfileAndSelect(*providers, next, std::move(refused), std::move(written));
        };
    auto storing = state::awaitWrite(std::move(put));
    const Result<void> written = co_await std::move(storing);
    // If the action went away during a successful write, the edit is stored and success is
    // returned, but neither `stored` nor the download follows.
    if (!written.isSuccess() || !self)
        co_return written;
    if (stored)
        stored();
    // A download follows only a changed, non-empty URL without new bytes. With new bytes the user
    // has just supplied the configuration, so nothing is fetched on top of it.
    if (bytes || next.url == original.url || next.url.isEmpty())
        co_return Result<void>::success();
    auto updating = updateProfile(next);
    co_return co_await std::move(updating);
}

QCoro::Task<Result<Profile>> ProfilesAction::addProfileFromQrImage()
{
    QPointer<ProfilesAction> self(this);
    std::shared_ptr<FileDialogs> dialogs = m_dialogs;
    std::function<QCoro::Task<Result<std::optional<QString>>>()> scan = [dialogs] {
        if (!dialogs)
            return noPickerResult();
        return resultOf(dialogs->scanQrImage());
    };
    auto scanning = m_global.safeRunResult(std::move(scan), SafeRunOptions::tipDialog());
    const Result<std::optional<QString>> scanned = co_await std::move(scanning);
    if (!scanned.isSuccess())
        co_return Result<Profile>::failed(scanned);
    // Two levels of optional: `*scanned.data` is the scan's answer, empty when no image was
    // picked, and `**scanned.data` is the address in the code.
    if (!self || !*scanned.data)
        co_return Result<Profile>{};
    auto adding = addProfileFromUrl(**scanned.data);
    co_return co_await std::move(adding);
}

QCoro::Task<Result<void>> ProfilesAction::deleteProfile(qint64 id)
{
    QPointer<ProfilesAction> self(this);
    // Gone from the list at once. The current profile and the files follow
    // only once the database has deleted it too: a refused delete brings the
    // card back, and then the file and the current profile must still be
    // there with it.
    state::DbProviders *providers = &m_providers;
    std::function<void(state::WriteFailureReport, std::function<void()>)> remove =
        [providers, id](state::WriteFailureReport refused, std::function<void()> removed) {
            state::Profiles(*providers, std::move(refused)).remove(id, std::move(removed));
        };
    auto removing = state::awaitWrite(std::move(remove));
    const Result<void> removed = co_await std::move(removing);
    if (!removed.isSuccess() || !self)
        co_return removed;
    auto &c = m_providers.container();
    bool stop = false;
    // Deleting a profile that is not current leaves the selection and the proxy alone. With
    // profiles 3, 5 and 8 and 3 current, deleting 3 selects 5; deleting 8 changes nothing here.
    // `stop` becomes true only when the current profile was also the last one.
    if (c.read(state::currentProfileIdProvider) == std::optional<qint64>(id)) {
        const std::vector<Profile> left = c.read(state::profilesProvider);
        stop = left.empty();
        c.set(state::currentProfileIdProvider, stop ? std::nullopt : std::optional<qint64>(left.front().id));
    }
    // The cleanup starts first; with no profile left the proxy stops while
    // the core is still busy removing the providers, not after its answer.
    auto clearing = clearProfileFiles(id);
    Result<void> stopped = Result<void>::success();
    if (stop && m_removal.stopProxy) {
        auto stopping = m_removal.stopProxy();
        stopped = co_await std::move(stopping);
    }
    // The cleanup is awaited even when the stop failed. If both failed, the cleanup's error is the
    // one returned.
    const Result<void> cleared = co_await std::move(clearing);
    co_return cleared.isSuccess() ? stopped : cleared;
}

QCoro::Task<Result<void>> ProfilesAction::clearProfileFiles(qint64 id)
{
    // A copy, so the steps after the await need neither the action nor the hooks it holds by then.
    const ProfileRemovalHooks hooks = m_removal;
    Result<void> result = Result<void>::success();
    if (hooks.profilePath) {
        const QString path = hooks.profilePath(id);
        // A file that does not exist is no failure; only one that is there and cannot be removed
        // is.
        if (QFileInfo::exists(path) && !QFile::remove(path))
            result = Result<void>::error(msg::couldNotDelete(QDir::toNativeSeparators(path)));
    }
    if (hooks.providersDir && hooks.coreDeleteFile) {
        auto deleting = hooks.coreDeleteFile(hooks.providersDir(id));
        const QString error = co_await std::move(deleting);
        // A provider error is reported only if the file step succeeded, so the earlier failure is
        // kept.
        if (result.isSuccess() && !error.isEmpty())
            result = Result<void>::error(error);
    }
    co_return result;
}

QCoro::Task<std::vector<ProfileUpdateFailure>> ProfilesAction::updateAllProfiles(std::vector<Profile> profiles)
{
    std::vector<QCoro::Task<Result<void>>> running;
    std::vector<QString> labels;
    for (const Profile &profile : profiles) {
        if (profile.url.isEmpty())
            continue;
        // `labels` and `running` grow together and share an index, which differs from the one in
        // `profiles` once an entry without a URL is skipped: with A, B and C where B has none,
        // index 1 is C.
        labels.push_back(profileDisplayLabel(profile));
        running.push_back(updateProfile(profile, true));
    }
    std::vector<ProfileUpdateFailure> failures;
    // Every update is already running; awaiting them in order only collects.
    for (size_t i = 0; i < running.size(); ++i) {
        const Result<void> updated = co_await std::move(running[i]);
        if (!updated.isSuccess()) {
            ProfileUpdateFailure failure;
            failure.label = labels[i];
            failure.error = updated.message;
            failures.push_back(std::move(failure));
        }
    }
    co_return failures;
}

void ProfilesAction::setSelectedProxy(const QString &groupName, const QString &proxyName)
{
    // Read from the list itself: the derived current profile may not have
    // been recomputed yet after a write earlier in the same turn.
    auto &c = m_providers.container();
    const std::optional<qint64> id = c.read(state::currentProfileIdProvider);
    const std::vector<Profile> &profiles = c.read(state::profilesProvider);
    // Without a current id the condition is false for every profile, so the search ends at end()
    // and the call does nothing.
    const auto found = std::find_if(profiles.begin(), profiles.end(), [&](const Profile &p) { return id && p.id == *id; });
    if (found == profiles.end())
        return;
    const std::optional<Profile> current = *found;
    // Choosing the node already recorded returns here and so causes no database write.
    if (const QString *stored = current->selectedMap.find(groupName); stored && *stored == proxyName)
        return;
    Profile next = *current;
    next.selectedMap.insert(groupName, proxyName);
    state::Profiles(m_providers).put(std::move(next));
}

QCoro::Task<Result<void>> ProfilesAction::updateProfile(Profile profile, bool showProgress)
{
    // The downloader throws for a refused download or a file the core does
    // not accept; the caller gets it as the result.
    return resultOf(m_downloader.updateProfile(std::move(profile), showProgress));
}

// Hands on the downloader's task as it is; unlike updateProfile, there is no conversion to a
// result.
QCoro::Task<> ProfilesAction::autoUpdateProfiles() { return m_downloader.autoUpdateProfiles(); }

} // namespace qv
