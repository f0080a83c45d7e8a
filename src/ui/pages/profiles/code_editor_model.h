#pragma once
// The document behind the code editor: the text the editor opened with and
// whether it was changed, the highlighter painted onto the editor's text
// document in increments (what is on screen first, then the rest a few
// milliseconds per turn of the event loop), search, and the imports.
#include "code_editor_logic.h"
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickTextDocument> // a property's type must be complete for moc
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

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
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QVariantMap colors READ colors WRITE setColors NOTIFY colorsChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changedChanged)
    Q_PROPERTY(bool changed READ changed NOTIFY changedChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY undoChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY undoChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY textEdited)
    Q_PROPERTY(int lineCount READ lineCount NOTIFY lineCountChanged)
    Q_PROPERTY(bool highlighting READ highlighting NOTIFY highlightingChanged)
    Q_PROPERTY(QString findText READ findText WRITE setFindText NOTIFY findChanged)
    Q_PROPERTY(bool caseSensitive READ caseSensitive WRITE setCaseSensitive NOTIFY findChanged)
    Q_PROPERTY(bool regex READ regex WRITE setRegex NOTIFY findChanged)
    Q_PROPERTY(int matchCount READ matchCount NOTIFY matchesChanged)
    Q_PROPERTY(int currentMatch READ currentMatch NOTIFY matchesChanged)
    Q_PROPERTY(QString matchText READ matchText NOTIFY matchesChanged)
    Q_PROPERTY(bool importing READ importing NOTIFY importingChanged)

public:
    explicit CodeEditorModel(QObject *parent = nullptr);
    ~CodeEditorModel() override;
    void classBegin() override;
    void componentComplete() override {}
    void attach(UiContext *context);
    // For tests and tools without a running program.
    void setImportSources(HttpClient *http, std::shared_ptr<FileDialogs> dialogs);

    [[nodiscard]] QQuickTextDocument *document() const { return m_quickDocument; }
    void setDocument(QQuickTextDocument *document);
    // The document itself, for tools that have no QML text item.
    void setTextDocument(QTextDocument *document);
    [[nodiscard]] QTextDocument *textDocument() const { return m_doc; }

    [[nodiscard]] QString language() const;
    void setLanguage(const QString &name);
    [[nodiscard]] QVariantMap colors() const { return m_colors; }
    // Colours by token kind: "key", "string", "number", "keyword", "comment", "anchor".
    void setColors(const QVariantMap &colors);

    // Replaces the whole text; it becomes the text the editor opened with
    // (unchanged, no undo history).
    Q_INVOKABLE void load(const QString &text);
    // Replaces the whole text as one edit that can be undone (imports).
    Q_INVOKABLE void replaceText(const QString &text);
    Q_INVOKABLE QString text() const;
    [[nodiscard]] QString title() const { return m_title; }
    void setTitle(const QString &title);
    // Sets both the title and the title the editor opened with.
    Q_INVOKABLE void setOriginalTitle(const QString &title);
    [[nodiscard]] bool changed() const { return m_textChanged || m_title != m_originalTitle; }
    [[nodiscard]] bool canUndo() const;
    [[nodiscard]] bool canRedo() const;
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();
    [[nodiscard]] bool empty() const;
    [[nodiscard]] int lineCount() const;

    // The blocks [first, last] are on screen: they are painted next.
    Q_INVOKABLE void setVisibleLines(int first, int last);
    [[nodiscard]] bool highlighting() const { return m_timer.isActive(); }
    // Paints every block now (tests and tools).
    void highlightAll();
    // The longest single increment so far, in milliseconds (the benchmark).
    [[nodiscard]] double longestStepMs() const { return m_longestStepMs; }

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
    // Searches again after the text changed (the panel calls it while shown).
    Q_INVOKABLE void refreshMatches();

    Q_INVOKABLE QStringList menuEntries(bool hasSelection, bool readOnly, bool allSelected) const
    {
        return editorMenuEntries(hasSelection, readOnly, empty(), allSelected);
    }
    Q_INVOKABLE QString urlError(const QString &text) const { return importUrlError(text); }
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
    void importingChanged();
    void imported();
    void importFailed(const QString &message);

private:
    void onContentsChange(int from, int removed, int added);
    void restartHighlighting();
    void replaceUnpainted(const std::function<void()> &replace);
    void step();
    void research(bool keepPosition);
    void selectCurrent();
    void setImporting(bool on);
    void applyColors();

    QPointer<QQuickTextDocument> m_quickDocument;
    QPointer<QTextDocument> m_doc;
    CodeHighlighter *m_highlighter = nullptr;
    QString m_languageName = QStringLiteral("yaml");
    QVariantMap m_colors;
    QString m_original;
    QString m_title;
    QString m_originalTitle;
    bool m_textChanged = false;
    bool m_loading = false;
    bool m_painting = false;
    int m_lineCount = 1;
    int m_visibleFirst = 0;
    int m_visibleLast = -1;
    QTimer m_timer;
    double m_longestStepMs = 0;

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
