#include "ui/pages/profiles/code_editor_model.h"

#include "app/actions/profiles_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/profile_wiring.h"
#include "app/startup/runtime_areas.h"
#include "net/http_client.h"
#include "net/profile_download.h"
#include "ui/controls/context.h"
#include "ui/pages/profiles/code_highlight.h"
#include <QAbstractTextDocumentLayout>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QScopedValueRollback>
#include <QCoro/QCoroTask>

namespace qv {

namespace {

// One increment of painting stays under this, so input and frames keep flowing.
constexpr qint64 kStepBudgetNs = 6'000'000;
// Lines above and below the screen painted with it.
constexpr int kMarginBlocks = 20;

QCoro::Task<Result<QString>> downloadText(HttpClient *http, QUrl url)
{
    try {
        auto getting = http->get(std::move(url));
        const HttpResponse response = co_await std::move(getting);
        co_return decodeStrictUtf8(response.body);
    } catch (...) {
        co_return Result<QString>::error(std::current_exception());
    }
}

QCoro::Task<Result<QString>> readPickedText(std::shared_ptr<FileDialogs> dialogs)
{
    try {
        auto picking = dialogs->pickFile();
        const std::optional<PickedFile> picked = co_await std::move(picking);
        if (!picked) {
            Result<QString> nothing; // success without a text: nothing was picked
            co_return nothing;
        }
        auto reading = FileDialogs::readPickedFile(*picked);
        const QByteArray bytes = co_await std::move(reading);
        co_return decodeStrictUtf8(bytes);
    } catch (...) {
        co_return Result<QString>::error(std::current_exception());
    }
}

QCoro::Task<> runImport(QPointer<CodeEditorModel> model, QCoro::Task<Result<QString>> importing)
{
    const Result<QString> result = co_await std::move(importing);
    if (model)
        model->finishImport(result);
}

} // namespace

CodeEditorModel::CodeEditorModel(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &CodeEditorModel::step);
}

CodeEditorModel::~CodeEditorModel() = default;

void CodeEditorModel::classBegin()
{
    attach(UiContext::of(this));
}

void CodeEditorModel::attach(UiContext *context)
{
    m_context = context;
    if (!context || !context->runtime())
        return;
    CoreArea *core = context->runtime()->coreArea();
    if (core && core->profiles)
        setImportSources(&core->profiles->downloadClient(), core->profiles->profilesAction().fileDialogs());
}

void CodeEditorModel::setImportSources(HttpClient *http, std::shared_ptr<FileDialogs> dialogs)
{
    m_http = http;
    m_dialogs = std::move(dialogs);
}

void CodeEditorModel::setDocument(QQuickTextDocument *document)
{
    if (m_quickDocument == document)
        return;
    m_quickDocument = document;
    setTextDocument(document ? document->textDocument() : nullptr);
    emit documentChanged();
}

void CodeEditorModel::setTextDocument(QTextDocument *document)
{
    if (m_doc == document)
        return;
    if (m_doc)
        disconnect(m_doc, nullptr, this, nullptr);
    delete m_highlighter;
    m_highlighter = nullptr;
    m_doc = document;
    if (!m_doc)
        return;
    m_doc->setUndoRedoEnabled(true);
    // A document tells of changes only once it has a layout (tools and
    // tests hand one without a text item).
    (void)m_doc->documentLayout();
    connect(m_doc, &QTextDocument::contentsChange, this, &CodeEditorModel::onContentsChange);
    connect(m_doc, &QTextDocument::undoAvailable, this, &CodeEditorModel::undoChanged);
    connect(m_doc, &QTextDocument::redoAvailable, this, &CodeEditorModel::undoChanged);
    connect(m_doc, &QTextDocument::blockCountChanged, this, [this](int count) {
        m_lineCount = count;
        emit lineCountChanged();
    });
    m_lineCount = m_doc->blockCount();
    m_original = m_doc->toPlainText();
    m_doc->setModified(false);
    // Attached before anything else runs, so that Qt's own first pass over
    // an already filled document finds only blocks beyond the frontier.
    m_highlighter = new CodeHighlighter(codeLanguageFromName(m_languageName), this);
    applyColors();
    m_highlighter->setDocument(m_doc);
    restartHighlighting();
    emit lineCountChanged();
    emit undoChanged();
}

QString CodeEditorModel::language() const
{
    return m_languageName;
}

void CodeEditorModel::setLanguage(const QString &name)
{
    if (m_languageName == name)
        return;
    m_languageName = name;
    if (m_doc) {
        QPointer<QTextDocument> doc = m_doc;
        setTextDocument(nullptr);
        setTextDocument(doc);
    }
    emit languageChanged();
}

