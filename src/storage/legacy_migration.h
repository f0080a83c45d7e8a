#pragma once
// Start-up decision between the current and the legacy data layout, and the
// conversion of a legacy "config" document (settings under old key names,
// scripts with their text, global rules as rule lines, profiles with their
// overrides and text ids) into rows with integer ids, files under the new
// names and a current settings document.

#include "model/settings.h"
#include "model/view_state.h"
#include "model/util_error.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace qv {

class AppDatabase;
class PreferencesStore;

inline const QString kLocalDataDamagedMessage =
    QStringLiteral("Local data is damaged. A reset is required to fix this issue.");

// Stored settings that neither the current nor the legacy reader accepts.
class LocalDataDamaged : public AppError {
public:
    LocalDataDamaged() : AppError(QStringLiteral("local_data_damaged"), kLocalDataDamagedMessage) {}
};

// `replaceProfiles`: the stored profiles become exactly the data's (see
// applyMigrationData).
using ApplyMigration = std::function<QCoro::Task<Config>(MigrationData, bool replaceProfiles)>;

// Decides the layout from the "version" preference and yields the Config to
// start with; converts and applies legacy data on the way (then writes
// "version" 1). `homeDir` is where legacy profile files are read and the new
// files written. Fails with LocalDataDamaged.
QCoro::Task<Config> runStartupMigration(PreferencesStore &prefs, std::optional<Json> map, ApplyMigration apply,
                                        QString homeDir);

// The conversion, blocking (it only touches files under the two
// directories). A rule whose id is not text, a rule line that cannot be
// read, a profile the profile reader rejects or a legacy id that would name
// a file outside its directory fails the whole conversion; script files
// already written then stay, nothing else is touched.
MigrationData migrateLegacyConfig(Json map, const QString &fromDir, const QString &toDir);
// The same on a short-lived background worker.
QCoro::Task<MigrationData> migrateLegacyConfigAsync(Json map, QString fromDir, QString toDir);

// Stores converted data: the database restore batch and the settings save,
// started together; yields the Config read from the data's document. A
// refused database batch fails first; a refused settings save fails with its
// own error (code "settings_not_saved") once the rows are in. With
// `replaceProfiles` the stored profiles become exactly the data's: a legacy
// conversion runs again at the next start until "version" is written, and
// must not add a second copy of every profile to the rows the last attempt
// stored, nor leave the files of the replaced rows (the profile and script
// files under `homeDir`, when given) behind.
QCoro::Task<Config> applyMigrationData(AppDatabase &db, PreferencesStore &prefs, MigrationData data,
                                       bool replaceProfiles = false, QString homeDir = {});

} // namespace qv
