/*
 * Turns doubles, date-times and durations into text, and ISO-8601 text back into a date-time, for
 * the record codecs. parseIsoDateTime and isoDateTimeText are the two directions of the JSON form;
 * the other functions only produce readable text. Input that is no date ends in formatError, so
 * the parser never returns an invalid QDateTime.
 */
#include "model/record.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace qv {

QString doubleText(double v)
{
    // Handled before to_chars, which would write nan or inf and let the whole-number rule below
    // append ".0".
    if (std::isnan(v))
        return QStringLiteral("NaN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    char buf[64];
    // Without a precision this gives the shortest digits that read back as the same double,
    // whatever the locale. The buffer is not null-terminated, hence the explicit length below.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    QString s = QString::fromLatin1(buf, res.ptr - buf);
    // Whole numbers keep one decimal so a double never reads like an integer.
    if (!s.contains(u'.') && !s.contains(u'e') && !s.contains(u'E'))
        s += QStringLiteral(".0");
    return s;
}

QDateTime parseIsoDateTime(const QString &text)
{
    // Accepts the forms toIso8601-style writers produce: a date, an optional
    // time with up to nine fractional digits, and "Z" or an offset. Digits
    // beyond milliseconds are dropped; a missing zone means local time.
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}:\d{2}(?::\d{2})?)(?:[.,](\d{1,9}))?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?\s*$)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        throw formatError(QStringLiteral("Invalid date format\n") + text);
    // The parts are rebuilt into the one shape Qt is given: "2024-05-01 10:30+0530" becomes
    // "2024-05-01T10:30:00+05:30".
    QString norm = m.captured(1) + u'T' + (m.captured(2).isEmpty() ? QStringLiteral("00:00:00") : m.captured(2));
    if (m.captured(2).size() == 5)
        norm += QStringLiteral(":00");
    QString frac = m.captured(3);
    // Exactly three digits result: "5" becomes "500" and "123456" becomes "123".
    if (!frac.isEmpty())
        norm += u'.' + frac.left(3).leftJustified(3, u'0');
    QString zone = m.captured(4);
    if (zone == u"z")
        zone = QStringLiteral("Z");
    if (zone.size() == 5 && zone[3] != u':')
        zone.insert(3, u':');
    else if (zone.size() == 3)
        zone += QStringLiteral(":00");
    norm += zone;
    QDateTime dt = QDateTime::fromString(norm, Qt::ISODateWithMs);
    // The pattern checks only the digit layout, so 2024-02-30 gets this far and is refused here.
    if (!dt.isValid())
        throw formatError(QStringLiteral("Invalid date format\n") + text);
    return dt;
}

QString isoDateTimeText(const QDateTime &dt)
{
    if (!dt.isValid())
        return QString();
    if (dt.timeSpec() == Qt::UTC)
        return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
    if (dt.timeSpec() == Qt::OffsetFromUTC)
        return dt.toString(Qt::ISODateWithMs);
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString dateTimeDisplayText(const QDateTime &dt)
{
    if (!dt.isValid())
        return QStringLiteral("null");
    QString s = dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (dt.timeSpec() == Qt::UTC)
        s += u'Z';
    return s;
}

QString durationText(Duration d)
{
    qint64 us = d.count();
    const bool negative = us < 0;
    if (negative)
        us = -us;
    // Hours are not wrapped into days. With the sign already removed, -3723000004 gives
    // "-1:02:03.000004".
    const qint64 hours = us / 3600000000LL;
    const qint64 minutes = (us / 60000000LL) % 60;
    const qint64 seconds = (us / 1000000LL) % 60;
    const qint64 micros = us % 1000000LL;
    return QStringLiteral("%1%2:%3:%4.%5")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(micros, 6, 10, QLatin1Char('0'));
}

} // namespace qv
