// UI-thread cost of one request event: appending to the bounded history and
// waking its one observer; and of a settings change reaching the settings
// document.
#include "app/state/app_state_providers.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"

#include <benchmark/benchmark.h>

using namespace qv;
using namespace qv::state;

static void BM_RequestEvent(benchmark::State &state)
{
    Container c;
    installAppStateOverrides(c, AppState::startup(Brightness::dark, 14));
    qsizetype seen = 0;
    auto sub = c.listen(requestsProvider, [&](const RequestsHolder &h) { seen = h->size(); });
    TrackerInfo info;
    info.metadata.host = "example.org";
    info.chains = {"DIRECT"};
    for (auto _ : state) {
        addRequest(c, info);
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RequestEvent)->Unit(benchmark::kMicrosecond);

static void BM_SettingsChange(benchmark::State &state)
{
    Container c;
    int wakes = 0;
    auto sub = c.listen(configProvider, [&](const Config &) { ++wakes; });
    qint64 port = 7890;
    for (auto _ : state) {
        c.updateIfChanged(patchClashConfigProvider, [&](PatchClashConfig p) {
            p.mixedPort = ++port;
            return p;
        });
    }
    benchmark::DoNotOptimize(wakes);
}
BENCHMARK(BM_SettingsChange)->Unit(benchmark::kMicrosecond);

// A settings change with every selector of the pages, tray and system logic
// watched, as while the application runs.
static void BM_SettingsThroughSelectors(benchmark::State &state)
{
    Container c;
    installAppStateOverrides(c, AppState::startup(Brightness::dark, 14));
    std::vector<Group> groups;
    for (int g = 0; g < 20; ++g) {
        Group group;
        group.name = QStringLiteral("G%1").arg(g);
        group.hidden = false;
        for (int n = 0; n < 50; ++n)
            group.all.push_back(Proxy{QStringLiteral("n%1-%2").arg(g).arg(n), "ss", std::nullopt});
        groups.push_back(group);
    }
    c.set(groupsProvider, groups);
    std::vector<Subscription> subs;
    auto watch = [&](const auto &p) { subs.push_back(c.listen(p, [](const auto &) {})); };
    watch(configProvider);
    watch(currentGroupsStateProvider);
    watch(proxiesListStateProvider);
    watch(proxiesTabStateProvider);
    watch(needUpdateGroupsProvider);
    watch(proxyStateProvider);
    watch(updateParamsProvider);
    watch(autoSetSystemDnsStateProvider);
    watch(checkIpProvider);
    watch(trayStateProvider);
    watch(trayTitleStateProvider);
    watch(dashboardStateProvider);
    watch(profilesStateProvider);
    qint64 port = 7890;
    for (auto _ : state) {
        c.updateIfChanged(patchClashConfigProvider, [&](PatchClashConfig p) {
            p.mixedPort = ++port;
            return p;
        });
    }
}
BENCHMARK(BM_SettingsThroughSelectors)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
