/*
 * Packs the settings, the database and the profile and script files into one archive and brings
 * them back, locally or over WebDAV. Both backup flows build the archive in archive(); saveArchive
 * or uploadAndDelete then consumes and removes it. Both restore flows first fill the path from
 * backupFilePath(), by takeBackupFile or downloadBackup, and restore() reads that same path, so
 * filling it has to come first. The private steps throw, and the public coroutines turn the
 * exceptions into a Result at the edge.
 */
#include "app/actions/backup_action.h"

#include "app/state/settings_providers.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/result_task.h"
#include "model/util_files.h"
#include "model/utils.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"
#include "storage/daos.h"
#include "storage/preferences_store.h"
#include "storage/private_files.h"
#include "storage/webdav_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qv {

namespace {

// The settings as a backup carries them: the WebDAV password stays in the
// secret store and the controller's secret on this machine.
Json settingsForArchive(const Config &config, qint64 version)
{
    Json map = toJson(config);
    // The password key stays in the archive with an empty text, which is what applySettings later
    // tests for. Without an account there may be no object here to write into.
    if (map.contains("davProps") && map["davProps"].is_object())
        map["davProps"]["password"] = "";
    map.erase("controllerSecret");
    map["version"] = version;
    return map;
}

QCoro::Task<> copyDatabaseFor(AppDatabase *db, QString path)
{
    // VACUUM INTO takes an empty file: made first, private.
    if (const Result<void> made = ensurePrivateFile(path); !made.isSuccess())
        throw FileError(QStringLiteral("open_failed"), made.message, path);
    // Only the copy is guarded, since the file exists from here on: a failed copy leaves no
    // partial database behind, and the caller still gets the original exception.
    try {
        co_await db->copyTo(path);
    } catch (...) {
        QFile::remove(path);
        throw;
    }
}

// The parameters are taken by value so that they live in the coroutine's own frame; the shared
// pointer keeps the client alive until the upload has ended.
QCoro::Task<> uploadAndDelete(std::shared_ptr<DavClient> client, QString archive, BackupProgress progress)
{
    // Holding the exception lets one removal serve both outcomes; it is thrown again only after
    // the archive is gone.
    std::exception_ptr failure;
    try {
        auto uploading = client->upload(archive, std::move(progress));
        co_await std::move(uploading);
    } catch (...) {
        failure = std::current_exception();
    }
    // The archive holds profiles with their tokens: it does not outlive the upload.
    QFile::remove(archive);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> downloadBackup(std::shared_ptr<DavClient> client, QString target, qint64 maxBytes,
                             BackupProgress progress)
{
    // The directory that will hold the target has to exist before the download can write into it.
    if (const Result<void> made = ensurePrivateDir(QFileInfo(target).absolutePath()); !made.isSuccess())
        throw FileError(QStringLiteral("mkdir_failed"), made.message, target);
    auto downloading = client->download(target, maxBytes, std::move(progress));
    co_await std::move(downloading);
}

} // namespace

BackupAction::BackupAction(Services services) : m_s(std::move(services))
{
    // Checked once here, so the methods use the four pointers without tests of their own. They are
    // not owned: the services have to outlive this action and its running tasks.
    if (!m_s.container || !m_s.database || !m_s.preferences || !m_s.paths)
        throw AppError(QStringLiteral("missing_collaborator"),
                       QStringLiteral("The backup action needs the container, the database, the preferences and the paths"));
}

QString BackupAction::backupFileName(const QDate &date)
{
    return QStringLiteral("Quorvel_backup_") + dateTimeStampText(date.startOfDay()) + QStringLiteral(".zip");
}

QCoro::Task<QString> BackupAction::archive(BackupProgress progress)
{
    auto profileNames = m_s.database->profiles().fileNames().get();
    auto scriptNames = m_s.database->scripts().fileNames().get();
    BackupContents contents;
    contents.profileFiles = co_await std::move(profileNames);
    contents.scriptFiles = co_await std::move(scriptNames);
    const qint64 version = co_await m_s.preferences->getVersion();
    // Read after the awaits above, so a setting changed while they ran is still included; one
    // changed during the database copy below is not.
    contents.settings = settingsForArchive(m_s.container->read(state::configProvider), version);
    contents.homeDir = m_s.paths->homeDirPath();
    const QString tempDir = m_s.paths->tempDirPath();
    // copyDatabaseFor creates its file inside this directory, so the directory comes first.
    QDir().mkpath(tempDir);
    contents.databaseCopy = getTempFilePath(tempDir);
    auto copying = copyDatabaseFor(m_s.database, contents.databaseCopy);
    co_await std::move(copying);
    auto creating = createBackupArchive(std::move(contents), tempDir, std::move(progress));
    QString path = co_await std::move(creating);
    co_return path;
}

QCoro::Task<Result<QString>> BackupAction::produceBackupArchive(BackupProgress progress)
{
    return resultOf(archive(std::move(progress)));
}

QCoro::Task<Result<void>> BackupAction::saveArchive(QString archive, std::optional<QString> target)
{
    std::exception_ptr failure;
    // Without a target the copy is skipped, and the cancelled dialog ends in the removal below and
    // a success.
    if (target) {
        try {
            auto copying = safeCopyFile(archive, *target);
            co_await std::move(copying);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Runs after a failed copy too, so another attempt at saving needs a newly produced archive.
    QFile::remove(archive);
    if (failure)
        co_return Result<void>::error(failure);
    co_return Result<void>::success();
}

QCoro::Task<Result<void>> BackupAction::takeBackupFile(QString picked)
{
    // False for a missing path and for a directory, which end here before the backup file is
    // touched.
    if (!QFileInfo(picked).isFile())
        co_return Result<void>::error(msg::cannotReadFile(picked), QStringLiteral("open_failed"));
    auto copying = resultOf(safeCopyFile(picked, m_s.paths->backupFilePath()));
    const Result<void> copied = co_await std::move(copying);
    co_return copied;
}

QCoro::Task<> BackupAction::restoreHeld(RestoreOption option, BackupProgress progress)
{
    // Read once before the first await, so a strategy changed while the archive is being prepared
    // does not affect this restore.
    const bool isOverride = m_s.container->read(state::appSettingProvider).restoreStrategy == RestoreStrategy::override;
    RestoreRequest request;
    request.archivePath = m_s.paths->backupFilePath();
    request.restoreDir = m_s.paths->restoreDirPath();
    request.homeDir = m_s.paths->homeDirPath();
    request.limits = m_s.limits;
    auto preparing = prepareRestore(std::move(request), std::move(progress));
    RestorePlan plan = co_await std::move(preparing);
    // The scratch directory holds the files the restore copies in; gone (a
    // second restore or a clean-up removed it meanwhile), nothing of this
    // archive may be written.
    if (!QFileInfo(plan.restoreDir).isDir())
        throw AppError(QStringLiteral("restore_exception"), Messages::text(QStringLiteral("restoreException")));
    // Copied out because the next line moves the plan away. It is empty when the plan carries no
    // settings, and then even RestoreOption::all leaves the current ones alone.
    const std::optional<Config> config = plan.config;
    auto applying = applyRestorePlan(*m_s.database, std::move(plan), isOverride);
    co_await std::move(applying);
    // Settings come last: an exception while preparing or applying the plan leaves this coroutine
    // before any provider is set.
    if (option == RestoreOption::all && config)
        applySettings(*config);
}

QCoro::Task<Result<void>> BackupAction::restore(RestoreOption option, BackupProgress progress)
{
    auto restoring = resultOf(restoreHeld(option, std::move(progress)));
    const Result<void> restored = co_await std::move(restoring);
    // The working archive holds the database and the profiles with their
    // tokens: like the archive of a backup, it does not outlive its use,
    // whether the restore succeeded or not.
    QFile::remove(m_s.paths->backupFilePath());
    co_return restored;
}

void BackupAction::applySettings(Config restored)
{
    state::Container &c = *m_s.container;
    // A backup carries no WebDAV password. The one in use stays when the
    // restored account is the same server and user; it is never handed to
    // another server an archive names.
    if (restored.davProps && restored.davProps->password.isEmpty()) {
        // Has to be read before davSettingProvider is set below, which replaces the account being
        // compared. If the server matches but the user differs, the password stays empty. A
        // password the archive does carry is not replaced.
        const std::optional<DAVProps> current = c.read(state::davSettingProvider);
        if (current && current->uri == restored.davProps->uri && current->user == restored.davProps->user)
            restored.davProps->password = current->password;
    }
    // Each provider takes its own part of the settings; a new top-level part needs a line here, or
    // this function will not restore it.
    c.set(state::patchClashConfigProvider, restored.patchClashConfig);
    c.set(state::appSettingProvider, restored.appSettingProps);
    c.set(state::currentProfileIdProvider, restored.currentProfileId);
    c.set(state::davSettingProvider, restored.davProps);
    c.set(state::themeSettingProvider, restored.themeProps);
    c.set(state::windowSettingProvider, restored.windowProps);
    c.set(state::vpnSettingProvider, restored.vpnProps);
    c.set(state::proxiesStyleSettingProvider, restored.proxiesStyleProps);
    c.set(state::overrideDnsProvider, restored.overrideDns);
    c.set(state::networkSettingProvider, restored.networkProps);
    c.set(state::hotKeyActionsProvider, restored.hotKeyActions);
}

QCoro::Task<Result<void>> BackupAction::uploadBackup(std::shared_ptr<DavClient> client, BackupProgress progress)
{
    // Tested before anything is produced, so a missing account leaves no temporary archive.
    if (!client)
        co_return Result<void>::error(msg::noWebDavAccount(), QStringLiteral("webdav_address"));
    // Progress is copied here and moved only into the upload, because both phases report to the
    // same callback.
    auto producing = archive(progress);
    auto produced = co_await resultOf(std::move(producing));
    if (!produced.isSuccess())
        co_return Result<void>::failed(produced);
    // From here uploadAndDelete is responsible for removing the archive, whether the upload
    // succeeds or fails.
    auto uploading = resultOf(uploadAndDelete(client, *produced.data, std::move(progress)));
    const Result<void> uploaded = co_await std::move(uploading);
    co_return uploaded;
}

QCoro::Task<Result<void>> BackupAction::restoreFromDav(std::shared_ptr<DavClient> client, RestoreOption option,
                                                       BackupProgress progress)
{
    if (!client)
        co_return Result<void>::error(msg::noWebDavAccount(), QStringLiteral("webdav_address"));
    auto downloading = resultOf(downloadBackup(client, m_s.paths->backupFilePath(), m_s.limits.maxTotalBytes, progress));
    const Result<void> downloaded = co_await std::move(downloading);
    // Going on would restore whatever lies at the backup path, perhaps a file taken there earlier
    // by takeBackupFile.
    if (!downloaded.isSuccess())
        co_return downloaded;
    // restore() also removes the downloaded file, so this flow needs no clean-up of its own after
    // it.
    auto restoring = restore(option, std::move(progress));
    const Result<void> restored = co_await std::move(restoring);
    co_return restored;
}

} // namespace qv
