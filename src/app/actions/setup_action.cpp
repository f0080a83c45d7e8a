#include "app/actions/setup_action.h"
#include "app/state/core_port_provider.h"

#include "model/one_shot.h"

#include "app/state/profile_selectors.h"
#include "app/state/selectors.h"
#include "storage/app_paths.h"
#include "app/state/settings_providers.h"
#include "core/core_facade.h"
#include "core/helper_registration.h"
#include "core/listener_ports.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/result_task.h"
#include "model/util_error.h"
#include "model/utils.h"
#include "model/util_files.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace qv {

namespace {
constexpr std::chrono::seconds kSetupStateLimit{30};
}

using namespace std::chrono_literals;

namespace {

// A lifecycle run waits this long at most for the one before it; a start
// (10 s connection wait, then requests of up to 180 s) always ends sooner.
constexpr std::chrono::milliseconds kLifecycleWaitLimit = 5min;
constexpr std::chrono::milliseconds kConnectMinimum = 300ms;
constexpr std::chrono::milliseconds kTickInterval = 1s;
// How long a tick waits for its traffic sample before it shows the run time anyway.
constexpr std::chrono::milliseconds kSampleWait = 250ms;

QString configYamlPath(const QString &home) { return QDir(home).filePath(QStringLiteral("config.yaml")); }

void writeConfigFile(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (QString reason; !saveWholeFile(path, text.toUtf8(), &reason))
        throw FileError(QStringLiteral("write_failed"), msg::cannotWriteFileReason(QDir::toNativeSeparators(path), reason),
                        path);
}

// A lifecycle body whose own result has no value: its outcome is "it ran".
QCoro::Task<LifecycleGate::Outcome> ran(QCoro::Task<Result<void>> running)
{
    const Result<void> outcome = co_await std::move(running);
    if (!outcome.isSuccess())
        co_return LifecycleGate::Outcome::failed(outcome);
    co_return LifecycleGate::Outcome::success(true);
}

} // namespace

// ---- LifecycleGate -----------------------------------------------------------

QCoro::Task<LifecycleGate::Outcome> LifecycleGate::run(Op op, std::function<QCoro::Task<Outcome>()> body)
{
    while (m_current) {
        auto flight = m_current;
        auto waiting = OneShot::wait(flight->done, kLifecycleWaitLimit);
        if (!co_await std::move(waiting))
            throw AppError(QStringLiteral("timeout"), msg::coreOperationNotFinished());
        if (flight->op == op && op != Op::deactivate) {
            if (flight->error)
                std::rethrow_exception(flight->error);
            Outcome shared = flight->result;
            co_return shared;
        }
    }
    auto flight = std::make_shared<Flight>();
    flight->op = op;
    m_current = flight;
    ++m_runs[int(op)];
    try {
        auto running = body();
        flight->result = co_await std::move(running);
    } catch (...) {
        flight->error = std::current_exception();
    }
    m_current.reset();
    flight->done->complete();
    if (flight->error)
        std::rethrow_exception(flight->error);
    Outcome result = flight->result;
    co_return result;
}

// ---- CoreAction --------------------------------------------------------------

CoreAction::CoreAction(state::Container &container, CoreFacade &facade) : m_container(container), m_facade(facade) {}

QCoro::Task<Result<void>> CoreAction::connectCore()
{
    std::function<QCoro::Task<LifecycleGate::Outcome>()> body = [this] { return ran(connectCoreHeld()); };
    auto gated = m_gate.run(LifecycleGate::Op::connect, std::move(body));
    const LifecycleGate::Outcome outcome = co_await std::move(gated);
    co_return Result<void>::withoutValue(outcome);
}

QCoro::Task<Result<void>> CoreAction::connectCoreHeld()
{
    m_container.set(state::coreStatusProvider, CoreStatus::connecting);
    // What an earlier core listed (or failed to) says nothing of this one.
    m_container.set(state::groupsSettledProvider, false);
    QElapsedTimer since;
    since.start();
    auto starting = m_facade.coreStart();
    // The facade answers "" for success; the core's failure text is what
    // people see.
    const QString failure = co_await std::move(starting);
    const Result<void> started = Result<void>::fromFailureText(failure, QStringLiteral("core_start"));
    // The start and a short pause run together, so the status shows
    // "connecting" long enough to be seen.
    const auto rest = kConnectMinimum - std::chrono::milliseconds(since.elapsed());
    if (rest > 0ms) {
        auto pause = QCoro::sleepFor(rest);
        co_await std::move(pause);
    }
    if (started.isSuccess()) {
        m_container.set(state::coreStatusProvider, CoreStatus::connected);
        co_return started;
    }
    m_container.set(state::coreStatusProvider, CoreStatus::disconnected);
    if (m_proxy) {
        auto cleanup = m_proxy->resetAfterFailedConnect();
        co_await std::move(cleanup);
    }
    co_return started;
}

