// The yardstick of the start-up figures: a bare Qt Quick Controls window in
// the Material style, of the program's start size (680 x 580), with nothing
// in it. bench/first_frame.sh runs it beside the program.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nimport QtQuick.Controls\n"
                    "ApplicationWindow { width: 680; height: 580; visible: true }\n");
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
