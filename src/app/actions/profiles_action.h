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

class ProfilesAction : public QObject {
    Q_OBJECT
public:
    // `global` and `providers` share one container.
    ProfilesAction(GlobalState &global, state::DbProviders &providers, ProfileDownloader &downloader,
                   QObject *parent = nullptr);

    // The file picker comes from the interface shell; until it is set, adding
    // from a file shows that no picker is available.
    void setFileDialogs(std::shared_ptr<FileDialogs> dialogs) { m_dialogs = std::move(dialogs); }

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
};

} // namespace qv
