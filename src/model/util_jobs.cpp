#include "model/util_jobs.h"

#include <QLoggingCategory>

#include <exception>

Q_LOGGING_CATEGORY(lcJobs, "quorvel.model.jobs")

namespace qv {

namespace detail {
void runJobReportingFailure(const std::function<void()> &fn, const char *what)
{
    try {
        fn();
    } catch (const std::exception &e) {
        qCCritical(lcJobs, "%s job failed: %s", what, e.what());
    } catch (...) {
        qCCritical(lcJobs, "%s job failed with an unknown exception", what);
    }
}
} // namespace detail

// ---- Debouncer ---------------------------------------------------------------

namespace {
TimerSource &sourceOr(TimerSource *given) { return given ? *given : TimerSource::current(); }
} // namespace

Debouncer::Debouncer(QObject *parent, TimerSource *timers) : QObject(parent), m_timers(timers) {}

Debouncer::~Debouncer() = default; // dropping the jobs stops their timers

Debouncer &Debouncer::instance()
{
    static Debouncer *const inst = new Debouncer;
    return *inst;
}

void Debouncer::call(const DebounceKey &key, std::function<void()> fn, std::chrono::milliseconds duration)
{
    cancel(key);
    auto timer = sourceOr(m_timers).startOneShot(duration, [this, key] { fire(key); }, Qt::PreciseTimer);
    m_pending.emplace(key, Job{std::move(timer), std::move(fn)});
}

void Debouncer::cancel(const DebounceKey &key) { m_pending.erase(key); }

bool Debouncer::isPending(const DebounceKey &key) const { return m_pending.contains(key); }

void Debouncer::fire(const DebounceKey &key)
{
    auto it = m_pending.find(key);
    if (it == m_pending.end())
        return;
    // The entry goes before the function runs, so the function may debounce
    // under its own key again and a failing function still frees the key.
    std::function<void()> fn = std::move(it->second.fn);
    m_pending.erase(it);
    detail::runJobReportingFailure(fn, "Debounced");
}

// ---- Throttler ---------------------------------------------------------------

Throttler::Throttler(QObject *parent, TimerSource *timers) : QObject(parent), m_timers(timers) {}

Throttler::~Throttler() = default;

Throttler &Throttler::instance()
{
    static Throttler *const inst = new Throttler;
    return *inst;
}

bool Throttler::call(FunctionTag tag, std::function<void()> fn, bool fire, std::chrono::milliseconds duration)
{
    if (m_windows.contains(tag))
        return true;
    if (fire) {
        // Runs before the window opens: a failure reaches the caller and
        // leaves the tag free.
        fn();
        fn = nullptr;
    }
    const quint64 serial = ++m_nextSerial;
    auto timer = sourceOr(m_timers).startOneShot(duration, [this, tag, serial] { close(tag, serial); },
                                                 Qt::PreciseTimer);
    m_windows.insert_or_assign(tag, Window{std::move(timer), serial, std::move(fn)});
    return false;
}

void Throttler::cancel(FunctionTag tag) { m_windows.erase(tag); }

bool Throttler::isPending(FunctionTag tag) const { return m_windows.contains(tag); }

void Throttler::close(FunctionTag tag, quint64 serial)
{
    auto it = m_windows.find(tag);
    if (it == m_windows.end() || it->second.serial != serial)
        return;
    std::function<void()> fn = std::move(it->second.fn);
    // The window stays open while the function runs, so calls it makes for its
    // own tag are dropped; it closes afterwards even when the function fails.
    if (fn)
        detail::runJobReportingFailure(fn, "Throttled");
    it = m_windows.find(tag);
    if (it != m_windows.end() && it->second.serial == serial)
        m_windows.erase(it);
}

} // namespace qv
