// A timed run, not a Google Benchmark: the code editor view (the program's
// own CodeEditorView over its model) opening a YAML configuration of some
// megabytes in a real offscreen window. Prints the time to the first frame
// that shows the text, the longest stall of the UI thread from the load
// until the state cache is full (measured by a 1 ms timer that should fire
// every millisecond), the same while the view scrolls to the middle and the
// end, while it searches, while one types and while the largest blocks fold
// and unfold, and when the whole text and
// its state cache are in place.
//
//   build/bench/bench_code_editor [megabytes] [picture.png]
//
// With a picture path it also saves the window as it ends (to look at it).
//
// `flow` instead of the megabytes runs the steps a user takes in the 5 MB
// flow-style configuration (a node a line, the group's 1,000 members on one
// line of about 11,000 characters) in the window's start size, 680 x 580,
// and prints for each the longest single step of the UI thread in CPU time
// (between two ticks of a 1 ms timer; the machine's load adds waiting, not
// CPU) and its CPU time over the step. Each step starts after a collection
// of the QML engine's garbage: the engine collects when its allocations
// since the last collection reach a threshold, so a collection (several
// milliseconds, most of them giving memory back to the system) fell on
// whichever step reached it, and any change to what an earlier step
// allocated moved it to another. A step's figure includes only the
// collections its own allocations call for:
//
//   build/bench/bench_code_editor flow [runs]
//
// Given any --benchmark_* argument it runs the Google Benchmark cases below
// instead: the UI thread's work per typed character.
//
//   build/bench/bench_code_editor --benchmark_filter=Keystroke
#include "ui/pages/profiles/code_editor_model.h"
#include "ui/pages/profiles/code_highlight.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextCursor>
#include <QTextLayout>
#include <QAbstractTextDocumentLayout>
#include <memory>
#include <QTimer>
#include <cstdio>
#include <ctime>

// Only the two modules the view needs, so that the bench builds without the
// rest of the interface. Without an application context the view cannot
// import, which the bench does not do.
Q_IMPORT_QML_PLUGIN(Quorvel_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Quorvel_Pages_ProfilesPlugin)

