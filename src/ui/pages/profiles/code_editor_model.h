#pragma once
// The document behind the code editor: the whole text with its undo history
// in a plain QTextDocument that is never laid out, the text the editor opened
// with and whether it was changed, a per-line cache of the highlighter's
// state (filled a few milliseconds per turn of the event loop), the window
// of lines the view's text item holds and highlights, search, and the
// imports, and the folded blocks: the window holds only the lines no fold
// hides. A configuration of megabytes thus costs the UI thread only the
// few hundred lines around the screen.
#include "code_editor_logic.h"
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickTextDocument> // a property's type must be complete for moc
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <algorithm>
#include <memory>
#include <optional>

class QTextDocument;

namespace qv {

class UiContext;
class HttpClient;
class FileDialogs;
class CodeHighlighter;

class CodeEditorModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The text item's document: the window of lines on and around the screen.
    Q_PROPERTY(QQuickTextDocument *viewDocument READ viewDocument WRITE setViewDocument NOTIFY documentChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QVariantMap colors READ colors WRITE setColors NOTIFY colorsChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changedChanged)
    Q_PROPERTY(bool changed READ changed NOTIFY changedChanged)
    // The text alone: leaving asks only when this is set, a new title alone
    // is no edit worth a question.
    Q_PROPERTY(bool textChangedSinceOpen READ textChangedSinceOpen NOTIFY changedChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY undoChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY undoChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY textEdited)
    Q_PROPERTY(int lineCount READ lineCount NOTIFY lineCountChanged)
    // The line count the text will have once counted: while a long text is
    // built on a worker (only its first lines counted yet), the number of
    // its line breaks. The gutter is as wide as it needs from the first frame
    // and the text does not shift when the build ends.
    Q_PROPERTY(int finalLineCount READ finalLineCount NOTIFY lineCountChanged)
    Q_PROPERTY(bool highlighting READ highlighting NOTIFY highlightingChanged)
    Q_PROPERTY(QString findText READ findText WRITE setFindText NOTIFY findChanged)
    Q_PROPERTY(bool caseSensitive READ caseSensitive WRITE setCaseSensitive NOTIFY findChanged)
    Q_PROPERTY(bool regex READ regex WRITE setRegex NOTIFY findChanged)
    Q_PROPERTY(int matchCount READ matchCount NOTIFY matchesChanged)
    Q_PROPERTY(int currentMatch READ currentMatch NOTIFY matchesChanged)
    Q_PROPERTY(QString matchText READ matchText NOTIFY matchesChanged)
    Q_PROPERTY(bool importing READ importing NOTIFY importingChanged)
    Q_PROPERTY(QString windowText READ windowText NOTIFY windowChanged)
    Q_PROPERTY(int windowFirstLine READ windowFirstLine NOTIFY windowChanged)
    Q_PROPERTY(int windowFirstRow READ windowFirstRow NOTIFY windowChanged)
    // The lines no fold hides; `foldRevision` lets bindings follow the folds.
    Q_PROPERTY(int rowCount READ rowCount NOTIFY rowsChanged)
    Q_PROPERTY(int foldRevision READ foldRevision NOTIFY rowsChanged)
    Q_PROPERTY(int windowLineCount READ windowLineCount NOTIFY windowChanged)
    Q_PROPERTY(int windowStart READ windowStart NOTIFY windowChanged)
    // Whether the window shows a long line only in part (around the screen's
    // columns, the cursor and the selection).
    Q_PROPERTY(bool sliced READ sliced NOTIFY windowChanged)
    Q_PROPERTY(int longestLine READ longestLine NOTIFY longestLineChanged)
    Q_PROPERTY(int revision READ revision NOTIFY textEdited)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(bool building READ building NOTIFY buildingChanged)
    // While held, a long text's load shows its first lines and leaves the
    // whole document's build on a worker until released: the view releases
    // it once those lines are on the screen, so that the worker does not
    // take cores from the renderer in that frame.
    Q_PROPERTY(bool buildHeld READ buildHeld WRITE setBuildHeld NOTIFY buildHeldChanged)

public:
    explicit CodeEditorModel(QObject *parent = nullptr);
    ~CodeEditorModel() override;
    void classBegin() override;
    void componentComplete() override {}
    void attach(UiContext *context);
    // For tests and tools without a running program.
    void setImportSources(HttpClient *http, std::shared_ptr<FileDialogs> dialogs);

