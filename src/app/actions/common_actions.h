#pragma once
// Four small action controllers without state of their own:
//   CommonAction       the tray's traffic-title toggle and the mode hotkey
//   StoreAction        the debounced settings write and the sweep of files
//                      no profile or script uses any more
//   ThemeAction        platform brightness and window size into their
//                      providers, after the next rendered frame
//   GeoResourceAction  the download URL of one geodata file

#include "app/state/provider_container.h"
#include "model/app_state.h"
#include "model/enums.h"
#include "model/result.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <memory>
#include <vector>

namespace qv {

class AppPaths;
class Debouncer;
class PreferencesStore;

namespace state {
class DbProviders;
}

class CommonAction {
public:
    static constexpr const char *providerName = "commonActionProvider";
    explicit CommonAction(state::Container &container) : m_c(container) {}

    // Flips `showTrayTitle` of the app settings.
    void toggleShowTrayTitle();
    // rule -> global -> direct -> rule; the current profile's group is left alone.
    void cycleMode();

private:
    state::Container &m_c;
};

class StoreAction {
public:
    static constexpr const char *providerName = "storeActionProvider";
    // Deletes one file through the core; "" on success, else the error text.
    using DeleteFile = std::function<QCoro::Task<QString>(QString path)>;

    struct Services {
        state::Container *container = nullptr;
        state::DbProviders *db = nullptr;      // feeds the profile and script lists
        PreferencesStore *preferences = nullptr;
        AppPaths *paths = nullptr;
        DeleteFile deleteFile;                 // empty: the process-wide core facade
        Debouncer *debouncer = nullptr;        // none: Debouncer::instance()
        std::chrono::milliseconds listLoadLimit = std::chrono::seconds(30);
        // Shows a settings write the store refused (the program's tip), and
        // a WebDAV password that only this run keeps (code
        // "secret_not_kept"); none: it is only logged.
        std::function<void(const Result<void> &)> refused;
    };
    explicit StoreAction(Services services);
    ~StoreAction();

    // Writes the current settings 600 ms after the last of a burst of calls.
    // A refused write is logged with its reason and shown through `refused`
    // in the catalogue's words (code "write_refused"); the settings in use
    // stay as the user set them, and the next change writes them all again.
    void savePreferencesDebounced();
    // Puts a user's change back should the save that carries it be refused:
    // the control that made it shows again what is stored. Undone in the
    // reverse order of the changes, so a burst ends at its first value; the
    // document that results is not written again (it was just refused).
    void undoIfRefused(std::function<void()> undo);
    // From now on nothing of the settings is written, a save already waiting
    // included: Clear Data removes them, and the exit that follows may still
    // change a setting on its way out (TUN switched off).
    void discardSettings();
    // Deletes the files in the profiles, providers and scripts directories
    // that belong to no profile or script. Every deletion runs; the first
    // error is the result after all have finished.
    QCoro::Task<Result<void>> cleanUnusedFiles();

private:
    // The files no profile or script uses; throws when a list did not load.
    QCoro::Task<std::vector<QString>> unusedFiles();

    struct Pending;

    Services m_s;
    bool m_discarded = false;
    std::shared_ptr<Pending> m_pending;
};

class ThemeAction {
public:
    static constexpr const char *providerName = "themeActionProvider";
    // Runs a job once the next frame has been rendered.
    using AfterNextFrame = std::function<void(std::function<void()>)>;

    // `afterNextFrame` empty: the next turn of the event loop.
    ThemeAction(state::Container &container, std::function<Brightness()> platformBrightness,
                AfterNextFrame afterNextFrame = {});

    void updateBrightnessAfterFrame();
    void updateViewSizeAfterFrame(ViewSize size);

private:
    state::Container &m_c;
    std::function<Brightness()> m_platformBrightness;
    AfterNextFrame m_afterNextFrame;
    std::unique_ptr<QObject> m_guard;
};

class GeoResourceAction {
public:
    static constexpr const char *providerName = "geoResourceActionProvider";
    explicit GeoResourceAction(state::Container &container) : m_c(container) {}

    // Stores `url` as the download address of `resource`, keeping the other
    // entries and their order. Fails with "Invalid url" (code "invalid_url")
    // unless the URL is http, https or ftp with a host.
    Result<void> updateGeoUrl(GeoResource resource, const QString &url);

private:
    state::Container &m_c;
};

} // namespace qv
