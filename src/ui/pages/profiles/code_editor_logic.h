#pragma once
// The code editor's rules that need no document: search matches and moving
// between them, the context menu's entries, the import address check and
// the strict UTF-8 reading of imported bytes, the edit a window of lines
// went through and where folds open.
#include "model/result.h"
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

namespace qv {

enum class CodeLanguage; // code_highlight.h

struct TextMatch {
    int start = 0;
    int length = 0;
    friend bool operator==(const TextMatch &, const TextMatch &) = default;
};

// The most matches one search lists; a search of a huge text for "e" stops there.
inline constexpr int kMaxTextMatches = 100000;

// Non-overlapping matches of `needle` in `text`, in order. As a regular
// expression an invalid pattern finds nothing and empty matches are skipped.
[[nodiscard]] QList<TextMatch> findMatches(const QString &text, const QString &needle, bool caseSensitive, bool regex);

// The match after (`forward`) or before `current` among `count`, wrapping
// around; -1 when there are none. From -1 forward is the first match.
[[nodiscard]] int stepMatch(int current, int count, bool forward);

// The first match at or after `position` (wrapping to the first), -1 when none.
[[nodiscard]] int matchAtOrAfter(const QList<TextMatch> &matches, int position);

// How many matches start before `position`.
[[nodiscard]] int matchesBefore(const QList<TextMatch> &matches, int position);

// "2/7"; "–/7" while none of them is the current one; the "none" text
// without matches.
[[nodiscard]] QString matchCountText(int current, int count);

// The context menu's entries ("copy", "paste", "cut", "selectAll") in order.
[[nodiscard]] QStringList editorMenuEntries(bool hasSelection, bool readOnly, bool textEmpty, bool allSelected);

// The import dialog's check: empty, or not an http, https or ftp URL with a host.
[[nodiscard]] QString importUrlError(const QString &text);
// What Return types at `position` of `text`: a line break and the blanks
// (spaces and tabs) the line starts with, as far as they lie before
// `position`, so the new line keeps the indentation.
[[nodiscard]] QString lineBreakKeepingIndent(QStringView text, int position);

// `bytes` as UTF-8, refusing malformed input with a message saying so.
[[nodiscard]] Result<QString> decodeStrictUtf8(const QByteArray &bytes);

// What turned `before` into `after`: the characters [start, start + removed)
// of `before` were replaced by `inserted` (the shortest such span, found by
// the common start and end).
struct TextEditSpan {
    int start = 0;
    int removed = 0;
    QString inserted;
    friend bool operator==(const TextEditSpan &, const TextEditSpan &) = default;
};
// A text typed or deleted beside equal characters fits more than one
// place; `cursor` (where the cursor stands after the edit, -1 when not
// known) picks the one the edit was made at.
[[nodiscard]] TextEditSpan editBetween(QStringView before, QStringView after, int cursor = -1);

// Columns of leading blanks (a tab counts as one); -1 for a blank line.
[[nodiscard]] int lineIndent(QStringView line);

// A fold opens on a line when the next non-blank line is indented deeper;
// it holds the lines up to the last non-blank one before a line indented as
// little as the opening one. `nextIndent` is that next line's indent (-1
// when there is none).
[[nodiscard]] inline bool opensFold(int indent, int nextIndent) { return indent >= 0 && nextIndent > indent; }

// The last line of the fold opening on `line` of `text`, whose first
// character is at `lineStart`; -1 when none opens there.
[[nodiscard]] int foldEnd(QStringView text, qsizetype lineStart, int line);

// Bracketed code (JavaScript, JSON) folds by its brackets, wherever its
// lines are indented: a fold opens on a line that leaves a bracket ("{",
// "[" or "(", outside strings and comments) open and holds the lines up to
// the one that closes it, that line too unless it starts with the closing
// brackets (a lone "}" stays shown). Unclosed, it runs to the last line
// that is not blank. `state` is the tokenizer's state before the line
// (code_highlight.h).
[[nodiscard]] int bracketFoldEnd(CodeLanguage language, QStringView text, qsizetype lineStart, int line, int state);
// Whether a fold opens on `line` (the gutter's marker), from the line and
// the one after it (`next`, none at the end of the text).
[[nodiscard]] bool opensBracketFold(CodeLanguage language, QStringView line, const QStringView *next, int state);

// The scroll offset that brings [start, end) into a view `size` long
// scrolled to `offset`, `margin` clear of the edge it comes in at, moving
// as little as that takes, within [0, contentSize - size].
[[nodiscard]] double offsetShowing(double offset, double size, double start, double end, double margin,
                                   double contentSize);

// Which lines folded blocks hide, and the rows left on screen. A fold is
// kept by its opening line (which stays shown) and its last line; folds
// nest. Row r is the r-th line that no fold hides.
class FoldMap {
public:
    // Hides the lines (line, last]; false when nothing would be hidden or the
    // opening line is itself hidden.
    bool fold(int line, int last);
    bool unfold(int line);
    void clear();
    [[nodiscard]] bool isEmpty() const { return m_folds.empty(); }
    [[nodiscard]] bool isFolded(int line) const { return m_folds.count(line) > 0; }
    [[nodiscard]] bool isHidden(int line) const;
    // The shown line at or before `line` (a hidden line's fold opening).
    [[nodiscard]] int shownLine(int line) const;
    [[nodiscard]] int hiddenCount() const;
    [[nodiscard]] int rowOfLine(int line) const;
    [[nodiscard]] int lineOfRow(int row) const;
    // The first hidden line after `line` and the last line of its hidden
    // run, or {-1, -1}.
    [[nodiscard]] std::pair<int, int> nextHiddenRun(int line) const;
    // Opens every fold that hides a line of [first, last]; whether any did.
    bool reveal(int first, int last);
    // The lines [first, last] were replaced by lines that end `delta` lines
    // lower. Folds below move; a fold the edit reaches opens, except for an
    // edit inside its opening line that keeps the line count. Whether one
    // opened.
    bool applyEdit(int first, int last, int delta);

private:
    void rebuildRuns();
    // Opening line -> last hidden line.
    std::map<int, int> m_folds;
    // The hidden lines as disjoint runs in order, with the hidden lines
    // before each.
    struct Run {
        int first;
        int last;
        int hiddenBefore;
    };
    std::vector<Run> m_runs;
};

} // namespace qv
