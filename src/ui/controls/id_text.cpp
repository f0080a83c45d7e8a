#include "ui/controls/id_text.h"

#include <QLoggingCategory>

namespace qv::ui {

namespace {
Q_LOGGING_CATEGORY(lcIds, "quorvel.ui.ids")
}

QString idText(qint64 id)
{
    return QString::number(id);
}

QString idText(const std::optional<qint64> &id)
{
    return id ? QString::number(*id) : QString();
}

std::optional<qint64> idFromText(const QString &text, const char *where)
{
    if (text.isEmpty())
        return std::nullopt;
    // Digits only (and a leading minus): no spaces, signs or exponents that
    // a number's text might bring along.
    const qsizetype start = text.startsWith(u'-') ? 1 : 0;
    bool digits = text.size() > start;
    for (qsizetype i = start; digits && i < text.size(); ++i)
        digits = text.at(i) >= u'0' && text.at(i) <= u'9';
    bool ok = false;
    const qint64 id = digits ? text.toLongLong(&ok, 10) : 0;
    if (ok)
        return id;
    qCWarning(lcIds).noquote() << QStringLiteral("%1: \"%2\" is not an id").arg(QLatin1String(where), text);
    return std::nullopt;
}

} // namespace qv::ui
