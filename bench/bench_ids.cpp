// Costs of the hot shared utilities: ids made in bulk by migrations, and the
// bounded histories that take one entry per core event.

#include "model/utils.h"

#include <benchmark/benchmark.h>

static void BM_generateTimeBasedId(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::generateTimeBasedId());
}
BENCHMARK(BM_generateTimeBasedId);

static void BM_randomIdText(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::randomIdText());
}
BENCHMARK(BM_randomIdText);

// A full history: every add drops the oldest entry.
static void BM_holderAddWhenFull(benchmark::State &state)
{
    qv::Holder<qv::Log> logs(state.range(0));
    const qv::Log entry{qv::LogLevel::info, QStringLiteral("[TCP] 192.0.2.1:443 match DIRECT"), qv::nowStampText()};
    for (qsizetype i = 0; i < state.range(0); ++i)
        logs.withAdded(entry);
    for (auto _ : state)
        logs.withAdded(entry);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_holderAddWhenFull)->Arg(1000)->Arg(100000);

// How the histories publish an event: a new list object with the entry added.
static void BM_holderPublishAddition(benchmark::State &state)
{
    qv::Holder<qv::Log> logs(state.range(0));
    const qv::Log entry{qv::LogLevel::info, QStringLiteral("[TCP] 192.0.2.1:443 match DIRECT"), qv::nowStampText()};
    for (qsizetype i = 0; i < state.range(0); ++i)
        logs.withAdded(entry);
    for (auto _ : state) {
        qv::Holder<qv::Log> next = qv::makeHolder(logs);
        next.withAdded(entry);
        logs = next;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_holderPublishAddition)->Arg(1000)->Arg(100000);

static void BM_formatTrafficShow(benchmark::State &state)
{
    double bytes = 1536;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qv::formatTrafficShow(bytes));
        bytes = bytes * 1.7 + 1;
        if (bytes > 1e15)
            bytes = 1536;
    }
}
BENCHMARK(BM_formatTrafficShow);

BENCHMARK_MAIN();
