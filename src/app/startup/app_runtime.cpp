#include "app/startup/app_runtime.h"

#include "app/watchers/app_state_watcher.h"
#include "app/state/cloud_providers.h"
#include "app/actions/common_actions.h"
#include "app/watchers/core_sync_watcher.h"
#include "app/state/db_providers.h"
#include "app/watchers/network_detection.h"
#include "app/startup/periodic_jobs.h"
#include "app/startup/profile_wiring.h"
#include "app/actions/proxies_action.h"
#include "app/state/settings_providers.h"
#include "app/actions/setup_action.h"
#include "app/actions/system_action.h"
#include "app/watchers/system_watchers.h"
#include "app/actions/update_check.h"
#include "desktop/hotkeys.h"
#include "net/ip_check.h"
#include "desktop/links.h"
#include "desktop/watchers.h"
#include "model/util_net.h"
#include "desktop/command_runner.h"
#include "core/core_event_hub.h"
#include "core/core_facade.h"
#include "core/core_transport.h"
#include "desktop/launch_at_login.h"
#include "desktop/system_proxy.h"
#include "desktop/window_manager.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"
#include "storage/preferences_store.h"

#include <QDesktopServices>
#include <QTimer>

namespace qv {

namespace {
// Brings the login item in line with the setting; a failure is only logged,
// start-up goes on.
QCoro::Task<> updateLoginItem(bool wanted)
{
    try {
        auto update = LaunchAtLogin::instance().updateLoginItem(wanted);
        co_await std::move(update);
    } catch (const std::exception &e) {
        AppLogger::instance().log(QStringLiteral("launch at login: ") + QString::fromUtf8(e.what()), LogLevel::warning);
    }
}

// Runs a user-started action from a tray item, a hotkey or a link: its
// failure is shown, never thrown into the event loop.
void runAction(std::function<QCoro::Task<>()> action)
{
    GlobalState::instance().safeRunVoid(std::move(action));
}

void runAction(std::function<QCoro::Task<Result<void>>()> action)
{
    GlobalState::instance().safeRunResult(std::move(action));
}

class DesktopUrlOpener final : public UrlOpener {
public:
    QCoro::Task<> openExternal(QUrl url) override
    {
        if (!QDesktopServices::openUrl(url))
            throw AppError(QStringLiteral("open_failed"), QStringLiteral("The browser could not be opened"));
        co_return;
    }
};

// Where the Wi-Fi name, the location permission and the battery state live.
WifiStateHooks wifiStateHooks(state::Container &c)
{
    WifiStateHooks hooks;
    hooks.setCurrentSsid = [&c](const std::optional<QString> &ssid) { c.set(state::currentSSIDProvider, ssid); };
    hooks.locationPermission = [&c] { return c.read(state::locationPermissionsProvider); };
    hooks.setLocationPermission = [&c](NetLabelPermission p) { c.set(state::locationPermissionsProvider, p); };
    hooks.hasExcludedSsids = [&c] { return !c.read(state::excludeSSIDsProvider).empty(); };
    hooks.setBatteryOptimizationDisable = [&c](bool v) { c.set(state::batteryOptimizationDisableProvider, v); };
    hooks.stopBatteryOptimizationLoading = [&c] {
        c.set(state::loadingProvider(LoadingTag::batteryOptimization), false);
    };
    return hooks;
}

// The question an "install-config" link asks before its profile is added.
StyledMessageDialog installConfigDialog(const QString &url)
{
    StyledMessageDialog dialog;
    dialog.title = Messages::text(QStringLiteral("addProfile"));
    dialog.message = {StyledRun{Messages::text(QStringLiteral("doYouWantToPass"))},
                      StyledRun{u' ' + url + u' ', DialogTextStyle::headlineSmall},
                      StyledRun{Messages::text(QStringLiteral("createProfile"))}};
    dialog.confirmText = Messages::text(QStringLiteral("confirm"));
    dialog.cancelText = Messages::text(QStringLiteral("cancel"));
    return dialog;
}

// Quit requests of the runner ("shouldTerminate") run the exit sequence.
class ExitOnTerminate final : public WindowExtListener {
public:
    explicit ExitOnTerminate(std::function<void()> exit) : m_exit(std::move(exit)) {}
    void onShouldTerminate() override { m_exit(); }

private:
    std::function<void()> m_exit;
};
} // namespace

struct AppRuntime::Parts {
    std::unique_ptr<state::DbProviders> providers;
    std::unique_ptr<CoreFacade> facade;
    std::unique_ptr<CoreAction> core;
    std::unique_ptr<SetupAction> setup;
    std::unique_ptr<state::ProxiesAction> proxies;
    std::unique_ptr<ProfileServices> profiles;
    std::unique_ptr<SystemAction> system;
    std::unique_ptr<SystemProxyWatcher> systemProxyWatcher;
    std::unique_ptr<CoreSyncWatcherState> coreSync;
    std::unique_ptr<SignedOutCloudClient> cloud;
    std::unique_ptr<SignedOutManagedProfileService> managed;
    std::unique_ptr<PeriodicJobs> jobs;
    std::unique_ptr<CommonAction> common;
    std::unique_ptr<UpdateCheck> updates;
    std::unique_ptr<HttpClient> ipClient;
    std::unique_ptr<state::NetworkDetection> detection;
    // Declared after what its reactions call, so it goes first.
    std::unique_ptr<state::AppStateWatcher> appStateWatcher;
    std::unique_ptr<TrayWatcher> tray;
    std::unique_ptr<GlobalHotkeys> hotkeys;
    std::unique_ptr<GlobalHotkeyHost> hotkeyHost;
    std::unique_ptr<LoginItemWatcher> loginItem;
    std::unique_ptr<SystemConnectivitySource> connectivity;
    std::unique_ptr<WifiNameWatcher> wifi;
    std::unique_ptr<ExitOnTerminate> terminate;
    std::unique_ptr<AppController> controller;
};

AppRuntime::AppRuntime(Options options) : m_options(std::move(options)), m_parts(std::make_unique<Parts>()) {}

AppRuntime::~AppRuntime()
{
    IncomingLinks::instance().cancelIncomingLinksListen();
    if (m_parts->terminate)
        WindowExt::instance().removeListener(m_parts->terminate.get());
    if (CoreFacade::instance() == m_parts->facade.get())
        CoreFacade::setInstance(nullptr);
}

QCoro::Task<AppEntryResult> AppRuntime::start()
{
    AppEntryOptions entry;
    entry.expectedBridgeHash = m_options.expectedBridgeHash;
    entry.coreBuildIdentity = m_options.coreBuildIdentity;
    entry.osMajorVersion = m_options.osMajorVersion;
    Parts *parts = m_parts.get();
    entry.setProfiles = [parts](state::Container &container, const std::vector<Profile> &profiles) {
        parts->providers = std::make_unique<state::DbProviders>(container, AppDatabase::instance());
        state::Profiles(*parts->providers).setAll(profiles);
    };
    if (WindowManager *window = m_options.window)
        entry.prepareWindow = [window](qint64, const WindowProps &stored) { window->prepare(stored); };
    // The overrides follow the proxy state through ProfileServices' feed,
    // which installs them as it is built below.
    auto run = runAppEntry(GlobalState::instance(), std::move(entry));
    AppEntryResult result = co_await std::move(run);
    if (result.ok && result.container)
        build(*result.container);
    co_return result;
}

void AppRuntime::build(state::Container &c)
{
    GlobalState &global = GlobalState::instance();
    Parts &p = *m_parts;

    // The stand-in core beside the program, working in our home layout.
    CoreEnvironment env = CoreEnvironment::besideApplication();
    env.homeDir = [] { return AppPaths::instance().homeDirPath(); };
    env.profilePath = [](qint64 id) { return AppPaths::instance().profilePath(id); };
    env.tempDir = [] { return AppPaths::instance().tempDirPath(); };
    p.facade = std::make_unique<CoreFacade>(std::move(env));
    CoreFacade::setInstance(p.facade.get());
    p.core = std::make_unique<CoreAction>(c, *p.facade);
    p.proxies = std::make_unique<state::ProxiesAction>(c, *p.providers, *p.facade);

    SetupActionHooks hooks;
    state::ProxiesAction *proxies = p.proxies.get();
    hooks.updateGroups = [proxies]() { return proxies->updateGroups(); };
    p.setup = std::make_unique<SetupAction>(c, global, *p.core, std::move(hooks));

    p.profiles = std::make_unique<ProfileServices>(global, *p.providers, profileFiles(AppPaths::instance(), *p.facade));
    SetupAction *setup = p.setup.get();
    p.profiles->setApplyProfile([setup] { setup->applyProfileDebounced(); });
    p.profiles->startAutoUpdate();

    // The network-settings programs are a setting, so another machine's paths can be used.
    const SystemPrograms programs = SystemPrograms::configured();
    SystemProxyPlatform::setInstance(std::make_unique<SystemProxyMacos>(programs));
    SystemDnsController::installInstance(programs, AppPaths::instance().homeDirPath());

    SystemActionOptions system;
    system.container = &c;
    system.dns = &SystemDnsController::instance();
    system.systemProxy = &SystemProxyPlatform::instance();
    system.withTray = true;
    system.facade = p.facade.get();
    WindowManager *window = m_options.window;
    // The program ends itself after the exit sequence, window or not.
    system.closeWindow = [window] {
        if (window)
            window->hideWindow();
    };
    if (window)
        system.hideWindow = [window] { window->hideWindow(); };
    system.saveConfig = [](Config config) -> QCoro::Task<> {
        auto saving = PreferencesStore::instance().saveConfig(std::move(config));
        co_await std::move(saving);
    };
    p.system = std::make_unique<SystemAction>(std::move(system));
    p.systemProxyWatcher = std::make_unique<SystemProxyWatcher>(c, &SystemProxyPlatform::instance());
    SystemAction *sys = p.system.get();

    CoreSyncWatcherHooks syncHooks;
    syncHooks.updateGroupsDebounced = [proxies] { proxies->updateGroupsDebounced(); };
    p.coreSync = std::make_unique<CoreSyncWatcherState>(c, global, *p.facade, *p.setup, CoreEventHub::instance(),
                                                        std::move(syncHooks));
    p.cloud = std::make_unique<SignedOutCloudClient>(
        [&c](const QuorvelAuthState &auth) { c.set(state::quorvelAuthActionProvider, auth); });
    p.managed = std::make_unique<SignedOutManagedProfileService>();
    PeriodicJobs::Services services;
    services.container = &c;
    services.preferences = &PreferencesStore::instance();
    services.cloud = p.cloud.get();
    services.managedProfile = p.managed.get();
    services.scheduler = std::make_shared<SystemJobScheduler>();
    p.updates = std::make_unique<UpdateCheck>(global, std::make_shared<DesktopUrlOpener>());
    UpdateCheck *updates = p.updates.get();
    services.checkForUpdate = [updates](std::optional<ClientConfig> config) {
        return updates->checkForUpdate(std::move(config));
    };
    p.jobs = std::make_unique<PeriodicJobs>(std::move(services));
    PeriodicJobs *jobs = p.jobs.get();

    p.ipClient = std::make_unique<HttpClient>();
    HttpClient *ipClient = p.ipClient.get();
    p.detection = std::make_unique<state::NetworkDetection>(
        c, [ipClient](std::shared_ptr<CancelToken> token) { return checkIp(*ipClient, std::move(token)); });
    state::NetworkDetection *detection = p.detection.get();

    const WifiStateHooks wifiHooks = wifiStateHooks(c);
    state::AppStateWatcherHooks watcherHooks;
    watcherHooks.write = [](const Config &config) {
        PreferencesStore::instance().saveConfig(config); // started; a failed write is logged by the store
    };
    watcherHooks.updateGroupsDebounced = [proxies] { proxies->updateGroupsDebounced(); };
    watcherHooks.checkIpDebounced = [detection] { detection->checkDebounced(); };
    watcherHooks.setSystemDnsServers = [](bool restore) {
        SystemDnsController::instance().setSystemDnsServers(restore); // failures are logged by the controller
    };
    watcherHooks.resumeRendering = [] { RenderPauseController::instance().resumeRender(); };
    watcherHooks.backgroundSyncOnResume = [jobs] { jobs->backgroundSyncOnResume(); };
    watcherHooks.refreshPlatformPermissions = [wifiHooks] { refreshPlatformPermissions(wifiHooks); };
    watcherHooks.requestIpCheckAfterFrame = [setup] { QTimer::singleShot(0, setup, [setup] { setup->requestIpCheck(); }); };
    p.appStateWatcher = std::make_unique<state::AppStateWatcher>(c, std::move(watcherHooks));
    state::AppStateWatcher *appState = p.appStateWatcher.get();

    if (m_options.setWindowEventHooks) {
        WindowEventHooks events;
        events.windowProps = [&c] { return c.read(state::windowSettingProvider); };
        events.setWindowProps = [&c](const WindowProps &props) { c.set(state::windowSettingProvider, props); };
        events.handleClose = [sys] { runAction([sys] { return sys->handleClose(true); }); };
        events.savePreferencesDebounced = [appState] { appState->savePreferencesDebounced(); };
        m_options.setWindowEventHooks(std::move(events));
    }

    // Tray, hotkeys and the login item.
    p.common = std::make_unique<CommonAction>(c);
    CommonAction *common = p.common.get();
    const auto toggleStart = [setup] { runAction([setup] { return setup->toggleStart(); }); };
    TrayActions trayActions;
    if (window)
        trayActions.showWindow = [window] { window->showWindow(); };
    trayActions.toggleStart = toggleStart;
    trayActions.toggleShowTrayTitle = [common] { common->toggleShowTrayTitle(); };
    trayActions.changeMode = [setup](Mode mode) { setup->changeMode(mode); };
    trayActions.changeProxy = [proxies](const QString &group, const QString &proxy) {
        runAction([proxies, group, proxy] { return proxies->changeProxy(group, proxy); });
    };
    p.tray = std::make_unique<TrayWatcher>(c, *sys, std::move(trayActions));

    p.hotkeys = std::make_unique<GlobalHotkeys>();
    HotkeyActions hotkeyActions;
    hotkeyActions.toggleStart = toggleStart;
    if (window)
        hotkeyActions.toggleWindowVisibility = [window] {
            const bool visible = window->isVisible();
            AppLogger::instance().log(QStringLiteral("window visible check: ") + QLatin1String(visible ? "true" : "false"));
            if (visible)
                window->hideWindow();
            else
                window->showWindow();
        };
    hotkeyActions.cycleMode = [common] { common->cycleMode(); };
    p.hotkeyHost = std::make_unique<GlobalHotkeyHost>(c, *p.hotkeys, *sys, std::move(hotkeyActions));
    p.loginItem = std::make_unique<LoginItemWatcher>(c, LaunchAtLogin::instance());

    // The Wi-Fi name, and what depends on the network.
    p.connectivity = std::make_unique<SystemConnectivitySource>();
    CoreFacade *facadeForNetwork = p.facade.get();
    p.wifi = std::make_unique<WifiNameWatcher>(
        p.connectivity.get(), wifiHooks, [&c, facadeForNetwork, jobs](const ConnectivityEvent &event) {
            QStringList kinds;
            for (ConnectivityKind kind : event)
                kinds << enumName(kind);
            AppLogger::instance().log(QStringLiteral("connectivityChanged [") + kinds.join(QStringLiteral(", ")) + u']');
            c.set(state::localIpProvider, localIpAddress());
            c.set(state::checkIpNumProvider, c.read(state::checkIpNumProvider) + 1);
            if (facadeForNetwork->coreIsConnected())
                facadeForNetwork->coreResetConnections();
            jobs->backgroundSyncOnResume();
        });

    // "install-config" links, from the command line or a second start.
    ProfileServices *profilesForLinks = p.profiles.get();
    IncomingLinks::instance().initIncomingLinksListen([profilesForLinks](const QString &url) {
        runAction([profilesForLinks, url]() -> QCoro::Task<> {
            auto asking = GlobalState::instance().dialogs().showStyledMessageDialog(installConfigDialog(url));
            const std::optional<bool> answer = co_await std::move(asking);
            if (answer.value_or(false)) {
                auto adding = profilesForLinks->profilesAction().addProfileFromUrl(url);
                co_await std::move(adding);
            }
        });
    });

    p.terminate = std::make_unique<ExitOnTerminate>([sys] { sys->requestExit(); });
    WindowExt::instance().install();
    WindowExt::instance().addListener(p.terminate.get());

    AppControllerHooks h;
    h.installErrorHandler = m_options.installErrorHandler;
    h.setLaunchAtLogin = [](bool wanted) { updateLoginItem(wanted); };
    h.updateTray = [sys]() -> QCoro::Task<> {
        sys->updateTray();
        co_return;
    };
    ProfileServices *profiles = p.profiles.get();
    h.autoUpdateProfiles = [profiles]() { return profiles->profilesAction().autoUpdateProfiles(); };
    if (window) {
        h.showWindow = [window] { window->showWindow(); };
        h.hideWindow = [window] { window->hideWindow(); };
    }
    h.refreshPermissions = [wifiHooks] { refreshPlatformPermissions(wifiHooks); };
    h.checkPreferencesCache = [sys]() {
        // A store that cannot be read is deleted on the user's word; the
        // process ends either way, so the next start begins clean.
        return checkPreferencesCache(
            PreferencesStore::instance(),
            []() -> QCoro::Task<bool> {
                auto dialog = GlobalState::instance().dialogs().showMessageDialog(
                    Messages::text(QStringLiteral("tip")), Messages::text(QStringLiteral("cacheCorrupt")), true);
                const std::optional<bool> answer = co_await std::move(dialog);
                co_return answer.value_or(false);
            },
            [sys] { sys->requestExit(); });
    };
    SignedOutCloudClient *cloud = p.cloud.get();
    SignedOutManagedProfileService *managed = p.managed.get();
    h.restoreSession = [cloud]() { return cloud->restoreSession(); };
    h.restoreManagedProfile = [managed]() { return managed->restoreAtStart(); };
    CoreAction *core = p.core.get();
    h.connectCore = [core]() { return core->connectCore(); };
    h.initCore = [core]() { return core->initCore(); };
    h.setRunning = [setup](bool start, bool afterRestart) { return setup->setRunning(start, afterRestart); };
    h.applyProfile = [setup](bool force) { return setup->applyProfile({}, force); };
    CoreFacade *facade = p.facade.get();
    h.closeConnections = [facade]() -> QCoro::Task<> {
        auto close = facade->coreCloseConnections();
        co_await std::move(close);
    };
    h.proxyStartTime = [setup] { return setup->startTime(); };
    h.backgroundSync = [jobs](bool force) { jobs->startBackgroundSync(force); };
    h.exit = [sys]() { return sys->exit(); };
    p.controller = std::make_unique<AppController>(c, global, std::move(h));
}

QCoro::Task<> AppRuntime::runController()
{
    if (!m_parts->controller)
        co_return;
    auto init = m_parts->controller->init();
    co_await std::move(init);
}

void AppRuntime::requestExit()
{
    if (m_parts->system)
        m_parts->system->requestExit();
}

} // namespace qv
