/*
 * Answers Qt message ids from the catalogue, turning named arguments into Qt's numbered places,
 * and fills such places in one pass.
 */
#include "model/l10n/catalogue_translator.h"

#include "model/messages.h"

namespace qv {

QString CatalogueTranslator::translate(const char *context, const char *sourceText, const char *, int n) const
{
    // Ids come without a context; an empty result means not answered.
    if ((context && *context) || !sourceText)
        return {};
    const QString key = QString::fromUtf8(sourceText);
    if (!Messages::contains(key))
        return {};
    // Without a count n is -1, and the pattern is returned instead.
    if (n >= 0 && Messages::argumentNames(key) == QStringList{QStringLiteral("count")})
        return Messages::plural(key, n);
    QString text = Messages::text(key);
    const QStringList names = Messages::argumentNames(key);
    // The second name's "{name}" becomes "%2".
    for (qsizetype i = 0; i < names.size(); ++i)
        text.replace(u'{' + names[i] + u'}', u'%' + QString::number(i + 1));
    return text;
}

QString placePositional(const QString &pattern, const QStringList &values)
{
    QString out;
    out.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'%' && i + 1 < pattern.size() && pattern.at(i + 1).isDigit()) {
            // Only one digit is read, so "%12" is value 1 followed by "2".
            const int slot = pattern.at(i + 1).digitValue();
            if (slot >= 1 && slot <= values.size()) {
                out += values[slot - 1];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace qv
