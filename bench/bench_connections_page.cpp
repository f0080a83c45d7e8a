// The connections page's refresh with 5,000 live connections: decoding the
// core's reply (on a worker thread), filtering and bringing the rows to the
// list on one thread (as a search does), the row changes worked out on a
// worker and applied on the UI thread (as a refresh does), the whole
// road from the core's reply frame to the page's rows with the UI thread's
// CPU time of it, and the process's resident memory over 600 refreshes (ten
// minutes at one refresh a second).
#include "app/startup/global_state.h"
#include "app/state/provider_container.h"
#include "core/core_facade.h"
#include "model/json.h"
#include "model/record.h"
#include "model/runtime.h"
#include "model/timer_source.h"
#include "platform/channels.h"
#include "platform/quorvel_plugin.h"
#include "ui/controls/context.h"
#include "ui/pages/connections/connections_view_model.h"
#include "ui/pages/connections/tracker_list_model.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>

#include <ctime>

#include <benchmark/benchmark.h>

using namespace qv;

static std::string connectionsPageReply(int count, int round)
{
    Json conns = Json::array();
    for (int i = 0; i < count; ++i) {
        // Every tenth connection of a round is new; the rest grow their traffic.
        const int id = i % 10 == 0 ? i + round * count : i;
        Json m = {{"uid", 501},
                  {"network", i % 3 ? "tcp" : "udp"},
                  {"sourceIP", "127.0.0.1"},
                  {"sourcePort", std::to_string(50000 + i % 10000)},
                  {"destinationIP", "192.0.2." + std::to_string(i % 250)},
                  {"destinationPort", "443"},
                  {"host", "host" + std::to_string(i) + ".example.org"},
                  {"process", "curl"},
                  {"destinationGeoIP", Json::array({"US"})}};
        conns.push_back({{"id", "conn-" + std::to_string(id)},
                         {"metadata", m},
                         {"upload", 1024 * (i + round)},
                         {"download", 4096 * (i + round)},
                         {"start", "2026-12-13T10:11:12.123456789+01:00"},
                         {"chains", Json::array({"node-" + std::to_string(i % 40), "Proxy"})},
                         {"rule", "DOMAIN-SUFFIX"},
                         {"rulePayload", "example.org"}});
    }
    return Json{{"connections", conns}}.dump();
}

static std::vector<TrackerInfo> decodeConnections(const std::string &text)
{
    const Json j = Json::parse(text);
    std::vector<TrackerInfo> infos;
    infos.reserve(j["connections"].size());
    for (const auto &c : j["connections"])
        infos.push_back(fromJson<TrackerInfo>(c));
    return infos;
}

static const std::vector<std::string> &replies()
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (int round = 0; round < 4; ++round)
            out.push_back(connectionsPageReply(5000, round));
        return out;
    }();
    return texts;
}

static qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

static double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Decoding the reply alone (on a worker in CoreFacade::coreGetConnections).
static void BM_DecodeReply(benchmark::State &state)
{
    size_t round = 0;
    for (auto _ : state) {
        auto infos = decodeConnections(replies()[round++ % replies().size()]);
        benchmark::DoNotOptimize(infos);
    }
}
BENCHMARK(BM_DecodeReply)->Unit(benchmark::kMillisecond);

// Filtering the new list and bringing the rows to it in one go on the
// calling thread, as a search typed on the page does.
static void BM_ApplyToModel(benchmark::State &state)
{
    std::vector<std::vector<TrackerInfo>> lists;
    for (const auto &text : replies())
        lists.push_back(decodeConnections(text));
    TrackerListModel model;
    TrackerInfosState page;
    size_t round = 0;
    for (auto _ : state) {
        // The decoded list arrives from the worker and is moved in; copying
        // it here stands for the decode, so it is not timed.
        state.PauseTiming();
        page.trackerInfos = lists[round++ % lists.size()];
        state.ResumeTiming();
        model.update(page.filteredList());
    }
    state.counters["rows"] = double(model.count());
}
BENCHMARK(BM_ApplyToModel)->Unit(benchmark::kMillisecond);


// A refresh split as the page runs it: the row changes worked out on a
// worker from the shown rows, and the UI thread's applying of them.
static void BM_PlanAndApplyRows(benchmark::State &state)
{
    std::vector<std::vector<TrackerInfo>> lists;
    for (const auto &text : replies())
        lists.push_back(decodeConnections(text));
    TrackerListModel model;
    size_t round = 0;
    double planMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double start = threadCpuMs();
        TrackerRowPlan plan = TrackerListModel::plan(model.rows(), lists[round++ % lists.size()]);
        planMs += threadCpuMs() - start;
        state.ResumeTiming();
        model.apply(plan);
        state.PauseTiming();
        plan = {};
        state.ResumeTiming();
    }
    state.counters["worker_plan_ms"] = planMs / double(state.iterations());
    state.counters["rows"] = double(model.count());
}
BENCHMARK(BM_PlanAndApplyRows)->Unit(benchmark::kMillisecond);

