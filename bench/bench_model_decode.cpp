// Decoding a large getConnections reply into records, next to a plain parse
// of the same text, and writing the records back.
#include "model/runtime.h"

#include <benchmark/benchmark.h>

using namespace qv;

static std::string connectionsReply(int count)
{
    Json conns = Json::array();
    for (int i = 0; i < count; ++i) {
        Json m = {{"uid", 501},
                  {"network", i % 3 ? "tcp" : "udp"},
                  {"type", "HTTPS"},
                  {"sourceIP", "127.0.0.1"},
                  {"sourcePort", std::to_string(50000 + i % 10000)},
                  {"destinationIP", "192.0.2." + std::to_string(i % 250)},
                  {"destinationPort", "443"},
                  {"host", "host" + std::to_string(i) + ".example.org"},
                  {"dnsMode", "fake-ip"},
                  {"process", "curl"},
                  {"processPath", "/usr/bin/curl"},
                  {"remoteDestination", "203.0.113.9"},
                  {"sourceGeoIP", Json::array()},
                  {"destinationGeoIP", Json::array({"US"})},
                  {"destinationIPASN", "AS64500 Example"},
                  {"sourceIPASN", ""},
                  {"specialRules", ""},
                  {"specialProxy", ""}};
        conns.push_back({{"id", "8f0e1c2d-3b4a-4c5d-9e6f-" + std::to_string(100000000000 + i)},
                         {"metadata", m},
                         {"upload", 1024 * i},
                         {"download", 4096 * i},
                         {"start", "2026-12-13T10:11:12.123456789+01:00"},
                         {"chains", Json::array({"node-" + std::to_string(i % 40), "Proxy"})},
                         {"rule", "DOMAIN-SUFFIX"},
                         {"rulePayload", "example.org"},
                         {"downloadSpeed", 100},
                         {"uploadSpeed", 10}});
    }
    return Json{{"downloadTotal", 1}, {"uploadTotal", 2}, {"connections", conns}, {"memory", 3}}.dump();
}

static const std::string &reply()
{
    static const std::string text = connectionsReply(5000);
    return text;
}

static void BM_PlainParse(benchmark::State &state)
{
    for (auto _ : state) {
        Json j = Json::parse(reply());
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply().size()));
}
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);

static void BM_DecodeRecords(benchmark::State &state)
{
    for (auto _ : state) {
        const Json j = Json::parse(reply());
        std::vector<TrackerInfo> infos;
        infos.reserve(j["connections"].size());
        for (const auto &c : j["connections"])
            infos.push_back(fromJson<TrackerInfo>(c));
        benchmark::DoNotOptimize(infos);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply().size()));
}
BENCHMARK(BM_DecodeRecords)->Unit(benchmark::kMillisecond);

static void BM_WriteRecords(benchmark::State &state)
{
    const Json j = Json::parse(reply());
    std::vector<TrackerInfo> infos;
    for (const auto &c : j["connections"])
        infos.push_back(fromJson<TrackerInfo>(c));
    for (auto _ : state) {
        Json out = Json::array();
        for (const auto &i : infos)
            out.push_back(toJson(i));
        std::string text = out.dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