QCoro::Task<> CoreAction::initCore()
{
    if (m_container.read(state::coreStatusProvider) != CoreStatus::connected)
        co_return;
    auto asking = m_facade.coreIsInit();
    if (!co_await std::move(asking)) {
        auto init = m_facade.coreInit(m_container.read(state::versionProvider));
        const bool result = co_await std::move(init);
        AppLogger::instance().log(QStringLiteral("init result: ") + QLatin1String(result ? "true" : "false"));
        co_return;
    }
    if (m_proxy) {
        auto refresh = m_proxy->refreshGroups();
        co_await std::move(refresh);
    }
}

QCoro::Task<Result<void>> CoreAction::restart(bool start)
{
    std::function<QCoro::Task<LifecycleGate::Outcome>()> body = [this, start] { return ran(restartHeld(start)); };
    auto gated = m_gate.run(LifecycleGate::Op::restart, std::move(body));
    const LifecycleGate::Outcome outcome = co_await std::move(gated);
    co_return Result<void>::withoutValue(outcome);
}

QCoro::Task<Result<void>> CoreAction::restartHeld(bool start)
{
    m_container.set(state::coreStatusProvider, CoreStatus::disconnected);
    auto stopping = m_facade.coreStop();
    co_await std::move(stopping);
    auto connecting = connectCoreHeld();
    const Result<void> connected = co_await std::move(connecting);
    if (!connected.isSuccess())
        co_return connected;
    auto init = initCore();
    co_await std::move(init);
    if (!m_proxy)
        co_return connected;
    if (start || m_container.read(state::isStartProvider)) {
        auto starting = m_proxy->startProxyHeld();
        co_return co_await std::move(starting);
    }
    auto applying = m_proxy->reapplyProfileHeld();
    co_return co_await std::move(applying);
}

QCoro::Task<Result<bool>> CoreAction::ensureConnected()
{
    // Checked inside the gate: a start or restart that was under way may have
    // connected the core meanwhile.
    std::function<QCoro::Task<LifecycleGate::Outcome>()> body = [this] {
        return [](CoreAction *self) -> QCoro::Task<LifecycleGate::Outcome> {
            if (self->m_facade.coreIsConnected())
                co_return LifecycleGate::Outcome::success(false);
            auto restarting = self->restartHeld(true);
            const Result<void> restarted = co_await std::move(restarting);
            if (!restarted.isSuccess())
                co_return LifecycleGate::Outcome::failed(restarted);
            co_return LifecycleGate::Outcome::success(true);
        }(this);
    };
    return m_gate.run(LifecycleGate::Op::restart, std::move(body));
}

// ---- SetupAction -------------------------------------------------------------

ConfigBuildSwitches buildSwitchesOf(state::Container &container)
{
    ConfigBuildSwitches switches;
    switches.overrideDns = container.read(state::overrideDnsProvider);
    const NetworkProps &network = container.read(state::networkSettingProvider);
    switches.appendSystemDns = network.appendSystemDns;
    switches.routeMode = network.routeMode;
    return switches;
}

namespace {
const SetupCollaborators &checked(const SetupCollaborators &required)
{
    const auto missing = [](const char *name) {
        return AppError(QStringLiteral("missing_collaborator"),
                        QStringLiteral("The set-up was built without %1").arg(QLatin1String(name)));
    };
    if (!required.fetchProfile)
        throw missing("fetchProfile");
    if (!required.putProfile)
        throw missing("putProfile");
    if (!required.updateGroups)
        throw missing("updateGroups");
    if (!required.updateCurrentGroupName)
        throw missing("updateCurrentGroupName");
    if (!required.managedProfiles)
        throw missing("managedProfiles");
    return required;
}
} // namespace

SetupAction::SetupAction(state::Container &container, GlobalState &global, CoreLifecycle &core,
                         SetupCollaborators required, SetupActionHooks hooks, QObject *parent)
    : QObject(parent), m_container(container), m_global(global), m_core(core), m_required(checked(required)),
      m_hooks(std::move(hooks))
{
    m_core.attachProxy(this);
    CoreFacade &facade = m_core.facade();
    if (!m_hooks.homeDir) {
        auto home = facade.transport().environment().homeDir;
        m_hooks.homeDir = home ? home : [] { return QString(); };
    }
    if (!m_hooks.profilesDir) {
        auto home = m_hooks.homeDir;
        m_hooks.profilesDir = [home] { return QDir(home()).filePath(QStringLiteral("profiles")); };
    }
    if (!m_hooks.setupState) {
        m_hooks.setupState = [this](qint64 id) -> QCoro::Task<SetupState> {
            // With the container's database the stored rules, groups and
            // script come along; without one only the profile's own fields.
            if (m_container.service<state::DbProviders>()) {
                auto pending = m_container.future(state::setupStateProvider(id));
                SetupState stored = co_await std::move(pending);
                co_return stored;
            }
            SetupState s;
            s.profileId = id;
            if (const auto p = m_container.read(state::profileProvider(id))) {
                if (p->lastUpdateDate)
                    s.profileLastUpdateDate = p->lastUpdateDate->toMSecsSinceEpoch();
                s.overwriteType = p->overwriteType;
            }
            s.overrideDns = m_container.read(state::overrideDnsProvider);
            s.dns = m_container.read(state::patchClashConfigProvider).dns;
            co_return s;
        };
    }
    if (!m_hooks.buildConfig) {
        ConfigBuilderEnvironment env = ConfigBuilderEnvironment::withFacade(
            facade, m_hooks.profilesDir, [](qint64 id) { return AppPaths::instance().scriptPathOf(id); });
        // Read at every build, so a changed setting reaches the next set-up.
        env.switches = [&container] { return buildSwitchesOf(container); };
        env.controllerSecret = [&container] { return container.read(state::controllerSecretProvider); };
        if (auto managed = m_required.managedProfiles->compiledConfigSource())
            env.managedProfiles = std::move(managed);
        m_builder = std::make_shared<CoreConfigBuilder>(std::move(env));
        m_hooks.buildConfig = [builder = m_builder](PatchClashConfig settings, SetupState s) {
            return builder->buildCoreConfig(std::move(settings), std::move(s));
        };
    }
    if (!m_hooks.authorizeCore) {
        auto client = std::make_shared<TunHelperClient>();
        m_hooks.authorizeCore = [client] { return client->authorizeCore(); };
    }
    if (!m_hooks.afterFrame)
        m_hooks.afterFrame = [this](std::function<void()> fn) { QTimer::singleShot(0, this, std::move(fn)); };
}

