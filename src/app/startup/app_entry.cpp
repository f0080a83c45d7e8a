/*
 * Turns a cold process into a filled state container, or into an error text with the path of steps
 * that led to it. runAppEntry drives the rest: it appends a step's name before doing the step's
 * work, so the last name is the one that threw. The order matters: stored settings are migrated
 * and brought up to schema before the container is created from them, and the profiles and HTTP
 * overrides are then handed that container.
 */
#include "app/startup/app_entry.h"

#include "model/l10n/locale_names.h"
#include "model/messages.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"
#include "storage/daos.h"
#include "storage/legacy_migration.h"
#include "storage/preferences_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace qv {

namespace {
// Guards only the init call: a second start in the same process loads and checks the library again
// but does not initialise it twice.
bool bridgeInitialised = false;
}

// The checks come in a fixed order, load, both symbols, hash, and only then init, so a library
// with a different hash never gets its init called.
void initNativeBridge(const QString &dir, const QString &expectedHash)
{
    const QString base = dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir;
    // Kept loaded for the whole run; QLibrary unloads only on unload().
    QLibrary library(QDir(base).filePath(QStringLiteral("libquorvel_native_bridge")));
    // The file name carries no suffix; QLibrary tries the platform's own, such as .so or .dll.
    if (!library.load())
        throw NativeBridgeError(QStringLiteral("Native bridge not loaded: ") + library.errorString());
    using HashFn = const char *(*)();
    using InitFn = int (*)();
    const auto hash = reinterpret_cast<HashFn>(library.resolve("quorvel_native_bridge_hash"));
    const auto init = reinterpret_cast<InitFn>(library.resolve("quorvel_native_bridge_init"));
    // resolve() answers null for a missing symbol, so both pointers are tested before either is
    // called.
    if (!hash || !init)
        throw NativeBridgeError(QStringLiteral("Native bridge is incomplete: ") + library.fileName());
    const QString actual = QString::fromLatin1(hash());
    if (actual != expectedHash)
        throw NativeBridgeError(QStringLiteral("Native bridge content hash mismatch: expected %1, found %2")
                                    .arg(expectedHash, actual));
    if (!bridgeInitialised) {
        init();
        bridgeInitialised = true;
    }
}

// A stored name made only of blanks counts as no language and gives the platform's locale.
QLocale chooseLocale(const AppSettingProps &app, const QLocale &platform)
{
    if (app.locale && !app.locale->trimmed().isEmpty())
        return QLocale(*app.locale);
    return platform;
}

namespace {
// Answers true when there is nothing to restore or the restore succeeded, false when it reported
// failure or threw. Exceptions end here, so the caller can await it outside its own try block.
QCoro::Task<bool> restoreLeftovers(const std::function<QCoro::Task<bool>()> &restore)
{
    if (!restore)
        co_return true;
    try {
        auto restoring = restore();
        if (co_await std::move(restoring))
            co_return true;
        AppLogger::instance().log(QStringLiteral("restoring the system settings left by an earlier run failed"),
                                  LogLevel::warning);
    } catch (...) {
        AppLogger::instance().log(QStringLiteral("restoring the system settings left by an earlier run failed: ")
                                      + errorText(std::current_exception()),
                                  LogLevel::warning);
    }
    co_return false;
}
} // namespace

