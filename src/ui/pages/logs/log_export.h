#pragma once
// The file name of an exported log history (its text is `logsToText`).

#include <QDate>
#include <QString>

namespace qv {

// "Quorvel_2026-03-01.log" for that local date.
[[nodiscard]] QString logExportFileName(const QDate &date);

} // namespace qv
