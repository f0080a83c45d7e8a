// The code editor: tokens per language, the state cache and the window of
// lines the view holds, search,
// the changed state and undo, the context menu and the imports (a loopback
// HTTP server, real files), then the view itself over its model.
#include "http_test_server.h"
#include "net/http_client.h"
#include "net/profile_download.h"
#include "model/l10n/msg.h"
#include "qml_harness.h"
#include "scoped_language.h"
#include "test_main.h"
#include "ui/pages/profiles/code_editor_model.h"
#include "ui/pages/profiles/code_highlight.h"

#include <QAbstractTextDocumentLayout>
#include <cmath>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QQuickTextDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSyntaxHighlighter>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QWheelEvent>
#include <QGuiApplication>
#include <QClipboard>
#include <QJSEngine>

using namespace qv;

Q_DECLARE_METATYPE(qv::CodeLanguage)

namespace {

// Lines:                   0     1       2         3         4       5     6       7       8       9        10
const QString kFoldText = QStringLiteral("a:\n  b:\n    c: 1\n    d: 2\n  e: 3\nf:\n  g: 4\nh: 5\nend:\n  - x\n  - y");

QString kindName(TokenKind kind)
{
    switch (kind) {
    case TokenKind::key: return QStringLiteral("key");
    case TokenKind::string: return QStringLiteral("str");
    case TokenKind::number: return QStringLiteral("num");
    case TokenKind::keyword: return QStringLiteral("kw");
    case TokenKind::comment: return QStringLiteral("com");
    case TokenKind::anchor: return QStringLiteral("anc");
    case TokenKind::count: break;
    }
    return QStringLiteral("?");
}

// "kind:text" of each token, joined by " | ".
QString describe(QStringView line, const QList<CodeToken> &tokens)
{
    QStringList parts;
    for (const CodeToken &t : tokens)
        parts << kindName(t.kind) + u':' + line.mid(t.start, t.length).toString();
    return parts.join(QStringLiteral(" | "));
}

// The foreground painted at `column` of line `line`, invalid when none.
QColor paintedAt(QTextDocument &doc, int line, int column)
{
    const QTextBlock block = doc.findBlockByNumber(line);
    for (const QTextLayout::FormatRange &range : block.layout()->formats())
        if (column >= range.start && column < range.start + range.length)
            return range.format.foreground().color();
    return {};
}

class Picker : public FilePickerBackend {
public:
    std::optional<QString> path;
    QCoro::Task<std::optional<PickedFile>> pickFile() override
    {
        if (!path)
            co_return std::nullopt;
        co_return PickedFile{QStringLiteral("picked"), *path};
    }
    QCoro::Task<std::optional<QString>> pickImage() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> pickSavePath(QString, QString) override { co_return std::nullopt; }
};

// Takes what the editor's save hands over.
class SaveTaker : public QObject {
    Q_OBJECT
public:
    QStringList texts;
public slots:
    void save(const QString &title, const QString &text)
    {
        Q_UNUSED(title)
        texts << text;
    }
};

// A group of 1,000 members on one line, as flow-style subscriptions write it.
QString flowGroupLine()
{
    QStringList names;
    for (int n = 0; n < 1000; ++n)
        names << QStringLiteral("node-%1").arg(n, 4, 10, QLatin1Char('0'));
    return QStringLiteral("  - {name: Proxy, type: select, proxies: [%1, DIRECT]}").arg(names.join(QStringLiteral(", ")));
}

// The editor on `text`, shown in a window of `size`: its text's flickable,
// null when it did not load.
QQuickItem *showEditor(test::UiHarness &ui, const QString &text, QSize size)
{
    QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                               {{"title", "main"}, {"text", text}});
    QQuickItem *edit = ui.find(QStringLiteral("codeEditorText"));
    if (!view || !edit)
        return nullptr;
    view->setSize(QSizeF(size));
    ui.window.resize(size);
    ui.window.show();
    return QTest::qWaitForWindowExposed(&ui.window) ? edit->parentItem()->parentItem() : nullptr;
}

// The editor on `text` in the active window at its start size (680 x 580):
// the sheet, its text's flickable and item, and its model (null when it
// did not get there).
struct ActiveEditor {
    QQuickItem *view = nullptr;
    QQuickItem *flick = nullptr;
    QQuickItem *edit = nullptr;
    CodeEditorModel *model = nullptr;
};
ActiveEditor showActiveEditor(test::UiHarness &ui, const QString &text)
{
    ActiveEditor shown;
    shown.flick = showEditor(ui, text, QSize(680, 580));
    ui.window.requestActivate();
    if (!shown.flick || !QTest::qWaitForWindowActive(&ui.window))
        return shown;
    shown.view = ui.find(QStringLiteral("codeEditorView"));
    shown.edit = ui.find(QStringLiteral("codeEditorText"));
    shown.model = qobject_cast<CodeEditorModel *>(shown.view->property("model").value<QObject *>());
    return shown;
}

// The line-number gutter beside the text's flickable.
QQuickItem *gutterBeside(QQuickItem *flick)
{
    for (QQuickItem *sibling : flick->parentItem()->childItems())
        if (sibling != flick && sibling->x() == 0 && sibling->width() > 0 && sibling->width() == flick->x())
            return sibling;
    return nullptr;
}

} // namespace

class TstCodeEditor : public QObject {
    Q_OBJECT

private slots:
    void tokens_data()
    {
        QTest::addColumn<CodeLanguage>("language");
        QTest::addColumn<int>("stateIn");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("stateOut");
        const auto yaml = CodeLanguage::yaml;
        const auto js = CodeLanguage::javaScript;
        const auto json = CodeLanguage::json;
        QTest::newRow("yaml key and number") << yaml << 0 << "mixed-port: 7890" << "key:mixed-port | num:7890" << 0;
        QTest::newRow("yaml keyword and comment") << yaml << 0 << "  allow-lan: true # lan" << "key:allow-lan | kw:true | com:# lan" << 0;
        QTest::newRow("yaml plain value stays plain") << yaml << 0 << "mode: rule" << "key:mode" << 0;
        QTest::newRow("yaml list item key") << yaml << 0 << "  - name: \"HK 01\"" << "key:name | str:\"HK 01\"" << 0;
        QTest::newRow("yaml single quotes double up") << yaml << 0 << "a: 'it''s: x' # c" << "key:a | str:'it''s: x' | com:# c" << 0;
        QTest::newRow("yaml hash inside a word") << yaml << 0 << "url: http://x/#frag" << "key:url" << 0;
        QTest::newRow("yaml anchor and alias") << yaml << 0 << "base: &b" << "key:base | anc:&b" << 0;
        QTest::newRow("yaml flow list") << yaml << 0 << "ports: [80, 'a', true]" << "key:ports | num:80 | str:'a' | kw:true" << 0;
        QTest::newRow("yaml flow map keys") << yaml << 0 << "{type: ss, port: 8388}" << "key:type | key:port | num:8388" << 0;
        QTest::newRow("yaml flow node on one line") << yaml << 0 << "  - {name: n-1, type: direct, udp: TRUE, tfo: no}"
                                                    << "key:name | key:type | key:udp | kw:TRUE | key:tfo | kw:no" << 0;
        QTest::newRow("yaml block scalar opens") << yaml << 0 << "  script: |" << "key:script" << 3;
        QTest::newRow("yaml block scalar line") << yaml << 3 << "    return 1 # not a comment" << "str:return 1 # not a comment" << 3;
        QTest::newRow("yaml block scalar blank line") << yaml << 3 << "" << "" << 3;
        QTest::newRow("yaml block scalar ends") << yaml << 3 << "  next: 1" << "key:next | num:1" << 0;
        QTest::newRow("yaml unknown state") << yaml << -1 << "a: -1.5e3" << "key:a | num:-1.5e3" << 0;
        QTest::newRow("json key string number keyword") << json << 0 << "{\"a\": \"b\\\"c\", \"n\": -12.5, \"t\": null}"
                                                          << "key:\"a\" | str:\"b\\\"c\" | key:\"n\" | num:-12.5 | key:\"t\" | kw:null" << 0;
        QTest::newRow("json array") << json << 0 << "[1, true, \"x\"]" << "num:1 | kw:true | str:\"x\"" << 0;
        QTest::newRow("js keywords strings numbers") << js << 0 << "const main = (c) => { return 'x' + 42; }"
                                                     << "kw:const | kw:return | str:'x' | num:42" << 0;
        QTest::newRow("js member is not a keyword") << js << 0 << "a.delete(b) // gone" << "com:// gone" << 0;
        QTest::newRow("js block comment opens") << js << 0 << "x = 1 /* start" << "num:1 | com:/* start" << 1;
        QTest::newRow("js block comment goes on") << js << 1 << "still 'inside'" << "com:still 'inside'" << 1;
        QTest::newRow("js block comment closes") << js << 1 << "end */ let y" << "com:end */ | kw:let" << 0;
        QTest::newRow("js template spans lines") << js << 0 << "s = `a ${b}" << "str:`a ${b}" << 2;
        QTest::newRow("js template closes") << js << 2 << "c` + 1" << "str:c` | num:1" << 0;
        QTest::newRow("js digits inside a name") << js << 0 << "v8 = x2" << "" << 0;
    }
    void tokens()
    {
        QFETCH(CodeLanguage, language);
        QFETCH(int, stateIn);
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QFETCH(int, stateOut);
        int state = stateIn;
        QCOMPARE(describe(line, tokenizeLine(language, line, state)), expected);
        QCOMPARE(state, stateOut);
        // The state cache's shorter way comes to the same state.
        QCOMPARE(lineState(language, line, stateIn), stateOut);
    }

    // The per-line state cache fills in increments after a load; the lines
    // far below a block scalar's opening know they are inside it.
    void statesFillInIncrements()
    {
        CodeEditorModel model;
        QString text;
        for (int i = 0; i < 3000; ++i)
            text += QStringLiteral("key%1: value # note\n").arg(i);
        text += QStringLiteral("script: |\n  a: 1\nlast: 2");
        model.load(text);
        QVERIFY(model.highlighting());
        QVERIFY(!model.stateBefore(3002).has_value()); // nothing tokenized in the load itself
        QTRY_VERIFY(!model.highlighting());
        QCOMPARE(model.stateBefore(3000).value_or(-1), 0);
        QVERIFY(model.stateBefore(3001).value_or(0) > 0); // inside the block scalar
        QVERIFY(model.stateBefore(3002).value_or(0) > 0);
        QCOMPARE(model.longestLine(), int(QStringLiteral("key2999: value # note").size()));
        // An edit above makes the lines from there on unknown until refilled.
        QTextCursor cursor(model.textDocument()->findBlockByNumber(3000));
        cursor.insertText(QStringLiteral("# "));
        QVERIFY(!model.stateBefore(3002).has_value());
        QTRY_VERIFY(!model.highlighting());
        QCOMPARE(model.stateBefore(3002).value_or(-1), 0);
    }

