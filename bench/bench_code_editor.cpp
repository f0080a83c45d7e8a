// A timed run, not a Google Benchmark: the code editor opening a 5 MB YAML
// configuration in a real (offscreen) window. Prints the time to the first
// frame, the time until the lines on screen are highlighted, the longest
// stall of the UI thread while the rest is highlighted (measured by a 1 ms
// timer that should fire every millisecond), and the whole highlighting time.
//
//   build/bench/bench_code_editor [megabytes]
#include "ui/pages/profiles/code_editor_model.h"

#include <QColor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <cstdio>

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
    while (text.size() * 2 < bytes) { // QString holds two bytes a character; the file is ASCII
        text += QStringLiteral("  - DOMAIN-SUFFIX,site%1.example.com,PROXY\n  - IP-CIDR,10.%2.0.0/16,DIRECT,no-resolve\n")
                    .arg(n)
                    .arg(n % 256);
        ++n;
    }
    return text;
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    const double megabytes = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 5.0;
    const QString text = configText(qint64(megabytes * 1024 * 1024) * 2);

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "Flickable { width: 1000; height: 700; clip: true\n"
                      "  contentWidth: edit.contentWidth; contentHeight: edit.contentHeight\n"
                      "  property alias edit: edit\n"
                      "  TextEdit { id: edit; textFormat: TextEdit.PlainText; wrapMode: TextEdit.NoWrap\n"
                      "             font.family: \"monospace\"; font.pixelSize: 14; selectByMouse: true } }\n",
                      QUrl(QStringLiteral("qrc:/bench/Editor.qml")));
    if (!component.isReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(1000, 700);
    auto *flick = qobject_cast<QQuickItem *>(component.create());
    flick->setParentItem(window.contentItem());
    auto *edit = flick->property("edit").value<QQuickItem *>();
    auto *quickDocument = edit->property("textDocument").value<QQuickTextDocument *>();
    window.show();

    qv::CodeEditorModel model;
    model.setDocument(quickDocument);
    model.setColors({{"key", QColor(Qt::blue)}, {"string", QColor(Qt::darkGreen)}, {"number", QColor(Qt::red)},
                     {"keyword", QColor(Qt::magenta)}, {"comment", QColor(Qt::gray)}, {"anchor", QColor(Qt::darkCyan)}});
    const int shownLines = 700 / 17 + 1;
    model.setVisibleLines(0, shownLines);

    // Let the empty window settle.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();

    QElapsedTimer clock;
    qint64 firstFrame = -1;
    qint64 screenHighlighted = -1;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        if (firstFrame < 0)
            firstFrame = clock.nsecsElapsed();
        if (screenHighlighted < 0 && !quickDocument->textDocument()->findBlockByNumber(shownLines - 1).layout()->formats().isEmpty())
            screenHighlighted = clock.nsecsElapsed();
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
    model.load(text);
    const qint64 loaded = clock.nsecsElapsed();
    window.contentItem()->update();
    ticker.start();
    lastTick = clock.nsecsElapsed();
    const qint64 gapBeforeLoop = lastTick;
    // Half way through, scroll to the middle, as a reader would.
    QTimer::singleShot(500, [&] {
        const qreal middle = edit->height() / 2;
        flick->setProperty("contentY", middle);
        const int line = int(middle / 17);
        model.setVisibleLines(line, line + shownLines);
    });
    QEventLoop highlighting;
    QObject::connect(&model, &qv::CodeEditorModel::highlightingChanged, &highlighting, [&] {
        if (!model.highlighting())
            highlighting.quit();
    });
    if (model.highlighting())
        highlighting.exec();
    const qint64 done = clock.nsecsElapsed();
    ticker.stop();

    std::printf("text: %.2f MB, %d lines\n", double(text.size()) / (1024 * 1024), quickDocument->textDocument()->blockCount());
    std::printf("load (setPlainText and layout, one call on the UI thread): %.1f ms\n", ms(loaded));
    std::printf("time to first paint: %.1f ms\n", ms(firstFrame));
    std::printf("time to highlighted screen: %.1f ms\n", ms(screenHighlighted));
    std::printf("longest UI-thread stall while highlighting: %.1f ms (longest highlight increment %.1f ms)\n",
                ms(longestGap), model.longestStepMs());
    std::printf("highlighting the whole text: %.1f ms after the load\n", ms(done - gapBeforeLoop));
    return 0;
}