void CodeEditorModel::setColors(const QVariantMap &colors)
{
    if (m_colors == colors)
        return;
    m_colors = colors;
    applyColors();
    restartHighlighting();
    emit colorsChanged();
}

void CodeEditorModel::applyColors()
{
    if (!m_highlighter)
        return;
    static const char *const names[] = {"key", "string", "number", "keyword", "comment", "anchor"};
    TokenColors colors;
    for (std::size_t i = 0; i < colors.size(); ++i)
        colors[i] = m_colors.value(QLatin1String(names[i])).value<QColor>();
    m_highlighter->setColors(colors);
}

void CodeEditorModel::load(const QString &text)
{
    if (!m_doc)
        return;
    m_loading = true;
    replaceUnpainted([&] { m_doc->setPlainText(text); });
    m_doc->clearUndoRedoStacks();
    m_doc->setModified(false);
    m_loading = false;
    m_original = text;
    const bool wasChanged = changed();
    m_textChanged = false;
    if (wasChanged != changed())
        emit changedChanged();
    emit undoChanged();
    emit textEdited();
    restartHighlighting();
    if (!m_findText.isEmpty())
        research(false);
}

void CodeEditorModel::replaceUnpainted(const std::function<void()> &replace)
{
    if (!m_highlighter) {
        replace();
        return;
    }
    m_highlighter->setFrontier(0);
    // Even with nothing to paint, Qt's pass over every new block costs a
    // stall on a large text: the highlighter does not hear this change, the
    // increments paint the new text.
    const bool detached = QObject::disconnect(m_doc, SIGNAL(contentsChange(int,int,int)), m_highlighter,
                                              SLOT(_q_reformatBlocks(int,int,int)));
    replace();
    if (detached)
        QObject::connect(m_doc, SIGNAL(contentsChange(int,int,int)), m_highlighter, SLOT(_q_reformatBlocks(int,int,int)));
}

void CodeEditorModel::replaceText(const QString &text)
{
    if (!m_doc)
        return;
    replaceUnpainted([&] {
        QTextCursor cursor(m_doc);
        cursor.beginEditBlock();
        cursor.select(QTextCursor::Document);
        cursor.insertText(text);
        cursor.endEditBlock();
    });
    restartHighlighting();
}

QString CodeEditorModel::text() const
{
    return m_doc ? m_doc->toPlainText() : QString();
}

void CodeEditorModel::setTitle(const QString &title)
{
    if (m_title == title)
        return;
    const bool was = changed();
    m_title = title;
    if (was != changed())
        emit changedChanged();
}

void CodeEditorModel::setOriginalTitle(const QString &title)
{
    const bool was = changed();
    m_originalTitle = title;
    m_title = title;
    if (was != changed())
        emit changedChanged();
}

bool CodeEditorModel::canUndo() const
{
    return m_doc && m_doc->isUndoAvailable();
}

bool CodeEditorModel::canRedo() const
{
    return m_doc && m_doc->isRedoAvailable();
}

void CodeEditorModel::undo()
{
    if (m_doc)
        m_doc->undo();
}

void CodeEditorModel::redo()
{
    if (m_doc)
        m_doc->redo();
}

bool CodeEditorModel::empty() const
{
    return !m_doc || m_doc->isEmpty();
}

int CodeEditorModel::lineCount() const
{
    return m_lineCount;
}

void CodeEditorModel::onContentsChange(int from, int removed, int added)
{
    Q_UNUSED(from)
    if (m_loading || m_painting || (removed == 0 && added == 0))
        return; // our own painting, or format changes of the highlighter
    // By length first: the full comparison only when the lengths agree.
    const bool differs = m_doc->characterCount() - 1 != m_original.size() || m_doc->toPlainText() != m_original;
    const bool was = changed();
    m_textChanged = differs;
    if (was != changed())
        emit changedChanged();
    emit textEdited();
    if (m_highlighter && m_visibleLast >= 0 && !m_timer.isActive()) {
        m_timer.start();
        emit highlightingChanged();
    }
}

void CodeEditorModel::restartHighlighting()
{
    if (!m_highlighter || !m_doc)
        return;
    m_highlighter->setFrontier(0);
    // Painted blocks are painted again (new colours) once they are seen.
    for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next())
        if (isPaintedState(b.userState()))
            b.setUserState(-1);
    if (!m_timer.isActive()) {
        m_timer.start();
        emit highlightingChanged();
    }
}

void CodeEditorModel::setVisibleLines(int first, int last)
{
    m_visibleFirst = std::max(0, first);
    m_visibleLast = last;
    if (m_highlighter && m_doc && !m_timer.isActive()) {
        m_timer.start();
        emit highlightingChanged();
    }
}

