// The connections page's refresh with 5,000 live connections: decoding the
// core's reply (on a worker thread), the UI thread's share from the decoded
// list to the updated list model (filtering, applying the rows), and the
// process's resident memory over 600 refreshes (ten minutes at one refresh a
// second).
#include "model/json.h"
#include "model/record.h"
#include "model/runtime.h"
#include "ui/pages/connections/tracker_list_model.h"

#include <QCoreApplication>
#include <QFile>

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

// The page's share: filter the new list and apply it to the model by row.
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