    // After an edit the state cache is refilled from the changed line only
    // until a line leaves the state it left before: the lines below keep
    // theirs (a far line's marker survives). The states come out as a
    // fresh fill gives them, also when an edit opens or closes a block
    // scalar that changes every line below.
    void statesRefillOnlyWhatChanged_data()
    {
        QTest::addColumn<QString>("edit"); // "line:text" put in front of that line, or "undo"
        QTest::addColumn<bool>("farLineKept");
        QTest::newRow("a letter") << "10:x" << true;
        QTest::newRow("a new line") << "10:a: 1\n" << true;
        QTest::newRow("a block scalar opens") << "10:s: |\n" << false;
        QTest::newRow("and closes again") << "undo" << false;
        QTest::newRow("a comment") << "10:# c\n" << true;
    }
    void statesRefillOnlyWhatChanged()
    {
        QFETCH(QString, edit);
        QFETCH(bool, farLineKept);
        CodeEditorModel model;
        QStringList lines;
        for (int i = 0; i < 3000; ++i)
            lines << (i == 2500 ? QStringLiteral("script: |") : QStringLiteral("  k%1: v").arg(i));
        model.load(lines.join(u'\n'));
        model.highlightAll();
        QTextDocument *doc = model.textDocument();
        if (edit == u"undo") {
            QTextCursor(doc->findBlockByNumber(10)).insertText(QStringLiteral("s: |\n"));
            model.highlightAll();
        }
        // A line far below, followed through the edit (a block keeps its handle).
        QTextBlock far = doc->findBlockByNumber(2000);
        const int marker = 77777; // no state the tokenizer gives
        const int farState = far.userState();
        far.setUserState(marker);
        if (edit == u"undo") {
            model.undo();
        } else {
            const int colon = int(edit.indexOf(u':'));
            QTextCursor(doc->findBlockByNumber(edit.left(colon).toInt())).insertText(edit.mid(colon + 1));
        }
        QVERIFY(model.highlighting());
        model.highlightAll();
        QCOMPARE(far.userState() == marker, farLineKept);
        if (farLineKept)
            far.setUserState(farState);
        int state = 0;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            QCOMPARE(model.stateBefore(block.blockNumber()).value_or(-1), state);
            state = lineState(CodeLanguage::yaml, block.text(), state);
        }
    }

    // The view's window: the lines around the screen, moved when the screen
    // nears its ends; edits in it reach the whole text and undo comes back.
    void editsGoThroughTheWindow()
    {
        CodeEditorModel model;
        QStringList lines;
        for (int i = 0; i < 2000; ++i)
            lines << QStringLiteral("line%1: %1").arg(i);
        model.load(lines.join(u'\n'));
        QCOMPARE(model.windowFirstLine(), 0);
        QVERIFY(model.windowLineCount() < 400);
        model.setVisibleRows(1000, 1040);
        QVERIFY(model.windowFirstLine() < 1000 && model.windowFirstLine() > 500);
        const int first = model.windowFirstLine();
        QCOMPARE(model.windowText().section(u'\n', 0, 0), lines[first]);
        QCOMPARE(model.windowStart(), model.positionOfLine(first));
        model.setVisibleRows(1005, 1045); // still well inside: the window stays
        QCOMPARE(model.windowFirstLine(), first);

        QString window = model.windowText();
        window.insert(window.indexOf(QStringLiteral("line1010:")), QStringLiteral("a\nb"));
        model.editWindow(window);
        QCOMPARE(model.lineCount(), 2001);
        QCOMPARE(model.text().section(u'\n', 1010, 1011), QStringLiteral("a\nbline1010: 1010"));
        QCOMPARE(model.text(), model.textDocument()->toPlainText());
        QVERIFY(model.changed());
        QSignalSpy cursor(&model, &CodeEditorModel::cursorRequested);
        model.undo();
        QCOMPARE(model.text(), lines.join(u'\n'));
        QVERIFY(!model.changed());
        QCOMPARE(model.windowText().section(u'\n', 0, 0), lines[first]); // the window follows the undo
        QCOMPARE(cursor.size(), 1);
        QCOMPARE(model.lineOfPosition(cursor.last().first().toInt()), 1010);
    }

    // A long text is put together on a worker; the last of two loads wins
    // and the editor opens unchanged, without undo. Searching it too.
    void longLoadOnAWorker()
    {
        CodeEditorModel model;
        const QString first = QStringLiteral("first: 1\n").repeated(40000);
        const QString second = QStringLiteral("second: 2\n").repeated(40000);
        model.load(first);
        model.load(second);
        model.load(second); // handed over again while it is built: no second build
        QVERIFY(model.building());
        QTRY_VERIFY(!model.building());
        QCOMPARE(model.text(), second);
        QCOMPARE(model.lineCount(), 40001);
        QVERIFY(model.windowText().startsWith(QStringLiteral("second: 2\n")));
        QVERIFY(!model.changed());
        QVERIFY(!model.canUndo());
        // A search of so long a text runs on a worker; the last one wins.
        QSignalSpy selected(&model, &CodeEditorModel::matchSelected);
        model.setFindText(QStringLiteral("first"));
        model.setFindText(QStringLiteral("second: 2"));
        QTRY_COMPARE(model.matchCount(), 40000);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.last(), (QVariantList{0, 9}));
    }

    // A held build waits: the first lines show at once, the document is
    // built once the hold ends, from the last text loaded meanwhile.
    void heldBuildStartsOnRelease()
    {
        QThreadPool::globalInstance()->waitForDone(); // no worker of an earlier case
        CodeEditorModel model;
        const QString first = QStringLiteral("first: 1\n").repeated(40000);
        const QString second = QStringLiteral("second: 2\n").repeated(40000);
        model.setBuildHeld(true);
        model.load(first);
        model.load(second);
        QVERIFY(model.building());
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0); // no build started
        QVERIFY(model.windowText().startsWith(QStringLiteral("second: 2\n")));
        QCOMPARE(model.lineCount(), model.windowLineCount()); // only what the window holds is counted yet
        model.setBuildHeld(false);
        QTRY_VERIFY(!model.building());
        QCOMPARE(model.text(), second);
        QCOMPARE(model.lineCount(), 40001);
        // A short text is laid out at once, hold or not.
        model.setBuildHeld(true);
        model.load(QStringLiteral("a: 1"));
        QVERIFY(!model.building());
        QCOMPARE(model.lineCount(), 1);
        model.setBuildHeld(false);
        QVERIFY(!model.building());
        QCOMPARE(model.text(), QStringLiteral("a: 1"));
    }

    void editSpans_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("inserted");
        QTest::addColumn<int>("cursor");
        QTest::newRow("typed") << "ab" << "axb" << 1 << 0 << "x" << -1;
        QTest::newRow("deleted") << "abc" << "ac" << 1 << 1 << "" << -1;
        QTest::newRow("replaced") << "a:1\nb:2" << "a:9\nb:2" << 2 << 1 << "9" << -1;
        QTest::newRow("repeated letter") << "aa" << "aaa" << 2 << 0 << "a" << -1;
        QTest::newRow("all") << "abc" << "" << 0 << 3 << "" << -1;
        // Beside equal characters the cursor tells where the edit was made.
        QTest::newRow("repeated letter, typed first") << "aa" << "aaa" << 0 << 0 << "a" << 1;
        QTest::newRow("line break typed after a line") << "b:\nc" << "b:\n\nc" << 2 << 0 << "\n" << 3;
        QTest::newRow("deleted the first of two") << "a\n\nb" << "a\nb" << 1 << 1 << "" << 1;
        QTest::newRow("cursor that does not fit") << "aa" << "aaa" << 2 << 0 << "a" << 7;
        QTest::newRow("replacement ignores it") << "abc" << "axc" << 1 << 1 << "x" << 0;
    }
    void editSpans()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, start);
        QFETCH(int, removed);
        QFETCH(QString, inserted);
        QFETCH(int, cursor);
        QCOMPARE(editBetween(before, after, cursor), (TextEditSpan{start, removed, inserted}));
    }

    // Where the gutter shows a fold marker: YAML by indentation, scripts
    // and JSON by their brackets, however their lines are indented.
    void folds_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<bool>>("markers");
        QTest::newRow("YAML") << "yaml" << "a:\n  b: 1\n\n  c:\n    - 2\nd: 3\n  "
                              << QList<bool>{true, false, false, true, false, false, false};
        QTest::newRow("script with a line typed unindented")
            << "javascript" << "const main = (config) => {\nconfig.rules.unshift(\"DOMAIN,a,REJECT\");\n  return config;\n}"
            << QList<bool>{true, false, false, false};
        QTest::newRow("else branch") << "javascript" << "if (a) {\n  b();\n} else {\n  c();\n}"
                                     << QList<bool>{true, false, true, false, false};
        QTest::newRow("brackets in strings and comments")
            << "javascript" << "x = \"{\";\n// [\n/* (\n*/ y = `{`;\nz = 1;" << QList<bool>{false, false, false, false, false};
        QTest::newRow("closed on the next line") << "javascript" << "f({\n})\ng([\n  1])"
                                                 << QList<bool>{false, false, true, false};
        QTest::newRow("JSON") << "json" << "{\n\"a\": [\n1,\n2\n],\n\"b\": {}\n}"
                              << QList<bool>{true, true, false, false, false, false, false};
    }
    void folds()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(QList<bool>, markers);
        CodeEditorModel model;
        model.setLanguage(language);
        model.load(text);
        model.highlightAll();
        QList<bool> found;
        for (int line = 0; line < model.lineCount(); ++line)
            found << model.foldsAt(line);
        QCOMPARE(found, markers);
    }

    // Folding: which lines the window shows after taps on markers, edits
    // through the window and in the document, and searches. A step is
    // "fold L" (tap the marker of line L), "type L:C text" (typed in the
    // window at line L, column C; "\n" is a line break), "del L:C" and
    // "back L:C" (Delete and Backspace there), "doc L:C text" (an edit that
    // does not come through the window: undo, an import) or "find text".
    void folding_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<int>>("shown");
        QTest::addColumn<QString>("changedText");
        const QList<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        QTest::newRow("nothing folded") << QStringList{} << all << QString();
        QTest::newRow("fold a block") << QStringList{"fold 1"} << QList<int>{0, 1, 4, 5, 6, 7, 8, 9, 10} << QString();
        QTest::newRow("unfold it") << QStringList{"fold 1", "fold 1"} << all << QString();
        QTest::newRow("no block on a leaf") << QStringList{"fold 2", "fold 7"} << all << QString();
        QTest::newRow("outer over inner") << QStringList{"fold 1", "fold 0"} << QList<int>{0, 5, 6, 7, 8, 9, 10}
                                          << QString();
        QTest::newRow("unfolding the outer keeps the inner")
            << QStringList{"fold 1", "fold 0", "fold 0"} << QList<int>{0, 1, 4, 5, 6, 7, 8, 9, 10} << QString();
        QTest::newRow("two blocks") << QStringList{"fold 1", "fold 5"} << QList<int>{0, 1, 4, 5, 7, 8, 9, 10}
                                    << QString();
        QTest::newRow("fold at the end of the text") << QStringList{"fold 8"} << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}
                                                     << QString();
        QTest::newRow("edit above moves the fold")
            << QStringList{"fold 5", "type 0:0 x: 0\\n"} << QList<int>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11}
            << "x: 0\n" + kFoldText;
        QTest::newRow("edit below leaves it")
            << QStringList{"fold 1", "type 7:0 # "} << QList<int>{0, 1, 4, 5, 6, 7, 8, 9, 10}
            << QString(kFoldText).replace(QStringLiteral("h: 5"), QStringLiteral("# h: 5"));
        QTest::newRow("typing in the opening line keeps it")
            << QStringList{"fold 1", "type 1:3 zz"} << QList<int>{0, 1, 4, 5, 6, 7, 8, 9, 10}
            << QString(kFoldText).replace(QStringLiteral("  b:"), QStringLiteral("  bzz:"));
        QTest::newRow("a new line after the opening one opens it")
            << QStringList{"fold 1", "type 1:4 \\n"} << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}
            << QString(kFoldText).replace(QStringLiteral("  b:"), QStringLiteral("  b:\n"));
        // The one line break on screen stands for the hidden lines: deleting
        // it would take them away unseen, so the block opens instead.
        QTest::newRow("Delete at the end of the opening line")
            << QStringList{"fold 1", "del 1:4"} << all << QString();
        QTest::newRow("Backspace at the line after") << QStringList{"fold 1", "back 4:0"} << all << QString();
        QTest::newRow("Backspace at the line after another fold")
            << QStringList{"fold 5", "back 7:0"} << all << QString();
        QTest::newRow("an edit inside a fold opens it")
            << QStringList{"fold 1", "fold 5", "doc 2:4 #"} << QList<int>{0, 1, 2, 3, 4, 5, 7, 8, 9, 10}
            << QString(kFoldText).replace(QStringLiteral("c: 1"), QStringLiteral("#c: 1"));
        QTest::newRow("an edit joining the line after opens it")
            << QStringList{"fold 1", "doc 4:0 \\b"} << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}
            << QString(kFoldText).replace(QStringLiteral("d: 2\n  e"), QStringLiteral("d: 2  e"));
        QTest::newRow("a match in a fold opens it")
            << QStringList{"fold 1", "fold 5", "find d: 2"} << QList<int>{0, 1, 2, 3, 4, 5, 7, 8, 9, 10} << QString();
        QTest::newRow("a match in nested folds opens both")
            << QStringList{"fold 1", "fold 0", "find c: 1"} << all << QString();
        QTest::newRow("a match beside a fold leaves it")
            << QStringList{"fold 1", "find f:"} << QList<int>{0, 1, 4, 5, 6, 7, 8, 9, 10} << QString();
    }
    void folding()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, shown);
        QFETCH(QString, changedText);
        CodeEditorModel model;
        model.load(kFoldText);
        // A place in the text as a place in the window.
        const auto at = [&](const QString &place) {
            const int line = place.section(u':', 0, 0).toInt();
            return model.toWindow(model.positionOfLine(line) + place.section(u':', 1).toInt());
        };
        for (const QString &step : steps) {
            const QString verb = step.section(u' ', 0, 0);
            const QString place = step.section(u' ', 1, 1);
            const QString arg = step.section(u' ', 2).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
            QString window = model.windowText();
            if (verb == u"fold") {
                model.toggleFold(place.toInt());
            } else if (verb == u"type") {
                const int to = at(place);
                model.editWindow(window.insert(to, arg), to + int(arg.size()));
            } else if (verb == u"del" || verb == u"back") {
                const int from = at(place) - (verb == u"back" ? 1 : 0);
                model.editWindow(window.remove(from, 1), from);
            } else if (verb == u"doc") {
                QTextCursor cursor(model.textDocument());
                const int line = place.section(u':', 0, 0).toInt();
                cursor.setPosition(model.positionOfLine(line) + place.section(u':', 1).toInt());
                if (arg == u"\\b")
                    cursor.deletePreviousChar();
                else
                    cursor.insertText(arg);
            } else if (verb == u"find") {
                model.setFindText(step.section(u' ', 1));
                QCOMPARE(model.matchCount(), 1);
            }
        }
        const QString text = changedText.isEmpty() ? kFoldText : changedText;
        QCOMPARE(model.text(), text);
        QCOMPARE(model.textDocument()->toPlainText(), text);
        const QStringList lines = text.split(u'\n');
        QStringList expected;
        for (int line : shown)
            expected << lines[line];
        QCOMPARE(model.windowText(), expected.join(u'\n'));
        QCOMPARE(model.rowCount(), shown.size());
        for (int row = 0; row < shown.size(); ++row) {
            QCOMPARE(model.lineOfRow(row), shown[row]);
            QCOMPARE(model.rowOfLine(shown[row]), row);
            // Each shown line starts where the window says it does.
            const int start = model.positionOfLine(shown[row]);
            QCOMPARE(model.fromWindow(model.toWindow(start)), start);
        }
    }

    // A long text with every block folded: the window holds rows, and moves
    // by rows; places map between it and the whole text.
    void foldedWindowMoves()
    {
        CodeEditorModel model;
        QStringList lines;
        for (int i = 0; i < 3000; ++i)
            lines << QStringLiteral("k%1:").arg(i) << QStringLiteral("  v: %1").arg(i) << QStringLiteral("  w: %1").arg(i);
        model.load(lines.join(u'\n'));
        for (int i = 0; i < 3000; ++i)
            model.toggleFold(3 * i);
        QCOMPARE(model.rowCount(), 3000);
        model.setVisibleRows(2000, 2040);
        const int first = model.windowFirstRow();
        QVERIFY(first > 1500 && first < 2000);
        QCOMPARE(model.windowFirstLine(), 3 * first);
        const QStringList window = model.windowText().split(u'\n');
        QCOMPARE(window.size(), model.windowLineCount());
        for (int i = 0; i < window.size(); ++i)
            QCOMPARE(window[i], QStringLiteral("k%1:").arg(first + i));
        // Hidden places are the end of their block's opening line.
        const int hidden = model.positionOfLine(3 * (first + 5) + 1) + 2;
        QCOMPARE(model.toWindow(hidden), model.toWindow(model.positionOfLine(3 * (first + 5)))
                                             + QStringLiteral("k%1:").arg(first + 5).size());
        // A match far below opens only its own block.
        model.setFindText(QStringLiteral("w: 2900"));
        QCOMPARE(model.rowCount(), 3002);
        QVERIFY(!model.isFolded(3 * 2900));
        QVERIFY(model.isFolded(3 * 2899));
        // Another text opens without the folds of this one, also while a
        // long one is still being put together.
        model.load(QStringLiteral("k:\n  v: 1\n").repeated(30000));
        QVERIFY(model.building());
        QCOMPARE(model.rowCount(), model.lineCount());
        QTRY_VERIFY(!model.building());
        QCOMPARE(model.rowCount(), 60001);
    }

    // Where a block ends: the last line indented deeper than its opening
    // one, blank lines inside it counted, blank lines after it not; a
    // closing bracket at the opening line's indent stays shown.
    void foldEnds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("last");
        QTest::newRow("indented block") << kFoldText << 0 << 4;
        QTest::newRow("inner block") << kFoldText << 1 << 3;
        QTest::newRow("leaf") << kFoldText << 2 << -1;
        QTest::newRow("block at the end") << kFoldText << 8 << 10;
        QTest::newRow("last line") << kFoldText << 10 << -1;
        QTest::newRow("blank lines inside and after") << "a:\n  b: 1\n\n  c: 2\n\n\nd: 3" << 0 << 3;
        QTest::newRow("blank line opens nothing") << "a:\n\n  b: 1" << 1 << -1;
        QTest::newRow("JSON object") << "{\n  \"a\": [\n    1\n  ]\n}" << 0 << 3;
        QTest::newRow("JSON array") << "{\n  \"a\": [\n    1\n  ]\n}" << 1 << 2;
        QTest::newRow("tabs") << "function f() {\n\treturn 1;\n}" << 0 << 1;
    }
    void foldEnds()
    {
        QFETCH(QString, text);
        QFETCH(int, line);
        QFETCH(int, last);
        const QStringList lines = text.split(u'\n');
        qsizetype start = 0;
        for (int i = 0; i < line; ++i)
            start += lines[i].size() + 1;
        QCOMPARE(foldEnd(text, start, line), last);
    }

    // Where a bracketed block ends: at the line closing its bracket, that
    // line left shown when it starts with the closing bracket; brackets in
    // strings and comments do not count; an unclosed one runs to the last
    // line that is not blank.
    void bracketFoldEnds_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("last");
        QTest::newRow("function body typed unindented")
            << "javascript" << "const main = (config) => {\nconfig.x = 1;\n  return config;\n}" << 0 << 2;
        QTest::newRow("if before else") << "javascript" << "if (a) {\n  b();\n} else {\n  c();\n}" << 0 << 1;
        QTest::newRow("else branch") << "javascript" << "if (a) {\n  b();\n} else {\n  c();\n}" << 2 << 3;
        QTest::newRow("closed after content") << "javascript" << "f({\n  a: 1,\n  b: 2 })\nx;" << 0 << 2;
        QTest::newRow("closed at once") << "javascript" << "f({\n})" << 0 << -1;
        QTest::newRow("nested, outer") << "javascript" << "a = [\n  {\n    b: '}'\n  },\n]" << 0 << 3;
        QTest::newRow("nested, inner") << "javascript" << "a = [\n  {\n    b: '}'\n  },\n]" << 1 << 2;
        QTest::newRow("bracket in a comment") << "javascript" << "// {\nx;\n}" << 0 << -1;
        QTest::newRow("inside a block comment") << "javascript" << "/*\n {\n */\n}" << 1 << -1;
        QTest::newRow("unclosed") << "javascript" << "a = [\n  1,\n  2\n\n" << 0 << 2;
        QTest::newRow("JSON object") << "json" << "{\n  \"a\": [\n    1\n  ]\n}" << 0 << 3;
        QTest::newRow("JSON brace in a string") << "json" << "{\"a\": \"[\",\n\"b\": 1\n}" << 0 << 1;
    }
    void bracketFoldEnds()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(int, line);
        QFETCH(int, last);
        const CodeLanguage lang = codeLanguageFromName(language);
        const QStringList lines = text.split(u'\n');
        qsizetype start = 0;
        int state = 0;
        for (int i = 0; i < line; ++i) {
            start += lines[i].size() + 1;
            state = lineState(lang, lines[i], state);
        }
        QCOMPARE(bracketFoldEnd(lang, text, start, line, state), last);
    }

    void matches_data()
    {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<QList<int>>("starts");
        QTest::newRow("plain, any case") << "proxy" << false << false << QList<int>{0, 12, 24};
        QTest::newRow("plain, case") << "proxy" << true << false << QList<int>{0, 24};
        QTest::newRow("regex") << "p[a-z]+y" << true << false << QList<int>{};
        QTest::newRow("regex on") << "p[a-z]+y" << true << true << QList<int>{0, 24};
        QTest::newRow("regex any case") << "^p\\w+" << false << true << QList<int>{0};
        QTest::newRow("invalid regex") << "(" << false << true << QList<int>{};
        QTest::newRow("empty matches skipped") << "z*" << false << true << QList<int>{};
        QTest::newRow("empty needle") << "" << false << false << QList<int>{};
    }
    void matches()
    {
        QFETCH(QString, needle);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, regex);
        QFETCH(QList<int>, starts);
        const QString text = QStringLiteral("proxy-group PROXY-GROUP proxy");
        QList<int> found;
        for (const TextMatch &m : findMatches(text, needle, caseSensitive, regex))
            found << m.start;
        QCOMPARE(found, starts);
    }

    void stepsWrap()
    {
        QCOMPARE(stepMatch(-1, 3, true), 0);
        QCOMPARE(stepMatch(2, 3, true), 0);  // next after the last: the first
        QCOMPARE(stepMatch(0, 3, false), 2); // previous before the first: the last
        QCOMPARE(stepMatch(1, 3, false), 0);
        QCOMPARE(stepMatch(0, 0, true), -1);
        QCOMPARE(matchCountText(1, 7), QStringLiteral("2/7"));
        QCOMPARE(matchCountText(-1, 0), QStringLiteral("none"));
        QCOMPARE(matchCountText(-1, 2), QStringLiteral("\u2013/2")); // none of them current
    }

    void searchSelectsAndWraps()
    {
        CodeEditorModel model;
        model.load(QStringLiteral("a: x\nb: X\nc: x"));
        QSignalSpy selected(&model, &CodeEditorModel::matchSelected);
        model.setFindText(QStringLiteral("x"));
        QCOMPARE(model.matchCount(), 3);
        QCOMPARE(model.matchText(), QStringLiteral("1/3"));
        model.setCaseSensitive(true);
        QCOMPARE(model.matchCount(), 2);
        model.nextMatch();
        QCOMPARE(model.matchText(), QStringLiteral("2/2"));
        QCOMPARE(selected.last(), (QVariantList{13, 14}));
        model.nextMatch();
        QCOMPARE(selected.last(), (QVariantList{3, 4}));
        model.previousMatch();
        QCOMPARE(selected.last(), (QVariantList{13, 14}));
        model.setRegex(true);
        model.setFindText(QStringLiteral("^[bc]"));
        QCOMPARE(model.matchCount(), 2);
        model.setFindText(QStringLiteral("zzz"));
        QCOMPARE(model.matchText(), QStringLiteral("none"));
    }

    // Changed while the text or title differs from the opening ones; undoing
    // back, or typing and deleting again, is unchanged.
    void changedAndUndo()
    {
        CodeEditorModel model;
        QTextDocument &doc = *model.textDocument();
        model.setOriginalTitle(QStringLiteral("main"));
        model.load(QStringLiteral("port: 1"));
        QVERIFY(!model.changed());
        QVERIFY(!model.canUndo());
        QTextCursor cursor(&doc);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QStringLiteral("2"));
        QVERIFY(model.changed());
        QVERIFY(model.textChangedSinceOpen());
        QVERIFY(model.canUndo());
        model.undo();
        QVERIFY(!model.changed());
        QVERIFY(model.canRedo());
        model.redo();
        QVERIFY(model.changed());
        cursor.deletePreviousChar();
        QVERIFY(!model.changed()); // the same text again, by another way
        model.setTitle(QStringLiteral("other"));
        QVERIFY(model.changed());
        QVERIFY(!model.textChangedSinceOpen()); // leaving does not ask for a new title alone
        model.setTitle(QStringLiteral("main"));
        QVERIFY(!model.changed());
        // A new content is the new opening text.
        model.load(QStringLiteral("x: 1"));
        QVERIFY(!model.changed());
        QVERIFY(!model.canUndo());
    }

    // Return keeps the blanks the broken line starts with, as far as they
    // lie before the cursor.
    void lineBreakKeepsIndent_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("typed");
        QTest::newRow("end of an indented line") << "a:\n    b: 1" << 11 << "\n    ";
        QTest::newRow("tabs and spaces") << "x\n\t  y" << 6 << "\n\t  ";
        // A list item's next line lines up with its dash, not with its text.
        QTest::newRow("after a list item") << "rules:\n  - DOMAIN,a.com,DIRECT" << 30 << "\n  ";
        QTest::newRow("after a list item at the margin") << "rules:\n- MATCH,DIRECT" << 21 << "\n";
        QTest::newRow("inside the indentation") << "a:\n    b: 1" << 5 << "\n  ";
        QTest::newRow("first line, none") << "key: v" << 3 << "\n";
        QTest::newRow("empty text") << "" << 0 << "\n";
    }
    void lineBreakKeepsIndent()
    {
        QFETCH(QString, text);
        QFETCH(int, at);
        QFETCH(QString, typed);
        QCOMPARE(lineBreakKeepingIndent(text, at), typed);
    }

    void menuEntries_data()
    {
        QTest::addColumn<bool>("selection");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<bool>("allSelected");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("editable, selection") << true << false << false << false << QStringList{"copy", "paste", "cut", "selectAll"};
        QTest::newRow("read-only, selection") << true << true << false << false << QStringList{"copy", "selectAll"};
        QTest::newRow("read-only, nothing") << false << true << false << false << QStringList{"selectAll"};
        QTest::newRow("all selected") << true << false << false << true << QStringList{"copy", "paste", "cut"};
        QTest::newRow("empty text") << false << false << true << false << QStringList{"paste"};
    }
    void menuEntries()
    {
        QFETCH(bool, selection);
        QFETCH(bool, readOnly);
        QFETCH(bool, empty);
        QFETCH(bool, allSelected);
        QFETCH(QStringList, entries);
        QCOMPARE(editorMenuEntries(selection, readOnly, empty, allSelected), entries);
    }

    void importAddress()
    {
        QVERIFY(importUrlError(QString()).contains(QStringLiteral("Value")));
        QVERIFY(!importUrlError(QStringLiteral("file:///etc/passwd")).isEmpty());
        QVERIFY(!importUrlError(QStringLiteral("http://")).isEmpty());
        QVERIFY(importUrlError(QStringLiteral("https://example.org/a.js")).isEmpty());
        QVERIFY(importUrlError(QStringLiteral("ftp://files.example.org/a.js")).isEmpty());
    }

    // A download replaces the text as one edit; an HTTP error or bytes that
    // are not UTF-8 leave it as it was and say why.
    void importFromUrl()
    {
        test::HttpTestServer server;
        server.setHandler([](const test::HttpTestRequest &request) {
            if (request.target == "/good.js")
                return test::HttpTestReply::ok(QStringLiteral("const main = (c) => c; // é").toUtf8());
            if (request.target == "/latin1.js")
                return test::HttpTestReply::ok(QByteArray("x = '\xe9t\xe9'"));
            return test::HttpTestReply::status_(404);
        });
        QVERIFY(server.start());
        HttpClient http;
        CodeEditorModel model;
        model.setImportSources(&http, nullptr);
        model.load(QStringLiteral("old"));
        QSignalSpy failed(&model, &CodeEditorModel::importFailed);
        QSignalSpy imported(&model, &CodeEditorModel::imported);

        model.importUrl(server.url(QStringLiteral("/missing.js")).toString());
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY2(failed.last().first().toString().contains(QStringLiteral("404")), qPrintable(failed.last().first().toString()));
        QCOMPARE(model.text(), QStringLiteral("old"));

        model.importUrl(server.url(QStringLiteral("/latin1.js")).toString());
        QTRY_COMPARE(failed.size(), 2);
        QCOMPARE(failed.last().first().toString(), QStringLiteral("The text is not valid UTF-8"));
        QCOMPARE(model.text(), QStringLiteral("old"));
        QVERIFY(!model.changed());

        model.importUrl(server.url(QStringLiteral("/good.js")).toString());
        QTRY_COMPARE(imported.size(), 1);
        QCOMPARE(model.text(), QStringLiteral("const main = (c) => c; // é"));
        QVERIFY(model.changed());
        model.undo();
        QCOMPARE(model.text(), QStringLiteral("old"));

        // The client's texts follow the interface's language, the reason too.
        test::ScopedLanguage russian(QStringLiteral("ru"));
        const QString missing = server.url(QStringLiteral("/missing.js")).toString();
        model.importUrl(missing);
        QTRY_COMPARE(failed.size(), 3);
        QCOMPARE(failed.last().first().toString(), msg::httpAnsweredStatus(missing, QStringLiteral("404")));
        quint16 closedPort = 0;
        {
            test::HttpTestServer gone;
            QVERIFY(gone.start());
            closedPort = gone.serverPort();
        }
        const QString closed = QStringLiteral("http://127.0.0.1:%1/a.js").arg(closedPort);
        model.importUrl(closed);
        QTRY_COMPARE(failed.size(), 4);
        QCOMPARE(failed.last().first().toString(), msg::httpCannotReach(closed, msg::netConnectionRefused()));
        QCOMPARE(model.text(), QStringLiteral("old"));
    }

    void importFromFile()
    {
        QTemporaryDir dir;
        const QString bad = dir.filePath(QStringLiteral("bad.js"));
        const QString good = dir.filePath(QStringLiteral("good.js"));
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("a = '\xc3\x28'"); // a broken two-byte sequence
        f.close();
        QFile g(good);
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.write("b = 'ü'");
        g.close();
        Picker picker;
        auto dialogs = std::make_shared<FileDialogs>(picker);
        CodeEditorModel model;
        model.setImportSources(nullptr, dialogs);
        model.load(QStringLiteral("old"));
        QSignalSpy failed(&model, &CodeEditorModel::importFailed);
        QSignalSpy imported(&model, &CodeEditorModel::imported);
        QSignalSpy importing(&model, &CodeEditorModel::importingChanged);

        model.importFile(); // nothing picked
        QTRY_COMPARE(importing.size(), 2);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(model.text(), QStringLiteral("old"));

        picker.path = bad;
        model.importFile();
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(model.text(), QStringLiteral("old"));

        picker.path = good;
        model.importFile();
        QTRY_COMPARE(imported.size(), 1);
        QCOMPARE(model.text(), QStringLiteral("b = 'ü'"));
    }

    // The view: Save only after a change, and disabled again once undone;
    // the preview (no save) shows no Save and leaves without asking.
    void viewSaveFollowsChanges()
    {
        test::UiHarness ui;
        QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                   {{"title", "main"}, {"text", "port: 1\n"}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        view->setSize(QSizeF(800, 600));
        auto *save = ui.find(QStringLiteral("codeEditorSave"));
        QVERIFY(save);
        QVERIFY(save->isVisible());
        QVERIFY(!save->isEnabled());
        auto *model = qobject_cast<CodeEditorModel *>(view->property("model").value<QObject *>());
        QVERIFY(model);
        QCOMPARE(model->text(), QStringLiteral("port: 1\n"));
        QTextCursor cursor(model->textDocument());
        cursor.insertText(QStringLiteral("# "));
        QVERIFY(save->isEnabled());
        model->undo();
        QVERIFY(!save->isEnabled());
        QTRY_VERIFY(!model->highlighting());
        QVERIFY(ui.warningText().isEmpty());
    }

    // An editable title is a field in the bar, in the title's place; an edit
    // of it alone enables Save. A fixed title stays the bar's text.
    void editableTitleInTheBar()
    {
        test::UiHarness ui;
        QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                   {{"title", "main"}, {"text", "x = 1\n"}, {"titleEditable", true}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        view->setSize(QSizeF(800, 600));
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QQuickItem *field = nullptr;
        QTRY_VERIFY((field = ui.find(QStringLiteral("codeEditorTitle"))) && field->isVisible());
        QVERIFY(!ui.find(QStringLiteral("sheetTitle"))->isVisible());
        auto *save = ui.find(QStringLiteral("codeEditorSave"));
        QVERIFY(save);
        // In the bar, beside Save.
        const QRectF fieldRect = field->mapRectToScene(field->boundingRect());
        const QRectF saveRect = save->mapRectToScene(save->boundingRect());
        QVERIFY(fieldRect.intersects(QRectF(0, saveRect.top(), 10000, saveRect.height())));
        QCOMPARE(field->property("text").toString(), QStringLiteral("main"));
        QCOMPARE(field->property("placeholderText").toString(), qtTrId("unnamed"));
        QVERIFY(!save->isEnabled());
        QTest::mouseClick(&ui.window, Qt::LeftButton, {}, fieldRect.center().toPoint());
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(&ui.window, Qt::Key_End);
        QTest::keyClick(&ui.window, '2');
        QCOMPARE(view->property("editedTitle").toString(), QStringLiteral("main2"));
        QVERIFY(save->isEnabled());
        QTest::keyClick(&ui.window, Qt::Key_Backspace);
        QVERIFY(!save->isEnabled());
        delete view;

        QQuickItem *fixed = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                    {{"title", "main"}, {"text", "x = 1\n"}});
        QVERIFY2(fixed, qPrintable(ui.warningText()));
        QVERIFY(!ui.find(QStringLiteral("codeEditorTitle")));
        QCOMPARE(ui.find(QStringLiteral("sheetTitle"))->property("text").toString(), QStringLiteral("main"));
        QVERIFY(ui.warningText().isEmpty());
        delete fixed;
    }

    // A long text: the item holds a window of it, painted with the state the
    // lines above left; typing goes into the whole text, undo by the keyboard
    // takes it back, and a search far below moves the window to its match.
    void viewHoldsAWindow()
    {
        QStringList lines;
        for (int i = 0; i < 5000; ++i)
            lines << QString::fromLatin1(i < 4900 ? "key%1: value" : "  key%1: value").arg(i);
        lines.insert(4900, QStringLiteral("script: |"));
        const QString text = lines.join(u'\n');
        test::UiHarness ui;
        QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                   {{"title", "main"}, {"text", text}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        view->setSize(QSizeF(800, 600));
        auto *model = qobject_cast<CodeEditorModel *>(view->property("model").value<QObject *>());
        auto *edit = ui.find(QStringLiteral("codeEditorText"));
        QVERIFY(model && edit);
        QCOMPARE(edit->property("font").value<QFont>().family(), CodeEditorModel::fontFamily());
        QVERIFY(edit->property("text").toString().count(u'\n') < 500);

        ui.window.show();
        ui.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));
        edit->forceActiveFocus();
        QTest::keyClick(&ui.window, '#');
        QTest::keyClick(&ui.window, ' ');
        QVERIFY(model->text().startsWith(QStringLiteral("# key0: value")));
        QVERIFY(model->changed());
        QTest::keyClick(&ui.window, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(model->text(), text);
        QVERIFY(!model->changed());
        // Select all takes the whole text, not only the window: typing over it
        // replaces everything, as one step to undo.
        QTest::keyClick(&ui.window, Qt::Key_A, Qt::ControlModifier);
        QVERIFY(view->property("allSelected").toBool());
        QTest::keyClick(&ui.window, 'x');
        QCOMPARE(model->text(), QStringLiteral("x"));
        QTest::keyClick(&ui.window, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(model->text(), text);

        model->setFindText(QStringLiteral("key4950:"));
        QCOMPARE(model->matchCount(), 1);
        QVERIFY(model->windowFirstLine() > 4500);
        QCOMPARE(edit->property("selectedText").toString(), QStringLiteral("key4950:"));
        // Inside the block scalar opened 50 lines above the match: a string.
        QTRY_VERIFY(!model->highlighting());
        auto *shown = edit->property("textDocument").value<QQuickTextDocument *>()->textDocument();
        const QColor string = model->colors().value(QStringLiteral("string")).value<QColor>();
        const int row = 4951 - model->windowFirstLine();
        QCOMPARE(shown->findBlockByNumber(row).text(), QStringLiteral("  key4950: value"));
        QCOMPARE(paintedAt(*shown, row, 2), string);
        QVERIFY(ui.warningText().isEmpty());
    }

    // A tap on a fold marker in the real view hides the block's lines and
    // turns the marker; a second tap shows them again.
    void viewFoldsOnTap()
    {
        test::UiHarness ui;
        QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                   {{"title", "main"}, {"text", kFoldText}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        view->setSize(QSizeF(800, 600));
        ui.window.resize(800, 600);
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        auto *edit = ui.find(QStringLiteral("codeEditorText"));
        QVERIFY(edit);
        const auto marker = [&](int line) -> QQuickItem * {
            QList<QQuickItem *> todo{ui.window.contentItem()};
            while (!todo.isEmpty()) {
                QQuickItem *item = todo.takeLast();
                if (item->objectName() == u"codeEditorFold" && item->property("line").toInt() == line
                    && item->isVisible())
                    return item;
                todo << item->childItems();
            }
            return nullptr;
        };
        const auto tap = [&](QQuickItem *item) {
            const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
            QTest::mouseClick(&ui.window, Qt::LeftButton, {}, centre.toPoint());
        };
        QTRY_VERIFY(marker(1));
        QVERIFY(!marker(1)->property("folded").toBool());
        tap(marker(1));
        QTRY_VERIFY(!edit->property("text").toString().contains(QStringLiteral("c: 1")));
        QCOMPARE(edit->property("text").toString().section(u'\n', 0, 2), QStringLiteral("a:\n  b:\n  e: 3"));
        QTRY_VERIFY(marker(1) && marker(1)->property("folded").toBool());
        auto *model = qobject_cast<CodeEditorModel *>(view->property("model").value<QObject *>());
        QVERIFY(!model->changed()); // folding is no edit
        tap(marker(1));
        QTRY_COMPARE(edit->property("text").toString(), kFoldText);
        QVERIFY(!marker(1)->property("folded").toBool());

        // Enter typed at the end of a folded opening line: the new line goes
        // there (not below the hidden lines), keeps the line's indentation,
        // and the block opens.
        tap(marker(1));
        QTRY_VERIFY(marker(1) && marker(1)->property("folded").toBool());
        ui.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));
        edit->forceActiveFocus();
        edit->setProperty("cursorPosition", int(QStringLiteral("a:\n  b:").size()));
        QTest::keyClick(&ui.window, Qt::Key_Return);
        QCOMPARE(model->text(), QString(kFoldText).replace(QStringLiteral("  b:"), QStringLiteral("  b:\n  ")));
        QCOMPARE(edit->property("cursorPosition").toInt(), int(QStringLiteral("a:\n  b:\n  ").size()));
        QTRY_VERIFY(edit->property("text").toString().contains(QStringLiteral("c: 1")));

        // Delete at the end of a folded opening line would take the hidden
        // lines with the line break: the block opens, the text stays.
        QTest::keyClick(&ui.window, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(model->text(), kFoldText);
        tap(marker(1));
        QTRY_VERIFY(marker(1) && marker(1)->property("folded").toBool());
        edit->forceActiveFocus();
        edit->setProperty("cursorPosition", int(QStringLiteral("a:\n  b:").size()));
        QTest::keyClick(&ui.window, Qt::Key_Delete);
        QCOMPARE(model->text(), kFoldText);
        QTRY_COMPARE(edit->property("text").toString(), kFoldText);
        QVERIFY(!model->changed());
        // The cursor stays where it was, at the end of that line.
        QCOMPARE(edit->property("cursorPosition").toInt(), int(QStringLiteral("a:\n  b:").size()));
        QVERIFY(ui.warningText().isEmpty());
    }

    // The line after a folded block is painted with the state the hidden
    // lines leave: here it is still inside a template string opened on the
    // block's last line (hidden with the block: the brace closing it does
    // not start the line).
    void foldedLinesKeepTheirPaint()
    {
        test::UiHarness ui;
        QQuickItem *view = ui.load(
            QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
            {{"title", "s"}, {"language", "javascript"}, {"text", "x = {\n  a: 1,\n  t: 2 }; s = `abc\nq }`;\ny = 1;"}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        auto *model = qobject_cast<CodeEditorModel *>(view->property("model").value<QObject *>());
        auto *edit = ui.find(QStringLiteral("codeEditorText"));
        QVERIFY(model && edit);
        QTRY_VERIFY(!model->highlighting());
        auto *shown = edit->property("textDocument").value<QQuickTextDocument *>()->textDocument();
        const QColor string = model->colors().value(QStringLiteral("string")).value<QColor>();
        QVERIFY(string.isValid());
        QCOMPARE(paintedAt(*shown, 3, 0), string);
        model->toggleFold(0);
        QCOMPARE(shown->findBlockByNumber(1).text(), QStringLiteral("q }`;"));
        QCOMPARE(paintedAt(*shown, 1, 0), string);
        QVERIFY(ui.warningText().isEmpty());
    }

    // Moving the window into a block scalar paints it anew from another
    // state; the view must not read that as typing.
    void windowMovesIntoAScalarUnchanged()
    {
        QStringList lines{QStringLiteral("script: |")};
        for (int i = 0; i < 3000; ++i)
            lines << QStringLiteral("  line %1").arg(i);
        const QString text = lines.join(u'\n');
        test::UiHarness ui;
        QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                   {{"title", "s"}, {"text", text}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        auto *model = qobject_cast<CodeEditorModel *>(view->property("model").value<QObject *>());
        QTRY_VERIFY(!model->highlighting());
        model->setVisibleRows(2000, 2040);
        QVERIFY(model->windowFirstLine() > 1000);
        QCOMPARE(model->text(), text);
        QVERIFY(!model->changed());
        model->toggleFold(0);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->text(), text);
        QVERIFY(ui.warningText().isEmpty());
    }

    // Scrolling far moves the window: the text item lays its new lines out
    // once, the restored selection included, and its width holds while
    // letters are typed (each layout or width change lays every line of the
    // window out again, which made scrolling a large text stutter).
    void windowMoveLaysOutOnce()
    {
        QStringList lines;
        for (int i = 0; i < 5000; ++i)
            lines << QStringLiteral("  - DOMAIN-SUFFIX,site-%1.example.com,Proxy").arg(i);
        test::UiHarness ui;
        QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                   {{"title", "main"}, {"text", lines.join(u'\n')}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        view->setSize(QSizeF(800, 600));
        ui.window.resize(800, 600);
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        auto *model = qobject_cast<CodeEditorModel *>(view->property("model").value<QObject *>());
        auto *edit = ui.find(QStringLiteral("codeEditorText"));
        QVERIFY(model && edit);
        QTRY_VERIFY(!model->highlighting());
        QTextDocument *shown = edit->property("textDocument").value<QQuickTextDocument *>()->textDocument();
        // Replacing the text first clears it, which lays out nothing.
        int layouts = 0;
        connect(shown->documentLayout(), &QAbstractTextDocumentLayout::update, edit,
                [&] { layouts += shown->blockCount() > 1 ? 1 : 0; });
        // The item's own changes: the screen's lines, then each step of the
        // window's growth.
        int changes = 0;
        connect(shown, &QTextDocument::contentsChange, edit, [&](int, int removed, int added) {
            changes += removed != added ? 1 : 0;
        });
        QMetaObject::invokeMethod(edit, "select", Q_ARG(int, 2), Q_ARG(int, 9));
        QCOMPARE(layouts, 0);

        QSignalSpy moved(model, &CodeEditorModel::windowChanged);
        QQuickItem *flick = edit->parentItem()->parentItem();
        flick->setProperty("contentY", flick->property("contentHeight").toReal() / 2);
        QVERIFY(moved.wait());
        QTRY_VERIFY(!model->growing());
        QCoreApplication::processEvents();
        QVERIFY(model->windowFirstLine() > 2000);
        QCOMPARE(shown->firstBlock().text(), lines.at(model->windowFirstLine()));
        QVERIFY(changes > 1);
        QCOMPARE(layouts, changes);

        // Typing on a line on screen, which moves nothing.
        const qreal width = edit->width();
        edit->forceActiveFocus();
        edit->setProperty("cursorPosition", shown->findBlockByNumber(model->windowLineCount() / 2).position());
        layouts = 0;
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(&ui.window, 'x');
        QTRY_VERIFY(!model->highlighting());
        QCOMPARE(edit->width(), width);
        QCOMPARE(layouts, 5);
        QVERIFY(ui.warningText().isEmpty());
    }

    // Opening a long text whose longest line lies far below the first
    // screen: the text item takes its final width before its first lines
    // go in, so they are laid out once, at that width, and neither the
    // whole document's build nor the state cache reaching the long line
    // changes it (each change of width laid every line out again).
    void openingLaysOutAtTheFinalWidth()
    {
        QStringList lines;
        for (int i = 0; i < 10000; ++i)
            lines << QStringLiteral("  - DOMAIN-SUFFIX,site-%1.example.com,Proxy").arg(i);
        lines[8000] = QStringLiteral("  - {name: wide, members: [%1]}").arg(QStringLiteral("node, ").repeated(150));
        test::UiHarness ui;
        QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                   {{"title", "main"}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        view->setSize(QSizeF(800, 600));
        ui.window.resize(800, 600);
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        auto *model = qobject_cast<CodeEditorModel *>(view->property("model").value<QObject *>());
        auto *edit = ui.find(QStringLiteral("codeEditorText"));
        QVERIFY(model && edit);
        QTextDocument *shown = edit->property("textDocument").value<QQuickTextDocument *>()->textDocument();
        int widthChanges = 0;
        connect(edit, &QQuickItem::widthChanged, edit, [&] { widthChanges += shown->characterCount() > 1 ? 1 : 0; });

        view->setProperty("text", lines.join(u'\n'));
        QTRY_VERIFY(!model->building() && !model->growing() && !model->highlighting());
        QCOMPARE(model->longestLine(), int(lines[8000].size()));
        QCOMPARE(shown->firstBlock().text(), lines.first());
        QCOMPARE(widthChanges, 0);
        const QFontMetricsF metrics(edit->property("font").value<QFont>());
        QVERIFY(edit->width() >= lines[8000].size() * metrics.averageCharWidth());
        QVERIFY(ui.warningText().isEmpty());
    }

    // A jump (a search hit, Ctrl+End, Ctrl+Home) moves the view to its
    // place and selects it; the text, its undo history and its paint stay
    // as they were. A move the old window overlaps changes only the lines
    // that come and go: the lines that stay keep their layout.
    void jumpKeepsTheText_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("overlaps");
        QTest::newRow("search hit far below") << QStringLiteral("search:site-4321.") << false;
        QTest::newRow("search hit near by") << QStringLiteral("search:site-109.") << true;
        QTest::newRow("Ctrl+End") << QStringLiteral("end") << false;
    }
    void jumpKeepsTheText()
    {
        QFETCH(QString, how);
        QFETCH(bool, overlaps);
        QStringList lines{QStringLiteral("rules:")};
        for (int i = 0; i < 5000; ++i)
            lines << QStringLiteral("  - DOMAIN-SUFFIX,site-%1.example,Proxy # %2").arg(i).arg(i % 7);
        const QString text = lines.join(u'\n');
        test::UiHarness ui;
        QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                   {{"title", "main"}, {"text", text}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        view->setSize(QSizeF(680, 580));
        ui.window.resize(680, 580);
        ui.window.show();
        ui.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));
        auto *model = qobject_cast<CodeEditorModel *>(view->property("model").value<QObject *>());
        auto *edit = ui.find(QStringLiteral("codeEditorText"));
        QVERIFY(model && edit);
        QTRY_VERIFY(!model->highlighting());
        QTextDocument *shown = edit->property("textDocument").value<QQuickTextDocument *>()->textDocument();
        QQuickItem *flick = edit->parentItem()->parentItem();
        // Grown whole first: the window grew toward a screen guessed before
        // the view told its own, and must still follow the one told.
        QTRY_VERIFY(!model->growing());
        // Somewhere in the middle first, so that a near jump stays within reach.
        flick->setProperty("contentY", flick->property("contentHeight").toReal() * 0.009);
        QTRY_VERIFY(model->windowFirstLine() > 0);
        QCOMPARE(edit->property("text").toString(), model->windowText());
        const int firstBefore = model->windowFirstLine();
        const int lastBefore = firstBefore + model->windowLineCount() - 1;
        // The layouts of the lines the item holds now, by line of the text.
        QHash<int, const QTextLayout *> layouts;
        for (QTextBlock b = shown->firstBlock(); b.isValid(); b = b.next())
            layouts.insert(firstBefore + b.blockNumber(), b.layout());

        // What the item holds once the jump moved the window.
        int jumpRows = -1;
        connect(model, &CodeEditorModel::windowChanged, edit, [&] {
            if (jumpRows < 0 && model->windowFirstLine() != firstBefore)
                jumpRows = shown->blockCount();
        });
        int start = 0;
        int end = 0;
        if (how.startsWith(u"search:")) {
            const QString word = how.mid(7);
            start = int(text.indexOf(word));
            end = start + int(word.size());
            model->setFindText(word);
            QTRY_COMPARE(model->matchCount(), 1);
        } else {
            edit->forceActiveFocus();
            QTest::keyClick(&ui.window, Qt::Key_End, Qt::ControlModifier);
            start = end = int(text.size());
        }
        QTRY_VERIFY(model->windowFirstLine() != firstBefore);
        // A far jump shows the screen's lines first; the window then grows
        // to its margin a few lines at a time, at its ends: every line the
        // item holds stays, with its layout (but the first when lines come
        // above it: the document gives its text to a new line), and is
        // painted as it would be in a whole window.
        const int screen = int(flick->height() / shown->documentLayout()->blockBoundingRect(shown->firstBlock()).height());
        disconnect(model, &CodeEditorModel::windowChanged, edit, nullptr);
        if (!overlaps)
            QVERIFY2(jumpRows > 0 && jumpRows <= screen + 4, qPrintable(QString::number(jumpRows)));
        QHash<int, const QTextLayout *> held;
        int heldFirst = model->windowFirstLine();
        int heldLast = heldFirst + shown->blockCount() - 1;
        int steps = 0;
        const QColor comment = model->colors().value(QStringLiteral("comment")).value<QColor>();
        const auto checkStep = [&] {
            const int first = model->windowFirstLine();
            const int last = first + shown->blockCount() - 1;
            QVERIFY(first <= heldFirst && last >= heldLast);
            QCOMPARE(shown->toPlainText(), model->windowText());
            for (QTextBlock b = shown->firstBlock(); b.isValid(); b = b.next()) {
                const int at = first + b.blockNumber();
                QCOMPARE(b.text(), lines.at(at));
                if (held.contains(at) && !(at == heldFirst && first < heldFirst))
                    QCOMPARE(b.layout(), held.value(at));
                held.insert(at, b.layout());
                if (b.text().contains(u'#'))
                    QCOMPARE(paintedAt(*shown, b.blockNumber(), int(b.text().indexOf(u'#'))), comment);
            }
            heldFirst = first;
            heldLast = last;
        };
        checkStep();
        connect(model, &CodeEditorModel::windowChanged, edit, [&] {
            ++steps;
            checkStep();
        });
        QTRY_VERIFY(!model->growing());
        QVERIFY(overlaps || steps > 0);
        QVERIFY2(shown->blockCount() > screen + 25, qPrintable(QString::number(shown->blockCount())));
        disconnect(model, &CodeEditorModel::windowChanged, edit, nullptr);
        // The item holds the new window, the selection is the place jumped to.
        QCOMPARE(edit->property("text").toString(), model->windowText());
        QCOMPARE(model->fromWindow(edit->property("selectionStart").toInt()), start);
        QCOMPARE(model->fromWindow(edit->property("selectionEnd").toInt()), end);
        // On the screen.
        const int line = model->lineOfPosition(start);
        const qreal y = edit->y() + edit->property("textMargin").toReal()
                        + (line - model->windowFirstLine()) * shown->documentLayout()->blockBoundingRect(shown->firstBlock()).height();
        QVERIFY2(y >= flick->property("contentY").toReal()
                     && y < flick->property("contentY").toReal() + flick->height(),
                 qPrintable(QStringLiteral("line %1 at %2").arg(line).arg(y)));
        // The text, its history and its state are untouched.
        QCOMPARE(model->text(), text);
        QVERIFY(!model->changed());
        QVERIFY(!model->canUndo());
        QVERIFY(!edit->property("canUndo").toBool());
        // Lines both windows hold kept their layout; a far jump has none.
        int kept = 0;
        for (QTextBlock b = shown->firstBlock(); b.isValid(); b = b.next()) {
            const int at = model->windowFirstLine() + b.blockNumber();
            if (at >= firstBefore && at <= lastBefore) {
                QCOMPARE(b.layout(), layouts.value(at));
                ++kept;
            }
        }
        QCOMPARE(kept > 0, overlaps);
        // Painted as a fresh fill would: the comment of the last line.
        QTRY_VERIFY(!model->highlighting());
        const QTextBlock last = shown->lastBlock();
        QCOMPARE(paintedAt(*shown, last.blockNumber(), int(last.text().indexOf(u'#'))), comment);
        QVERIFY(ui.warningText().isEmpty());
    }

    // A scroll while the window still grows after a jump, at a chosen step
    // of the growth, the view's deferred report of its rows delivered before
    // the next step: the window ends holding the new screen with its whole
    // margin on both sides, not the screen it first grew toward.
    void scrollWhileGrowing_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("by");
        QTest::newRow("before the first step, down") << 0 << 20;
        QTest::newRow("after three steps, down") << 3 << 20;
        QTest::newRow("after three steps, up") << 3 << -20;
        QTest::newRow("after three steps, a line down") << 3 << 1;
    }
    void scrollWhileGrowing()
    {
        QFETCH(int, step);
        QFETCH(int, by);
        QStringList lines;
        for (int i = 0; i < 5000; ++i)
            lines << QStringLiteral("  - DOMAIN-SUFFIX,site-%1.example,Proxy # %2").arg(i).arg(i % 7);
        test::UiHarness ui;
        QQuickItem *flick = showEditor(ui, lines.join(u'\n'), QSize(680, 580));
        QVERIFY2(flick, qPrintable(ui.warningText()));
        QQuickItem *codeArea = flick->parentItem();
        auto *model = qobject_cast<CodeEditorModel *>(
            ui.window.contentItem()->childItems().value(0)->property("model").value<QObject *>());
        QVERIFY(model);
        QTRY_VERIFY(!model->growing());
        const qreal lineHeight = codeArea->property("lineHeight").toReal();
        const int shownLines = codeArea->property("shownLines").toInt();
        QTextDocument *shown = ui.find(QStringLiteral("codeEditorText"))
                                   ->property("textDocument")
                                   .value<QQuickTextDocument *>()
                                   ->textDocument();

        // Each step of the growth tells; the scroll comes at the chosen one.
        int steps = -1;
        bool scrolled = false;
        connect(model, &CodeEditorModel::windowChanged, flick, [&] {
            if (scrolled || !model->growing() || ++steps < step)
                return;
            scrolled = true;
            flick->setProperty("contentY", flick->property("contentY").toReal() + by * lineHeight);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        });
        flick->setProperty("contentY", 2500 * lineHeight + 4);
        QTRY_VERIFY(scrolled);
        QCOMPARE(steps, step);
        const int first = codeArea->property("firstRow").toInt();
        QCOMPARE(first, 2500 + by);
        QTRY_VERIFY(!model->growing());
        QCOMPARE(model->windowFirstLine(), first - 30);
        QCOMPARE(model->windowLineCount(), shownLines + 1 + 2 * 30);
        QCOMPARE(shown->toPlainText(), lines.mid(first - 30, shownLines + 1 + 2 * 30).join(u'\n'));
        QVERIFY2(ui.warningText().isEmpty(), qPrintable(ui.warningText()));
    }

    // Scrolled sideways, the text goes under the gutter, not over it.
    void gutterStaysOverTheText()
    {
        QStringList lines;
        for (int i = 0; i < 200; ++i)
            lines << QStringLiteral("  - {name: node-%1, type: ss, server: host-%1.example.net, port: %2, udp: true}")
                         .arg(i)
                         .arg(10000 + i);
        test::UiHarness ui;
        QQuickItem *flick = showEditor(ui, lines.join(u'\n'), QSize(400, 300));
        QVERIFY2(flick, qPrintable(ui.warningText()));
        QQuickItem *gutter = gutterBeside(flick);
        QVERIFY(gutter);
        flick->setProperty("contentX", 240);
        QTRY_COMPARE(flick->property("contentX").toReal(), 240.0);
        const QImage picture = ui.window.grabWindow();
        const QColor ground = gutter->property("color").value<QColor>();
        // The gutter's strips left and right of its numbers (no line here
        // opens a fold), down the whole text.
        const QPointF top = gutter->mapToScene(QPointF(0, 0));
        int strange = 0;
        for (int y = int(top.y()) + 2; y < int(top.y() + gutter->height()) - 2; ++y)
            for (int x : {0, 1, 2, int(gutter->width()) - 18, int(gutter->width()) - 10, int(gutter->width()) - 2})
                strange += picture.pixelColor(int(top.x()) + x, y).rgb() != ground.rgb() ? 1 : 0;
        QCOMPARE(strange, 0);
        QVERIFY(ui.warningText().isEmpty());
    }

    // The gutter's rows are a pool as large as the screen: they follow a
    // scroll with the right numbers under the lines, and a scroll by a few
    // rows renumbers only the rows that went round from one end to the
    // other; a jump far away renumbers them all without making any.
    void gutterFollowsTheScreen()
    {
        QStringList lines;
        for (int i = 0; i < 3000; ++i)
            lines << QStringLiteral("key%1: value").arg(i);
        test::UiHarness ui;
        QQuickItem *flick = showEditor(ui, lines.join(u'\n'), QSize(400, 300));
        QVERIFY2(flick, qPrintable(ui.warningText()));
        QQuickItem *gutter = gutterBeside(flick);
        QVERIFY(gutter);
        const qreal lineHeight = flick->parentItem()->property("lineHeight").toReal();
        // Each row's number by the row item, and the line shown at its y.
        // The rows lie in the gutter's loader.
        const auto numbers = [&] {
            QHash<QQuickItem *, QString> shown;
            QList<QQuickItem *> rows;
            for (QQuickItem *child : gutter->childItems())
                rows << child->childItems();
            for (QQuickItem *row : rows) {
                if (!row->isVisible() || row->childItems().isEmpty())
                    continue;
                const QString number = row->childItems().first()->property("text").toString();
                const qreal top = row->y() + flick->property("contentY").toReal();
                const int line = int(std::floor((top - 4 + lineHeight / 2) / lineHeight));
                if (number != QString::number(line + 1))
                    qWarning("row at %f shows %s", top, qPrintable(number));
                shown.insert(row, number);
            }
            return shown;
        };
        QTRY_VERIFY(numbers().size() > 10);
        const QHash<QQuickItem *, QString> before = numbers();
        const auto changed = [&](const QHash<QQuickItem *, QString> &now) {
            int count = 0;
            for (auto it = now.cbegin(); it != now.cend(); ++it)
                count += before.value(it.key()) != it.value() ? 1 : 0;
            return count;
        };
        flick->setProperty("contentY", 3 * lineHeight + 4);
        QTRY_COMPARE(changed(numbers()), 3);
        flick->setProperty("contentY", 2000 * lineHeight);
        QTRY_COMPARE(changed(numbers()), before.size());
        QCOMPARE(numbers().size(), before.size());
        QVERIFY2(ui.warningText().isEmpty(), qPrintable(ui.warningText()));
    }

    // Lines longer than a narrow window: the view follows the cursor
    // across as it moves along a line (End, typing, Home), and a wheel
    // turned with Shift, or sideways, scrolls across. The same view serves
    // the profile's editor, the preview (no typing there) and the script
    // editor.
    void viewFollowsTheCursorAcross_data()
    {
        QTest::addColumn<QVariantMap>("properties");
        QTest::newRow("profile editor") << QVariantMap{{"title", "Kit Profile.yaml"}};
        QTest::newRow("preview") << QVariantMap{{"title", "Kit Profile.yaml"}, {"readOnly", true}};
        QTest::newRow("script editor") << QVariantMap{
            {"title", "s"}, {"language", "javascript"}, {"titleEditable", true}, {"allowImport", true}};
    }
    void viewFollowsTheCursorAcross()
    {
        QFETCH(QVariantMap, properties);
        const bool readOnly = properties.value(QStringLiteral("readOnly")).toBool();
        const QString longLine =
            QStringLiteral("  - {name: Alpha, type: http, server: 127.0.0.1, port: 32001, udp: true, skip-cert-verify: true}");
        const QString text = QStringLiteral("mixed-port: 7890\nproxies:\n") + longLine + QStringLiteral("\nrules: []");
        properties.insert(QStringLiteral("text"), text);
        test::UiHarness ui;
        QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")), properties);
        QVERIFY2(view, qPrintable(ui.warningText()));
        view->setSize(QSizeF(560, 580));
        ui.window.resize(560, 580);
        ui.window.show();
        ui.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));
        auto *model = qobject_cast<CodeEditorModel *>(view->property("model").value<QObject *>());
        auto *edit = ui.find(QStringLiteral("codeEditorText"));
        QVERIFY(model && edit);
        QQuickItem *flick = edit->parentItem()->parentItem();
        QTRY_VERIFY(flick->property("contentWidth").toReal() > flick->width() + 100);
        const auto across = [flick] { return flick->property("contentX").toReal(); };
        // The cursor lies inside the view.
        const auto cursorShown = [&] {
            const QRectF r = edit->property("cursorRectangle").toRectF();
            const qreal x = edit->x() + r.x();
            return x >= across() && x + r.width() <= across() + flick->width();
        };

        edit->forceActiveFocus();
        edit->setProperty("cursorPosition", model->toWindow(model->positionOfLine(2)));
        QTest::keyClick(&ui.window, Qt::Key_End);
        QCOMPARE(model->fromWindow(edit->property("cursorPosition").toInt()), model->positionOfLine(2) + longLine.size());
        QTRY_VERIFY(across() > 0);
        QTRY_VERIFY2(cursorShown(), qPrintable(QString::number(across())));
        if (!readOnly) {
            const qreal before = across();
            for (const QChar c : QStringLiteral(", tfo: true, interface-name: eth0"))
                QTest::keyClick(&ui.window, c.toLatin1());
            QVERIFY(model->text().contains(longLine + QStringLiteral(", tfo: true, interface-name: eth0")));
            QTRY_VERIFY(across() > before);
            QTRY_VERIFY2(cursorShown(), qPrintable(QString::number(across())));
        }
        QTest::keyClick(&ui.window, Qt::Key_Home);
        QTRY_COMPARE(across(), 0.0);
        QVERIFY(cursorShown());

        // The wheel over the text: with Shift across, and back; a sideways
        // turn across too. Neither moves the view down.
        const QPoint at = flick->mapToScene(QPointF(flick->width() / 2, 40)).toPoint();
        const auto turn = [&](QPoint angle, Qt::KeyboardModifiers modifiers) {
            QWheelEvent event(at, ui.window.mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers,
                              Qt::NoScrollPhase, false);
            QGuiApplication::sendEvent(&ui.window, &event);
        };
        turn(QPoint(0, -120), Qt::ShiftModifier);
        QTRY_VERIFY(across() > 0);
        turn(QPoint(0, 120), Qt::ShiftModifier);
        QTRY_COMPARE(across(), 0.0);
        turn(QPoint(-120, 0), Qt::NoModifier);
        QTRY_VERIFY(across() > 0);
        QCOMPARE(flick->property("contentY").toReal(), 0.0);
        QVERIFY(ui.warningText().isEmpty());
    }

    // A line of 11,000 characters is laid out only around what shows (the
    // screen's columns, the cursor, the selection), at the x it has in the
    // whole line: typing, the cursor's keys, a selection, copy, the search
    // and saving all still go by the whole line.
    void longLineShowsInPart()
    {
        const QString longLine = flowGroupLine();
        const QString text = QStringLiteral("mixed-port: 7890\nproxy-groups:\n") + longLine
                             + QStringLiteral("\nrules:\n  - MATCH,Proxy\n");
        test::UiHarness ui;
        QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                   {{"title", "Flow.yaml"}, {"text", text}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        view->setSize(QSizeF(680, 580));
        ui.window.resize(680, 580);
        ui.window.show();
        ui.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));
        auto *model = qobject_cast<CodeEditorModel *>(view->property("model").value<QObject *>());
        auto *edit = ui.find(QStringLiteral("codeEditorText"));
        QVERIFY(model && edit);
        QQuickItem *flick = edit->parentItem()->parentItem();
        QTextDocument *shown = edit->property("textDocument").value<QQuickTextDocument *>()->textDocument();
        const int lineStart = model->positionOfLine(2);
        const int lineEnd = lineStart + int(longLine.size());
        // What the item holds of the long line: a part, never the whole.
        const auto partShown = [&] { return shown->findBlockByNumber(2).length() - 1; };
        QTRY_VERIFY(model->sliced());
        QVERIFY2(partShown() < 1200, qPrintable(QString::number(partShown())));
        // The whole line laid out, for where its characters stand.
        QTextLayout whole(longLine, edit->property("font").value<QFont>());
        QTextOption option;
        option.setUseDesignMetrics(shown->useDesignMetrics());
        whole.setTextOption(option);
        whole.beginLayout();
        const QTextLine wholeLine = whole.createLine();
        whole.endLayout();
        const qreal margin = edit->property("textMargin").toReal();
        const auto cursorX = [&] { return edit->property("cursorRectangle").toRectF().x(); };
        const auto cursorAt = [&] { return model->fromWindow(edit->property("cursorPosition").toInt()); };

        // The cursor in the middle of the line stands where it would in the
        // whole line; typing there goes into the whole text.
        const int middle = int(longLine.indexOf(QStringLiteral("node-0500")));
        edit->forceActiveFocus();
        QVERIFY(QMetaObject::invokeMethod(view, "revealMatch", Q_ARG(QVariant, lineStart + middle),
                                          Q_ARG(QVariant, lineStart + middle)));
        QCOMPARE(cursorAt(), lineStart + middle);
        QVERIFY2(qAbs(cursorX() - (margin + wholeLine.cursorToX(middle))) < 1,
                 qPrintable(QStringLiteral("%1 %2").arg(cursorX()).arg(margin + wholeLine.cursorToX(middle))));
        QTRY_VERIFY(flick->property("contentX").toReal() > 0);
        for (const char c : {'x', 'y', 'z'})
            QTest::keyClick(&ui.window, c);
        QString expected = text;
        expected.insert(lineStart + middle, QStringLiteral("xyz"));
        QCOMPARE(model->text(), expected);
        QCOMPARE(cursorAt(), lineStart + middle + 3);
        QVERIFY(partShown() < 1200);

        // End and Home go to the line's own ends, not the part's; the view
        // follows.
        QTest::keyClick(&ui.window, Qt::Key_End);
        QCOMPARE(cursorAt(), lineEnd + 3);
        QTRY_VERIFY(flick->property("contentX").toReal() > margin + wholeLine.cursorToX(middle));
        QTRY_VERIFY(partShown() < 1200);
        QTest::keyClick(&ui.window, Qt::Key_Home);
        QCOMPARE(cursorAt(), lineStart);
        QTRY_COMPARE(flick->property("contentX").toReal(), 0.0);
        QTRY_VERIFY(partShown() < 1200);

        // A selection from the middle to the end with Shift+End: copied whole.
        QVERIFY(QMetaObject::invokeMethod(view, "revealMatch", Q_ARG(QVariant, lineStart + middle),
                                          Q_ARG(QVariant, lineStart + middle)));
        QTest::keyClick(&ui.window, Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(model->fromWindow(edit->property("selectionStart").toInt()), lineStart + middle);
        QCOMPARE(model->fromWindow(edit->property("selectionEnd").toInt()), lineEnd + 3);
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(&ui.window, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), expected.mid(lineStart + middle, lineEnd + 3 - lineStart - middle));

        // Back at the line's start, a member near its end is found and shown.
        QTest::keyClick(&ui.window, Qt::Key_Home);
        QTRY_COMPARE(flick->property("contentX").toReal(), 0.0);
        QTRY_VERIFY(partShown() < 1200);
        QVERIFY(!shown->toPlainText().contains(QStringLiteral("node-0987")));
        model->setFindText(QStringLiteral("node-0987"));
        QCOMPARE(model->matchCount(), 1);
        QCOMPARE(edit->property("selectedText").toString(), QStringLiteral("node-0987"));
        QCOMPARE(model->fromWindow(edit->property("selectionStart").toInt()),
                 int(expected.indexOf(QStringLiteral("node-0987"))));
        QTRY_VERIFY(flick->property("contentX").toReal() > margin + wholeLine.cursorToX(middle));
        QVERIFY(partShown() < 1200);

        // Backspace at the start of the next line joins it to the long
        // line's end, which is not shown.
        QVERIFY(QMetaObject::invokeMethod(view, "revealMatch", Q_ARG(QVariant, lineEnd + 4), Q_ARG(QVariant, lineEnd + 4)));
        QTRY_VERIFY(partShown() < 1200);
        QTest::keyClick(&ui.window, Qt::Key_Backspace);
        expected.remove(lineEnd + 3, 1);
        QCOMPARE(model->text(), expected);
        QCOMPARE(cursorAt(), lineEnd + 3);
        QTest::keyClick(&ui.window, Qt::Key_Return);
        expected.insert(lineEnd + 3, u'\n');
        QCOMPARE(model->text(), expected);

        // Saved: the whole text as typed.
        SaveTaker taker;
        taker.setParent(view);
        view->setProperty("onSave", QVariant::fromValue(ui.engine.newQObject(&taker).property(QStringLiteral("save"))));
        QVERIFY(QMetaObject::invokeMethod(view, "saveNow"));
        QCOMPARE(taker.texts, QStringList{expected});
        QVERIFY(ui.warningText().isEmpty());
    }

    // Fold markers go with the text: a line typed under the opening line of
    // a script's function, not indented, leaves the marker on the line that
    // opens the block (a script's blocks go by its brackets), and a tap
    // there folds the whole body.
    void foldMarkersFollowEdits()
    {
        test::UiHarness ui;
        QQuickItem *view =
            ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                    {{"title", "walkscript"}, {"language", "javascript"}, {"text", "const main = (config) => {\n  return config;\n}"}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        view->setSize(QSizeF(680, 580));
        ui.window.resize(680, 580);
        ui.window.show();
        ui.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));
        auto *model = qobject_cast<CodeEditorModel *>(view->property("model").value<QObject *>());
        auto *edit = ui.find(QStringLiteral("codeEditorText"));
        QVERIFY(model && edit);
        // The lines whose marker shows.
        const auto markers = [&] {
            QList<int> lines;
            for (QQuickItem *item : ui.findAll(QStringLiteral("codeEditorFold")))
                lines << item->property("line").toInt();
            std::sort(lines.begin(), lines.end());
            return lines;
        };
        QTRY_COMPARE(markers(), QList<int>{0});
        edit->forceActiveFocus();
        edit->setProperty("cursorPosition", int(QStringLiteral("const main = (config) => {").size()));
        QTest::keyClick(&ui.window, Qt::Key_Return);
        for (const QChar c : QStringLiteral("config.rules.unshift(\"DOMAIN,script.test,REJECT\");"))
            QTest::keyClick(&ui.window, c.toLatin1());
        QCOMPARE(model->text(), QStringLiteral("const main = (config) => {\nconfig.rules.unshift(\"DOMAIN,script.test,REJECT\");\n"
                                               "  return config;\n}"));
        QTRY_COMPARE(markers(), QList<int>{0});
        QQuickItem *marker = ui.findAll(QStringLiteral("codeEditorFold")).first();
        QTest::mouseClick(&ui.window, Qt::LeftButton, {},
                          marker->mapToScene(QPointF(marker->width() / 2, marker->height() / 2)).toPoint());
        QTRY_COMPARE(edit->property("text").toString(), QStringLiteral("const main = (config) => {\n}"));
        QVERIFY(ui.warningText().isEmpty());
    }

    // The find panel and the marks of folded blocks are made over the turns
    // after the sheet's first frame, between the window's frames as the
    // program's window drives it; asked for before then (the search opened
    // at once), the find panel is made there and then.
    void partsMadeOverLaterTurns_data()
    {
        QTest::addColumn<bool>("askedAtOnce");
        QTest::newRow("asked at once") << true;
        QTest::newRow("made on their own") << false;
    }
    void partsMadeOverLaterTurns()
    {
        QFETCH(bool, askedAtOnce);
        test::UiHarness ui;
        ui.engine.setIncubationController(ui.window.incubationController());
        QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                   {{"title", "main"}, {"text", QStringLiteral("a:\n  b: 1\nc: 2\n")}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        auto *model = qobject_cast<CodeEditorModel *>(view->property("model").value<QObject *>());
        QVERIFY(model);
        view->setSize(QSizeF(680, 580));
        ui.window.resize(680, 580);
        ui.window.show();
        if (!askedAtOnce) {
            QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
            QTRY_VERIFY(ui.find(QStringLiteral("codeEditorFindField")));
        }
        QVERIFY(QMetaObject::invokeMethod(view, "showSearch"));
        QQuickItem *field = ui.find(QStringLiteral("codeEditorFindField"));
        QVERIFY(field);
        field->setProperty("text", QStringLiteral("b"));
        QTRY_COMPARE(model->matchCount(), 1);
        const auto foldedMarks = [&] {
            int shown = 0;
            for (QQuickItem *mark : ui.findAll(QStringLiteral("codeEditorFoldedMark")))
                shown += mark->isVisible() ? 1 : 0;
            return shown;
        };
        QCOMPARE(foldedMarks(), 0);
        QTRY_VERIFY(!model->property("building").toBool());
        model->toggleFold(0);
        QVERIFY(model->isFolded(0));
        QTRY_COMPARE(foldedMarks(), 1);
        QVERIFY(ui.warningText().isEmpty());
    }

    // The text stands where it opened: the gutter is as wide as the last
    // line's number and the fold markers need from the first frame, while a
    // long text is still counted on a worker and the markers are made over
    // later turns.
    void textStaysWhereItOpened_data()
    {
        QTest::addColumn<int>("lines");
        QTest::newRow("short") << 40;
        QTest::newRow("built on a worker") << 20000;
    }
    void textStaysWhereItOpened()
    {
        QFETCH(int, lines);
        QStringList text;
        for (int i = 0; i < lines; i += 2)
            text << QStringLiteral("group-%1:").arg(i) << QStringLiteral("  name: node-%1.example.net").arg(i);
        test::UiHarness ui;
        ui.engine.setIncubationController(ui.window.incubationController());
        QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                   {{"title", "main"}, {"text", text.join(u'\n')}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        auto *model = qobject_cast<CodeEditorModel *>(view->property("model").value<QObject *>());
        QQuickItem *edit = ui.find(QStringLiteral("codeEditorText"));
        QVERIFY(model && edit);
        QCOMPARE(model->building(), lines > 10000);
        view->setSize(QSizeF(680, 580));
        // Where the first frame puts it: the worker's count cannot be in yet.
        const qreal opened = edit->mapToScene(QPointF(0, 0)).x();
        ui.window.resize(680, 580);
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QTRY_VERIFY(!model->building());
        QCOMPARE(model->lineCount(), lines);
        QTRY_VERIFY(!ui.findAll(QStringLiteral("codeEditorFold")).isEmpty()); // the markers made
        QTRY_VERIFY(ui.findAll(QStringLiteral("codeEditorFold")).first()->isVisible());
        QCOMPARE(edit->mapToScene(QPointF(0, 0)).x(), opened);
        QVERIFY(ui.warningText().isEmpty());
    }

    // Select all and undo belong to the whole text, however little of it
    // the item holds: an undo or typing while everything is selected, and
    // typing after an undo, change the whole text as they should and never
    // leave only the lines the item held; a save writes all of it.
    void wholeTextSurvivesSelectAllAndUndo_data()
    {
        QTest::addColumn<bool>("keyboardUndo");
        QTest::newRow("menu's undo") << false;
        QTest::newRow("Ctrl+Z") << true;
    }
    void wholeTextSurvivesSelectAllAndUndo()
    {
        QFETCH(bool, keyboardUndo);
        QStringList lines{QStringLiteral("mixed-port: 7890"), QStringLiteral("mode: rule"),
                          QStringLiteral("proxy-groups:"), flowGroupLine(), QStringLiteral("rules:")};
        for (int i = 0; i < 20000; ++i)
            lines << QStringLiteral("  - DOMAIN-SUFFIX,site-%1.example,Proxy").arg(i);
        const QString text = lines.join(u'\n') + u'\n';
        test::UiHarness ui;
        QQuickItem *flick = showEditor(ui, text, QSize(680, 580));
        QVERIFY2(flick, qPrintable(ui.warningText()));
        ui.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));
        QQuickItem *view = ui.find(QStringLiteral("codeEditorView"));
        auto *saved = new SaveTaker;
        saved->setParent(view);
        view->setProperty("onSave", QVariant::fromValue(ui.engine.newQObject(saved).property(QStringLiteral("save"))));
        auto *model = qobject_cast<CodeEditorModel *>(view->property("model").value<QObject *>());
        auto *edit = ui.find(QStringLiteral("codeEditorText"));
        QVERIFY(model && edit);
        QTRY_VERIFY(!model->building() && !model->growing());
        QVERIFY(model->windowLineCount() < 1000);
        // A click at `column` of `line`, as the user makes it.
        const auto click = [&](int line, int column) {
            // The text's start on the screen first (following the cursor
            // may have moved the view to a long line's end).
            flick->setProperty("contentX", 0);
            flick->setProperty("contentY", 0);
            QCoreApplication::processEvents();
            const int at = model->toWindow(model->positionOfLine(line) + column);
            QRectF r;
            QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, at));
            QTest::mouseClick(&ui.window, Qt::LeftButton, {}, edit->mapToScene(r.center() + QPointF(1, 0)).toPoint());
        };
        const auto undo = [&] {
            if (keyboardUndo)
                QTest::keyClick(&ui.window, Qt::Key_Z, Qt::ControlModifier);
            else
                QVERIFY(QMetaObject::invokeMethod(model, "undo"));
        };
        const auto settle = [&] { QTRY_VERIFY(!model->growing()); QCoreApplication::processEvents(); };
        const auto copied = [&] {
            QGuiApplication::clipboard()->clear();
            QTest::keyClick(&ui.window, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(&ui.window, Qt::Key_C, Qt::ControlModifier);
            return QGuiApplication::clipboard()->text();
        };
        edit->forceActiveFocus();
        click(1, 0);
        QCOMPARE(copied(), text);
        // Typed elsewhere at once after a click while everything was
        // selected: only there.
        click(5, 2);
        QTest::keyClick(&ui.window, 'q');
        QString typed = text;
        typed.insert(model->positionOfLine(5) + 2, u'q');
        QCOMPARE(model->text(), typed);
        // Undone while everything is selected: the whole text as it was.
        QTest::keyClick(&ui.window, Qt::Key_A, Qt::ControlModifier);
        QVERIFY(view->property("allSelected").toBool());
        undo();
        settle();
        QCOMPARE(model->text().size(), text.size());
        QCOMPARE(model->text(), text);
        QCOMPARE(copied(), text);
        // Typed after the undo, elsewhere: only there.
        QTest::keyClick(&ui.window, Qt::Key_Home, Qt::ControlModifier);
        settle();
        click(8, 4);
        QTest::keyClick(&ui.window, 'z');
        QTest::keyClick(&ui.window, 'z');
        settle();
        typed = text;
        typed.insert(model->positionOfLine(8) + 4, QStringLiteral("zz"));
        QCOMPARE(model->text().size(), typed.size());
        QCOMPARE(model->text(), typed);
        // Typed over everything: the whole text is what was typed, and one
        // undo brings all of it back.
        QTest::keyClick(&ui.window, Qt::Key_A, Qt::ControlModifier);
        undo();
        settle();
        QCOMPARE(model->text(), text);
        QTest::keyClick(&ui.window, Qt::Key_A, Qt::ControlModifier);
        settle();
        QTest::keyClick(&ui.window, 'w');
        settle();
        QCOMPARE(model->text(), QStringLiteral("w"));
        undo();
        settle();
        QCOMPARE(model->text(), text);
        click(3, 0);
        QTest::keyClick(&ui.window, 'k');
        settle();
        typed = text;
        typed.insert(model->positionOfLine(3), u'k');
        QCOMPARE(model->text(), typed);
        QVERIFY(QMetaObject::invokeMethod(view, "saveNow"));
        QCOMPARE(saved->texts, QStringList{typed});
        QVERIFY(ui.warningText().isEmpty());
    }

    // Select all leaves the view where it stands, across too, so that the
    // next click lands on the line under it: from the keys and from the
    // context menu. The selection is the whole text, beyond the window and
    // the long line's part shown.
    void selectAllKeepsTheView_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("Ctrl+A") << false;
        QTest::newRow("context menu") << true;
    }
    void selectAllKeepsTheView()
    {
        QFETCH(bool, fromMenu);
        QStringList lines{QStringLiteral("mixed-port: 7890"), QStringLiteral("proxy-groups:"), flowGroupLine(),
                          QStringLiteral("rules:")};
        for (int i = 0; i < 400; ++i)
            lines << QStringLiteral("  - DOMAIN-SUFFIX,site-%1.example,Proxy").arg(i);
        const QString text = lines.join(u'\n') + u'\n';
        test::UiHarness ui;
        const auto [view, flick, edit, model] = showActiveEditor(ui, text);
        QVERIFY2(model, qPrintable(ui.warningText()));
        QTRY_VERIFY(!model->building() && !model->growing());
        const auto settle = [&] {
            for (int i = 0; i < 4; ++i) {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
                QCoreApplication::processEvents();
            }
            QTRY_VERIFY(!model->growing());
        };
        // In the middle of the long line, the view across there.
        const int middle = model->positionOfLine(2) + int(lines.at(2).indexOf(QStringLiteral("node-0500")));
        edit->forceActiveFocus();
        QVERIFY(QMetaObject::invokeMethod(view, "revealMatch", Q_ARG(QVariant, middle), Q_ARG(QVariant, middle)));
        settle();
        const qreal across = flick->property("contentX").toReal();
        const qreal down = flick->property("contentY").toReal();
        QVERIFY(across > 1000);

        if (fromMenu) {
            QRectF r;
            QVERIFY(QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, r),
                                              Q_ARG(int, model->toWindow(middle))));
            QTest::mouseClick(&ui.window, Qt::RightButton, {}, edit->mapToScene(r.center()).toPoint());
            QQuickItem *entry = nullptr;
            QTRY_VERIFY((entry = ui.find(QStringLiteral("menuItem_") + qtTrId("selectAll"))) && entry->isVisible());
            // Clicked once the menu stands still (it grows as it opens).
            QQuickItem *menu = entry;
            while (menu && !menu->inherits("QQuickPopupItem"))
                menu = menu->parentItem();
            QVERIFY(menu && menu->parent());
            QTRY_VERIFY(menu->parent()->property("opened").toBool());
            QTest::mouseClick(&ui.window, Qt::LeftButton, {},
                              entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint());
        } else {
            QTest::keyClick(&ui.window, Qt::Key_A, Qt::ControlModifier);
        }
        QTRY_VERIFY(view->property("allSelected").toBool());
        settle();
        // (A press on the view rounds it to the pixel.)
        QVERIFY2(qAbs(flick->property("contentX").toReal() - across) < 1, qPrintable(flick->property("contentX").toString()));
        QVERIFY2(qAbs(flick->property("contentY").toReal() - down) < 1, qPrintable(flick->property("contentY").toString()));
        // (The menu hands the focus back to the sheet the editor lies in;
        // here there is none.)
        edit->forceActiveFocus();
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(&ui.window, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        QVERIFY(ui.warningText().isEmpty());
    }

    // The editor's menus are as wide as their widest entry and at least 200,
    // on both levels and in every language ("ファイルからインポート" whole in
    // Japanese); the context menu opens with its left edge at the pointer.
    void menusFitTheirWidestEntry_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "ja", "ru", "zh_CN"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void menusFitTheirWidestEntry()
    {
        QFETCH(QString, language);
        test::ScopedLanguage scoped(language);
        test::UiHarness ui;
        QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                   {{"title", "main"}, {"text", "const a = 1\n"}, {"allowImport", true}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        view->setSize(QSizeF(680, 580));
        ui.window.resize(680, 580);
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        const auto clickAt = [&ui](QQuickItem *item, Qt::MouseButton button = Qt::LeftButton) {
            QVERIFY(item);
            QTest::mouseClick(&ui.window, button, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        // The open menu holding the entry of `key`, once it stands still.
        const auto openMenuOf = [&ui](const QString &key) -> QQuickItem * {
            QQuickItem *menu = ui.find(QStringLiteral("menuItem_") + qtTrId(qPrintable(key)));
            if (!menu || !menu->isVisible())
                return nullptr;
            while (menu && !menu->inherits("QQuickPopupItem"))
                menu = menu->parentItem();
            return menu && menu->parent()->property("opened").toBool() ? menu : nullptr;
        };
        const auto fits = [&ui](QQuickItem *menu, const QStringList &keys) {
            for (const QString &key : keys) {
                auto *row = ui.find(QStringLiteral("menuItem_") + qtTrId(qPrintable(key)));
                if (!row || !row->isVisible() || row->width() < row->implicitWidth() || menu->width() < row->implicitWidth()
                    || menu->width() < 200)
                    return false;
            }
            return true;
        };

        clickAt(ui.find(QStringLiteral("codeEditorMenu")));
        QQuickItem *menu = nullptr;
        QTRY_VERIFY((menu = openMenuOf(QStringLiteral("search"))));
        QTRY_VERIFY(fits(menu, {QStringLiteral("search"), QStringLiteral("undo"), QStringLiteral("externalFetch")}));
        clickAt(ui.find(QStringLiteral("menuItem_") + qtTrId("externalFetch")));
        QTRY_VERIFY2(fits(menu, {QStringLiteral("importUrl"), QStringLiteral("importFile")}),
                     qPrintable(QString::number(menu->width())));
        QVERIFY(QMetaObject::invokeMethod(menu->parent(), "close"));
        QTRY_VERIFY(!menu->isVisible());

        auto *edit = ui.find(QStringLiteral("codeEditorText"));
        QVERIFY(edit);
        const QPoint pointer = edit->mapToScene(QPointF(60, 8)).toPoint();
        QTest::mouseClick(&ui.window, Qt::RightButton, {}, pointer);
        QTRY_VERIFY((menu = openMenuOf(QStringLiteral("selectAll"))));
        QTRY_VERIFY(fits(menu, {QStringLiteral("selectAll")}));
        QCOMPARE(qRound(menu->mapToScene(QPointF(0, 0)).x()), pointer.x());
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The find panel's count and what the text shows selected agree after
    // edits: the matches are found again in the edited text, a match is
    // the current one only while it is selected, and the next step goes on
    // from the cursor.
    void matchesFollowEdits()
    {
        QStringList lines{QStringLiteral("rules:"), QStringLiteral("  - DOMAIN-KEYWORD,seldomword,Proxy")};
        for (int i = 0; i < 40; ++i)
            lines << QStringLiteral("  - DOMAIN-SUFFIX,site-%1.example,Proxy").arg(i);
        lines << QStringLiteral("  - DOMAIN-SUFFIX,seldomword.example,DIRECT");
        const QString text = lines.join(u'\n') + u'\n';
        test::UiHarness ui;
        const auto [view, flick, edit, model] = showActiveEditor(ui, text);
        QVERIFY2(model, qPrintable(ui.warningText()));
        QVERIFY(QMetaObject::invokeMethod(view, "showSearch"));
        QQuickItem *field = ui.find(QStringLiteral("codeEditorFindField"));
        QQuickItem *label = ui.find(QStringLiteral("codeEditorMatches"));
        QVERIFY(field && label);
        for (const QChar c : QStringLiteral("seldomword"))
            QTest::keyClick(&ui.window, c.toLatin1());
        const auto panel = [&] { return label->property("text").toString(); };
        const auto selected = [&] { return edit->property("selectedText").toString(); };
        QTRY_COMPARE(panel(), QStringLiteral("1/2"));
        QCOMPARE(selected(), QStringLiteral("seldomword"));

        // A letter typed on another line: counted again, none current and
        // none selected.
        const int at = model->positionOfLine(10) + 4;
        edit->forceActiveFocus();
        QVERIFY(QMetaObject::invokeMethod(view, "revealMatch", Q_ARG(QVariant, at), Q_ARG(QVariant, at)));
        QTest::keyClick(&ui.window, 'x');
        QTRY_COMPARE(panel(), QStringLiteral("\u2013/2"));
        QVERIFY(selected().isEmpty());
        // The word typed there: three of them.
        for (const QChar c : QStringLiteral("seldomword "))
            QTest::keyClick(&ui.window, c.toLatin1());
        QTRY_COMPARE(panel(), QStringLiteral("\u2013/3"));
        // The next one from the cursor: the last line's, selected.
        field->forceActiveFocus();
        QTest::keyClick(&ui.window, Qt::Key_Return);
        QCOMPARE(panel(), QStringLiteral("3/3"));
        QCOMPARE(selected(), QStringLiteral("seldomword"));
        QCOMPARE(model->fromWindow(edit->property("selectionStart").toInt()),
                 int(model->text().lastIndexOf(QStringLiteral("seldomword"))));
        // Undone: counted in the text as it is now.
        QVERIFY(QMetaObject::invokeMethod(model, "undo"));
        QTRY_VERIFY(!model->text().contains(QStringLiteral("xseldomword ")));
        QTRY_COMPARE(panel(), QStringLiteral("\u2013/%1").arg(model->text().count(QStringLiteral("seldomword"))));
        QVERIFY(ui.warningText().isEmpty());
    }

    // The editor created with a long text (as the preview and the sheets
    // are): the item's document comes after the first lines were made, and
    // the colours are painted in after that. The item's notice of that
    // paint is no typing: nothing of the whole text changes and no place of
    // it is put to the item's few lines; the item then holds the window.
    void createdWithALongText()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("out of range")));
        QStringList lines{QStringLiteral("mixed-port: 7890"), QStringLiteral("proxy-groups:"), flowGroupLine(),
                          QStringLiteral("rules:")};
        for (int i = 0; i < 8000; ++i)
            lines << QStringLiteral("  - DOMAIN-SUFFIX,site-%1.example,Proxy").arg(i);
        const QString text = lines.join(u'\n') + u'\n';
        QVERIFY(text.size() > 256 * 1024);
        test::UiHarness ui;
        const auto [view, flick, edit, model] = showActiveEditor(ui, text);
        QVERIFY2(model, qPrintable(ui.warningText()));
        QTRY_VERIFY(!model->building() && !model->growing());
        QCOMPARE(model->text(), text);
        QVERIFY(!model->changed());
        QVERIFY(!model->canUndo());
        QCOMPARE(edit->property("text").toString(), model->windowText());
        QVERIFY(model->windowText().startsWith(QStringLiteral("mixed-port: 7890\nproxy-groups:\n")));
        QVERIFY(ui.warningText().isEmpty());
    }

    // Closing the editor frees the whole text on a worker; the model goes
    // before its text item in the sheet's deletion, and the highlighter
    // stays with the item's document (paint kept, not laid out again) and
    // goes with it.
    void closingFreesTheWholeText()
    {
        QStringList lines;
        for (int i = 0; i < 20000; ++i)
            lines << QStringLiteral("  - DOMAIN-SUFFIX,site-%1.example,Proxy").arg(i);
        const QString text = QStringLiteral("rules:\n") + lines.join(u'\n');
        test::UiHarness ui;
        QPointer<QQuickItem> view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                            {{"title", "main"}, {"text", text}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        auto *model = qobject_cast<CodeEditorModel *>(view->property("model").value<QObject *>());
        auto *edit = ui.find(QStringLiteral("codeEditorText"));
        QVERIFY(model && edit);
        QTRY_VERIFY(!model->building() && !model->highlighting());
        QCOMPARE(model->lineCount(), 20001);
        QPointer<QTextDocument> whole = model->textDocument();
        QPointer<QTextDocument> shown = edit->property("textDocument").value<QQuickTextDocument *>()->textDocument();
        QVERIFY(whole && shown && whole != shown);
        const QColor key = model->colors().value(QStringLiteral("key")).value<QColor>();
        QCOMPARE(shown->findBlockByNumber(0).text(), QStringLiteral("rules:"));
        QCOMPARE(paintedAt(*shown, 0, 0), key);

        QPointer<QSyntaxHighlighter> highlighter;
        bool modelFirst = false;
        bool withItem = false;
        QColor paintAfterModel;
        connect(model, &QObject::destroyed, this, [&] {
            modelFirst = !shown.isNull();
            if (shown) {
                highlighter = shown->findChild<QSyntaxHighlighter *>();
                withItem = !highlighter.isNull();
                paintAfterModel = paintedAt(*shown, 0, 0);
            }
        });
        delete view;
        QVERIFY(modelFirst);
        QVERIFY(withItem);
        QCOMPARE(paintAfterModel, key);
        QVERIFY(shown.isNull());
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(whole.isNull());
        QVERIFY(highlighter.isNull());
        QVERIFY(ui.warningText().isEmpty());
    }

    void previewHasNoSave()
    {
        test::UiHarness ui;
        QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                   {{"title", "main"}, {"readOnly", true}, {"loading", true}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        QVERIFY(!ui.find(QStringLiteral("codeEditorSave"))->isVisible());
        view->setProperty("text", QStringLiteral("a: 1"));
        auto *model = qobject_cast<CodeEditorModel *>(view->property("model").value<QObject *>());
        QCOMPARE(model->text(), QStringLiteral("a: 1"));
        QVERIFY(!model->changed());
        QVERIFY(ui.warningText().isEmpty());
    }

    // While the text is read, the program's loading mark (200 square,
    // centred) shows only once that has taken a while, and goes as the text
    // arrives.
    void loadingIndicatorOnlyWhenSlow()
    {
        test::UiHarness ui;
        QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                   {{"title", "main"}, {"loading", true}});
        QVERIFY2(view, qPrintable(ui.warningText()));
        ui.window.show();
        QQuickItem *busy = ui.find(QStringLiteral("codeEditorBusy"));
        QVERIFY(busy);
        QVERIFY(!busy->isVisible());
        QTRY_VERIFY(busy->isVisible());
        QVERIFY2(QByteArray(busy->metaObject()->className()).startsWith("LoadingIndicator"),
                 busy->metaObject()->className());
        QCOMPARE(busy->size(), QSizeF(200, 200));
        QCOMPARE(busy->property("side").toDouble(), 200.0);
        QQuickItem *layer = busy->parentItem();
        QVERIFY(qAbs(busy->x() + 100 - layer->width() / 2) <= 0.5 && qAbs(busy->y() + 100 - layer->height() / 2) <= 0.5);
        view->setProperty("text", QStringLiteral("a: 1"));
        view->setProperty("loading", false);
        QVERIFY(!busy->isVisible());
        QVERIFY(ui.warningText().isEmpty());
    }
};

QV_TEST_MAIN(TstCodeEditor)
#include "tst_code_editor.moc"