SetupAction::~SetupAction()
{
    *m_alive = false;
    if (m_ticker)
        m_ticker->stop();
    m_core.detachProxy(this);
}

QString SetupAction::homeDir() const { return m_hooks.homeDir(); }
QString SetupAction::profilesDir() const { return m_hooks.profilesDir(); }
bool SetupAction::storedTunEnabled() { return m_container.read(state::patchClashConfigProvider).tun.enable; }

QCoro::Task<Result<void>> SetupAction::setRunning(bool isStart, bool afterRestart)
{
    std::function<QCoro::Task<LifecycleGate::Outcome>()> body = [this, isStart, afterRestart] {
        return ran(setRunningHeld(isStart, afterRestart));
    };
    auto gated = m_core.gate().run(isStart ? LifecycleGate::Op::start : LifecycleGate::Op::stop, std::move(body));
    const LifecycleGate::Outcome outcome = co_await std::move(gated);
    co_return Result<void>::withoutValue(outcome);
}

QCoro::Task<> SetupAction::runDeactivation(Action body)
{
    std::function<QCoro::Task<LifecycleGate::Outcome>()> gated = [body = std::move(body)] {
        return [](Action run) -> QCoro::Task<LifecycleGate::Outcome> {
            auto running = run();
            co_await std::move(running);
            co_return LifecycleGate::Outcome::success(true);
        }(body);
    };
    auto running = m_core.gate().run(LifecycleGate::Op::deactivate, std::move(gated));
    co_await std::move(running);
}

QCoro::Task<Result<void>> SetupAction::toggleStart() { return setRunning(!m_container.read(state::isStartProvider)); }

QCoro::Task<Result<void>> SetupAction::setRunningHeld(bool isStart, bool afterRestart)
{
    if (isStart) {
        // Runs inside the set-up's write-and-apply, which cleans up on a
        // throw; the failure comes back out as the set-up's result.
        Action startAction = [this]() -> QCoro::Task<> {
            return [](SetupAction *self) -> QCoro::Task<> {
                auto listening = self->startListening();
                const Result<void> started = co_await std::move(listening);
                if (!started.isSuccess())
                    throw AppError(started.code, started.message);
            }(this);
        };
        if (!afterRestart) {
            // A core that never connected is restarted, and the restart
            // starts the proxy itself.
            if (!m_core.facade().coreIsConnected()) {
                auto restarting = m_core.restartHeld(true);
                co_return co_await std::move(restarting);
            }
            // Start-up starts the proxy itself once it has finished.
            if (!m_container.read(state::initProvider))
                co_return Result<void>::success();
            auto applying = applyProfileHeld(startAction, true, true, true);
            co_return co_await std::move(applying);
        }
        m_global.initStatusPending = false;
        m_container.set(state::runTimeProvider, std::optional<qint64>(0));
        auto applying = applyProfileHeld(startAction, true, false, true);
        co_return co_await std::move(applying);
    }

    auto stopping = stopListening();
    const Result<void> stopped = co_await std::move(stopping);
    if (!stopped.isSuccess())
        co_return stopped;
    m_core.facade().coreResetTraffic();
    state::clearTraffics(m_container);
    m_container.set(state::totalTrafficProvider, Traffic{});
    m_container.set(state::runTimeProvider, std::optional<qint64>());
    m_container.set(state::checkIpNumProvider, m_container.read(state::checkIpNumProvider) + 1);
    co_return stopped;
}

QCoro::Task<Result<void>> SetupAction::applyProfile(Action onApplied, bool force, bool silent)
{
    return applyProfileHeld(std::move(onApplied), force, silent, false);
}

QCoro::Task<> SetupAction::refreshGroups()
{
    auto refresh = m_required.updateGroups();
    co_await std::move(refresh);
}