void CodeEditorModel::step()
{
    if (!m_highlighter || !m_doc || m_visibleLast < 0) {
        m_timer.stop();
        emit highlightingChanged();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const QScopedValueRollback<bool> painting(m_painting, true);
    // Only what is on screen (and a margin) is painted: Qt's text layout
    // costs time in the length of the text for every painted block, so a
    // pass over a large text would cost its square.
    const int first = std::max(0, m_visibleFirst - kMarginBlocks);
    const int last = m_visibleLast + kMarginBlocks;
    QTextBlock block = m_doc->findBlockByNumber(first);
    // The state the block above leaves, from the nearest known state up
    // there, by the tokenizer alone (no painting).
    QTextBlock above = block.previous();
    if (above.isValid() && above.userState() < 0) {
        QTextBlock from = above;
        while (from.previous().isValid() && from.userState() < 0)
            from = from.previous();
        int state = from.userState() < 0 ? 0 : carriedState(from.userState());
        if (from.userState() >= 0)
            from = from.next();
        for (QTextBlock b = from; b.isValid() && b != block; b = b.next()) {
            (void)tokenizeLine(m_highlighter->language(), b.text(), state);
            b.setUserState(carriedOnlyState(state));
        }
    }
    bool finished = true;
    for (int number = first; block.isValid() && number <= last; ++number, block = block.next()) {
        if (isPaintedState(block.userState()))
            continue;
        if (clock.nsecsElapsed() >= kStepBudgetNs) {
            finished = false;
            break;
        }
        m_highlighter->paintBlock(block);
    }
    m_longestStepMs = std::max(m_longestStepMs, clock.nsecsElapsed() / 1e6);
    if (finished) {
        m_timer.stop();
        emit highlightingChanged();
    }
}

void CodeEditorModel::highlightAll()
{
    m_visibleFirst = 0;
    m_visibleLast = m_doc ? m_doc->blockCount() : 0;
    while (m_timer.isActive() || (m_doc && !isPaintedState(m_doc->lastBlock().userState()))) {
        if (!m_timer.isActive())
            m_timer.start();
        step();
    }
}
void CodeEditorModel::setFindText(const QString &text)
{
    if (m_findText == text)
        return;
    m_findText = text;
    emit findChanged();
    research(true);
}

void CodeEditorModel::setCaseSensitive(bool on)
{
    if (m_caseSensitive == on)
        return;
    m_caseSensitive = on;
    emit findChanged();
    research(true);
}

void CodeEditorModel::setRegex(bool on)
{
    if (m_regex == on)
        return;
    m_regex = on;
    emit findChanged();
    research(true);
}

void CodeEditorModel::refreshMatches()
{
    research(true);
}

void CodeEditorModel::research(bool keepPosition)
{
    const int position = keepPosition && m_current >= 0 && m_current < m_matches.size() ? m_matches[m_current].start : 0;
    m_matches = findMatches(text(), m_findText, m_caseSensitive, m_regex);
    m_current = matchAtOrAfter(m_matches, position);
    emit matchesChanged();
    selectCurrent();
}

void CodeEditorModel::nextMatch()
{
    m_current = stepMatch(m_current, int(m_matches.size()), true);
    emit matchesChanged();
    selectCurrent();
}

void CodeEditorModel::previousMatch()
{
    m_current = stepMatch(m_current, int(m_matches.size()), false);
    emit matchesChanged();
    selectCurrent();
}

void CodeEditorModel::selectCurrent()
{
    if (m_current >= 0 && m_current < m_matches.size())
        emit matchSelected(m_matches[m_current].start, m_matches[m_current].start + m_matches[m_current].length);
}

void CodeEditorModel::setImporting(bool on)
{
    if (m_importing == on)
        return;
    m_importing = on;
    emit importingChanged();
}

void CodeEditorModel::finishImport(const Result<QString> &result)
{
    setImporting(false);
    if (!result.isSuccess()) {
        emit importFailed(result.message);
        return;
    }
    if (!result.data)
        return; // nothing picked
    replaceText(*result.data);
    emit imported();
}

void CodeEditorModel::importUrl(const QString &url)
{
    if (m_importing)
        return;
    if (!m_http) {
        emit importFailed(QStringLiteral("No HTTP client is available"));
        return;
    }
    setImporting(true);
    auto downloading = downloadText(m_http, QUrl(url));
    runImport(QPointer<CodeEditorModel>(this), std::move(downloading));
}

void CodeEditorModel::importFile()
{
    if (m_importing)
        return;
    if (!m_dialogs) {
        emit importFailed(QStringLiteral("No file picker is available"));
        return;
    }
    setImporting(true);
    auto reading = readPickedText(m_dialogs);
    runImport(QPointer<CodeEditorModel>(this), std::move(reading));
}

} // namespace qv
