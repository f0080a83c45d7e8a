/*
 * Works on plain text and line numbers, without a document. findMatches lists matches by ascending
 * start, which the binary search in matchesBefore relies on; stepMatch then moves by index.
 * foldEnd and bracketFoldEnd compute a last line of the kind FoldMap::fold takes. FoldMap keeps
 * the folds in m_folds and derives from them m_runs, the merged hidden lines. Its line and row
 * queries read only the runs, so a change to the folds must be followed by an update of the runs.
 */
#include "code_editor_logic.h"
#include "code_highlight.h"

#include "ui/controls/frame_texts.h"

#include "model/messages.h"
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>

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
            // Empty matches do not count towards the limit either: "a*" in "baa" lists only the
            // match at 1 with length 2.
            if (m.capturedLength() > 0)
                out.append({int(m.capturedStart()), int(m.capturedLength())});
        }
        return out;
    }
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    qsizetype at = text.indexOf(needle, 0, cs);
    while (at >= 0 && out.size() < kMaxTextMatches) {
        out.append({int(at), int(needle.size())});
        // Going on behind the match keeps matches apart: "aa" in "aaaa" is found at 0 and 2, not
        // at 1.
        at = text.indexOf(needle, at + needle.size(), cs);
    }
    return out;
}

int stepMatch(int current, int count, bool forward)
{
    if (count <= 0)
        return -1;
    // An index past the end, as after a search that found fewer, is treated like no current match.
    if (current < 0 || current >= count)
        return forward ? 0 : count - 1;
    // `count` is added first because % keeps a negative sign: from 0 of 7 backward, (0 + 7 - 1) %
    // 7 is 6.
    return forward ? (current + 1) % count : (current + count - 1) % count;
}

int matchesBefore(const QList<TextMatch> &matches, int position)
{
    // For starts 2, 5, 9 and position 5 this is 1, which is also the index of the first match at
    // or after 5.
    return int(std::lower_bound(matches.begin(), matches.end(), position,
                                [](const TextMatch &m, int p) { return m.start < p; })
               - matches.begin());
}

int matchAtOrAfter(const QList<TextMatch> &matches, int position)
{
    if (matches.isEmpty())
        return -1;
    const int before = matchesBefore(matches, position);
    // All matches start before the position, so the search wraps to the first.
    return before == matches.size() ? 0 : before;
}

QString matchCountText(int current, int count)
{
    if (count <= 0)
        return Messages::text(QStringLiteral("none"));
    if (current < 0)
        return QStringLiteral("\u2013/%1").arg(count);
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

QString lineBreakKeepingIndent(QStringView text, int position)
{
    // The loop below reads characters up to `position`, so it must lie within the text.
    position = std::clamp(position, 0, int(text.size()));
    const int lineStart = int(text.left(position).lastIndexOf(u'\n')) + 1;
    int end = lineStart;
    // In "a\n    b" at position 4 the line starts at 2 and the loop stops at 4, so the new line
    // gets two of the four blanks.
    while (end < position && (text[end] == u' ' || text[end] == u'\t'))
        ++end;
    return u'\n' + text.mid(lineStart, end - lineStart).toString();
}

QString importUrlError(const QString &text)
{
    return ui::urlError(text, Messages::text(QStringLiteral("value")));
}

Result<QString> decodeStrictUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes an error; otherwise the decoder
    // would hold it back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return Result<QString>::error(Messages::text(QStringLiteral("notUtf8")), QStringLiteral("not_utf8"));
    return Result<QString>::success(std::move(text));
}

namespace {
// The shortest span, by the common start and end.
TextEditSpan shortestEdit(QStringView before, QStringView after)
{
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype head = 0;
    while (head < shorter && before[head] == after[head])
        ++head;
    qsizetype tail = 0;
    // The common end may not reach into the common start. From "aa" to "aaa" the head is 2, which
    // leaves 0 for the tail, so the edit is "a" inserted at 2.
    while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    return {int(head), int(before.size() - head - tail), after.mid(head, after.size() - head - tail).toString()};
}
} // namespace

TextEditSpan editBetween(QStringView before, QStringView after, int cursor)
{
    TextEditSpan span = shortestEdit(before, after);
    // Only a pure insertion or a pure deletion is moved to the cursor; a replacement stays as
    // found.
    if (cursor < 0 || (span.removed > 0 && !span.inserted.isEmpty()))
        return span;
    // After typing the cursor stands behind the new text, after a deletion at its place. For "aa"
    // to "aaa" with the cursor at 1, start becomes 0 instead of 2, and the checks below confirm
    // that it gives the same text.
    const int start = span.inserted.isEmpty() ? cursor : cursor - int(span.inserted.size());
    if (start == span.start || start < 0 || start + span.removed > before.size())
        return span;
    // The same edit at the cursor's place must give the same text.
    if (before.left(start) != after.left(start)
        || before.mid(start + span.removed) != after.mid(start + span.inserted.size())
        || after.mid(start, span.inserted.size()) != span.inserted)
        return span;
    span.start = start;
    return span;
}

