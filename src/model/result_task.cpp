#include "model/result_task.h"

namespace qv {

QCoro::Task<Result<void>> resultOf(QCoro::Task<> task)
{
    std::exception_ptr failure;
    try {
        co_await std::move(task);
        co_return Result<void>::success();
    } catch (...) {
        failure = std::current_exception();
    }
    co_return Result<void>::error(failure);
}

} // namespace qv
