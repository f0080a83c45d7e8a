// The page frame and its sheets: which kind of sheet a request becomes in
// each layout (and a sheet opened by the presenter at 500 and 1000 px),
// sheet and dialog size limits, the search mode and keyword chips of the
// frame, a field's length limit and validator, and the back guard.
#include "ui/controls/frame_math.h"
#include "ui/controls/pop_guard.h"
#include "ui/controls/search_model.h"
#include "ui/controls/text_field_model.h"

#include "app/state/app_state_providers.h"
#include "app/state/settings_providers.h"
#include "frame_test_support.h"

#include <QCursor>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>
#include "test_main.h"

using namespace qv;
using ui::SheetChoice;
using ui::SheetRequest;
using ui::SheetType;

Q_DECLARE_METATYPE(ui::SheetRequest)
Q_DECLARE_METATYPE(ui::SheetChoice)

namespace {

// A page of sharp black and white stripes (`test::stripeContrast` reads
// 255 over it) in a window `width` wide, with `members` added to the
// opener.
QObject *stripedOpener(test::UiFixture &ui, double width, const char *members)
{
    ui.global.container().set(state::viewSizeProvider, ViewSize{width, 600});
    return ui.create(QByteArray("import QtQuick\nimport Quorvel.Controls\nItem {\n"
                                "  id: opener; width: 800; height: 600\n"
                                "  Rectangle { anchors.fill: parent; color: \"white\" }\n"
                                "  Row { Repeater { model: 100; Rectangle { width: 4; height: 600; color: index % 2 ? \"black\" : \"white\" } } }\n")
                     + members + "}");
}

// Asks a message; the page stays "moving" (its picture waits) unless asked
// to rest.
constexpr const char *dialogAsker = "  property var dialog\n"
                                    "  function ask(rest) {\n"
                                    "    Frame.setPageMoving(opener, !rest)\n"
                                    "    dialog = Dialogs.message(opener, { \"title\": \"t\", \"message\": \"m\" }, null) }\n"
                                    "  function rest() { Frame.setPageMoving(opener, false) }\n";

// A sheet shown by the presenter in a window `width` wide, holding `body`
// in its frame; the opener keeps the sheet ("sheet") and its result.
QObject *showSheet(test::UiFixture &ui, double width, const QByteArray &body)
{
    ui.global.container().set(state::viewSizeProvider, ViewSize{width, 700});
    QObject *opener = ui.create(
        "import QtQuick\nimport Quorvel.Controls\nItem {\n"
        "  id: opener; width: 400; height: 400\n"
        "  property var sheet; property var result: \"open\"\n"
        "  Component { id: body; SheetScaffold { title: \"Details\"\n" + body + " } }\n"
        "  function show() { sheet = Sheets.showSheet(opener, body, {}, function (r) { result = r }) }\n"
        "}");
    if (opener && !QMetaObject::invokeMethod(opener, "show"))
        return nullptr;
    return opener;
}

// A wide window in the light theme; the theme's settings to change it by.
ThemeProps wideAndLight(test::UiFixture &ui)
{
    ui.global.container().set(state::viewSizeProvider, ViewSize{1000, 600});
    ThemeProps props = ui.global.container().read(state::themeSettingProvider);
    props.themeMode = ThemeMode::light;
    ui.global.container().set(state::themeSettingProvider, props);
    return props;
}

} // namespace

class TestFrame : public QObject {
    Q_OBJECT
private slots:
    void sheetKindByLayout_data()
    {
        QTest::addColumn<SheetRequest>("request");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("pageWhenWide");
        QTest::addColumn<SheetChoice>("expected");
        const SheetChoice bottom{SheetType::bottomSheet, SheetType::bottomSheet};
        const SheetChoice side{SheetType::sideSheet, SheetType::sideSheet};
        QTest::newRow("sheet compact") << SheetRequest::sheet << true << true << bottom;
        QTest::newRow("sheet wide") << SheetRequest::sheet << false << true << side;
        QTest::newRow("adaptive compact") << SheetRequest::adaptiveSheet << true << true << bottom;
        QTest::newRow("adaptive wide") << SheetRequest::adaptiveSheet << false << false << side;
        QTest::newRow("page compact") << SheetRequest::sheetPage << true << true
                                      << SheetChoice{SheetType::bottomSheet, SheetType::page};
        QTest::newRow("page wide") << SheetRequest::sheetPage << false << true
                                   << SheetChoice{SheetType::page, SheetType::page};
        QTest::newRow("page wide in a side sheet") << SheetRequest::sheetPage << false << false << side;
    }
    void sheetKindByLayout()
    {
        QFETCH(SheetRequest, request);
        QFETCH(bool, compact);
        QFETCH(bool, pageWhenWide);
        QFETCH(SheetChoice, expected);
        QVERIFY(ui::chooseSheet(request, compact, pageWhenWide) == expected);
    }

    void sizes()
    {
        QCOMPARE(ui::sideSheetMaxWidth(0), 360.0);
        QCOMPARE(ui::sideSheetMaxWidth(400), 400.0);
        QCOMPARE(ui::bottomSheetMaxHeight(800, false), 450.0);
        QCOMPARE(ui::bottomSheetMaxHeight(800, true), 800.0);
        // A sheet is as high as its content within its limit; a page in a
        // sheet fills the window whatever its content asks for.
        QCOMPARE(ui::bottomSheetHeight(800, 200, false, false), 200.0);
        QCOMPARE(ui::bottomSheetHeight(800, 700, false, false), 450.0);
        QCOMPARE(ui::bottomSheetHeight(800, 700, true, false), 700.0);
        QCOMPARE(ui::bottomSheetHeight(800, 56, true, true), 800.0);
        QCOMPARE(ui::bottomSheetHeight(800, 0, false, true), 800.0);
        QCOMPARE(ui::dialogContentBox({500, 400}), QSizeF(300, 360));
        QCOMPARE(ui::dialogContentBox({200, 900}).width(), 160.0);
        QCOMPARE(ui::dialogContentBox({1200, 900}).height(), 500.0);
    }