QCoro::Task<Result<void>> SetupAction::applyProfileHeld(Action onApplied, bool force, bool silent, bool held)
{
    // After each applied configuration the groups and the providers are read
    // again from the core.
    Action onDone = [this]() -> QCoro::Task<> {
        return [](SetupAction *self) -> QCoro::Task<> {
            auto groups = self->refreshGroups();
            co_await std::move(groups);
            auto alive = self->m_alive;
            auto reading = self->m_core.facade().coreGetExternalProviders();
            auto providers = co_await std::move(reading);
            if (*alive)
                self->m_container.set(state::providersProvider, std::move(providers));
        }(this);
    };
    auto running = setupHeld(force, std::move(onDone), silent, std::move(onApplied), held);
    co_return co_await std::move(running);
}

QCoro::Task<Result<void>> SetupAction::setup(bool force, Action onDone, bool silent, Action onApplied)
{
    return setupHeld(force, std::move(onDone), silent, std::move(onApplied), false);
}

QCoro::Task<> SetupAction::ensureProfileFile(Profile profile)
{
    const QString path = QDir(profilesDir()).filePath(QString::number(profile.id) + QStringLiteral(".yaml"));
    if (QFile::exists(path) || profile.url.isEmpty())
        co_return;
    AppLogger::instance().log(QStringLiteral("profile file missing, downloading again: ") + QString::number(profile.id));
    auto fetching = m_required.fetchProfile(profile);
    Profile fetched = co_await std::move(fetching);
    m_required.putProfile(fetched);
}

