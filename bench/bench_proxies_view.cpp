// UI-thread cost of one delay result reaching the proxies page during a
// delay test of the shown group: results arrive one by one, each changes the
// delay source, and the page's view model finds the cards that show that
// delay (of 500, and 2,000 for a large subscription) and emits their rows.
#include "app/startup/global_state.h"
#include "app/state/app_state_providers.h"
#include "app/state/selectors.h"
#include "ui/controls/context.h"
#include "ui/pages/proxies/proxies_view_model.h"

#include "bench_support.h"

#include <QAbstractItemModel>

using namespace qv;
using namespace qv::state;

// The proxies page's view model over one shown group of `nodes` direct
// nodes, counting the card model's notifications.
struct GroupPage {
    Container c;
    GlobalState global;
    UiContext context{c, global};
    ProxiesViewModel vm;
    int notifications = 0;
    QString url;

    explicit GroupPage(int nodes)
    {
        Group group;
        group.name = QStringLiteral("Everything");
        group.hidden = false;
        for (int n = 0; n < nodes; ++n) {
            Proxy p;
            p.name = QStringLiteral("node-%1").arg(n);
            p.type = QStringLiteral("Direct");
            group.all.push_back(p);
        }
        c.set(groupsProvider, std::vector<Group>{group});
        vm.attach(&context);
        QObject::connect(vm.cardModel(), &QAbstractItemModel::dataChanged, [this] { ++notifications; });
        url = c.read(appSettingProvider).testUrl;
    }
};

static void BM_DelayResultToView(benchmark::State &state)
{
    const int nodes = int(state.range(0));
    GroupPage page(nodes);
    Container &c = page.c;
    const QString &url = page.url;
    qint64 value = 1;
    int n = 0;
    for (auto _ : state) {
        setDelay(c, Delay{QStringLiteral("node-%1").arg(n), url, ++value});
        n = (n + 1) % nodes;
        QCoreApplication::processEvents();
    }
    state.counters["rowsChanged"] = page.notifications;
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_DelayResultToView)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

// A group test as it runs: every card first shows its test running, then the
// results of one frame are stored together (one call of setDelays) and the
// page follows in the next turn of the event loop. A group answers in its
// order (a batch of neighbouring cards) or, half its nodes timing out, every
// other card (`/1`). Time per result.
static void BM_DelayBatchToView(benchmark::State &state)
{
    const int nodes = int(state.range(0));
    const int batch = int(state.range(1));
    const bool everyOther = state.range(2) != 0;
    GroupPage page(nodes);
    Container &c = page.c;
    const QString &url = page.url;
    std::vector<Delay> running;
    for (int n = 0; n < nodes; ++n)
        running.push_back(Delay{QStringLiteral("node-%1").arg(n), url, 0});
    // The order results come in: every card, or the even cards then the odd.
    std::vector<int> order;
    for (int n = 0; n < nodes; n += everyOther ? 2 : 1)
        order.push_back(n);
    if (everyOther)
        for (int n = 1; n < nodes; n += 2)
            order.push_back(n);
    qint64 value = 1;
    for (auto _ : state) {
        state.PauseTiming();
        setDelays(c, running);
        QCoreApplication::processEvents();
        ++value;
        state.ResumeTiming();
        for (size_t at = 0; at < order.size(); at += size_t(batch)) {
            std::vector<Delay> results;
            for (size_t i = at; i < std::min(order.size(), at + size_t(batch)); ++i)
                results.push_back(Delay{QStringLiteral("node-%1").arg(order[i]), url, value});
            setDelays(c, results);
            QCoreApplication::processEvents();
        }
    }
    state.counters["notifications"] = benchmark::Counter(double(page.notifications), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(int64_t(state.iterations()) * nodes);
}
BENCHMARK(BM_DelayBatchToView)
    ->Args({500, 20, 0})
    ->Args({500, 20, 1})
    ->Args({2000, 20, 0})
    ->Unit(benchmark::kMillisecond);

QUORVEL_BENCHMARK_MAIN()