    [[nodiscard]] QQuickTextDocument *viewDocument() const { return m_quickDocument; }
    void setViewDocument(QQuickTextDocument *document);
    // The whole text; edits made here (tests, tools) reach the view's window.
    // A long load replaces it.
    [[nodiscard]] QTextDocument *textDocument() const { return m_doc; }

    [[nodiscard]] QString language() const;
    void setLanguage(const QString &name);
    [[nodiscard]] QVariantMap colors() const { return m_colors; }
    // Colours by token kind: "key", "string", "number", "keyword", "comment", "anchor".
    void setColors(const QVariantMap &colors);

    // Replaces the whole text; it becomes the text the editor opened with
    // (unchanged, no undo history). A long text is put into a new document
    // on a worker (`building` meanwhile); the last load wins.
    Q_INVOKABLE void load(const QString &text);
    [[nodiscard]] bool building() const { return m_building; }
    [[nodiscard]] bool buildHeld() const { return m_buildHeld; }
    void setBuildHeld(bool held);
    // The end of a load on a worker: the document, the text, and a copy of
    // it that typing changes (not shared with the text the editor opened
    // with).
    void adoptDocument(int generation, QTextDocument *document, const QString &text, QString working);
    // The end of a search (on a worker for a long text): the match at or
    // after `position` is selected; -1 (after an edit) selects none.
    void finishSearch(int generation, const QList<TextMatch> &matches, int position);
    // Replaces the whole text as one edit that can be undone (imports).
    Q_INVOKABLE void replaceText(const QString &text);
    Q_INVOKABLE QString text() const;
    [[nodiscard]] QString title() const { return m_title; }
    void setTitle(const QString &title);
    // Sets both the title and the title the editor opened with.
    Q_INVOKABLE void setOriginalTitle(const QString &title);
    [[nodiscard]] bool changed() const { return m_textChanged || m_title != m_originalTitle; }
    [[nodiscard]] bool textChangedSinceOpen() const { return m_textChanged; }
    [[nodiscard]] bool canUndo() const;
    [[nodiscard]] bool canRedo() const;
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();
    [[nodiscard]] bool empty() const;
    [[nodiscard]] int lineCount() const;
    [[nodiscard]] int finalLineCount() const { return m_building ? std::max(m_lineCount, m_buildLineCount) : m_lineCount; }

