#include "app/startup/app_runtime.h"

#include "model/result.h"
#include "model/utils.h"

#include "app/actions/system_action.h"
#include "app/startup/app_controller.h"
#include "app/startup/platform_reads.h"
#include "app/startup/profile_wiring.h"
#include "app/startup/runtime_areas.h"
#include "app/state/db_providers.h"
#include "desktop/system_proxy.h"
#include "desktop/tray.h"
#include "desktop/window_manager.h"
#include "platform/channels.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"

namespace qv {

// Declared in build order: members end in reverse, so each area ends before
// the areas it calls into. The profiles' database providers come first: the
// entry creates them before any area is built.
struct AppRuntime::Parts {
    std::unique_ptr<state::DbProviders> providers;
    std::unique_ptr<CloudArea> cloud;
    std::unique_ptr<CoreArea> core;
    std::unique_ptr<SystemArea> system;
    std::unique_ptr<JobsArea> jobs;
    std::unique_ptr<WatchersArea> watchers;
    std::unique_ptr<WindowArea> window;
    std::unique_ptr<AppController> controller;
};

AppRuntime::AppRuntime(Options options) : m_options(std::move(options)), m_parts(std::make_unique<Parts>()) {}

AppRuntime::~AppRuntime() = default;

QCoro::Task<AppEntryResult> AppRuntime::start()
{
    AppEntryOptions entry;
    entry.expectedBridgeHash = m_options.expectedBridgeHash;
    entry.coreBuildIdentity = m_options.coreBuildIdentity;
    entry.nativeBridgeDir = m_options.programDir;
    entry.osMajorVersion = m_options.osMajorVersion ? m_options.osMajorVersion : operatingSystemMajorVersion();
    auto reading = readPlatformAppearance(ChannelRegistry::instance());
    const PlatformAppearance appearance = co_await std::move(reading);
    entry.accentColor = appearance.accentColor;
    entry.brightness = appearance.brightness;
    GlobalState::instance().corePalette = appearance.corePalette;
    entry.restoreLeftovers = [] {
        return restoreLeftSystemSettings(SystemPrograms::configured(), AppPaths::instance().homeDirPath());
    };
    Parts *parts = m_parts.get();
    entry.setProfiles = [parts](state::Container &container, const std::vector<Profile> &profiles) {
        parts->providers = std::make_unique<state::DbProviders>(container, AppDatabase::instance());
        // A write that fails after its change was shown is shown as well,
        // whichever page or action asked for it.
        parts->providers->setFailureReport(
            [](const Result<void> &failure) { GlobalState::instance().showResult(failure); });
        state::Profiles(*parts->providers).setAll(profiles);
    };
    if (WindowManager *window = m_options.window)
        entry.prepareWindow = [window](qint64, const WindowProps &stored) { window->prepare(stored); };
    // The overrides follow the proxy state through ProfileServices' feed,
    // which installs them as it is built below.
    auto run = runAppEntry(GlobalState::instance(), std::move(entry));
    AppEntryResult result = co_await std::move(run);
    if (!result.ok || !result.container)
        co_return result;
    QStringList built;
    try {
        build(*result.container, built);
    } catch (...) {
        // Started as far as it got, the program would run half wired: the
        // areas built so far end (in reverse, as at exit), and the start-up
        // error page says what failed.
        m_parts->controller.reset();
        m_parts->window.reset();
        m_parts->watchers.reset();
        m_parts->jobs.reset();
        m_parts->system.reset();
        m_parts->core.reset();
        m_parts->cloud.reset();
        result.ok = false;
        result.container = nullptr;
        result.error = describeFailure(std::current_exception()).message;
        result.trace = QStringLiteral("start-up failed at: areas > ") + built.join(QStringLiteral(" > "));
        AppLogger::instance().log(QStringLiteral("init failed: ") + result.error + QStringLiteral(" stack: ") + result.trace,
                                  LogLevel::error);
    }
    co_return result;
}

void AppRuntime::build(state::Container &c, QStringList &steps)
{
    GlobalState &global = GlobalState::instance();
    Parts &p = *m_parts;
    WindowManager *window = m_options.window;
    steps << QStringLiteral("cloud");
    p.cloud = wireCloud(c);
    steps << QStringLiteral("core");
    p.core = wireCore(c, global, *p.providers, *p.cloud, m_options.programDir);
    steps << QStringLiteral("system");
    p.system = wireSystem(c, *p.core, window);
    steps << QStringLiteral("jobs");
    p.jobs = wireJobs(c, global, *p.cloud);
    steps << QStringLiteral("watchers");
    p.watchers = wireWatchers(c, global, *p.core, *p.system, *p.jobs, *p.cloud, m_options.window);
    steps << QStringLiteral("window");
    p.window = wireWindow(c, m_options.setWindowEventHooks, *p.system, *p.core);
    steps << QStringLiteral("controller");
    p.controller = wireController(c, global, window, m_options.installErrorHandler, *p.core, *p.system, *p.cloud,
                                  *p.jobs);
}

QCoro::Task<> AppRuntime::runController()
{
    if (!m_parts->controller)
        co_return;
    auto init = m_parts->controller->init();
    co_await std::move(init);
    // Twenty minutes from the end of start-up, not from building the areas:
    // the first pass must not run into a start-up still in progress.
    if (m_parts->core && m_parts->core->profiles)
        m_parts->core->profiles->startAutoUpdate();
}

CoreArea *AppRuntime::coreArea() const { return m_parts->core.get(); }
SystemArea *AppRuntime::systemArea() const { return m_parts->system.get(); }
CloudArea *AppRuntime::cloudArea() const { return m_parts->cloud.get(); }
JobsArea *AppRuntime::jobsArea() const { return m_parts->jobs.get(); }
WatchersArea *AppRuntime::watchersArea() const { return m_parts->watchers.get(); }

void AppRuntime::requestExit()
{
    if (m_parts->system)
        m_parts->system->system->requestExit();
}

} // namespace qv