// Stands in for the privileged helper's relay: answers getConnections with
// the prepared reply texts in turn, as a data frame on the event channel,
// the way the core's frames reach the channel.
class ReplyingCore {
public:
    explicit ReplyingCore(ChannelRegistry &registry)
    {
        m_events = registry.eventChannel(QString::fromLatin1(kCoreEventsChannel));
        m_events->setListenHooks([this] { m_events->send(coreEventFrame(CoreFrameType::ready)); });
        registry.setMethodHandler(QString::fromLatin1(kAppleChannel), [this](QString method, QVariant args) -> QCoro::Task<QVariant> {
            if (method == u"tunStatus")
                co_return QStringLiteral("enabled");
            if (method == u"tunStartCore")
                m_events->send(coreEventFrame(CoreFrameType::connected));
            if (method == u"tunSendCore") {
                // Writing the answer is the core's work, not the program's:
                // its time on this thread is counted apart.
                const double start = threadCpuMs();
                const Json request = Json::parse(args.toByteArray().toStdString());
                const std::string &text = replies()[m_round++ % replies().size()];
                // Only the id differs between answers: the rest is dumped once.
                const QByteArray head = QByteArrayLiteral("{\"method\":\"getConnections\",\"id\":");
                QByteArray frame = head + QByteArray::fromStdString(Json(request["id"]).dump())
                                   + QByteArrayLiteral(",\"code\":0,\"data\":") + dataText(text) + '}';
                QByteArray event = coreEventFrame(CoreFrameType::data, frame);
                m_coreMs += threadCpuMs() - start;
                m_events->send(event);
            }
            co_return QVariant();
        });
    }

    // The UI thread's time spent writing answers so far.
    [[nodiscard]] double coreMs() const { return m_coreMs; }

private:
    const QByteArray &dataText(const std::string &text)
    {
        auto &cached = m_dumped[text.size()];
        if (cached.isEmpty())
            cached = QByteArray::fromStdString(Json(text).dump());
        return cached;
    }
    EventChannel *m_events = nullptr;
    size_t m_round = 0;
    double m_coreMs = 0;
    std::map<size_t, QByteArray> m_dumped;
};


// The whole road of one refresh: the reply frame arrives, is decoded (its
// large parts on workers), reaches the page's view model and changes its
// rows. Timed by the wall clock; the counter ui_cpu_ms is the UI thread's
// CPU time per refresh (without the stand-in's writing of the answer), which
// is what delays frames.
static void BM_RefreshFrameToModel(benchmark::State &state)
{
    ChannelRegistry registry;
    ReplyingCore core(registry);
    CoreEventHub hub;
    CoreEnvironment env;
    CoreFacade facade(env, registry, hub);
    ManualTimerSource clock;
    ScopedTimerSource scoped(clock);
    state::Container container;
    GlobalState global;
    UiContext context(container, global);
    container.setService<CoreFacade>(&facade);
    auto starting = facade.coreStart();
    while (!facade.coreIsConnected())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ConnectionsViewModel vm;
    QEventLoop loop;
    QObject::connect(&vm, &ConnectionsViewModel::refreshed, &loop, &QEventLoop::quit);
    vm.attach(&context);
    loop.exec(); // the first refresh fills the rows
    double uiMs = 0;
    for (auto _ : state) {
        const double before = threadCpuMs();
        const double coreBefore = core.coreMs();
        clock.advance(ConnectionsViewModel::kInterval);
        loop.exec();
        uiMs += threadCpuMs() - before - (core.coreMs() - coreBefore);
    }
    state.counters["ui_cpu_ms"] = uiMs / double(state.iterations());
    state.counters["rows"] = double(vm.list().count());
    if (!vm.error().isEmpty())
        state.SkipWithError(vm.error().toStdString().c_str());
}
BENCHMARK(BM_RefreshFrameToModel)->Unit(benchmark::kMillisecond)->UseRealTime();

// 600 full refreshes: resident memory after the first 60 and at the end.
static void BM_MemoryOverTenMinutes(benchmark::State &state)
{
    for (auto _ : state) {
        TrackerListModel model;
        TrackerInfosState page;
        qint64 early = 0;
        for (int refresh = 0; refresh < 600; ++refresh) {
            page.trackerInfos = decodeConnections(replies()[size_t(refresh) % replies().size()]);
            model.update(page.filteredList());
            if (refresh == 59)
                early = residentKiB();
        }
        state.counters["rss_after_60_KiB"] = double(early);
        state.counters["rss_after_600_KiB"] = double(residentKiB());
    }
}
BENCHMARK(BM_MemoryOverTenMinutes)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
