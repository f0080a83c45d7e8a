#include "code_editor_logic.h"

#include "model/messages.h"
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

namespace qv {

QList<TextMatch> findMatches(const QString &text, const QString &needle, bool caseSensitive, bool regex)
{
    QList<TextMatch> out;
    if (needle.isEmpty())
        return out;
    if (regex) {
        // "^" and "$" mean the start and end of a line, as in other editors.
        QRegularExpression::PatternOptions options = QRegularExpression::MultilineOption;
        if (!caseSensitive)
            options |= QRegularExpression::CaseInsensitiveOption;
        QRegularExpression pattern(needle, options);
        if (!pattern.isValid())
            return out;
        auto it = pattern.globalMatch(text);
        while (it.hasNext() && out.size() < kMaxTextMatches) {
            const QRegularExpressionMatch m = it.next();
            if (m.capturedLength() > 0)
                out.append({int(m.capturedStart()), int(m.capturedLength())});
        }
        return out;
    }
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    qsizetype at = text.indexOf(needle, 0, cs);
    while (at >= 0 && out.size() < kMaxTextMatches) {
        out.append({int(at), int(needle.size())});
        at = text.indexOf(needle, at + needle.size(), cs);
    }
    return out;
}

int stepMatch(int current, int count, bool forward)
{
    if (count <= 0)
        return -1;
    if (current < 0 || current >= count)
        return forward ? 0 : count - 1;
    return forward ? (current + 1) % count : (current + count - 1) % count;
}

int matchAtOrAfter(const QList<TextMatch> &matches, int position)
{
    if (matches.isEmpty())
        return -1;
    const auto it = std::lower_bound(matches.begin(), matches.end(), position,
                                     [](const TextMatch &m, int p) { return m.start < p; });
    return it == matches.end() ? 0 : int(it - matches.begin());
}

QString matchCountText(int current, int count)
{
    if (count <= 0 || current < 0)
        return Messages::text(QStringLiteral("none"));
    return QStringLiteral("%1/%2").arg(current + 1).arg(count);
}

QStringList editorMenuEntries(bool hasSelection, bool readOnly, bool textEmpty, bool allSelected)
{
    QStringList out;
    if (hasSelection)
        out << QStringLiteral("copy");
    if (!readOnly)
        out << QStringLiteral("paste");
    if (hasSelection && !readOnly)
        out << QStringLiteral("cut");
    if (!textEmpty && !allSelected)
        out << QStringLiteral("selectAll");
    return out;
}

QString importUrlError(const QString &text)
{
    const QString value = Messages::text(QStringLiteral("value"));
    if (text.isEmpty())
        return Messages::format(QStringLiteral("emptyTip"), {value});
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool known = scheme == u"http" || scheme == u"https" || scheme == u"ftp";
    if (!url.isValid() || !known || url.host().isEmpty())
        return Messages::format(QStringLiteral("urlTip"), {value});
    return {};
}

Result<QString> decodeStrictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return Result<QString>::error(Messages::text(QStringLiteral("notUtf8")), QStringLiteral("not_utf8"));
    return Result<QString>::success(std::move(text));
}

TextEditSpan editBetween(QStringView before, QStringView after)
{
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype head = 0;
    while (head < shorter && before[head] == after[head])
        ++head;
    qsizetype tail = 0;
    while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    return {int(head), int(before.size() - head - tail), after.mid(head, after.size() - head - tail).toString()};
}

int lineIndent(QStringView line)
{
    for (qsizetype i = 0; i < line.size(); ++i)
        if (line[i] != u' ' && line[i] != u'\t')
            return int(i);
    return -1;
}

} // namespace qv
