// The yardstick of the start-up figures: a bare Qt Quick Controls window in
// the Material style, of the program's start size (680 x 580), with the same
// kind of first view as the program's (a header with a title, a text, a
// button and a switch) and nothing behind it. bench/first_frame.sh runs it
// beside the program.
//
// With QUORVEL_FRAME_PROBE it answers the frame probe of bench/frame_probe.sh
// as the program does (same window size as the program's probe, 1000 x 760):
//   pacer,<ms>    the same moving speck as the program's probe, which asks for
//                 a frame at every vertical blank: the longest gap between
//                 two frames (QQuickWindow::frameSwapped) over that span;
//   idle,<s>      left alone: frames per second and CPU in % of one core.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

#include <sys/resource.h>

namespace {

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const QStringList probe = qEnvironmentVariable("QUORVEL_FRAME_PROBE").split(u',', Qt::SkipEmptyParts);
    const bool pacer = probe.value(0) == QLatin1String("pacer");
    QQmlApplicationEngine engine;
    if (probe.isEmpty())
        engine.loadData("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\n"
                        "ApplicationWindow { width: 680; height: 580; visible: true\n"
                        "  header: ToolBar { Label { anchors.centerIn: parent; text: \"Dashboard\" } }\n"
                        "  ColumnLayout { anchors.fill: parent; anchors.margins: 16\n"
                        "    Label { text: \"Network speed\"; font.pixelSize: 16 }\n"
                        "    Button { text: \"Start\" }\n"
                        "    Switch { text: \"System proxy\" }\n"
                        "    Item { Layout.fillHeight: true }\n"
                        "  }\n"
                        "}\n");
    else
        engine.loadData(QByteArray("import QtQuick\nimport QtQuick.Controls\n"
                                   "ApplicationWindow { width: 1000; height: 760; visible: true\n")
                        + (pacer ? "  Rectangle { width: 2; height: 2; z: 100000; color: \"#08808080\"\n"
                                   "    NumberAnimation on x { from: 0; to: 1; duration: 1000; loops: Animation.Infinite }\n"
                                   "  }\n"
                                 : "")
                        + "}\n");
    if (engine.rootObjects().isEmpty())
        return 1;
    if (probe.isEmpty())
        return app.exec();

    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    qint64 longest = 0;
    int frames = 0;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0)
                longest = std::max(longest, now - last);
            last = now;
            ++frames;
        },
        Qt::DirectConnection);
    const int span = probe.value(1).toInt();
    double cpu0 = 0;
    qint64 started = 0;
    // The window's first frames and the style's start settle first.
    QTimer::singleShot(2000, [&] {
        last = -1;
        longest = 0;
        frames = 0;
        cpu0 = processCpuMs();
        started = clock.nsecsElapsed();
        QTimer::singleShot(pacer ? span : span * 1000, [&] {
            const double ms = double(clock.nsecsElapsed() - started) / 1e6;
            if (pacer)
                std::fprintf(stderr, "frame probe: bare window: longest gap %.1f ms over %.0f ms, %d frames\n",
                             double(longest) / 1e6, ms, frames);
            else
                std::fprintf(stderr, "frame probe: bare window, idle: %.2f frames/s, CPU %.2f %% of one core over %.0f s\n",
                             frames * 1000 / ms, (processCpuMs() - cpu0) * 100 / ms, ms / 1000);
            QCoreApplication::quit();
        });
    });
    return app.exec();
}