namespace {

QString configText(qint64 bytes)
{
    QString text = QStringLiteral("mixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: info\n"
                                  "dns:\n  enable: true\n  nameserver:\n    - 223.5.5.5\n    - https://dns.example/dns-query\n"
                                  "proxies:\n");
    int n = 0;
    while (text.size() < bytes / 2) {
        text += QStringLiteral("  - name: \"node %1 | HK\"\n    type: ss\n    server: hk%1.example.net\n    port: %2\n"
                               "    cipher: aes-128-gcm\n    password: \"p%1w\"\n    udp: true # relay\n")
                    .arg(n)
                    .arg(10000 + n % 50000);
        ++n;
    }
    text += QStringLiteral("rules:\n");
    while (text.size() < bytes) { // the file is ASCII: a character is a byte
        text += QStringLiteral("  - DOMAIN-SUFFIX,site%1.example.com,PROXY\n  - IP-CIDR,10.%2.0.0/16,DIRECT,no-resolve\n")
                    .arg(n)
                    .arg(n % 256);
        ++n;
    }
    return text;
}

QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// Runs the event loop until `done` holds or `limitMs` passed.
template <class F>
void runUntil(F done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A configuration as many subscriptions write it, of about `bytes`: a node
// a line in flow style, the group's members on one long line, then rules.
QString flowConfigText(qint64 bytes)
{
    QString text = QStringLiteral("mixed-port: 7890\nmode: rule\nproxies:\n");
    QStringList names;
    for (int n = 0; n < 1000; ++n) {
        names << QStringLiteral("node-%1").arg(n, 4, 10, QLatin1Char('0'));
        text += QStringLiteral("  - {name: %1, type: ss, server: hk%2.example.net, port: %3, udp: true}\n")
                    .arg(names.back())
                    .arg(n)
                    .arg(10000 + n);
    }
    text += QStringLiteral("proxy-groups:\n  - {name: Proxy, type: select, proxies: [%1, DIRECT]}\nrules:\n")
                .arg(names.join(QStringLiteral(", ")));
    // A rare word below the group's line and one half way down, for a search
    // to jump between.
    text += QStringLiteral("  - DOMAIN-SUFFIX,seldomword.example,DIRECT\n");
    int r = 0;
    for (; text.size() < bytes / 2; ++r)
        text += QStringLiteral("  - DOMAIN-SUFFIX,site-%1.example,Proxy\n").arg(r);
    text += QStringLiteral("  - DOMAIN-KEYWORD,seldomword,Proxy\n");
    for (; text.size() < bytes; ++r)
        text += QStringLiteral("  - DOMAIN-SUFFIX,site-%1.example,Proxy\n").arg(r);
    return text;
}

// One typed character, as the view takes it: the text item's document (laid
// out by Qt's document layout and painted by the editor's highlighter) gets
// the letter, the model carries it into the whole text, and the state cache
// is brought up to date. Arg: 0 types on a rule line in the middle of a
// 5 MB configuration, 1 on the group's line of 1,000 members (about 11,000
// characters). Reported per character.
void BM_Keystroke(benchmark::State &state)
{
    const bool longLine = state.range(0) == 1;
    const QString text = flowConfigText(5 * 1024 * 1024);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nTextEdit { textFormat: TextEdit.PlainText; wrapMode: TextEdit.NoWrap; "
                      "width: 680; height: 580 }",
                      QUrl());
    std::unique_ptr<QObject> item(component.create());
    auto *quickDocument = item ? item->property("textDocument").value<QQuickTextDocument *>() : nullptr;
    if (!quickDocument) {
        state.SkipWithError("no text item");
        return;
    }
    qv::CodeEditorModel model;
    model.setViewDocument(quickDocument);
    model.setColors({{"key", QColor(Qt::blue)}, {"string", QColor(Qt::darkGreen)}, {"number", QColor(Qt::red)},
                     {"keyword", QColor(Qt::magenta)}, {"comment", QColor(Qt::gray)}, {"anchor", QColor(Qt::cyan)}});
    model.load(text);
    runUntil([&] { return !model.building(); }, 60000);
    model.highlightAll();
    const int groupLine = int(text.left(text.indexOf(QStringLiteral("\nrules:"))).count(u'\n'));
    const int line = longLine ? groupLine : model.lineCount() / 2;
    // The screen's 80 columns around the middle of the line, the cursor there.
    const int lineStart = model.positionOfLine(line);
    const int middle = (model.lineEndOf(lineStart) - lineStart) / 2;
    model.lookAt(middle - 40, middle + 40, lineStart + middle, lineStart + middle, false);
    model.setVisibleRows(line - 15, line + 15);
    model.showWindow(); // as the view takes a new window
    QTextDocument *shown = quickDocument->textDocument();
    int at = model.toWindow(lineStart + middle);
    for (auto _ : state) {
        QTextCursor cursor(shown);
        cursor.setPosition(at);
        cursor.insertText(QStringLiteral("x"));
        ++at;
        model.editWindow(shown->toPlainText(), at);
        // The layout of the changed line, as the item draws it.
        benchmark::DoNotOptimize(shown->documentLayout()->blockBoundingRect(shown->findBlock(at)));
        model.highlightAll();
    }
    state.counters["line_chars"] = double(shown->findBlock(at).length());
}
BENCHMARK(BM_Keystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40);

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The longest CPU time the UI thread spent between two ticks of a 1 ms timer
// (one turn of its event loop, or several it could not leave), and its CPU
// time since the last reset.
class StallMeter {
public:
    StallMeter()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const double now = threadCpuMs();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        reset();
        m_ticker.start();
    }
    void reset()
    {
        m_last = m_started = threadCpuMs();
        m_longest = 0;
    }
    void report(const char *step)
    {
        const double now = threadCpuMs();
        m_longest = std::max(m_longest, now - m_last);
        std::printf("%-28s longest UI-thread step %6.1f ms CPU, UI thread %6.0f ms CPU\n", step, m_longest,
                    now - m_started);
        std::fflush(stdout);
    }

private:
    QTimer m_ticker;
    double m_last = 0;
    double m_started = 0;
    double m_longest = 0;
};

void pause(int ms)
{
    runUntil([] { return false; }, ms);
}

// The steps of a user in the flow-style configuration, in the start size.
int runFlowSteps(QQmlEngine &engine)
{
    const QString text = flowConfigText(5 * 1024 * 1024);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")));
    QObject *object = component.isReady()
                          ? component.createWithInitialProperties({{"title", "bench"}, {"loading", true}})
                          : nullptr;
    auto *view = qobject_cast<QQuickItem *>(object);
    if (!view) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(680, 580);
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(680, 580));
    auto *model = qobject_cast<qv::CodeEditorModel *>(view->property("model").value<QObject *>());
    auto *edit = findItem(view, QStringLiteral("codeEditorText"));
    if (!model || !edit)
        return 1;
    window.show();
    pause(300);
    engine.collectGarbage();
    StallMeter meter;

