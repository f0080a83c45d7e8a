#pragma once
// A one-shot signal without value that coroutines await with a time limit,
// and a first-in-first-out async lock built on it.

#include "model/signal_wait.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>

namespace qv {

class OneShot : public QObject {
    Q_OBJECT
public:
    [[nodiscard]] bool isComplete() const { return m_complete; }
    void complete()
    {
        if (m_complete)
            return;
        m_complete = true;
        emit completed();
    }
    // True once complete; false when `timeout` passed first (negative: no limit).
    static QCoro::Task<bool> wait(std::shared_ptr<OneShot> signal,
                                  std::chrono::milliseconds timeout = std::chrono::milliseconds(-1))
    {
        if (signal->isComplete())
            co_return true;
        auto waiting = waitForSignal(signal.get(), &OneShot::completed, timeout);
        const auto arrived = co_await std::move(waiting);
        co_return arrived.has_value() || signal->isComplete();
    }

signals:
    void completed();

private:
    bool m_complete = false;
};

// Awaits `task` for at most `limit`. No value when the limit passed first
// (the task keeps running and its result is dropped); a failure of the task
// is passed on.
template <class T>
QCoro::Task<std::optional<T>> awaitWithTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
    };
    auto state = std::make_shared<State>();
    [](QCoro::Task<T> t, std::shared_ptr<State> st) -> QCoro::Task<> {
        try {
            st->value = co_await std::move(t);
        } catch (...) {
            st->error = std::current_exception();
        }
        st->done->complete();
    }(std::move(task), state);
    auto waiting1 = OneShot::wait(state->done, limit);
    if (!co_await std::move(waiting1))
        co_return std::nullopt;
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(state->value);
}

// Holders run one at a time in the order they asked.
class AsyncLock {
public:
    class Guard {
    public:
        explicit Guard(AsyncLock *lock) : m_lock(lock) {}
        Guard(Guard &&o) noexcept : m_lock(std::exchange(o.m_lock, nullptr)) {}
        Guard(const Guard &) = delete;
        ~Guard()
        {
            if (m_lock)
                m_lock->release();
        }

    private:
        AsyncLock *m_lock;
    };

    QCoro::Task<Guard> acquire()
    {
        if (!m_held) {
            m_held = true;
            co_return Guard(this);
        }
        auto turn = std::make_shared<OneShot>();
        m_waiters.push_back(turn);
        auto waiting2 = OneShot::wait(turn);
        co_await std::move(waiting2);
        co_return Guard(this); // ownership was handed over by release()
    }
    [[nodiscard]] bool isHeld() const { return m_held; }
    [[nodiscard]] std::size_t waiting() const { return m_waiters.size(); }

private:
    void release()
    {
        if (m_waiters.empty()) {
            m_held = false;
            return;
        }
        auto next = m_waiters.front();
        m_waiters.pop_front();
        next->complete();
    }

    bool m_held = false;
    std::deque<std::shared_ptr<OneShot>> m_waiters;
};

} // namespace qv
