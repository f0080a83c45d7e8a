#pragma once
// Keyed delayed jobs on the UI event loop.
//
// Debouncer: only the last call of a burst runs, one duration after it.
// Throttler: the first call of a window wins; later calls in the window are
// dropped. Both live for the whole process (instance()) and must be used from
// the thread that owns them (the UI thread). Their timers come from the
// TimerSource given at construction, else from the process-wide one at the
// time of each call (so tests that install a manual clock drive them too).

#include "model/enums.h"

#include "model/timer_source.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <variant>

namespace qv {

inline constexpr std::chrono::milliseconds kDefaultJobDelay{600};

// A FunctionTag and a text are different alternatives, so they never compare
// equal even when the text spells the tag's name.
using DebounceKey = std::variant<FunctionTag, QString>;

class Debouncer : public QObject {
    Q_OBJECT
public:
    explicit Debouncer(QObject *parent = nullptr, TimerSource *timers = nullptr);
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

private:
    struct Job {
        std::unique_ptr<TimerSource::Timer> timer;
        std::function<void()> fn;
    };
    void fire(const DebounceKey &key);

    TimerSource *m_timers;
    std::map<DebounceKey, Job> m_pending;
};

class Throttler : public QObject {
    Q_OBJECT
public:
    explicit Throttler(QObject *parent = nullptr, TimerSource *timers = nullptr);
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

private:
    struct Window {
        std::unique_ptr<TimerSource::Timer> timer;
        quint64 serial; // tells a window apart from one reopened while its function ran
        std::function<void()> fn; // empty when the function already ran (fire)
    };
    void close(FunctionTag tag, quint64 serial);

    TimerSource *m_timers;
    std::map<FunctionTag, Window> m_windows;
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