    view->setProperty("text", text);
    view->setProperty("loading", false);
    runUntil([&] { return !model->building() && !model->highlighting(); }, 60000);
    pause(100);
    meter.report("open");

    engine.collectGarbage();
    meter.reset();
    QQuickItem *flick = edit->parentItem()->parentItem();
    const qreal bottom = flick->property("contentHeight").toReal() - flick->height();
    for (int i = 1; i <= 60; ++i) {
        flick->setProperty("contentY", bottom * i / 60);
        pause(16);
    }
    flick->setProperty("contentY", 0);
    pause(300);
    meter.report("scroll");

    const auto typeAt = [&](int position, const char *step) {
        QMetaObject::invokeMethod(view, "revealMatch", Q_ARG(QVariant, position), Q_ARG(QVariant, position));
        runUntil([&] { return !model->highlighting(); }, 10000);
        pause(100);
        engine.collectGarbage();
        meter.reset();
        for (int i = 0; i < 20; ++i) {
            const int at = edit->property("cursorPosition").toInt();
            QMetaObject::invokeMethod(edit, "insert", Q_ARG(int, at), Q_ARG(QString, QStringLiteral("x")));
            pause(30);
        }
        runUntil([&] { return !model->highlighting(); }, 10000);
        pause(100);
        meter.report(step);
    };
    typeAt(int(text.indexOf(QStringLiteral("site-60000.example"))), "type on a rule line");
    const int group = int(text.indexOf(QStringLiteral("proxies: [node-0")));
    typeAt(group + 5000, "type on the long line");

    QMetaObject::invokeMethod(view, "showSearch");
    pause(100);
    engine.collectGarbage();
    meter.reset();
    const QString word = QStringLiteral("seldomword");
    for (int i = 1; i <= word.size(); ++i) {
        model->setFindText(word.left(i));
        pause(80);
    }
    runUntil([&] { return model->matchCount() == 2; }, 10000);
    pause(300);
    meter.report("search");

