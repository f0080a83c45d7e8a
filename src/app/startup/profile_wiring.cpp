/*
 * Joins profile downloads to the application state with small functions that capture pointers to
 * the providers, the paths and the core. The proxy feed copies container changes into shared
 * atomics, from which the installed process-wide rule builds its answer. ProfileServices then
 * builds client, downloader, action and update job in that order, since the later ones take
 * references to the earlier ones, and lends the action to the container until it is destroyed.
 */
#include "app/startup/profile_wiring.h"

#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "core/core_facade.h"
#include "storage/app_paths.h"

namespace qv {

QString profileUpdatingKey(qint64 profileId) { return QStringLiteral("profile_%1").arg(profileId); }

ProfileStateHooks profileStateHooks(state::DbProviders &providers, std::function<void()> applyProfile)
{
    // The hooks keep this address after the call has returned, so the providers must outlive the
    // hooks and the downloader that holds them.
    state::DbProviders *p = &providers;
    ProfileStateHooks hooks;
    hooks.profiles = [p] { return p->container().read(state::profilesProvider); };
    hooks.putProfile = [p](const Profile &profile) { state::Profiles(*p).put(profile); };
    hooks.currentProfileId = [p] { return p->container().read(state::currentProfileIdProvider); };
    hooks.applyProfile = std::move(applyProfile);
    hooks.setUpdating = [p](qint64 id, bool updating) {
        p->container().set(state::isUpdatingProvider(profileUpdatingKey(id)), updating);
    };
    return hooks;
}

ProfileFiles profileFiles(const AppPaths &paths, CoreFacade &core)
{
    const AppPaths *layout = &paths;
    CoreFacade *facade = &core;
    ProfileFiles files;
    files.profilePath = [layout](qint64 id) { return layout->profilePath(id); };
    files.tempDir = [layout] { return layout->validationDirPath(); };
    files.validateConfig = [facade](QString path) { return facade->coreValidateConfig(std::move(path)); };
    return files;
}

// ---- proxy rule ----------------------------------------------------------------

HttpOverridesFeed::HttpOverridesFeed(state::Container &container)
{
    // The callbacks capture this shared pointer rather than the feed, so they share ownership of
    // the atomics and do not depend on the feed's address.
    std::shared_ptr<Values> values = m_values;
    // Listening first keeps the derived values alive, so the reads below
    // and every later change come from the same nodes.
    m_proxyState = container.listen(state::proxyStateProvider, [values](const ProxyState &s) {
        values->isStart = s.isStart;
        values->mixedPort = s.port;
    });
    m_suspend = container.listen(state::suspendProvider, [values](const bool &suspended) {
        values->suspended = suspended;
    });
    const ProxyState now = container.read(state::proxyStateProvider);
    values->isStart = now.isStart;
    values->mixedPort = now.port;
    values->suspended = container.read(state::suspendProvider);
    // The reader holds the values itself: a connection opened on another
    // thread while this feed goes away still reads valid memory.
    ProxyHttpOverrides::install([values] {
        return ProxyRunState{values->isStart.load(), values->suspended.load(), values->mixedPort.load()};
    });
}

// The rule is taken out before the members go, while the subscriptions still exist. It is
// process-wide, so destroying one feed also ends a rule that another feed has installed.
HttpOverridesFeed::~HttpOverridesFeed() { ProxyHttpOverrides::uninstall(); }

ProxyRunState HttpOverridesFeed::current() const
{
    return ProxyRunState{m_values->isStart.load(), m_values->suspended.load(), m_values->mixedPort.load()};
}

// ---- services ------------------------------------------------------------------

ProfileServices::ProfileServices(GlobalState &global, state::DbProviders &providers, ProfileFiles files,
                                 std::chrono::milliseconds autoUpdateInterval, QObject *parent)
    : QObject(parent)
{
    Q_ASSERT(&global.container() == &providers.container());
    m_overrides = std::make_unique<HttpOverridesFeed>(providers.container());
    GlobalState *g = &global;
    m_client = std::make_unique<HttpClient>(profileDownloadClientOptions([g] { return g->userAgent().trimmed(); }));
    // The downloader's hook shares this function object, which is still empty here.
    // setApplyProfile later assigns into the same object, so the hook finds the new function
    // without the downloader being rebuilt; until then the check on *apply makes it do nothing.
    std::shared_ptr<std::function<void()>> apply = m_applyProfile;
    m_downloader = std::make_unique<ProfileDownloader>(*m_client, std::move(files), profileStateHooks(providers, [apply] {
                                                           if (*apply)
                                                               (*apply)();
                                                       }));
    m_action = std::make_unique<ProfilesAction>(global, providers, *m_downloader);
    // The pages reach the action through the container they show.
    m_container = &providers.container();
    m_container->setService(m_action.get());
    m_autoUpdate = std::make_unique<ProfileAutoUpdateJob>(*m_downloader, autoUpdateInterval);
}

ProfileServices::~ProfileServices()
{
    // Runs before the members are destroyed, so the container is not left with a pointer to a dead
    // action. The comparison leaves a service alone that someone else has registered in the
    // meantime.
    if (m_container && m_container->service<ProfilesAction>() == m_action.get())
        m_container->setService<ProfilesAction>(nullptr);
}

} // namespace qv
