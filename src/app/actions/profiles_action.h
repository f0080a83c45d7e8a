#pragma once
// The controller behind adding profiles (from a subscription URL or a file
// the user picks), updating them, and remembering the node chosen for a
// group in the current profile.

#include "app/state/db_providers.h"
#include "app/startup/global_state.h"
#include "net/profile_download.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>

namespace qv {

// What the user sees for a profile: its label, or its id when the label is blank.
[[nodiscard]] QString profileDisplayLabel(const Profile &profile);

// What deleting a profile needs besides the database; every member may be
// empty (nothing to remove, nothing to stop).
struct ProfileRemovalHooks {
    std::function<QString(qint64 id)> profilePath;   // <home>/profiles/<id>.yaml
    std::function<QString(qint64 id)> providersDir;  // <home>/profiles/providers/<id>
    // Deletes through the core (its files may be the core's own); "" on success.
    std::function<QCoro::Task<QString>(QString path)> coreDeleteFile;
    // Stops the proxy once no profile is left to run.
    std::function<QCoro::Task<Result<void>>()> stopProxy;
};

// One profile that failed during an update of all profiles.
struct ProfileUpdateFailure {
    QString label; // the display label
    QString error;
};

// The fields of the edit form, as typed.
struct ProfileEdits {
    QString label;
    QString url;
    QString intervalMinutes; // whole minutes
    bool autoUpdate = true;
};

// `original` with the edits applied; an interval that is not a whole number
// of minutes keeps the stored one.
[[nodiscard]] Profile editedProfile(const Profile &original, const ProfileEdits &edits);

class ProfilesAction : public QObject {
    Q_OBJECT
public:
    // `global` and `providers` share one container.
    ProfilesAction(GlobalState &global, state::DbProviders &providers, ProfileDownloader &downloader,
                   QObject *parent = nullptr);

    // The file picker comes from the interface shell; until it is set, adding
    // from a file shows that no picker is available.
    void setFileDialogs(std::shared_ptr<FileDialogs> dialogs) { m_dialogs = std::move(dialogs); }
    void setRemovalHooks(ProfileRemovalHooks hooks) { m_removal = std::move(hooks); }
    [[nodiscard]] std::shared_ptr<FileDialogs> fileDialogs() const { return m_dialogs; }
    // Where the profile's configuration lives; empty before the hooks are set.
    [[nodiscard]] QString profilePath(qint64 id) const { return m_removal.profilePath ? m_removal.profilePath(id) : QString(); }

    // Closes what lies over the home page, shows the profiles page while the
    // download runs and stores the new profile (current when none is). These
    // two are where the user's gesture ends, so they show their own failure
    // (in the "Add Profile" dialog) and store nothing; the result tells the
    // caller what happened and is not to be shown again.
    QCoro::Task<Result<Profile>> addProfileFromUrl(QString url);
    // The same for a file the user picks; cancelling the picker does nothing
    // (a success without a profile). A file that cannot be read is shown as
    // a tip, before any page change.
    QCoro::Task<Result<Profile>> addProfileFromFile();
    // Reads the first QR code of an image the user picks and adds the profile
    // of its address. No image picked: a success without a profile. An image
    // without a usable code is shown as a tip and adds nothing.
    QCoro::Task<Result<Profile>> addProfileFromQrImage();
    // Takes the profile off the list at once and, once the database has
    // deleted it, passes the current profile to the first one left (with
    // none left the proxy stops) and removes its files; a refused delete
    // puts the card back and leaves the file and the current profile as
    // they were. A failure (the refusal, a file left behind, a failed stop)
    // is the result, for the caller to show.
    QCoro::Task<Result<void>> deleteProfile(qint64 id);
    // Removes the profile's file and asks the core to remove its providers;
    // every step runs, the first failure is the result.
    QCoro::Task<Result<void>> clearProfileFiles(qint64 id);
    // Updates every profile with a URL at once (`showProgress` marks each
    // one updating); the failures, in list order, once all have ended.
    QCoro::Task<std::vector<ProfileUpdateFailure>> updateAllProfiles(std::vector<Profile> profiles);

    // Saves the edit form. New configuration bytes are checked by the core
    // and written first (asking whether to switch off auto update of a URL
    // profile); a refused file stores nothing. Otherwise the edits are stored,
    // and a changed URL is downloaded after that, so a failed download loses
    // no edit. `stored` runs once the database has the edited profile (before
    // that download). A failure is the result, for the caller to show.
    QCoro::Task<Result<void>> saveEditedProfile(Profile original, ProfileEdits edits, std::optional<QByteArray> bytes,
                                                std::function<void()> stored = {});

    // Records `proxyName` as the node of `groupName` in the current profile;
    // nothing without a current profile or when it is already recorded.
    void setSelectedProxy(const QString &groupName, const QString &proxyName);

    // Updates one profile; a failure is the result, for the caller to show.
    QCoro::Task<Result<void>> updateProfile(Profile profile, bool showProgress = false);
    // Updates every profile that is due; never fails.
    QCoro::Task<> autoUpdateProfiles();

private:
    void showProfilesPage();
    // The "Add Profile" dialog for a failure, and the profiles page's loading
    // indicator while the profile is fetched or saved.
    SafeRunOptions addProfileDisplay();

    GlobalState &m_global;
    state::DbProviders &m_providers;
    ProfileDownloader &m_downloader;
    std::shared_ptr<FileDialogs> m_dialogs;
    ProfileRemovalHooks m_removal;
};

} // namespace qv
