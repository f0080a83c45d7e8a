// Building the configuration of a large profile (10,000 proxies, 50,000
// rules) next to its parts: rendering the same map to YAML alone, and the
// core's validation round trip for the built text.
//
// The target: a whole build (patch, render, digest and the core's answer)
// within twice the render time plus the core's answer.
#include "core/config_builder.h"
#include "core/config_yaml.h"
#include "core/core_facade.h"
#include "platform/quorvel_plugin.h"

#include <QCoreApplication>
#include <QDir>
#include "bench_support.h"
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace qv;

namespace {

// The groups share the proxies evenly: 10,000 over 20 gives 500 members each. The rule count
// includes the closing MATCH.
constexpr int kProxies = 10000;
constexpr int kRules = 50000;
constexpr int kGroups = 20;

Json largeProfile()
{
    Json proxies = Json::array();
    for (int i = 0; i < kProxies; ++i)
        proxies.push_back({{"name", "node-" + std::to_string(i)},
                           {"type", i % 2 ? "http" : "socks5"},
                           {"server", "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "."
                                          + std::to_string(i % 256)},
                           {"port", 1024 + i % 60000},
                           {"udp", true}});
    Json groups = Json::array();
    for (int g = 0; g < kGroups; ++g) {
        Json members = Json::array();
        // Stepping by kGroups from g puts each proxy in exactly one group: group-3 holds node-3,
        // node-23, node-43 and so on.
        for (int i = g; i < kProxies; i += kGroups)
            members.push_back("node-" + std::to_string(i));
        groups.push_back({{"name", "group-" + std::to_string(g)}, {"type", "select"}, {"proxies", members}});
    }
    Json rules = Json::array();
    // One short of kRules, because the MATCH after the loop is the last of the 50,000.
    for (int i = 0; i < kRules - 1; ++i) {
        const std::string target = "group-" + std::to_string(i % kGroups);
        switch (i % 4) {
        case 0: rules.push_back("DOMAIN-SUFFIX,host" + std::to_string(i) + ".example.com," + target); break;
        case 1: rules.push_back("DOMAIN,www" + std::to_string(i) + ".example.org,DIRECT"); break;
        case 2:
            rules.push_back("IP-CIDR,10." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".0/24,"
                            + target + ",no-resolve");
            break;
        default: rules.push_back("AND,((DOMAIN,a" + std::to_string(i) + ".com),(NETWORK,udp)),REJECT"); break;
        }
    }
    // MATCH takes whatever reaches it, so it has to stay last.
    rules.push_back("MATCH,group-0");
    return {{"mixed-port", 7890},
            {"mode", "rule"},
            {"dns", {{"enable", true}, {"nameserver", {"223.5.5.5"}}}},
            {"proxies", proxies},
            {"proxy-groups", groups},
            {"rules", rules}};
}

// A running stand-in core with the large profile stored as profile 1.
struct Fixture {
    Fixture()
    {
        registerQuorvelPlugin(registry);
        // The path functions below capture this, so the fixture must stay at one address while the
        // facade is in use; g_fixture holds it on the heap for that.
        CoreEnvironment env = CoreEnvironment::besideApplication();
        env.corePath = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/QuorvelCore"));
        env.homeDir = [this] { return home.filePath(QStringLiteral("home")); };
        env.profilePath = [this](qint64 id) { return home.filePath(QStringLiteral("home/profiles/%1.yaml").arg(id)); };
        env.tempDir = [this] { return home.filePath(QStringLiteral("tmp")); };
        facade = std::make_unique<CoreFacade>(env, registry, hub);
        profile = largeProfile();
        // QFile does not create directories, so this one must exist before the open below. It is
        // the same directory that profilePath names, which makes the file home/profiles/1.yaml in
        // the temporary directory.
        QDir().mkpath(home.filePath(QStringLiteral("home/profiles")));
        QFile file(env.profilePath(1));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::fromStdString(CoreYamlEncoder::instance().encode(profile)));
        // An empty answer counts as success. The benchmarks that need the core check this flag and
        // skip themselves when it is false.
        started = qv::bench::await(facade->coreStart()).isEmpty();
    }
    ~Fixture()
    {
        // The destructor body runs before the members are destroyed, so the facade is still there
        // to carry the shutdown.
        if (started)
            (void)qv::bench::await(facade->coreShutdown());
    }

    ConfigBuilderEnvironment environment(bool throughCore)
    {
        ConfigBuilderEnvironment env = ConfigBuilderEnvironment::withFacade(
            *facade, [this] { return home.filePath(QStringLiteral("home/profiles")); }, [](qint64) { return QString(); });
        // Without the core, the profile comes from memory, which keeps the core's reading of the
        // file out of build_ms. Each call still copies the captured map into its result, and that
        // copy is timed when it falls within a build.
        if (!throughCore) {
            const Json map = profile;
            env.profileConfig = [map](qint64) -> QCoro::Task<Json> { co_return map; };
        }
        env.switches = [] {
            ConfigBuildSwitches s;
            s.appendSystemDns = true;
            s.userAgent = QStringLiteral("bench");
            return s;
        };
        return env;
    }

    // The id matches the profile file the constructor writes. BM_RenderOnly and BM_PatchAndRender
    // take their added rule from here too, so the same extra rule goes into all the measurements.
    static SetupState setup()
    {
        SetupState s;
        s.profileId = 1;
        Rule added;
        added.id = 1;
        added.ruleAction = RuleAction::DOMAIN_SUFFIX;
        added.content = QStringLiteral("example.net");
        added.ruleTarget = QStringLiteral("match");
        s.addedRules = {added};
        return s;
    }

