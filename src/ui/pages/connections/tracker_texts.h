#pragma once
// The texts a connection shows in a list row and in its detail sheet, as
// plain functions so they are checked without QML.

#include <QDateTime>
#include <QString>

#include <vector>

namespace qv {
struct TrackerInfo;

namespace ui {

// "tcp://host/address:port"; host and address only when known.
[[nodiscard]] QString trackerTitle(const TrackerInfo &info);
// The process, with the user id in parentheses when it is not 0; trimmed.
[[nodiscard]] QString trackerProcessText(const TrackerInfo &info);
// "1.5KB ↑ 2MB ↓".
[[nodiscard]] QString trackerTrafficText(const TrackerInfo &info);
// "<age> · <process> · <traffic>", the process part only when there is one.
[[nodiscard]] QString trackerSubtitle(const TrackerInfo &info, const QDateTime &now);

struct DetailRow {
    QString label; // message key
    QString value;
    friend bool operator==(const DetailRow &, const DetailRow &) = default;
};
// The rows of the detail sheet in order, without the proxy chains (the
// sheet shows those as chips after the rows); rows without a value are left
// out. Labels are message keys.
[[nodiscard]] std::vector<DetailRow> trackerDetailRows(const TrackerInfo &info);

} // namespace ui
} // namespace qv
