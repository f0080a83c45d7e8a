#pragma once
// Work handed to the thread pool and awaited from a coroutine, with its error
// intact. QtConcurrent carries only QException subclasses back; any other
// exception arrives as QUnhandledException, whose text is "std::exception",
// so a failure would be logged and shown without its cause. Here the value or
// the exception as thrown travels back by pointer and is rethrown on the
// awaiting thread.

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace qv {

template <class F>
QCoro::Task<std::invoke_result_t<F &>> runOffThread(F work)
{
    using R = std::invoke_result_t<F &>;
    struct Outcome {
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
        std::exception_ptr error;
    };
    // Handed back by pointer: awaiting a future copies its value.
    auto future = QtConcurrent::run([work = std::move(work)]() mutable {
        auto out = std::make_shared<Outcome>();
        try {
            if constexpr (std::is_void_v<R>)
                work();
            else
                out->value.emplace(work());
        } catch (...) {
            out->error = std::current_exception();
        }
        return out;
    });
    const std::shared_ptr<Outcome> out = co_await std::move(future);
    if (out->error)
        std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*out->value);
}

} // namespace qv
