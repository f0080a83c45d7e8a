// The shell over a real container: the layout the window width asks for,
// destinations that change by row, navigation and back (held by a page in
// search mode), and the same in the loaded QML.
#include "coro_test.h"
#include "qml_harness.h"

#include "app/state/app_state_providers.h"
#include "app/state/selectors.h"
#include "model/app_state.h"
#include "model/enum_traits.h"
#include "ui/shell/dialog_presenter.h"
#include "ui/shell/shell_view_model.h"
#include "ui/shell_loader.h"

#include <QAbstractItemModel>
#include <QGuiApplication>
#include <QPalette>
#include <QJSValue>
#include <QPointer>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QStackedLayout>

#include "test_main.h"

using namespace qv;
using namespace qv::state;

namespace {

QStringList destinationLabels(QAbstractItemModel *model)
{
    QStringList labels;
    const int role = model->roleNames().key("label");
    for (int row = 0; row < model->rowCount(); ++row)
        labels << model->index(row, 0).data(role).toString();
    return labels;
}

} // namespace

class TestShell : public QObject {
    Q_OBJECT
private slots:
    void layoutsFollowTheWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("viewMode");
        QTest::addColumn<QStringList>("labels");
        const QStringList mobile{"dashboard", "profiles", "tools"};
        // Proxies appear with a profile that has them, logs when opened in
        // the settings; neither here.
        const QStringList wide{"dashboard", "profiles", "requests", "connections", "tools"};
        QTest::newRow("599") << 599.0 << "mobile" << mobile;
        QTest::newRow("600") << 600.0 << "mobile" << mobile;
        QTest::newRow("601") << 601.0 << "laptop" << wide;
        QTest::newRow("839") << 839.0 << "laptop" << wide;
        QTest::newRow("840") << 840.0 << "laptop" << wide;
        QTest::newRow("841") << 841.0 << "desktop" << wide;
    }
    void layoutsFollowTheWidth()
    {
        QFETCH(double, width);
        QFETCH(QString, viewMode);
        QFETCH(QStringList, labels);
        test::UiHarness ui;
        ShellViewModel shell;
        shell.attach(&ui.context);
        shell.updateViewSize(width, 700);
        QTRY_COMPARE(shell.viewMode(), viewMode);
        QCOMPARE(shell.compact(), viewMode == u"mobile");
        auto *model = qobject_cast<QAbstractItemModel *>(shell.navigationItems());
        QCOMPARE(destinationLabels(model), labels);
    }

    // Crossing the breakpoint inserts and removes rows; views keep their
    // delegates. A page the compact layout lacks gives way to the first
    // page, which is then the current page in either layout.
    void destinationsChangeByRow()
    {
        test::UiHarness ui;
        ShellViewModel shell;
        shell.attach(&ui.context);
        shell.updateViewSize(1000, 700);
        QTRY_COMPARE(shell.viewMode(), QStringLiteral("desktop"));
        shell.toPage(QStringLiteral("connections"));
        QCOMPARE(shell.currentIndex(), 3);

        auto *model = qobject_cast<QAbstractItemModel *>(shell.navigationItems());
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        shell.updateViewSize(500, 700);
        QTRY_VERIFY(shell.compact());
        QCOMPARE(resets.count(), 0);
        QCOMPARE(removed.count(), 2); // requests, connections
        QCOMPARE(shell.currentIndex(), 0);
        QTRY_COMPARE(shell.currentPage(), QStringLiteral("dashboard"));
        QCOMPARE(ui.container.read(currentPageLabelProvider), PageLabel::dashboard);

        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        shell.updateViewSize(900, 700);
        QTRY_VERIFY(!shell.compact());
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(shell.currentIndex(), 0);
        QCOMPARE(shell.currentPage(), QStringLiteral("dashboard"));
    }

    // With the theme mode System the window follows the desktop's light and
    // dark switch while it runs: a palette change of the desktop moves the
    // brightness the theme reads.
    void followsTheDesktopBrightness()
    {
        test::UiHarness ui;
        ShellViewModel shell;
        shell.attach(&ui.context);
        const QPalette before = QGuiApplication::palette();
        const auto paint = [](const QColor &window) {
            QPalette palette;
            palette.setColor(QPalette::Window, window);
            QGuiApplication::setPalette(palette);
        };
        for (const auto &[window, brightness] : {std::pair{QColor(30, 30, 30), Brightness::dark},
                                                 std::pair{QColor(Qt::white), Brightness::light},
                                                 std::pair{QColor(20, 20, 40), Brightness::dark}}) {
            paint(window);
            QTRY_COMPARE(ui.container.read(systemBrightnessProvider), brightness);
        }
        QGuiApplication::setPalette(before);
    }

    void navigationSettings()
    {
        test::UiHarness ui;
        ShellViewModel shell;
        shell.attach(&ui.context);
        shell.toPage(QStringLiteral("tools"));
        QCOMPARE(ui.container.read(currentPageLabelProvider), PageLabel::tools);
        shell.toPage(QStringLiteral("nowhere"));
        QCOMPARE(ui.container.read(currentPageLabelProvider), PageLabel::tools);

        QVERIFY(shell.showLabel());
        shell.toggleLabels();
        QVERIFY(!ui.container.read(appSettingProvider).showLabel);
        QVERIFY(!shell.showLabel());
    }

    // A rail destination shows its hover pill only while the pointer is on
    // it: not after the pointer has left the window, and when the
    // destinations move under a resting pointer (a row comes in above it,
    // the labels are hidden) the pill goes to the one now under it.
    void railHoverFollowsThePointer()
    {
        test::UiHarness ui;
        QQuickItem *root = ui.loadShell();
        QVERIFY2(root, qPrintable(ui.warningText()));
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        const QStringList labels{"dashboard", "profiles", "requests", "connections", "logs", "tools"};
        // The destinations showing a pill other than the selected one's.
        const auto hovered = [&] {
            QStringList out;
            for (const QString &label : labels) {
                QQuickItem *destination = ui.find(QStringLiteral("rail_") + label);
                if (!destination || label == enumName(ui.container.read(currentPageLabelProvider)))
                    continue;
                auto *pill = qobject_cast<QQuickItem *>(test::UiHarness::findIn(destination, QStringLiteral("railPill")));
                if (pill && pill->property("color").value<QColor>().alpha() > 0)
                    out << label;
            }
            return out;
        };
        const auto pointAt = [&](const QString &label) {
            QQuickItem *destination = ui.find(QStringLiteral("rail_") + label);
            return destination->mapToScene(QPointF(destination->width() / 2, destination->height() / 2)).toPoint();
        };
        QTRY_VERIFY(ui.find("rail_tools") && ui.find("rail_tools")->isVisible());
        // The rail at rest where it is drawn.
        QTRY_COMPARE(ui.find("navigationRail")->width(), ui.find("navigationRail")->implicitWidth());
        QCOMPARE(hovered(), QStringList());
        QTest::mouseMove(&ui.window, QPoint(ui.window.width() / 2, ui.window.height() / 2));
        QTest::mouseMove(&ui.window, pointAt(QStringLiteral("profiles")));
        QTRY_COMPARE(hovered(), QStringList{"profiles"});
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&ui.window, &leave);
        QTRY_COMPARE(hovered(), QStringList());

        const QPoint resting = pointAt(QStringLiteral("tools"));
        QTest::mouseMove(&ui.window, QPoint(ui.window.width() / 2, ui.window.height() / 2));
        QTest::mouseMove(&ui.window, resting);
        QTRY_COMPARE(hovered(), QStringList{"tools"});
        ui.container.updateIfChanged(appSettingProvider, [](AppSettingProps app) {
            app.openLogs = true;
            return app;
        });
        QTRY_VERIFY(ui.find("rail_logs") && ui.find("rail_logs")->isVisible());
        QTRY_COMPARE(hovered(), QStringList{"logs"});
        ui.container.updateIfChanged(appSettingProvider, [](AppSettingProps app) {
            app.showLabel = false;
            return app;
        });
        // Without labels the destinations are closer together; the one
        // under the pointer now, if any, is the only one with a pill.
        QTRY_VERIFY(!ui.find("rail_logs")->mapRectToScene(QRectF(0, 0, ui.find("rail_logs")->width(), ui.find("rail_logs")->height())).contains(resting));
        QStringList under;
        for (const QString &label : labels) {
            QQuickItem *destination = ui.find(QStringLiteral("rail_") + label);
            if (destination && label != enumName(ui.container.read(currentPageLabelProvider))
                && destination->mapRectToScene(QRectF(0, 0, destination->width(), destination->height())).contains(resting))
                under << label;
        }
        QTRY_COMPARE(hovered(), under);
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The loaded shell: the bar in compact windows, the rail otherwise;
    // choosing a destination changes the page and not the rail's width; back pops what the page
    // pushed before anything else.
    void loadedShell()
    {
        test::UiHarness ui;
        ui.window.resize(599, 700);
        QQuickItem *root = ui.loadShell();
        QVERIFY2(root, qPrintable(ui.warningText()));
        ui.window.show();
        QTRY_COMPARE(ui.container.read(viewSizeProvider).width, 599.0);
        QTRY_VERIFY(ui.find("bar_dashboard") && ui.find("bar_dashboard")->isVisible());
        QVERIFY(!ui.find("rail_dashboard") || !ui.find("rail_dashboard")->isVisible());

        ui.window.resize(1000, 700);
        QTRY_VERIFY(ui.find("rail_dashboard") && ui.find("rail_dashboard")->isVisible());
        QVERIFY(!ui.find("bar_dashboard")->isVisible());

        // The rail keeps its width whichever destination is selected (the
        // selected label is drawn heavier).
        QQuickItem *rail = ui.find("navigationRail");
        QVERIFY(rail);
        const qreal railWidth = rail->width();
        for (const auto &[name, label] : {std::pair{"rail_connections", PageLabel::connections},
                                          std::pair{"rail_dashboard", PageLabel::dashboard},
                                          std::pair{"rail_profiles", PageLabel::profiles}}) {
            QQuickItem *destination = ui.find(name);
            QVERIFY2(destination, name);
            QTest::mouseClick(&ui.window, Qt::LeftButton, {},
                              destination->mapToScene(QPointF(destination->width() / 2, destination->height() / 2)).toPoint());
            QTRY_COMPARE(ui.container.read(currentPageLabelProvider), label);
            QCOMPARE(rail->width(), railWidth);
        }

        QObject *page = ui.find<QObject>("page_profiles");
        QVERIFY(page);
        QTRY_VERIFY(page->property("visible").toBool());
        QQmlComponent pushed(&ui.engine);
        pushed.setData("import QtQuick\nItem {}", QUrl());
        QObject *extra = pushed.create();
        QJSValue stack = ui.engine.newQObject(page);
        stack.property(QStringLiteral("push")).callWithInstance(stack, {ui.engine.newQObject(extra)});
        QTRY_COMPARE(page->property("depth").toInt(), 2);
        QObject *home = ui.find<QObject>("home");
        QVERIFY(home);
        QMetaObject::invokeMethod(home, "back");
        QTRY_COMPARE(page->property("depth").toInt(), 1);
        QCOMPARE(ui.container.read(currentPageLabelProvider), PageLabel::profiles);

        // The stored content width is the pages' own through every resize,
        // into and out of the compact layout.
        for (const int width : {1200, 800, 599, 1000}) {
            ui.window.resize(width, 700);
            QTRY_COMPARE(ui.container.read(viewSizeProvider).width, double(width));
            QTRY_COMPARE(ui.container.read(contentWidthProvider), page->property("width").toDouble());
        }
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // A page changes by sliding only when the user moves between pages of
    // the compact layout; when the destinations themselves change (the
    // window narrowed past the breakpoint) the page jumps.
    void pagesJumpWhenTheDestinationsChange()
    {
        test::UiHarness ui;
        ui.window.resize(1000, 700);
        QQuickItem *root = ui.loadShell();
        QVERIFY2(root, qPrintable(ui.warningText()));
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QObject *slide = ui.find<QObject>("pageSlide");
        QVERIFY(slide);
        QSignalSpy slides(slide, SIGNAL(started()));

        ui.container.set(currentPageLabelProvider, PageLabel::tools);
        QTRY_VERIFY(ui.find("page_tools") && ui.find("page_tools")->isVisible());
        ui.window.resize(560, 700);
        QTRY_VERIFY(ui.find("bar_tools") && ui.find("bar_tools")->isVisible());
        QTRY_VERIFY(ui.find("page_tools")->isVisible());
        QCOMPARE(slides.count(), 0);

        // The user's own move in the compact layout slides.
        ui.container.set(currentPageLabelProvider, PageLabel::profiles);
        QTRY_COMPARE(slides.count(), 1);
        // The proxies destination comes in before the shown page (its first
        // profile): the page's place moves and it stays, without a slide.
        QTRY_VERIFY(!slide->property("running").toBool());
        Profile profile;
        profile.id = 1;
        profile.label = QStringLiteral("one");
        ui.container.set(profilesProvider, std::vector<Profile>{profile});
        QTRY_VERIFY(ui.find("bar_proxies") && ui.find("bar_proxies")->isVisible());
        QVERIFY(ui.find("page_profiles")->isVisible());
        QCOMPARE(slides.count(), 1);

        ui.container.set(currentPageLabelProvider, PageLabel::dashboard);
        QTRY_COMPARE(slides.count(), 2);
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // Soon after the window shows, one backdrop is drawn almost transparently
    // and goes away again: no barrier of it stays over the window. What it
    // draws takes no click meant for the page under it.
    void firstBackdropIsDrawnOnceAndGoes()
    {
        test::UiHarness ui;
        ui.window.resize(1000, 700);
        QQuickItem *root = ui.loadShell();
        QVERIFY2(root, qPrintable(ui.warningText()));
        ui.window.show();
        QObject *warmup = ui.find<QObject>("layerWarmup");
        QObject *drawing = ui.find<QObject>("layerWarmupDrawing");
        QVERIFY(warmup && drawing);
        // It comes and goes within a few frames: watched, not polled.
        QSignalSpy shown(drawing, SIGNAL(activeChanged()));
        // A click where the warm-up's button is drawn, while it is: the
        // button is not pressed.
        int clicked = -1;
        QObject::connect(
            &ui.window, &QQuickWindow::frameSwapped, drawing,
            [&] {
                if (clicked >= 0)
                    return;
                auto *button = qobject_cast<QQuickItem *>(ui.find<QObject>("layerWarmupButton"));
                if (!button)
                    return;
                QSignalSpy pressed(button, SIGNAL(pressed()));
                const QPoint at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
                QTest::mouseClick(&ui.window, Qt::LeftButton, {}, at);
                clicked = int(pressed.count());
            },
            Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(warmup->property("done").toBool(), 10000);
        QCOMPARE(shown.count(), 2);
        QCOMPARE(clicked, 0);
        QVERIFY(!drawing->property("active").toBool());
        QVERIFY(!ui.find("sheetBarrierSnapshot"));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // In search mode a top-level page holds the window's back: back leaves
    // search mode and the window's own back (hide or exit) does not run;
    // once search mode is over, the block is gone.
    void searchModeHoldsTheWindowsBack()
    {
        test::UiHarness ui;
        QVERIFY2(ui.loadShell(), qPrintable(ui.warningText()));
        ui.window.show();
        ui.container.set(currentPageLabelProvider, PageLabel::requests);
        QTRY_VERIFY(ui.find("requestsPage") && ui.find("requestsPage")->isVisible());
        QQuickItem *page = ui.find("requestsPage");
        auto *search = qobject_cast<QQuickItem *>(test::UiHarness::findIn(page, "scaffoldSearchButton"));
        QVERIFY(search);
        QVERIFY(QMetaObject::invokeMethod(search, "clicked"));
        QTRY_VERIFY(ui.container.read(backBlockProvider));

        ShellViewModel shell;
        shell.attach(&ui.context);
        QVERIFY(!shell.back()); // held: the window stays

        QObject *home = ui.find<QObject>("home");
        QVERIFY(QMetaObject::invokeMethod(home, "back"));
        QVERIFY(!page->property("searching").toBool());
        QTRY_VERIFY(!ui.container.read(backBlockProvider));
        QVERIFY(page->isVisible());
        QVERIFY(shell.back());
    }

    // Escape closes only what is topmost (a dialog, then the page pushed
    // under it, then search mode) and on a top-level page nothing: the
    // window's own back (hide, or the exit sequence that stops the proxy)
    // runs only for the platform's back key.
    void escapeClosesTheTopmostAndNeverTheWindow()
    {
        test::UiHarness ui;
        QQuickItem *root = ui.loadShell();
        QVERIFY2(root, qPrintable(ui.warningText()));
        ui.window.show();
        ui.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));
        auto *shell = root->findChild<ShellViewModel *>();
        QVERIFY(shell);
        QSignalSpy windowBacks(shell, &ShellViewModel::windowBackRequested);
        ui.container.set(currentPageLabelProvider, PageLabel::requests);
        QTRY_VERIFY(ui.find("requestsPage") && ui.find("requestsPage")->isVisible());
        QQuickItem *page = ui.find("requestsPage");
        QObject *stack = ui.find<QObject>("page_requests");
        QVERIFY(stack);
        auto escape = [&] {
            QTest::keyClick(&ui.window, Qt::Key_Escape);
            QCoreApplication::processEvents();
        };

        escape();
        QCOMPARE(windowBacks.count(), 0);
        QVERIFY(page->isVisible());

        // A dialog over a pushed page: the first Escape closes the dialog only.
        QQmlComponent pushed(&ui.engine);
        pushed.setData("import QtQuick\nItem {}", QUrl());
        QJSValue jsStack = ui.engine.newQObject(stack);
        jsStack.property(QStringLiteral("push")).callWithInstance(jsStack, {ui.engine.newQObject(pushed.create())});
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        QmlDialogPresenter dialogs(&ui.engine, root, nullptr);
        auto asking = dialogs.showMessageDialog(QStringLiteral("Tip"), QStringLiteral("Question"), true);
        QPointer<QObject> dialog;
        QTRY_VERIFY((dialog = ui.find<QObject>("messageDialog")) && dialog->property("opened").toBool());
        escape();
        QCOMPARE(test::runTask(std::move(asking)), std::optional<bool>());
        QCOMPARE(stack->property("depth").toInt(), 2);
        // The next Escape once the dialog has faded out: while it fades, a
        // modal popup still holds the window's shortcuts, as every dialog's.
        QTRY_VERIFY(!dialog);
        escape();
        QTRY_COMPARE(stack->property("depth").toInt(), 1);

        // Search mode: Escape leaves it and the page stays.
        auto *search = qobject_cast<QQuickItem *>(test::UiHarness::findIn(page, "scaffoldSearchButton"));
        QVERIFY(search);
        QVERIFY(QMetaObject::invokeMethod(search, "clicked"));
        QTRY_VERIFY(page->property("searching").toBool());
        escape();
        QTRY_VERIFY(!page->property("searching").toBool());
        QVERIFY(page->isVisible());
        escape();
        QCOMPARE(windowBacks.count(), 0);

        const QList<QKeySequence> backKeys = QKeySequence::keyBindings(QKeySequence::Back);
        QVERIFY(!backKeys.isEmpty());
        QTest::keySequence(&ui.window, backKeys.first());
        QCOMPARE(windowBacks.count(), 1);
    }

    // A page is built at its first visit, not at start: before that nothing
    // of it exists (no view model, so no timer and no core request); once
    // visited, a kept page stays built behind the others. The first page is
    // finished at once, not over the window's frames: the program shows the
    // window with it, and its first frame draws it.
    void pagesBuiltOnFirstVisit_data()
    {
        QTest::addColumn<bool>("typesAhead");
        QTest::newRow("types compiled with the shell") << false;
        // As the program starts: the types are compiled on the loader's
        // thread while the start goes on, the shell waits for what is left.
        QTest::newRow("types compiled ahead") << true;
    }

    void pagesBuiltOnFirstVisit()
    {
        QFETCH(bool, typesAhead);
        test::UiHarness ui;
        // Pages built asynchronously go over the window's frames, as in the
        // program (its window hands the engine this controller).
        ui.engine.setIncubationController(ui.window.incubationController());
        if (typesAhead)
            ui::startLoadingShell(&ui.engine, AppState{}.pageLabel);
        auto builtPage = [&ui](const QString &label) -> QObject * {
            QObject *stack = ui.find<QObject>(QStringLiteral("page_") + label);
            if (!stack)
                return nullptr;
            auto *loader = stack->property("currentItem").value<QObject *>();
            return loader ? loader->property("item").value<QObject *>() : nullptr;
        };
        QQuickItem *root = ui.loadShell();
        QVERIFY2(root, qPrintable(ui.warningText()));
        // The program waits for the first page before it shows the window:
        // the page is there when the wait returns, with no turn of the
        // event loop in between.
        auto shown = ui::whenPageShown(&ui.engine, root, std::chrono::seconds(20));
        QVERIFY(shown.isReady());
        QVERIFY(builtPage(QStringLiteral("dashboard")));
        QVERIFY(root->property("pageShown").toBool());
        // Nothing of the loading ahead is left.
        QVERIFY(ui.engine.findChildren<QQmlComponent *>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
        ui.window.show();
        QTRY_VERIFY(ui.find("rail_connections") && ui.find("rail_connections")->isVisible());
        // Every destination there is (proxies and logs only under their conditions).
        QVERIFY(ui.find<QObject>(QStringLiteral("page_connections")));
        for (const char *label : {"proxies", "profiles", "requests", "connections", "logs", "tools"})
            QVERIFY2(!builtPage(QLatin1String(label)), label);

        auto click = [&ui](const QString &name) {
            QQuickItem *item = ui.find(name);
            QVERIFY(item);
            QTest::mouseClick(&ui.window, Qt::LeftButton, {},
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        // The rail may still be settling into place under a loaded machine:
        // a click that lands beside it is tried again, as a user would.
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QTRY_VERIFY([&] {
            click(QStringLiteral("rail_connections"));
            return QTest::qWaitFor([&] { return ui.container.read(currentPageLabelProvider) == PageLabel::connections; },
                                   500);
        }());
        QTRY_VERIFY(builtPage(QStringLiteral("connections")));
        QPointer<QObject> connections = builtPage(QStringLiteral("connections"));
        click(QStringLiteral("rail_dashboard"));
        QTRY_COMPARE(ui.container.read(currentPageLabelProvider), PageLabel::dashboard);
        QVERIFY(connections);
        QCOMPARE(builtPage(QStringLiteral("connections")), connections.data());
        QVERIFY(!builtPage(QStringLiteral("logs")));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }
};

QV_TEST_MAIN(TestShell)
#include "tst_shell.moc"
