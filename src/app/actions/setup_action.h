#pragma once
// The engine of the application layer: `CoreAction` connects, initialises
// and restarts the proxy core; `SetupAction` turns the current profile and
// the user's core settings into the running configuration, reconciles TUN
// with the privileged helper, starts and stops the listeners, runs the
// 1-second ticker and pushes changed settings to the running core.
//
// Everything else (start-up, tray, hotkeys, pages, managed profiles) starts,
// stops or re-applies the proxy only through these two objects.
//
// Starting, stopping and restarting never overlap, whoever asks: a request
// of the kind already in flight shares that run's outcome, a request of
// another kind waits until the running one has ended.
//
// Each operation answers its failure as a Result and shows nothing; the top
// where the user started it (tray, hotkey, start-up, page) shows it. The two
// objects reach each other only through CoreLifecycle and ProxyLifecycle.

#include "app/state/cloud_providers.h"
#include "app/startup/global_state.h"
#include "app/state/provider_container.h"
#include "core/config_builder.h"
#include "model/one_shot.h"
#include "model/profile.h"
#include "model/result.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace qv {

class CoreFacade;
class ProxyLifecycle;

// What the set-up cannot work without. Each is required: the constructor
// fails with AppError "missing_collaborator" naming the empty one, so a
// program that forgets one stops at start instead of running with the
// feature silently off.
struct SetupCollaborators {
    // Downloads a URL profile whose file has gone missing (and writes the file).
    std::function<QCoro::Task<Profile>(Profile)> fetchProfile;
    // Stores a profile after such a download.
    std::function<void(const Profile &)> putProfile;
    // The proxies page's group refresh after a set-up or connection.
    std::function<QCoro::Task<>()> updateGroups;
    // Sets the current profile's current group name (global mode).
    std::function<void(const QString &)> updateCurrentGroupName;
    // The program's one managed-profile service, whose lock every
    // write-and-apply holds (the managed-profile jobs take the same one);
    // it must outlive the action.
    ManagedProfileService *managedProfiles = nullptr;
};

// What the set-up may take from elsewhere; empty entries get the defaults
// named on each.
struct SetupActionHooks {
    // The core's home directory ("config.yaml" lives here); default: the
    // core transport's.
    std::function<QString()> homeDir;
    // Where the profile files are; default: "profiles" in the home directory.
    std::function<QString()> profilesDir;
    // The builder's input for a profile; default: setupStateProvider when the
    // container has a database, else the profile's own fields.
    std::function<QCoro::Task<SetupState>(qint64 profileId)> setupState;
    // The configuration text and digest; default: CoreConfigBuilder reading
    // the profile through the facade, with the override-DNS, append-system-DNS
    // and route-mode switches read from the container's settings.
    std::function<QCoro::Task<ConfigText>(PatchClashConfig settings, SetupState state)> buildConfig;
    // Registers the privileged helper when needed; default: TunHelperClient
    // on the process-wide channels.
    std::function<QCoro::Task<AuthorizeCode>()> authorizeCore;
    // Runs a step after the next rendered frame; default: the next turn of
    // the event loop.
    std::function<void(std::function<void()>)> afterFrame;
};

// The switches the configuration builder reads from the settings: override
// DNS, append system DNS and the route mode.
[[nodiscard]] ConfigBuildSwitches buildSwitchesOf(state::Container &container);

// Runs the core's lifecycle operations one at a time.
class LifecycleGate {
public:
    // `deactivate`: the account's sign-out, which switches the proxy off
    // while it holds the managed-profile lock; each runs its own body.
    enum class Op { connect, start, stop, restart, deactivate };
    // A run's outcome; the value is the body's own (connected, restarted).
    using Outcome = Result<bool>;

    // `body` runs unless a run of the same kind is in flight, whose outcome
    // (result or thrown fault) is then shared. Runs of another kind are
    // awaited first.
    QCoro::Task<Outcome> run(Op op, std::function<QCoro::Task<Outcome>()> body);
    [[nodiscard]] bool isBusy() const { return bool(m_current); }
    // Bodies actually run, per kind (joined requests do not count).
    [[nodiscard]] int bodiesRun(Op op) const { return m_runs[int(op)]; }

private:
    struct Flight {
        Op op;
        std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
        Outcome result;
        std::exception_ptr error;
    };
    std::shared_ptr<Flight> m_current;
    int m_runs[5] = {0, 0, 0, 0, 0};
};

