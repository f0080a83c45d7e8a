#include "model/timer_source.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>

namespace qv {

namespace {

TimerSource *gInstalled = nullptr;

class QtOneShot final : public TimerSource::Timer {
public:
    QtOneShot(std::chrono::milliseconds delay, std::function<void()> onFire, Qt::TimerType type) : m_timer(new QTimer)
    {
        m_timer->setSingleShot(true);
        m_timer->setTimerType(type);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(onFire));
        m_timer->start(delay);
    }
    ~QtOneShot() override
    {
        // The owner may drop this timer from inside its own timeout, so the
        // QTimer goes later, with nothing connected.
        m_timer->stop();
        m_timer->disconnect();
        m_timer->deleteLater();
    }
    [[nodiscard]] bool isActive() const override { return m_timer->isActive(); }
    void cancel() override { m_timer->stop(); }

private:
    QTimer *m_timer;
};

class EventLoopTimerSource final : public TimerSource {
public:
    [[nodiscard]] std::chrono::milliseconds now() const override
    {
        return std::chrono::milliseconds(QDeadlineTimer::current().deadline());
    }
    [[nodiscard]] QDateTime nowUtc() const override { return QDateTime::currentDateTimeUtc(); }
    using TimerSource::startOneShot;
    [[nodiscard]] std::unique_ptr<Timer> startOneShot(std::chrono::milliseconds delay, std::function<void()> onFire,
                                                      Qt::TimerType type) override
    {
        return std::make_unique<QtOneShot>(delay, std::move(onFire), type);
    }
};

} // namespace

std::unique_ptr<TimerSource::Timer> TimerSource::startOneShot(std::chrono::milliseconds delay,
                                                              std::function<void()> onFire)
{
    return startOneShot(delay, std::move(onFire), Qt::PreciseTimer);
}

TimerSource &TimerSource::current() { return gInstalled ? *gInstalled : system(); }

TimerSource &TimerSource::system()
{
    // Never destroyed: timers may still be dropped during shutdown.
    static TimerSource *const inst = new EventLoopTimerSource;
    return *inst;
}

ScopedTimerSource::ScopedTimerSource(TimerSource &source) : m_previous(gInstalled) { gInstalled = &source; }

ScopedTimerSource::~ScopedTimerSource() { gInstalled = m_previous; }

// ---- ManualTimerSource -------------------------------------------------------

struct ManualTimerSource::Entry {
    std::chrono::milliseconds due;
    std::chrono::milliseconds delay;
    quint64 order;
    std::function<void()> fire;
    bool active = true;
};

class ManualTimerSource::Handle final : public TimerSource::Timer {
public:
    explicit Handle(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
    ~Handle() override { m_entry->active = false; }
    [[nodiscard]] bool isActive() const override { return m_entry->active; }
    void cancel() override { m_entry->active = false; }

private:
    std::shared_ptr<Entry> m_entry;
};

ManualTimerSource::ManualTimerSource()
    : m_utcAtZero(QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC))
{
}

ManualTimerSource::~ManualTimerSource()
{
    // Handles may outlive the source; they must find their timer stopped.
    for (const auto &e : m_entries)
        e->active = false;
}

QDateTime ManualTimerSource::nowUtc() const { return m_utcAtZero.addMSecs(m_now.count()); }

std::unique_ptr<TimerSource::Timer> ManualTimerSource::startOneShot(std::chrono::milliseconds delay,
                                                                    std::function<void()> onFire, Qt::TimerType)
{
    delay = std::max(delay, std::chrono::milliseconds(0));
    auto entry = std::make_shared<Entry>(Entry{m_now + delay, delay, m_nextOrder++, std::move(onFire)});
    m_entries.push_back(entry);
    return std::make_unique<Handle>(std::move(entry));
}

void ManualTimerSource::advance(std::chrono::milliseconds by)
{
    const auto target = m_now + std::max(by, std::chrono::milliseconds(0));
    for (;;) {
        std::erase_if(m_entries, [](const auto &e) { return !e->active; });
        std::shared_ptr<Entry> next;
        for (const auto &e : m_entries)
            if (e->due <= target && (!next || e->due < next->due || (e->due == next->due && e->order < next->order)))
                next = e;
        if (!next)
            break;
        m_now = std::max(m_now, next->due);
        next->active = false;
        // The function may drop its own timer, and with it the entry.
        const auto fire = std::move(next->fire);
        fire();
        QCoreApplication::processEvents();
    }
    m_now = target;
    QCoreApplication::processEvents();
}

void ManualTimerSource::setNowUtc(const QDateTime &utc) { m_utcAtZero = utc.addMSecs(-m_now.count()); }

std::vector<std::chrono::milliseconds> ManualTimerSource::pendingDelays() const
{
    std::vector<std::chrono::milliseconds> out;
    for (const auto &e : m_entries)
        if (e->active)
            out.push_back(e->delay);
    std::sort(out.begin(), out.end());
    return out;
}

qsizetype ManualTimerSource::pendingCount() const
{
    return std::count_if(m_entries.begin(), m_entries.end(), [](const auto &e) { return e->active; });
}

} // namespace qv
