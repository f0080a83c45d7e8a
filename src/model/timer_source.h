#pragma once
// Where timed code gets the time and its one-shot timers, so that tests can
// move time by hand instead of sleeping and hoping the machine kept up.
//
//   TimerSource &timers = TimerSource::current();
//   auto timer = timers.startOneShot(600ms, [] { save(); }); // destroying it cancels
//
// The process-wide source is the event loop's (QTimer, the steady and the
// wall clock). A test installs a ManualTimerSource for a scope:
//
//   ManualTimerSource clock;
//   ScopedTimerSource installed(clock);
//   ...                       // code under test starts its timers on `clock`
//   clock.advance(600ms);     // due timers fire now, in order, synchronously
//
// Sources and their timers belong to the thread that uses them (the UI thread).

#include <QDateTime>
#include <QtCore/qnamespace.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace qv {

class TimerSource {
public:
    // A started one-shot timer. Destroying it cancels it; it may be destroyed
    // from inside its own function.
    class Timer {
    public:
        virtual ~Timer() = default;
        [[nodiscard]] virtual bool isActive() const = 0;
        virtual void cancel() = 0;
    };

    virtual ~TimerSource() = default;

    // Monotonic time since an arbitrary start, for measuring spans.
    [[nodiscard]] virtual std::chrono::milliseconds now() const = 0;
    [[nodiscard]] virtual QDateTime nowUtc() const = 0;
    // `onFire` runs once on this thread's event loop after `delay`, unless
    // the timer is cancelled or destroyed first. A precise timer never fires
    // early; a coarse one may by a few percent. Without a type: precise.
    [[nodiscard]] virtual std::unique_ptr<Timer> startOneShot(std::chrono::milliseconds delay,
                                                              std::function<void()> onFire, Qt::TimerType type) = 0;
    [[nodiscard]] std::unique_ptr<Timer> startOneShot(std::chrono::milliseconds delay, std::function<void()> onFire);

    // The installed source, else the event loop's.
    static TimerSource &current();
    static TimerSource &system();
};

// Makes `source` the process-wide one for its lifetime; the one before comes back after.
class ScopedTimerSource {
public:
    explicit ScopedTimerSource(TimerSource &source);
    ~ScopedTimerSource();
    ScopedTimerSource(const ScopedTimerSource &) = delete;
    ScopedTimerSource &operator=(const ScopedTimerSource &) = delete;

private:
    TimerSource *m_previous;
};

// Time that moves only when told to. Timers fire inside advance(), never on
// their own.
class ManualTimerSource final : public TimerSource {
public:
    // The wall clock starts at 2026-03-01 08:00 UTC.
    ManualTimerSource();
    ~ManualTimerSource() override;

    [[nodiscard]] std::chrono::milliseconds now() const override { return m_now; }
    [[nodiscard]] QDateTime nowUtc() const override;
    using TimerSource::startOneShot;
    [[nodiscard]] std::unique_ptr<Timer> startOneShot(std::chrono::milliseconds delay, std::function<void()> onFire,
                                                      Qt::TimerType type) override;

    // Moves both clocks forward by `by`. Each timer due on the way fires with
    // the clock at its due time, earliest first (equal times in the order
    // they were started), including timers started by one that fired; the
    // events a firing queued run before the next one fires, as they would on
    // a real event loop.
    void advance(std::chrono::milliseconds by);
    // Sets the wall clock alone, as when the machine's clock is changed:
    // nothing fires.
    void setNowUtc(const QDateTime &utc);
    // Delays the pending timers were started with, shortest first.
    [[nodiscard]] std::vector<std::chrono::milliseconds> pendingDelays() const;
    [[nodiscard]] qsizetype pendingCount() const;

private:
    struct Entry;
    class Handle;
    std::vector<std::shared_ptr<Entry>> m_entries;
    std::chrono::milliseconds m_now{0};
    QDateTime m_utcAtZero;
    quint64 m_nextOrder = 0;
};

} // namespace qv