// What the proxy set-up asks of the core's lifecycle (CoreAction).
class CoreLifecycle {
public:
    virtual ~CoreLifecycle() = default;
    [[nodiscard]] virtual CoreFacade &facade() = 0;
    [[nodiscard]] virtual LifecycleGate &gate() = 0;
    // A restart; the `Held` form runs inside a lifecycle run already holding
    // the gate.
    virtual QCoro::Task<Result<void>> restart(bool start) = 0;
    virtual QCoro::Task<Result<void>> restartHeld(bool start) = 0;
    // The set-up whose proxy a restart carries on; detaching leaves a newer
    // one attached.
    virtual void attachProxy(ProxyLifecycle *proxy) = 0;
    virtual void detachProxy(ProxyLifecycle *proxy) = 0;
};

// What the core's lifecycle asks of the proxy set-up (SetupAction); each
// runs inside a lifecycle run that holds the gate.
class ProxyLifecycle {
public:
    virtual ~ProxyLifecycle() = default;
    // The restart's own start of the proxy.
    virtual QCoro::Task<Result<void>> startProxyHeld() = 0;
    // The restart's forced re-apply of the current profile.
    virtual QCoro::Task<Result<void>> reapplyProfileHeld() = 0;
    // Clean-up after a core that did not come up; the listeners stay as they are.
    virtual QCoro::Task<> resetAfterFailedConnect() = 0;
    // The proxies page's group refresh.
    virtual QCoro::Task<> refreshGroups() = 0;
};

class CoreAction : public CoreLifecycle {
public:
    static constexpr const char *providerName = "coreActionProvider";
    CoreAction(state::Container &container, CoreFacade &facade);

    // Starts the core process and waits for it; the failure's text when it
    // did not come up.
    QCoro::Task<Result<void>> connectCore();
    // Initialises a connected core once, else refreshes the groups.
    QCoro::Task<> initCore();
    // Stop, connect, initialise, then start the proxy (when `start` or when it
    // was running) or re-apply the profile. The failure is the connection's,
    // or that of the start or the set-up.
    QCoro::Task<Result<void>> restart(bool start = false) override;
    // True when the core had not connected and was restarted (which started
    // the proxy); a failure is the restart's.
    QCoro::Task<Result<bool>> ensureConnected();

    [[nodiscard]] LifecycleGate &gate() override { return m_gate; }
    [[nodiscard]] CoreFacade &facade() override { return m_facade; }

private:
    QCoro::Task<Result<void>> restartHeld(bool start) override;
    void attachProxy(ProxyLifecycle *proxy) override { m_proxy = proxy; }
    void detachProxy(ProxyLifecycle *proxy) override
    {
        if (m_proxy == proxy)
            m_proxy = nullptr;
    }
    QCoro::Task<Result<void>> connectCoreHeld();

    state::Container &m_container;
    CoreFacade &m_facade;
    ProxyLifecycle *m_proxy = nullptr;
    LifecycleGate m_gate;
};

class SetupAction : public QObject, private ProxyLifecycle {
    Q_OBJECT
public:
    static constexpr const char *providerName = "setupActionProvider";
    using Action = std::function<QCoro::Task<>()>;

    // Fails with AppError "missing_collaborator" when one of `required` is empty.
    SetupAction(state::Container &container, GlobalState &global, CoreLifecycle &core, SetupCollaborators required,
                SetupActionHooks hooks = {}, QObject *parent = nullptr);
    ~SetupAction() override;

    // Starts (`isStart`) or stops the proxy. `afterRestart` is the restart's
    // own start, with the loading indicator of the proxies page.
    QCoro::Task<Result<void>> setRunning(bool isStart, bool afterRestart = false);
    // What builds the core configuration (state::applySetupState gives the
    // text a profile produces with it).
    [[nodiscard]] const std::function<QCoro::Task<ConfigText>(PatchClashConfig, SetupState)> &configBuild() const
    {
        return m_hooks.buildConfig;
    }
    QCoro::Task<Result<void>> toggleStart();
    // Runs `body` as a lifecycle run of its own: after the start, stop or
    // restart under way, and none begins before it ends. Work that holds the
    // managed-profile lock and switches the proxy (the sign-out) enters here
    // first, as a start takes the lifecycle before that lock: the two are
    // always taken in this order, so neither waits for the other. `body`'s
    // failure is passed on.
    QCoro::Task<> runDeactivation(Action body);
    // The stopping half of setRunning(false), only inside runDeactivation's body.
    QCoro::Task<Result<void>> stopProxyInDeactivation() { return setRunningHeld(false, false); }
    // One set-up pass for the current profile, then the groups and providers
    // are refreshed.
    QCoro::Task<Result<void>> applyProfile(Action onApplied = {}, bool force = false, bool silent = false);
    QCoro::Task<Result<void>> setup(bool force, Action onDone, bool silent, Action onApplied = {});
    // Brings the TUN state in force to `enable`: true when the set-up can go
    // on, false when a core restart took over (and carried on the start when
    // `start`). Without a usable helper TUN is switched off, the helper's
    // message shown, and the set-up goes on without TUN. A failure is the
    // restart's failure.
    QCoro::Task<Result<bool>> reconcileTun(bool enable, bool start = false);
    // Opens (or closes) the core's listeners; a refusal cleans up and fails.
    QCoro::Task<Result<void>> startListening();
    QCoro::Task<Result<void>> stopListening();
    void startTicker();
    void stopTicker();
    // Pushes changed settings to the running core.
    QCoro::Task<Result<void>> updateConfig(UpdateParams params);
    // 600 ms after the last call, with the current "updateParamsProvider"
    // value; a failure is shown (these are the tops of their runs).
    void updateConfigDebounced();
    void applyProfileDebounced();
    void applyProfileAfterFrame();
    void requestIpCheck();
    void changeMode(Mode mode);
    // Clean-up after a failed start: ticker off, digest forgotten, TUN off in
    // the stored settings, listeners stopped (unless told not to).
    QCoro::Task<> stopCoreListeners(bool stopListener = true);
    [[nodiscard]] SetupParams buildSetupParams();