int lineIndent(QStringView line)
{
    for (qsizetype i = 0; i < line.size(); ++i)
        if (line[i] != u' ' && line[i] != u'\t')
            return int(i);
    return -1;
}

int foldEnd(QStringView text, qsizetype lineStart, int line)
{
    const auto lineFrom = [&](qsizetype start) {
        const qsizetype end = text.indexOf(u'\n', start);
        return text.mid(start, (end < 0 ? text.size() : end) - start);
    };
    if (lineStart < 0 || lineStart > text.size())
        return -1;
    const int indent = lineIndent(lineFrom(lineStart));
    if (indent < 0)
        return -1;
    // Blank lines inside count, trailing ones stay shown.
    int last = -1;
    int at = line;
    for (qsizetype end = text.indexOf(u'\n', lineStart); end >= 0; end = text.indexOf(u'\n', end + 1)) {
        ++at;
        const int inner = lineIndent(lineFrom(end + 1));
        if (inner < 0)
            continue;
        if (inner <= indent)
            break;
        last = at;
    }
    return last;
}

namespace {

struct Bracket {
    int column;
    QChar ch;
};

bool opensBlock(QChar c) { return c == u'{' || c == u'[' || c == u'('; }
bool closesBlock(QChar c) { return c == u'}' || c == u']' || c == u')'; }

// The brackets of `line` outside its strings, quoted keys and comments, in order.
std::vector<Bracket> codeBrackets(CodeLanguage language, QStringView line, int &state)
{
    // `state` carries over from line to line, so callers must pass the lines in order and each one
    // once.
    const QList<CodeToken> tokens = tokenizeLine(language, line, state);
    std::vector<Bracket> out;
    qsizetype token = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!opensBlock(c) && !closesBlock(c))
            continue;
        // Columns and tokens both only move forward, which needs the tokens in order. In a("(")
        // with a string token at 2 of length 3, the brackets at 1 and 5 count and the one at 3
        // does not.
        while (token < tokens.size() && tokens[token].start + tokens[token].length <= i)
            ++token;
        // Brackets are no tokens: one inside a token is text (a string, a
        // quoted key, a comment).
        const bool quoted = token < tokens.size() && tokens[token].start <= i;
        if (!quoted)
            out.push_back({int(i), c});
    }
    return out;
}

// How many brackets stay open at the end of a line.
int openAtEnd(const std::vector<Bracket> &brackets)
{
    // A closing bracket with nothing open belongs to an earlier line and is ignored, so "} else {"
    // leaves 1 open. Only nesting is counted, not the kind of bracket.
    int open = 0;
    for (const Bracket &b : brackets) {
        if (opensBlock(b.ch))
            ++open;
        else if (open > 0)
            --open;
    }
    return open;
}

// The column where the `depth` brackets open before this line are all
// closed, -1 when they are not; `depth` follows the line.
int closingColumn(const std::vector<Bracket> &brackets, int &depth)
{
    // `depth` must be at least 1 on entry, or a closing bracket would take it below zero without
    // meeting the test. The rest of the line after the closing bracket is not looked at.
    for (const Bracket &b : brackets) {
        if (opensBlock(b.ch))
            ++depth;
        else if (--depth == 0)
            return b.column;
    }
    return -1;
}

// Whether only blanks and closing brackets stand before `column`.
bool startsClosing(QStringView line, int column)
{
    for (int i = 0; i < column; ++i)
        if (line[i] != u' ' && line[i] != u'\t' && !closesBlock(line[i]))
            return false;
    return true;
}

} // namespace

int bracketFoldEnd(CodeLanguage language, QStringView text, qsizetype lineStart, int line, int state)
{
    const auto lineFrom = [&](qsizetype start) {
        const qsizetype end = text.indexOf(u'\n', start);
        return text.mid(start, (end < 0 ? text.size() : end) - start);
    };
    if (lineStart < 0 || lineStart > text.size())
        return -1;
    int depth = openAtEnd(codeBrackets(language, lineFrom(lineStart), state));
    if (depth == 0)
        return -1;
    int lastFilled = -1;
    int at = line;
    for (qsizetype end = text.indexOf(u'\n', lineStart); end >= 0; end = text.indexOf(u'\n', end + 1)) {
        ++at;
        const QStringView inner = lineFrom(end + 1);
        const int column = closingColumn(codeBrackets(language, inner, state), depth);
        if (column >= 0) {
            const int last = startsClosing(inner, column) ? at - 1 : at;
            return last > line ? last : -1;
        }
        if (lineIndent(inner) >= 0)
            lastFilled = at;
    }
    // Reached when the brackets never close; still -1 if only blank lines follow.
    return lastFilled;
}

bool opensBracketFold(CodeLanguage language, QStringView line, const QStringView *next, int state)
{
    int depth = openAtEnd(codeBrackets(language, line, state));
    if (depth == 0 || !next)
        return false;
    // A next line that begins by closing all that is open would stay shown, so there is nothing to
    // hide and no marker.
    const int column = closingColumn(codeBrackets(language, *next, state), depth);
    return column < 0 || !startsClosing(*next, column);
}

