#include "app/startup/runtime_areas.h"

#include "app/actions/backup_action.h"
#include "model/l10n/msg.h"
#include "app/actions/common_actions.h"
#include "app/actions/proxies_action.h"
#include "app/actions/setup_action.h"
#include "app/actions/system_action.h"
#include "app/actions/update_check.h"
#include "app/startup/app_controller.h"
#include "app/startup/global_state.h"
#include "app/startup/managed_profile_wiring.h"
#include "app/startup/periodic_jobs.h"
#include "app/startup/profile_wiring.h"
#include "app/state/cloud_providers.h"
#include "app/state/db_providers.h"
#include "app/state/settings_providers.h"
#include "app/watchers/app_state_watcher.h"
#include "app/watchers/connectivity_reaction.h"
#include "app/watchers/core_sync_watcher.h"
#include "app/watchers/network_detection.h"
#include "app/watchers/profile_apply_watcher.h"
#include "app/watchers/system_watchers.h"
#include "cloud/account_client.h"
#include "cloud/account_managed_sync.h"
#include "cloud/entry_manifest_service.h"
#include "cloud/managed_profile_service.h"
#include "core/core_event_hub.h"
#include "core/core_facade.h"
#include "core/core_transport.h"
#include "desktop/command_runner.h"
#include "desktop/hotkeys.h"
#include "desktop/launch_at_login.h"
#include "desktop/links.h"
#include "desktop/sleep_watcher.h"
#include "desktop/system_proxy.h"
#include "desktop/watchers.h"
#include "desktop/window_manager.h"
#include "model/util_net.h"
#include "net/ip_check.h"
#include "platform/channels.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"
#include "storage/preferences_store.h"

#include <QDir>
#include <QPointer>
#include <QTimer>

