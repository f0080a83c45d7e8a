#pragma once
// Profile downloads joined to the application state: the downloader reads
// and writes the profile list through the database-backed providers, the
// automatic update pass runs from here, and the process-wide proxy rule of
// every HTTP client follows whether the proxy runs.
//
// Start-up builds one ProfileServices after the container and the database
// providers exist and before the first request:
//
//   ProfileServices services(GlobalState::instance(), dbProviders,
//                            profileFiles(AppPaths::instance(), *CoreFacade::instance()));
//   services.setApplyProfile([&] { setupAction.applyProfileDebounced(); });
//   services.startAutoUpdate();

#include "app/state/db_providers.h"
#include "app/startup/global_state.h"
#include "app/actions/profiles_action.h"
#include "net/http_client.h"
#include "net/http_overrides.h"
#include "net/profile_download.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace qv {

class AppPaths;
class CoreFacade;

// The key of a profile's flag in isUpdatingProvider: "profile_<id>".
[[nodiscard]] QString profileUpdatingKey(qint64 profileId);

// The downloader's view of the state: the list of profilesProvider, stores
// through the Profiles notifier (so the database follows), the current
// profile id of the settings, and the "profile_<id>" updating flags.
// `applyProfile` is the debounced apply of the current profile.
[[nodiscard]] ProfileStateHooks profileStateHooks(state::DbProviders &providers, std::function<void()> applyProfile);

// Profile files under the home layout, validated by the core. Both objects
// must outlive the returned functions.
[[nodiscard]] ProfileFiles profileFiles(const AppPaths &paths, CoreFacade &core);

// Keeps the process-wide proxy rule (ProxyHttpOverrides) current: the mixed
// port while the proxy runs, DIRECT while it is stopped or suspended. The
// rule is read on whatever thread opens a connection, so the values it reads
// are atomics refreshed here on the UI thread. Installs the rule when made
// and puts Qt's default back when destroyed.
class HttpOverridesFeed {
public:
    explicit HttpOverridesFeed(state::Container &container);
    ~HttpOverridesFeed();
    HttpOverridesFeed(const HttpOverridesFeed &) = delete;
    HttpOverridesFeed &operator=(const HttpOverridesFeed &) = delete;

    [[nodiscard]] ProxyRunState current() const;

private:
    struct Values {
        std::atomic<bool> isStart{false};
        std::atomic<bool> suspended{false};
        std::atomic<qint64> mixedPort{0};
    };
    std::shared_ptr<Values> m_values = std::make_shared<Values>();
    state::Subscription m_proxyState;
    state::Subscription m_suspend;
};

// Everything profile downloads need, built once for the application: the
// proxy rule feed, the download client (the user agent of the global state,
// read for every request), the downloader over the state, the profiles
// action (the container's service, for the pages) and the automatic update
// job.
class ProfileServices : public QObject {
    Q_OBJECT
public:
    // `global` and `providers` share one container.
    ProfileServices(GlobalState &global, state::DbProviders &providers, ProfileFiles files,
                    std::chrono::milliseconds autoUpdateInterval = kAutoUpdateInterval, QObject *parent = nullptr);
    ~ProfileServices() override;

    // The debounced apply of the current profile, run after the current
    // profile was updated; nothing until it is set.
    void setApplyProfile(std::function<void()> apply) { *m_applyProfile = std::move(apply); }

    // The automatic update pass, `autoUpdateInterval` after the previous one
    // ended; start-up runs the first pass itself.
    void startAutoUpdate() { m_autoUpdate->start(); }
    void stopAutoUpdate() { m_autoUpdate->stop(); }

    [[nodiscard]] HttpClient &downloadClient() { return *m_client; }
    [[nodiscard]] ProfileDownloader &downloader() { return *m_downloader; }
    [[nodiscard]] ProfilesAction &profilesAction() { return *m_action; }
    [[nodiscard]] ProfileAutoUpdateJob &autoUpdateJob() { return *m_autoUpdate; }
    [[nodiscard]] const HttpOverridesFeed &httpOverrides() const { return *m_overrides; }

private:
    std::unique_ptr<HttpOverridesFeed> m_overrides;
    std::shared_ptr<std::function<void()>> m_applyProfile = std::make_shared<std::function<void()>>();
    std::unique_ptr<HttpClient> m_client;
    std::unique_ptr<ProfileDownloader> m_downloader;
    std::unique_ptr<ProfilesAction> m_action;
    std::unique_ptr<ProfileAutoUpdateJob> m_autoUpdate;
    state::Container *m_container = nullptr;
};

} // namespace qv
