// The shader effects of the controls, drawn for real: the blur's profile
// across an edge in each direction and the mask as an item
// and as a layer effect. Offscreen the scene graph draws in software, where
// shader effects draw nothing, so the drawing runs in a child of this test on
// a private X server with Mesa's OpenGL.
#include "qml_harness.h"

#include "x_server.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include "test_main.h"

#include <cmath>

using namespace qv;

namespace {

const char *const childVariable = "QV_EFFECTS_ON_X_SERVER";

// What a Gaussian of sigma 5 over 21 taps makes of a black-to-white edge
// `distance` pixels ahead of a pixel (negative: behind it): the share of the
// weights that fall on white.
double edgeResponse(int distance)
{
    double total = 0;
    double white = 0;
    for (int i = -10; i <= 10; ++i) {
        const double w = std::exp(-double(i * i) / 50.0);
        total += w;
        if (i >= distance)
            white += w;
    }
    return white / total;
}

} // namespace

class TestEffects : public QObject {
    Q_OBJECT

    const bool onServer = qEnvironmentVariableIsSet(childVariable);

    // The scene in a black window, shown and drawn; null (with the
    // warnings) when it did not load.
    QImage draw(test::UiHarness &h, const QByteArray &qml)
    {
        h.window.setColor(Qt::black);
        h.window.resize(200, 200);
        if (!h.loadText(qml))
            return {};
        h.window.show();
        if (!QTest::qWaitForWindowExposed(&h.window))
            return {};
        return h.window.grabWindow();
    }

    // The scene loaded and shown in a window of `size`; null (with the
    // warnings) when it did not load or show.
    QQuickItem *shown(test::UiHarness &h, const char *qml, QSize size)
    {
        h.window.resize(size);
        QQuickItem *root = h.loadText(qml);
        if (!root)
            return nullptr;
        h.window.show();
        return QTest::qWaitForWindowExposed(&h.window) ? root : nullptr;
    }
    // One more frame drawn and on the screen.
    static bool drawFrame(QQuickWindow &window)
    {
        QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
        window.update();
        return swapped.wait(5000);
    }

private slots:
    // A shader effect whose texture input has gone draws nothing sensible,
    // and its item may already be freed: never acceptable.
    void init()
    {
        if (onServer)
            QTest::failOnWarning(QRegularExpression(QStringLiteral("not assigned a valid texture provider")));
    }

    void drawnOnXServer()
    {
        if (onServer)
            QSKIP("the child itself");
        if (!test::XServer::available())
            QSKIP("Xvfb is needed to draw with OpenGL");
        QCOMPARE(test::XServer::runTests(childVariable,
                                         {"tst_effects", "blurAcrossAnEdge", "mask", "snapshotGoesWhileAnimatorsDraw",
                                          "snapshotGoesWhileBlurring", "dialogBesideASheet",
                                          "openerGoesUnderASheet"},
                                         240000),
                 0);
    }

    void blurAcrossAnEdge_data()
    {
        QTest::addColumn<bool>("vertical");
        QTest::newRow("edge across x") << false;
        QTest::newRow("edge across y") << true;
    }
    // White from 100 on along one axis, black before: each pixel near the
    // edge takes the Gaussian's share of white, and the other pass leaves
    // the even direction as it is.
    void blurAcrossAnEdge()
    {
        if (!onServer)
            QSKIP("drawn on the X server");
        QFETCH(bool, vertical);
        test::UiHarness h;
        const QImage image = draw(h, QByteArray("import QtQuick\nimport Quorvel.Controls\nItem {\n"
                                                "  width: 200; height: 200\n"
                                                "  Item { id: picture; anchors.fill: parent; visible: false\n"
                                                "    layer.enabled: true\n"
                                                "    Rectangle { anchors.fill: parent; color: \"black\" }\n"
                                                "    Rectangle { color: \"white\"; x: ")
                                                 + (vertical ? "0; y: 100" : "100; y: 0")
                                                 + "; width: 200; height: 200 } }\n"
                                                   "  Blur { anchors.fill: parent; source: picture }\n}");
        QVERIFY2(!image.isNull(), qPrintable(h.warningText()));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
        for (int at = 80; at < 120; ++at) {
            const QRgb pixel = vertical ? image.pixel(50, at) : image.pixel(at, 50);
            const int expected = qRound(255 * edgeResponse(100 - at));
            QVERIFY2(std::abs(qGreen(pixel) - expected) <= 2,
                     qPrintable(QStringLiteral("at %1: %2, not %3").arg(at).arg(qGreen(pixel)).arg(expected)));
            QCOMPARE(qRed(pixel), qGreen(pixel));
        }
    }

