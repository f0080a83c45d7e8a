#pragma once
// Keyed delayed jobs on the UI event loop.
//
// Debouncer: only the last call of a burst runs, one duration after it.
// Throttler: the first call of a window wins; later calls in the window are
// dropped. Both live for the whole process (instance()) and must be used from
// the thread that owns them (the UI thread).

#include "model/enums.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <variant>

namespace qv {

inline constexpr std::chrono::milliseconds kDefaultJobDelay{600};

// A FunctionTag and a text are different alternatives, so they never compare
// equal even when the text spells the tag's name.
using DebounceKey = std::variant<FunctionTag, QString>;

class Debouncer : public QObject {
    Q_OBJECT
public:
    explicit Debouncer(QObject *parent = nullptr);
    ~Debouncer() override;

    // Created on first use on the calling thread and never destroyed, so
    // pending jobs cannot outlive it during shutdown.
    static Debouncer &instance();

    // Arguments are captured by `fn` itself.
    void call(const DebounceKey &key, std::function<void()> fn, std::chrono::milliseconds duration = kDefaultJobDelay);
    // Drops the key's pending job, if any.
    void cancel(const DebounceKey &key);
    [[nodiscard]] bool isPending(const DebounceKey &key) const;
    [[nodiscard]] qsizetype pendingCount() const { return qsizetype(m_pending.size()); }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Job {
        int timerId;
        std::function<void()> fn;
    };
    std::map<DebounceKey, Job> m_pending;
    QHash<int, DebounceKey> m_keyOfTimer;
};

class Throttler : public QObject {
    Q_OBJECT
public:
    explicit Throttler(QObject *parent = nullptr);
    ~Throttler() override;

    static Throttler &instance();

    // Returns true when the call was dropped because the tag's window is open.
    // With `fire` the function runs now and the window only blocks further
    // calls; otherwise it runs when the window closes.
    bool call(FunctionTag tag, std::function<void()> fn, bool fire = false,
              std::chrono::milliseconds duration = kDefaultJobDelay);
    // Closes the tag's window without running its function; the next call is accepted.
    void cancel(FunctionTag tag);
    [[nodiscard]] bool isPending(FunctionTag tag) const;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Window {
        int timerId;
        quint64 serial; // tells a window apart from one reopened while its function ran
        std::function<void()> fn; // empty when the function already ran (fire)
    };
    std::map<FunctionTag, Window> m_windows;
    QHash<int, FunctionTag> m_tagOfTimer;
    quint64 m_nextSerial = 0;
};

// Shorthands on the process-wide instances.
inline void debounceCall(const DebounceKey &key, std::function<void()> fn,
                         std::chrono::milliseconds duration = kDefaultJobDelay)
{
    Debouncer::instance().call(key, std::move(fn), duration);
}

inline bool throttleCall(FunctionTag tag, std::function<void()> fn, bool fire = false,
                         std::chrono::milliseconds duration = kDefaultJobDelay)
{
    return Throttler::instance().call(tag, std::move(fn), fire, duration);
}

// The same call with the window before the flag.
inline bool throttleCall(FunctionTag tag, std::function<void()> fn, std::chrono::milliseconds duration,
                         bool fire = false)
{
    return Throttler::instance().call(tag, std::move(fn), fire, duration);
}

namespace detail {
// Runs a job from a timer: a failure is reported to the log instead of
// unwinding through the event loop, which Qt does not support.
void runJobReportingFailure(const std::function<void()> &fn, const char *what);
} // namespace detail

} // namespace qv
