/*
 * Names an export after the day's first moment in local time.
 */
#include "ui/pages/logs/log_export.h"

#include "model/utils.h"

namespace qv {

QString logExportFileName(const QDate &date)
{
    return QStringLiteral("Quorvel_%1.log").arg(dateTimeStampText(date.startOfDay()));
}

} // namespace qv
