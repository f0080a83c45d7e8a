#include "model/bypass_domain.h"

namespace qv {

QString commandValueProblem(const QString &entry)
{
    if (entry.isEmpty())
        return QStringLiteral("An entry cannot be empty");
    if (entry.size() > kBypassDomainMaxLength)
        return QStringLiteral("An entry can be at most %1 characters long").arg(kBypassDomainMaxLength);
    if (entry.startsWith(u'-'))
        return QStringLiteral("An entry cannot begin with \"-\": %1").arg(entry);
    for (const QChar ch : entry) {
        const QChar::Category category = ch.category();
        if (ch.isSpace() || category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            return QStringLiteral("An entry cannot hold blanks or control characters");
    }
    return {};
}

} // namespace qv
