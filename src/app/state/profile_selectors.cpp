#include "app/state/profile_selectors.h"
#include "model/l10n/msg.h"
#include "model/record_fields.h"

#include "core/config_builder.h"
#include "core/core_facade.h"
#include "storage/daos.h"

#include <algorithm>

namespace qv::state {

namespace {

template <class Arg, class T>
Family<Arg, AsyncProvider<T>> asyncFamily(const char *name, std::function<detail::AsyncJob<T>(Ref &, const Arg &)> start)
{
    return Family<Arg, AsyncProvider<T>>(QString::fromLatin1(name), [start](const QString &memberName, const Arg &arg) {
        return AsyncProvider<T>(memberName, [start, arg](Ref &ref) { return start(ref, arg); });
    });
}

bool containsAll(const OrderedSet<QString> &set, const std::vector<QString> &names)
{
    return std::all_of(names.begin(), names.end(), [&](const QString &n) { return set.contains(n); });
}

// Only the DNS part of the settings feeds the set-up state.
const ComputedProvider<Dns> patchDnsProvider{"patchDnsProvider",
                                             [](Ref &ref) { return ref.watch(patchClashConfigProvider).dns; }};

QCoro::Task<ClashConfig> readClashConfig(CoreFacade *facade, qint64 profileId)
{
    if (!facade)
        throw AppError(QStringLiteral("core_unavailable"), msg::coreNotAvailable());
    auto task = facade->getCurrentClashConfig(profileId);
    ClashConfig config = co_await std::move(task);
    co_return config;
}

QCoro::Task<SetupState> readSetupState(QPointer<DbProviders> providers, SetupState state, bool exists,
                                       std::optional<qint64> scriptId)
{
    if (!exists)
        co_return state;
    if (!providers)
        throw AppError(QStringLiteral("database_unavailable"), msg::databaseNotAvailable());
    AppDatabase &db = providers->database();
    const qint64 id = *state.profileId;
    switch (state.overwriteType) {
    case OverwriteType::standard: {
        auto rules = db.rules().effectiveRules(id).get();
        state.addedRules = co_await std::move(rules);
        break;
    }
    case OverwriteType::script:
        if (scriptId) {
            auto script = db.scripts().byId(*scriptId).get();
            state.script = co_await std::move(script);
        }
        break;
    case OverwriteType::custom: {
        auto rules = db.rules().customRules(id).get();
        state.rules = co_await std::move(rules);
        auto groups = db.proxyGroups().groupsOf(id).get();
        state.proxyGroups = co_await std::move(groups);
        break;
    }
    }
    co_return state;
}

} // namespace

CoreFacade *coreFacadeOf(Container &container)
{
    if (auto *facade = container.service<CoreFacade>())
        return facade;
    return CoreFacade::instance();
}

const Family<qint64, AsyncProvider<ClashConfig>> clashConfigProvider =
    asyncFamily<qint64, ClashConfig>("clashConfigProvider", [](Ref &ref, const qint64 &id) -> detail::AsyncJob<ClashConfig> {
        CoreFacade *facade = coreFacadeOf(ref.container());
        return [facade, id] { return readClashConfig(facade, id); };
    });

const Family<qint64, ComputedProvider<CustomOverwriteDate>> customOverwriteDateProvider =
    computedFamily<qint64, CustomOverwriteDate>("customOverwriteDateProvider", [](Ref &ref, const qint64 &id) {
        // While the configuration is loading or has failed, only the fixed
        // targets and the stored groups count.
        const auto &config = ref.watch(clashConfigProvider(id));
        const bool loaded = !config.loading && !config.error && config.value;
        const ClashConfig clash = loaded ? *config.value : ClashConfig{};
        const auto groups = ref.watch(proxyGroupsProvider(id)).valueOr();

        CustomOverwriteDate date;
        date.loading = config.loading;
        date.proxies = clash.proxies;
        date.proxyGroups = groups;
        for (const auto &name : clash.proxyProviders)
            date.proxyProviders.insert(name);
        for (const auto &name : clash.subRules)
            date.subRules.insert(name);
        date.ruleTargets.insert(QStringLiteral("DIRECT"));
        date.ruleTargets.insert(QStringLiteral("REJECT"));
        for (const auto &proxy : clash.proxies)
            date.ruleTargets.insert(proxy.name);
        for (const auto &group : groups)
            date.ruleTargets.insert(group.name);
        return date;
    });

const Family<OverwriteNameKey, ComputedProvider<bool>> customOverwriteTargetIsValidProvider =
    computedFamily<OverwriteNameKey, bool>("customOverwriteTargetIsValidProvider", [](Ref &ref, const OverwriteNameKey &k) {
        return ref.watch(customOverwriteDateProvider(k.profileId)).ruleTargets.contains(k.name);
    });

const Family<OverwriteNameKey, ComputedProvider<bool>> customOverwriteProxyProviderIsValidProvider =
    computedFamily<OverwriteNameKey, bool>("customOverwriteProxyProviderIsValidProvider",
                                           [](Ref &ref, const OverwriteNameKey &k) {
                                               return ref.watch(customOverwriteDateProvider(k.profileId))
                                                   .proxyProviders.contains(k.name);
                                           });

const Family<OverwriteNamesKey, ComputedProvider<bool>> customOverwriteUseIsValidProvider =
    computedFamily<OverwriteNamesKey, bool>("customOverwriteUseIsValidProvider", [](Ref &ref, const OverwriteNamesKey &k) {
        return containsAll(ref.watch(customOverwriteDateProvider(k.profileId)).proxyProviders, k.names);
    });

const Family<OverwriteNamesKey, ComputedProvider<bool>> customOverwriteProxiesIsValidProvider =
    computedFamily<OverwriteNamesKey, bool>("customOverwriteProxiesIsValidProvider",
                                            [](Ref &ref, const OverwriteNamesKey &k) {
                                                return containsAll(
                                                    ref.watch(customOverwriteDateProvider(k.profileId)).ruleTargets,
                                                    k.names);
                                            });

const Family<OverwriteGroupKey, ComputedProvider<bool>> customOverwriteGroupIsValidProvider =
    computedFamily<OverwriteGroupKey, bool>("customOverwriteGroupIsValidProvider", [](Ref &ref, const OverwriteGroupKey &k) {
        const auto &date = ref.watch(customOverwriteDateProvider(k.profileId));
        // Not judged while the configuration's names are still being read.
        return date.loading || (containsAll(date.ruleTargets, k.group.proxies.value_or(std::vector<QString>{}))
               && containsAll(date.proxyProviders, k.group.use.value_or(std::vector<QString>{})));
    });

const Family<qint64, AsyncProvider<SetupState>> setupStateProvider =
    asyncFamily<qint64, SetupState>("setupStateProvider", [](Ref &ref, const qint64 &id) -> detail::AsyncJob<SetupState> {
        const auto profile = ref.watch(profileProvider(id));
        SetupState state;
        state.profileId = id;
        state.dns = ref.watch(patchDnsProvider);
        state.overrideDns = ref.watch(overrideDnsProvider);
        std::optional<qint64> scriptId;
        if (profile) {
            if (profile->lastUpdateDate)
                state.profileLastUpdateDate = profile->lastUpdateDate->toMSecsSinceEpoch();
            state.overwriteType = profile->overwriteType;
            scriptId = profile->scriptId;
        }
        // The database is read once per computation, not watched.
        QPointer<DbProviders> providers = ref.container().service<DbProviders>();
        const bool exists = profile.has_value();
        return [providers, state, exists, scriptId] { return readSetupState(providers, state, exists, scriptId); };
    });

QCoro::Task<QString> applySetupState(Container &container, CoreConfigBuilder &builder, qint64 profileId,
                                     std::function<void(const QString &)> showTip)
{
    BuildCoreConfig build = [&builder](PatchClashConfig settings, SetupState state) {
        return builder.buildCoreConfig(std::move(settings), std::move(state));
    };
    return applySetupState(container, std::move(build), profileId, std::move(showTip));
}

QCoro::Task<QString> applySetupState(Container &container, BuildCoreConfig build, qint64 profileId,
                                     std::function<void(const QString &)> showTip)
{
    try {
        auto pending = container.future(setupStateProvider(profileId));
        SetupState state = co_await std::move(pending);
        // The settings as stored: the live TUN state does not replace them.
        PatchClashConfig settings = container.read(patchClashConfigProvider);
        auto building = build(std::move(settings), std::move(state));
        auto result = co_await std::move(building);
        QString text = result.a;
        co_return text;
    } catch (...) {
        if (showTip)
            showTip(errorText(std::current_exception()));
    }
    co_return QString();
}

} // namespace qv::state

// The field declarations of the records in profile_selectors.h.

namespace qv::state {

QV_FIELDS(OverwriteNameKey, field("profileId", &OverwriteNameKey::profileId), field("name", &OverwriteNameKey::name))
QV_FIELDS(OverwriteNamesKey, field("profileId", &OverwriteNamesKey::profileId),
          field("names", &OverwriteNamesKey::names))
QV_FIELDS(OverwriteGroupKey, field("profileId", &OverwriteGroupKey::profileId),
          field("group", &OverwriteGroupKey::group))

} // namespace qv::state
