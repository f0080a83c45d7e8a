#include "model/util_jobs.h"

#include <QLoggingCategory>
#include <QTimerEvent>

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

Debouncer::Debouncer(QObject *parent) : QObject(parent) {}

Debouncer::~Debouncer() = default; // QObject unregisters its timers

Debouncer &Debouncer::instance()
{
    static Debouncer *const inst = new Debouncer;
    return *inst;
}

void Debouncer::call(const DebounceKey &key, std::function<void()> fn, std::chrono::milliseconds duration)
{
    cancel(key);
    const int id = startTimer(duration, Qt::PreciseTimer);
    m_pending.emplace(key, Job{id, std::move(fn)});
    m_keyOfTimer.insert(id, key);
}

void Debouncer::cancel(const DebounceKey &key)
{
    auto it = m_pending.find(key);
    if (it == m_pending.end())
        return;
    killTimer(it->second.timerId);
    m_keyOfTimer.remove(it->second.timerId);
    m_pending.erase(it);
}

bool Debouncer::isPending(const DebounceKey &key) const { return m_pending.contains(key); }

void Debouncer::timerEvent(QTimerEvent *event)
{
    const auto keyIt = m_keyOfTimer.constFind(event->timerId());
    if (keyIt == m_keyOfTimer.cend())
        return QObject::timerEvent(event);
    // The entry goes before the function runs, so the function may debounce
    // under its own key again and a failing function still frees the key.
    const DebounceKey key = *keyIt;
    auto it = m_pending.find(key);
    std::function<void()> fn = std::move(it->second.fn);
    cancel(key);
    detail::runJobReportingFailure(fn, "Debounced");
}

// ---- Throttler ---------------------------------------------------------------

Throttler::Throttler(QObject *parent) : QObject(parent) {}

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
    const int id = startTimer(duration, Qt::PreciseTimer);
    m_windows.insert_or_assign(tag, Window{id, ++m_nextSerial, std::move(fn)});
    m_tagOfTimer.insert(id, tag);
    return false;
}

void Throttler::cancel(FunctionTag tag)
{
    auto it = m_windows.find(tag);
    if (it == m_windows.end())
        return;
    if (it->second.timerId != 0) {
        killTimer(it->second.timerId);
        m_tagOfTimer.remove(it->second.timerId);
    }
    m_windows.erase(it);
}

bool Throttler::isPending(FunctionTag tag) const { return m_windows.contains(tag); }

void Throttler::timerEvent(QTimerEvent *event)
{
    const auto tagIt = m_tagOfTimer.constFind(event->timerId());
    if (tagIt == m_tagOfTimer.cend())
        return QObject::timerEvent(event);
    const FunctionTag tag = *tagIt;
    m_tagOfTimer.erase(tagIt);
    killTimer(event->timerId());

    auto it = m_windows.find(tag);
    it->second.timerId = 0;
    const quint64 serial = it->second.serial;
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
