#pragma once
// Running coroutines to completion in tests.
//
//   QCOMPARE(qv::test::runTask(retryAsync(...)), 3);
//
// runTask spins the calling thread's Qt event loop until the task finishes,
// then returns its result or rethrows its failure. When the time limit passes
// first, the test is marked failed with the caller's file and line and
// qv::test::TaskTimeout is thrown; QtTest 6.4 then stops the whole test
// program (an unhandled exception), after the failure has been printed.
// Only for tests: it spins a nested event loop.

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <type_traits>

namespace qv::test {

using namespace std::chrono_literals;

class TaskTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

template <class T>
struct TaskState {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr; // cleared once runTask stops waiting
};

// Shared state, so a task that outlives a timed-out runTask writes nowhere stale.
template <class T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state->value = true;
        } else {
            state->value.emplace(co_await task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

template <class T>
std::shared_ptr<TaskState<T>> wait(QCoro::Task<T> task, std::chrono::milliseconds limit, const std::source_location &where)
{
    auto state = std::make_shared<TaskState<T>>();
    auto driver = drive(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(limit);
        state->loop = &loop;
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done) {
        const QByteArray message = "runTask: the task did not finish within " + QByteArray::number(qint64(limit.count()))
                                   + " ms";
        QTest::qFail(message.constData(), where.file_name(), int(where.line()));
        throw TaskTimeout(message.toStdString());
    }
    if (state->error)
        std::rethrow_exception(state->error);
    return state;
}

} // namespace detail

template <class T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = 10s,
          const std::source_location &where = std::source_location::current())
{
    auto state = detail::wait(std::move(task), limit, where);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

} // namespace qv::test