    void mask_data()
    {
        QTest::addColumn<QByteArray>("masked");
        QTest::newRow("item") << QByteArray(
            "Rectangle { id: picture; anchors.fill: parent; color: \"red\"; visible: false; layer.enabled: true }\n"
            "AlphaMask { anchors.fill: parent; source: picture; maskSource: shape }");
        QTest::newRow("layer effect") << QByteArray(
            "Rectangle { anchors.fill: parent; color: \"red\"\n"
            "  layer.enabled: true; layer.effect: AlphaMask { maskSource: shape } }");
    }
    // A mask clear on the left, half opaque in the middle and opaque on the
    // right: the red picture over black shows in proportion.
    void mask()
    {
        if (!onServer)
            QSKIP("drawn on the X server");
        QFETCH(QByteArray, masked);
        test::UiHarness h;
        const QImage image = draw(h, "import QtQuick\nimport Quorvel.Controls\nItem {\n"
                                     "  width: 200; height: 200\n"
                                     "  Item { id: shape; anchors.fill: parent; visible: false; layer.enabled: true\n"
                                     "    Rectangle { x: 100; width: 50; height: 200; color: Qt.rgba(0, 0, 0, 0.5) }\n"
                                     "    Rectangle { x: 150; width: 50; height: 200; color: \"black\" } }\n"
                                     + masked + "\n}");
        QVERIFY2(!image.isNull(), qPrintable(h.warningText()));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
        struct Probe {
            int x;
            int red;
        };
        for (const Probe probe : {Probe{50, 0}, Probe{125, 128}, Probe{175, 255}}) {
            const QRgb pixel = image.pixel(probe.x, 100);
            QVERIFY2(std::abs(qRed(pixel) - probe.red) <= 2,
                     qPrintable(QStringLiteral("at %1: %2, not %3").arg(probe.x).arg(qRed(pixel)).arg(probe.red)));
            QCOMPARE(qGreen(pixel), 0);
        }
    }

