#pragma once
// The text and the file name of an exported log history.

#include <QDate>
#include <QString>

#include <vector>

namespace qv {
struct Log;

// One line per log in its text form ("Log(logLevel: LogLevel.info,
// payload: ..., dateTime: ...)"), oldest first, no final line break.
[[nodiscard]] QString logExportText(const std::vector<Log> &logs);
// "Quorvel_2026-03-01.log" for that local date.
[[nodiscard]] QString logExportFileName(const QDate &date);

} // namespace qv
