/*
 * Splits a text at grapheme boundaries into emoji and other runs, then uses those runs both to
 * write rich text and to measure it, so the two agree on which characters take the emoji font.
 * Fitting lays out candidate texts with QTextLayout and, when the whole is too long, searches for
 * the longest start that fits with an ellipsis. Nothing is kept between calls.
 */
#include "ui/controls/emoji_text.h"

#include <algorithm>

#include <QTextBoundaryFinder>
#include <QTextLayout>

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
        // These count anywhere in the cluster, the default ranges only at its start: 1 followed by
        // U+FE0F and U+20E3 is an emoji through its second code point, while a lone 1 is not.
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
            // With "Hi", a flag and "!", the flag spans UTF-16 positions 2 to 6: "Hi" is flushed
            // first, then the flag, and plainStart moves to 6, so "!" is left for the end.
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

namespace {

// The text's lines at `width` (all on one when `wrap` is off) and the widest.
struct Laid {
    int lines = 0;
    double widest = 0;
};

Laid layOut(const QString &text, const QFont &font, const QString &emojiFamily, double width, bool wrap)
{
    QTextLayout layout(text, font);
    QList<QTextLayout::FormatRange> formats;
    qsizetype at = 0;
    for (const TextRun &run : emojiRuns(text)) {
        if (run.emoji) {
            QTextCharFormat emoji;
            emoji.setFontFamilies(QStringList{emojiFamily});
            formats.append({int(at), int(run.text.size()), emoji});
        }
        // Format ranges count UTF-16 units, and the runs joined give the text back without gaps,
        // so adding up their sizes gives each run's start.
        at += run.text.size();
    }
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    Laid laid;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(wrap ? width : 1e9);
        ++laid.lines;
        // The natural width is what the text takes up; width() would only give back the line width
        // set above.
        laid.widest = std::max(laid.widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return laid;
}

} // namespace

EmojiFit fitEmojiText(const QString &text, const QFont &font, const QString &emojiFamily, double width, int maxLines)
{
    EmojiFit fit;
    fit.richText = emojiRichText(text, emojiFamily);
    if (width <= 0 || text.isEmpty())
        return fit;
    const bool wrap = maxLines > 1;
    // A pixel of room for the rich text's own layout, which rounds apart.
    const double room = width - 1;
    const auto fits = [&](const QString &candidate) {
        const Laid laid = layOut(candidate, font, emojiFamily, room, wrap);
        // The width counts even when wrapping, as a single character wider than the room cannot be
        // broken.
        return laid.lines <= std::max(1, maxLines) && laid.widest <= room;
    };
    if (fits(text))
        return fit;
    QList<qsizetype> cuts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The end of the text is left out, since the whole has already failed to fit.
    while (finder.toNextBoundary() != -1 && finder.position() < text.size())
        cuts.append(finder.position());
    const QString ellipsis(QChar(0x2026));
    const auto shortened = [&](qsizetype cut) { return text.left(cut).trimmed() + ellipsis; };
    // The longest start that fits, by halving; none fits: the ellipsis alone.
    qsizetype low = 0;
    qsizetype high = cuts.size();
    while (low < high) {
        // low counts the cuts known to fit. Rounding up keeps mid at 1 or more and lets low move:
        // with five cuts of which four fit, mid goes 3, 5, 4 and cuts[3] is taken.
        const qsizetype mid = (low + high + 1) / 2;
        if (fits(shortened(cuts[mid - 1])))
            low = mid;
        else
            high = mid - 1;
    }
    fit.truncated = true;
    fit.richText = emojiRichText(low > 0 ? shortened(cuts[low - 1]) : ellipsis, emojiFamily);
    return fit;
}

double emojiTextWidth(const QString &text, const QFont &font, const QString &emojiFamily)
{
    return layOut(text, font, emojiFamily, 0, false).widest;
}

} // namespace qv::ui