    // The rows [first, last] (lines no fold hides) are on screen: the
    // window moves to hold them with a margin when they come near its ends.
    // When the text item holds none of the new window's lines (a jump, the
    // text just opened) the window takes the screen's rows at once and
    // grows to its margin a few lines a turn of the event loop, adding
    // lines at its ends (`growing` meanwhile): laying the whole window out
    // in one go held the UI thread for several frames. Rows told while it
    // grows set its goal anew, wherever they are.
    Q_INVOKABLE void setVisibleRows(int first, int last);
    [[nodiscard]] bool growing() const { return m_growTimer.isActive(); }
    [[nodiscard]] QString windowText() const { return m_windowText; }
    // Puts the window into the text item's document. When the item holds an
    // earlier window of the same text that overlaps it (scrolling, a jump
    // near by), only the lines that leave and come are removed and
    // inserted: the lines that stay keep their layout. Otherwise its lines
    // replace the document's in one edit.
    Q_INVOKABLE void showWindow();
    [[nodiscard]] int windowFirstLine() const { return m_windowFirst; }
    [[nodiscard]] int windowFirstRow() const { return m_windowFirstRow; }
    // Rows in the window.
    [[nodiscard]] int windowLineCount() const { return m_windowCount; }
    // The window's first character in the whole text.
    [[nodiscard]] int windowStart() const { return m_windowStart; }
    // The columns [first, last] the screen shows, and where the cursor and
    // the selection's other end stand in the whole text. Of a line longer
    // than a screen many times over the window holds only the characters
    // around these (the rest is neither laid out nor shaped): it moves with
    // them, and holds the whole line only while a selection spans it.
    // `now`: the window follows at once; otherwise at its next move.
    Q_INVOKABLE void lookAt(int firstColumn, int lastColumn, int cursor, int anchor, bool now = true);
    [[nodiscard]] bool sliced() const;
    // Whether the line holding `position` (in the whole text) is shown in part.
    Q_INVOKABLE bool slicedAt(int position) const;
    // The first character of the line holding `position`, and its end.
    Q_INVOKABLE int lineStartOf(int position) const;
    Q_INVOKABLE int lineEndOf(int position) const;
    // The text item's window now reads `text`: the same edit goes into the
    // whole text (one undo step per typed run, as in any editor). An edit
    // that would remove the line break standing for a folded block (and so
    // the hidden lines with it) is not made: the block unfolds instead and
    // the window shows it as it was. `cursor` is where the item's cursor
    // stands after the edit (-1: not known): a line break typed beside a
    // fold's goes where it was typed.
    Q_INVOKABLE void editWindow(const QString &text, int cursor = -1);
    // Between places in the whole text and in the window. A place hidden in
    // a fold is the end of its opening line; one outside the window its
    // nearest end.
    Q_INVOKABLE int toWindow(int position) const;
    Q_INVOKABLE int fromWindow(int position) const;
    // The same for the window the text item held before the last change of
    // the window (the item carries its cursor over with it).
    Q_INVOKABLE int fromHeldWindow(int position) const;
    // Whether the window's characters [start, end) take in a folded block.
    Q_INVOKABLE bool spansFold(int start, int end) const;
    // The line holding the character `position`, and the first character of `line`.
    Q_INVOKABLE int lineOfPosition(int position) const;
    Q_INVOKABLE int positionOfLine(int line) const;
    // Whether a fold opens on `line` (the gutter's marker); `revision` only
    // lets a binding follow the text. YAML folds by indentation, JavaScript
    // and JSON by brackets (code_editor_logic.h).
    Q_INVOKABLE bool foldsAt(int line, int revision = 0) const;
    // Folds the block opening on `line`, or unfolds it when folded.
    Q_INVOKABLE void toggleFold(int line);
    Q_INVOKABLE bool isFolded(int line, int revision = 0) const;
    [[nodiscard]] int rowCount() const { return m_lineCount - m_folds.hiddenCount(); }
    [[nodiscard]] int foldRevision() const { return m_foldRevision; }
    Q_INVOKABLE int lineOfRow(int row, int revision = 0) const;
    Q_INVOKABLE int rowOfLine(int line, int revision = 0) const;
    // Unfolds what hides any of the characters [start, end].
    Q_INVOKABLE void reveal(int start, int end);
    Q_INVOKABLE int textLength() const;
    // The whole text to the clipboard (copy with everything selected).
    Q_INVOKABLE void copyAll() const;
    // The characters [start, end) of the whole text to the clipboard (with
    // the lines folded blocks hide between).
    Q_INVOKABLE void copyRange(int start, int end) const;
    [[nodiscard]] int longestLine() const { return m_longest; }
    [[nodiscard]] int revision() const { return m_revision; }
    // "JetBrains Mono" when installed, else the system's fixed-pitch font.
    [[nodiscard]] static QString fontFamily();

    // Whether the state cache is still being filled.
    [[nodiscard]] bool highlighting() const { return m_timer.isActive(); }
    // Fills the state cache now (tests and tools).
    void highlightAll();
    // The longest single increment so far, in milliseconds (the benchmark).
    [[nodiscard]] double longestStepMs() const { return m_longestStepMs; }
    // The state the line above `line` leaves, when the cache knows it.
    [[nodiscard]] std::optional<int> stateBefore(int line) const;