namespace qv {

namespace {
// The runner writes the login item; the application asks through its channel.
LoginItemChannel &loginItemChannel()
{
    static LoginItemChannel channel(ChannelRegistry::instance());
    return channel;
}

// Brings the login item in line with the setting; a failure is only logged,
// start-up goes on.
QCoro::Task<> updateLoginItem(bool wanted)
{
    try {
        auto update = loginItemChannel().updateLoginItem(wanted);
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
        auto opening = openInBrowser(std::move(url));
        if (!co_await std::move(opening))
            throw AppError(QStringLiteral("open_failed"), msg::browserNotOpened());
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
// The address is shown without its password: the screen may be shared or
// watched, and the user needs only to see where the link leads.
StyledMessageDialog installConfigDialog(const QString &url)
{
    StyledMessageDialog dialog;
    dialog.title = Messages::text(QStringLiteral("addProfile"));
    dialog.message = {StyledRun{Messages::text(QStringLiteral("doYouWantToPass"))},
                      StyledRun{u' ' + urlWithoutPassword(url) + u' ', DialogTextStyle::link},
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

// ---- cloud -------------------------------------------------------------------

CloudArea::CloudArea() = default;
CloudArea::~CloudArea()
{
    if (!container)
        return;
    if (account && container->service<AccountCloudClient>() == account)
        container->setService<AccountCloudClient>(nullptr);
    if (managed && container->service<ManagedProfileService>() == managed.get())
        container->setService<ManagedProfileService>(nullptr);
}

std::unique_ptr<CloudArea> wireCloud(state::Container &c)
{
    auto area = std::make_unique<CloudArea>();
    AuthStatePublisher publish = [&c](const QuorvelAuthState &auth) { c.set(state::quorvelAuthActionProvider, auth); };
    CloudArea *self = area.get();
    // A sign-out first stops the managed profile; the service exists by
    // the time the user can sign out.
    auto stopManaged = [self]() -> QCoro::Task<> {
        if (self->managed) {
            auto stopping = self->managed->deactivateForSignOut();
            co_await std::move(stopping);
        }
    };
    // Settings that are there but unusable are a fault of this build, which
    // the account card names by its code; without any the machine is signed out.
    std::optional<QString> problem;
    auto account = makeAccountCloudClient(
        publish, [&c](const ClientConfigState &config) { c.set(state::quorvelClientConfigActionProvider, config); },
        GlobalState::instance().coreBuildIdentity.value_or(QString()), stopManaged, &area->entries, &problem);
    area->account = account.get();
    area->container = &c;
    if (area->account)
        c.setService(area->account);
    // The cached manifest starts loading at launch, not with the first request.
    if (area->entries) {
        auto loading = area->entries->currentEndpointSnapshot();
        (void)loading;
    }
    if (account) {
        try {
            area->managedSync = std::make_unique<AccountManagedSyncApi>(account.get());
        } catch (const std::exception &e) {
            qWarning() << "managed profiles cannot be verified in this build:" << e.what();
            area->managedSyncError = std::current_exception();
        }
        area->cloud = std::move(account);
    } else {
        area->cloud = std::make_unique<SignedOutCloudClient>(std::move(publish), std::move(problem));
    }
    area->managedActions = std::make_shared<ManagedProfileActions>();
    area->managed = wireManagedProfiles(c, area->managedActions,
                                        [self]() -> ManagedProfileSyncApi * {
                                            if (!self->managedSync && self->managedSyncError)
                                                std::rethrow_exception(self->managedSyncError);
                                            return self->managedSync.get();
                                        });
    c.setService<ManagedProfileService>(area->managed.get());
    return area;
}

// ---- core, profiles and set-up -----------------------------------------------

CoreArea::CoreArea() = default;

CoreArea::~CoreArea()
{
    if (facade && CoreFacade::instance() == facade.get())
        CoreFacade::setInstance(nullptr);
}

std::unique_ptr<CoreArea> wireCore(state::Container &c, GlobalState &global, state::DbProviders &providers,
                                   const CloudArea &cloud, const QString &programDir)
{
    auto area = std::make_unique<CoreArea>();
    // The stand-in core beside the program, working in our home layout.
    CoreEnvironment env = CoreEnvironment::besideApplication();
    if (!programDir.isEmpty()) {
        env.corePath = QDir(programDir).filePath(QStringLiteral("QuorvelCore"));
        env.assetsDir = QDir(programDir).filePath(QStringLiteral("assets"));
    }
    env.homeDir = [] { return AppPaths::instance().homeDirPath(); };
    env.profilePath = [](qint64 id) { return AppPaths::instance().profilePath(id); };
    env.tempDir = [] { return AppPaths::instance().validationDirPath(); };
    area->facade = std::make_unique<CoreFacade>(std::move(env));
    CoreFacade::setInstance(area->facade.get());
    area->core = std::make_unique<CoreAction>(c, *area->facade);
    area->proxies = std::make_unique<state::ProxiesAction>(c, providers, *area->facade);
    area->profiles = std::make_unique<ProfileServices>(global, providers, profileFiles(AppPaths::instance(), *area->facade));

    SetupCollaborators required;
    ProfileDownloader *downloader = &area->profiles->downloader();
    required.fetchProfile = [downloader](Profile profile) { return downloader->fetchProfile(std::move(profile)); };
    state::DbProviders *db = &providers;
    required.putProfile = [db](const Profile &profile) { state::Profiles(*db).put(profile); };
    state::ProxiesAction *proxies = area->proxies.get();
    required.updateGroups = [proxies]() { return proxies->updateGroups(); };
    required.updateCurrentGroupName = [proxies](const QString &name) { proxies->updateCurrentGroupName(name); };
    required.managedProfiles = cloud.managed.get();
    area->setup = std::make_unique<SetupAction>(c, global, *area->core, std::move(required));
    cloud.managedActions->setup = area->setup.get();
    cloud.managedActions->proxies = area->proxies.get();

    // A profile that was updated is applied through the set-up.
    SetupAction *setup = area->setup.get();
    area->profiles->setApplyProfile([setup] { setup->applyProfileDebounced(); });
    ProfileRemovalHooks removal;
    const AppPaths *paths = &AppPaths::instance();
    removal.profilePath = [paths](qint64 id) { return paths->profilePath(id); };
    removal.providersDir = [paths](qint64 id) { return paths->providersDirPath() + u'/' + QString::number(id); };
    CoreFacade *facade = area->facade.get();
    removal.coreDeleteFile = [facade](QString path) { return facade->coreDeleteFile(std::move(path)); };
    removal.stopProxy = [setup] { return setup->setRunning(false); };
    area->profiles->profilesAction().setRemovalHooks(std::move(removal));
    // The periodic update starts once start-up has ended (`AppRuntime`).
    return area;
}

// ---- system, tray, hotkeys and login item ------------------------------------

SystemArea::SystemArea() = default;

SystemArea::~SystemArea()
{
    if (container && store)
        container->setService<StoreAction>(nullptr);
    if (container && backup)
        container->setService<BackupAction>(nullptr);
}

namespace {
// The store action, which the container holds for the page that sweeps the
// files no profile or script uses any more.
std::unique_ptr<StoreAction> wireStore(state::Container &c, const CoreArea &core)
{
    StoreAction::Services services;
    services.container = &c;
    services.db = c.service<state::DbProviders>();
    services.preferences = &PreferencesStore::instance();
    services.paths = &AppPaths::instance();
    CoreFacade *facade = core.facade.get();
    services.deleteFile = [facade](QString path) { return facade->coreDeleteFile(std::move(path)); };
    // A refused settings write is shown as a refused database write is.
    services.refused = [](const Result<void> &failure) { GlobalState::instance().showResult(failure); };
    return std::make_unique<StoreAction>(std::move(services));
}
} // namespace

std::unique_ptr<SystemArea> wireSystem(state::Container &c, const CoreArea &core, WindowManager *window)
{
    auto area = std::make_unique<SystemArea>();
    // The network-settings programs are a setting, so another machine's paths can be used.
    const SystemPrograms programs = SystemPrograms::configured();
    // The user's own proxy settings are saved beside their DNS servers.
    SystemProxyPlatform::setInstance(std::make_unique<SystemProxyMacos>(programs, AppPaths::instance().homeDirPath()));
    SystemDnsController::installInstance(programs, AppPaths::instance().homeDirPath());

    SystemActionOptions options;
    options.container = &c;
    options.dns = &SystemDnsController::instance();
    options.systemProxy = &SystemProxyPlatform::instance();
    options.withTray = true;
    options.facade = core.facade.get();
    // The program ends itself after the exit sequence, window or not.
    options.closeWindow = [window] {
        if (window)
            window->hideWindow();
    };
    if (window) {
        options.hideWindow = [window] { window->hideWindow(); };
        options.minimizeWindow = [window] { window->minimizeWindow(); };
    }
    options.saveConfig = [](Config config) -> QCoro::Task<> {
        auto saving = PreferencesStore::instance().saveConfig(std::move(config));
        co_await std::move(saving);
    };
    area->system = std::make_unique<SystemAction>(std::move(options));
    area->systemProxyWatcher = std::make_unique<SystemProxyWatcher>(c, &SystemProxyPlatform::instance());
    SystemAction *sys = area->system.get();

    area->common = std::make_unique<CommonAction>(c);
    CommonAction *common = area->common.get();
    area->store = wireStore(c, core);
    area->container = &c;
    c.setService(area->store.get());
    BackupAction::Services backup;
    backup.container = &c;
    backup.database = &c.service<state::DbProviders>()->database();
    backup.preferences = &PreferencesStore::instance();
    backup.paths = &AppPaths::instance();
    area->backup = std::make_unique<BackupAction>(backup);
    c.setService(area->backup.get());
    SetupAction *setup = core.setup.get();
    state::ProxiesAction *proxies = core.proxies.get();
    const auto toggleStart = [setup] { runAction([setup] { return setup->toggleStart(); }); };
    TrayActions trayActions;
    if (window)
        trayActions.showWindow = [window] { window->showWindow(); };
    trayActions.toggleStart = toggleStart;
    trayActions.toggleShowTrayTitle = [common] { common->toggleShowTrayTitle(); };
    trayActions.changeMode = [setup](Mode mode) { setup->changeMode(mode); };
    trayActions.changeProxy = [proxies](const QString &group, const QString &proxy) {
        runAction([proxies, group, proxy] { return proxies->changeProxyInBackground(group, proxy); });
    };
    area->tray = std::make_unique<TrayWatcher>(c, *sys, std::move(trayActions));

    area->hotkeys = std::make_unique<GlobalHotkeys>();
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
    area->hotkeyHost = std::make_unique<GlobalHotkeyHost>(c, *area->hotkeys, *sys, std::move(hotkeyActions));
    area->loginItem = std::make_unique<LoginItemWatcher>(c, loginItemChannel());
    return area;
}

// ---- periodic jobs and the update check --------------------------------------

JobsArea::JobsArea() = default;
JobsArea::~JobsArea()
{
    if (container && jobs && container->service<PeriodicJobs>() == jobs.get())
        container->setService<PeriodicJobs>(nullptr);
}

std::unique_ptr<JobsArea> wireJobs(state::Container &c, GlobalState &global, const CloudArea &cloud)
{
    auto area = std::make_unique<JobsArea>();
    area->updates = std::make_unique<UpdateCheck>(global, std::make_shared<DesktopUrlOpener>());
    PeriodicJobs::Services services;
    services.container = &c;
    services.preferences = &PreferencesStore::instance();
    services.cloud = cloud.cloud.get();
    services.managedProfile = cloud.managed.get();
    UpdateCheck *updates = area->updates.get();
    // The offer is the user's to take: a browser that does not open on
    // "Go to download" is shown, not only logged.
    services.checkForUpdate = [updates, &global](std::optional<ClientConfig> config) -> QCoro::Task<Result<void>> {
        auto checking = updates->checkForUpdate(std::move(config));
        const Result<void> result = co_await std::move(checking);
        global.showResult(result);
        co_return Result<void>::success();
    };
    area->jobs = std::make_unique<PeriodicJobs>(std::move(services));
    area->container = &c;
    c.setService(area->jobs.get());
    return area;
}

// ---- watchers ----------------------------------------------------------------

WatchersArea::WatchersArea() = default;
WatchersArea::~WatchersArea() = default;

std::unique_ptr<WatchersArea> wireWatchers(state::Container &c, GlobalState &global, const CoreArea &core,
                                           const SystemArea &system, const JobsArea &jobsArea, const CloudArea &cloud,
                                           WindowManager *window)
{
    auto area = std::make_unique<WatchersArea>();
    SetupAction *setup = core.setup.get();
    state::ProxiesAction *proxies = core.proxies.get();
    PeriodicJobs *jobs = jobsArea.jobs.get();

    area->ipClient = std::make_unique<HttpClient>();
    HttpClient *ipClient = area->ipClient.get();
    area->detection = std::make_unique<state::NetworkDetection>(
        c, [ipClient](std::shared_ptr<CancelToken> token) { return checkIp(*ipClient, std::move(token)); });
    state::NetworkDetection *detection = area->detection.get();

    const WifiStateHooks wifiHooks = wifiStateHooks(c);
    state::AppStateWatcherHooks watcherHooks;
    StoreAction *store = system.store.get();
    watcherHooks.savePreferencesDebounced = [store] { store->savePreferencesDebounced(); };
    watcherHooks.updateGroupsDebounced = [proxies] { proxies->updateGroupsDebounced(); };
    watcherHooks.checkIpDebounced = [detection] { detection->checkDebounced(); };
    watcherHooks.setSystemDnsServers = [](bool restore) {
        SystemDnsController::instance().setSystemDnsServers(restore); // failures are logged by the controller
    };
    watcherHooks.resumeRendering = [] { RenderPauseController::instance().resumeRender(); };
    watcherHooks.backgroundSyncOnResume = [jobs] { jobs->backgroundSyncOnResume(); };
    watcherHooks.refreshPlatformPermissions = [wifiHooks] { refreshPlatformPermissions(wifiHooks); };
    watcherHooks.requestIpCheckAfterFrame = [setup] { QTimer::singleShot(0, setup, [setup] { setup->requestIpCheck(); }); };
    CoreFacade *listeners = core.facade.get();
    watcherHooks.switchListeners = [listeners](bool stop) {
        return stop ? listeners->coreStopListener() : listeners->coreStartListener();
    };
    watcherHooks.reportListenerFailure = [g = &global](const QString &text) { g->showTipMessage(text); };
    area->appState = std::make_unique<state::AppStateWatcher>(c, std::move(watcherHooks));
    // Sleep and wake, from logind where the system bus has it.
    area->sleep = std::make_unique<SleepWatcher>();
    QObject::connect(area->sleep.get(), &SleepWatcher::sleepChanged, area->appState.get(),
                     &state::AppStateWatcher::handleSleep);

    // A crash of the core is shown only while the window is in front; the
    // lifecycle is the one the application-state watcher tracks.
    CoreSyncWatcherHooks syncHooks;
    syncHooks.updateGroupsDebounced = [proxies] { proxies->updateGroupsDebounced(); };
    QPointer<state::AppStateWatcher> lifecycle(area->appState.get());
    syncHooks.isForeground = [lifecycle] { return lifecycle && lifecycle->isForeground(); };
    // A change of profile is applied once the window has drawn the change.
    if (window) {
        QPointer<WindowManager> frames(window);
        syncHooks.afterFrame = [frames](std::function<void()> job) {
            if (frames)
                frames->afterNextFrame(std::move(job));
            else
                QTimer::singleShot(0, std::move(job));
        };
    }
    area->coreSync = std::make_unique<CoreSyncWatcherState>(c, global, *core.facade, *setup, CoreEventHub::instance(),
                                                            std::move(syncHooks));
    if (auto *providers = c.service<state::DbProviders>())
        area->profileApply = std::make_unique<ProfileApplyWatcher>(
            c, providers->database(), *setup, [](qint64 id) { return AppPaths::instance().scriptPathOf(id); });

    // The Wi-Fi name, and what depends on the network.
    area->connectivity = std::make_unique<SystemConnectivitySource>();
    CoreFacade *facade = core.facade.get();
    ConnectivityReactionHooks networkHooks;
    networkHooks.setLocalIp = [&c](const std::optional<QString> &ip) { c.set(state::localIpProvider, ip); };
    networkHooks.readLocalIp = [] { return getLocalIp(); };
    networkHooks.recheckPublicIp = [&c] { c.set(state::checkIpNumProvider, c.read(state::checkIpNumProvider) + 1); };
    // A burst of network events costs one reset of the core's connections,
    // and none before the core was initialised.
    networkHooks.refreshCoreNetwork = [facade] { facade->coreResetConnectionsCoalesced(); };
    networkHooks.refreshCoreDns = [facade] { return facade->refreshCoreDns(); };
    // A new network may reach other login entries: they are fetched anew
    // (not awaited) before the cloud's own refresh.
    EntryManifestService *entries = cloud.entries.get();
    networkHooks.refreshCloud = [jobs, entries] {
        if (entries) {
            auto refreshing = entries->refreshEntryManifestInBackground();
            (void)refreshing;
        }
        jobs->backgroundSyncOnResume();
    };
    area->network = std::make_unique<ConnectivityReaction>(std::move(networkHooks));
    ConnectivityReaction *network = area->network.get();
    network->readLocalIpNow();
    area->wifi = std::make_unique<WifiNameWatcher>(
        area->connectivity.get(), wifiHooks, [network](const ConnectivityEvent &event) { network->handle(event); });
    return area;
}

// ---- window and links --------------------------------------------------------

WindowArea::WindowArea() = default;

WindowArea::~WindowArea()
{
    IncomingLinks::instance().cancelIncomingLinksListen();
    if (terminate)
        WindowExt::instance().removeListener(terminate.get());
}

std::unique_ptr<WindowArea> wireWindow(state::Container &c, const std::function<void(WindowEventHooks)> &setWindowEventHooks,
                                       const SystemArea &system, const CoreArea &core)
{
    auto area = std::make_unique<WindowArea>();
    SystemAction *sys = system.system.get();
    if (setWindowEventHooks) {
        StoreAction *store = system.store.get();
        WindowEventHooks events;
        events.windowProps = [&c] { return c.read(state::windowSettingProvider); };
        events.setWindowProps = [&c](const WindowProps &props) { c.set(state::windowSettingProvider, props); };
        events.handleClose = [sys, &c] {
            // Closing the window ends the program when "minimize on exit" is
            // off: what is open asks about unsaved edits first (hiding the
            // window keeps them, so it asks nothing).
            Navigator *open = GlobalState::instance().navigator();
            if (!c.read(state::appSettingProvider).minimizeOnExit && open && !open->mayLeave())
                return;
            runAction([sys] { return sys->handleClose(true); });
        };
        events.savePreferencesDebounced = [store] { store->savePreferencesDebounced(); };
        setWindowEventHooks(std::move(events));
    }

    // "install-config" links, from the command line or a second start.
    ProfileServices *services = core.profiles.get();
    IncomingLinks::instance().initIncomingLinksListen([services](const QString &url) {
        runAction([services, url]() -> QCoro::Task<> {
            auto asking = GlobalState::instance().dialogs().showStyledMessageDialog(installConfigDialog(url));
            const std::optional<bool> answer = co_await std::move(asking);
            if (answer.value_or(false)) {
                auto adding = services->profilesAction().addProfileFromUrl(url);
                co_await std::move(adding);
            }
        });
    });

    area->terminate = std::make_unique<ExitOnTerminate>([sys] { sys->requestExit(); });
    WindowExt::instance().install();
    WindowExt::instance().addListener(area->terminate.get());
    return area;
}

// ---- application controller --------------------------------------------------

std::unique_ptr<AppController> wireController(
    state::Container &c, GlobalState &global, WindowManager *window,
    std::function<void(std::function<void(QString error, QString trace)>)> installErrorHandler, const CoreArea &core,
    const SystemArea &system, const CloudArea &cloud, const JobsArea &jobs)
{
    SystemAction *sys = system.system.get();
    AppControllerHooks h;
    h.installErrorHandler = std::move(installErrorHandler);
    h.setLaunchAtLogin = [](bool wanted) { updateLoginItem(wanted); };
    h.updateTray = [sys]() -> QCoro::Task<> {
        sys->updateTray();
        co_return;
    };
    ProfileServices *services = core.profiles.get();
    h.autoUpdateProfiles = [services]() { return services->profilesAction().autoUpdateProfiles(); };
    if (window) {
        h.showWindow = [window] { window->showWindow(); };
        // A silent launch without a tray icon starts minimised.
        h.hideWindow = [sys] { sys->sendWindowToBackground(); };
        // Long enough for a first frame drawn by a software renderer on a
        // busy machine; a window that never reaches the screen (no
        // compositor, another workspace) holds start-up back no longer.
        h.windowOnScreen = [window] { return window->whenOnScreen(std::chrono::seconds(3)); };
    }
    const WifiStateHooks wifiHooks = wifiStateHooks(c);
    h.refreshPermissions = [wifiHooks] { refreshPlatformPermissions(wifiHooks); };
    h.checkPreferencesCache = [sys]() -> QCoro::Task<> {
        // A store that cannot be read is set aside on the user's word; the
        // process ends either way (awaited, so start-up asks nothing more),
        // and the next start begins clean.
        bool exiting = false;
        auto checking = checkPreferencesCache(
            PreferencesStore::instance(),
            []() -> QCoro::Task<bool> {
                auto dialog = GlobalState::instance().dialogs().showMessageDialog(
                    Messages::text(QStringLiteral("tip")), Messages::text(QStringLiteral("cacheCorrupt")), true);
                const std::optional<bool> answer = co_await std::move(dialog);
                co_return answer.value_or(false);
            },
            [&exiting] { exiting = true; });
        co_await std::move(checking);
        if (exiting) {
            auto ending = sys->exit();
            co_await std::move(ending);
        }
    };
    CloudClient *client = cloud.cloud.get();
    AccountManagedProfileService *managed = cloud.managed.get();
    h.restoreSession = [client]() { return client->restoreSession(); };
    h.restoreManagedProfile = [managed]() { return managed->restoreAtStart(); };
    CoreAction *coreAction = core.core.get();
    h.connectCore = [coreAction]() { return coreAction->connectCore(); };
    h.initCore = [coreAction]() { return coreAction->initCore(); };
    SetupAction *setup = core.setup.get();
    h.setRunning = [setup](bool start, bool afterRestart) { return setup->setRunning(start, afterRestart); };
    h.applyProfile = [setup](bool force) { return setup->applyProfile({}, force); };
    CoreFacade *facade = core.facade.get();
    h.closeConnections = [facade]() -> QCoro::Task<> {
        auto close = facade->coreCloseConnections();
        co_await std::move(close);
    };
    h.proxyStartTime = [setup] { return setup->startTime(); };
    PeriodicJobs *periodic = jobs.jobs.get();
    h.backgroundSync = [periodic](bool force) { periodic->startBackgroundSync(force); };
    h.exit = [sys]() { return sys->exit(); };
    h.exited = [sys] { return sys->hasExited(); };
    return std::make_unique<AppController>(c, global, std::move(h));
}

} // namespace qv
