#pragma once
// Names of groups and nodes carry emoji (flags, symbols). The text is cut
// into runs so that every emoji sequence is drawn in the colour-emoji font
// while the rest keeps the caller's font.

#include <QFont>
#include <QList>
#include <QString>

namespace qv::ui {

struct TextRun {
    QString text;
    bool emoji = false;
    friend bool operator==(const TextRun &, const TextRun &) = default;
};

// One run per emoji sequence (a flag, a keycap, a joined family, a symbol
// with its presentation selector or skin tone) and one per stretch of other
// text between them; an empty text has no runs.
[[nodiscard]] QList<TextRun> emojiRuns(const QString &text);
// The text as rich text with each emoji run in `emojiFamily`; plain text is
// escaped. Text without emoji comes back escaped and otherwise unchanged.
[[nodiscard]] QString emojiRichText(const QString &text, const QString &emojiFamily);

// The text laid out in `font` with its emoji runs in `emojiFamily`, fitted
// to `maxLines` lines of `width` (one line: no wrapping): `richText` is the
// whole text when it fits, otherwise the longest start of it, cut between
// characters as the reader sees them (never inside an emoji sequence), that
// fits with an ellipsis after it. A width of 0 or less fits everything.
struct EmojiFit {
    QString richText;
    bool truncated = false;
};
[[nodiscard]] EmojiFit fitEmojiText(const QString &text, const QFont &font, const QString &emojiFamily, double width,
                                    int maxLines);
// The whole text's width on one line, laid out as fitEmojiText lays it out.
[[nodiscard]] double emojiTextWidth(const QString &text, const QFont &font, const QString &emojiFamily);

} // namespace qv::ui