QCoro::Task<AppEntryResult> runAppEntry(GlobalState &global, AppEntryOptions options)
{
    AppEntryResult result;
    QStringList steps;
    // Before anything that can fail: a user whose start-up then ends on the
    // error page still gets a working network back.
    auto cleaning = restoreLeftovers(options.restoreLeftovers);
    const bool leftoversRestored = co_await std::move(cleaning);
    try {
        steps << QStringLiteral("native bridge");
        initNativeBridge(options.nativeBridgeDir, options.expectedBridgeHash);

        steps << QStringLiteral("global state");
        // An identity that is already set is kept, so an earlier value wins over the option.
        if (!global.coreBuildIdentity)
            global.coreBuildIdentity = options.coreBuildIdentity;
        global.showPreReleaseBanner = true;

        steps << QStringLiteral("stored settings");
        PreferencesStore &prefs = options.preferences ? *options.preferences : PreferencesStore::instance();
        AppDatabase &db = options.database ? *options.database : AppDatabase::instance();
        const QString home = options.homeDir.isEmpty() ? AppPaths::instance().homeDirPath() : options.homeDir;
        auto readiness = prefs.isReady();
        // Stays default-constructed when the store is not ready; the later steps then use it just
        // like a loaded one.
        Config config;
        if (co_await std::move(readiness)) {
            auto readMap = prefs.getConfigMap();
            std::optional<Json> map = co_await std::move(readMap);
            // The two callbacks capture plain pointers and own nothing: the store and the database
            // must outlive both awaits below.
            AppDatabase *dbPtr = &db;
            PreferencesStore *prefsPtr = &prefs;
            ApplyMigration apply = [dbPtr, prefsPtr, home](MigrationData data, bool replaceProfiles) {
                return applyMigrationData(*dbPtr, *prefsPtr, std::move(data), replaceProfiles, home);
            };
            auto migration = runStartupMigration(prefs, std::move(map), std::move(apply), home);
            config = co_await std::move(migration);
            std::function<QCoro::Task<bool>(Config)> save = [prefsPtr](Config c) {
                return prefsPtr->saveConfig(std::move(c));
            };
            // The schema step takes the migrated settings, so it must follow the migration; its
            // result is what every later step reads.
            auto schema = updatePreferenceSchema(prefs, std::move(config), std::move(save));
            config = co_await std::move(schema);
        } else {
            AppLogger::instance().log(QStringLiteral("starting with default settings: ") + prefs.unavailableReason(),
                                      LogLevel::warning);
        }

        steps << QStringLiteral("state container");
        // From here the global state owns a container. If a later step throws, that container
        // stays there while result.container remains null.
        state::Container &container = global.initApp(options.osMajorVersion, config, options.brightness);
        container.overrideWith(state::systemAccentColorProvider,
                               std::optional<quint32>(options.accentColor.value_or(kDefaultAccentColor)));

        steps << QStringLiteral("profiles");
        const auto all = db.profiles().all();
        auto query = all.get();
        const std::vector<Profile> profiles = co_await std::move(query);
        if (options.setProfiles)
            options.setProfiles(container, profiles);

        steps << QStringLiteral("language");
        // Two separate choices: this locale falls back to platformLocale, the message texts to
        // systemLanguages. With nothing stored, a German system gets a German QLocale, yet English
        // messages if the catalogue has no German.
        result.locale = chooseLocale(config.appSettingProps, options.platformLocale);
        QLocale::setDefault(result.locale);
        // Texts read before the interface resolves its language (tips, the
        // tray, dialogs of the controller) are in the stored language, else in
        // the system's when the catalogue has it, else English.
        Messages::load(startupLocale(parseLanguageSetting(config.appSettingProps.locale),
                                     options.systemLanguages));

        if (options.prepareWindow) {
            // Named only when the hook exists, so a run without a window manager shows no window
            // step in its trace.
            steps << QStringLiteral("window");
            options.prepareWindow(options.osMajorVersion, config.windowProps);
        }

        steps << QStringLiteral("http overrides");
        if (options.installHttpOverrides)
            options.installHttpOverrides(container);

        result.container = &container;
        result.ok = true;
    } catch (...) {
        result.ok = false;
        result.error = errorText(std::current_exception());
        // If reading the profiles throws, this reads "start-up failed at: native bridge > global
        // state > stored settings > state container > profiles".
        result.trace = QStringLiteral("start-up failed at: ") + steps.join(QStringLiteral(" > "));
        AppLogger::instance().log(QStringLiteral("init failed: ") + result.error + QStringLiteral(" stack: ") + result.trace,
                                  LogLevel::error);
    }
    // The retry stands after the handler because C++ forbids co_await inside a catch block. Its
    // answer is not used: the result already reports failure.
    if (!result.ok && !leftoversRestored) {
        // Nothing of this run will restore them later: one more try.
        auto again = restoreLeftovers(options.restoreLeftovers);
        co_await std::move(again);
    }
    co_return result;
}

} // namespace qv
