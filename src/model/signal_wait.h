#pragma once
// Awaiting one emission of a Qt signal, with an optional time limit.
//
//   auto arrival = waitForSignal(&socket, &QLocalSocket::readyRead, 2s);
//   if (co_await std::move(arrival)) ...
//
// The emission is delivered to the coroutine through the event loop, so the
// coroutine never resumes inside the emitter's signal. Everything the
// delivery, the time limit and the awaiter share lives in one shared state:
// a delivery still queued when the limit fired (or the signal fires twice in
// a row, or the awaiting coroutine is gone) finds the wait over and does
// nothing. QCoro's own signal awaiter keeps that state in the awaiter itself,
// and such a late delivery then resumes a finished coroutine.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace qv {

namespace detail {

template <class List>
struct SignalArguments;
template <class... Args>
struct SignalArguments<QtPrivate::List<Args...>> {
    using type = std::tuple<std::decay_t<Args>...>;
};

template <class Values>
struct SignalWaitState {
    std::coroutine_handle<> awaiting;
    std::optional<Values> values;
    bool over = false;
    QMetaObject::Connection connection;
    QTimer *limit = nullptr;

    // Ends the wait once; only the first of arrival, time limit and
    // abandonment counts.
    void end()
    {
        over = true;
        QObject::disconnect(connection);
        if (limit) {
            limit->stop();
            // May run inside the timer's own signal.
            limit->deleteLater();
            limit = nullptr;
        }
    }
    void resume()
    {
        if (auto h = std::exchange(awaiting, {}))
            h.resume();
    }
};

} // namespace detail

template <class T, class Signal>
class SignalWait {
public:
    using Values = typename detail::SignalArguments<typename QtPrivate::FunctionPointer<Signal>::Arguments>::type;
    using State = detail::SignalWaitState<Values>;

    SignalWait(T *sender, Signal signal, std::chrono::milliseconds limit)
        : m_sender(sender), m_signal(signal), m_limit(limit), m_state(std::make_shared<State>())
    {
    }
    SignalWait(SignalWait &&) noexcept = default;
    SignalWait &operator=(SignalWait &&) = delete;
    SignalWait(const SignalWait &) = delete;
    SignalWait &operator=(const SignalWait &) = delete;
    ~SignalWait()
    {
        if (m_state && !m_state->over) {
            m_state->awaiting = {};
            m_state->end();
        }
    }

    bool await_ready() const noexcept { return m_sender.isNull(); }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        std::shared_ptr<State> state = m_state;
        state->awaiting = awaiting;
        state->connection = QObject::connect(
            m_sender.data(), m_signal, m_sender.data(),
            [state](auto &&...args) {
                if (state->over)
                    return;
                state->values.emplace(std::forward<decltype(args)>(args)...);
                state->end();
                state->resume();
            },
            Qt::QueuedConnection);
        if (m_limit.count() >= 0) {
            state->limit = new QTimer;
            state->limit->setSingleShot(true);
            QObject::connect(state->limit, &QTimer::timeout, state->limit, [state] {
                if (state->over)
                    return;
                state->end();
                state->resume();
            });
            state->limit->start(m_limit);
        }
    }
    // The signal's arguments when it came; nothing when the limit passed
    // first or the sender was already gone.
    std::optional<Values> await_resume() { return std::move(m_state->values); }

private:
    QPointer<T> m_sender;
    Signal m_signal;
    std::chrono::milliseconds m_limit;
    std::shared_ptr<State> m_state;
};

// A negative limit waits without one.
template <class T, class Signal>
SignalWait<T, Signal> waitForSignal(T *sender, Signal signal,
                                    std::chrono::milliseconds limit = std::chrono::milliseconds(-1))
{
    return SignalWait<T, Signal>(sender, signal, limit);
}

} // namespace qv