    [[nodiscard]] QString findText() const { return m_findText; }
    void setFindText(const QString &text);
    [[nodiscard]] bool caseSensitive() const { return m_caseSensitive; }
    void setCaseSensitive(bool on);
    [[nodiscard]] bool regex() const { return m_regex; }
    void setRegex(bool on);
    [[nodiscard]] int matchCount() const { return int(m_matches.size()); }
    [[nodiscard]] int currentMatch() const { return m_current; }
    [[nodiscard]] QString matchText() const { return matchCountText(m_current, int(m_matches.size())); }
    // Moves to the next or previous match (wrapping) and emits matchSelected.
    Q_INVOKABLE void nextMatch();
    Q_INVOKABLE void previousMatch();
    // Searches again, keeping the current match (an edit searches again on
    // its own, with none current: what it selected is gone).
    Q_INVOKABLE void refreshMatches();

    Q_INVOKABLE QStringList menuEntries(bool hasSelection, bool readOnly, bool allSelected) const
    {
        return editorMenuEntries(hasSelection, readOnly, empty(), allSelected);
    }
    Q_INVOKABLE QString urlError(const QString &text) const { return importUrlError(text); }
    // The view's scroll arithmetic (code_editor_logic.h): following the
    // cursor.
    Q_INVOKABLE double offsetShowing(double offset, double size, double start, double end, double margin,
                                     double contentSize) const
    {
        return qv::offsetShowing(offset, size, start, end, margin, contentSize);
    }
    Q_INVOKABLE QString lineBreakAt(const QString &text, int position) const
    {
        return lineBreakKeepingIndent(text, position);
    }
    [[nodiscard]] bool importing() const { return m_importing; }
    // Replace the text with a download or a picked file. A failure leaves the
    // text as it was and says why with importFailed.
    Q_INVOKABLE void importUrl(const QString &url);
    Q_INVOKABLE void importFile();
    // The end of an import: replaces the text, or says why not.
    void finishImport(const Result<QString> &result);

signals:
    void documentChanged();
    void languageChanged();
    void colorsChanged();
    void changedChanged();
    void undoChanged();
    void textEdited();
    void lineCountChanged();
    void highlightingChanged();
    void findChanged();
    void matchesChanged();
    void matchSelected(int start, int end);
    // An undo or redo changed the text here: the view puts its cursor there.
    void cursorRequested(int position);
    void windowChanged();
    void longestLineChanged();
    void rowsChanged();
    void buildingChanged();
    void buildHeldChanged();
    void importingChanged();
    void imported();
    void importFailed(const QString &message);

private:
    void setTextDocument(QTextDocument *document);
    // Whether the text item holds the first lines of the document just
    // built, as the load showed them: they stay and the window grows from them.
    [[nodiscard]] bool viewHoldsFirstLines(int rows) const;
    void setBuilding(bool on);
    void finishLoad(const QString &text);
    void onContentsChange(int from, int removed, int added);
    // The state cache after an edit of the lines [first, lastBefore] that
    // are [first, lastAfter] now.
    void invalidateStates(int first, int lastBefore, int lastAfter);
    void restartHighlighting();
    void step();
    // Moves the window to the screen's rows [first, last] and sets the rows
    // it grows to.
    void moveWindow(int first, int last);
    // A step of the growth toward the margin's rows.
    void grow();
    // Whether the text item holds the window as it stands (rows of the same
    // text and folds), so that lines put at its ends leave the others be.
    [[nodiscard]] bool viewHoldsWindow() const;
    void rebuildWindow();
    void updateViewState();
    // The state before the window's first line and after each fold in it.
    [[nodiscard]] std::pair<int, QHash<int, int>> windowStates() const;
    // Selects the match at or after `position`; -1: none.
    void research(int position);
    [[nodiscard]] int currentStart() const;
    void selectCurrent();
    void setImporting(bool on);
    void applyColors();
    void foldsChanged();

