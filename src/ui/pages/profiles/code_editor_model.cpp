#include "ui/pages/profiles/code_editor_model.h"

#include "app/actions/profiles_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/profile_wiring.h"
#include "app/startup/runtime_areas.h"
#include "model/l10n/msg.h"
#include "net/http_client.h"
#include "net/profile_download.h"
#include "ui/controls/context.h"
#include "ui/pages/profiles/code_highlight.h"
#include <QClipboard>
#include <QTextLayout>
#include <QTextBlockFormat>
#include <cmath>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QAbstractTextDocumentLayout>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QScopedValueRollback>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace qv {

namespace {

// One increment of the state cache stays under this, so input and frames keep flowing.
constexpr qint64 kStepBudgetNs = 4'000'000;
// Lines the window holds above and below the screen, and how near its ends
// the screen may come before it moves. Setting the window into the text item
// lays out and paints every line of it again (a tenth of a millisecond a
// line, more for the long lines of a flow-style configuration), and a jump
// (a search hit, an unfolded block, the scroll bar dragged) sets it at once:
// a small margin keeps each move short at the cost of moving more often
// while scrolling.
constexpr int kWindowMargin = 30;
constexpr int kWindowSlack = 10;
// Lines a step of the window's growth adds at each end: a few milliseconds
// of layout and paint, so that frames and input go on between the steps.
constexpr int kGrowLines = 8;
// From this length on a load builds the document on a worker: filling it
// with a configuration of megabytes takes the UI thread a noticeable time.
constexpr qsizetype kWorkerLoadChars = 256 * 1024;
// Characters a long text's working copy can grow by before it moves.
constexpr qsizetype kTypingRoom = 64 * 1024;
// A line longer than this is shown only around the screen's columns, the
// cursor and the selection: laying out (shaping) a line of ten thousand
// characters costs the item tens of milliseconds, twice for each letter
// typed on it. Its window reaches this far beyond them, on a grid of
// columns so that it moves seldom, and moves once they come nearer its ends
// than the guard.
constexpr int kLongLine = 1500;
constexpr int kSliceMargin = 256;
constexpr int kSliceGrid = 128;
constexpr int kSliceGuard = 64;

// The number of lines of `text` and the length of its longest, in one pass.
std::pair<int, int> lineStats(const QString &text)
{
    int lines = 1;
    qsizetype longest = 0;
    qsizetype start = 0;
    for (qsizetype end = text.indexOf(u'\n'); end >= 0; end = text.indexOf(u'\n', start)) {
        longest = std::max(longest, end - start);
        start = end + 1;
        ++lines;
    }
    return {lines, int(std::max(longest, text.size() - start))};
}

// Where a line's text starts when its first `columns` characters are not
// laid out: the font is of fixed pitch, so a character's advance (a tab's
// up to the next stop).
qreal columnsWidth(QStringView text, qreal advance, qreal tabStop)
{
    qreal x = 0;
    for (const QChar c : text)
        x = c == u'\t' && tabStop > 0 ? (std::floor(x / tabStop + 1e-6) + 1) * tabStop : x + advance;
    return x;
}

// The whole text is never drawn: its layout only has to exist (a document
// reports changes only once it has one) and costs nothing.
class UnlaidTextLayout : public QAbstractTextDocumentLayout {
public:
    using QAbstractTextDocumentLayout::QAbstractTextDocumentLayout;
    void draw(QPainter *, const PaintContext &) override {}
    int hitTest(const QPointF &, Qt::HitTestAccuracy) const override { return -1; }
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override { return {}; }
    QRectF frameBoundingRect(QTextFrame *) const override { return {}; }
    QRectF blockBoundingRect(const QTextBlock &) const override { return {}; }

protected:
    void documentChanged(int, int, int) override {}
};

QTextDocument *newUnlaidDocument()
{
    auto *document = new QTextDocument;
    document->setDocumentLayout(new UnlaidTextLayout(document));
    return document;
}

// Fills a document on a worker and hands it to the UI thread.
QTextDocument *buildDocument(const QString &text, QThread *home)
{
    QTextDocument *document = newUnlaidDocument();
    document->setUndoRedoEnabled(false);
    document->setPlainText(text);
    document->setUndoRedoEnabled(true);
    document->moveToThread(home);
    return document;
}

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

QCoro::Task<> runDocumentBuild(QPointer<CodeEditorModel> model, int generation, QString text)
{
    QThread *home = QThread::currentThread();
    // Also the copy of the text that typing changes, made here with room to
    // grow: made by the first letter typed, copying megabytes (and faulting
    // their new pages in) cost that letter a long stall.
    QString working;
    auto building = QtConcurrent::run([&text, &working, home] {
        working.reserve(text.size() + kTypingRoom);
        working.append(text);
        return buildDocument(text, home);
    });
    QTextDocument *document = co_await std::move(building);
    if (model)
        model->adoptDocument(generation, document, text, std::move(working));
    else
        delete document;
}

QCoro::Task<> runSearch(QPointer<CodeEditorModel> model, int generation, QString text, QString needle,
                        bool caseSensitive, bool regex, int position)
{
    auto searching = QtConcurrent::run([&] { return findMatches(text, needle, caseSensitive, regex); });
    const QList<TextMatch> matches = co_await std::move(searching);
    if (model)
        model->finishSearch(generation, matches, position);
}

QCoro::Task<> runImport(QPointer<CodeEditorModel> model, QCoro::Task<Result<QString>> importing)
{
    const Result<QString> result = co_await std::move(importing);
    if (model)
        model->finishImport(result);
}

} // namespace

CodeEditorModel::CodeEditorModel(QObject *parent) : QObject(parent), m_ownDoc(newUnlaidDocument())
{
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &CodeEditorModel::step);
    m_growTimer.setInterval(0);
    m_growTimer.setSingleShot(true);
    connect(&m_growTimer, &QTimer::timeout, this, &CodeEditorModel::grow);
    // Once a turn: a paste or an undo tells of its changes one by one.
    m_researchTimer.setInterval(0);
    m_researchTimer.setSingleShot(true);
    connect(&m_researchTimer, &QTimer::timeout, this, [this] { research(-1); });
    setTextDocument(m_ownDoc.get());
    rebuildWindow();
}

