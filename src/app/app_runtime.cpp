/*
 * Builds the running application and owns it: start() runs the entry sequence, and only on success
 * does build() create the services and join them. They are joined by hooks that capture raw
 * pointers to one another, all held in Parts. runController() then hands control to the
 * controller, whose init() calls those hooks in start-up order. Calls must therefore come as
 * start(), then runController(); without a successful start, runController() and requestExit() do
 * nothing. The destructor takes back the pointers that were given to process-wide singletons.
 */
#include "app/app_runtime.h"

#include "app/app_state_watcher.h"
#include "app/cloud_services.h"
#include "app/core_sync_watcher.h"
#include "app/db_providers.h"
#include "app/periodic_jobs.h"
#include "app/profile_wiring.h"
#include "app/proxies_action.h"
#include "app/settings_providers.h"
#include "app/setup_action.h"
#include "app/system_action.h"
#include "app/system_watchers.h"
#include "core/command_runner.h"
#include "core/core_event_hub.h"
#include "core/core_facade.h"
#include "core/core_transport.h"
#include "core/launch_at_login.h"
#include "core/system_proxy.h"
#include "core/window_manager.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"
#include "storage/preferences_store.h"

namespace qv {

namespace {
// Brings the login item in line with the setting; a failure is only logged,
// start-up goes on.
QCoro::Task<> updateLoginItem(bool wanted)
{
    // The start-up hook drops the returned task, so an exception leaving this coroutine would
    // reach nobody. Both the call and the await stand inside the try for that reason.
    try {
        auto update = LaunchAtLogin::instance().updateLoginItem(wanted);
        co_await std::move(update);
    } catch (const std::exception &e) {
        AppLogger::instance().log(QStringLiteral("launch at login: ") + QString::fromUtf8(e.what()), LogLevel::warning);
    }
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

// Members are destroyed in reverse order: the controller goes first and the providers last. Keep
// that in mind when moving a line. For example, profiles holds a callback into setup and jobs
// holds pointers to cloud and managed, so each is declared after what it uses.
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
    std::unique_ptr<state::AppStateWatcher> appStateWatcher;
    std::unique_ptr<SignedOutCloudClient> cloud;
    std::unique_ptr<SignedOutManagedProfileService> managed;
    std::unique_ptr<PeriodicJobs> jobs;
    std::unique_ptr<ExitOnTerminate> terminate;
    std::unique_ptr<AppController> controller;
};

// Parts exists from the start with every member null, so the other methods can test a member
// without first testing m_parts.
AppRuntime::AppRuntime(Options options) : m_options(std::move(options)), m_parts(std::make_unique<Parts>()) {}

AppRuntime::~AppRuntime()
{
    // The singleton holds a raw pointer to the listener, so it is removed while the object still
    // exists; m_parts is freed only after this body. It is null when build() never ran.
    if (m_parts->terminate)
        WindowExt::instance().removeListener(m_parts->terminate.get());
    // Cleared only if the global facade is still ours, so an instance set by someone else stays.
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
    // Creates the providers that build() dereferences, so this hook has to run before the entry
    // reports success. It captures the Parts address, which stays the same for the life of the
    // runtime.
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
    // After a failed entry nothing is built and the controller stays null; the caller learns the
    // reason from the returned result.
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
    p.core = std::make_unique<CoreAction>(c, global, *p.facade);
    p.proxies = std::make_unique<state::ProxiesAction>(c, *p.providers, *p.facade);

    SetupActionHooks hooks;
    state::ProxiesAction *proxies = p.proxies.get();
    hooks.updateGroups = [proxies]() { return proxies->updateGroups(); };
    p.setup = std::make_unique<SetupAction>(c, global, *p.core, std::move(hooks));

    p.profiles = std::make_unique<ProfileServices>(global, *p.providers, profileFiles(AppPaths::instance(), *p.facade));
    SetupAction *setup = p.setup.get();
    // Set before auto-update starts, so that a profile updated early already finds the callback in
    // place.
    p.profiles->setApplyProfile([setup] { setup->applyProfileDebounced(); });
    p.profiles->startAutoUpdate();

    // Both system singletons are installed before their addresses are taken for the options below.
    SystemProxyPlatform::setInstance(std::make_unique<SystemProxyMacos>(SystemPrograms::defaults()));
    SystemDnsController::installInstance(SystemPrograms::defaults(), AppPaths::instance().homeDirPath());

    SystemActionOptions system;
    system.container = &c;
    system.dns = &SystemDnsController::instance();
    system.systemProxy = &SystemProxyPlatform::instance();
    system.withTray = true;
    system.facade = p.facade.get();
    if (WindowManager *window = m_options.window)
        system.closeWindow = [window] { window->hideWindow(); };
    p.system = std::make_unique<SystemAction>(std::move(system));
    p.systemProxyWatcher = std::make_unique<SystemProxyWatcher>(c, &SystemProxyPlatform::instance());

    CoreSyncWatcherHooks syncHooks;
    syncHooks.updateGroupsDebounced = [proxies] { proxies->updateGroupsDebounced(); };
    p.coreSync = std::make_unique<CoreSyncWatcherState>(c, global, *p.facade, *p.setup, CoreEventHub::instance(),
                                                        std::move(syncHooks));
    // Listening does not report the current value, so building the watcher writes nothing. Changes
    // at 0, 200 and 500 ms give one save at about 1100 ms, holding the settings as they are then.
    p.appStateWatcher = std::make_unique<state::AppStateWatcher>(c, [](const Config &config) {
        PreferencesStore::instance().saveConfig(config); // started; a failed write is logged by the store
    });

    p.cloud = std::make_unique<SignedOutCloudClient>(c);
    p.managed = std::make_unique<SignedOutManagedProfileService>();
    PeriodicJobs::Services services;
    services.container = &c;
    services.preferences = &PreferencesStore::instance();
    services.cloud = p.cloud.get();
    services.managedProfile = p.managed.get();
    services.scheduler = std::make_shared<SystemJobScheduler>();
    p.jobs = std::make_unique<PeriodicJobs>(std::move(services));

    SystemAction *sys = p.system.get();
    p.terminate = std::make_unique<ExitOnTerminate>([sys] { sys->requestExit(); });
    WindowExt::instance().install();
    WindowExt::instance().addListener(p.terminate.get());

    AppControllerHooks h;
    h.installErrorHandler = m_options.installErrorHandler;
    // The task is dropped: start-up does not wait for the login item.
    h.setLaunchAtLogin = [](bool wanted) { updateLoginItem(wanted); };
    // Wraps a plain call as a task to fit the hook; the body runs as soon as the hook is called,
    // since tasks start eagerly.
    h.updateTray = [sys]() -> QCoro::Task<> {
        sys->updateTray();
        co_return;
    };
    ProfileServices *profiles = p.profiles.get();
    h.autoUpdateProfiles = [profiles]() { return profiles->profilesAction().autoUpdateProfiles(); };
    if (WindowManager *window = m_options.window) {
        h.showWindow = [window] { window->showWindow(); };
        h.hideWindow = [window] { window->hideWindow(); };
    }
    h.checkPreferencesCache = [sys]() {
        // A store that cannot be read is deleted on the user's word; the
        // process ends either way, so the next start begins clean.
        return checkPreferencesCache(
            PreferencesStore::instance(),
            []() -> QCoro::Task<bool> {
                auto dialog = GlobalState::instance().dialogs().showMessageDialog(
                    Messages::text(QStringLiteral("tip")), Messages::text(QStringLiteral("cacheCorrupt")), true);
                const std::optional<bool> answer = co_await std::move(dialog);
                // A dialog closed without an answer counts as no, so the store is kept.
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
    // init() passes (false, false) to stop when a managed profile is gone after the restore, and
    // initStatus() passes (true, true) to start.
    h.setRunning = [setup](bool start, bool afterRestart) { return setup->setRunning(start, afterRestart); };
    h.applyProfile = [setup](bool force) { return setup->applyProfile({}, force); };
    CoreFacade *facade = p.facade.get();
    h.closeConnections = [facade]() -> QCoro::Task<> {
        auto close = facade->coreCloseConnections();
        co_await std::move(close);
    };
    // A start time means the proxy already runs; initStatus() then calls setRunning even when
    // autoRun is off.
    h.proxyStartTime = [setup] { return setup->startTime(); };
    PeriodicJobs *jobs = p.jobs.get();
    h.backgroundSync = [jobs](bool force) { jobs->startBackgroundSync(force); };
    h.exit = [sys]() { return sys->exit(); };
    // Built last, since its hooks point into the parts above. The controller skips a hook left
    // empty, such as showWindow when there is no window.
    p.controller = std::make_unique<AppController>(c, global, std::move(h));
}

QCoro::Task<> AppRuntime::runController()
{
    if (!m_parts->controller)
        co_return;
    // A second call does no harm: init() returns at once when it has already started.
    auto init = m_parts->controller->init();
    co_await std::move(init);
}

void AppRuntime::requestExit()
{
    // Null until build() has run; a request before that is ignored.
    if (m_parts->system)
        m_parts->system->requestExit();
}

} // namespace qv
