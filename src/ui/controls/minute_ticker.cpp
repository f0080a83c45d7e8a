#include "ui/controls/minute_ticker.h"

#include "ui/controls/relative_time.h"

using namespace std::chrono_literals;

namespace qv {

MinuteTicker::MinuteTicker(QObject *parent)
    : QObject(parent)
{
    arm();
}

MinuteTicker::~MinuteTicker() = default;

void MinuteTicker::arm()
{
    // A chain of one-shots rather than a periodic timer: the source offers
    // one-shots, and each tick starts the next one.
    m_timer = TimerSource::current().startOneShot(60s, [this] {
        ++m_minute;
        arm();
        emit minuteChanged();
    }, Qt::CoarseTimer);
}

QString MinuteTicker::relativeTimeText(const QDateTime &time) const
{
    return ui::relativeTimeText(time, TimerSource::current().nowUtc());
}

QString MinuteTicker::sizeAndTimeText(qint64 bytes, const QDateTime &time) const
{
    return ui::sizeAndTimeText(bytes, time, TimerSource::current().nowUtc());
}

} // namespace qv
