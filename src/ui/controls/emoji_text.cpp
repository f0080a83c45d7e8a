#include "ui/controls/emoji_text.h"

#include <QTextBoundaryFinder>

namespace qv::ui {

namespace {

// Code points drawn as emoji on their own (the pictographic blocks and the
// regional indicators of flags). Symbols outside these (©, ↔, digits) are
// emoji only with a presentation selector or as keycaps.
bool emojiByDefault(char32_t c)
{
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2300 && c <= 0x23FF) ||
           (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F1E6 && c <= 0x1F1FF) || c == 0x3030 || c == 0x303D ||
           c == 0x3297 || c == 0x3299 || (c >= 0xE0020 && c <= 0xE007F);
}

bool isEmojiCluster(QStringView cluster)
{
    bool first = true;
    for (char32_t c : cluster.toUcs4()) {
        if (c == 0xFE0F || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF))
            return true; // presentation selector, keycap, skin tone
        if (first && emojiByDefault(c))
            return true;
        first = false;
    }
    return false;
}

} // namespace

QList<TextRun> emojiRuns(const QString &text)
{
    QList<TextRun> runs;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    qsizetype plainStart = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        const QStringView cluster = QStringView(text).mid(start, end - start);
        if (isEmojiCluster(cluster)) {
            if (start > plainStart)
                runs.append({text.mid(plainStart, start - plainStart), false});
            runs.append({cluster.toString(), true});
            plainStart = end;
        }
        start = end;
    }
    if (plainStart < text.size())
        runs.append({text.mid(plainStart), false});
    return runs;
}

QString emojiRichText(const QString &text, const QString &emojiFamily)
{
    QString out;
    for (const TextRun &run : emojiRuns(text)) {
        if (run.emoji)
            out += QStringLiteral("<span style=\"font-family:'%1'\">%2</span>").arg(emojiFamily, run.text.toHtmlEscaped());
        else
            out += run.text.toHtmlEscaped();
    }
    return out;
}

} // namespace qv::ui
