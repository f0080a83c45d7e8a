#include "model/bypass_domain.h"

#include "model/l10n/msg.h"

namespace qv {

QString commandValueProblem(const QString &entry)
{
    if (entry.isEmpty())
        return msg::emptyTip(msg::value());
    if (entry.size() > kBypassDomainMaxLength)
        return msg::bypassEntryTooLong(QString::number(kBypassDomainMaxLength));
    if (entry.startsWith(u'-'))
        return msg::bypassEntryDash();
    for (const QChar ch : entry) {
        const QChar::Category category = ch.category();
        if (ch.isSpace() || category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            return msg::bypassEntryBlanks();
    }
    return {};
}

} // namespace qv
