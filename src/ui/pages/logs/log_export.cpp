#include "ui/pages/logs/log_export.h"

#include "model/record.h"
#include "model/runtime.h"

namespace qv {

QString logExportText(const std::vector<Log> &logs)
{
    QStringList lines;
    lines.reserve(qsizetype(logs.size()));
    for (const Log &log : logs)
        lines << toText(log);
    return lines.join(u'\n');
}

QString logExportFileName(const QDate &date)
{
    return QStringLiteral("Quorvel_%1.log").arg(date.toString(QStringLiteral("yyyy-MM-dd")));
}

} // namespace qv