double offsetShowing(double offset, double size, double start, double end, double margin, double contentSize)
{
    if (size <= 0)
        return offset;
    // The start is tested first, so it wins when the range is longer than the view. With offset 0,
    // size 100, margin 10 and the range 150 to 160, the end decides and the offset becomes 70.
    double to = offset;
    if (start < offset + margin)
        to = start - margin;
    else if (end > offset + size - margin)
        to = end + margin - size;
    // The inner maximum keeps the upper bound at 0 for content shorter than the view, as
    // std::clamp needs ordered bounds.
    return std::clamp(to, 0.0, std::max(0.0, contentSize - size));
}

bool FoldMap::fold(int line, int last)
{
    if (last <= line || line < 0 || isHidden(line))
        return false;
    // Folding a line again replaces its end. Folds inside the new block stay in the map and are
    // still folded when the outer one opens.
    m_folds[line] = last;
    rebuildRuns();
    return true;
}

bool FoldMap::unfold(int line)
{
    if (m_folds.erase(line) == 0)
        return false;
    rebuildRuns();
    return true;
}

void FoldMap::clear()
{
    m_folds.clear();
    m_runs.clear();
}

void FoldMap::rebuildRuns()
{
    m_runs.clear();
    int hidden = 0;
    // The map yields opening lines in ascending order, so a fold can only meet the latest run.
    // Folds 2 to 5, 3 to 4 and 8 to 10 give the runs {3, 5, 0} and {9, 10, 3}.
    for (const auto &[line, last] : m_folds) {
        // True when the opening line is itself hidden, the run's last line included. A fold
        // opening just below the run starts a new one, so at least one shown line lies between two
        // runs.
        if (!m_runs.empty() && line + 1 <= m_runs.back().last + 1) {
            // Nested in (or touching) the run before.
            if (last > m_runs.back().last) {
                hidden += last - m_runs.back().last;
                m_runs.back().last = last;
            }
            continue;
        }
        m_runs.push_back({line + 1, last, hidden});
        hidden += last - line;
    }
}

namespace {
// The last run starting at or before `line`, or end.
template <class Runs>
auto runAtOrBefore(const Runs &runs, int line)
{
    auto it = std::upper_bound(runs.begin(), runs.end(), line, [](int l, const auto &run) { return l < run.first; });
    return it == runs.begin() ? runs.end() : std::prev(it);
}
} // namespace

bool FoldMap::isHidden(int line) const
{
    const auto it = runAtOrBefore(m_runs, line);
    return it != m_runs.end() && line <= it->last;
}

int FoldMap::shownLine(int line) const
{
    const auto it = runAtOrBefore(m_runs, line);
    // The line before a run is shown, because runs never touch.
    return it != m_runs.end() && line <= it->last ? it->first - 1 : line;
}

int FoldMap::hiddenCount() const
{
    // The last run already counts the lines hidden before it: {9, 10, 3} gives 3 + 10 - 9 + 1 = 5.
    return m_runs.empty() ? 0 : m_runs.back().hiddenBefore + m_runs.back().last - m_runs.back().first + 1;
}

int FoldMap::rowOfLine(int line) const
{
    line = shownLine(line);
    const auto it = runAtOrBefore(m_runs, line);
    if (it == m_runs.end())
        return line;
    return line - it->hiddenBefore - (it->last - it->first + 1);
}

int FoldMap::lineOfRow(int row) const
{
    // The runs that start at or before the row's line: the row plus the
    // lines they hide.
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), row,
                               [](int r, const Run &run) { return r < run.first - run.hiddenBefore; });
    if (it == m_runs.begin())
        return row;
    --it;
    return row + it->hiddenBefore + (it->last - it->first + 1);
}

std::pair<int, int> FoldMap::nextHiddenRun(int line) const
{
    const auto it = std::upper_bound(m_runs.begin(), m_runs.end(), line,
                                     [](int l, const Run &run) { return l < run.first; });
    if (it == m_runs.end())
        return {-1, -1};
    return {it->first, it->last};
}

bool FoldMap::reveal(int first, int last)
{
    bool changed = false;
    for (auto it = m_folds.begin(); it != m_folds.end();) {
        // A fold hides the lines after its opening one, so revealing just that line leaves it
        // folded. With folds 2 to 9 and 4 to 6, revealing 5 opens both and revealing 8 only the
        // outer.
        if (it->first < last && it->second >= first && it->first + 1 <= last) {
            it = m_folds.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed)
        rebuildRuns();
    return changed;
}

bool FoldMap::applyEdit(int first, int last, int delta)
{
    if (m_folds.empty())
        return false;
    // Built apart so that shifted opening lines cannot collide with ones still in the old
    // numbering.
    std::map<int, int> moved;
    bool opened = false;
    for (const auto &[line, end] : m_folds) {
        if (end < first) {
            moved.emplace(line, end);
        } else if (line > last) {
            moved.emplace(line + delta, end + delta);
        } else if (first == line && last == line && delta == 0) {
            moved.emplace(line, end); // typed in the opening line
        } else {
            opened = true; // the edit reaches the block
        }
    }
    m_folds = std::move(moved);
    // Needed even when no fold opened, since moved folds shift their runs.
    rebuildRuns();
    return opened;
}

} // namespace qv
