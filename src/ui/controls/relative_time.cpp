#include "ui/controls/relative_time.h"

#include "model/messages.h"
#include "model/runtime.h"
#include "model/utils.h"

#include <QDateTime>

namespace qv::ui {

namespace {

// The count's form of a plural message: English one/other, the form the
// catalogue's English texts use when a language has no table.
QString relativeTimePlural(const QString &key, qint64 count)
{
    static const QHash<QString, std::pair<const char *, const char *>> forms{
        {QStringLiteral("minutesAgo"), {"1 minute ago", "%1 minutes ago"}},
        {QStringLiteral("hoursAgo"), {"1 hour ago", "%1 hours ago"}},
        {QStringLiteral("daysAgo"), {"1 day ago", "%1 days ago"}},
        {QStringLiteral("monthsAgo"), {"1 month ago", "%1 months ago"}},
        {QStringLiteral("yearsAgo"), {"1 year ago", "%1 years ago"}},
    };
    const auto it = forms.constFind(key);
    if (it == forms.cend())
        return Messages::text(key);
    return count == 1 ? QString::fromLatin1(it->first) : QString::fromLatin1(it->second).arg(count);
}

} // namespace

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
    const RelativeTime r = relativeTime(time, now);
    if (r.key == QLatin1String("justNow")) {
        const QString text = Messages::text(r.key);
        return text == r.key ? QStringLiteral("Just now") : text;
    }
    return relativeTimePlural(r.key, r.count);
}

} // namespace qv::ui

namespace qv::ui {

QString sizeAndTimeText(qint64 bytes, const QDateTime &time, const QDateTime &now)
{
    return localTrafficShow(double(bytes)).show() + QStringLiteral("  \u00b7  ") + relativeTimeText(time, now);
}

} // namespace qv::ui