    // A window snapshot shown and gone again, over and over, while an
    // animator makes the renderer draw frames of its own between
    // synchronizations: its picture outlives every frame that draws it.
    void snapshotGoesWhileAnimatorsDraw()
    {
        if (!onServer)
            QSKIP("drawn on the X server");
        test::UiHarness h;
        h.window.resize(200, 200);
        QQuickItem *root = h.loadText("import QtQuick\nimport Quorvel.Controls\nItem {\n"
                                      "  width: 200; height: 200\n"
                                      "  property int rounds: 0\n"
                                      "  Rectangle { width: 50; height: 50; color: \"red\"\n"
                                      "    RotationAnimator on rotation { from: 0; to: 360; duration: 100; loops: Animation.Infinite } }\n"
                                      "  Loader { id: shown; anchors.fill: parent; active: false\n"
                                      "    sourceComponent: WindowSnapshot { blurSigma: 5; resolution: 0.5\n"
                                      "      Component.onCompleted: Qt.callLater(take)\n"
                                      "      onPictureShown: Qt.callLater(() => { shown.active = false; ++rounds; again.start() }) } }\n"
                                      "  Timer { id: again; interval: 1; onTriggered: shown.active = true }\n"
                                      "  Component.onCompleted: shown.active = true\n"
                                      "}");
        QVERIFY2(root, qPrintable(h.warningText()));
        h.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        QTRY_VERIFY2_WITH_TIMEOUT(root->property("rounds").toInt() >= 20, qPrintable(root->property("rounds").toString()), 30000);
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // A snapshot destroyed while its picture is being blurred beside the
    // window's thread (a barrier whose popup closed just after it took the
    // page again): the blur ends into nothing, on neither thread.
    void snapshotGoesWhileBlurring()
    {
        if (!onServer)
            QSKIP("drawn on the X server");
        test::UiHarness h;
        // A blur this wide takes the worker a good while, long past the
        // moment the item goes.
        QQuickItem *root = shown(h,
                                 "import QtQuick\nimport Quorvel.Controls\nItem {\n"
                                 "  anchors.fill: parent\n"
                                 "  Rectangle { width: 400; height: 400; color: \"red\" }\n"
                                 "  WindowSnapshot { objectName: \"snapshot\"; anchors.fill: parent; blurSigma: 60 }\n"
                                 "}",
                                 QSize(800, 800));
        QVERIFY2(root, qPrintable(h.warningText()));
        QPointer<QQuickItem> snapshot = root->findChild<QQuickItem *>(QStringLiteral("snapshot"));
        QVERIFY(snapshot);
        QThreadPool *pool = QThreadPool::globalInstance();
        QVERIFY(pool->waitForDone(10000));
        QSignalSpy ready(snapshot.data(), SIGNAL(pictureReady()));
        QVERIFY(QMetaObject::invokeMethod(snapshot, "take"));
        QTRY_VERIFY(pool->activeThreadCount() > 0); // the page drawn, the blur begun
        QVERIFY(ready.isEmpty());
        delete snapshot.data();
        QVERIFY(pool->waitForDone(60000));
        QVERIFY(drawFrame(h.window));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    void dialogBesideASheet_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<QStringList>("steps");
        const std::pair<const char *, const char *> timings[] = {
            {"as the sheet opens", "openSheet openDialog"},
            {"a frame after the sheet opens", "openSheet frame openDialog"},
            {"as the sheet closes", "openSheet settle closeSheet openDialog"},
            {"a frame after the sheet closes", "openSheet settle closeSheet frame openDialog"},
            {"over the sheet, which then closes", "openSheet settle openDialog settleDialog closeSheet"},
        };
        for (const auto &[name, steps] : timings) {
            const QStringList list = QString::fromLatin1(steps).split(u' ');
            QTest::addRow("side sheet, dialog %s", name) << 1000.0 << list;
            QTest::addRow("bottom sheet, dialog %s", name) << 500.0 << list;
        }
    }
    // A dialog opened in the same moment as a sheet opens or closes (or a
    // frame later, or over a sheet that then closes under it), and a second
    // dialog opened as the first closes: each finds the page blurred behind
    // it once the sheet has gone, and nothing draws what went with the
    // sheet (a picture of a destroyed barrier crashed the render thread).
    void dialogBesideASheet()
    {
        if (!onServer)
            QSKIP("drawn on the X server");
        QFETCH(double, width);
        QFETCH(QStringList, steps);
        test::UiHarness h;
        h.window.resize(int(width), 700);
        h.container.set(state::viewSizeProvider, ViewSize{width, 700});
        // Black above y = 100, white below: the blur shows across that edge,
        // left of where the dialog and the side sheet lie.
        QQuickItem *page = h.loadText(
            "import QtQuick\nimport Quorvel.Controls\nItem {\n"
            "  id: page; anchors.fill: parent\n"
            "  Rectangle { width: parent.width; height: 100; color: \"black\" }\n"
            "  Rectangle { y: 100; width: parent.width; height: parent.height - 100; color: \"white\" }\n"
            "  property var sheet: null; property var dialog: null\n"
            "  Component { id: body; SheetScaffold { title: \"Sheet\"; Text { text: \"x\" } } }\n"
            "  function openSheet() { sheet = Sheets.showSheet(page, body, {}, null) }\n"
            "  function closeSheet() { sheet.scope.close(undefined) }\n"
            "  function openDialog() { dialog = Dialogs.message(page, { \"title\": \"t\", \"message\": \"m\" }, null) }\n"
            "  function closeDialog() { dialog.answer(true) }\n"
            "}");
        QVERIFY2(page, qPrintable(h.warningText()));
        h.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        const auto popup = [&](const char *name) { return page->property(name).value<QObject *>(); };
        // A visible barrier (the last in the popups' layer: the one on top).
        const auto topBarrier = [&]() -> QQuickItem * {
            QQuickItem *found = nullptr;
            const QList<QQuickItem *> layer = h.window.contentItem()->childItems();
            for (QQuickItem *item : layer)
                for (QQuickItem *child : item->childItems())
                    if (child->objectName() == QLatin1String("sheetBarrier") && child->isVisible())
                        found = child;
            return found;
        };
        const auto frame = [&] { return drawFrame(h.window); };
        QPointer<QObject> sheet;
        for (const QString &step : steps) {
            if (step == QLatin1String("frame")) {
                QVERIFY(frame());
            } else if (step == QLatin1String("settle")) {
                QTRY_VERIFY(sheet && sheet->property("backdropSettled").toBool());
            } else if (step == QLatin1String("settleDialog")) {
                QTRY_VERIFY(topBarrier() && topBarrier()->property("settled").toBool());
            } else {
                QVERIFY(QMetaObject::invokeMethod(page, step.toLatin1().constData()));
                sheet = popup("sheet");
            }
        }
        QVERIFY(sheet);
        if (!steps.contains(QLatin1String("closeSheet")))
            QVERIFY(QMetaObject::invokeMethod(page, "closeSheet"));
        QTRY_VERIFY_WITH_TIMEOUT(!sheet, 10000);

        // The page blurred across its edge: each pixel next to it a share
        // of black and of white, not one or the other.
        const auto backdropWhole = [&] {
            QQuickItem *barrier = topBarrier();
            if (!barrier || !barrier->property("settled").toBool())
                return false;
            const QImage shown = h.window.grabWindow();
            const int black = qGreen(shown.pixel(20, 40));
            const int white = qGreen(shown.pixel(20, 200));
            if (white - black < 80)
                return false;
            for (int y : {99, 100}) {
                const int pixel = qGreen(shown.pixel(20, y));
                if (pixel < black + (white - black) / 4 || pixel > white - (white - black) / 4)
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(backdropWhole(), 10000);

        // A second dialog opens as the first closes.
        QPointer<QObject> first = popup("dialog");
        QVERIFY(QMetaObject::invokeMethod(page, "closeDialog"));
        QVERIFY(QMetaObject::invokeMethod(page, "openDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(!first, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(backdropWhole(), 10000);
        QPointer<QObject> second = popup("dialog");
        QVERIFY(QMetaObject::invokeMethod(page, "closeDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(!second, 10000);
        QVERIFY(frame());
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    void openerGoesUnderASheet_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("closing");
        QTest::addRow("side sheet, while open") << 1000.0 << false;
        QTest::addRow("side sheet, as it closes") << 1000.0 << true;
        QTest::addRow("bottom sheet, while open") << 500.0 << false;
    }
    // The item a sheet was opened from destroyed under it (a page left while
    // its sheet is still open or closing): the sheet goes with it, its
    // barrier and the barrier's picture with it, and the window draws on.
    void openerGoesUnderASheet()
    {
        if (!onServer)
            QSKIP("drawn on the X server");
        QFETCH(double, width);
        QFETCH(bool, closing);
        test::UiHarness h;
        h.container.set(state::viewSizeProvider, ViewSize{width, 700});
        QQuickItem *page = shown(h,
                                 "import QtQuick\nimport Quorvel.Controls\nItem {\n"
                                 "  id: page; anchors.fill: parent\n"
                                 "  Item { id: opener; objectName: \"opener\"; anchors.fill: parent }\n"
                                 "  property var sheet: null\n"
                                 "  Component { id: body; SheetScaffold { title: \"Sheet\"; Text { text: \"x\" } } }\n"
                                 "  function openSheet() { sheet = Sheets.showSheet(opener, body, {}, null) }\n"
                                 "  function closeSheet() { sheet.scope.close(undefined) }\n"
                                 "}",
                                 QSize(int(width), 700));
        QVERIFY2(page, qPrintable(h.warningText()));
        QVERIFY(QMetaObject::invokeMethod(page, "openSheet"));
        QPointer<QObject> sheet = page->property("sheet").value<QObject *>();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("backdropSettled").toBool());
        if (closing) {
            QVERIFY(QMetaObject::invokeMethod(page, "closeSheet"));
            QVERIFY(sheet->property("visible").toBool());
        }
        delete page->findChild<QQuickItem *>(QStringLiteral("opener"));
        QTRY_VERIFY_WITH_TIMEOUT(!sheet, 10000);
        for (int frame = 0; frame < 3; ++frame)
            QVERIFY(drawFrame(h.window));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }
};

QV_TEST_MAIN(TestEffects)
#include "tst_effects.moc"
