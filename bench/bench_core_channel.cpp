// The frame parser on large frames next to a plain copy of the same bytes,
// sequential request round trips to the stand-in core, and delay tests of a
// group in flight at once.
#include "core/core_facade.h"
#include "core/frame_parser.h"
#include "platform/quorvel_plugin.h"

#include <QCoreApplication>
#include <QDir>
#include "bench_support.h"
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>

using namespace qv;

static void BM_FrameParse(benchmark::State &state)
{
    const QByteArray frame = encodeFrame(QByteArray(state.range(0), 'x'));
    // Read in 64 KiB chunks, as a pipe delivers them.
    std::vector<QByteArray> chunks;
    for (qsizetype pos = 0; pos < frame.size(); pos += 65536)
        chunks.push_back(frame.mid(pos, 65536));
    for (auto _ : state) {
        FrameParser parser;
        std::vector<QByteArray> out;
        for (const auto &c : chunks)
            parser.feed(c, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * frame.size());
}
BENCHMARK(BM_FrameParse)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

static void BM_MemoryCopy(benchmark::State &state)
{
    const QByteArray source(state.range(0) + 4, 'x');
    QByteArray target(source.size(), Qt::Uninitialized);
    for (auto _ : state) {
        std::memcpy(target.data(), source.constData(), size_t(source.size()));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * source.size());
}
// The same bytes copied into a fresh buffer, as the parser must hand each
// payload out in a buffer of its own.
static void BM_FreshCopy(benchmark::State &state)
{
    const QByteArray source(state.range(0) + 4, 'x');
    for (auto _ : state) {
        QByteArray target(source.constData(), source.size());
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * source.size());
}
BENCHMARK(BM_FreshCopy)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_MemoryCopy)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// The stand-in core started as the program starts it, with its facade.
struct StandinCore {
    QTemporaryDir home;
    ChannelRegistry registry;
    CoreEventHub hub;
    std::unique_ptr<CoreFacade> facade;

    StandinCore()
    {
        registerQuorvelPlugin(registry);
        CoreEnvironment env = CoreEnvironment::besideApplication();
        env.corePath = QDir(QCoreApplication::applicationDirPath()).filePath("../bin/QuorvelCore");
        env.homeDir = [this] { return home.path(); };
        facade = std::make_unique<CoreFacade>(env, registry, hub);
    }
    ~StandinCore()
    {
        if (started)
            qv::bench::await(facade->coreShutdown());
    }
    bool start() { return started = qv::bench::await(facade->coreStart()).isEmpty(); }
    bool started = false;
};

static void BM_RequestRoundTrip(benchmark::State &state)
{
    StandinCore core;
    if (!core.start()) {
        state.SkipWithError("the stand-in core did not start");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::bench::await(core.facade->coreIsInit()));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RequestRoundTrip)->Unit(benchmark::kMicrosecond);

// Delay tests of a group: `range(0)` requests at once, as a group's test
// keeps them in flight, each answered by the core with its result (nodes the
// core does not know answer -1 at once). The time is this thread's, the
// window's in the program: writing each request, reading its reply and the
// delay inside it, and the coroutines and time limit around them, per result.
static QCoro::Task<qint64> delayBatch(CoreFacade &facade, int count)
{
    std::vector<QCoro::Task<Delay>> tests;
    tests.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        tests.push_back(facade.coreAsyncTestDelay(QStringLiteral("node-%1").arg(i), QStringLiteral("https://127.0.0.1:9/")));
    qint64 sum = 0;
    for (auto &t : tests)
        sum += (co_await std::move(t)).value.value_or(0);
    co_return sum;
}

static void BM_DelayResultRoundTrip(benchmark::State &state)
{
    StandinCore core;
    if (!core.start()) {
        state.SkipWithError("the stand-in core did not start");
        return;
    }
    const int count = int(state.range(0));
    for (auto _ : state)
        if (qv::bench::await(delayBatch(*core.facade, count)) != -count)
            state.SkipWithError("a delay test did not fail as a node the core does not know");
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(BM_DelayResultRoundTrip)->Arg(100)->Unit(benchmark::kMillisecond);

QUORVEL_BENCHMARK_MAIN()
