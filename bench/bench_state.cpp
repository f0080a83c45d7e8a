// UI-thread cost of one request event: appending to the bounded history and
// waking its one observer; and of a settings change reaching the settings
// document.
#include "app/app_state_providers.h"
#include "app/settings_providers.h"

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

BENCHMARK_MAIN();
