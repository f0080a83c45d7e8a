#pragma once
// The program's objects, one area at a time. Each area owns its objects and
// is built from the areas built before it, so an area may call only into
// those; AppRuntime builds them in order and tears them down in reverse,
// which ends every object before the objects it calls.

#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace qv {

class AppController;
class BackupAction;
class CommonAction;
class CoreAction;
class CoreFacade;
class ConnectivityReaction;
class CoreSyncWatcherState;
class ProfileApplyWatcher;
class SleepWatcher;
class GlobalHotkeyHost;
class GlobalHotkeys;
class GlobalState;
class HttpClient;
class LoginItemWatcher;
class PeriodicJobs;
class ProfileServices;
class SetupAction;
class AccountCloudClient;
class AccountManagedSyncApi;
class AccountManagedProfileService;
class CloudClient;
class EntryManifestService;
struct ManagedProfileActions;
class StoreAction;
class SystemAction;
class SystemConnectivitySource;
class SystemProxyWatcher;
class TrayWatcher;
class UpdateCheck;
class WifiNameWatcher;
class WindowManager;
class WindowExtListener;
struct WindowEventHooks;

namespace state {
class AppStateWatcher;
class Container;
class DbProviders;
class NetworkDetection;
class ProxiesAction;
} // namespace state

// The cloud account and its managed profile; the sign-in state reaches the
// application through its provider. A build without cloud settings keeps
// the signed-out stand-in (`account` none). The one
// managed-profile service of the program: the set-up's write-and-apply and
// the managed-profile jobs hold its lock.
struct CloudArea {
    // The login entries the account's requests take their endpoints from;
    // none in a build without cloud settings. Before `cloud`, which uses it.
    std::unique_ptr<EntryManifestService> entries;
    std::unique_ptr<CloudClient> cloud;
    AccountCloudClient *account = nullptr; // the real account of `cloud`, when there is one
    // The managed profile's sync call over `account`; none when signed-out only.
    std::unique_ptr<AccountManagedSyncApi> managedSync;
    // Why the build's profile key could not make a sync client: each sync
    // then fails with it.
    std::exception_ptr managedSyncError;
    std::unique_ptr<AccountManagedProfileService> managed;
    // Filled in once the core's set-up and groups exist.
    std::shared_ptr<ManagedProfileActions> managedActions;
    // Holds `account` and `managed` as its services while the area lives
    // (the account card's calls reach them there).
    state::Container *container = nullptr;
    CloudArea();
    ~CloudArea();
};
std::unique_ptr<CloudArea> wireCloud(state::Container &c);

// The facade the program reaches the core through (also the process-wide
// one while the area lives), and the actions on it: connecting, the
// proxies' groups, the profile downloads (with the 20-minute auto-update),
// and the set-up, which downloads a missing profile file again, refreshes
// the groups after each start and holds the managed-profile lock.
struct CoreArea {
    std::unique_ptr<CoreFacade> facade;
    std::unique_ptr<CoreAction> core;
    std::unique_ptr<state::ProxiesAction> proxies;
    std::unique_ptr<ProfileServices> profiles;
    std::unique_ptr<SetupAction> setup;
    CoreArea();
    ~CoreArea();
};
// `programDir` holds the core program and its assets; empty: beside this program.
std::unique_ptr<CoreArea> wireCore(state::Container &c, GlobalState &global, state::DbProviders &providers,
                                   const CloudArea &cloud, const QString &programDir = {});

// The system proxy and DNS, the exit sequence, and what the desktop shows or
// the user presses outside the window: the tray, the hotkeys, the login item.
struct SystemArea {
    std::unique_ptr<SystemAction> system;
    std::unique_ptr<SystemProxyWatcher> systemProxyWatcher;
    std::unique_ptr<CommonAction> common;
    std::unique_ptr<StoreAction> store; // the container's service while the area lives
    std::unique_ptr<BackupAction> backup; // the same, for the backup page
    state::Container *container = nullptr;
    std::unique_ptr<TrayWatcher> tray;
    std::unique_ptr<GlobalHotkeys> hotkeys;
    std::unique_ptr<GlobalHotkeyHost> hotkeyHost;
    std::unique_ptr<LoginItemWatcher> loginItem;
    SystemArea();
    ~SystemArea();
};
// `window` is none where there is no window manager.
std::unique_ptr<SystemArea> wireSystem(state::Container &c, const CoreArea &core, WindowManager *window);

// The periodic background jobs and the update check they run.
struct JobsArea {
    std::unique_ptr<UpdateCheck> updates;
    std::unique_ptr<PeriodicJobs> jobs;
    // Holds `jobs` as its service while the area lives (the sign-in's
    // forced sync reaches it there).
    state::Container *container = nullptr;
    JobsArea();
    ~JobsArea();
};
std::unique_ptr<JobsArea> wireJobs(state::Container &c, GlobalState &global, const CloudArea &cloud);

// What follows the core, the network and the application's own state: the
// core's events, the public address check, the reactions to settings and
// life-cycle changes, and the connectivity and Wi-Fi name.
struct WatchersArea {
    std::unique_ptr<CoreSyncWatcherState> coreSync;
    // Stored edits of the current profile re-apply it to the running core.
    std::unique_ptr<ProfileApplyWatcher> profileApply;
    std::unique_ptr<HttpClient> ipClient;
    std::unique_ptr<state::NetworkDetection> detection;
    std::unique_ptr<state::AppStateWatcher> appState;
    std::unique_ptr<SleepWatcher> sleep;
    std::unique_ptr<SystemConnectivitySource> connectivity;
    std::unique_ptr<ConnectivityReaction> network; // before `wifi`, which calls it
    std::unique_ptr<WifiNameWatcher> wifi;
    WatchersArea();
    ~WatchersArea();
};
// `window` (none where there is no window manager) times the steps that
// wait for the next rendered frame.
std::unique_ptr<WatchersArea> wireWatchers(state::Container &c, GlobalState &global, const CoreArea &core,
                                           const SystemArea &system, const JobsArea &jobs, const CloudArea &cloud,
                                           WindowManager *window);

// The window's events, "install-config" links and the runner's quit
// requests; links and quit requests stop reaching the program when the area
// ends.
struct WindowArea {
    std::unique_ptr<WindowExtListener> terminate;
    WindowArea();
    ~WindowArea();
};
std::unique_ptr<WindowArea> wireWindow(state::Container &c, const std::function<void(WindowEventHooks)> &setWindowEventHooks,
                                       const SystemArea &system, const CoreArea &core);

// The application controller, with the steps it runs after the first frame
// taken from every area; `window` is none where there is no window manager.
std::unique_ptr<AppController> wireController(
    state::Container &c, GlobalState &global, WindowManager *window,
    std::function<void(std::function<void(QString error, QString trace)>)> installErrorHandler, const CoreArea &core,
    const SystemArea &system, const CloudArea &cloud, const JobsArea &jobs);

} // namespace qv
