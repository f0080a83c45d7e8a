/*
 * Splits source text into coloured tokens one line at a time and paints them through Qt's
 * QSyntaxHighlighter. Each tokenizer takes a line plus an integer state left by the line above,
 * and overwrites that integer with what the next line must start from. The integer's meaning
 * depends on the language: in YAML it is the smallest indent still belonging to an open block
 * scalar, in JavaScript it marks an open comment or template string, and JSON leaves it at 0. The
 * highlighter picks each block's starting state from an initial value, a table of gaps or the
 * previous block, so lines must be processed top to bottom.
 */
#include "code_highlight.h"

#include <QSet>
#include <QTextBlock>
#include <QTextDocument>

namespace qv {

// YAML is the fallback: an empty or unrecognised name lands there too, so a new language needs its
// own test above the last return.
CodeLanguage codeLanguageFromName(const QString &name)
{
    if (name.compare(QLatin1String("javascript"), Qt::CaseInsensitive) == 0)
        return CodeLanguage::javaScript;
    if (name.compare(QLatin1String("json"), Qt::CaseInsensitive) == 0)
        return CodeLanguage::json;
    return CodeLanguage::yaml;
}

namespace {

bool isWordChar(QChar c)
{
    // The dollar sign counts because JavaScript identifiers may contain it; without it, `$if`
    // would yield the keyword `if`.
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

// End (exclusive) of the quoted text opening at `from`; a missing close
// quote runs to the end of the line. YAML single quotes escape by doubling.
int quotedEnd(QStringView line, int from, bool doubledQuoteEscapes)
{
    const QChar quote = line[from];
    int i = from + 1;
    while (i < line.size()) {
        const QChar c = line[i];
        if (c == u'\\' && !doubledQuoteEscapes) {
            // Skips the escaped character as well, so `\"` does not close the text. A backslash in
            // last place pushes i past the end, which is why the fall-through returns the line
            // size and not i.
            i += 2;
            continue;
        }
        if (c == quote) {
            // In `'a''b'` the quotes at 2 and 3 are taken as a pair, and the one at 5 closes,
            // giving 6.
            if (doubledQuoteEscapes && i + 1 < line.size() && line[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return int(line.size());
}

// End of a number starting at `from`, or `from` when none starts there.
int numberEnd(QStringView line, int from)
{
    int i = from;
    if (i < line.size() && (line[i] == u'-' || line[i] == u'+'))
        ++i;
    const int digitsFrom = i;
    if (i + 1 < line.size() && line[i] == u'0' && (line[i + 1] == u'x' || line[i + 1] == u'X')) {
        i += 2;
        while (i < line.size() && (line[i].isDigit() || QStringView(u"abcdefABCDEF").contains(line[i])))
            ++i;
    } else {
        while (i < line.size() && (line[i].isDigit() || line[i] == u'.' || line[i] == u'_'))
            ++i;
        // An exponent is taken only if a digit follows it: `1e-5` is consumed whole, while `1e`
        // ends after the 1 and leaves the letter to the caller.
        if (i > digitsFrom && i < line.size() && (line[i] == u'e' || line[i] == u'E')) {
            int j = i + 1;
            if (j < line.size() && (line[j] == u'-' || line[j] == u'+'))
                ++j;
            if (j < line.size() && line[j].isDigit()) {
                i = j;
                while (i < line.size() && line[i].isDigit())
                    ++i;
            }
        }
    }
    // Rejects a lone sign and forms such as `.5`, whose first character after the sign is no
    // digit. The first test must come first: it keeps digitsFrom from being read when it equals
    // the line size.
    if (i == digitsFrom || !line[digitsFrom].isDigit())
        return from;
    return i;
}

// ---- YAML --------------------------------------------------------------------

// Compared in place: a long flow line holds thousands of words, and a
// copy of each (to look it up in a set) cost more than the rest of the line.
bool isYamlKeyword(QStringView word)
{
    // "false" is the longest entry, at five characters; a longer keyword added below would need
    // this bound raised.
    if (word.size() > 5)
        return false;
    for (const char16_t *keyword : {u"true", u"false", u"null", u"True", u"False", u"Null", u"TRUE", u"FALSE",
                                    u"NULL", u"yes", u"no", u"~"})
        if (word == QStringView(keyword))
            return true;
    return false;
}

// The colon that ends a plain key in [from, end): followed by a space or the
// end of the line, outside quotes and flow brackets; -1 when none.
int yamlKeyColon(QStringView line, int from)
{
    for (int i = from; i < line.size(); ++i) {
        const QChar c = line[i];
        // A hash opens a comment only at the start or after whitespace, so `a#b: 1` still has the
        // key `a#b`.
        if (c == u'#' && (i == from || line[i - 1].isSpace()))
            return -1;
        if (c == u'"' || c == u'\'') {
            if (i != from)
                return -1; // a quote inside a plain scalar: a value, not a key
            // Steps back one because the loop's own increment then lands just past the closing
            // quote, where the colon of `"a: b": 1` can be found without stopping at the one
            // inside the quotes.
            i = quotedEnd(line, i, c == u'\'') - 1;
            continue;
        }
        if (c == u'{' || c == u'[')
            return -1;
        if (c == u':' && (i + 1 == line.size() || line[i + 1].isSpace()))
            return i;
    }
    return -1;
}

// Tokens of a YAML value (or flow collection) in [from, end).
void yamlValue(QStringView line, int from, QList<CodeToken> &out)
{
    int i = from;
    while (i < line.size()) {
        const QChar c = line[i];
        if (c.isSpace() || c == u',' || c == u'[' || c == u']' || c == u'{' || c == u'}' || (c == u'-' && i + 1 < line.size() && line[i + 1].isSpace())) {
            ++i;
            continue;
        }
        if (c == u'#' && (i == 0 || line[i - 1].isSpace())) {
            out.append({i, int(line.size()) - i, TokenKind::comment});
            return;
        }
        if (c == u'"' || c == u'\'') {
            const int end = quotedEnd(line, i, c == u'\'');
            int after = end;
            while (after < line.size() && line[after] == u' ')
                ++after;
            // Unlike a plain word, a quoted one needs no space after the colon to count as a key,
            // so `{"a":1}` marks `"a"` as a key.
            const bool key = after < line.size() && line[after] == u':';
            out.append({i, end - i, key ? TokenKind::key : TokenKind::string});
            i = end;
            continue;
        }
        // A word: up to a flow delimiter, ": " or " #".
        int end = i;
        // Spaces do not end a word, so `5 apples` is one word. It then fails the number test
        // below, since the number ends before the word does.
        while (end < line.size()) {
            const QChar d = line[end];
            if (d == u',' || d == u']' || d == u'}' || d == u'[' || d == u'{')
                break;
            if (d == u':' && (end + 1 == line.size() || line[end + 1].isSpace()))
                break;
            if (d == u'#' && end > i && line[end - 1].isSpace())
                break;
            ++end;
        }
        int wordEnd = end;
        while (wordEnd > i && line[wordEnd - 1].isSpace())
            --wordEnd;
        const QStringView word = line.mid(i, wordEnd - i);
        // Tested before anchors and scalars, so a word followed by its colon is a key even when it
        // reads `true` or `42`.
        if (end < line.size() && line[end] == u':') {
            out.append({i, wordEnd - i, TokenKind::key});
            i = end + 1;
            continue;
        }
        if (c == u'&' || c == u'*' || c == u'!') {
            int tagEnd = i + 1;
            while (tagEnd < wordEnd && !line[tagEnd].isSpace())
                ++tagEnd;
            out.append({i, tagEnd - i, TokenKind::anchor});
            // Resumes right after the tag and not at the word's end, so in `!!int 42` the 42 is
            // scanned again and coloured as a number.
            i = tagEnd;
            continue;
        }
        if (numberEnd(line, i) == wordEnd)
            out.append({i, wordEnd - i, TokenKind::number});
        else if (isYamlKeyword(word))
            out.append({i, wordEnd - i, TokenKind::keyword});
        // Always moves forward: the checks above have ruled out a delimiter at i, so the word
        // holds at least one character. Plain text gets no token.
        i = end;
    }
}

// Whether the value in [from, end) opens a block scalar: "|" or ">" with
// optional chomping/indent indicators and an optional comment.
bool opensBlockScalar(QStringView line, int from)
{
    int i = from;
    while (i < line.size() && line[i].isSpace())
        ++i;
    if (i >= line.size() || (line[i] != u'|' && line[i] != u'>'))
        return false;
    ++i;
    while (i < line.size() && (line[i] == u'-' || line[i] == u'+' || line[i].isDigit()))
        ++i;
    while (i < line.size() && line[i].isSpace())
        ++i;
    // `|2- # note` passes, while `| text` fails because something other than a comment follows the
    // indicators.
    return i == line.size() || line[i] == u'#';
}

// With `out` null only the state is worked out: what a YAML line leaves for
// the next depends on its key and a block scalar's opening, never on its value.
void tokenizeYaml(QStringView line, int &state, QList<CodeToken> *out)
{
    const auto add = [out](int start, int length, TokenKind kind) {
        if (out)
            out->append({start, length, kind});
    };
    int indent = 0;
    while (indent < line.size() && line[indent] == u' ')
        ++indent;
    const bool blank = indent == line.size();
    if (state > 0) {
        // Blank lines inside a block scalar keep the state, since the scalar may continue below
        // them.
        if (blank)
            return;
        if (indent >= state) {
            add(indent, int(line.size()) - indent, TokenKind::string);
            return;
        }
    }
    // Reached with an open scalar when the line is indented less than it requires; that line ends
    // the scalar and is then tokenized as ordinary YAML.
    state = 0;
    if (blank)
        return;
    if (line[indent] == u'#') {
        add(indent, int(line.size()) - indent, TokenKind::comment);
        return;
    }
    if (line.mid(indent).startsWith(u"---") || line.mid(indent).startsWith(u"...")) {
        return;
    }
    // List markers ("- - key: value") put the key further right.
    int at = indent;
    while (at + 1 < line.size() && line[at] == u'-' && line[at + 1] == u' ') {
        at += 2;
        while (at < line.size() && line[at] == u' ')
            ++at;
    }
    // Needed even when no tokens are wanted, because the key's column decides the state left
    // behind.
    const int colon = yamlKeyColon(line, at);
    if (colon > at) {
        int keyEnd = colon;
        while (keyEnd > at && line[keyEnd - 1].isSpace())
            --keyEnd;
        add(at, keyEnd - at, TokenKind::key);
        if (opensBlockScalar(line, colon + 1)) {
            // Text must sit deeper than its key. For `  run: |` the key is at column 2, so the
            // state is 3 and a following line indented by 2 closes the scalar.
            state = at + 1;
            const int hash = out ? int(line.indexOf(u" #", colon + 1)) : -1;
            if (hash >= 0)
                add(hash + 1, int(line.size()) - hash - 1, TokenKind::comment);
            return;
        }
        if (out)
            yamlValue(line, colon + 1, *out);
        return;
    }
    // Handles a list item that is itself a block scalar, such as `- |`, which leaves state 2.
    // Requiring at > indent also keeps the stored state above 0, the value that means no open
    // scalar.
    if (opensBlockScalar(line, at) && at > indent) {
        state = at;
        return;
    }
    if (out)
        yamlValue(line, at, *out);
}

// ---- JSON --------------------------------------------------------------------

QList<CodeToken> tokenizeJson(QStringView line, int &state)
{
    // No JSON token spans lines here, so whatever state came in is dropped.
    state = 0;
    QList<CodeToken> out;
    int i = 0;
    while (i < line.size()) {
        const QChar c = line[i];
        if (c == u'"') {
            const int end = quotedEnd(line, i, false);
            int after = end;
            while (after < line.size() && line[after].isSpace())
                ++after;
            // Only this line is looked at: a string whose colon stands on the next line is
            // coloured as a value.
            const bool key = after < line.size() && line[after] == u':';
            out.append({i, end - i, key ? TokenKind::key : TokenKind::string});
            i = end;
            continue;
        }
        if (c == u'-' || c.isDigit()) {
            const int end = numberEnd(line, i);
            // A lone minus gives no number and falls through to the increment at the bottom, which
            // keeps the loop moving.
            if (end > i) {
                out.append({i, end - i, TokenKind::number});
                i = end;
                continue;
            }
        }
        if (c.isLetter()) {
            int end = i;
            // Takes the whole run of letters before comparing, so `nullable` is not split into
            // `null` and a rest.
            while (end < line.size() && line[end].isLetter())
                ++end;
            const QStringView word = line.mid(i, end - i);
            if (word == u"true" || word == u"false" || word == u"null")
                out.append({i, end - i, TokenKind::keyword});
            i = end;
            continue;
        }
        ++i;
    }
    return out;
}

// ---- JavaScript --------------------------------------------------------------

bool isJsKeyword(QStringView word)
{
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char *w : {"break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete",
                              "do", "else", "export", "extends", "false", "finally", "for", "function", "if", "import",
                              "in", "instanceof", "let", "new", "null", "of", "return", "super", "switch", "this",
                              "throw", "true", "try", "typeof", "undefined", "var", "void", "while", "with", "yield",
                              "async", "await", "static", "get", "set"})
            set.insert(QString::fromLatin1(w));
        return set;
    }();
    // Most words are no keyword and are told apart without a copy.
    if (word.size() < 2 || word.size() > 10 || !word[0].isLower())
        return false;
    return words.contains(word.toString());
}

// End of a template string part starting at `from` (inside the string);
// sets `closed` when the closing backquote was found.
int templateEnd(QStringView line, int from, bool &closed)
{
    int i = from;
    while (i < line.size()) {
        if (line[i] == u'\\') {
            // An escaped backquote does not close the string; a trailing backslash overshoots, and
            // the line size is returned instead.
            i += 2;
            continue;
        }
        if (line[i] == u'`') {
            closed = true;
            return i + 1;
        }
        ++i;
    }
    closed = false;
    return int(line.size());
}

QList<CodeToken> tokenizeJavaScript(QStringView line, int &state)
{
    // State 1 means the line starts inside a block comment, 2 inside a template string, and 0 in
    // plain code.
    QList<CodeToken> out;
    int i = 0;
    if (state == 1) {
        const int close = int(line.indexOf(u"*/"));
        if (close < 0) {
            if (!line.isEmpty())
                out.append({0, int(line.size()), TokenKind::comment});
            // Returns with state still 1, so the comment carries on into the next line, even
            // across an empty one.
            return out;
        }
        out.append({0, close + 2, TokenKind::comment});
        i = close + 2;
    } else if (state == 2) {
        bool closed = false;
        const int end = templateEnd(line, 0, closed);
        if (end > 0)
            out.append({0, end, TokenKind::string});
        if (!closed)
            return out;
        i = end;
    }
    // Must follow the early returns above, which rely on the incoming state staying as it was.
    // From here the line's remainder is plain code.
    state = 0;
    while (i < line.size()) {
        const QChar c = line[i];
        if (c == u'/' && i + 1 < line.size() && line[i + 1] == u'/') {
            out.append({i, int(line.size()) - i, TokenKind::comment});
            return out;
        }
        if (c == u'/' && i + 1 < line.size() && line[i + 1] == u'*') {
            const int close = int(line.indexOf(u"*/", i + 2));
            if (close < 0) {
                out.append({i, int(line.size()) - i, TokenKind::comment});
                state = 1;
                return out;
            }
            out.append({i, close + 2 - i, TokenKind::comment});
            i = close + 2;
            continue;
        }
        if (c == u'"' || c == u'\'') {
            const int end = quotedEnd(line, i, false);
            out.append({i, end - i, TokenKind::string});
            i = end;
            continue;
        }
        if (c == u'`') {
            bool closed = false;
            // Starts one past the opening backquote, which would otherwise be found as the closing
            // one.
            const int end = templateEnd(line, i + 1, closed);
            out.append({i, end - i, TokenKind::string});
            if (!closed) {
                state = 2;
                return out;
            }
            i = end;
            continue;
        }
        if (c.isDigit() && (i == 0 || !isWordChar(line[i - 1]))) {
            const int end = numberEnd(line, i);
            if (end > i) {
                out.append({i, end - i, TokenKind::number});
                i = end;
                continue;
            }
        }
        if (isWordChar(c)) {
            int end = i;
            while (end < line.size() && isWordChar(line[end]))
                ++end;
            // A name after a dot is a property, so `promise.catch` leaves `catch` uncoloured.
            const bool member = i > 0 && line[i - 1] == u'.';
            if (!member && isJsKeyword(line.mid(i, end - i)))
                out.append({i, end - i, TokenKind::keyword});
            i = end;
            continue;
        }
        ++i;
    }
    return out;
}

} // namespace

QList<CodeToken> tokenizeLine(CodeLanguage language, QStringView line, int &state)
{
    // Qt reports -1 for a block without a state; the tokenizers expect 0 or more.
    if (state < 0)
        state = 0;
    switch (language) {
    case CodeLanguage::yaml: {
        QList<CodeToken> out;
        tokenizeYaml(line, state, &out);
        return out;
    }
    case CodeLanguage::javaScript:
        return tokenizeJavaScript(line, state);
    case CodeLanguage::json:
        return tokenizeJson(line, state);
    }
    return {};
}

int lineState(CodeLanguage language, QStringView line, int state)
{
    if (language != CodeLanguage::yaml) {
        (void)tokenizeLine(language, line, state);
        return state;
    }
    if (state < 0)
        state = 0;
    tokenizeYaml(line, state, nullptr);
    return state;
}

CodeHighlighter::CodeHighlighter(CodeLanguage language, QObject *parent)
    : QSyntaxHighlighter(parent), m_language(language)
{
}

void CodeHighlighter::setColors(const TokenColors &colors)
{
    // Colours are matched to token kinds by position, so their order must follow the TokenKind
    // values. Text already painted keeps its old formats until it is highlighted again.
    for (std::size_t i = 0; i < colors.size(); ++i) {
        QTextCharFormat format;
        format.setForeground(colors[i]);
        if (TokenKind(i) == TokenKind::comment)
            format.setFontItalic(true);
        m_formats[i] = format;
    }
}

void CodeHighlighter::setInitialState(int state)
{
    if (m_initialState == state)
        return;
    m_initialState = state;
    // Everything is repainted because a different start can alter each line that follows. Without
    // a document the value is just kept for later.
    if (document())
        rehighlight();
}

void CodeHighlighter::setStatesAfterGaps(const QHash<int, int> &states)
{
    if (m_gapStates == states)
        return;
    // Only the lines whose state changed are painted again (each carries on
    // down while the states it leaves differ): the window was just painted.
    QList<int> changed;
    // The default of -1 makes a newly added line count as changed. Going from {5:1, 9:2} to {9:0,
    // 12:3}, this loop collects 9 and 12, and the next one adds the dropped 5.
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        if (m_gapStates.value(it.key(), -1) != it.value())
            changed << it.key();
    for (auto it = m_gapStates.cbegin(); it != m_gapStates.cend(); ++it)
        if (!states.contains(it.key()))
            changed << it.key();
    // Stored before repainting because highlightBlock() reads this table.
    m_gapStates = states;
    if (!document())
        return;
    // Hash order is arbitrary; going top down means each line is repainted after the changed lines
    // above it have settled their states.
    std::sort(changed.begin(), changed.end());
    for (int line : changed) {
        const QTextBlock block = document()->findBlockByNumber(line);
        if (block.isValid())
            rehighlightBlock(block);
    }
}

void CodeHighlighter::highlightBlock(const QString &text)
{
    // The document holds a window of a longer text: its first line goes on
    // from the state the lines above it left.
    const int number = currentBlock().blockNumber();
    const auto gap = m_gapStates.constFind(number);
    // Block 0 takes the initial state even if the table lists it. A table entry overrides the
    // previous block, whose state does not describe the lines left out in between.
    int state = number == 0                  ? m_initialState
                : gap != m_gapStates.cend() ? gap.value()
                                             : std::max(0, previousBlockState());
    const QList<CodeToken> tokens = tokenizeLine(m_language, text, state);
    for (const CodeToken &token : tokens)
        setFormat(token.start, token.length, m_formats[std::size_t(token.kind)]);
    // Qt compares this with the block's former state and goes on to the next block when it
    // differs, which is how an opened comment spreads downwards.
    setCurrentBlockState(state);
}

} // namespace qv