CodeEditorModel::~CodeEditorModel()
{
    if (m_doc)
        disconnect(m_doc, nullptr, this, nullptr);
    // The view's text item mostly goes in the same deletion, after the
    // model: the highlighter goes with its document then. Deleted here, it
    // would clear the paint of every line the item holds and lay them all
    // out again, for nothing.
    if (m_highlighter && m_quickDocument && m_quickDocument->textDocument())
        m_highlighter->setParent(m_quickDocument->textDocument());
    // The whole text's document (a block for each of up to hundreds of
    // thousands of lines) and the text are megabytes to free: a worker
    // frees them, as one built them, not the turn that closes the editor.
    // While the application is being torn down (the editor still open at
    // the quit) there is no worker pool any more: they go here, with the
    // model's members.
    QThreadPool *workers = QCoreApplication::closingDown() ? nullptr : QThreadPool::globalInstance();
    if (m_ownDoc && workers) {
        QTextDocument *whole = m_ownDoc.release();
        whole->moveToThread(nullptr);
        workers->start([whole, text = std::move(m_text), original = std::move(m_original)]() mutable {
            delete whole;
            text = QString();
            original = QString();
        });
    }
}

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

QString CodeEditorModel::fontFamily()
{
    static const QString family = [] {
        const QString wanted = QStringLiteral("JetBrains Mono");
        if (QFontDatabase::hasFamily(wanted))
            return wanted;
        return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    }();
    return family;
}

void CodeEditorModel::setViewDocument(QQuickTextDocument *document)
{
    if (m_quickDocument == document)
        return;
    delete m_highlighter;
    m_highlighter = nullptr;
    m_quickDocument = document;
    m_view.valid = false;
    if (document && document->textDocument()) {
        m_highlighter = new CodeHighlighter(codeLanguageFromName(m_languageName), this);
        applyColors();
        m_highlighter->setInitialState(stateBefore(m_windowFirst).value_or(0));
        m_highlighter->setDocument(document->textDocument());
    }
    emit documentChanged();
}

void CodeEditorModel::setTextDocument(QTextDocument *document)
{
    m_doc = document;
    m_view.valid = false;
    m_doc->setUndoRedoEnabled(true);
    (void)m_doc->documentLayout(); // a document tells of changes only once it has a layout
    connect(m_doc, &QTextDocument::contentsChange, this, &CodeEditorModel::onContentsChange);
    connect(m_doc, &QTextDocument::undoAvailable, this, &CodeEditorModel::undoChanged);
    connect(m_doc, &QTextDocument::redoAvailable, this, &CodeEditorModel::undoChanged);
    connect(m_doc, &QTextDocument::blockCountChanged, this, [this](int count) {
        m_lineCount = count;
        emit lineCountChanged();
        emit rowsChanged();
    });
    m_lineCount = m_doc->blockCount();
    m_foldLines = m_lineCount;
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
    if (m_quickDocument) {
        QPointer<QQuickTextDocument> view = m_quickDocument;
        setViewDocument(nullptr);
        setViewDocument(view);
    }
    restartHighlighting();
    emit languageChanged();
}

void CodeEditorModel::setColors(const QVariantMap &colors)
{
    if (m_colors == colors)
        return;
    m_colors = colors;
    applyColors();
    if (m_highlighter)
        m_highlighter->rehighlight();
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
    // The view hands its text over both as the property is set and as it
    // completes: the same megabytes again would build a second document on
    // a worker and free the first on this thread.
    if (m_building && text.size() == m_text.size() && text == m_text)
        return;
    ++m_loadGeneration;
    m_view.valid = false; // the item's lines are of the text being replaced
    // The folds belong to the text being replaced.
    if (!m_folds.isEmpty()) {
        m_folds.clear();
        foldsChanged();
    }
    m_text = text;
    m_textStale = false;
    // The text item's width follows the longest line: known before the first
    // lines go in, they are laid out once, at the width they keep (a width
    // that changes after them lays every line out again), and again neither
    // when the whole document is built nor as the state cache passes the
    // longest line.
    const auto [lines, longest] = lineStats(text);
    m_loadLongest = longest;
    if (longest != m_longest) {
        m_longest = longest;
        emit longestLineChanged();
    }
    if (text.size() >= kWorkerLoadChars) {
        m_growTimer.stop();
        setBuilding(true);
        m_buildPending = m_buildHeld;
        if (!m_buildPending)
            runDocumentBuild(QPointer<CodeEditorModel>(this), m_loadGeneration, text);
        // Meanwhile the first lines are shown (not yet editable), straight
        // from the text.
        qsizetype end = -1;
        for (int i = 0; i < m_screenLast + 2 && end < text.size(); ++i) {
            end = text.indexOf(u'\n', end + 1);
            if (end < 0)
                end = text.size();
        }
        m_windowFirst = 0;
        m_windowFirstRow = 0;
        m_windowStart = 0;
        m_windowText = text.left(end);
        m_heldSegments = m_segments;
        m_segments = {Segment{0, 0, int(m_windowText.size()), 0}};
        m_windowCount = int(m_windowText.count(u'\n')) + 1;
        m_lineCount = m_windowCount; // all lines are counted on the worker
        m_buildLineCount = lines;
        updateViewState();
        emit lineCountChanged();
        emit rowsChanged();
        emit windowChanged();
        return;
    }
    m_buildPending = false;
    m_growTimer.stop();
    m_loading = true;
    m_doc->setPlainText(text);
    m_loading = false;
    m_text = text; // the change above made it stale
    m_textStale = false;
    setBuilding(false);
    finishLoad(text);
}

void CodeEditorModel::setBuildHeld(bool held)
{
    if (m_buildHeld == held)
        return;
    m_buildHeld = held;
    emit buildHeldChanged();
    if (!held && m_buildPending) {
        m_buildPending = false;
        runDocumentBuild(QPointer<CodeEditorModel>(this), m_loadGeneration, m_text);
    }
}

void CodeEditorModel::adoptDocument(int generation, QTextDocument *document, const QString &text, QString working)
{
    if (generation != m_loadGeneration) {
        delete document; // a later load wins
        return;
    }
    disconnect(m_doc, nullptr, this, nullptr);
    const bool keep = m_view.valid && m_view.loadGeneration == generation;
    const ViewWindow held = m_view;
    m_ownDoc.reset(document);
    setTextDocument(document);
    setBuilding(false);
    // The item shows the first lines straight from the text: they are the
    // document's first lines, and stay.
    if (keep && viewHoldsFirstLines(held.rows))
        m_view = held;
    finishLoad(text);
    m_text = working.size() == text.size() ? std::move(working) : text;
    m_textStale = false;
}

