#include "app/actions/profiles_action.h"

#include "app/state/selectors.h"
#include "app/state/settings_providers.h"

#include <algorithm>

#include <QFileInfo>
#include <QPointer>

namespace qv {

namespace {

struct PickedBytes {
    std::optional<PickedFile> file; // none: the user cancelled
    QByteArray bytes;
};

// Picking and reading belong together: a file that cannot be read must be
// reported like a picker failure, not dropped by a caller that only started
// the action.
QCoro::Task<PickedBytes> pickAndRead(std::shared_ptr<FileDialogs> dialogs)
{
    if (!dialogs)
        throw AppError(QStringLiteral("no_file_picker"), QStringLiteral("No file picker is available"));
    auto picking = dialogs->pickFile();
    std::optional<PickedFile> file = co_await std::move(picking);
    PickedBytes picked;
    if (!file)
        co_return picked;
    auto reading = FileDialogs::readPickedFile(*file);
    picked.bytes = co_await std::move(reading);
    picked.file = std::move(file);
    co_return picked;
}

} // namespace

ProfilesAction::ProfilesAction(GlobalState &global, state::DbProviders &providers, ProfileDownloader &downloader,
                               QObject *parent)
    : QObject(parent), m_global(global), m_providers(providers), m_downloader(downloader)
{
}

void ProfilesAction::showProfilesPage()
{
    if (Navigator *navigator = m_global.navigator(); navigator && navigator->canPop())
        navigator->popToFirst();
    m_global.toPage(PageLabel::profiles);
}

QCoro::Task<> ProfilesAction::addProfileFromUrl(QString url)
{
    QPointer<ProfilesAction> self(this);
    showProfilesPage();
    ProfileDownloader *downloader = &m_downloader;
    std::function<QCoro::Task<Profile>()> download = [downloader, url] {
        return downloader->fetchProfile(newProfile(QString(), url));
    };
    auto run = m_global.safeRunWithLoading<Profile>(std::move(download), LoadingTag::profiles,
                                                    Messages::text(QStringLiteral("addProfile")));
    const std::optional<Profile> profile = co_await std::move(run);
    if (!self || !profile)
        co_return;
    state::putProfileAndSelect(m_providers, *profile);
}

QCoro::Task<> ProfilesAction::addProfileFromFile()
{
    QPointer<ProfilesAction> self(this);
    std::shared_ptr<FileDialogs> dialogs = m_dialogs;
    std::function<QCoro::Task<PickedBytes>()> pick = [dialogs] { return pickAndRead(dialogs); };
    auto picking = m_global.safeRun<PickedBytes>(std::move(pick));
    const std::optional<PickedBytes> picked = co_await std::move(picking);
    if (!self || !picked || !picked->file)
        co_return;

    showProfilesPage();
    const PickedFile &file = *picked->file;
    const QString label = file.name.isEmpty() ? QFileInfo(file.path).fileName() : file.name;
    const QByteArray bytes = picked->bytes;
    ProfileDownloader *downloader = &m_downloader;
    std::function<QCoro::Task<Profile>()> save = [downloader, label, bytes] {
        return downloader->saveProfileFile(newProfile(label), bytes);
    };
    auto run = m_global.safeRunWithLoading<Profile>(std::move(save), LoadingTag::profiles,
                                                    Messages::text(QStringLiteral("addProfile")));
    const std::optional<Profile> profile = co_await std::move(run);
    if (!self || !profile)
        co_return;
    state::putProfileAndSelect(m_providers, *profile);
}

void ProfilesAction::setSelectedProxy(const QString &groupName, const QString &proxyName)
{
    // Read from the list itself: the derived current profile may not have
    // been recomputed yet after a write earlier in the same turn.
    auto &c = m_providers.container();
    const std::optional<qint64> id = c.read(state::currentProfileIdProvider);
    const std::vector<Profile> &profiles = c.read(state::profilesProvider);
    const auto found = std::find_if(profiles.begin(), profiles.end(), [&](const Profile &p) { return id && p.id == *id; });
    if (found == profiles.end())
        return;
    const std::optional<Profile> current = *found;
    if (const QString *stored = current->selectedMap.find(groupName); stored && *stored == proxyName)
        return;
    Profile next = *current;
    next.selectedMap.insert(groupName, proxyName);
    state::Profiles(m_providers).put(std::move(next));
}

QCoro::Task<> ProfilesAction::updateProfile(Profile profile, bool showProgress)
{
    return m_downloader.updateProfile(std::move(profile), showProgress);
}

QCoro::Task<> ProfilesAction::autoUpdateProfiles() { return m_downloader.autoUpdateProfiles(); }

} // namespace qv
