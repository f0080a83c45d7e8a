// A few shared widgets loaded offscreen over a real state container: list
// sections give their rows their places in the group, an empty section shows
// nothing, the popup menu draws a destructive entry in the error colour, and
// the editable grid removes a tile once its animations end, the filled, tonal
// and text buttons draw readable labels from the scheme's pairs in sentence
// case in both modes, a suggestion list opens on the scheme's surface rather
// than Material's light default, the menu slides down into place as it
// enters and its second level slides in on its curve, a leaving row goes
// through its phases and reports its end, the expand arrow and the press
// scale move on their curves, a card section stands each row on a card
// of its own, Return and keypad Enter press the focused control, a popup
// menu takes the keyboard as it opens, and Tab's focus is plainly marked.
#include "app/startup/global_state.h"
#include "app/state/settings_providers.h"
#include "coro_test.h"
#include "model/settings.h"
#include "test_main.h"
#include "ui/controls/context.h"
#include "ui/controls/control_math.h"
#include "ui/controls/editable_grid_state.h"
#include "ui/controls/theme_model.h"
#include "ui/controls/widget_math.h"
#include "ui/shell_loader.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QFont>
#include <QFontMetricsF>
#include <QTextLayout>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace qv;

namespace {

const char *const kScene = R"(
import QtQuick
import QtQuick.Layouts
import Quorvel.Controls
Item {
    width: 420; height: 700
    Column {
        width: parent.width
        ListSection { objectName: "one"; width: parent.width; title: "One"
            ListItem { objectName: "one_0"; title: "Only" } }
        ListSection { objectName: "three"; width: parent.width; title: "Three"
            ListItem { objectName: "three_0"; title: "First" }
            ListItem { objectName: "three_1"; title: "Second"; kind: "switch"; iconName: "wifi" }
            ListItem { objectName: "three_2"; title: "Third" } }
        ListSection { objectName: "empty"; width: parent.width; title: "Nothing here" }
        NullStatus { objectName: "nullStatus"; width: parent.width; height: 300; label: "No data" }
        CommonPopupBox { objectName: "box"; width: 40; height: 40
            items: [ MenuItemSpec { label: "Edit"; icon: "edit"; action: () => {} },
                     MenuItemSpec { label: "Delete"; icon: "delete"; destructive: true; action: () => {} } ] }
        EditableGrid { objectName: "grid"; width: parent.width; columns: 2
            tiles: [ { crossAxisCellCount: 1, name: "a" }, { crossAxisCellCount: 1, name: "b" },
                     { crossAxisCellCount: 2, name: "c" } ]
            delegate: Rectangle { implicitHeight: 60; color: Theme.primaryContainer } }
        Row {
            FilledButton { objectName: "filled"; text: "Preview" }
            FilledButton { objectName: "filledOff"; text: "Off"; enabled: false }
            TonalButton { objectName: "tonal"; text: "Bind" }
            TextButton { objectName: "text"; text: "Edit" }
            SuggestionBox { objectName: "suggestions"; width: 200; model: ["DIRECT", "REJECT"] }
        }
        ColumnLayout { objectName: "emptyInLayout"; width: parent.width; spacing: 0
            Text { objectName: "aboveEmpty"; text: "What the list is for"; Layout.fillWidth: true }
            NullStatus { objectName: "layoutNull"; Layout.fillWidth: true; label: "Nothing yet" }
            Text { objectName: "belowEmpty"; text: "After"; Layout.fillWidth: true } }
        SliderDefaults { objectName: "slider"; width: 300; from: 0; to: 1; value: 0.5 }
        SliderDefaults { objectName: "sliderOff"; width: 300; value: 0.5; enabled: false }
    }
    TooltipText { objectName: "tooltipText"; x: 300; y: 4; z: 5; width: 60; text: "A label far too long for its place" }
}
)";

// A group icon without an image on the page's surface.
const char *const kIconScene = R"(
import QtQuick
import Quorvel.Controls
Rectangle {
    width: 48; height: 48; z: 10
    color: Theme.surface
    TargetIcon { anchors.fill: parent }
}
)";

} // namespace

