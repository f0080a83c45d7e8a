#pragma once
// Re-running an asynchronous operation while its result asks for it.

#include "model/util_error.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QTimer>

#include <chrono>
#include <concepts>
#include <type_traits>

namespace qv {

inline constexpr int kDefaultRetryAttempts = 3;
inline constexpr std::chrono::milliseconds kDefaultRetryDelay{200};

// Runs `task` (a callable returning QCoro::Task<T>) up to maxAttempts times,
// waiting `delay` between runs, while retryIf(result) is true; returns the
// last result. A failure of the task is not retried: it propagates. Fails with
// AppError "retry_error" when maxAttempts is below 1.
template <class F, class P, class T = typename std::invoke_result_t<F &>::value_type>
    requires std::predicate<P &, const T &>
QCoro::Task<T> retryAsync(F task, P retryIf, int maxAttempts = kDefaultRetryAttempts,
                          std::chrono::milliseconds delay = kDefaultRetryDelay)
{
    int attempts = 0;
    while (attempts < maxAttempts) {
        T result = co_await task();
        ++attempts;
        if (retryIf(result) && attempts < maxAttempts) {
            // A precise timer never fires early, so the delay is a lower bound.
            QTimer timer;
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            timer.start(delay);
            co_await timer;
            continue;
        }
        co_return result;
    }
    throw AppError(QStringLiteral("retry_error"), QStringLiteral("retry error"));
}

} // namespace qv
