#pragma once
// Syntax highlighting of the code editor: a tokenizer per language (pure,
// one line at a time with a carried state) and the QSyntaxHighlighter that
// paints its tokens. The highlighter paints the editor's window (a few
// hundred lines of a text that may be megabytes long); the state the lines
// above the window leave comes from the document's per-line state cache.
#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <QSyntaxHighlighter>
#include <array>

namespace qv {

enum class CodeLanguage { yaml, javaScript, json };

// The language registered under `name` ("yaml", "javascript", "json");
// anything else reads as YAML.
[[nodiscard]] CodeLanguage codeLanguageFromName(const QString &name);

enum class TokenKind { key, string, number, keyword, comment, anchor, count };

struct CodeToken {
    int start = 0;
    int length = 0;
    TokenKind kind = TokenKind::string;
    friend bool operator==(const CodeToken &, const CodeToken &) = default;
};

// Tokens of one line. `state` is the state the previous line left (0 at the
// start of the text, -1 when unknown, read as 0); it is updated to the state
// this line leaves for the next one. States: YAML 0 plain, n > 0 inside a
// block scalar ("|" or ">") whose lines are indented at least n columns;
// JavaScript 1 inside a block comment, 2 inside a template string; JSON
// always 0.
[[nodiscard]] QList<CodeToken> tokenizeLine(CodeLanguage language, QStringView line, int &state);
// The state `line` leaves after `state`, as tokenizeLine works it out, at
// less cost where the language allows (YAML: without the value's tokens).
[[nodiscard]] int lineState(CodeLanguage language, QStringView line, int state);

using TokenColors = std::array<QColor, std::size_t(TokenKind::count)>;

class CodeHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit CodeHighlighter(CodeLanguage language, QObject *parent = nullptr);

    [[nodiscard]] CodeLanguage language() const { return m_language; }
    void setColors(const TokenColors &colors);

    // The state the line above the document's first line left.
    [[nodiscard]] int initialState() const { return m_initialState; }
    void setInitialState(int state);
    // The states the lines hidden in folded blocks leave, by the line of the
    // document that follows them; the others go on from the line above.
    void setStatesAfterGaps(const QHash<int, int> &states);
    // Both at once, painting nothing: for a change of the document about to
    // come, which paints the lines it brings (and those below it whose
    // state then differs) as it is made.
    void presetStates(int initial, const QHash<int, int> &gapStates)
    {
        m_initialState = initial;
        m_gapStates = gapStates;
    }

protected:
    void highlightBlock(const QString &text) override;

private:
    CodeLanguage m_language;
    std::array<QTextCharFormat, std::size_t(TokenKind::count)> m_formats;
    int m_initialState = 0;
    QHash<int, int> m_gapStates;
};

} // namespace qv
