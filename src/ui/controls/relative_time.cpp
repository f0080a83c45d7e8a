#include "ui/controls/relative_time.h"

#include "model/messages.h"
#include "model/runtime.h"
#include "model/utils.h"

#include <QDateTime>

namespace qv::ui {

RelativeTime relativeTime(const QDateTime &time, const QDateTime &now)
{
    const qint64 seconds = time.secsTo(now);
    const qint64 days = seconds / 86400;
    if (days >= 365)
        return {QStringLiteral("yearsAgo"), days / 365};
    if (days >= 30)
        return {QStringLiteral("monthsAgo"), days / 30};
    if (days >= 1)
        return {QStringLiteral("daysAgo"), days};
    if (seconds / 3600 >= 1)
        return {QStringLiteral("hoursAgo"), seconds / 3600};
    if (seconds / 60 >= 1)
        return {QStringLiteral("minutesAgo"), seconds / 60};
    return {QStringLiteral("justNow"), 0};
}

QString relativeTimeText(const QDateTime &time, const QDateTime &now)
{
    // No time at all (a profile never updated) is no age, not "Just now".
    if (!time.isValid())
        return {};
    // The catalogue's plural forms of the current language (Russian one,
    // few and many; one form in Japanese and Chinese).
    const RelativeTime r = relativeTime(time, now);
    return r.count == 0 ? Messages::text(r.key) : Messages::plural(r.key, r.count);
}

} // namespace qv::ui

namespace qv::ui {

QString sizeAndTimeText(qint64 bytes, const QDateTime &time, const QDateTime &now)
{
    return localTrafficShow(double(bytes)).show() + QStringLiteral("  \u00b7  ") + relativeTimeText(time, now);
}

} // namespace qv::ui