    engine.collectGarbage();
    meter.reset();
    for (int i = 0; i < 6; ++i) {
        model->nextMatch();
        pause(150);
    }
    for (const int to : {model->textLength(), 0}) {
        QMetaObject::invokeMethod(view, "revealMatch", Q_ARG(QVariant, to), Q_ARG(QVariant, to));
        pause(150);
    }
    pause(150);
    meter.report("jump");
    delete view;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]).startsWith("--benchmark")) {
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            return 0;
        }
    }
    if (argc > 1 && QByteArray(argv[1]) == "flow") {
        const int runs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1;
        for (int run = 1; run <= runs; ++run) {
            std::printf("run %d\n", run);
            QQmlEngine engine;
            engine.addImportPath(QStringLiteral("qrc:/"));
            if (const int failed = runFlowSteps(engine))
                return failed;
        }
        return 0;
    }
    const double megabytes = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 5.0;
    const QString text = configText(qint64(megabytes * 1024 * 1024));

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")));
    QObject *object = component.isReady()
                          ? component.createWithInitialProperties(
                                {{"title", "bench"}, {"readOnly", true}, {"loading", true}})
                          : nullptr;
    auto *view = qobject_cast<QQuickItem *>(object);
    if (!view) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    struct Ui {
        QQuickWindow window;
    } ui;
    ui.window.resize(1000, 700);
    view->setParentItem(ui.window.contentItem());
    view->setSize(QSizeF(1000, 700));
    auto *model = qobject_cast<qv::CodeEditorModel *>(view->property("model").value<QObject *>());
    auto *edit = findItem(view, QStringLiteral("codeEditorText"));
    if (!model || !edit) {
        std::fprintf(stderr, "no editor in the view\n");
        return 1;
    }
    auto *shown = edit->property("textDocument").value<QQuickTextDocument *>()->textDocument();
    ui.window.show();
    // Let the empty view settle.
    runUntil([] { return false; }, 300);

    QElapsedTimer clock;
    qint64 firstFrame = -1;
    QObject::connect(&ui.window, &QQuickWindow::frameSwapped, &ui.window, [&] {
        if (firstFrame < 0 && shown->blockCount() > 10 && !shown->findBlockByNumber(10).layout()->formats().isEmpty())
            firstFrame = clock.nsecsElapsed();
    });
    // The stall monitor: the gap between two ticks of a 1 ms timer.
    qint64 lastTick = -1;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTick >= 0)
            longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });

    clock.start();
    ticker.start();
    lastTick = 0;
    // The preview hands its text over once built, as the program does.
    view->setProperty("text", text);
    view->setProperty("loading", false);
    const qint64 loaded = clock.nsecsElapsed();
    runUntil([&] { return firstFrame >= 0; }, 60000);
    runUntil([&] { return !model->building(); }, 60000);
    const qint64 built = clock.nsecsElapsed();
    runUntil([&] { return !model->highlighting(); }, 60000);
    const qint64 cached = clock.nsecsElapsed();
    const qint64 stallWhileCaching = longestGap;

    // Then a reader: to the middle, to the end, a search far down.
    longestGap = 0;
    lastTick = clock.nsecsElapsed();
    QQuickItem *flick = edit->parentItem()->parentItem();
    const qreal bottom = flick->property("contentHeight").toReal() - flick->height();
    flick->setProperty("contentY", bottom / 2);
    runUntil([] { return false; }, 100);
    flick->setProperty("contentY", bottom);
    runUntil([] { return false; }, 100);
    const qint64 stallWhileScrolling = longestGap;
    longestGap = 0;
    lastTick = clock.nsecsElapsed();
    model->setFindText(QStringLiteral("site45000.example"));
    runUntil([] { return false; }, 100);
    const qint64 stallWhileSearching = longestGap;
    // Typing: twenty characters into the middle of the shown lines, one per
    // 20 ms, as a quick typist would.
    model->setFindText(QString());
    runUntil([] { return false; }, 100);
    longestGap = 0;
    lastTick = clock.nsecsElapsed();
    const int at = edit->property("length").toInt() / 2;
    for (int i = 0; i < 20; ++i) {
        QMetaObject::invokeMethod(edit, "insert", Q_ARG(int, at + i), Q_ARG(QString, QStringLiteral("x")));
        runUntil([] { return false; }, 20);
    }
    const qint64 stallWhileTyping = longestGap;
    // Folding the largest block (the proxies, half the text) and the rules
    // below it, then unfolding both.
    runUntil([] { return false; }, 100);
    longestGap = 0;
    lastTick = clock.nsecsElapsed();
    const int proxiesLine = int(text.left(text.indexOf(QStringLiteral("\nproxies:")) + 1).count(u'\n'));
    const int rulesLine = int(text.left(text.indexOf(QStringLiteral("\nrules:")) + 1).count(u'\n'));
    QElapsedTimer foldClock;
    foldClock.start();
    model->toggleFold(proxiesLine);
    model->toggleFold(rulesLine);
    const qint64 folding = foldClock.nsecsElapsed();
    runUntil([] { return false; }, 100);
    const int foldedRows = model->rowCount();
    foldClock.start();
    model->toggleFold(rulesLine);
    model->toggleFold(proxiesLine);
    const qint64 unfolding = foldClock.nsecsElapsed();
    runUntil([] { return false; }, 100);
    const qint64 stallWhileFolding = longestGap;
    ticker.stop();
    if (argc > 2)
        ui.window.grabWindow().save(QString::fromLocal8Bit(argv[2]));

    std::printf("text: %.2f MB, %d lines\n", double(text.size()) / (1024 * 1024), model->lineCount());
    std::printf("hand-over of the text (one call on the UI thread): %.1f ms\n", ms(loaded));
    std::printf("time to first paint (highlighted): %.1f ms\n", ms(firstFrame));
    std::printf("longest UI-thread stall from the load until the state cache is full: %.1f ms"
                " (longest cache increment %.1f ms)\n",
                ms(stallWhileCaching), model->longestStepMs());
    std::printf("whole text in place (built on a worker): %.1f ms after the load\n", ms(built));
    std::printf("state cache full: %.1f ms after the load\n", ms(cached));
    std::printf("longest UI-thread stall scrolling to the middle and the end: %.1f ms\n", ms(stallWhileScrolling));
    std::printf("longest UI-thread stall searching the whole text: %.1f ms\n", ms(stallWhileSearching));
    std::printf("longest UI-thread stall typing 20 characters: %.1f ms\n", ms(stallWhileTyping));
    std::printf("folding the two largest blocks: %.1f ms (%d rows left), unfolding them: %.1f ms;"
                " longest UI-thread stall meanwhile: %.1f ms\n",
                ms(folding), foldedRows, ms(unfolding), ms(stallWhileFolding));
    std::printf("window: %d lines from line %d, %d matches\n", model->windowLineCount(), model->windowFirstLine(),
                model->matchCount());
    return 0;
}
