#pragma once
// The conversion at an action's boundary: a lower layer's task that throws
// for an expected failure (a refused download, a file the core did not
// accept), answered as a Result instead.
//
//   auto updating = resultOf(downloader.updateProfile(profile));
//   const Result<void> updated = co_await std::move(updating);

#include "model/result.h"

#include <QCoro/QCoroTask>

namespace qv {

QCoro::Task<Result<void>> resultOf(QCoro::Task<> task);

template <class T>
QCoro::Task<Result<T>> resultOf(QCoro::Task<T> task)
{
    std::exception_ptr failure;
    try {
        T value = co_await std::move(task);
        co_return Result<T>::success(std::move(value));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return Result<T>::error(failure);
}

} // namespace qv
