#pragma once
// The backup archive: one ZIP file holding
//   config.json              the settings document with "version" (the data layout)
//   database.sqlite          a consistent copy of the application database
//   profiles/<id>.yaml       the file of every profile row
//   scripts/<id>.js          the file of every script row
// and its restore.
//
// An archive to restore comes from outside (a file the user picked, a
// WebDAV server), so every entry is checked before anything is written: a
// name that is absolute or holds "..", a link or device entry, an encrypted
// entry, a duplicate name or an entry larger than the limits refuses the
// whole archive. Only the four kinds of entry above are unpacked, into the
// scratch directory; the user's data changes only once everything read back
// (rows, files, settings), and then as a whole: files are staged beside
// their targets and swapped in, the rows written in one transaction, and a
// failure puts the previous files back.

#include "model/json.h"
#include "model/result.h"
#include "model/settings.h"
#include "model/view_state.h"
#include "model/util_error.h"
#include "storage/restore_journal.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace qv {

class AppDatabase;

enum class BackupStep { archiving, unpacking, uploading, downloading };
// Progress of a step; `total` is 0 when unknown. Always called on the
// application's thread.
using BackupProgress = std::function<void(BackupStep step, qint64 done, qint64 total)>;

// What an archive to restore may hold. The sizes are the uncompressed bytes
// (an entry that unpacks to more than it declared is refused as well).
struct BackupLimits {
    qint64 maxEntries = 100000;
    qint64 maxEntryBytes = qint64(256) << 20;
    qint64 maxTotalBytes = qint64(1) << 30;
    // The backed-up database: its size (everything its rows can hold) and
    // its rows, all tables together.
    qint64 maxDatabaseBytes = qint64(64) << 20;
    qint64 maxRows = 2000000;
    // What its rows hold, measured in the file before a row is read: no row
    // larger than anything the program stores (a profile's data comes from
    // at most a 16 MiB download), and all rows together no more than a
    // database file of the largest size above holds (a small archive of
    // values that compress well cannot ask for more).
    qint64 maxRowBytes = qint64(16) << 20;
    qint64 maxReadBytes = qint64(64) << 20;
    // Reading a row costs more than what it holds: many tiny rows count
    // `rowShareBytes` each, and the whole may not pass `maxHeldBytes`.
    qint64 rowShareBytes = 1024;
    qint64 maxHeldBytes = qint64(256) << 20;
};

// An archive that cannot be restored: code "invalid_backup_file", the text
// "Invalid backup file" followed by the reason.
class InvalidBackupFile : public AppError {
public:
    explicit InvalidBackupFile(const QString &reason);
};

// What goes into an archive.
struct BackupContents {
    Json settings;              // the settings document with "version"
    QString databaseCopy;       // a copy made for the archive (deleted afterwards); empty: none
    QString homeDir;            // its "profiles" and "scripts" directories are read
    std::vector<QString> profileFiles; // file names inside "profiles"
    std::vector<QString> scriptFiles;  // file names inside "scripts"
};

// Writes the archive to `archivePath` (blocking). The database copy is
// deleted either way; a failed archive is removed.
void writeBackupArchive(const BackupContents &contents, const QString &archivePath,
                        const std::function<void(qint64 done, qint64 total)> &progress = {});
// The same on a worker, into a fresh file of `tempDir`; yields its path.
QCoro::Task<QString> createBackupArchive(BackupContents contents, QString tempDir, BackupProgress progress = {});

// Checks every entry of the archive against the rules above without writing
// anything; fails with InvalidBackupFile.
void checkBackupArchive(const QString &archivePath, const BackupLimits &limits);
// Checks, then empties `restoreDir` and unpacks the entries a backup holds
// into it (blocking). Fails with InvalidBackupFile.
void unpackBackupArchive(const QString &archivePath, const QString &restoreDir, const BackupLimits &limits,
                         const std::function<void(qint64 done, qint64 total)> &progress = {});

// Everything a restore will change, read back before anything changed.
struct RestorePlan {
    MigrationData data;           // rows (empty lists for a settings-only archive)
    std::optional<Config> config; // none when the settings document was not an object
    std::vector<RestoreTarget> files;
    QString restoreDir;
    QString homeDir;
};

struct RestoreRequest {
    QString archivePath;
    QString restoreDir;
    QString homeDir;
    BackupLimits limits;
};

// Unpacks the archive and reads it back: the settings (a legacy document is
// converted, its files written into the scratch directory under their new
// names), and, from a current-layout archive with a database, the rows of a
// second database opened over the unpacked copy. Nothing outside the
// scratch directory changes. Fails with InvalidBackupFile (no "config.json",
// a refused entry, not a ZIP), the database's failure, or the settings
// reader's; the scratch directory is then deleted.
QCoro::Task<RestorePlan> prepareRestore(RestoreRequest request, BackupProgress progress = {});

// Swaps the plan's files in and writes its rows in one batch (`replace`:
// the stored profiles become exactly the archive's), kept whole by the
// restore journal (restore_journal.h). A failure leaves the previous files
// and rows; so does a crash, once the next start ran
// recoverInterruptedRestore, unless the rows were already in, when it
// finishes the restore. The scratch directory is deleted either way. `db`
// must be the home's database ("database.sqlite"): that is the file the
// next start puts back.
QCoro::Task<> applyRestorePlan(AppDatabase &db, RestorePlan plan, bool replace, RestoreCheckpoint checkpoint = {});

} // namespace qv