QCoro::Task<Result<void>> SetupAction::setupHeld(bool force, Action onDone, bool silent, Action onApplied, bool held)
{
    // The account this pass started under: the managed profile is written
    // only while it is still the current one.
    const std::shared_ptr<const CloudSession> session = m_container.read(state::quorvelAuthActionProvider).session;

    std::optional<Profile> profile = m_container.read(state::currentProfileProvider);
    if (profile) {
        // A missing profile file that cannot be downloaded again ends the
        // pass; the download's failure is the pass's.
        auto ensuring = resultOf(ensureProfileFile(*profile));
        const Result<void> ensured = co_await std::move(ensuring);
        if (!ensured.isSuccess())
            co_return ensured;
        profile = m_container.read(state::currentProfileProvider);
    }
    AppLogger::instance().log(QStringLiteral("setup ===> ")
                              + (profile ? QString::number(profile->id) : QStringLiteral("null")));

    // The account's profile runs only from the signed-in account's own
    // configuration. Signed out (its record may already be gone) there is
    // nothing to run: the pass says so before TUN or the core are touched,
    // instead of handing the core an empty configuration in its place.
    if (m_container.read(state::currentProfileIdProvider) == std::optional<qint64>(kManagedProfileId)
        && (!profile || m_container.read(state::quorvelAuthActionProvider).phase != QuorvelAuthPhase::signedIn))
        co_return Result<void>::error(std::make_exception_ptr(SessionUnavailableError::noAccountProfile()));
    // A start asked for while profiles are listed but none is chosen (as
    // after signing out of the account whose profile was current) would end
    // without a word; the user is told to choose one. With no profiles at
    // all a start runs the core's own default configuration, as before.
    if (!profile && onApplied && !m_container.read(state::profilesProvider).empty())
        co_return Result<void>::error(msg::noCurrentProfile(), QStringLiteral("no_current_profile"));

    const PatchClashConfig stored = m_container.read(state::patchClashConfigProvider);
    auto reconciling = reconcileTunHeld(stored.tun.enable, bool(onApplied), held);
    const Result<bool> tun = co_await std::move(reconciling);
    if (!tun.isSuccess())
        co_return Result<void>::failed(tun);
    if (!tun.data.value_or(false))
        co_return Result<void>::success(); // a core restart has taken over

    PatchClashConfig effective = stored;
    effective.tun.enable = m_container.read(state::realTunEnableProvider);

    SetupState setupState;
    if (profile) {
        // Bounded like every other wait of the set-up: a state that never
        // settles ends the pass with a failure rather than hanging it.
        auto reading = awaitWithTimeout(m_hooks.setupState(profile->id), kSetupStateLimit);
        std::optional<SetupState> read = co_await std::move(reading);
        if (!read)
            co_return Result<void>::error(msg::setupStateTimeout(), QStringLiteral("setup_state_timeout"));
        setupState = std::move(*read);
    }
    // A profile the core cannot read, a failing override script or a
    // refused managed profile fails this pass; the caller shows it and the
    // next start tries again.
    auto building = resultOf(m_hooks.buildConfig(effective, setupState));
    const Result<ConfigText> built = co_await std::move(building);
    if (!built.isSuccess())
        co_return Result<void>::failed(built);
    const ConfigText config = *built.data;
    if (!force && m_global.lastConfigDigest == config.b)
        co_return Result<void>::success();

    // The loading indicator of the proxies page covers the write and apply;
    // every failure there has been cleaned up by writeAndApply and is the
    // pass's result.
    const bool showsLoading = !silent;
    if (showsLoading)
        m_global.loadingFlags().start(LoadingTag::proxies);
    std::exception_ptr failure;
    try {
        auto acquiring = m_required.managedProfiles->lock().acquire();
        auto guard = co_await std::move(acquiring);
        // Another pass may have sent this very configuration while this one
        // waited for the lock (two passes started before either had sent):
        // the core holds it already.
        if (force || m_global.lastConfigDigest != config.b) {
            auto applying = writeAndApply(session, profile, config, std::move(onApplied), std::move(onDone));
            co_await std::move(applying);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (showsLoading)
        m_global.loadingFlags().stop(LoadingTag::proxies);
    if (failure)
        co_return Result<void>::error(failure);
    m_coreListens = CoreListens{effective.mixedPort, effective.allowLan};
    // The system proxy follows the port only now that the core holds it.
    m_container.set(state::coreMixedPortProvider, std::optional<qint64>(effective.mixedPort));
    co_return Result<void>::success();
}

QCoro::Task<> SetupAction::writeAndApply(std::shared_ptr<const CloudSession> session, std::optional<Profile> profile,
                                         ConfigText config, Action onApplied, Action onDone)
{
    const bool managed = profile && profile->id == kManagedProfileId;
    if (managed) {
        const auto &auth = m_container.read(state::quorvelAuthActionProvider);
        if (auth.phase != QuorvelAuthPhase::signedIn || auth.session.get() != session.get())
            throw SessionUnavailableError(QStringLiteral("account_changed"));
    }
    const QString path = runningConfigPath();
    std::exception_ptr failure;
    // Only a running core re-opens listeners for a new configuration.
    const bool wasListening = m_startTime.has_value() && !m_container.read(state::suspendProvider);
    bool coreRefused = false;
    bool reachedCore = false;
    try {
        ++m_configGeneration;
        writeConfigFile(path, config.a);
        m_core.facade().openToCore(path);
        reachedCore = true;
        m_global.lastConfigDigest = config.b;
        // The start follows only a configuration the core accepted, so it is
        // run here rather than handed to the core call.
        std::function<QCoro::Task<>()> nothing = []() -> QCoro::Task<> { co_return; };
        auto sending = m_core.facade().coreSetupConfig(buildSetupParams(), std::move(nothing));
        const QString answer = co_await std::move(sending);
        // The core has read the file by the time it answers; the managed
        // configuration names node secrets and lives only in its encrypted
        // cache, so its plain copy goes before anything else can run.
        if (managed)
            QFile::remove(path);
        if (!answer.isEmpty() && !answer.endsWith(QStringLiteral("is empty"))) {
            if (answer == u"tun_start_failed") {
                auto cleanup = stopCoreListeners();
                co_await std::move(cleanup);
                throw AppError(QStringLiteral("tun_start_failed"), Messages::text(QStringLiteral("desktopTunStartFailed")));
            }
            coreRefused = true;
            throw AppError(QStringLiteral("core_error"), answer);
        }
        if (answer.isEmpty() && onApplied) {
            auto applied = onApplied();
            co_await std::move(applied);
        }
        m_container.set(state::checkIpNumProvider, m_container.read(state::checkIpNumProvider) + 1);
        if (onDone) {
            auto done = onDone();
            co_await std::move(done);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // A configuration that could not be written never reached the core: a
    // running core goes on with the one it has (the digest is not taken, so
    // the next set-up tries again), and the user is told why.
    if (!reachedCore && wasListening)
        std::rethrow_exception(failure);
    // Without the ticker the window shows the proxy stopped and the system
    // proxy is switched off, so the core's listeners close too: a core that
    // refused a configuration keeps running its last one, and would go on
    // carrying traffic while everything else says it is stopped.
    auto cleanup = stopCoreListeners();
    co_await std::move(cleanup);
    if (managed)
        QFile::remove(path);
    // No groups fetch follows a refused configuration: the groups already
    // known (none on a first start) are all there is.
    if (coreRefused)
        m_container.set(state::groupsSettledProvider, true);
    // A running core re-opens its listeners for a configuration with other
    // ports; one another program holds is named, as for a start.
    if (coreRefused && wasListening)
        if (const auto port = occupiedListenerPort(m_container.read(state::patchClashConfigProvider)))
            throw AppError(QStringLiteral("port_in_use"), msg::portInUse(QString::number(*port)));
    std::rethrow_exception(failure);
}

QString SetupAction::runningConfigPath() const
{
    // Under the helper the core reads its configuration only from its own
    // confined home.
    const QString helperHome = m_core.facade().transport().helperCoreHome();
    return configYamlPath(helperHome.isEmpty() ? homeDir() : helperHome);
}

QCoro::Task<> SetupAction::rewriteConfigFile()
{
    // The managed configuration never lies on disk in plain text.
    const std::optional<Profile> profile = m_container.read(state::currentProfileProvider);
    if (!profile || profile->id == kManagedProfileId)
        co_return;
    // Every write of the file raises the generation; one that comes after
    // this rewrite began holds what is newer (another profile's set-up, or
    // a later rewrite), and this one then writes nothing.
    const quint64 generation = ++m_configGeneration;
    auto alive = m_alive;
    PatchClashConfig effective = m_container.read(state::patchClashConfigProvider);
    effective.tun.enable = m_container.read(state::realTunEnableProvider);
    auto reading = awaitWithTimeout(m_hooks.setupState(profile->id), kSetupStateLimit);
    std::optional<SetupState> read = co_await std::move(reading);
    if (!*alive)
        co_return;
    Result<ConfigText> built = Result<ConfigText>::error(msg::setupStateTimeout(), QStringLiteral("setup_state_timeout"));
    if (read) {
        auto building = resultOf(m_hooks.buildConfig(effective, std::move(*read)));
        built = co_await std::move(building);
        if (!*alive)
            co_return;
    }
    if (!built.isSuccess()) {
        AppLogger::instance().log(QStringLiteral("config.yaml not rewritten after a settings change: ") + built.message,
                                  LogLevel::warning);
        co_return;
    }
    auto acquiring = m_required.managedProfiles->lock().acquire();
    auto guard = co_await std::move(acquiring);
    if (!*alive)
        co_return;
    const std::optional<Profile> now = m_container.read(state::currentProfileProvider);
    if (generation != m_configGeneration || !now || now->id != profile->id) {
        AppLogger::instance().log(QStringLiteral("config.yaml not rewritten after a settings change: "
                                                 "the profile or its configuration changed meanwhile"));
        co_return;
    }
    ++m_configGeneration;
    bool written = false;
    try {
        writeConfigFile(runningConfigPath(), built.data->a);
        written = true;
    } catch (const std::exception &e) {
        AppLogger::instance().log(QStringLiteral("config.yaml not rewritten after a settings change: ")
                                      + QString::fromUtf8(e.what()),
                                  LogLevel::warning);
    }
    // The file now holds what the core runs: the configuration it had with
    // the settings it just took. Its digest is the one kept, so the next
    // set-up of an unchanged configuration sends nothing. A file that could
    // not be written, or a core that held no accepted configuration before
    // the push, leaves no digest: the next set-up goes to the core.
    if (written && m_global.lastConfigDigest)
        m_global.lastConfigDigest = built.data->b;
    else
        m_global.lastConfigDigest.reset();
}

QCoro::Task<Result<bool>> SetupAction::reconcileTun(bool enable, bool start)
{
    return reconcileTunHeld(enable, start, false);
}

QCoro::Task<Result<bool>> SetupAction::reconcileTunHeld(bool enable, bool start, bool held)
{
    const bool real = m_container.read(state::realTunEnableProvider);
    if (enable == real || real) {
        m_container.set(state::realTunEnableProvider, enable);
        co_return Result<bool>::success(true);
    }
    AuthorizeCode code = AuthorizeCode::none;
    try {
        auto authorizing = m_hooks.authorizeCore();
        code = co_await std::move(authorizing);
    } catch (...) {
        // Without a usable helper TUN cannot run, and there is nothing the
        // user can do about it from here: TUN is switched off (in the
        // settings too, so the next start does not ask again), the helper's
        // message says why, and the set-up goes on without TUN rather than
        // leaving the user with no proxy at all.
        // The helper's message asks the user to send its details on: it
        // goes to a dialog that holds them all, not to a passing notice.
        try {
            throw;
        } catch (const HelperRegistrationError &h) {
            runWithoutTun(h.fullText(), true);
        } catch (...) {
            runWithoutTun(errorText(std::current_exception()));
        }
        co_return Result<bool>::success(true);
    }
    // A restart that fails ends the TUN start: the listeners are cleaned up
    // and the failure is the result.
    std::exception_ptr failure;
    try {
        // A newly registered helper, or a core still running as our child,
        // needs a restart so that the core runs under the helper; the restart
        // carries on the start.
        if (code == AuthorizeCode::success || m_core.facade().coreHasProcess()) {
            // That restart (this pass runs inside it) found the helper's one
            // core held by another user's program, so the core is our child
            // again: TUN waits until the helper is free, the proxy runs
            // without it.
            if (m_restartingForTun && m_core.facade().transport().helperHeldElsewhere()) {
                runWithoutTun(msg::macosTunHelperInUse());
                co_return Result<bool>::success(true);
            }
            struct Restarting {
                bool &flag;
                explicit Restarting(bool &f) : flag(f) { flag = true; }
                ~Restarting() { flag = false; }
            } restarting{m_restartingForTun};
            Result<void> restarted;
            if (held) {
                auto restartingCore = m_core.restartHeld(start);
                restarted = co_await std::move(restartingCore);
            } else {
                auto restartingCore = m_core.restart(start);
                restarted = co_await std::move(restartingCore);
            }
            if (!restarted.isSuccess())
                co_return Result<bool>::failed(restarted);
            co_return Result<bool>::success(false);
        }
        m_container.set(state::realTunEnableProvider, true);
        co_return Result<bool>::success(true);
    } catch (...) {
        failure = std::current_exception();
    }
    auto cleanup = stopCoreListeners();
    co_await std::move(cleanup);
    co_return Result<bool>::error(failure);
}

QCoro::Task<Result<void>> SetupAction::startListening()
{
    ++m_generation;
    m_busy = true;
    auto alive = m_alive;
    std::exception_ptr failure;
    try {
        bool ok = true;
        // A suspended proxy (an excluded Wi-Fi) counts as started without
        // opening the listeners.
        if (!m_container.read(state::suspendProvider)) {
            auto starting = m_core.facade().coreStartListener();
            ok = co_await std::move(starting);
        }
        if (!*alive)
            co_return Result<void>::error(QStringLiteral("core_start_failed"), QStringLiteral("invalidResponse"));
        m_busy = false;
        if (!ok) {
            // The core gives no reason; a port another program holds is
            // the one the user can mend.
            if (const auto port = occupiedListenerPort(m_container.read(state::patchClashConfigProvider)))
                throw AppError(QStringLiteral("port_in_use"), msg::portInUse(QString::number(*port)));
            // The TUN setting as it stands now: it may have changed while
            // the core was answering.
            const bool tunOn = storedTunEnabled();
            throw AppError(QStringLiteral("listener_refused"),
                           Messages::text(tunOn ? QStringLiteral("desktopTunStartFailed")
                                                : QStringLiteral("desktopCoreResponseFailed")));
        }
        if (!m_startTime)
            m_startTime = QDateTime::currentDateTimeUtc();
        startTicker();
        updateRunTime();
        auto traffic = updateTraffic();
        co_await std::move(traffic);
        co_return Result<void>::success();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return Result<void>::error(failure);
    m_busy = false;
    stopTicker();
    auto cleanup = stopCoreListeners();
    co_await std::move(cleanup);
    co_return Result<void>::error(failure);
}

QCoro::Task<Result<void>> SetupAction::stopListening()
{
    ++m_generation;
    m_busy = true;
    auto alive = m_alive;
    bool ok = false;
    std::exception_ptr failure;
    try {
        auto stopping = m_core.facade().coreStopListener();
        ok = co_await std::move(stopping);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return failure ? Result<void>::error(failure) : Result<void>::success();
    m_busy = false;
    if (failure)
        co_return Result<void>::error(failure);
    // The core did not confirm the stop.
    if (!ok)
        co_return Result<void>::error(QStringLiteral("core_stop_failed"), QStringLiteral("invalidResponse"));
    stopTicker();
    co_return Result<void>::success();
}

void SetupAction::startTicker()
{
    if (m_ticker)
        return;
    m_ticker = new QTimer(this);
    m_ticker->setInterval(kTickInterval);
    // The core's speed covers the second before each reading: readings a
    // second apart (not 950 to 1050 ms, as a coarse timer may space them)
    // cover a steady transfer edge to edge.
    m_ticker->setTimerType(Qt::PreciseTimer);
    connect(m_ticker, &QTimer::timeout, this, [this] { tick(); });
    m_ticker->start();
}

void SetupAction::stopTicker()
{
    ++m_generation;
    m_startTime.reset();
    if (m_ticker) {
        m_ticker->stop();
        m_ticker->deleteLater();
        m_ticker = nullptr;
    }
    m_container.set(state::runTimeProvider, std::optional<qint64>());
}

QCoro::Task<> SetupAction::tick()
{
    if (!*m_alive)
        co_return;
    if (!m_startTime) {
        updateRunTime();
        co_return;
    }
    // The run time changes with the tick's traffic sample, so the window
    // draws both in one frame rather than one after the other a few
    // milliseconds apart; a core slow to answer holds it back at most
    // kSampleWait.
    auto sampled = std::make_shared<OneShot>();
    sampleTraffic(sampled);
    auto alive = m_alive;
    auto waiting = OneShot::wait(sampled, kSampleWait);
    co_await std::move(waiting);
    if (*alive)
        updateRunTime();
}

QCoro::Task<> SetupAction::sampleTraffic(std::shared_ptr<OneShot> done)
{
    try {
        auto traffic = updateTraffic();
        co_await std::move(traffic);
    } catch (const std::exception &e) {
        // A missed sample is not worth more than a log line; the next tick
        // tries again.
        AppLogger::instance().log(QStringLiteral("traffic update failed: ") + QString::fromUtf8(e.what()),
                                  LogLevel::warning);
    }
    done->complete();
}

void SetupAction::updateRunTime()
{
    if (!m_startTime) {
        m_container.set(state::runTimeProvider, std::optional<qint64>());
        return;
    }
    const qint64 elapsed = m_startTime->msecsTo(QDateTime::currentDateTimeUtc());
    m_container.set(state::runTimeProvider, std::optional<qint64>(std::max<qint64>(0, elapsed)));
}

QCoro::Task<> SetupAction::updateTraffic()
{
    const bool onlyProxy = m_container.read(state::appSettingProvider).onlyStatisticsProxy;
    auto alive = m_alive;
    const quint64 generation = m_generation;
    auto reading = m_core.facade().coreGetTraffic(onlyProxy);
    const Traffic now = co_await std::move(reading);
    if (!*alive)
        co_return;
    auto readingTotal = m_core.facade().coreGetTotalTraffic(onlyProxy);
    const Traffic total = co_await std::move(readingTotal);
    // A sample taken across a stop belongs to the stopped run.
    if (!*alive || generation != m_generation)
        co_return;
    state::addTraffic(m_container, now);
    m_container.set(state::totalTrafficProvider, total);
}

QCoro::Task<Result<void>> SetupAction::updateConfig(UpdateParams params)
{
    return updateConfigHeld(std::move(params), false);
}

QCoro::Task<Result<void>> SetupAction::updateConfigHeld(UpdateParams params, bool held)
{
    auto reconciling = reconcileTunHeld(params.tun.enable, false, held);
    const Result<bool> tun = co_await std::move(reconciling);
    if (!tun.isSuccess())
        co_return Result<void>::failed(tun);
    if (!tun.data.value_or(false))
        co_return Result<void>::success(); // a core restart has taken over
    UpdateParams sent = params;
    sent.tun.enable = m_container.read(state::realTunEnableProvider);
    auto updating = m_core.facade().coreUpdateConfig(sent);
    const QString answer = co_await std::move(updating);
    if (answer.isEmpty()) {
        m_coreListens = CoreListens{params.mixedPort, params.allowLan};
        m_container.set(state::coreMixedPortProvider, std::optional<qint64>(params.mixedPort));
        m_container.set(state::checkIpNumProvider, m_container.read(state::checkIpNumProvider) + 1);
        auto writing = rewriteConfigFile();
        co_await std::move(writing);
        co_return Result<void>::success();
    }
    const bool requested = params.tun.enable;
    if (requested && storedTunEnabled()) {
        auto cleanup = stopCoreListeners();
        co_await std::move(cleanup);
    }
    if (requested)
        co_return Result<void>::error(Messages::text(QStringLiteral("desktopTunStartFailed")),
                                      QStringLiteral("tun_start_failed"));
    // A mixed port (or LAN access) the core could not listen on because
    // another program holds the port: the core goes on serving where it was,
    // so the settings go back to that, and the user is told which port is
    // taken (the core's own words name a socket call).
    const CoreListens asked{params.mixedPort, params.allowLan};
    if (m_coreListens && asked != *m_coreListens) {
        if (const auto taken = occupiedMixedPort(asked.mixedPort, asked.allowLan)) {
            const CoreListens running = *m_coreListens;
            m_container.updateIfChanged(state::patchClashConfigProvider, [running](PatchClashConfig p) {
                p.mixedPort = running.mixedPort;
                p.allowLan = running.allowLan;
                return p;
            });
            co_return Result<void>::error(msg::portInUse(QString::number(*taken)), QStringLiteral("port_in_use"));
        }
    }
    co_return Result<void>::error(answer, QStringLiteral("core_error"));
}

void SetupAction::updateConfigDebounced()
{
    auto alive = m_alive;
    Debouncer::instance().call(
        FunctionTag::updateConfig,
        [this, alive] {
            if (!*alive)
                return;
            std::function<QCoro::Task<Result<void>>()> push = [this] {
                return updateConfig(m_container.read(state::updateParamsProvider));
            };
            m_global.safeRunResult(std::move(push));
        },
        kDefaultJobDelay);
}

void SetupAction::applyProfileDebounced()
{
    auto alive = m_alive;
    Debouncer::instance().call(
        FunctionTag::applyProfile,
        [this, alive] {
            if (!*alive)
                return;
            std::function<QCoro::Task<Result<void>>()> apply = [this] { return applyProfile({}, true, false); };
            m_global.safeRunResult(std::move(apply));
        },
        kDefaultJobDelay);
}

void SetupAction::applyProfileAfterFrame()
{
    auto alive = m_alive;
    m_hooks.afterFrame([this, alive] {
        if (!*alive)
            return;
        std::function<QCoro::Task<Result<void>>()> apply = [this] { return applyProfile(); };
        m_global.safeRunResult(std::move(apply));
    });
}

void SetupAction::requestIpCheck()
{
    const auto &detection = m_container.read(state::networkDetectionProvider);
    if (detection.ipInfo || detection.isLoading)
        return;
    m_container.set(state::checkIpNumProvider, m_container.read(state::checkIpNumProvider) + 1);
}

void SetupAction::changeMode(Mode mode)
{
    m_container.updateIfChanged(state::patchClashConfigProvider, [mode](PatchClashConfig p) {
        p.mode = mode;
        return p;
    });
    if (mode == Mode::global)
        m_required.updateCurrentGroupName(QStringLiteral("GLOBAL"));
}

void SetupAction::runWithoutTun(const QString &why, bool inDialog)
{
    AppLogger::instance().log(QStringLiteral("TUN switched off: ") + why, LogLevel::warning);
    switchTunOff();
    if (inDialog)
        m_global.openMessageDialog(QString(), why);
    else
        m_global.showLoggedTipMessage(why);
}

void SetupAction::switchTunOff()
{
    m_container.set(state::realTunEnableProvider, false);
    // The next start runs without TUN.
    m_container.updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
        p.tun.enable = false;
        return p;
    });
}

QCoro::Task<> SetupAction::stopCoreListeners(bool stopListener)
{
    stopTicker();
    m_global.lastConfigDigest.reset();
    switchTunOff();
    if (!stopListener)
        co_return;
    try {
        auto stopping = m_core.facade().coreStopListener();
        co_await std::move(stopping);
    } catch (const std::exception &e) {
        AppLogger::instance().log(QStringLiteral("Failed to stop listeners after startup failure: ")
                                      + QString::fromUtf8(e.what()),
                                  LogLevel::warning);
    }
}

SetupParams SetupAction::buildSetupParams()
{
    SetupParams params;
    params.selectedMap = m_container.read(state::selectedMapProvider);
    params.testUrl = m_container.read(state::appSettingProvider).testUrl;
    return params;
}

} // namespace qv