    // Members are destroyed in reverse order: the facade goes before the hub and the registry it
    // was given, and before the directory its path functions name.
    QTemporaryDir home;
    ChannelRegistry registry;
    CoreEventHub hub;
    std::unique_ptr<CoreFacade> facade;
    Json profile;
    bool started = false;
};

std::unique_ptr<Fixture> g_fixture;

Fixture &fixture()
{
    // Created on first use, not as a static object, because the constructor needs the
    // QCoreApplication made in main. Later calls return the same fixture, so the core starts once
    // for the whole run.
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

// Build and the core's answer: what a set-up pays before it applies.
void buildAndValidate(benchmark::State &state, bool throughCore)
{
    Fixture &f = fixture();
    if (!f.started) {
        state.SkipWithError("the stand-in core did not start");
        return;
    }
    // One builder serves all the iterations; only the build and the validation fall between the
    // time stamps.
    CoreConfigBuilder builder(f.environment(throughCore));
    size_t bytes = 0;
    double buildMs = 0;
    double answerMs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const ConfigText built = qv::bench::await(builder.buildCoreConfig(PatchClashConfig{}, Fixture::setup()));
        const auto t1 = std::chrono::steady_clock::now();
        const QString answer = qv::bench::await(f.facade->coreValidateConfigText(built.a));
        const auto t2 = std::chrono::steady_clock::now();
        // A non-empty answer is the core's error text. SkipWithError does not leave the loop by
        // itself, hence the return.
        if (!answer.isEmpty()) {
            state.SkipWithError(answer.toStdString().c_str());
            return;
        }
        bytes = size_t(built.a.size());
        buildMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        answerMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    // Where the time goes: the build itself, and the core's answer.
    state.counters["build_ms"] = benchmark::Counter(buildMs, benchmark::Counter::kAvgIterations);
    // kAvgIterations divides the sum by the iteration count: 1600 ms summed over 8 iterations is
    // reported as 200. The text size is a plain value from the last build.
    state.counters["answer_ms"] = benchmark::Counter(answerMs, benchmark::Counter::kAvgIterations);
    state.counters["text_chars"] = double(bytes);
}

} // namespace

static void BM_BuildAndValidate(benchmark::State &state) { buildAndValidate(state, false); }
// Real time, because much of the work is waited for and the CPU time of this thread would leave it
// out.
BENCHMARK(BM_BuildAndValidate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// The same with the profile read by the core, as buildCoreConfig does it.
static void BM_BuildThroughCoreAndValidate(benchmark::State &state) { buildAndValidate(state, true); }
// Compared with BM_BuildAndValidate, the difference in build_ms is the cost of fetching the
// profile through the core instead of from memory.
BENCHMARK(BM_BuildThroughCoreAndValidate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// The patched map rendered to YAML and digested, nothing else.
static void BM_RenderOnly(benchmark::State &state)
{
    Fixture &f = fixture();
    MakeRealProfileState s;
    s.profilesPath = QStringLiteral("/tmp/profiles");
    s.profileId = 1;
    s.rawConfig = f.profile;
    s.addedRules = Fixture::setup().addedRules;
    // Patched once ahead of the loop, so that only encoding and digesting are timed.
    const Json map = patchedCoreConfigMap(s);
    for (auto _ : state) {
        const std::string text = CoreYamlEncoder::instance().encode(map);
        benchmark::DoNotOptimize(configDigest(text));
    }
}
BENCHMARK(BM_RenderOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The worker's part of a build: the settings laid over the map, rendered
// and digested (the copy of the input state is not timed).
static void BM_PatchAndRender(benchmark::State &state)
{
    Fixture &f = fixture();
    MakeRealProfileState s;
    s.profilesPath = QStringLiteral("/tmp/profiles");
    s.profileId = 1;
    s.rawConfig = f.profile;
    s.addedRules = Fixture::setup().addedRules;
    s.appendSystemDns = true;
    for (auto _ : state) {
        state.PauseTiming();
        // The patch consumes its state by move, so each iteration needs a fresh one. Timing is
        // running again when this copy is destroyed, so freeing what the call leaves in it counts.
        MakeRealProfileState copy = s;
        state.ResumeTiming();
        benchmark::DoNotOptimize(patchCoreConfig(std::move(copy)));
    }
}
BENCHMARK(BM_PatchAndRender)->Unit(benchmark::kMillisecond)->UseRealTime();

// The core's answer alone for the built text.
static void BM_CoreValidateOnly(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.started) {
        state.SkipWithError("the stand-in core did not start");
        return;
    }
    CoreConfigBuilder builder(f.environment(false));
    // Built once, outside the timing; each iteration sends the same text.
    const ConfigText built = qv::bench::await(builder.buildCoreConfig(PatchClashConfig{}, Fixture::setup()));
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::bench::await(f.facade->coreValidateConfigText(built.a)));
}
BENCHMARK(BM_CoreValidateOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

int main(int argc, char **argv)
{
    // Must exist before the benchmarks run: the fixture asks it for the application directory.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Left to static destruction, the fixture would outlive app, which is local to main. When no
    // benchmark ran, the pointer is null and this does nothing.
    g_fixture.reset(); // the core shuts down while the event loop machinery still exists
    benchmark::Shutdown();
    return 0;
}
