#include "app/startup/managed_profile_wiring.h"

#include "app/actions/proxies_action.h"
#include "app/actions/setup_action.h"
#include "app/startup/global_state.h"
#include "app/state/app_state_providers.h"
#include "app/state/cloud_providers.h"
#include "app/state/db_providers.h"
#include "app/state/settings_providers.h"
#include "cloud/managed_config_compiler.h"
#include "cloud/managed_core_control.h"
#include "cloud/managed_profile_service.h"
#include "cloud/managed_runtime_store.h"
#include "model/util_error.h"
#include "core/config_builder.h"
#include "core/core_facade.h"
#include "model/messages.h"
#include "model/utils.h"
#include "storage/app_paths.h"
#include "storage/preferences_store.h"


namespace qv {

namespace {

const QString kStateSchemaKey = QStringLiteral("quorvel_managed_profile_state_schema");

std::optional<Profile> managedProfileOf(state::Container &c)
{
    for (const Profile &p : c.read(state::profilesProvider))
        if (p.id == -1)
            return p;
    return std::nullopt;
}

// The application services (one per account subject) and the core control
// they share.
struct ManagedServices {
    std::unique_ptr<ManagedProfileServices> bySubject;
    std::unique_ptr<CoreFacadeManagedControl> control;
};

// Runs on by itself (the task is not awaited): the adapter failed while the
// activation was still talking to the core.
// The notice follows the stop: it says the connection has been stopped.
QCoro::Task<> stopAfterTunFailure(SetupAction *setup)
{
    if (setup) {
        // As a failed start of TUN: listeners stopped and TUN off in the
        // stored settings, so the next start does not fail the same way.
        auto stopping = setup->stopCoreListeners();
        co_await std::move(stopping);
    }
    GlobalState::instance().showTipMessage(Messages::text(QStringLiteral("desktopTunStartFailed")));
}

} // namespace

state::ManagedSelectionHook managedSelectionRecorder(state::Container &c, std::shared_ptr<ProfileSelectionStore> selections)
{
    state::Container *container = &c;
    return [container, selections = std::move(selections)](const Profile &profile) -> state::ManagedSelectionStep {
        // The account of the moment of the change: a sign-out while the
        // write runs must not file the choice under nobody, or under the
        // next account.
        const QuorvelAuthState auth = container->read(state::quorvelAuthActionProvider);
        if (auth.phase != QuorvelAuthPhase::signedIn || !auth.profileSubject)
            return {};
        return [selections, subject = *auth.profileSubject, profile]() -> QCoro::Task<> {
            auto saving = selections->saveProfileSelection(subject, profile);
            co_await std::move(saving);
        };
    };
}

ManagedProfileReader managedProfileReader(state::Container &c, std::optional<Profile> saved)
{
    struct Shared {
        std::optional<Profile> saved;
        bool replaced = false;
    };
    auto shared = std::make_shared<Shared>(Shared{std::move(saved), false});
    state::Container *container = &c;
    ManagedProfileReader r;
    r.read = [container, shared] { return shared->replaced ? managedProfileOf(*container) : shared->saved; };
    r.replaced = [shared] { shared->replaced = true; };
    return r;
}

ProfileStoreBinding managedProfileBinding(state::Container &c, std::shared_ptr<ProfileSelectionStore> selections,
                                          QString subject, ManagedProfileReader reader, QString file)
{
    state::Container *container = &c;
    ProfileStoreBinding binding;
    binding.managedProfileFile = std::move(file);
    binding.readProfile = reader.read;
    binding.saveProfile = [container, selections, subject](Profile profile) -> QCoro::Task<> {
        // The projection goes on (and reports the profile ready) only once
        // the row is stored: a refused write fails it, so its file comes back
        // and profile -1 is not selected. The list is undone by the write.
        state::DbProviders *db = container->service<state::DbProviders>();
        auto writing = state::awaitWrite([db, profile](state::WriteFailureReport refused, std::function<void()> stored) {
            state::Profiles(*db, std::move(refused)).put(profile, std::move(stored));
        });
        const Result<void> written = co_await std::move(writing);
        if (!written.isSuccess())
            throw AppError(written.code.isEmpty() ? QStringLiteral("write_refused") : written.code, written.message);
        auto saving = selections->saveProfileSelection(subject, profile);
        co_await std::move(saving);
        auto marking = selections->writeCurrentSubject(subject);
        co_await std::move(marking);
    };
    binding.replaceInState = [container, replaced = reader.replaced](Profile profile) {
        replaced();
        state::Profiles(*container->service<state::DbProviders>()).replaceInState(profile);
    };
    binding.selectProfile = [container](qint64 id) { container->set(state::currentProfileIdProvider, std::optional<qint64>(id)); };
    return binding;
}

void publishManagedProfileState(state::Container &c, const ManagedProfileActionState &s)
{
    // The service logs the states its results leave; every step shows here.
    c.set(state::managedProfileActionProvider, s);
}

std::unique_ptr<AccountManagedProfileService> wireManagedProfiles(state::Container &c,
                                                                  std::shared_ptr<ManagedProfileActions> actions,
                                                                  std::function<ManagedProfileSyncApi *()> syncApi)
{
    auto selections = std::make_shared<ProfileSelectionStore>(managedProfileSecrets());
    auto services = std::make_shared<ManagedServices>();
    state::Container *container = &c;

    AccountManagedProfileService::Hooks h;
    h.authState = [container] { return container->read(state::quorvelAuthActionProvider); };
    h.syncApi = std::move(syncApi);
    // The builder belongs to `services`, which outlives every build.
    services->bySubject = std::make_unique<ManagedProfileServices>([container, services = services.get(), selections, actions](
                                                                       QString subject)
                                                                       -> QCoro::Task<std::shared_ptr<ManagedProfileApplicationService>> {
        CoreFacade *facade = CoreFacade::instance();
        if (!facade)
            throw AppError(QStringLiteral("core_unavailable"), QStringLiteral("The core is not set up yet"));
        if (!services->control)
            services->control = std::make_unique<CoreFacadeManagedControl>(*facade, [actions] {
                (void)stopAfterTunFailure(actions->setup);
            });
        const AppPaths &paths = AppPaths::instance();
        ManagedProfileApplicationService::Parts p;
        auto opening = openManagedProfileCache(paths.homeDirPath(), subject);
        p.cache = co_await std::move(opening);
        p.core = services->control.get();
        p.coreConfigFile = facade->transport().coreHomeDir() + QStringLiteral("/config.yaml");
        // Until the first projection replaces profile -1 in memory, the
        // profile is the one this subject saved: the list may still hold the
        // previous account's.
        auto loading = selections->loadProfileSelection(subject);
        const ManagedProfileReader reader = managedProfileReader(*container, co_await std::move(loading));
        p.binding = managedProfileBinding(*container, selections, subject, reader, paths.profilePath(-1));
        p.compile = [](const QDateTime &now, const ManagedProfile &profile, const QUrl &probe,
                       const QList<ManagedRejectedNode> &rejected) { return compileManagedConfig(now, profile, probe, rejected); };
        p.render = [container](Json config) -> QCoro::Task<QString> {
            ManagedProfileBuildInput input;
            input.patchConfig = container->read(state::patchClashConfigProvider);
            input.patchConfig.tun.enable = container->read(state::realTunEnableProvider);
            input.profilesPath = AppPaths::instance().profilesDirPath();
            input.overrideDns = container->read(state::overrideDnsProvider);
            const NetworkProps network = container->read(state::networkSettingProvider);
            input.appendSystemDns = network.appendSystemDns;
            input.routeMode = network.routeMode;
            input.userAgent = GlobalState::instance().userAgent();
            input.controllerSecret = container->read(state::controllerSecretProvider);
            // The user's rules for profile -1 (and the global ones) go in as
            // for any standard profile.
            if (state::DbProviders *db = container->service<state::DbProviders>()) {
                auto reading = db->database().rules().effectiveRules(-1).get();
                input.addedRules = co_await std::move(reading);
            }
            auto building = buildCoreConfigForProfile(std::move(input), std::move(config));
            co_return co_await std::move(building);
        };
        p.onApplied = [container, actions]() -> QCoro::Task<> {
            if (actions->proxies) {
                auto updating = actions->proxies->updateGroups();
                co_await std::move(updating);
            }
            // The new configuration may name other providers: the list is
            // read again from the core, as after any other set-up.
            if (CoreFacade *facade = CoreFacade::instance()) {
                auto reading = facade->coreGetExternalProviders();
                std::vector<ExternalProvider> providers = co_await std::move(reading);
                container->set(state::providersProvider, std::move(providers));
            }
            container->set(state::checkIpNumProvider, container->read(state::checkIpNumProvider) + 1);
        };
        co_return std::make_shared<ManagedProfileApplicationService>(std::move(p));
    });
    h.service = [services](QString subject) { return services->bySubject->forSubject(std::move(subject)); };
    h.schemaMarker = []() -> QCoro::Task<qint64> {
        auto reading = PreferencesStore::instance().getInt(kStateSchemaKey);
        const std::optional<qint64> marker = co_await std::move(reading);
        co_return marker.value_or(0);
    };
    h.setSchemaMarker = [](qint64 marker) -> QCoro::Task<> {
        auto writing = PreferencesStore::instance().setInt(kStateSchemaKey, marker);
        if (!co_await std::move(writing))
            throw AppError(QStringLiteral("state_schema_not_saved"),
                           QStringLiteral("Unable to persist the managed profile state schema"));
    };
    h.delayTestUrl = [container] { return container->read(state::appSettingProvider).testUrl; };
    h.currentProfileId = [container] { return container->read(state::currentProfileIdProvider); };
    h.setCurrentProfileId = [container](std::optional<qint64> id) { container->set(state::currentProfileIdProvider, id); };
    h.managedProfile = [container] { return managedProfileOf(*container); };
    h.selections = selections;
    h.nodeChanged = [](QString node) {
        GlobalState::instance().showTipMessage(Messages::format(QStringLiteral("quorvelNodeChangedAfterUpdate"), {node}));
    };
    h.stopListener = []() -> QCoro::Task<bool> {
        CoreFacade *facade = CoreFacade::instance();
        if (!facade)
            co_return false;
        auto stopping = facade->coreStopListener();
        co_return co_await std::move(stopping);
    };
    // The sign-out takes the core's lifecycle before the managed-profile
    // lock, as a start does; it switches the proxy off inside that run.
    h.inLifecycle = [actions](std::function<QCoro::Task<>()> body) -> QCoro::Task<> {
        if (!actions->setup) {
            auto running = body();
            co_await std::move(running);
            co_return;
        }
        auto running = actions->setup->runDeactivation(std::move(body));
        co_await std::move(running);
    };
    h.proxyOff = [actions]() -> QCoro::Task<> {
        if (actions->setup) {
            auto stopping = actions->setup->stopProxyInDeactivation();
            co_await std::move(stopping);
        }
    };
    h.closeConnections = []() -> QCoro::Task<> {
        if (CoreFacade *facade = CoreFacade::instance()) {
            auto closing = facade->coreCloseConnections();
            co_await std::move(closing);
        }
    };
    h.clearGroups = [container] {
        // No profile runs: none is all there is to know.
        container->set(state::groupsProvider, std::vector<Group>{});
        container->set(state::groupsSettledProvider, true);
        container->set(state::delayDataSourceProvider, DelayMap{});
    };
    h.publish = [container](const ManagedProfileActionState &s) { publishManagedProfileState(*container, s); };
    if (state::DbProviders *db = c.service<state::DbProviders>())
        db->setManagedSelectionHook(managedSelectionRecorder(c, selections));
    return std::make_unique<AccountManagedProfileService>(std::move(h));
}

} // namespace qv