void CodeEditorModel::setBuilding(bool on)
{
    if (m_building == on)
        return;
    m_building = on;
    emit buildingChanged();
}

void CodeEditorModel::finishLoad(const QString &text)
{
    m_doc->clearUndoRedoStacks();
    m_doc->setModified(false);
    m_original = text;
    const bool wasChanged = changed();
    m_textChanged = false;
    if (wasChanged != changed())
        emit changedChanged();
    ++m_revision;
    if (m_longest != m_loadLongest) {
        m_longest = m_loadLongest;
        emit longestLineChanged();
    }
    m_lineCount = m_doc->blockCount();
    emit lineCountChanged();
    emit undoChanged();
    emit textEdited();
    m_windowFirst = 0;
    m_windowFirstRow = 0;
    m_folds.clear();
    m_foldLines = m_lineCount;
    foldsChanged();
    // The view's first lines are the new text's when the load showed them:
    // they are kept and the window grows from them; otherwise the screen's
    // rows come first.
    if (m_view.valid && m_view.firstRow == 0) {
        m_view.revision = m_revision;
        m_view.foldRevision = m_foldRevision;
        m_windowCount = m_view.rows;
    } else {
        m_view.valid = false;
    }
    moveWindow(0, std::max(0, m_screenLast - m_screenFirst));
    if (!m_screenTold)
        m_aimFirst = -1; // the view's rows, once told, set the goal again
    restartHighlighting();
    if (!m_findText.isEmpty())
        research(0);
}

void CodeEditorModel::replaceText(const QString &text)
{
    QTextCursor cursor(m_doc);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
}

QString CodeEditorModel::text() const
{
    if (m_textStale) {
        m_text = m_doc->toPlainText();
        m_textStale = false;
    }
    return m_text;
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
    return m_doc->isUndoAvailable();
}

bool CodeEditorModel::canRedo() const
{
    return m_doc->isRedoAvailable();
}

void CodeEditorModel::undo()
{
    m_lastChange = -1;
    m_doc->undo();
    if (m_lastChange >= 0)
        emit cursorRequested(m_lastChange);
}

void CodeEditorModel::redo()
{
    m_lastChange = -1;
    m_doc->redo();
    if (m_lastChange >= 0)
        emit cursorRequested(m_lastChange);
}

bool CodeEditorModel::empty() const
{
    return m_doc->isEmpty();
}

int CodeEditorModel::lineCount() const
{
    return m_lineCount;
}

void CodeEditorModel::onContentsChange(int from, int removed, int added)
{
    if (removed == 0 && added == 0)
        return; // a format change
    m_lastChange = from + added;
    // Folds below move with the lines; one the edit reaches opens.
    const int lines = m_doc->blockCount();
    const int delta = lines - m_foldLines;
    m_foldLines = lines;
    const int first = m_doc->findBlock(from).blockNumber();
    const int lastAfter = m_doc->findBlock(from + added).blockNumber();
    if (!m_folds.isEmpty() && !m_loading) {
        if (m_folds.applyEdit(first, lastAfter - delta, delta))
            m_foldsMovedByEdit = true;
        foldsChanged();
    }
    if (!m_editingWindow)
        m_textStale = true; // an undo, an import or a tool: read again when asked
    invalidateStates(first, lastAfter - delta, lastAfter);
    if (m_loading)
        return;
    ++m_revision;
    if (!m_editingWindow)
        rebuildWindow(); // an undo, an import or a tool: the view shows it
    // The matches moved with the text: found again, so that the panel's
    // count is the text's.
    if (!m_findText.isEmpty())
        m_researchTimer.start();
    // Undone back to the opening text is unchanged; otherwise by length
    // first, and the full comparison (megabytes, perhaps) only when the
    // lengths agree.
    const bool differs = m_doc->availableUndoSteps() > 0
                         && (m_doc->characterCount() - 1 != m_original.size() || text() != m_original);
    const bool was = changed();
    m_textChanged = differs;
    if (was != changed())
        emit changedChanged();
    emit textEdited();
    if (!m_timer.isActive()) {
        m_timer.start();
        emit highlightingChanged();
    }
}

void CodeEditorModel::invalidateStates(int first, int lastBefore, int lastAfter)
{
    // Below the edit, what was known (the lines known from the top, or
    // those kept from an earlier edit) may be reused; of two such runs the
    // nearer one, or both when they meet. Before the edit nothing is kept
    // beyond the lines known from the top.
    const int delta = lastAfter - lastBefore;
    int from = 0;
    int to = 0;
    if (m_statesKnown > lastBefore + 1) {
        from = lastBefore + 1;
        to = m_reuseFrom == m_statesKnown && m_reuseTo > m_reuseFrom ? m_reuseTo : m_statesKnown;
    } else if (m_reuseTo > std::max(m_reuseFrom, lastBefore + 1)) {
        from = std::max(m_reuseFrom, lastBefore + 1);
        to = m_reuseTo;
    }
    m_reuseFrom = from < to ? from + delta : 0;
    m_reuseTo = from < to ? to + delta : 0;
    // The lines from the changed one on may carry other states now.
    m_statesKnown = std::min(m_statesKnown, first);
}

void CodeEditorModel::restartHighlighting()
{
    m_statesKnown = 0;
    m_reuseFrom = 0;
    m_reuseTo = 0;
    if (!m_timer.isActive()) {
        m_timer.start();
        emit highlightingChanged();
    }
}

std::optional<int> CodeEditorModel::stateBefore(int line) const
{
    if (line <= 0)
        return 0;
    if (line > m_statesKnown)
        return std::nullopt;
    return std::max(0, m_doc->findBlockByNumber(line - 1).userState());
}

