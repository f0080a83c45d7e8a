#pragma once
// What the benchmarks that drive asynchronous code share: running a task to
// its end on this thread's event loop, and a main that owns the Qt
// application those tasks need.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace qv::bench {

namespace detail {
template <class T>
struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
};

template <class T>
QCoro::Task<> drive(QCoro::Task<T> task, Outcome<T> *out, QEventLoop *loop)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            out->value = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    loop->quit();
}
} // namespace detail

// Benchmark drivers only: library code never spins a nested loop.
template <class T>
T await(QCoro::Task<T> task)
{
    detail::Outcome<T> out;
    QEventLoop loop;
    auto driver = detail::drive(std::move(task), &out, &loop);
    if (!out.done)
        loop.exec();
    if (out.error)
        std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out.value);
}

} // namespace qv::bench

#define QUORVEL_BENCHMARK_MAIN()                                                                   \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        QCoreApplication app(argc, argv);                                                          \
        benchmark::Initialize(&argc, argv);                                                        \
        benchmark::RunSpecifiedBenchmarks();                                                       \
        benchmark::Shutdown();                                                                     \
        return 0;                                                                                  \
    }
