#include "ui/pages/logs/log_export.h"

namespace qv {

QString logExportFileName(const QDate &date)
{
    return QStringLiteral("Quorvel_%1.log").arg(date.toString(QStringLiteral("yyyy-MM-dd")));
}

} // namespace qv