void CodeEditorModel::step()
{
    QElapsedTimer clock;
    clock.start();
    const CodeLanguage language = codeLanguageFromName(m_languageName);
    QTextBlock block = m_doc->findBlockByNumber(m_statesKnown);
    int state = stateBefore(m_statesKnown).value_or(0);
    int longest = m_longest;
    // In runs of lines between looks at the clock: reading it costs more than a line.
    while (block.isValid() && clock.nsecsElapsed() < kStepBudgetNs) {
        for (int i = 0; i < 64 && block.isValid(); ++i, block = block.next()) {
            const QString line = block.text();
            longest = std::max(longest, int(line.size()));
            state = lineState(language, line, state);
            const bool reusable = m_statesKnown >= m_reuseFrom && m_statesKnown < m_reuseTo;
            if (reusable && block.userState() == state) {
                // The lines below still carry the states this one leads to.
                m_statesKnown = m_reuseTo;
                m_reuseFrom = m_reuseTo = 0;
                block = m_doc->findBlockByNumber(m_statesKnown);
                state = stateBefore(m_statesKnown).value_or(0);
                break;
            }
            block.setUserState(state);
            ++m_statesKnown;
        }
    }
    m_longestStepMs = std::max(m_longestStepMs, clock.nsecsElapsed() / 1e6);
    if (longest != m_longest) {
        m_longest = longest;
        emit longestLineChanged();
    }
    // Once the cache reaches the window, its first line gets its real state.
    if (m_statesKnown >= m_windowFirst)
        updateViewState();
    if (!block.isValid()) {
        m_timer.stop();
        emit highlightingChanged();
    }
}

void CodeEditorModel::highlightAll()
{
    while (m_timer.isActive())
        step();
}

std::pair<int, QHash<int, int>> CodeEditorModel::windowStates() const
{
    // A line after a folded block goes on from the state its hidden lines
    // leave, not from the opening line's.
    QHash<int, int> gaps;
    for (std::size_t i = 1; i < m_segments.size(); ++i)
        if (const std::optional<int> state = stateBefore(lineOfPosition(m_segments[i].document)))
            gaps.insert(m_segments[i].row, *state);
    return {stateBefore(m_windowFirst).value_or(0), gaps};
}

void CodeEditorModel::updateViewState()
{
    if (!m_highlighter)
        return;
    const auto [initial, gaps] = windowStates();
    m_highlighter->setInitialState(initial);
    m_highlighter->setStatesAfterGaps(gaps);
}

