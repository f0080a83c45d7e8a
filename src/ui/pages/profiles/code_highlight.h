#pragma once
// Syntax highlighting of the code editor: a tokenizer per language (pure,
// one line at a time with a carried state) and the QSyntaxHighlighter that
// paints its tokens. The highlighter paints only blocks it has been allowed
// to reach, so a large document is painted in increments by its driver
// (CodeEditorModel) instead of in one pass on the UI thread.
#include <QColor>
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

// A block's user state holds the tokenizer's state and whether the block
// was painted: state * 2 + 1 painted, state * 2 only carried, -1 unknown.
[[nodiscard]] inline int paintedState(int state) { return state * 2 + 1; }
[[nodiscard]] inline int carriedOnlyState(int state) { return state * 2; }
[[nodiscard]] inline bool isPaintedState(int userState) { return userState >= 0 && (userState & 1); }
[[nodiscard]] inline int carriedState(int userState) { return userState < 0 ? 0 : userState >> 1; }

using TokenColors = std::array<QColor, std::size_t(TokenKind::count)>;

class CodeHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit CodeHighlighter(CodeLanguage language, QObject *parent = nullptr);

    [[nodiscard]] CodeLanguage language() const { return m_language; }
    void setColors(const TokenColors &colors);

    // Blocks below `frontier` are painted when Qt asks; others are left as
    // they are until the driver moves the frontier past them or paints them
    // one by one with paintBlock.
    [[nodiscard]] int frontier() const { return m_frontier; }
    void setFrontier(int blockNumber) { m_frontier = blockNumber; }
    void paintBlock(const QTextBlock &block);

protected:
    void highlightBlock(const QString &text) override;

private:
    CodeLanguage m_language;
    std::array<QTextCharFormat, std::size_t(TokenKind::count)> m_formats;
    int m_frontier = 0;
    int m_forcedBlock = -1;
};

} // namespace qv