    // A run of shown lines in the window: where it starts there and in the
    // whole text, and its length (the line breaks between its lines
    // included, the one after it not).
    struct Segment {
        int window = 0;
        int document = 0;
        int length = 0;
        int row = 0; // the window's line it starts on
        // A long line of its own (shown whole or in part): where the line
        // starts in the whole text; -1 for a run of ordinary lines.
        int lineStart = -1;
        bool afterFold = false; // hidden lines lie before it
    };
    // The columns of a line of `length` characters starting at `lineStart`
    // the window shows, and the columns that must be in them.
    struct Slice {
        int from = 0;
        int to = 0;
        int needFrom = 0;
        int needTo = 0;
    };
    [[nodiscard]] Slice sliceOf(int lineStart, int length) const;
    // Whether a long line in the window should be shown across other columns.
    [[nodiscard]] bool slicesStale() const;
    // Sets each of the item's lines [first, last) at the x its text starts at.
    void placeLines(QTextDocument *view, int first, int last) const;
    [[nodiscard]] static bool foldBetween(const std::vector<Segment> &segments, int first, int last);
    [[nodiscard]] static int segmentAt(const std::vector<Segment> &segments, int window);
    [[nodiscard]] static int fromWindowIn(const std::vector<Segment> &segments, int position);

    QPointer<QQuickTextDocument> m_quickDocument;
    std::unique_ptr<QTextDocument> m_ownDoc;
    QTextDocument *m_doc = nullptr;
    // Paints the view's window; the whole text is never painted.
    CodeHighlighter *m_highlighter = nullptr;
    QString m_languageName = QStringLiteral("yaml");
    QVariantMap m_colors;
    QString m_original;
    // The whole text, kept in step with typing; read again from the
    // document after other changes, when asked.
    mutable QString m_text;
    mutable bool m_textStale = false;
    int m_searchGeneration = 0;
    QString m_title;
    QString m_originalTitle;
    bool m_textChanged = false;
    bool m_loading = false;
    bool m_editingWindow = false;
    bool m_building = false;
    bool m_buildHeld = false;
    bool m_buildPending = false; // a build waits for the hold's end
    int m_loadGeneration = 0;
    int m_lineCount = 1;
    int m_buildLineCount = 1; // the text's lines while it is built
    int m_revision = 0;
    int m_longest = 0;
    int m_loadLongest = 0; // the longest line of the text loaded last
    // Lines [0, m_statesKnown) carry their state in the block's user state.
    int m_statesKnown = 0;
    // Lines [m_reuseFrom, m_reuseTo) below an edit still carry the states
    // they had before it: once a line there comes out with the state it
    // had, the ones after it hold too, and the refill stops (an edit costs
    // a line or two, not the rest of the text).
    int m_reuseFrom = 0;
    int m_reuseTo = 0;
    int m_lastChange = -1;
    int m_windowFirst = 0;
    int m_windowFirstRow = 0;
    std::vector<Segment> m_segments;
    std::vector<Segment> m_heldSegments;
    FoldMap m_folds;
    int m_foldRevision = 0;
    // The line count the folds were last moved for.
    int m_foldLines = 1;
    bool m_foldsMovedByEdit = false;
    int m_windowCount = 0;
    int m_windowStart = 0;
    QString m_windowText;
    // What the text item's document holds, as last put there or typed: its
    // rows, its length, and the text and folds it was taken from.
    struct ViewWindow {
        bool valid = false;
        int firstRow = 0;
        int rows = 0;
        int length = 0;
        int revision = -1;
        int foldRevision = -1;
        int loadGeneration = -1;
    } m_view;
    // The rows the screen showed last (told while the text is still built
    // too), and the rows [m_goalFirst, m_goalEnd) the window grows to.
    int m_screenFirst = 0;
    int m_screenLast = 59; // until the view tells
    bool m_screenTold = false;
    int m_goalFirst = 0;
    int m_goalEnd = 0;
    // The screen's rows the goal was set for; -1 for a guess at them.
    int m_aimFirst = -1;
    int m_aimLast = -1;
    QTimer m_growTimer;
    QTimer m_researchTimer;
    QTimer m_timer;
    double m_longestStepMs = 0;
    int m_firstColumn = 0;
    int m_lastColumn = 200;
    int m_cursor = -1;
    int m_anchor = -1;
    int m_cursorColumn = 0;

    QString m_findText;
    bool m_caseSensitive = false;
    bool m_regex = false;
    QList<TextMatch> m_matches;
    int m_current = -1;

    UiContext *m_context = nullptr;
    HttpClient *m_http = nullptr;
    std::shared_ptr<FileDialogs> m_dialogs;
    bool m_importing = false;
};

} // namespace qv
