#pragma once
// The start-up before the first frame: the clean-up after a crashed run, the
// native bridge, the global state, the stored settings (with their migration
// and schema step), the state container, the stored profiles, the language,
// the window and the HTTP overrides. A failure anywhere here yields the text
// and trace the start-up error page shows; nothing is started then (no
// proxy, tray or core).
//
// A preference store that cannot be read does not end start-up: the run goes
// on with default settings (and no migration, which would write over the
// damaged file), so the controller's check can ask the user what to do.

#include "app/startup/global_state.h"
#include "model/profile.h"
#include "model/settings.h"

#include <QCoro/QCoroTask>
#include <QLocale>

#include <functional>
#include <optional>
#include <vector>

namespace qv {

class AppDatabase;
class PreferencesStore;

// The opaque colour (216, 192, 195), used when the platform has no accent.
inline constexpr quint32 kDefaultAccentColor = 0xFFD8C0C3;

struct AppEntryOptions {
    // Runs first, before anything that can fail, and once more when start-up
    // fails while it still reports failure: gives the user back what a
    // crashed run left in the system (proxy settings, DNS servers). Its
    // failure is logged, never fatal. None: nothing to clean up.
    std::function<QCoro::Task<bool>()> restoreLeftovers;
    // Where the native bridge library is; empty: the program's directory.
    QString nativeBridgeDir;
    // The bridge hash this program was built against.
    QString expectedBridgeHash;
    // The core build identity recorded in the global state.
    QString coreBuildIdentity;
    qint64 osMajorVersion = 0;
    std::optional<Brightness> brightness;
    std::optional<quint32> accentColor;
    QLocale platformLocale = QLocale::system();
    // The system's preferred languages, most wanted first: the messages of
    // start-up are in the first when no language is stored.
    QStringList systemLanguages = QLocale::system().uiLanguages();
    // Defaults: the process-wide store and database, and AppPaths' home.
    PreferencesStore *preferences = nullptr;
    AppDatabase *database = nullptr;
    QString homeDir;
    // Hands the stored profiles to the profile list (Profiles::setAll).
    std::function<void(state::Container &, const std::vector<Profile> &)> setProfiles;
    // None when there is no window manager: the step is skipped.
    std::function<void(qint64 osMajorVersion, const WindowProps &window)> prepareWindow;
    // Installs the process-wide HTTP client overrides.
    std::function<void(state::Container &)> installHttpOverrides;
};

struct AppEntryResult {
    bool ok = false;
    QString error;
    // The steps that ran, the failed one last: our stand-in for a stack trace.
    QString trace;
    QLocale locale;
    state::Container *container = nullptr;
};

// The state error of a native bridge that is missing or from another build.
class NativeBridgeError : public AppError {
public:
    explicit NativeBridgeError(QString message) : AppError(QStringLiteral("state_error"), std::move(message)) {}
};

// Loads "quorvel_native_bridge" from `dir`, compares its hash and calls its
// init once per process. Throws NativeBridgeError.
void initNativeBridge(const QString &dir, const QString &expectedHash);

// The language the app settings name ("en" or "zh_CN"), else the platform's.
QLocale chooseLocale(const AppSettingProps &app, const QLocale &platform);

QCoro::Task<AppEntryResult> runAppEntry(GlobalState &global, AppEntryOptions options);

} // namespace qv
