// Decoding a large getConnections reply into records, next to a plain parse
// of the same text, and writing the records back; a profile's stored set
// and map of group names read back from their column; and a profile's
// configuration of many top-level keys as the core answers it (the time
// must grow with the size, not with its square).
#include "model/profile.h"
#include "model/profile_config.h"
#include "model/runtime.h"
#include "storage/db_rows.h"

#include <QVariant>

#include <optional>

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

// A column of `entries` entries: a JSON array of group names, or an object
// mapping each to a node, as a profile row stores them (at most 10,000 are
// read, StoredListBound).
static QVariant storedColumn(int64_t entries, bool map)
{
    Json j = map ? Json::object() : Json::array();
    std::optional<JsonObjectWriter> members;
    if (map)
        members.emplace(j);
    char name[32];
    for (int64_t i = 0; i < entries; ++i) {
        std::snprintf(name, sizeof name, "g%07lld", static_cast<long long>(i));
        if (members)
            members->set(name, "node");
        else
            j.push_back(name);
    }
    return QString::fromUtf8(dumpJson(j));
}

static void BM_StoredSetDecode(benchmark::State &state)
{
    const QVariant column = storedColumn(state.range(0), false);
    for (auto _ : state) {
        auto set = sql::Decoder<OrderedSet<QString>>::get(column);
        benchmark::DoNotOptimize(set);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(column.toString().size()));
}
BENCHMARK(BM_StoredSetDecode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

static void BM_StoredMapDecode(benchmark::State &state)
{
    const QVariant column = storedColumn(state.range(0), true);
    for (auto _ : state) {
        auto map = sql::Decoder<OrderedMap<QString, QString>>::get(column);
        benchmark::DoNotOptimize(map);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(column.toString().size()));
}
BENCHMARK(BM_StoredMapDecode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same set and map inside a profile's JSON form, read and written whole.
static void BM_ProfileJsonRoundTrip(benchmark::State &state)
{
    Profile plain;
    plain.id = 1;
    Json profile = toJson(plain);
    profile["unfoldSet"] = parseJson(storedColumn(state.range(0), false).toString());
    profile["selectedMap"] = parseJson(storedColumn(state.range(0), true).toString());
    const QByteArray text = dumpJson(profile);
    for (auto _ : state) {
        const Profile p = fromJson<Profile>(parseJson(text));
        QByteArray back = dumpJson(toJson(p));
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ProfileJsonRoundTrip)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The tray's map of the node chosen in each group, one insert per group.
static void BM_GroupMapInserts(benchmark::State &state)
{
    std::vector<QString> groups;
    for (int64_t i = 0; i < state.range(0); ++i)
        groups.push_back(QStringLiteral("group %1").arg(i));
    for (auto _ : state) {
        OrderedMap<QString, QString> selected;
        for (const QString &g : groups)
            selected.insert(g, g);
        benchmark::DoNotOptimize(selected);
    }
}
BENCHMARK(BM_GroupMapInserts)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A profile of `keys` top-level keys besides its nodes, groups and rules,
// as the core answers getConfig: the reply parsed, reshaped for the
// builder ("rule" to "rules") and read into its record, as the window's
// thread takes it at every start. The time grows with the keys, not with
// their square (25,000, 50,000, 100,000 keys; the complexity line fits N).
static QByteArray wideConfigReply(int64_t keys)
{
    Json config = Json::object();
    JsonObjectWriter members(config);
    char name[32];
    for (int64_t i = 0; i < keys; ++i) {
        std::snprintf(name, sizeof name, "x-key-%06lld", static_cast<long long>(i));
        members.set(name, i);
    }
    members.set("proxies", Json::array({{{"name", "node"}, {"type", "http"}, {"server", "127.0.0.1"}, {"port", 9}}}));
    members.set("proxy-groups", Json::array({{{"name", "Proxy"}, {"type", "select"}, {"proxies", {"node", "DIRECT"}}}}));
    members.set("rule", Json::array({"MATCH,Proxy"}));
    return dumpJson(config);
}

static void BM_WideProfileConfigDecode(benchmark::State &state)
{
    const QByteArray text = wideConfigReply(state.range(0));
    for (auto _ : state) {
        const Json map = profileConfigFromReply(parseJson(text));
        ClashConfig config = fromJson<ClashConfig>(map);
        benchmark::DoNotOptimize(config);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_WideProfileConfigDecode)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
