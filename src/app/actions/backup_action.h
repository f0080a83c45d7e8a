#pragma once
// Backup and restore of the application's data, for the backup page's four
// flows:
//   local backup    produceBackupArchive, then (after the save dialog)
//                   saveArchive with the chosen path or none
//   local restore   takeBackupFile with the picked file, then restore
//   WebDAV backup   uploadBackup (the temporary archive is deleted after the upload)
//   WebDAV restore  restoreFromDav (download into the backup file, then restore)
// Each answers a Result and shows nothing; progress reaches `progress` on
// the application's thread.
//
// What a backup carries and how a restore treats each strategy is in
// docs/storage.md ("Backup and restore").

#include "app/state/provider_container.h"
#include "model/enums.h"
#include "model/result.h"
#include "storage/backup_archive.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QString>

#include <memory>
#include <optional>

namespace qv {

class AppDatabase;
class AppPaths;
class DavClient;
class PreferencesStore;

class BackupAction {
public:
    static constexpr const char *providerName = "backupActionProvider";

    struct Services {
        state::Container *container = nullptr;
        AppDatabase *database = nullptr;
        PreferencesStore *preferences = nullptr;
        AppPaths *paths = nullptr;
        BackupLimits limits;
    };
    // A missing service fails with AppError "missing_collaborator".
    explicit BackupAction(Services services);

    // The name a local backup is offered under: "Quorvel_backup_<YYYY-MM-DD>.zip".
    [[nodiscard]] static QString backupFileName(const QDate &date = QDate::currentDate());

    // A finished archive in the temporary directory: the current settings
    // (without the WebDAV password or the controller's secret), a copy of the
    // database, and the files of every profile and script row.
    QCoro::Task<Result<QString>> produceBackupArchive(BackupProgress progress = {});
    // Writes a produced archive to `target` (replacing it) and deletes the
    // temporary one; with no target (the save dialog was cancelled) only deletes it.
    QCoro::Task<Result<void>> saveArchive(QString archive, std::optional<QString> target);
    // Copies a file the user picked to the home's backup file "backup.zip".
    QCoro::Task<Result<void>> takeBackupFile(QString picked);
    // Restores the backup file with the stored strategy. `onlyProfiles`
    // leaves the settings alone. A failure leaves rows, files and settings as
    // they were.
    QCoro::Task<Result<void>> restore(RestoreOption option, BackupProgress progress = {});

    // A fresh archive uploaded with `client`; the archive is deleted afterwards.
    QCoro::Task<Result<void>> uploadBackup(std::shared_ptr<DavClient> client, BackupProgress progress = {});
    // The remote archive downloaded into the backup file, then restored;
    // nothing is restored when the download fails.
    QCoro::Task<Result<void>> restoreFromDav(std::shared_ptr<DavClient> client, RestoreOption option,
                                             BackupProgress progress = {});

private:
    QCoro::Task<QString> archive(BackupProgress progress);
    QCoro::Task<> restoreHeld(RestoreOption option, BackupProgress progress);
    void applySettings(Config restored);

    Services m_s;
};

} // namespace qv
