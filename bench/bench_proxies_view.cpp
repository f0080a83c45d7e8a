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

static void BM_DelayResultToView(benchmark::State &state)
{
    const int nodes = int(state.range(0));
    Container c;
    GlobalState global;
    UiContext context(c, global);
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
    ProxiesViewModel vm;
    vm.attach(&context);
    int rows = 0;
    QObject::connect(vm.cardModel(), &QAbstractItemModel::dataChanged, [&] { ++rows; });
    const QString url = c.read(appSettingProvider).testUrl;
    qint64 value = 1;
    int n = 0;
    for (auto _ : state) {
        setDelay(c, Delay{QStringLiteral("node-%1").arg(n), url, ++value});
        n = (n + 1) % nodes;
        QCoreApplication::processEvents();
    }
    state.counters["rowsChanged"] = rows;
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_DelayResultToView)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

QUORVEL_BENCHMARK_MAIN()