void CodeEditorModel::showWindow()
{
    QTextDocument *view = m_quickDocument ? m_quickDocument->textDocument() : nullptr;
    if (!view)
        return;
    // Where each of the window's lines starts in its text.
    std::vector<int> starts{0};
    for (qsizetype i = m_windowText.indexOf(u'\n'); i >= 0; i = m_windowText.indexOf(u'\n', i + 1))
        starts.push_back(int(i) + 1);
    const int rows = int(starts.size());
    // The new window's lines [from, to), without the line break after them.
    const auto linesOf = [&](int from, int to) {
        const int end = to < rows ? starts[std::size_t(to)] - 1 : int(m_windowText.size());
        return m_windowText.mid(starts[std::size_t(from)], end - starts[std::size_t(from)]);
    };
    const int oldFirst = m_view.firstRow;
    const int oldEnd = m_view.firstRow + m_view.rows;
    const int newFirst = m_windowFirstRow;
    const int newEnd = m_windowFirstRow + rows;
    // Rows stand for the same lines only in the same text with the same
    // folds, and only while no fold lies inside either window (a long line
    // shown in part is the same line, perhaps across other columns).
    const bool noFolds = !foldBetween(m_segments, 0, int(m_segments.size()) - 1)
                         && !foldBetween(m_heldSegments, 0, int(m_heldSegments.size()) - 1);
    const bool sameLines = m_view.valid && m_view.revision == m_revision && m_view.foldRevision == m_foldRevision
                           && noFolds && view->blockCount() == m_view.rows
                           && view->characterCount() - 1 == m_view.length;
    const bool overlaps = sameLines && newFirst < oldEnd && oldFirst < newEnd;
    if (m_highlighter) {
        const auto [initial, gaps] = windowStates();
        m_highlighter->presetStates(initial, gaps);
    }
    // The item's own undo history is not the editor's (that is the whole
    // text's): a window put in is nothing to undo there.
    view->setUndoRedoEnabled(false);
    QTextCursor cursor(view);
    if (overlaps) {
        // Separate edits: a block around them all would tell the layout of
        // one change from the first line to the last, and every line would
        // be laid out again. What leaves first, then what comes, each put
        // at its x before the layout sees it.
        if (newEnd < oldEnd) {
            cursor.setPosition(view->findBlockByNumber(newEnd - oldFirst).position() - 1);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        if (newFirst > oldFirst) {
            cursor.setPosition(0);
            cursor.setPosition(view->findBlockByNumber(newFirst - oldFirst).position(), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        if (newEnd > oldEnd) {
            cursor.beginEditBlock();
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(u'\n' + linesOf(oldEnd - newFirst, rows));
            placeLines(view, oldEnd - newFirst - 1, rows);
            cursor.endEditBlock();
        }
        if (newFirst < oldFirst) {
            cursor.beginEditBlock();
            cursor.setPosition(0);
            cursor.insertText(linesOf(0, oldFirst - newFirst) + u'\n');
            placeLines(view, 0, oldFirst - newFirst + 1);
            cursor.endEditBlock();
        }
        // A long line both windows hold may be shown across other columns
        // now: only its own text is put in again.
        const int keptFirst = std::max(oldFirst, newFirst) - newFirst;
        const int keptEnd = std::min(oldEnd, newEnd) - newFirst;
        for (const Segment &segment : m_segments) {
            if (segment.lineStart < 0 || segment.row < keptFirst || segment.row >= keptEnd)
                continue;
            const QTextBlock block = view->findBlockByNumber(segment.row);
            const QStringView shown = QStringView(m_windowText).mid(segment.window, segment.length);
            if (block.text() == shown)
                continue;
            cursor.beginEditBlock();
            cursor.setPosition(block.position());
            cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
            cursor.insertText(shown.toString());
            placeLines(view, segment.row, segment.row + 1);
            cursor.endEditBlock();
        }
    } else {
        cursor.beginEditBlock();
        cursor.select(QTextCursor::Document);
        cursor.insertText(m_windowText);
        placeLines(view, 0, rows);
        cursor.endEditBlock();
    }
    view->setUndoRedoEnabled(true);
    m_view = {true, newFirst, rows, int(m_windowText.size()), m_revision, m_foldRevision, m_loadGeneration};
}

void CodeEditorModel::placeLines(QTextDocument *view, int first, int last) const
{
    // A long line shown in part starts where its first shown character
    // stands in the whole line; every other line at the margin.
    QHash<int, qreal> indents;
    qreal advance = -1;
    const qreal tabStop = view->defaultTextOption().tabStopDistance();
    for (const Segment &segment : m_segments) {
        if (segment.lineStart < 0 || segment.row < first || segment.row >= last)
            continue;
        const int columns = segment.document - segment.lineStart;
        if (columns <= 0)
            continue;
        if (advance < 0) {
            // A character's advance as the item lays its lines out (with
            // the font's design metrics when it uses them).
            QTextOption option = view->defaultTextOption();
            option.setUseDesignMetrics(view->useDesignMetrics());
            QTextLayout probe(QString(64, QLatin1Char('x')), view->defaultFont());
            probe.setTextOption(option);
            probe.beginLayout();
            const QTextLine probeLine = probe.createLine();
            probe.endLayout();
            advance = probeLine.naturalTextWidth() / 64;
        }
        const QTextBlock line = m_doc->findBlock(segment.lineStart);
        indents.insert(segment.row, columnsWidth(QStringView(line.text()).left(columns), advance, tabStop));
    }
    QTextBlock block = view->findBlockByNumber(first);
    for (int row = first; row < last && block.isValid(); ++row, block = block.next()) {
        const qreal indent = indents.value(row, 0);
        if (block.blockFormat().textIndent() == indent)
            continue;
        QTextBlockFormat format = block.blockFormat();
        format.setTextIndent(indent);
        QTextCursor(block).setBlockFormat(format);
    }
}

void CodeEditorModel::setVisibleRows(int first, int last)
{
    m_screenFirst = std::max(0, first);
    m_screenLast = std::max(m_screenFirst, last);
    m_screenTold = true;
    if (m_building)
        return; // the view does not scroll until the text is in place
    const int rows = rowCount();
    first = std::clamp(first, 0, std::max(0, rows - 1));
    last = std::clamp(last, first, std::max(first, rows - 1));
    // Measured against the rows the window grows to: while it grows, its
    // ends are still short of them.
    const int windowFirst = growing() ? m_goalFirst : m_windowFirstRow;
    const int windowEnd = growing() ? m_goalEnd : m_windowFirstRow + m_windowCount;
    const bool nearTop = windowFirst > 0 && first < windowFirst + kWindowSlack;
    const bool nearBottom = windowEnd < rows && last > windowEnd - kWindowSlack;
    const bool uncovered = first < m_windowFirstRow || last >= m_windowFirstRow + m_windowCount;
    // Rows the window still grows toward were set for another screen (or
    // for a guess at it, before the view told): a scroll that stays within
    // them, measured against them, would leave the window aimed at rows no
    // longer shown, and it would end short on the side scrolled to. The
    // growth follows the screen instead; the lines held so far stay.
    const bool aimedElsewhere = (growing() || m_aimFirst < 0) && (first != m_aimFirst || last != m_aimLast);
    if (nearTop || nearBottom || uncovered || aimedElsewhere || m_windowCount == 0)
        moveWindow(first, last);
}

bool CodeEditorModel::viewHoldsWindow() const
{
    return m_quickDocument && m_quickDocument->textDocument() && m_view.valid && m_view.revision == m_revision
           && m_view.foldRevision == m_foldRevision && m_view.firstRow == m_windowFirstRow
           && m_view.rows == m_windowCount;
}

bool CodeEditorModel::viewHoldsFirstLines(int rows) const
{
    QTextDocument *view = m_quickDocument ? m_quickDocument->textDocument() : nullptr;
    if (!view || view->blockCount() != rows || m_doc->blockCount() < rows)
        return false;
    QTextBlock line = m_doc->firstBlock();
    for (QTextBlock shown = view->firstBlock(); shown.isValid(); shown = shown.next(), line = line.next())
        if (shown.text() != line.text())
            return false;
    return true;
}

void CodeEditorModel::moveWindow(int first, int last)
{
    const int rows = std::max(1, rowCount());
    first = std::clamp(first, 0, rows - 1);
    last = std::clamp(last, first, rows - 1);
    m_goalFirst = std::max(0, first - kWindowMargin);
    m_goalEnd = std::min(rows, last + 1 + kWindowMargin);
    m_aimFirst = first;
    m_aimLast = last;
    // Without a text item there is nothing to lay out; with folds in the
    // window the item takes every move whole, and growing would lay the
    // window out again at each step.
    if (!m_quickDocument || !m_quickDocument->textDocument() || !m_folds.isEmpty()) {
        m_growTimer.stop();
        m_windowFirstRow = m_goalFirst;
        m_windowCount = m_goalEnd - m_goalFirst;
        rebuildWindow();
        return;
    }
    // The screen's rows now, with what the item holds of the new window's
    // rows (which it keeps); the rest over the next turns.
    int from = first;
    int to = last + 1;
    const int heldFirst = m_windowFirstRow;
    const int heldEnd = m_windowFirstRow + m_windowCount;
    if (viewHoldsWindow() && heldFirst < m_goalEnd && m_goalFirst < heldEnd) {
        from = std::min(from, std::max(heldFirst, m_goalFirst));
        to = std::max(to, std::min(heldEnd, m_goalEnd));
    }
    m_windowFirstRow = from;
    m_windowCount = to - from;
    if (from > m_goalFirst || to < m_goalEnd)
        m_growTimer.start();
    else
        m_growTimer.stop();
    rebuildWindow();
}

void CodeEditorModel::grow()
{
    if (m_building || !m_folds.isEmpty())
        return;
    const int rows = rowCount();
    const int goalEnd = std::min(m_goalEnd, rows);
    const int first = std::max(m_goalFirst, m_windowFirstRow - kGrowLines);
    const int end = std::min(goalEnd, std::max(m_windowFirstRow + m_windowCount + kGrowLines, first));
    if (first >= m_windowFirstRow && end <= m_windowFirstRow + m_windowCount)
        return; // reached (or the text shrank under it)
    const int windowEnd = std::max(end, m_windowFirstRow + m_windowCount);
    m_windowFirstRow = std::min(first, m_windowFirstRow);
    m_windowCount = windowEnd - m_windowFirstRow;
    if (m_windowFirstRow > m_goalFirst || windowEnd < goalEnd)
        m_growTimer.start();
    rebuildWindow();
}

void CodeEditorModel::rebuildWindow()
{
    const int rows = rowCount();
    m_windowFirstRow = std::clamp(m_windowFirstRow, 0, std::max(0, rows - 1));
    // Short of the margin's rows only while it grows to them.
    const int count = std::max(m_windowCount, growing() ? 1 : 2 * kWindowMargin);
    int line = m_folds.lineOfRow(m_windowFirstRow);
    m_windowFirst = line;
    QTextBlock block = m_doc->findBlockByNumber(line);
    auto [hiddenFirst, hiddenLast] = m_folds.nextHiddenRun(line);
    m_heldSegments = std::move(m_segments);
    m_segments.clear();
    QStringList lines;
    int at = 0;
    bool open = false;
    bool afterFold = false;
    for (int i = 0; i < count && block.isValid(); ++i) {
        const QString text = block.text();
        // A long line is a run of its own, shown across the columns it needs.
        const bool longLine = text.size() > kLongLine;
        if (longLine && open) {
            m_segments.back().length = at - 1 - m_segments.back().window;
            open = false;
        }
        const Slice slice = longLine ? sliceOf(block.position(), int(text.size())) : Slice{0, int(text.size())};
        if (!open)
            m_segments.push_back({at, block.position() + slice.from, 0, i, longLine ? block.position() : -1, afterFold});
        open = true;
        afterFold = false;
        lines << (longLine ? text.mid(slice.from, slice.to - slice.from) : text);
        at += slice.to - slice.from;
        if (longLine) {
            m_segments.back().length = at - m_segments.back().window;
            open = false;
        }
        if (line + 1 == hiddenFirst) {
            // A folded block: its lines are skipped, the window goes on after it.
            if (open)
                m_segments.back().length = at - m_segments.back().window;
            open = false;
            afterFold = true;
            line = hiddenLast + 1;
            block = m_doc->findBlockByNumber(line);
            std::tie(hiddenFirst, hiddenLast) = m_folds.nextHiddenRun(line);
        } else {
            ++line;
            block = block.next();
        }
        ++at; // the line break
    }
    if (open)
        m_segments.back().length = at - 1 - m_segments.back().window;
    m_windowStart = m_segments.empty() ? 0 : m_segments.front().document;
    m_windowCount = int(lines.size());
    m_windowText = lines.join(u'\n');
    emit windowChanged();
    // Only once the view holds the new window: painting the old one anew
    // would read to the view as typing.
    updateViewState();
}

int CodeEditorModel::segmentAt(const std::vector<Segment> &segments, int window)
{
    const auto it = std::upper_bound(segments.begin(), segments.end(), window,
                                     [](int w, const Segment &segment) { return w < segment.window; });
    return it == segments.begin() ? 0 : int(it - segments.begin()) - 1;
}

int CodeEditorModel::fromWindowIn(const std::vector<Segment> &segments, int position)
{
    if (segments.empty())
        return std::max(0, position);
    const Segment &segment = segments[std::size_t(segmentAt(segments, position))];
    return segment.document + std::clamp(position - segment.window, 0, segment.length);
}

int CodeEditorModel::fromWindow(int position) const
{
    return fromWindowIn(m_segments, position);
}

int CodeEditorModel::fromHeldWindow(int position) const
{
    return fromWindowIn(m_heldSegments.empty() ? m_segments : m_heldSegments, position);
}

bool CodeEditorModel::spansFold(int start, int end) const
{
    return foldBetween(m_segments, segmentAt(m_segments, std::min(start, end)),
                       segmentAt(m_segments, std::max(start, end)));
}

int CodeEditorModel::toWindow(int position) const
{
    if (m_segments.empty())
        return position;
    const auto it = std::upper_bound(m_segments.begin(), m_segments.end(), position,
                                     [](int p, const Segment &segment) { return p < segment.document; });
    if (it == m_segments.begin())
        return 0;
    // A place on a long line left of the part shown is that part's start.
    if (it != m_segments.end() && it->lineStart >= 0 && position >= it->lineStart)
        return it->window;
    const Segment &segment = *std::prev(it);
    return segment.window + std::min(position - segment.document, segment.length);
}

bool CodeEditorModel::foldBetween(const std::vector<Segment> &segments, int first, int last)
{
    for (int i = std::max(1, first + 1); i <= last && i < int(segments.size()); ++i)
        if (segments[std::size_t(i)].afterFold)
            return true;
    return false;
}

CodeEditorModel::Slice CodeEditorModel::sliceOf(int lineStart, int length) const
{
    Slice slice{0, length, std::clamp(m_firstColumn, 0, length), std::clamp(m_lastColumn, 0, length)};
    if (length <= kLongLine)
        return slice;
    const auto need = [&](int from, int to) {
        slice.needFrom = std::min(slice.needFrom, std::clamp(from, 0, length));
        slice.needTo = std::max(slice.needTo, std::clamp(to, 0, length));
    };
    // The cursor's column on every long line (Up and Down keep it), and
    // whatever of the selection lies on this one.
    if (m_cursor >= 0) {
        need(m_cursorColumn, m_cursorColumn);
        const int start = std::min(m_cursor, m_anchor < 0 ? m_cursor : m_anchor);
        const int end = std::max(m_cursor, m_anchor);
        if (end >= lineStart && start <= lineStart + length)
            need(start - lineStart, end - lineStart);
    }
    slice.from = std::max(0, (slice.needFrom - kSliceMargin) / kSliceGrid * kSliceGrid);
    slice.to = std::min(length, (slice.needTo + kSliceMargin + kSliceGrid - 1) / kSliceGrid * kSliceGrid);
    if (slice.from < kSliceGrid)
        slice.from = 0;
    if (length - slice.to < kSliceGrid)
        slice.to = length;
    return slice;
}

bool CodeEditorModel::slicesStale() const
{
    for (const Segment &segment : m_segments) {
        if (segment.lineStart < 0)
            continue;
        const QTextBlock line = m_doc->findBlock(segment.lineStart);
        const int length = line.length() - 1;
        const int from = segment.document - segment.lineStart;
        const int to = from + segment.length;
        if (line.position() != segment.lineStart || to > length)
            return true; // the text moved under it
        const Slice wanted = sliceOf(segment.lineStart, length);
        // What must show comes near an end that is not the line's.
        if ((from > 0 && wanted.needFrom < from + kSliceGuard) || (to < length && wanted.needTo > to - kSliceGuard))
            return true;
        // Shown whole (or widely) for a selection that is gone.
        if (to - from > 2 * (wanted.to - wanted.from) + kSliceGrid)
            return true;
    }
    return false;
}

void CodeEditorModel::lookAt(int firstColumn, int lastColumn, int cursor, int anchor, bool now)
{
    m_firstColumn = std::max(0, firstColumn);
    m_lastColumn = std::max(m_firstColumn, lastColumn);
    const int length = textLength();
    m_cursor = cursor < 0 ? -1 : std::clamp(cursor, 0, length);
    m_anchor = anchor < 0 ? m_cursor : std::clamp(anchor, 0, length);
    m_cursorColumn = m_cursor < 0 ? 0 : m_cursor - lineStartOf(m_cursor);
    if (now && !m_building && slicesStale())
        rebuildWindow();
}

bool CodeEditorModel::sliced() const
{
    for (const Segment &segment : m_segments)
        if (segment.lineStart >= 0 && (segment.document > segment.lineStart
                                       || segment.document + segment.length < lineEndOf(segment.lineStart)))
            return true;
    return false;
}

bool CodeEditorModel::slicedAt(int position) const
{
    const int start = lineStartOf(position);
    for (const Segment &segment : m_segments)
        if (segment.lineStart == start)
            return segment.document > start || segment.document + segment.length < lineEndOf(start);
    return false;
}

int CodeEditorModel::lineStartOf(int position) const
{
    return m_doc->findBlock(std::clamp(position, 0, m_doc->characterCount() - 1)).position();
}

int CodeEditorModel::lineEndOf(int position) const
{
    const QTextBlock block = m_doc->findBlock(std::clamp(position, 0, m_doc->characterCount() - 1));
    return block.position() + block.length() - 1;
}

void CodeEditorModel::editWindow(const QString &text, int cursor)
{
    if (text == m_windowText)
        return;
    // The text item tells of its text at a change of format too (the
    // colours painted in), and while it is still being created it tells of
    // the text it was given, not of what its document holds (the window put
    // in meanwhile, as when the sheet is created with a long text): such a
    // notice is no typing, and taken for one it would remove the window's
    // lines from the whole text.
    if (m_quickDocument && m_quickDocument->textDocument()
        && m_quickDocument->textDocument()->characterCount() - 1 != text.size())
        return;
    const TextEditSpan span = editBetween(m_windowText, text, cursor);
    const int firstSegment = segmentAt(m_segments, span.start);
    const int lastSegment = segmentAt(m_segments, span.start + span.removed);
    if (foldBetween(m_segments, firstSegment, lastSegment)) {
        // The removed text holds a line break that stands for hidden lines:
        // removing them unseen would lose them. The block opens instead and
        // the text stays as it was.
        const Segment &before = m_segments[std::size_t(firstSegment)];
        const Segment &after = m_segments[std::size_t(lastSegment)];
        m_folds.reveal(lineOfPosition(before.document + before.length) + 1, lineOfPosition(after.document) - 1);
        foldsChanged();
        rebuildWindow();
        return;
    }
    if (firstSegment != lastSegment) {
        // Across a long line's ends (a line break typed away beside it):
        // made as it stands when nothing unseen lies within, then the
        // window is taken again; otherwise the window shows the text as it
        // was (the long line's part moves with the cursor, so this is rare).
        const Segment &before = m_segments[std::size_t(firstSegment)];
        const Segment &after = m_segments[std::size_t(lastSegment)];
        int start = before.document + span.start - before.window;
        int end = after.document + std::clamp(span.start + span.removed - after.window, 0, after.length);
        if (end - start != span.removed && span.removed == 1 && span.inserted.isEmpty()
            && m_windowText.at(span.start) == u'\n') {
            // The line break after a long line shown only up to a column,
            // or before one, deleted: the lines join as they stand.
            start = before.lineStart >= 0 ? lineEndOf(before.lineStart) : before.document + before.length;
            end = start + 1;
        }
        const bool made = end - start == span.removed;
        if (made) {
            const QScopedValueRollback<bool> editing(m_editingWindow, true);
            if (!m_textStale)
                m_text.replace(start, span.removed, span.inserted);
            QTextCursor cursor(m_doc);
            cursor.setPosition(start);
            cursor.setPosition(end, QTextCursor::KeepAnchor);
            cursor.insertText(span.inserted);
        }
        m_view.valid = false;
        rebuildWindow();
        // The item's cursor stood in the window before it was made again.
        if (made)
            emit cursorRequested(start + int(span.inserted.size()));
        return;
    }
    const int foldsBefore = m_foldRevision;
    const int rowDiff =
        int(span.inserted.count(u'\n') - QStringView(m_windowText).mid(span.start, span.removed).count(u'\n'));
    const bool breaks = span.inserted.contains(u'\n') || rowDiff != 0
                        || QStringView(m_windowText).mid(span.start, span.removed).contains(u'\n');
    m_windowText = text;
    m_windowCount = int(text.count(u'\n')) + 1;
    const int diff = int(span.inserted.size()) - span.removed;
    Segment &segment = m_segments[std::size_t(firstSegment)];
    const int start = segment.document + span.start - segment.window;
    segment.length += diff;
    for (std::size_t i = std::size_t(firstSegment) + 1; i < m_segments.size(); ++i) {
        m_segments[i].window += diff;
        m_segments[i].document += diff;
        m_segments[i].row += rowDiff;
        if (m_segments[i].lineStart >= 0)
            m_segments[i].lineStart += diff;
    }
    // A line broken or joined on a long line: the window is made again (the
    // lines it makes are long or short, and stand at other columns).
    const bool longLineBroken = segment.lineStart >= 0 && breaks;
    m_heldSegments = m_segments;
    {
        const QScopedValueRollback<bool> editing(m_editingWindow, true);
        // The same edit on the copy of the whole text, before the document tells of it.
        if (!m_textStale)
            m_text.replace(start, span.removed, span.inserted);
        m_foldsMovedByEdit = false;
        QTextCursor cursor(m_doc);
        cursor.setPosition(start);
        cursor.setPosition(start + span.removed, QTextCursor::KeepAnchor);
        if (span.inserted.isEmpty())
            cursor.removeSelectedText();
        else
            cursor.insertText(span.inserted);
    }
    // The item holds what was typed into it; folds the edit moved change
    // which lines its rows stand for.
    if (m_view.valid)
        m_view = {m_foldRevision == foldsBefore, m_windowFirstRow, m_windowCount, int(text.size()), m_revision,
                  m_foldRevision, m_loadGeneration};
    if (m_foldsMovedByEdit || longLineBroken) {
        // A fold the edit reached opened: the window shows its lines now.
        m_foldsMovedByEdit = false;
        if (longLineBroken)
            m_view.valid = false;
        rebuildWindow();
        return;
    }
    emit windowChanged(); // its line count may have changed
}

int CodeEditorModel::lineOfPosition(int position) const
{
    return m_doc->findBlock(std::clamp(position, 0, m_doc->characterCount() - 1)).blockNumber();
}

int CodeEditorModel::positionOfLine(int line) const
{
    const QTextBlock block = m_doc->findBlockByNumber(std::clamp(line, 0, std::max(0, m_lineCount - 1)));
    return block.position();
}

int CodeEditorModel::textLength() const
{
    return m_doc->characterCount() - 1;
}

bool CodeEditorModel::foldsAt(int line, int revision) const
{
    Q_UNUSED(revision)
    QTextBlock block = m_doc->findBlockByNumber(line);
    if (!block.isValid())
        return false;
    const CodeLanguage language = codeLanguageFromName(m_languageName);
    if (language != CodeLanguage::yaml) {
        const QTextBlock after = block.next();
        const QString nextText = after.isValid() ? after.text() : QString();
        const QStringView next(nextText);
        return opensBracketFold(language, block.text(), after.isValid() ? &next : nullptr,
                                stateBefore(line).value_or(0));
    }
    const int indent = lineIndent(block.text());
    if (indent < 0)
        return false;
    // Blank lines between do not count; a long run of them ends the look.
    block = block.next();
    for (int i = 0; i < 64 && block.isValid(); ++i, block = block.next()) {
        const int next = lineIndent(block.text());
        if (next >= 0)
            return opensFold(indent, next);
    }
    return false;
}

void CodeEditorModel::toggleFold(int line)
{
    if (m_building || line < 0 || line >= m_lineCount)
        return;
    if (!m_folds.unfold(line)) {
        // Straight through the whole text: a block may run to the end of megabytes.
        const QString whole = text();
        const CodeLanguage language = codeLanguageFromName(m_languageName);
        const int last = language == CodeLanguage::yaml
                             ? foldEnd(whole, positionOfLine(line), line)
                             : bracketFoldEnd(language, whole, positionOfLine(line), line, stateBefore(line).value_or(0));
        if (!m_folds.fold(line, last))
            return;
    }
    foldsChanged();
    rebuildWindow();
}

bool CodeEditorModel::isFolded(int line, int revision) const
{
    Q_UNUSED(revision)
    return m_folds.isFolded(line);
}

int CodeEditorModel::lineOfRow(int row, int revision) const
{
    Q_UNUSED(revision)
    return m_folds.lineOfRow(row);
}

int CodeEditorModel::rowOfLine(int line, int revision) const
{
    Q_UNUSED(revision)
    return m_folds.rowOfLine(line);
}

void CodeEditorModel::reveal(int start, int end)
{
    if (m_folds.isEmpty() || !m_folds.reveal(lineOfPosition(start), lineOfPosition(std::max(start, end))))
        return;
    foldsChanged();
    rebuildWindow();
}

void CodeEditorModel::foldsChanged()
{
    ++m_foldRevision;
    emit rowsChanged();
}

void CodeEditorModel::copyAll() const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text());
}

void CodeEditorModel::copyRange(int start, int end) const
{
    const QString whole = text();
    start = std::clamp(start, 0, int(whole.size()));
    end = std::clamp(end, start, int(whole.size()));
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(whole.mid(start, end - start));
}

void CodeEditorModel::setFindText(const QString &text)
{
    if (m_findText == text)
        return;
    m_findText = text;
    emit findChanged();
    research(currentStart());
}

void CodeEditorModel::setCaseSensitive(bool on)
{
    if (m_caseSensitive == on)
        return;
    m_caseSensitive = on;
    emit findChanged();
    research(currentStart());
}

void CodeEditorModel::setRegex(bool on)
{
    if (m_regex == on)
        return;
    m_regex = on;
    emit findChanged();
    research(currentStart());
}

void CodeEditorModel::refreshMatches()
{
    research(currentStart());
}

int CodeEditorModel::currentStart() const
{
    return m_current >= 0 && m_current < m_matches.size() ? m_matches[m_current].start : 0;
}

void CodeEditorModel::research(int position)
{
    m_researchTimer.stop();
    ++m_searchGeneration;
    const QString whole = text();
    if (whole.size() >= kWorkerLoadChars && !m_findText.isEmpty()) {
        // Megabytes are searched on a worker; a later search wins.
        runSearch(QPointer<CodeEditorModel>(this), m_searchGeneration, whole, m_findText, m_caseSensitive, m_regex,
                  position);
        return;
    }
    finishSearch(m_searchGeneration, findMatches(whole, m_findText, m_caseSensitive, m_regex), position);
}

void CodeEditorModel::finishSearch(int generation, const QList<TextMatch> &matches, int position)
{
    if (generation != m_searchGeneration)
        return;
    m_matches = matches;
    if (position < 0) {
        // After an edit nothing is selected: no match is the current one
        // until the next step, which goes from the cursor.
        m_current = -1;
        emit matchesChanged();
        return;
    }
    m_current = matchAtOrAfter(m_matches, position);
    emit matchesChanged();
    selectCurrent();
}

void CodeEditorModel::nextMatch()
{
    if (m_current < 0 && !m_matches.isEmpty() && m_cursor >= 0) {
        const int after = matchesBefore(m_matches, m_cursor);
        m_current = after < m_matches.size() ? after : 0;
    } else {
        m_current = stepMatch(m_current, int(m_matches.size()), true);
    }
    emit matchesChanged();
    selectCurrent();
}

void CodeEditorModel::previousMatch()
{
    if (m_current < 0 && !m_matches.isEmpty() && m_cursor >= 0) {
        const int before = matchesBefore(m_matches, m_cursor);
        m_current = before > 0 ? before - 1 : int(m_matches.size()) - 1;
    } else {
        m_current = stepMatch(m_current, int(m_matches.size()), false);
    }
    emit matchesChanged();
    selectCurrent();
}

void CodeEditorModel::selectCurrent()
{
    if (m_current < 0 || m_current >= m_matches.size())
        return;
    // A match inside a folded block opens it, so that it can be seen.
    reveal(m_matches[m_current].start, m_matches[m_current].start + m_matches[m_current].length);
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
        emit importFailed(msg::unknownNetworkError());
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
        emit importFailed(msg::noFilePicker());
        return;
    }
    setImporting(true);
    auto reading = readPickedText(m_dialogs);
    runImport(QPointer<CodeEditorModel>(this), std::move(reading));
}

} // namespace qv