    void presenterFollowsLayout_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("container");
        QTest::newRow("compact") << 500.0 << "bottomSheet";
        QTest::newRow("wide") << 1000.0 << "sideSheet";
    }
    void presenterFollowsLayout()
    {
        QFETCH(double, width);
        QFETCH(QString, container);
        test::UiFixture ui;
        QObject *opener = showSheet(ui, width, "Text { text: \"x\" }");
        QVERIFY(opener);
        auto *sheet = opener->property("sheet").value<QObject *>();
        QVERIFY(sheet);
        QCOMPARE(sheet->objectName(), container);
        QTRY_VERIFY(sheet->property("opened").toBool());
        // The content reads its kind from the scope around it.
        auto *scope = sheet->property("scope").value<QObject *>();
        auto *content = scope->property("contentItem").value<QObject *>();
        QVERIFY(content);
        QCOMPARE(content->property("sheetType").toInt(), container == "bottomSheet" ? 1 : 2);
        // Behind it the page, blurred once: a still picture of the window
        // without the popups' layer, under a cached blur.
        QObject *snapshot = test::findNamed(ui.window->contentItem(), QStringLiteral("sheetBarrierSnapshot"));
        QVERIFY(snapshot);
        QTRY_VERIFY(snapshot->property("taken").toBool());
        auto *without = snapshot->property("without").value<QQuickItem *>();
        QVERIFY(without && without->inherits("QQuickOverlay"));
        QCOMPARE(without->opacity(), 1.0); // the popups show again
        QTRY_VERIFY(qobject_cast<QQuickItem *>(snapshot)->isVisible());
        // Closing through the scope resolves the presenter with the result.
        QVERIFY(QMetaObject::invokeMethod(scope, "close", Q_ARG(QVariant, QStringLiteral("done"))));
        QTRY_COMPARE(opener->property("result").toString(), QStringLiteral("done"));
    }

    // Behind a sheet the page is drawn blurred: across a black-to-white
    // edge each pixel takes a Gaussian's (sigma 5) share of white, under the
    // scrim; away from the edge the page keeps its colours. The picture is
    // on the screen once the barrier says it has settled.
    void barrierShowsThePageBlurred()
    {
        test::UiFixture ui;
        ui.global.container().set(state::viewSizeProvider, ViewSize{1000, 600});
        QObject *opener = ui.create(
            "import QtQuick\nimport Quorvel.Controls\nItem {\n"
            "  id: opener; width: 800; height: 600\n"
            "  Rectangle { width: 200; height: 600; color: \"black\" }\n"
            "  Rectangle { x: 200; width: 600; height: 600; color: \"white\" }\n"
            "  property var sheet\n"
            "  Component { id: body; SheetScaffold { title: \"Details\"; Text { text: \"x\" } } }\n"
            "  function show() { sheet = Sheets.showSheet(opener, body, {}, null) }\n"
            "}");
        QVERIFY(opener && QMetaObject::invokeMethod(opener, "show"));
        auto *sheet = opener->property("sheet").value<QObject *>();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        QObject *barrier = test::findNamed(ui.window->contentItem(), QStringLiteral("sheetBarrier"));
        QVERIFY(barrier);
        QTRY_VERIFY(barrier->property("settled").toBool());
        QVERIFY(sheet->property("backdropSettled").toBool());
        const QImage shown = ui.window->grabWindow();
        const int black = qGreen(shown.pixel(100, 300));
        const int white = qGreen(shown.pixel(320, 300));
        QVERIFY2(white - black > 80, qPrintable(QStringLiteral("%1 .. %2").arg(black).arg(white)));
        for (int x = 180; x < 220; ++x) {
            // The share of a Gaussian over the pixel's centre that lies
            // right of the edge at 200.
            const double share = 0.5 * std::erfc((200 - (x + 0.5)) / (5 * std::sqrt(2.0)));
            const int expected = qRound(black + (white - black) * share);
            const int pixel = qGreen(shown.pixel(x, 300));
            QVERIFY2(std::abs(pixel - expected) <= 3,
                     qPrintable(QStringLiteral("at %1: %2, not %3").arg(x).arg(pixel).arg(expected)));
        }
    }

    // A backdrop shows the page as it is now: taken again after a theme
    // change under an open dialog, once the page's colours have moved to the
    // new theme (as the rail's, over 200 ms); once the dialog whose picture
    // it shared has gone (the update offer opening as the sign-in dialog
    // closes, the page changed by the sign-in meanwhile); and at the
    // window's new size, not the old picture stretched.
    void backdropFollowsThePage_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("theme changed under the dialog") << "theme";
        QTest::newRow("the dialog below gone, the page changed") << "dialog";
        QTest::newRow("window resized") << "resize";
    }
    void backdropFollowsThePage()
    {
        QFETCH(QString, change);
        test::UiFixture ui;
        ThemeProps props = wideAndLight(ui);
        QObject *opener = ui.create(
            "import QtQuick\nimport Quorvel.Controls\nItem {\n"
            "  id: opener; width: 800; height: 600\n"
            "  property bool signedIn: false\n"
            "  Rectangle {\n"
            "    anchors.fill: parent; color: opener.signedIn ? \"black\" : Theme.surface\n"
            "    Behavior on color { ColorAnimation { duration: 200 } } }\n"
            "  Rectangle { x: 40; width: 60; height: 600; color: \"black\" }\n"
            "  property var first; property var second\n"
            "  function askFirst() { first = Dialogs.message(opener, { \"title\": \"t\", \"message\": \"m\" }, null) }\n"
            "  function askSecond() {\n"
            "    first.close()\n"
            "    second = Dialogs.message(opener, { \"title\": \"u\", \"message\": \"n\" }, null) }\n"
            "}");
        QVERIFY(opener && QMetaObject::invokeMethod(opener, "askFirst"));
        auto *first = opener->property("first").value<QObject *>();
        QTRY_VERIFY(first && first->property("opened").toBool());
        QObject *barrier = test::findNamed(ui.window->contentItem(), QStringLiteral("sheetBarrier"));
        QVERIFY(barrier);
        QTRY_VERIFY(barrier->property("settled").toBool());
        const auto greenAt = [&](int x) { return qGreen(ui.window->grabWindow().pixel(x, 20)); };
        QVERIFY2(greenAt(20) > 100, qPrintable(QString::number(greenAt(20))));
        if (change == QLatin1String("theme")) {
            props.themeMode = ThemeMode::dark;
            ui.global.container().set(state::themeSettingProvider, props);
        } else if (change == QLatin1String("dialog")) {
            opener->setProperty("signedIn", true);
            QVERIFY(QMetaObject::invokeMethod(opener, "askSecond"));
            auto *second = opener->property("second").value<QObject *>();
            QTRY_VERIFY(second && second->property("opened").toBool());
            QTRY_VERIFY(!first->property("visible").toBool());
        } else {
            // Beside the black band: bright in the page, dark in the old
            // picture stretched to the wider window.
            QVERIFY2(greenAt(118) > 100, qPrintable(QString::number(greenAt(118))));
            const int wider = ui.window->width() * 5 / 4;
            ui.window->resize(wider, ui.window->height());
            QTRY_COMPARE(barrier->property("width").toInt(), wider);
            QTRY_COMPARE(ui.window->grabWindow().width(), wider);
            QTRY_VERIFY2(greenAt(118) > 100 && greenAt(70) < 60,
                         qPrintable(QStringLiteral("%1, %2").arg(greenAt(118)).arg(greenAt(70))));
            return;
        }
        QTRY_VERIFY2(greenAt(20) < 40, qPrintable(QString::number(greenAt(20))));
    }

    // A backdrop taken under a shown dialog (again, as the page behind is
    // built or the theme changes; or the warm-up's, drawn over a dialog that
    // opened after it, as the first start's disclaimer) holds the page as
    // it is now, and no frame put on the screen meanwhile lacks the dialog
    // or its barrier: taking the picture drew the window without them, and
    // a render loop with an update pending presented that frame.
    void backdropTakenUnderADialogKeepsItOnScreen_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("page built behind the dialog") << "built";
        QTest::newRow("theme changed under the dialog") << "theme";
        QTest::newRow("warm-up drawn over the dialog") << "warmup";
    }
    void backdropTakenUnderADialogKeepsItOnScreen()
    {
        QFETCH(QString, change);
        test::UiFixture ui;
        ThemeProps props = wideAndLight(ui);
        QObject *opener = ui.create(
            "import QtQuick\nimport Quorvel.Controls\nItem {\n"
            "  id: opener; width: 800; height: 600\n"
            "  property bool dark: false\n"
            "  Rectangle { anchors.fill: parent; color: opener.dark ? \"black\" : Theme.surface }\n"
            "  property var dialog; property var warmup\n"
            "  Component { id: warming; LayerWarmup {} }\n"
            "  function ask(warm) {\n"
            "    if (warm) warmup = warming.createObject(opener)\n"
            "    dialog = Dialogs.message(opener, { \"title\": \"t\", \"message\": \"m\" }, null) }\n"
            "  function built() { dark = true; Frame.notePageBuilt() }\n"
            "}");
        const bool warm = change == QLatin1String("warmup");
        QVERIFY(opener && QMetaObject::invokeMethod(opener, "ask", Q_ARG(QVariant, warm)));
        auto *dialog = opener->property("dialog").value<QObject *>();
        // Entered: opened, and faded in once its cover was ready.
        QTRY_VERIFY(dialog && dialog->property("opened").toBool() && dialog->property("opacity").toDouble() == 1);
        QQuickItem *barrier = nullptr;
        for (QQuickItem *layer : ui.window->contentItem()->childItems())
            for (QQuickItem *child : layer->childItems())
                if (child->objectName() == QLatin1String("sheetBarrier") && child->isVisible())
                    barrier = child;
        QVERIFY(barrier);
        QTRY_VERIFY(barrier->property("settled").toBool());
        QObject *snapshot = test::findNamed(barrier, QStringLiteral("sheetBarrierSnapshot"));
        QVERIFY(snapshot);
        const auto greenAt = [&](int x) { return qGreen(ui.window->grabWindow().pixel(x, 20)); };
        QVERIFY2(greenAt(20) > 100, qPrintable(QString::number(greenAt(20))));
        // Each frame as it reaches the screen: the popups' layer and all it
        // holds drawn.
        QQuickItem *layer = barrier->parentItem();
        int swapped = 0;
        QStringList missing;
        QObject::connect(ui.window.get(), &QQuickWindow::frameSwapped, barrier, [&] {
            ++swapped;
            for (const QQuickItem *item : layer->childItems())
                if (item->isVisible() && item->opacity() < 0.5)
                    missing << QStringLiteral("frame %1: %2 at %3")
                                   .arg(swapped)
                                   .arg(QString::fromLatin1(item->metaObject()->className()))
                                   .arg(item->opacity());
        }, Qt::DirectConnection);
        if (warm) {
            QObject *warmup = opener->property("warmup").value<QObject *>();
            QVERIFY(warmup);
            QTRY_VERIFY_WITH_TIMEOUT(warmup->property("done").toBool(), 10000);
        } else {
            QSignalSpy taken(snapshot, SIGNAL(pictureReady()));
            if (change == QLatin1String("built")) {
                QVERIFY(QMetaObject::invokeMethod(opener, "built"));
            } else {
                opener->setProperty("dark", true);
                props.themeMode = ThemeMode::dark;
                ui.global.container().set(state::themeSettingProvider, props);
            }
            QTRY_VERIFY(!taken.isEmpty());
            QTRY_VERIFY2(greenAt(20) < 40, qPrintable(QString::number(greenAt(20))));
        }
        QVERIFY(swapped > 0);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral("; "))));
    }

    // From the first frame that draws a barrier, the page under it is as
    // covered as the barrier is strong (a sheet's grows as it slides in):
    // never sharp while the blurred picture is still being made.
    // Each frame as it reached the screen, read from the window's backing
    // store, over a page of fine stripes that only a cover hides.
    void barrierCoversThePageFromItsFirstFrame_data()
    {
        QTest::addColumn<double>("width"); // the window's
        QTest::addColumn<QString>("open");
        QTest::addColumn<QPoint>("stripes"); // where the stripes are read: 160 px rightwards from there
        const QPoint page(20, 20);
        QTest::newRow("dialog") << 1000.0 << "ask" << page;
        QTest::newRow("side sheet") << 1000.0 << "show" << page;
        QTest::newRow("bottom sheet") << 500.0 << "show" << page;
        // The sheet's own stripes, beside the dialog's card.
        QTest::newRow("dialog over a side sheet") << 1000.0 << "showThenAsk" << QPoint(600, 300);
    }
    void barrierCoversThePageFromItsFirstFrame()
    {
        QFETCH(double, width);
        QFETCH(QString, open);
        QFETCH(QPoint, stripes);
        test::UiFixture ui;
        ui.global.container().set(state::viewSizeProvider, ViewSize{width, 600});
        QObject *opener = ui.create(
            "import QtQuick\nimport Quorvel.Controls\nItem {\n"
            "  id: opener; width: 800; height: 600\n"
            "  Rectangle { anchors.fill: parent; color: \"white\" }\n"
            "  component Stripes: Row { Repeater { model: 100; Rectangle { width: 4; height: 600; color: index % 2 ? \"black\" : \"white\" } } }\n"
            "  Stripes {}\n"
            "  property var sheet; property var dialog\n"
            "  Component { id: body; SheetScaffold { title: \"Details\"; Stripes {} } }\n"
            "  function show() { sheet = Sheets.showSheet(opener, body, {}, null) }\n"
            "  function ask() { dialog = Dialogs.message(opener, { \"title\": \"t\", \"message\": \"m\" }, null) }\n"
            "}");
        QVERIFY(opener);
        QTRY_VERIFY(ui.window->isExposed());
        if (open == u"showThenAsk") {
            QVERIFY(QMetaObject::invokeMethod(opener, "show"));
            QPointer<QObject> sheet = opener->property("sheet").value<QObject *>();
            QTRY_VERIFY(sheet && sheet->property("opened").toBool() && sheet->property("backdropSettled").toBool());
        }
        const auto barriers = [&] { return test::shownBarriers(ui.window.get()); };
        const qsizetype before = barriers().size();
        // The stripes' contrast, clear of the sheets and the dialog's card
        // above them.
        const auto contrast = [stripes](const QImage &frame) { return test::stripeContrast(frame, stripes); };
        QVERIFY(contrast(ui.window->grabWindow()) > 200); // sharp before
        int frames = 0;
        int beforePicture = 0;
        QStringList uncovered;
        QObject::connect(ui.window.get(), &QQuickWindow::frameSwapped, opener, [&] {
            const QList<QQuickItem *> shown = barriers();
            if (shown.size() <= before)
                return;
            QQuickItem *barrier = shown.constLast();
            const QImage frame = ui.window->screen()->grabWindow(ui.window->winId()).toImage();
            if (frame.isNull())
                return;
            ++frames;
            if (!barrier->property("captured").toBool())
                ++beforePicture;
            // A bottom sheet's barrier fades in with the sheet's position
            // (its opacity), a side sheet's blur with its slide (strength).
            const double strength = barrier->opacity() * barrier->property("strength").toDouble();
            const int seen = contrast(frame);
            if (seen > qRound((1 - strength) * 255) + 16)
                uncovered << QStringLiteral("frame %1: contrast %2 at strength %3").arg(frames).arg(seen).arg(strength);
        }, Qt::DirectConnection);
        const bool asking = open != u"show";
        QVERIFY(QMetaObject::invokeMethod(opener, asking ? "ask" : "show"));
        QPointer<QObject> popup = opener->property(asking ? "dialog" : "sheet").value<QObject *>();
        QTRY_VERIFY(popup && popup->property("opened").toBool());
        QTRY_VERIFY(barriers().size() > before && barriers().constLast()->property("settled").toBool());
        QVERIFY2(frames > 0, "no frame read from the screen");
        QVERIFY(beforePicture > 0); // the frames that came before the picture were looked at
        QVERIFY2(uncovered.isEmpty(), qPrintable(uncovered.join(QStringLiteral("; "))));
    }

    // A dialog waits for its blurred page: until the picture is in place
    // neither the dialog nor its cover is drawn and the page shows as it
    // was (at the first start a flat veil stood there a good part of a
    // second, the page gone dark before it came back blurred); then both
    // fade in together. A picture that does not come (the page never at
    // rest) is waited for only so long: the dialog enters over the veil.
    void dialogEntersWithItsPicture_data()
    {
        QTest::addColumn<bool>("pageAtRest");
        QTest::newRow("picture taken") << true;
        QTest::newRow("page never at rest") << false;
    }
    void dialogEntersWithItsPicture()
    {
        QFETCH(bool, pageAtRest);
        test::UiFixture ui;
        QObject *opener = stripedOpener(ui, 1000, dialogAsker);
        QVERIFY(opener);
        QTRY_VERIFY(ui.window->isExposed());
        const auto contrast = [](const QImage &frame) { return test::stripeContrast(frame, QPoint(20, 20)); };
        QPointer<QObject> dialog;
        int held = 0;
        QStringList shown;
        QStringList sharpUnder;
        QObject::connect(ui.window.get(), &QQuickWindow::frameSwapped, opener, [&] {
            const QList<QQuickItem *> barriers = test::shownBarriers(ui.window.get());
            if (!dialog || barriers.isEmpty())
                return;
            const double opacity = dialog->property("opacity").toDouble();
            if (barriers.constLast()->property("ready").toBool()) {
                // Entering over its picture: the page is blurred whole from
                // the dialog's first frame, only the dim fades in.
                if (!barriers.constLast()->property("captured").toBool() || opacity <= 0 || opacity >= 1)
                    return;
                const QImage frame = ui.window->screen()->grabWindow(ui.window->winId()).toImage();
                if (!frame.isNull() && contrast(frame) >= 24)
                    sharpUnder << QStringLiteral("dialog at %1, page contrast %2").arg(opacity).arg(contrast(frame));
                return;
            }
            ++held;
            const QImage frame = ui.window->screen()->grabWindow(ui.window->winId()).toImage();
            if (opacity > 0 || (!frame.isNull() && contrast(frame) < 200))
                shown << QStringLiteral("frame %1: dialog at %2, page contrast %3")
                             .arg(held).arg(opacity).arg(frame.isNull() ? -1 : contrast(frame));
        }, Qt::DirectConnection);
        QVERIFY(QMetaObject::invokeMethod(opener, "ask", Q_ARG(QVariant, pageAtRest)));
        dialog = opener->property("dialog").value<QObject *>();
        QVERIFY(dialog);
        QTRY_COMPARE(dialog->property("opacity").toDouble(), 1.0);
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QStringLiteral("; "))));
        QVERIFY2(sharpUnder.isEmpty(), qPrintable(sharpUnder.join(QStringLiteral("; "))));
        QQuickItem *barrier = test::shownBarriers(ui.window.get()).constLast();
        // Entered over its picture, or over the veil once waited long enough.
        QCOMPARE(barrier->property("captured").toBool(), pageAtRest);
        QVERIFY(contrast(ui.window->grabWindow()) < 16);
        if (pageAtRest) {
            QVERIFY(held > 0); // the frames before the picture were looked at
            return;
        }
        QVERIFY(QMetaObject::invokeMethod(opener, "rest"));
        QTRY_VERIFY(barrier->property("captured").toBool());
        QTRY_VERIFY(contrast(ui.window->grabWindow()) < 16);
    }

    // While a dialog waits for its picture the page still looks untouched:
    // a press on it (the second press of a double click on what opened the
    // dialog) leaves the dialog to enter. Once entered, a press beside it
    // dismisses it. Escape or an answer from code during the wait closes it
    // without drawing it, or a flat veil over the page, on the way out.
    void dialogWaitingForItsPicture_data()
    {
        QTest::addColumn<QString>("during");
        QTest::newRow("double click on the page") << "double click";
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("answer from code") << "answer";
    }
    void dialogWaitingForItsPicture()
    {
        QFETCH(QString, during);
        test::UiFixture ui;
        QObject *opener = stripedOpener(ui, 1000, dialogAsker);
        QVERIFY(opener);
        ui.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(ui.window.get()));
        QVERIFY(QMetaObject::invokeMethod(opener, "ask", Q_ARG(QVariant, false)));
        QPointer<QObject> dialog = opener->property("dialog").value<QObject *>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QQuickItem *barrier = test::shownBarriers(ui.window.get()).constLast();
        QVERIFY(!barrier->property("ready").toBool()); // the page never rests: still waiting
        const QPoint onThePage(20, 20);
        if (during == u"double click") {
            QTest::mouseDClick(ui.window.get(), Qt::LeftButton, {}, onThePage);
            QCoreApplication::processEvents(); // a press beside it is reported after its delivery
            QTRY_COMPARE(dialog->property("opacity").toDouble(), 1.0);
            QVERIFY(dialog->property("opened").toBool());
            QVERIFY(!dialog->property("done").toBool());
            QTest::mouseClick(ui.window.get(), Qt::LeftButton, {}, onThePage);
            QTRY_VERIFY(dialog->property("done").toBool());
            return;
        }
        const auto contrast = [](const QImage &frame) { return test::stripeContrast(frame, QPoint(20, 20)); };
        int looked = 0;
        QStringList shown;
        QObject::connect(ui.window.get(), &QQuickWindow::frameSwapped, opener, [&] {
            const QImage frame = ui.window->screen()->grabWindow(ui.window->winId()).toImage();
            if (frame.isNull())
                return;
            ++looked;
            const double opacity = dialog && dialog->property("visible").toBool() ? dialog->property("opacity").toDouble() : 0;
            if (opacity > 0 || contrast(frame) < 200)
                shown << QStringLiteral("frame %1: dialog at %2, page contrast %3").arg(looked).arg(opacity).arg(contrast(frame));
        }, Qt::DirectConnection);
        if (during == u"Escape")
            QTest::keyClick(ui.window.get(), Qt::Key_Escape);
        else
            QVERIFY(QMetaObject::invokeMethod(dialog, "answer", Q_ARG(QVariant, true)));
        QVERIFY(dialog->property("done").toBool());
        QTRY_VERIFY(!dialog || !dialog->property("visible").toBool());
        ui.window->update();
        QTRY_VERIFY(looked > 0);
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QStringLiteral("; "))));
    }

    // As a sheet slides out, its page stays blurred under it until it has
    // gone; only the dim fades. The popup dropped the whole barrier as it
    // began to close, and then a blur fading with the slide showed the
    // sheet, still mostly in the window, over a sharp page.
    void sheetClosesOverItsBlur_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<QByteArray>("slide");
        QTest::newRow("side sheet") << 1000.0 << QByteArray("progress");
        QTest::newRow("bottom sheet") << 500.0 << QByteArray("position");
    }
    void sheetClosesOverItsBlur()
    {
        QFETCH(double, width);
        QFETCH(QByteArray, slide);
        test::UiFixture ui;
        QObject *opener = stripedOpener(ui, width,
                                        "  property var sheet\n"
                                        "  Component { id: body; SheetScaffold { title: \"Details\" } }\n"
                                        "  function show() { sheet = Sheets.showSheet(opener, body, {}, null) }\n");
        QVERIFY(opener);
        QTRY_VERIFY(ui.window->isExposed());
        QVERIFY(QMetaObject::invokeMethod(opener, "show"));
        QPointer<QObject> sheet = opener->property("sheet").value<QObject *>();
        QTRY_VERIFY(sheet && sheet->property("opened").toBool() && sheet->property("backdropSettled").toBool());
        const auto contrast = [](const QImage &frame) { return test::stripeContrast(frame, QPoint(20, 20)); };
        // What the blurred page reads under the full dim: without the dim
        // it reads a little more, the sharp page 255.
        QImage settledFrame;
        QTRY_VERIFY(!(settledFrame = ui.window->grabWindow()).isNull());
        const int blurred = contrast(settledFrame);
        QVERIFY2(blurred < 40, qPrintable(QString::number(blurred)));
        int closingFrames = 0;
        QStringList uncovered;
        QObject::connect(ui.window.get(), &QQuickWindow::frameSwapped, opener, [&] {
            if (!sheet || !sheet->property("visible").toBool() || sheet->property("opened").toBool())
                return;
            const double shown = sheet->property(slide.constData()).toDouble();
            if (shown <= 0.02)
                return;
            const QImage frame = ui.window->screen()->grabWindow(ui.window->winId()).toImage();
            if (frame.isNull())
                return;
            ++closingFrames;
            const int seen = contrast(frame);
            if (seen > 3 * blurred + 16)
                uncovered << QStringLiteral("frame %1: contrast %2 at %3").arg(closingFrames).arg(seen).arg(shown);
        }, Qt::DirectConnection);
        QVERIFY(QMetaObject::invokeMethod(sheet, "requestClose"));
        QTRY_VERIFY(!sheet || !sheet->property("visible").toBool());
        QVERIFY2(closingFrames > 0, "no frame of the closing sheet read from the screen");
        QVERIFY2(uncovered.isEmpty(), qPrintable(uncovered.join(QStringLiteral("; "))));
    }

    // Behind a dialog opened over a side sheet the sheet stays, blurred with
    // the page: its side of the window is far from the white page. A
    // dialog opened as the sheet closes shows the page alone once the sheet
    // has gone.
    void dialogOverASheetKeepsTheSheetBehind_data()
    {
        QTest::addColumn<bool>("sheetCloses");
        QTest::newRow("sheet stays open") << false;
        QTest::newRow("sheet closes as the dialog opens") << true;
    }
    void dialogOverASheetKeepsTheSheetBehind()
    {
        QFETCH(bool, sheetCloses);
        test::UiFixture ui;
        ui.global.container().set(state::viewSizeProvider, ViewSize{1000, 600});
        QObject *opener = ui.create(
            "import QtQuick\nimport Quorvel.Controls\nItem {\n"
            "  id: opener; width: 800; height: 600\n"
            "  Rectangle { anchors.fill: parent; color: \"white\" }\n"
            "  property var sheet; property var dialog\n"
            "  Component { id: body; SheetScaffold { title: \"Details\"; Text { text: \"x\" } } }\n"
            "  function show() { sheet = Sheets.showSheet(opener, body, {}, null) }\n"
            "  function ask(closing) {\n"
            "    if (closing) sheet.scope.close(undefined)\n"
            "    dialog = Dialogs.message(opener, { \"title\": \"t\", \"message\": \"m\" }, null) }\n"
            "}");
        QVERIFY(opener && QMetaObject::invokeMethod(opener, "show"));
        QPointer<QObject> sheet = opener->property("sheet").value<QObject *>();
        QTRY_VERIFY(sheet && sheet->property("opened").toBool() && sheet->property("backdropSettled").toBool());
        const auto barriers = [&] { return test::shownBarriers(ui.window.get()); };
        QCOMPARE(barriers().size(), 1);
        QQuickItem *sheetBarrier = barriers().constFirst();
        QVERIFY(QMetaObject::invokeMethod(opener, "ask", Q_ARG(QVariant, sheetCloses)));
        auto *dialog = opener->property("dialog").value<QObject *>();
        QTRY_VERIFY(dialog && dialog->property("opened").toBool());
        if (sheetCloses)
            QTRY_VERIFY(!sheet || !sheet->property("visible").toBool());
        QQuickItem *dialogBarrier = nullptr;
        for (QQuickItem *barrier : barriers())
            if (barrier != sheetBarrier)
                dialogBarrier = barrier;
        QVERIFY(dialogBarrier);
        QTRY_VERIFY(dialogBarrier->property("settled").toBool());
        // Beside the dialog's card: the page at the left, the sheet's side
        // (the right 360 pixels) at the right.
        const QImage shown = ui.window->grabWindow();
        const int page = qGreen(shown.pixel(20, 20));
        const int side = qGreen(shown.pixel(780, 20));
        if (sheetCloses)
            QVERIFY2(std::abs(side - page) <= 3, qPrintable(QStringLiteral("%1 .. %2").arg(page).arg(side)));
        else
            QVERIFY2(std::abs(side - page) > 40, qPrintable(QStringLiteral("%1 .. %2").arg(page).arg(side)));
    }

    // A dialog opened while a page moves (popped or pushed in the same
    // moment, as adding a profile from a broken file pops the page before
    // the error shows) has the page at rest behind it, not caught half way:
    // beside the card both sides of the window show the same page.
    void dialogDuringAPageMoveShowsThePageAtRest_data()
    {
        QTest::addColumn<bool>("push");
        QTest::newRow("page popped as the dialog opens") << false;
        QTest::newRow("page pushed as the dialog opens") << true;
    }
    void dialogDuringAPageMoveShowsThePageAtRest()
    {
        QFETCH(bool, push);
        test::UiFixture ui;
        ui.global.container().set(state::viewSizeProvider, ViewSize{1000, 600});
        QObject *opener = ui.create(
            "import QtQuick\nimport QtQuick.Controls\nimport Quorvel.Controls\nItem {\n"
            "  id: opener; width: 800; height: 600\n"
            "  property var dialog; readonly property bool moving: Frame.pageMoving\n"
            "  Component { id: dark; Rectangle { color: \"black\" } }\n"
            "  PageStack { id: stack; anchors.fill: parent; initialItem: Rectangle { color: \"white\" } }\n"
            "  function prepare(push) { if (!push) stack.push(dark, {}, StackView.Immediate) }\n"
            "  function ask(push) {\n"
            "    if (push) stack.push(dark); else stack.pop()\n"
            "    dialog = Dialogs.message(opener, { \"title\": \"t\", \"message\": \"m\" }, null) }\n"
            "}");
        QVERIFY(opener && QMetaObject::invokeMethod(opener, "prepare", Q_ARG(QVariant, push)));
        QTRY_VERIFY(ui.window->isExposed());
        QVERIFY(QMetaObject::invokeMethod(opener, "ask", Q_ARG(QVariant, push)));
        QVERIFY(opener->property("moving").toBool());
        auto *dialog = opener->property("dialog").value<QObject *>();
        QTRY_VERIFY(dialog && dialog->property("opened").toBool());
        QObject *barrier = test::findNamed(ui.window->contentItem(), QStringLiteral("sheetBarrier"));
        QVERIFY(barrier);
        QTRY_VERIFY(barrier->property("settled").toBool());
        const QImage shown = ui.window->grabWindow();
        const int left = qGreen(shown.pixel(20, 20));
        const int right = qGreen(shown.pixel(780, 20));
        QVERIFY2(std::abs(right - left) <= 3, qPrintable(QStringLiteral("%1 .. %2").arg(left).arg(right)));
    }

    // A page opened as an adaptive sheet from a side sheet's content (the
    // override's "configure script" opens the scripts page so) asks for no
    // width of its own: its sheet takes the whole side-sheet width, and the
    // page lies within the window, not in a sliver at its edge.
    void pageInAdaptiveSideSheetTakesTheSheetWidth()
    {
        test::UiFixture ui;
        QObject *opener = showSheet(ui, 1000,
            "Text { id: first; objectName: \"firstContent\"; text: \"x\"\n"
            "  function openPage() { Sheets.showAdaptiveSheet(first, inner, {}, null) }\n"
            "  Component { id: inner; Loader { sourceComponent: CommonScaffold { title: \"Inner\"\n"
            "    Rectangle { objectName: \"innerBody\"; anchors.fill: parent } } } } }");
        QVERIFY(opener);
        auto *sheet = opener->property("sheet").value<QObject *>();
        QTRY_VERIFY(sheet && sheet->property("opened").toBool());
        QObject *first = nullptr;
        QTRY_VERIFY((first = test::findNamed(ui.window->contentItem(), QStringLiteral("firstContent"))));
        QVERIFY(QMetaObject::invokeMethod(first, "openPage"));
        QQuickItem *body = nullptr;
        QTRY_VERIFY((body = qobject_cast<QQuickItem *>(test::findNamed(ui.window->contentItem(), QStringLiteral("innerBody")))));
        const auto shown = [&] { return body->mapRectToScene(QRectF(0, 0, body->width(), body->height())); };
        // Settled once the sheet has slid in.
        QTRY_COMPARE(shown().right(), double(ui.window->width()));
        QCOMPARE(shown().width(), 360.0);
    }

    // The bottom sheet's header is frosted while the body has scrolled more
    // than 6 pixels: the blurred strip is the content just above the body,
    // not a picture of the window; a side sheet's header never is.
    void headerBlurWhileScrolled_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("bottom");
        QTest::newRow("bottom sheet") << 500.0 << true;
        QTest::newRow("side sheet") << 1000.0 << false;
    }
    void headerBlurWhileScrolled()
    {
        QFETCH(double, width);
        QFETCH(bool, bottom);
        test::UiFixture ui;
        QObject *opener = showSheet(ui, width,
                                    "ListView { objectName: \"sheetBody\"; width: parent ? parent.width : 0\n"
                                    "  height: parent ? parent.height : 0; implicitHeight: 300; model: 100\n"
                                    "  delegate: Text { height: 40; text: index } }");
        QVERIFY(opener);
        auto *sheet = opener->property("sheet").value<QObject *>();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        QObject *list = test::findNamed(ui.window->contentItem(), QStringLiteral("sheetBody"));
        QObject *frost = test::findNamed(ui.window->contentItem(), QStringLiteral("sheetHeaderBlur"));
        QVERIFY(list && frost);
        QCOMPARE(frost->property("active").toBool(), false);
        struct Step {
            double contentY;
            bool frosted;
        };
        for (const Step step : {Step{6, false}, Step{7, true}, Step{400, true}, Step{0, false}}) {
            list->setProperty("contentY", step.contentY);
            QTRY_COMPARE(frost->property("active").toBool(), bottom && step.frosted);
        }
    }

    // A single choice: a tap answers; clicks on a dialog that is closing,
    // and so on its place in the window, never reach the page beneath it.
    void choiceDialogKeepsClicksFromThePage()
    {
        // The titled frame sizes itself without feeding a width back.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Binding loop")));
        test::UiFixture ui;
        QObject *page = ui.create(
            "import QtQuick\nimport Quorvel.Controls\nItem {\n"
            "  id: page; width: 800; height: 600\n"
            "  property int pageClicks: 0; property var result: \"open\"; property var dialog\n"
            "  MouseArea { anchors.fill: parent; onClicked: page.pageClicks++ }\n"
            "  function show() { dialog = Dialogs.singleChoice(page, { \"title\": \"Language\",\n"
            "      \"options\": [\"\", \"en\", \"ja\"], \"value\": \"\" }, function (r) { page.result = r }) }\n"
            "}");
        QVERIFY(page);
        QVERIFY(QTest::qWaitForWindowExposed(ui.window.get()));
        QVERIFY(QMetaObject::invokeMethod(page, "show"));
        auto *dialog = page->property("dialog").value<QObject *>();
        QVERIFY(dialog);
        // Shown, as the user who taps it sees it (opened, it may still be
        // waiting for its backdrop, unseen: answered then it goes at once).
        QTRY_VERIFY(dialog->property("entered").toBool());
        const auto click = [&](const char *name) {
            auto *item = qobject_cast<QQuickItem *>(ui.find(QString::fromLatin1(name)));
            if (!item)
                return QPoint(-1, -1);
            const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
            QTest::mouseClick(ui.window.get(), Qt::LeftButton, {}, at);
            return at;
        };
        const QPoint confirm = click("optionsDialogRow2");
        QVERIFY(confirm.x() >= 0);
        QCOMPARE(page->property("result").toString(), QStringLiteral("ja"));
        // A second click right after the tap, where the row was.
        QTest::mouseClick(ui.window.get(), Qt::LeftButton, {}, confirm);
        QCOMPARE(page->property("pageClicks").toInt(), 0);
        // Once the dialog is gone the page has its clicks back.
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTest::mouseClick(ui.window.get(), Qt::LeftButton, {}, confirm);
        QCOMPARE(page->property("pageClicks").toInt(), 1);
    }

    // A row that asked a question is lit while the pointer rests on it; the
    // pointer moves on over the dialog and answers it elsewhere. Once the
    // dialog has gone the row is no longer lit (it stayed lit until the
    // next move), and a row the pointer now rests on is.
    void rowsHoverWhereThePointerIsAfterADialog()
    {
        test::UiFixture ui;
        QObject *page = ui.create(
            "import QtQuick\nimport QtQuick.Layouts\nimport Quorvel.Controls\nColumn {\n"
            "  id: page; width: 800; height: 600\n"
            "  property var dialog\n"
            "  ListItem { objectName: \"askingRow\"; width: 800; title: \"Ask\"\n"
            "    onTapped: page.dialog = Dialogs.message(page, { \"title\": \"t\", \"message\": \"m\" }, null) }\n"
            "  Item { width: 1; height: 300 }\n"
            "  ListItem { objectName: \"lowerRow\"; width: 800; title: \"Lower\" }\n"
            "}");
        QVERIFY(page);
        QVERIFY(QTest::qWaitForWindowExposed(ui.window.get()));
        auto *asking = qobject_cast<QQuickItem *>(ui.find(QStringLiteral("askingRow")));
        auto *lower = qobject_cast<QQuickItem *>(ui.find(QStringLiteral("lowerRow")));
        QVERIFY(asking && lower);
        const auto centre = [](QQuickItem *item) {
            return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        };
        QCursor::setPos(ui.window->mapToGlobal(centre(asking)));
        QTest::mouseMove(ui.window.get(), centre(asking));
        QTRY_VERIFY(asking->property("hovered").toBool());
        QTest::mouseClick(ui.window.get(), Qt::LeftButton, {}, centre(asking));
        QPointer<QObject> dialog;
        QTRY_VERIFY((dialog = page->property("dialog").value<QObject *>()) && dialog->property("entered").toBool());
        // Over the lower row while the dialog covers it, then answered.
        QCursor::setPos(ui.window->mapToGlobal(centre(lower)));
        QTest::mouseMove(ui.window.get(), centre(lower));
        QVERIFY(QMetaObject::invokeMethod(dialog, "answer", Q_ARG(QVariant, true)));
        QTRY_VERIFY(!dialog || !dialog->property("visible").toBool());
        QTRY_VERIFY(!asking->property("hovered").toBool());
        QTRY_VERIFY(lower->property("hovered").toBool());
    }

    void searchMode()
    {
        SearchState search;
        QSignalSpy searched(&search, &SearchState::search);
        QVERIFY(search.back()); // not searching: back leaves the page
        search.enter();
        QVERIFY(search.searching());
        search.setText(QString(200, u'q'));
        QCOMPARE(search.query().size(), 128);
        search.closePressed(); // a text is cleared first
        QVERIFY(search.searching());
        QCOMPARE(searched.last().first().toString(), QString());
        search.closePressed(); // then search mode ends
        QVERIFY(!search.searching());
        search.enter();
        QVERIFY(!search.back()); // back leaves search mode and stays
        QVERIFY(!search.searching());
    }

    void keywordChips()
    {
        KeywordListModel keywords;
        QSignalSpy updated(&keywords, &KeywordListModel::keywordsUpdated);
        keywords.add("hk");
        keywords.add("jp");
        keywords.add("hk");
        QCOMPARE(keywords.keywords(), (QStringList{"hk", "jp"}));
        keywords.removeAt(0);
        keywords.removeAt(0); // the last chip
        QCOMPARE(updated.size(), 4);
        QCOMPARE(updated.last().first().toStringList(), QStringList{}); // reported empty
    }

    // The page's keyword chips: a press on one removes that keyword and
    // reports the rest; the last one gone hides the row.
    void keywordChipsOnThePage()
    {
        test::UiFixture ui;
        QObject *page = ui.create(
            "import QtQuick\nimport Quorvel.Controls\nCommonScaffold {\n"
            "  width: 600; height: 400; title: \"Page\"\n"
            "  property var reported: []\n"
            "  onKeywordsUpdate: keywords => reported = keywords\n"
            "}");
        QVERIFY(page);
        QVERIFY(QTest::qWaitForWindowExposed(ui.window.get()));
        QVERIFY(QMetaObject::invokeMethod(page, "addKeyword", Q_ARG(QVariant, QStringLiteral("hk"))));
        QVERIFY(QMetaObject::invokeMethod(page, "addKeyword", Q_ARG(QVariant, QStringLiteral("jp"))));
        auto *row = qobject_cast<QQuickItem *>(ui.find(QStringLiteral("scaffoldKeywords")));
        QVERIFY(row);
        QTRY_VERIFY(row->isVisible());
        // Laid out: the row 16 in, the second chip beside the first.
        QTRY_COMPARE(row->y(), 16.0);
        QTRY_VERIFY(ui.find(QStringLiteral("keywordChip1"))
                    && qobject_cast<QQuickItem *>(ui.find(QStringLiteral("keywordChip1")))->x() > 0);
        const auto press = [&ui](const QString &name) {
            auto *chip = qobject_cast<QQuickItem *>(ui.find(name));
            QVERIFY(chip);
            QCOMPARE(chip->property("type").toString(), QStringLiteral("delete"));
            QTest::mouseClick(ui.window.get(), Qt::LeftButton, {},
                              chip->mapToScene(QPointF(chip->width() / 2, chip->height() / 2)).toPoint());
        };
        press(QStringLiteral("keywordChip0"));
        QTRY_COMPARE(page->property("reported").toStringList(), QStringList{QStringLiteral("jp")});
        press(QStringLiteral("keywordChip0"));
        QTRY_COMPARE(page->property("reported").toStringList(), QStringList{});
        QTRY_VERIFY(!row->isVisible());
    }

    void fieldLimitAndValidator()
    {
        TextFieldModel field;
        field.setMaxLength(4);
        field.setLabel("Key");
        field.setRequired(true);
        field.setCheck([](const QString &text) { return text == "bad" ? QStringLiteral("refused") : QString(); });
        QCOMPARE(field.error(), QString()); // nothing shown before the user typed
        field.setText("abcdef");
        QCOMPARE(field.text(), QStringLiteral("abcd"));
        field.setText("bad");
        QCOMPARE(field.error(), QStringLiteral("refused"));
        QVERIFY(!field.validate());
        field.setText("");
        QCOMPARE(field.error(), QStringLiteral("Key cannot be empty"));
        field.setText("ok");
        QVERIFY(field.validate());
        field.setResetValue("ok");
        QVERIFY(!field.showReset());
        field.setText("ok2");
        QVERIFY(field.showReset());
        field.setResetValue(QVariant());
        QVERIFY(!field.showReset());
    }

    void popGuard()
    {
        test::UiFixture ui;
        QObject *host = ui.create(
            "import QtQuick\nimport QtQuick.Controls\nimport Quorvel.Controls\nStackView {\n"
            "  width: 300; height: 300\n"
            "  property int asked: 0; property bool answer: false\n"
            "  property bool searching: true\n"
            "  initialItem: Item {}\n"
            "  Component { id: guarded; Item {\n"
            "    PopGuard { handler: function () { asked++; return answer } }\n"
            "    PopGuard { active: searching; handler: function () { searching = false; return false } } } }\n"
            "  Component.onCompleted: push(guarded)\n"
            "}");
        QVERIFY(host);
        auto *top = host->property("currentItem").value<QQuickItem *>();
        QVERIFY(top);
        // The inner guard (search mode) answers first and keeps the page.
        QVERIFY(!PopGuard::mayPop(top));
        QCOMPARE(host->property("asked").toInt(), 0);
        QVERIFY(!PopGuard::mayPop(top));
        QCOMPARE(host->property("asked").toInt(), 1);
        host->setProperty("answer", true);
        QVERIFY(PopGuard::mayPop(top));
        QVERIFY(PopGuard::mayPop(nullptr)); // nothing guarded
    }
};

QV_TEST_MAIN(TestFrame)
#include "tst_frame.moc"