    // The run time and traffic of the running proxy (the ticker's work).
    void updateRunTime();
    QCoro::Task<> updateTraffic();

    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] quint64 generation() const { return m_generation; }
    [[nodiscard]] bool hasTicker() const { return m_ticker != nullptr; }
    [[nodiscard]] std::optional<QDateTime> startTime() const { return m_startTime; }
    [[nodiscard]] ManagedProfileService &managedProfiles() const { return *m_required.managedProfiles; }

private:
    // ProxyLifecycle
    QCoro::Task<Result<void>> startProxyHeld() override { return setRunningHeld(true, true); }
    QCoro::Task<Result<void>> reapplyProfileHeld() override { return applyProfileHeld({}, true, false, true); }
    QCoro::Task<> resetAfterFailedConnect() override { return stopCoreListeners(false); }
    QCoro::Task<> refreshGroups() override;

    QCoro::Task<Result<void>> setRunningHeld(bool isStart, bool afterRestart);
    QCoro::Task<Result<void>> applyProfileHeld(Action onApplied, bool force, bool silent, bool held);
    QCoro::Task<Result<void>> setupHeld(bool force, Action onDone, bool silent, Action onApplied, bool held);
    QCoro::Task<Result<bool>> reconcileTunHeld(bool enable, bool start, bool held);
    QCoro::Task<Result<void>> updateConfigHeld(UpdateParams params, bool held);
    QCoro::Task<> ensureProfileFile(Profile profile);
    QCoro::Task<> writeAndApply(std::shared_ptr<const CloudSession> session, std::optional<Profile> profile,
                                ConfigText config, Action onApplied, Action onDone);
    QCoro::Task<> tick();
    QCoro::Task<> sampleTraffic(std::shared_ptr<OneShot> done);
    // The settings push changes the running core without a set-up; this
    // writes config.yaml again so the file says what the core now runs.
    QCoro::Task<> rewriteConfigFile();
    [[nodiscard]] QString runningConfigPath() const;
    [[nodiscard]] QString homeDir() const;
    [[nodiscard]] QString profilesDir() const;
    [[nodiscard]] bool storedTunEnabled();
    // TUN off now and in the stored settings.
    void switchTunOff();
    // TUN cannot run: switched off, `why` logged and shown; the set-up goes
    // on without it.
    void runWithoutTun(const QString &why, bool inDialog = false);

    state::Container &m_container;
    GlobalState &m_global;
    CoreLifecycle &m_core;
    SetupCollaborators m_required;
    SetupActionHooks m_hooks;
    std::shared_ptr<CoreConfigBuilder> m_builder;
    QTimer *m_ticker = nullptr;
    std::optional<QDateTime> m_startTime;
    bool m_busy = false;
    quint64 m_generation = 0;
    // A restart for TUN is under way (the set-up pass it runs sees it).
    bool m_restartingForTun = false;
    // What the core was last given to listen on and accepted (a set-up or a
    // settings push); none before the first.
    struct CoreListens {
        qint64 mixedPort = 0;
        bool allowLan = false;
        bool operator==(const CoreListens &) const = default;
    };
    std::optional<CoreListens> m_coreListens;
    // Raised by every write of config.yaml and by every rewrite as it
    // begins (see rewriteConfigFile).
    quint64 m_configGeneration = 0;
    // Cleared on destruction: coroutines still in flight check it after each
    // wait and leave the providers alone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qv