class TestControls : public QObject {
    Q_OBJECT
public:
    static void initMain() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

private slots:
    void initTestCase()
    {
        global.initApp(14, Config{});
        context = std::make_unique<UiContext>(global.container(), global);
        ui::prepareEngine(&engine);
        UiContext::install(&engine, context.get());
        QObject::connect(&engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError> &errors) {
            for (const QQmlError &e : errors)
                warnings << e.toString();
        });
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl(QStringLiteral("qrc:/tests/controls.qml")));
        root = qobject_cast<QQuickItem *>(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        window.resize(420, 700);
        root->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    void cleanupTestCase()
    {
        delete root;
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // A tooltip a long press opened closes by itself: on a touch screen no
    // pointer leaves the label to close it.
    void longPressTooltipClosesByItself()
    {
        QQuickItem *label = find("tooltipText");
        QVERIFY(label->property("truncated").toBool());
        auto *tip = label->findChild<QObject *>(QStringLiteral("tooltipTip"));
        QVERIFY(tip);
        QPointingDevice *touch = QTest::createTouchDevice();
        const QPoint at = label->mapToScene(QPointF(10, label->height() / 2)).toPoint();
        QTest::touchEvent(&window, touch).press(0, at);
        QTRY_VERIFY(tip->property("visible").toBool());
        QTest::touchEvent(&window, touch).release(0, at);
        QTRY_VERIFY_WITH_TIMEOUT(!tip->property("visible").toBool(), 5000);
    }

    void sectionsGiveRowsTheirPlaces()
    {
        QCOMPARE(find("one_0")->property("position").toString(), QStringLiteral("startAndEnd"));
        const QStringList expected{QStringLiteral("start"), QStringLiteral("middle"), QStringLiteral("end")};
        for (int i = 0; i < 3; ++i)
            QCOMPARE(find(QStringLiteral("three_%1").arg(i))->property("position").toString(), expected[i]);
        QVERIFY(find("one")->isVisible());
        // An empty section takes no room (it stays visible, so rows shown
        // later are counted).
        QCOMPARE(find("empty")->height(), 0.0);
    }

    void emptyStateDrawsItsIllustration()
    {
        auto *drawing = find("nullStatusDrawing");
        QVERIFY(drawing);
        // 1 == QQuickImage::Ready: the recoloured drawing parsed as an SVG.
        QTRY_COMPARE(drawing->property("status").toInt(), 1);
        QCOMPARE(drawing->size(), QSizeF(200, 200));
        // Set as an alignment a quarter above the centre: three eighths of
        // the free room above the drawing and its text, five below.
        QQuickItem *empty = find("nullStatus");
        QQuickItem *content = empty->childItems().constFirst();
        QTRY_VERIFY(content->height() > 200);
        QCOMPARE(content->y(), 0.375 * (empty->height() - content->height()));
    }

    // In a layout the empty state takes the room of its drawing and text,
    // neither over what is above it nor under what follows.
    void emptyStateInALayoutKeepsItsRoom()
    {
        QQuickItem *empty = find("layoutNull");
        QQuickItem *drawing = findIn(empty, QStringLiteral("nullStatusDrawing"));
        QVERIFY(drawing);
        QTRY_VERIFY(empty->height() >= drawing->height());
        const double aboveBottom = find("aboveEmpty")->mapToItem(root, QPointF(0, find("aboveEmpty")->height())).y();
        const double drawingTop = drawing->mapToItem(root, QPointF()).y();
        QVERIFY2(drawingTop >= aboveBottom, qPrintable(QStringLiteral("%1 < %2").arg(drawingTop).arg(aboveBottom)));
        const double emptyBottom = empty->mapToItem(root, QPointF(0, empty->height())).y();
        QCOMPARE(find("belowEmpty")->mapToItem(root, QPointF()).y(), emptyBottom);
        const QRectF shown = empty->mapRectToItem(root, empty->childrenRect());
        QVERIFY(shown.top() >= aboveBottom && shown.bottom() <= emptyBottom + 0.5);
    }

    // The placeholder of a group icon stands out of the surface in the dark
    // scheme (a fixed black drawing vanished there).
    void iconPlaceholderShowsOnTheSurface()
    {
        auto *theme = engine.singletonInstance<ThemeModel *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
        QVERIFY(theme->dark());
        QQmlComponent component(&engine);
        component.setData(kIconScene, QUrl(QStringLiteral("qrc:/tests/icon.qml")));
        std::unique_ptr<QQuickItem> box(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(box, qPrintable(component.errorString()));
        box->setParentItem(window.contentItem());
        const QColor surface = theme->surface();
        QTRY_VERIFY([&] {
            const QImage shot = window.grabWindow().copy(0, 0, 48, 48);
            int marked = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    if (std::abs(c.lightness() - surface.lightness()) > 60)
                        ++marked;
                }
            return marked > 48 * 48 / 20;
        }());
    }

    void destructiveMenuEntryUsesTheErrorColour()
    {
        QQuickItem *box = find("box");
        QVERIFY(QMetaObject::invokeMethod(box, "open", Q_ARG(QVariant, QVariant())));
        auto *menu = box->property("menu").value<QObject *>();
        QTRY_VERIFY(menu->property("opened").toBool());
        QQuickItem *destructive = findIn(window.contentItem(), QStringLiteral("menuItem_Delete"));
        QQuickItem *plain = findIn(window.contentItem(), QStringLiteral("menuItem_Edit"));
        QVERIFY(destructive && plain);
        auto *theme = engine.singletonInstance<ThemeModel *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
        QCOMPARE(destructive->property("fill").value<QColor>(), theme->error());
        QCOMPARE(plain->property("fill").value<QColor>(), theme->surfaceContainer());
        QMetaObject::invokeMethod(menu, "close");
    }

    // The menu comes down into place from 0.02 of its height above it.
    void menuEntersSlidingDown()
    {
        QQuickItem *box = find("box");
        QVERIFY(QMetaObject::invokeMethod(box, "open", Q_ARG(QVariant, QVariant())));
        auto *menu = box->property("menu").value<QObject *>();
        QCOMPARE(menu->property("enterShift").toDouble(), -0.02);
        QTRY_VERIFY(menu->property("opened").toBool());
        QTRY_COMPARE(menu->property("enterShift").toDouble(), 0.0);
        QMetaObject::invokeMethod(menu, "close");
        QTRY_VERIFY(!menu->property("visible").toBool());
    }

    // The second level of a menu fades in from the right on the ease-out
    // curve while the first fades out to the left linearly; the back row
    // runs the same road back, on the same curves.
    void menuSecondLevelSlidesOnItsCurves()
    {
        std::unique_ptr<QQuickItem> scene(create(R"(
import QtQuick
import Quorvel.Controls
CommonPopupBox {
    width: 40; height: 40; z: 10
    items: [ MenuItemSpec { label: "Sort"; icon: "sort"
                 MenuItemSpec { label: "By name"; action: () => {} } },
             MenuItemSpec { label: "Edit"; icon: "edit"; action: () => {} } ]
})"));
        QVERIFY(scene);
        QVERIFY(QMetaObject::invokeMethod(scene.get(), "open", Q_ARG(QVariant, QVariant())));
        auto *menu = scene->property("menu").value<QObject *>();
        QTRY_VERIFY(menu->property("opened").toBool());
        QQuickItem *first = findIn(window.contentItem(), QStringLiteral("menuFirstLevel"));
        QQuickItem *second = findIn(window.contentItem(), QStringLiteral("menuSecondLevel"));
        QQuickItem *sort = findIn(window.contentItem(), QStringLiteral("menuItem_Sort"));
        QVERIFY(first && second && sort);
        const auto expectAt = [&](double c) {
            const ui::CrossSlideLook look = ui::crossSlideLook(c);
            QVERIFY2(std::abs(first->opacity() - look.firstOpacity) < 0.02, qPrintable(QString::number(first->opacity())));
            QVERIFY2(std::abs(second->opacity() - look.secondOpacity) < 0.02, qPrintable(QString::number(second->opacity())));
            QVERIFY(std::abs(first->x() - first->width() * look.firstShift) < 0.02 * first->width());
            QVERIFY(std::abs(second->x() - second->width() * look.secondShift) < 0.02 * second->width());
        };
        QQuickItem *levels = first->parentItem();
        const auto slide = [&] { return levels->property("slide").toDouble(); };
        QVERIFY(QMetaObject::invokeMethod(sort, "clicked"));
        // Under way, each level looks as the run's point says.
        QTRY_VERIFY(slide() > 0 && slide() < 1);
        expectAt(slide());
        QTRY_COMPARE(slide(), 1.0);
        expectAt(1.0);
        QQuickItem *back = findIn(window.contentItem(), QStringLiteral("menuBack"));
        QVERIFY(back);
        QVERIFY(QMetaObject::invokeMethod(back, "clicked"));
        QTRY_VERIFY(slide() > 0 && slide() < 1);
        expectAt(slide());
        QTRY_COMPARE(slide(), 0.0);
        expectAt(0.0);
        QMetaObject::invokeMethod(menu, "close");
        QTRY_VERIFY(!menu->property("visible").toBool());
    }

    // A Japanese title too long for its line breaks between its words, not
    // inside one; other languages are left as they are.
    void wholeWordsBreakBetweenWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("katakana, kanji") << "ネットワーク検出" << QStringList{"ネットワーク", "検出"};
        QTest::newRow("two katakana words") << "アウトバウンド\u200bモード" << QStringList{"アウトバウンド", "モード"};
        QTest::newRow("kanji with its kana, katakana") << "追加したルール" << QStringList{"追加した", "ルール"};
        QTest::newRow("Russian") << "Добавленные правила" << QStringList{"Добавленные", "правила"};
    }
    void wholeWordsBreakBetweenWords()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        const QString whole = ui::wholeWords(text);
        QFont font;
        font.setPixelSize(14);
        // Room for the widest word, not for the whole title.
        ControlMath math;
        const double room = math.longestWordWidth(whole, font) + 1;
        QVERIFY(QFontMetricsF(font).horizontalAdvance(text) > room);
        QTextLayout layout(whole, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QStringList found;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(room);
            found << whole.mid(line.textStart(), line.textLength()).remove(QChar(0x2060)).remove(QChar(0x200B)).trimmed();
        }
        layout.endLayout();
        QCOMPARE(found, lines);
        // The joiners are all it adds.
        QCOMPARE(QString(whole).remove(QChar(0x2060)), text);
        QCOMPARE(ui::wholeWords(QStringLiteral("网络检测")), QStringLiteral("网络检测"));
    }

    void crossSlideLookAlongTheRun_data()
    {
        QTest::addColumn<double>("c");
        QTest::addColumn<double>("firstOpacity");
        QTest::addColumn<double>("secondOpacity");
        QTest::newRow("first shown") << 0.0 << 1.0 << 0.0;
        QTest::newRow("a quarter") << 0.25 << 0.75 << ui::cubicCurve(0, 0, 0.58, 1, 0.25);
        QTest::newRow("second shown") << 1.0 << 0.0 << 1.0;
        QTest::newRow("past the end") << 1.5 << 0.0 << 1.0;
    }
    void crossSlideLookAlongTheRun()
    {
        QFETCH(double, c);
        QFETCH(double, firstOpacity);
        QFETCH(double, secondOpacity);
        const ui::CrossSlideLook look = ui::crossSlideLook(c);
        QCOMPARE(look.firstOpacity, firstOpacity);
        QCOMPARE(look.secondOpacity, secondOpacity);
        // Each moves a whole width while it fades: out to the left, in from the right.
        QCOMPARE(look.firstShift, firstOpacity - 1.0);
        QCOMPARE(look.secondShift, 1.0 - secondOpacity);
        // Ease-out: ahead of the run in its first half.
        if (c > 0 && c < 1)
            QVERIFY(look.secondOpacity > c);
    }

    // The expand arrow turns half round on the fast-out-slow-in curve in
    // 200 ms and back on the same curve; one made expanded starts turned.
    void expandIndicatorTurnsHalfRound()
    {
        std::unique_ptr<QQuickItem> scene(create(R"(
import QtQuick
import Quorvel.Controls
Item {
    property alias down: down
    property alias up: up
    ExpandIndicator { id: down }
    ExpandIndicator { id: up; expanded: true }
})"));
        QVERIFY(scene);
        QQuickItem *down = scene->property("down").value<QQuickItem *>();
        QQuickItem *up = scene->property("up").value<QQuickItem *>();
        QCOMPARE(down->rotation(), 0.0);
        QCOMPARE(up->rotation(), 180.0);
        QCOMPARE(down->property("text").toString(), QStringLiteral("expand_more"));
        // Under way the turn follows the run on the fast-out-slow-in curve.
        const auto turnedAt = [](double progress) { return 180 * ui::cubicCurve(0.4, 0, 0.2, 1, progress); };
        const auto progress = [&] { return down->property("progress").toDouble(); };
        down->setProperty("expanded", true);
        QTRY_VERIFY(progress() > 0 && progress() < 1);
        QVERIFY(std::abs(down->rotation() - turnedAt(progress())) < 0.5);
        QTRY_COMPARE(down->rotation(), 180.0);
        down->setProperty("expanded", false);
        QTRY_VERIFY(progress() > 0 && progress() < 1);
        QVERIFY(std::abs(down->rotation() - turnedAt(progress())) < 0.5);
        QTRY_COMPARE(down->rotation(), 0.0);
        QVERIFY(warnings.isEmpty());
    }

    // Pressed, the content shrinks to 0.95 over 200 ms on the ease-out
    // curve and grows back when the pointer lifts; a button inside still
    // takes its tap.
    void pressScaleShrinksWhilePressed()
    {
        std::unique_ptr<QQuickItem> scene(create(R"(
import QtQuick
import QtQuick.Controls
import Quorvel.Controls
Item {
    width: 200; height: 200; z: 10
    property int taps: 0
    PressScale {
        objectName: "press"
        Button { width: 120; height: 60; onClicked: taps++ }
    }
})"));
        QVERIFY(scene);
        QQuickItem *press = findIn(scene.get(), QStringLiteral("press"));
        QQuickItem *content = findIn(press, QStringLiteral("pressScaleContent"));
        QVERIFY(press && content);
        QCOMPARE(press->width(), 120.0);
        const QPoint centre = press->mapToScene(QPointF(60, 30)).toPoint();
        QTest::mousePress(&window, Qt::LeftButton, {}, centre);
        QTRY_VERIFY(press->property("pressed").toBool());
        QTRY_COMPARE(content->scale(), 0.95);
        QTest::mouseRelease(&window, Qt::LeftButton, {}, centre);
        QTRY_VERIFY(!press->property("pressed").toBool());
        QTRY_COMPARE(content->scale(), 1.0);
        QCOMPARE(scene->property("taps").toInt(), 1);
        QVERIFY(warnings.isEmpty());
    }

    // Each row of a card section stands on a card of its own, 2 apart,
    // rounded 4 between rows and 18 at the group's ends, the ends following
    // the rows shown; without rows the section takes no room.
    void sectionCardStandsEachRowOnACard()
    {
        std::unique_ptr<QQuickItem> scene(create(R"(
import QtQuick
import Quorvel.Controls
Column {
    width: 400; z: 10
    property alias third: third
    ListSectionCard { objectName: "card"; width: parent.width; title: "Card"
        ListItem { objectName: "card_0"; title: "First" }
        ListItem { objectName: "card_1"; title: "Second" }
        ListItem { id: third; objectName: "card_2"; title: "Third"; visible: false } }
    ListSectionCard { objectName: "emptyCard"; width: parent.width; title: "Nothing here" }
})"));
        QVERIFY(scene);
        QQuickItem *section = findIn(scene.get(), QStringLiteral("card"));
        const auto cards = [&] {
            QList<QQuickItem *> found;
            const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                if (item->objectName() == u"sectionCardRow")
                    found << item;
                for (QQuickItem *child : item->childItems())
                    walk(child);
            };
            walk(section);
            std::sort(found.begin(), found.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
            return found;
        };
        const auto expectRows = [&](int n) {
            QTRY_COMPARE(cards().size(), n);
            const QList<QQuickItem *> under = cards();
            for (int i = 0; i < n; ++i) {
                QQuickItem *row = findIn(section, QStringLiteral("card_%1").arg(i));
                QCOMPARE(under[i]->y(), row->y());
                QCOMPARE(under[i]->height(), row->height());
                QCOMPARE(under[i]->width(), row->width());
                QCOMPARE(under[i]->property("type").toString(), QStringLiteral("filled"));
                QCOMPARE(under[i]->property("topRadius").toDouble(), i == 0 ? 18.0 : 4.0);
                QCOMPARE(under[i]->property("bottomRadius").toDouble(), i == n - 1 ? 18.0 : 4.0);
                // The row's press feedback keeps to its card's corners.
                QCOMPARE(row->property("overlayTopRadius").toDouble(), i == 0 ? 18.0 : 4.0);
                QCOMPARE(row->property("overlayBottomRadius").toDouble(), i == n - 1 ? 18.0 : 4.0);
                if (i > 0)
                    QCOMPARE(row->y(), under[i - 1]->y() + under[i - 1]->height() + 2);
            }
        };
        expectRows(2);
        QQuickItem *title = findIn(section, QStringLiteral("listHeaderTitle"));
        QVERIFY(title && title->isVisible());
        QCOMPARE(title->property("text").toString(), QStringLiteral("Card"));
        scene->property("third").value<QQuickItem *>()->setVisible(true);
        expectRows(3);
        QCOMPARE(findIn(scene.get(), QStringLiteral("emptyCard"))->height(), 0.0);
        QVERIFY(warnings.isEmpty());
    }

    // A leaving row: "normal" slides, fades over the first 0.6 of its run
    // and collapses over 0.3..1.0; "resize" only collapses, over 0.2..1.0.
    void dismissPhases_data()
    {
        QTest::addColumn<bool>("resize");
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("size");
        QTest::newRow("normal start") << false << 0.0 << 0.0 << 1.0 << 1.0;
        QTest::newRow("normal, collapse not begun") << false << 0.3 << -1.0 << -1.0 << 1.0;
        QTest::newRow("normal, faded out") << false << 0.6 << -1.0 << 0.0 << -1.0;
        QTest::newRow("normal end") << false << 1.0 << 1.0 << 0.0 << 0.0;
        QTest::newRow("resize, collapse not begun") << true << 0.2 << 0.0 << 1.0 << 1.0;
        QTest::newRow("resize end") << true << 1.0 << 0.0 << 1.0 << 0.0;
    }
    void dismissPhases()
    {
        QFETCH(bool, resize);
        QFETCH(double, t);
        QFETCH(double, offset);
        QFETCH(double, opacity);
        QFETCH(double, size);
        const ui::DismissLook look = ui::dismissLook(resize, t);
        if (offset >= 0)
            QCOMPARE(look.offset, offset);
        if (opacity >= 0)
            QCOMPARE(look.opacity, opacity);
        if (size >= 0)
            QCOMPARE(look.sizeFactor, size);
        // Between the ends each phase is under way, fast at first.
        if (!resize && t == 0.3)
            QVERIFY(look.opacity > 0 && look.opacity < 0.5);
    }

    // While a row of a reorderable list is held, every row stands in a
    // place of its own: the held one where it hovers, those it passed one
    // step back towards where it came from, the rest where they were.
    void reorderSlots_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QList<int>>("places");
        QTest::newRow("nothing held") << -1 << -1 << QList<int>{0, 1, 2, 3};
        QTest::newRow("held in place") << 1 << 1 << QList<int>{0, 1, 2, 3};
        QTest::newRow("second to the top") << 1 << 0 << QList<int>{1, 0, 2, 3};
        QTest::newRow("last to the top") << 3 << 0 << QList<int>{1, 2, 3, 0};
        QTest::newRow("first down two") << 0 << 2 << QList<int>{2, 0, 1, 3};
        QTest::newRow("third to the end") << 2 << 3 << QList<int>{0, 1, 3, 2};
    }
    void reorderSlots()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QList<int>, places);
        QList<int> got;
        for (int i = 0; i < places.size(); ++i)
            got << ui::reorderSlot(i, from, to);
        QCOMPARE(got, places);
        QList<int> sorted = got;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sorted, (QList<int>{0, 1, 2, 3}));
    }

    // Rows whose content gives only an implicit height stack in a column at
    // that height, and a row sized by an id of the view around it finds that
    // id (a column named "content", as the group editor's is).
    void rowsTakeTheirContentsHeight()
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Quorvel.Controls\n"
                          "Column { id: content; width: 200\n"
                          "  Repeater { model: 2; DismissibleItem { width: content.width\n"
                          "    Rectangle { width: content.width; implicitHeight: 40 } } } }",
                          QUrl(QStringLiteral("qrc:/tests/rows.qml")));
        std::unique_ptr<QQuickItem> column(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(column, qPrintable(component.errorString()));
        column->setParentItem(window.contentItem());
        QTRY_COMPARE(column->height(), 80.0);
        QCOMPARE(column->childItems().at(0)->width(), 200.0);
        QCOMPARE(column->childItems().at(1)->y(), 40.0);
    }

    // A row created already dismissed leaves at once: it collapses to
    // nothing and then reports that it is gone.
    void rowCreatedDismissedLeaves()
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Quorvel.Controls\n"
                          "DismissibleItem { width: 200; dismissed: true\n"
                          "  Rectangle { width: 200; height: 40 } }",
                          QUrl(QStringLiteral("qrc:/tests/dismiss.qml")));
        std::unique_ptr<QQuickItem> row(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(row, qPrintable(component.errorString()));
        row->setParentItem(window.contentItem());
        QSignalSpy finished(row.get(), SIGNAL(dismissFinished()));
        QVERIFY(finished.wait(2000));
        QCOMPARE(row->height(), 0.0);
        QCOMPARE(finished.size(), 1);
    }

    void buttonsDrawTheSchemesPairs_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("dark");
        for (const bool dark : {false, true}) {
            const char *mode = dark ? "dark" : "light";
            for (const char *button : {"filled", "tonal", "text"})
                QTest::addRow("%s, %s", button, mode) << QString::fromLatin1(button) << dark;
        }
    }
    void buttonsDrawTheSchemesPairs()
    {
        QFETCH(QString, button);
        QFETCH(bool, dark);
        ThemeModel *theme = themeIn(dark);
        QVERIFY(theme);

        const QHash<QString, std::pair<QColor, QColor>> pairs{
            {QStringLiteral("filled"), {theme->primary(), theme->onPrimary()}},
            {QStringLiteral("tonal"), {theme->secondaryContainer(), theme->onSecondaryContainer()}},
            {QStringLiteral("text"), {theme->surface(), theme->primary()}},
        };
        QQuickItem *item = find(button);
        QQuickItem *label = findIn(item, QStringLiteral("filledButtonLabel"));
        QQuickItem *container = findIn(item, QStringLiteral("filledButtonContainer"));
        QVERIFY(label && container);
        const auto [fill, ink] = pairs.value(button);
        QCOMPARE(label->property("color").value<QColor>(), ink);
        const QColor drawn = container->property("color").value<QColor>();
        QCOMPARE(drawn.alpha() == 0 ? theme->surface() : drawn, fill);
        // Readable: WCAG's 4.5:1 for text between the label and what is under it.
        QVERIFY2(contrast(ink, fill) >= 4.5, qPrintable(QString::number(contrast(ink, fill))));
        // Labels as written, not Material 2's capitals.
        QCOMPARE(label->property("font").value<QFont>().capitalization(), QFont::MixedCase);
        // A disabled one is not drawn as if it could be pressed.
        QQuickItem *off = findIn(find("filledOff"), QStringLiteral("filledButtonLabel"));
        QCOMPARE(off->property("color").value<QColor>(), theme->alpha(theme->onSurface(), 97));
    }

    // The application's slider: a 16-high track in the scheme's slider
    // roles, onSurface at 38 % and 12 % when disabled.
    void sliderTakesTheSliderRoles()
    {
        auto *theme = engine.singletonInstance<ThemeModel *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
        const auto part = [this](const char *slider, const char *name) {
            return findIn(find(slider), QString::fromLatin1(name));
        };
        QCOMPARE(part("slider", "sliderActiveTrack")->height(), 16.0);
        QCOMPARE(part("slider", "sliderActiveTrack")->property("color").value<QColor>(), theme->primary());
        QCOMPARE(part("slider", "sliderInactiveTrack")->property("color").value<QColor>(), theme->secondaryContainer());
        QColor on = theme->onSurface();
        on.setAlpha(97);
        QCOMPARE(part("sliderOff", "sliderActiveTrack")->property("color").value<QColor>(), on);
        on.setAlpha(31);
        QCOMPARE(part("sliderOff", "sliderInactiveTrack")->property("color").value<QColor>(), on);
        // No overlay at rest.
        QCOMPARE(part("slider", "sliderOverlay")->property("color").value<QColor>().alpha(), 0);
    }

    void suggestionListTakesTheSchemeSurface()
    {
        auto *theme = engine.singletonInstance<ThemeModel *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
        QQuickItem *box = find("suggestions");
        auto *popup = box->property("popup").value<QObject *>();
        QVERIFY(popup);
        QMetaObject::invokeMethod(popup, "open");
        QTRY_VERIFY(popup->property("opened").toBool());
        QQuickItem *background = findIn(window.contentItem(), QStringLiteral("suggestionListBackground"));
        QVERIFY(background);
        QCOMPARE(background->property("color").value<QColor>(), theme->surfaceContainerHighest());
        QMetaObject::invokeMethod(popup, "close");
        QTRY_VERIFY(!popup->property("visible").toBool());
    }

    // A dropped tile springs into its slot and is carried a little past it
    // on the way (the spring is underdamped), then settles there.
    void editableGridDropSpringsPastTheSlot()
    {
        QQuickItem *grid = find("grid");
        QQuickItem *tile = findIn(grid, QStringLiteral("editableTile_0"));
        QQuickItem *proxy = findIn(grid, QStringLiteral("dragProxy"));
        QVERIFY(tile && proxy);
        const double slotX = tile->mapToItem(proxy->parentItem(), QPointF(0, 0)).x();
        const QPoint start = tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2)).toPoint();
        double leftmost = slotX;
        QObject::connect(proxy, &QQuickItem::xChanged, proxy, [&] { leftmost = std::min(leftmost, proxy->x()); });
        QTest::mousePress(&window, Qt::LeftButton, {}, start);
        for (int dx = 5; dx <= 40; dx += 5)
            QTest::mouseMove(&window, start + QPoint(dx, 0));
        QTRY_VERIFY(proxy->isVisible());
        QTest::mouseRelease(&window, Qt::LeftButton, {}, start + QPoint(40, 0));
        QTRY_VERIFY(!proxy->isVisible());
        QVERIFY2(leftmost < slotX - 1, qPrintable(QStringLiteral("slot %1, leftmost %2").arg(slotX).arg(leftmost)));
        QObject::disconnect(proxy, &QQuickItem::xChanged, proxy, nullptr);
    }

    void editableGridRemovesATileAfterItsAnimation()
    {
        auto *state = find("grid")->property("state").value<EditableGridState *>();
        QVERIFY(state);
        QCOMPARE(state->tiles().size(), 3);
        QQuickItem *tile = findIn(find("grid"), QStringLiteral("editableTile_1"));
        QVERIFY(tile);
        QQuickItem *badge = findIn(tile, QStringLiteral("closeBadge"));
        QVERIFY(QMetaObject::invokeMethod(badge, "clicked"));
        // The badge shrinks the tile first; the grid then slides the others.
        QTRY_VERIFY(state->animating());
        QVERIFY(test::runTask(state->waitIdle()));
        QStringList names;
        for (const QVariant &t : state->tiles())
            names << t.toMap().value(QStringLiteral("name")).toString();
        QCOMPARE(names, (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    }

    // A card without a tap action is a disabled button in look (Material's
    // disabled colours; no container for a plain card) while the controls
    // on it keep working; given a tap it takes its own colours and answers.
    void cardWithoutATapLooksDisabled_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("plain") << "plain";
        QTest::newRow("filled") << "filled";
    }
    void cardWithoutATapLooksDisabled()
    {
        QFETCH(QString, type);
        std::unique_ptr<QQuickItem> scene(create(QStringLiteral(R"(
import QtQuick
import QtQuick.Controls
import Quorvel.Controls
Item {
    width: 300; height: 120; z: 10
    property int taps: 0
    function giveTap() { card.tapAction = () => taps++ }
    CommonCard {
        id: card
        objectName: "card"; type: "%1"; width: 200; height: 80
        Switch { objectName: "cardSwitch"; anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter }
    }
})").arg(type).toUtf8()));
        QVERIFY(scene);
        QQuickItem *card = findIn(scene.get(), QStringLiteral("card"));
        QQuickItem *toggle = findIn(scene.get(), QStringLiteral("cardSwitch"));
        auto *theme = engine.singletonInstance<ThemeModel *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
        const auto colour = [card](const char *role) {
            return card->property("colors").toMap().value(QString::fromLatin1(role)).value<QColor>();
        };
        const bool filled = type == u"filled";
        QColor disabledContent = theme->onSurface();
        disabledContent.setAlpha(97);
        QColor disabledContainer = theme->onSurface();
        disabledContainer.setAlpha(31);
        QCOMPARE(colour("foreground"), disabledContent);
        if (filled)
            QCOMPARE(colour("background"), disabledContainer);
        else
            QCOMPARE(colour("background").alpha(), 0);
        QTest::mouseClick(&window, Qt::LeftButton, {},
                          toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2)).toPoint());
        QTRY_VERIFY(toggle->property("checked").toBool());

        QTest::mouseClick(&window, Qt::LeftButton, {}, card->mapToScene(QPointF(20, 40)).toPoint());
        QCOMPARE(scene->property("taps").toInt(), 0);
        QVERIFY(QMetaObject::invokeMethod(scene.get(), "giveTap"));
        QTest::mouseClick(&window, Qt::LeftButton, {}, card->mapToScene(QPointF(20, 40)).toPoint());
        QTRY_COMPARE(scene->property("taps").toInt(), 1);
        QCOMPARE(colour("background"), filled ? theme->surfaceContainerHigh() : theme->surfaceContainerLow());
        QCOMPARE(colour("foreground"), theme->onSurfaceVariant());
        QCOMPARE(colour("accent"), theme->primary());
        QVERIFY(warnings.isEmpty());
    }

    // A wrap lending its children to an outer centred wrap: every line of
    // the outer wrap is centred and holds as many as fit, 8 apart, in order,
    // whichever line the lent children fall on.
    void mergedWrapCentresEveryLine_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("lines");
        QTest::newRow("one line") << 700 << 1;
        QTest::newRow("two lines") << 330 << 2;
        QTest::newRow("narrow") << 200 << 3;
        QTest::newRow("one to a line") << 100 << 6;
    }
    void mergedWrapCentresEveryLine()
    {
        QFETCH(int, width);
        QFETCH(int, lines);
        std::unique_ptr<QQuickItem> scene(create(QStringLiteral(R"(
import QtQuick
import Quorvel.Controls
ActionWrap {
    objectName: "outer"; width: %1; spacing: 8; runSpacing: 8; alignment: Qt.AlignHCenter
    Rectangle { objectName: "r0"; width: 60; height: 20 }
    ActionWrap {
        merged: true; spacing: 4; alignment: Qt.AlignRight
        Rectangle { objectName: "r1"; width: 90; height: 20 }
        Rectangle { objectName: "r2"; width: 120; height: 24 }
        Rectangle { objectName: "hidden"; width: 500; height: 20; visible: false }
        Rectangle { objectName: "r3"; width: 70; height: 20 }
        Rectangle { objectName: "r4"; width: 95; height: 20 }
    }
    Rectangle { objectName: "r5"; width: 80; height: 20 }
})").arg(width).toUtf8()));
        QVERIFY(scene);
        QVERIFY(QMetaObject::invokeMethod(scene.get(), "forceLayout"));
        QList<QRectF> boxes;
        for (int i = 0; i < 6; ++i) {
            QQuickItem *item = findIn(scene.get(), QStringLiteral("r%1").arg(i));
            boxes << item->mapRectToItem(scene.get(), item->boundingRect());
        }
        QList<QList<QRectF>> rows{{boxes[0]}};
        for (int i = 1; i < boxes.size(); ++i) {
            if (boxes[i].top() == boxes[i - 1].top()) {
                QCOMPARE(boxes[i].left() - boxes[i - 1].right(), 8.0);
                rows.back() << boxes[i];
            } else {
                QVERIFY(boxes[i].top() >= boxes[i - 1].bottom());
                QVERIFY2(rows.back().back().right() - rows.back().front().left() + 8 + boxes[i].width() > width,
                         qPrintable(QString::number(i)));
                rows << QList<QRectF>{boxes[i]};
            }
        }
        QCOMPARE(rows.size(), lines);
        // Centred in the wrap, which is as wide as its widest line when
        // one child alone is wider than it was made.
        double wide = width;
        for (const QList<QRectF> &row : rows)
            wide = std::max(wide, row.back().right() - row.front().left());
        for (const QList<QRectF> &row : rows)
            QVERIFY2(std::abs(row.front().left() - (wide - row.back().right())) <= 0.5,
                     qPrintable(QStringLiteral("%1 .. %2").arg(row.front().left()).arg(row.back().right())));
        double bottom = 0;
        for (const QRectF &box : boxes)
            bottom = std::max(bottom, box.bottom());
        QCOMPARE(scene->height(), bottom);
        QVERIFY(warnings.isEmpty());
    }

    // A name with emoji fits its box: cut with an ellipsis between whole
    // characters (never inside a flag), on at most its lines, asking for
    // the width of the whole name; a name that fits stays whole, also when
    // it is given just the width it asks for (a width of 0: its own).
    void emojiTextFitsItsBox_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("truncated");
        const QString flag = QString::fromUtf8("\U0001F1EF\U0001F1F5");
        QTest::newRow("fits") << flag + " Tokyo" << 400 << 1 << QString() << false;
        QTest::newRow("cut on one line") << flag + " Tokyo Shinagawa Premium 01" << 90 << 1 << QString() << true;
        QTest::newRow("cut at the flag") << "Tokyo" + flag + flag + flag + flag << 60 << 1 << QString() << true;
        QTest::newRow("cut on the second line") << flag + " Tokyo Shinagawa Premium Line 01 Backup" << 110 << 2 << QString()
                                                << true;
        QTest::newRow("fits on two lines") << flag + " Tokyo Osaka" << 70 << 2 << QString() << false;
        for (const QString &family : {QString(), QStringLiteral("JetBrains Mono")})
            for (const QString &name : {QStringLiteral("DIRECT"), QStringLiteral("Google"), QStringLiteral("Messaging"),
                                        flag + QStringLiteral(" Video"), QStringLiteral("REJECT")})
                QTest::addRow("own width, %s, %s", qPrintable(family.isEmpty() ? QStringLiteral("default") : family),
                              qPrintable(name))
                    << name << 0 << 1 << family << false;
    }
    void emojiTextFitsItsBox()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, lines);
        QFETCH(QString, family);
        QFETCH(bool, truncated);
        std::unique_ptr<QQuickItem> scene(create(QStringLiteral(R"(
import QtQuick
import Quorvel.Controls
Item {
    width: 400; height: 100
    property alias name: name
    EmojiText {
        id: name; objectName: "name"; width: %1 > 0 ? %1 : implicitWidth; maximumLineCount: %2
        font.family: "%3" !== "" ? "%3" : Qt.application.font.family
        font.pixelSize: Theme.bodyMedium
    }
})").arg(width).arg(lines).arg(family).toUtf8()));
        QVERIFY(scene);
        QQuickItem *name = findIn(scene.get(), QStringLiteral("name"));
        name->setProperty("plainText", text);
        QQuickItem *label = findIn(name, QStringLiteral("emojiLabel"));
        QVERIFY(label);
        QCOMPARE(name->property("truncated").toBool(), truncated);
        if (width == 0)
            width = int(name->width());
        QVERIFY2(label->property("contentWidth").toDouble() <= width + 0.5,
                 qPrintable(QString::number(label->property("contentWidth").toDouble())));
        QVERIFY(label->property("lineCount").toInt() <= lines);
        const QString rich = name->property("richText").toString();
        if (!truncated) {
            QCOMPARE(rich, ControlMath().emojiRichText(text));
            return;
        }
        QVERIFY(rich.endsWith(QChar(0x2026)));
        QVERIFY(name->implicitWidth() > width);
        int indicators = 0;
        for (const char32_t c : rich.toUcs4())
            indicators += c >= 0x1F1E6 && c <= 0x1F1FF;
        QCOMPARE(indicators % 2, 0);
        QVERIFY(warnings.isEmpty());
    }

    // A keyboard user's Return or keypad Enter on each kind of focused
    // control presses it once, as Space does; held down it presses once;
    // with Ctrl it is left alone, and a field's Enter passed up from inside
    // a row presses not the row.
    void returnPressesTheFocusedControl_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("repeats"); // key presses of the same key held down
        QTest::addColumn<int>("clicks");
        for (const char *control : {"chip", "row", "card", "filled", "iconButton", "menuItem_Edit"}) {
            QTest::addRow("Return on %s", control) << control << int(Qt::Key_Return) << int(Qt::NoModifier) << 0 << 1;
            QTest::addRow("Enter on %s", control) << control << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 0 << 1;
        }
        QTest::newRow("Return held on a row") << "row" << int(Qt::Key_Return) << int(Qt::NoModifier) << 3 << 1;
        QTest::newRow("Ctrl+Return on a chip") << "chip" << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0 << 0;
        QTest::newRow("Return in a field on a row") << "rowField" << int(Qt::Key_Return) << int(Qt::NoModifier) << 0 << 0;
    }
    void returnPressesTheFocusedControl()
    {
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, repeats);
        QFETCH(int, clicks);
        std::unique_ptr<QQuickItem> scene(create(R"(
import QtQuick
import QtQuick.Controls
import Quorvel.Controls
Rectangle {
    width: 420; height: 700; z: 10
    color: Theme.surface
    Column {
        width: parent.width
        CommonChip { objectName: "chip"; label: "Mode" }
        ListItem { objectName: "row"; width: parent.width; title: "Row"; kind: "switch" }
        ListItem { objectName: "rowWithField"; width: parent.width; title: "Name"
            trailingItem: Component { TextField { objectName: "rowField"; implicitWidth: 120 } } }
        CommonCard { objectName: "card"; width: 200; height: 60; tapAction: () => {} }
        FilledButton { objectName: "filled"; text: "Save" }
        TonalIconButton { objectName: "iconButton"; iconName: "edit" }
        CommonPopupBox { objectName: "menuBox"; width: 40; height: 40
            items: [ MenuItemSpec { label: "Edit"; icon: "edit"; action: () => {} } ] }
    }
}
)"));
        QVERIFY(scene);
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        if (control.startsWith(u"menuItem_")) {
            QVERIFY(QMetaObject::invokeMethod(findIn(scene.get(), QStringLiteral("menuBox")), "open",
                                              Q_ARG(QVariant, QVariant())));
            QTRY_VERIFY(findIn(window.contentItem(), control));
        }
        QQuickItem *target = findIn(window.contentItem(), control);
        QVERIFY(target);
        // The row holding the field is the one a press would reach.
        QQuickItem *pressed = control == u"rowField" ? findIn(scene.get(), QStringLiteral("rowWithField")) : target;
        QSignalSpy clicked(pressed, SIGNAL(clicked()));
        target->forceActiveFocus(Qt::TabFocusReason);
        QTRY_COMPARE(window.activeFocusItem(), target);
        const auto mods = Qt::KeyboardModifiers(modifiers);
        QTest::keyPress(&window, Qt::Key(key), mods);
        for (int i = 0; i < repeats; ++i) {
            QKeyEvent held(QEvent::KeyPress, key, mods, QString(), true);
            QCoreApplication::sendEvent(&window, &held);
        }
        QTest::keyRelease(&window, Qt::Key(key), mods);
        QCOMPARE(clicked.size(), clicks);
        QVERIFY(warnings.isEmpty());
    }

    // Return on a tab picks it as Space does: the current tab stays current.
    void returnPicksTheFocusedTab_data()
    {
        QTest::addColumn<int>("focused");
        QTest::newRow("the current tab") << 0;
        QTest::newRow("another tab") << 1;
    }
    void returnPicksTheFocusedTab()
    {
        QFETCH(int, focused);
        std::unique_ptr<QQuickItem> scene(create(R"(
import QtQuick
import QtQuick.Controls
import Quorvel.Controls
TabBar {
    objectName: "bar"; width: 300; z: 10
    TabButton { objectName: "tab0"; text: "Rule"; ReturnKey.clicks: true }
    TabButton { objectName: "tab1"; text: "Global"; ReturnKey.clicks: true }
}
)"));
        QVERIFY(scene);
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QQuickItem *tab = findIn(scene.get(), QStringLiteral("tab%1").arg(focused));
        QVERIFY(tab);
        tab->forceActiveFocus(Qt::TabFocusReason);
        QTRY_COMPARE(window.activeFocusItem(), tab);
        QTest::keyClick(&window, Qt::Key_Return);
        QCOMPARE(scene->property("currentIndex").toInt(), focused);
        QVERIFY(tab->property("checked").toBool());
        QVERIFY(warnings.isEmpty());
    }

    // A control reached with Tab shows it has the focus (a row's chips took
    // the focus unseen; a selected card, a tonal button and the dashboard's
    // core status looked the same with and without it), in both modes, and
    // the mark goes with the focus. Chips lay a layer over all of the chip;
    // the rest draw a ring that stands out from what it is drawn over by
    // WCAG's 3:1 for marks.
    void tabFocusIsShown_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("dark");
        for (const bool dark : {false, true}) {
            const char *mode = dark ? "dark" : "light";
            for (const char *control : {"chip", "deleteChip", "iconButton", "filled", "tonal", "coreStatusFill",
                                        "selectedCard", "selectedFilledCard", "selectedProxy", "card"})
                QTest::addRow("%s, %s", control, mode) << QString::fromLatin1(control) << dark;
        }
    }
    void tabFocusIsShown()
    {
        QFETCH(QString, control);
        QFETCH(bool, dark);
        QVERIFY(themeIn(dark));
        std::unique_ptr<QQuickItem> scene(create(R"(
import QtQuick
import QtQuick.Controls
import Quorvel.Controls
import Quorvel.Pages.Dashboard
import Quorvel.Pages.Proxies
Rectangle {
    width: 420; height: 700; z: 10
    color: Theme.surface
    Column {
        x: 100; y: 20; spacing: 8
        Item { objectName: "elsewhere"; width: 10; height: 10 }
        CommonChip { objectName: "chip"; label: "Node A" }
        CommonChip { objectName: "deleteChip"; label: "Node A"; type: "delete" }
        TonalIconButton { objectName: "iconButton"; iconName: "edit" }
        FilledButton { objectName: "filled"; text: "Save" }
        TonalButton { objectName: "tonal"; text: "Bind" }
        CoreStatusButton { vm: QtObject { property string coreStatus: "connected"; function restartCore() {} } }
        CommonCard { objectName: "selectedCard"; width: 200; height: 60; selected: true; tapAction: () => {}
            selectWidget: Component { SelectedBadge {} } }
        CommonCard { objectName: "selectedFilledCard"; type: "filled"; width: 200; height: 60; selected: true
            tapAction: () => {} }
        ProxyCard { objectName: "selectedProxy"; width: 200; height: 60; name: "Node A"; selected: true
            tapAction: () => {} }
        CommonCard { objectName: "card"; width: 200; height: 60; tapAction: () => {} }
    }
}
)"));
        QVERIFY(scene);
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QQuickItem *target = findIn(scene.get(), control);
        QQuickItem *elsewhere = findIn(scene.get(), QStringLiteral("elsewhere"));
        QVERIFY(target && elsewhere);
        // The control and a margin round it, where an outer ring lies.
        const QRect area = target->mapRectToScene(QRectF(-4, -4, target->width() + 8, target->height() + 8))
                               .toAlignedRect();
        const auto shot = [&] { return window.grabWindow().copy(area); };
        const auto differs = [](const QColor &a, const QColor &b) {
            return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                             std::abs(a.blue() - b.blue())}) >= 8;
        };
        // The share of the control's pixels that differ from `before`.
        const auto changed = [&](const QImage &before) {
            const QImage now = shot();
            int differing = 0;
            for (int y = 0; y < now.height(); ++y)
                for (int x = 0; x < now.width(); ++x)
                    differing += differs(now.pixelColor(x, y), before.pixelColor(x, y)) ? 1 : 0;
            return double(differing) / (now.width() * now.height());
        };
        elsewhere->forceActiveFocus(Qt::TabFocusReason);
        QTRY_COMPARE(window.activeFocusItem(), elsewhere);
        const QImage unfocused = shot();
        target->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->property("visualFocus").toBool());
        if (control.endsWith(u"hip")) // the layer over the whole chip too
            QTRY_VERIFY2(changed(unfocused) > 0.5, qPrintable(QString::number(changed(unfocused))));
        {
            QQuickItem *ring = findIn(target, QStringLiteral("focusRing"));
            QVERIFY(ring);
            QTRY_VERIFY(ring->isVisible());
            // Half way down its left side, in the middle of the 3 px band.
            const QPoint onRing = ring->mapToScene(QPointF(1.5, ring->height() / 2)).toPoint() - area.topLeft();
            const QColor before = unfocused.pixelColor(onRing);
            QTRY_VERIFY(differs(shot().pixelColor(onRing), before));
            const QColor after = shot().pixelColor(onRing);
            QVERIFY2(contrast(after, before) >= 3.0,
                     qPrintable(QStringLiteral("%1 on %2: %3").arg(after.name(), before.name()).arg(contrast(after, before))));
        }
        elsewhere->forceActiveFocus(Qt::TabFocusReason);
        QTRY_COMPARE(changed(unfocused), 0.0);
        QVERIFY(warnings.isEmpty());
    }

    // A popup menu from the keyboard: Down and Tab step to the next row,
    // Up and Shift+Tab back, and the focused row alone lays the focus
    // layer. `keys`: D Down, U Up, T Tab, B Shift+Tab; the row reached.
    void menuRowsShowTheFocus_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("focused");
        QTest::newRow("Down") << "D" << "Paste";
        QTest::newRow("Tab") << "T" << "Paste";
        QTest::newRow("Down twice") << "DD" << "Delete";
        QTest::newRow("Down twice, Up") << "DDU" << "Paste";
        QTest::newRow("Tab, Shift+Tab") << "TB" << "Copy";
    }
    void menuRowsShowTheFocus()
    {
        QFETCH(QString, keys);
        QFETCH(QString, focused);
        std::unique_ptr<QQuickItem> scene(create(R"(
import QtQuick
import Quorvel.Controls
Rectangle {
    width: 420; height: 500
    color: Theme.surface
    CommonPopupBox { objectName: "menuBox"; width: 40; height: 40
        items: [ MenuItemSpec { label: "Copy"; action: () => {} },
                 MenuItemSpec { label: "Paste"; action: () => {} },
                 MenuItemSpec { label: "Delete"; destructive: true; action: () => {} } ] }
}
)"));
        QVERIFY(scene);
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The pointer an earlier case left over the menu's place would lay
        // the hover layer on a row.
        QTest::mouseMove(&window, QPoint(410, 490));
        QVERIFY(QMetaObject::invokeMethod(findIn(scene.get(), QStringLiteral("menuBox")), "open", Q_ARG(QVariant, QVariant())));
        QQuickItem *first = nullptr;
        QTRY_VERIFY((first = findIn(window.contentItem(), QStringLiteral("menuItem_Copy"))) && first->isVisible());
        first->forceActiveFocus(Qt::TabFocusReason);
        QTRY_COMPARE(window.activeFocusItem(), first);
        for (const QChar key : keys)
            QTest::keyClick(&window, key == u'D' ? Qt::Key_Down : key == u'U' ? Qt::Key_Up : Qt::Key_Tab,
                            key == u'B' ? Qt::ShiftModifier : Qt::NoModifier);
        QVERIFY(window.activeFocusItem());
        QCOMPARE(window.activeFocusItem()->objectName(), QStringLiteral("menuItem_") + focused);
        for (const char *label : {"Copy", "Paste", "Delete"}) {
            QQuickItem *layer = findIn(findIn(window.contentItem(), QStringLiteral("menuItem_") + QLatin1String(label)),
                                       QStringLiteral("menuItemLayer"));
            QVERIFY(layer);
            QCOMPARE(layer->property("fillColor").value<QColor>().alpha(), focused == QLatin1String(label) ? 26 : 0);
        }
        QVERIFY(warnings.isEmpty());
    }

    // A popup menu takes the keyboard at once: opened from the keyboard its
    // first row is focused and marked, opened with the mouse a key reaches
    // the rows without a row marked first. Down, Up, Home and End move,
    // Return and Space choose, Right and Return open a second level, Left
    // and Escape close it onto its row, Escape closes the menu and the
    // button that opened it has the focus again. `steps`: key names, or
    // "click:<name>" for a mouse click; then what was chosen, the item with
    // the focus, whether it shows it, and whether the menu is still open.
    void menuTakesTheKeyboard_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("open");
        QTest::newRow("Return opens on the first row") << "Return" << "" << "menuItem_Copy" << true << true;
        QTest::newRow("Space opens on the first row") << "Space" << "" << "menuItem_Copy" << true << true;
        QTest::newRow("Return, Down, Return") << "Return Down Return" << "Paste" << "opener" << true << false;
        QTest::newRow("Space, Down, Space") << "Space Down Space" << "Paste" << "opener" << true << false;
        QTest::newRow("End, Up, Home") << "Return End Up Home" << "" << "menuItem_Copy" << true << true;
        QTest::newRow("Up stops at the top") << "Return Up Return" << "Copy" << "opener" << true << false;
        QTest::newRow("End then Return") << "Return End Return" << "Delete" << "opener" << true << false;
        QTest::newRow("Right opens the second level")
            << "Return Down Down Right" << "" << "menuItem_Alpha" << true << true;
        QTest::newRow("Return opens the second level")
            << "Return Down Down Return" << "" << "menuItem_Alpha" << true << true;
        QTest::newRow("a second-level row chosen")
            << "Return Down Down Right Down Return" << "Beta" << "opener" << true << false;
        QTest::newRow("Left closes the second level")
            << "Return Down Down Right Left" << "" << "menuItem_More" << true << true;
        QTest::newRow("Escape closes the second level")
            << "Return Down Down Return Escape" << "" << "menuItem_More" << true << true;
        QTest::newRow("and then the menu") << "Return Down Down Return Escape Escape" << "" << "opener" << true << false;
        QTest::newRow("Escape closes the menu") << "Return Escape" << "" << "opener" << true << false;
        QTest::newRow("Right on a plain row") << "Return Right" << "" << "menuItem_Copy" << true << true;
        QTest::newRow("mouse: nothing marked") << "click:opener" << "" << "menuList" << false << true;
        QTest::newRow("mouse, then Down, Return") << "click:opener Down Return" << "Copy" << "opener" << true << false;
        QTest::newRow("mouse, then Up") << "click:opener Up" << "" << "menuItem_Delete" << true << true;
        QTest::newRow("mouse into the second level, Down, Return")
            << "click:opener click:menuItem_More Down Return" << "Alpha" << "opener" << true << false;
        QTest::newRow("mouse into the second level, Escape")
            << "click:opener click:menuItem_More Escape" << "" << "menuItem_More" << true << true;
        QTest::newRow("mouse into the second level, Left")
            << "click:opener click:menuItem_More Left" << "" << "menuItem_More" << true << true;
        QTest::newRow("mouse back from the second level")
            << "click:opener click:menuItem_More click:menuBack Down" << "" << "menuItem_Delete" << true << true;
        QTest::newRow("mouse, then Escape") << "click:opener Escape" << "" << "opener" << false << false;
    }
    void menuTakesTheKeyboard()
    {
        QFETCH(QString, steps);
        QFETCH(QString, chosen);
        QFETCH(QString, focused);
        QFETCH(bool, marked);
        QFETCH(bool, open);
        std::unique_ptr<QQuickItem> scene(create(R"(
import QtQuick
import QtQuick.Controls
import Quorvel.Controls
Rectangle {
    id: scene
    width: 420; height: 500; z: 10
    color: Theme.surface
    property string chosen
    readonly property bool menuOpen: menu.opened
    readonly property bool menuVisible: menu.visible
    readonly property bool settled: menu.opened && menu.levels.slide === (menu.levels.showingSub ? 1 : 0)
    Item { objectName: "elsewhere"; width: 10; height: 10; focus: true }
    ToolButton {
        id: opener
        objectName: "opener"
        x: 300; y: 20
        ReturnKey.clicks: true
        text: "..."
        onClicked: menu.openAt(opener)
    }
    CommonPopupMenu {
        id: menu
        menuWidth: 200
        items: [
            MenuItemSpec { label: "Copy"; action: () => scene.chosen = "Copy" },
            MenuItemSpec { label: "Paste"; action: () => scene.chosen = "Paste" },
            MenuItemSpec { label: "More"
                MenuItemSpec { label: "Alpha"; action: () => scene.chosen = "Alpha" }
                MenuItemSpec { label: "Beta"; action: () => scene.chosen = "Beta" } },
            MenuItemSpec { label: "Delete"; destructive: true; action: () => scene.chosen = "Delete" }
        ]
    }
}
)"));
        QVERIFY(scene);
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QQuickItem *opener = findIn(scene.get(), QStringLiteral("opener"));
        QVERIFY(opener);
        // A mouse user's focus is elsewhere; a keyboard user's has come to
        // the button with Tab.
        if (!steps.startsWith(u"click:")) {
            opener->forceActiveFocus(Qt::TabFocusReason);
            QTRY_COMPARE(window.activeFocusItem(), opener);
        }
        for (const QString &step : steps.split(u' ')) {
            if (step.startsWith(u"click:")) {
                QQuickItem *target = findIn(window.contentItem(), step.mid(6));
                QVERIFY2(target, qPrintable(step));
                QTest::mouseClick(&window, Qt::LeftButton, {},
                                  target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
            } else {
                const QKeySequence key = QKeySequence::fromString(step);
                QVERIFY2(!key.isEmpty(), qPrintable(step));
                QTest::keyClick(&window, key[0].key());
            }
            // A click lands where the menu has come to rest.
            QTRY_VERIFY(!scene->property("menuVisible").toBool() || scene->property("settled").toBool());
        }
        QTRY_COMPARE(scene->property("menuVisible").toBool(), open);
        QCOMPARE(scene->property("chosen").toString(), chosen);
        QTRY_VERIFY(window.activeFocusItem());
        QTRY_COMPARE(window.activeFocusItem()->objectName(), focused);
        QCOMPARE(window.activeFocusItem()->property("visualFocus").toBool(), marked);
        QVERIFY(warnings.isEmpty());
    }

private:
    static double luminance(const QColor &c)
    {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    }
    static double contrast(const QColor &a, const QColor &b)
    {
        const double x = luminance(a), y = luminance(b);
        return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
    }
    // The scheme in light or dark mode: the Theme once it has turned.
    ThemeModel *themeIn(bool dark)
    {
        ThemeProps props = global.container().read(state::themeSettingProvider);
        props.themeMode = dark ? ThemeMode::dark : ThemeMode::light;
        global.container().set(state::themeSettingProvider, props);
        auto *theme = engine.singletonInstance<ThemeModel *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
        return QTest::qWaitFor([&] { return theme->dark() == dark; }) ? theme : nullptr;
    }
    // A scene of its own in the window, over the shared one.
    QQuickItem *create(const QByteArray &qml)
    {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/tests/scene.qml")));
        auto *item = qobject_cast<QQuickItem *>(component.create());
        if (!item) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        item->setParentItem(window.contentItem());
        return item;
    }
    QQuickItem *find(const QString &name) { return findIn(root, name); }
    static QQuickItem *findIn(QQuickItem *item, const QString &name)
    {
        if (!item)
            return nullptr;
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems())
            if (QQuickItem *found = findIn(child, name))
                return found;
        return nullptr;
    }

    GlobalState global;
    std::unique_ptr<UiContext> context;
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem *root = nullptr;
    QStringList warnings;
};

QV_TEST_MAIN(TestControls)
#include "tst_controls.moc"
