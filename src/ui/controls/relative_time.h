#pragma once
// How long ago something happened, as people read it in lists ("Just now",
// "3 minutes ago", "1 year ago").

#include <QString>

class QDateTime;

namespace qv::ui {

// The message key and its count for the time between `time` and `now`:
// whole years (365 days), months (30 days), days, hours or minutes, the
// largest that is at least 1; "justNow" with 0 under a minute.
struct RelativeTime {
    QString key;
    qint64 count = 0;
    friend bool operator==(const RelativeTime &, const RelativeTime &) = default;
};
[[nodiscard]] RelativeTime relativeTime(const QDateTime &time, const QDateTime &now);
// Empty for an invalid `time`.
[[nodiscard]] QString relativeTimeText(const QDateTime &time, const QDateTime &now);
// A file's size as a traffic value and how long ago it changed:
// "1.5KB  ·  3 minutes ago".
[[nodiscard]] QString sizeAndTimeText(qint64 bytes, const QDateTime &time, const QDateTime &now);

} // namespace qv::ui
