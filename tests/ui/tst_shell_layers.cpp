// The layers the shell lays over its pages, loaded as the program loads
// them: the "PRE" banner (and the room the bar under it leaves, which a
// sheet drawn over it does not), the title strip of narrow windows, the close
// shortcut, and the application's notices reaching the overlay (the
// core's errors behind the user's own) and drawn over open dialogs and
// sheets, whose barrier is named "Dismiss".

#include "app/startup/global_state.h"
#include "app/state/app_state_providers.h"
#include "model/messages.h"
#include "model/timer_source.h"
#include "test_main.h"
#include "ui/controls/context.h"
#include "ui/shell/dialog_presenter.h"
#include "ui/shell/overlay_model.h"
#include "ui/shell/window_chrome.h"
#include "ui/shell_loader.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <algorithm>

using namespace qv;

namespace {
struct Shell {
    GlobalState global;
    std::unique_ptr<UiContext> context;
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem *root = nullptr;

    // `nested`: the shell a level deeper in its window, as the program's
    // own window holds it.
    explicit Shell(bool preRelease, bool nested = false)
    {
        global.initApp(12, Config{});
        global.showPreReleaseBanner = preRelease;
        context = std::make_unique<UiContext>(global.container(), global);
        window.resize(560, 700);
        window.show(); // sizes and layouts come with the frames
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QQuickItem *parent = window.contentItem();
        if (nested) {
            holder = std::make_unique<QQuickItem>(window.contentItem());
            holder->setSize(QSizeF(window.size()));
            QObject::connect(&window, &QWindow::widthChanged, holder.get(), [this](int w) { holder->setWidth(w); });
            QObject::connect(&window, &QWindow::heightChanged, holder.get(), [this](int h) { holder->setHeight(h); });
            parent = holder.get();
        }
        root = ui::loadShell(&engine, parent, context.get());
    }
    std::unique_ptr<QQuickItem> holder;
    ~Shell()
    {
        delete root;
        // The window size the shell reported is stored on the next turn,
        // into this container: that turn must come while it lives.
        QCoreApplication::sendPostedEvents();
    }
    void setWidth(double width) { global.container().set(state::viewSizeProvider, ViewSize{width, 700}); }
    QQuickItem *item(const char *name) const { return root->findChild<QQuickItem *>(QLatin1String(name)); }
};
} // namespace

class TstShellLayers : public QObject {
    Q_OBJECT
public:
    static void initMain() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

    static QQuickItem *visibleBar(QQuickItem *item)
    {
        if (!item || !item->isVisible())
            return nullptr;
        if (item->objectName() == QLatin1String("scaffoldBar") && item->width() > 0)
            return item;
        for (QQuickItem *child : item->childItems())
            if (QQuickItem *found = visibleBar(child))
                return found;
        return nullptr;
    }

    // The deepest shown item drawn at `scene`: children in paint order, the
    // last drawn first.
    static QQuickItem *drawnAt(QQuickItem *item, QPointF scene)
    {
        if (!item->isVisible() || item->opacity() <= 0)
            return nullptr;
        QList<QQuickItem *> children = item->childItems();
        std::stable_sort(children.begin(), children.end(),
                         [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            if (QQuickItem *found = drawnAt(*it, scene))
                return found;
        const bool filled = item->flags() & QQuickItem::ItemHasContents;
        return filled && item->contains(item->mapFromScene(scene)) ? item : nullptr;
    }

private slots:
    void bannerFollowsThePreReleaseFlag_data()
    {
        QTest::addColumn<bool>("preRelease");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("nested");
        QTest::newRow("pre-release") << true << int(PageLabel::dashboard) << false;
        QTest::newRow("release") << false << int(PageLabel::dashboard) << false;
        QTest::newRow("pre-release, profiles") << true << int(PageLabel::profiles) << false;
        QTest::newRow("pre-release, tools") << true << int(PageLabel::tools) << false;
        QTest::newRow("pre-release, shell held as in the program's window") << true << int(PageLabel::dashboard) << true;
    }
    void bannerFollowsThePreReleaseFlag()
    {
        QFETCH(bool, preRelease);
        QFETCH(int, page);
        QFETCH(bool, nested);
        Shell shell(preRelease, nested);
        QVERIFY(shell.root);
        QQuickItem *banner = shell.item("preReleaseBanner");
        QVERIFY(banner);
        QCOMPARE(banner->isVisible(), preRelease);

        // The page's bar at the top-right corner keeps its actions out from
        // under the ribbon (which covers up to about 57 across and down),
        // also on a page first shown after the window widened.
        shell.window.resize(900, 700);
        shell.setWidth(900);
        shell.global.container().set(state::currentPageLabelProvider, PageLabel(page));
        QQuickItem *bar = nullptr;
        QTRY_VERIFY((bar = visibleBar(shell.root)) != nullptr);
        const auto barEnd = [&] { return shell.window.width() - bar->mapToScene(QPointF(bar->width(), 0)).x(); };
        QTRY_COMPARE(barEnd(), preRelease ? 48.0 : 8.0);

        // A sheet at the same corner is drawn over the ribbon: its bar's
        // actions end where its content does, ribbon or not.
        QQmlComponent opener(&shell.engine);
        opener.setData("import QtQuick\nimport QtQuick.Controls\nimport Quorvel.Controls\n"
                       "Item {\n"
                       "  property Component sheet: SheetScaffold { title: \"Sheet\"\n"
                       "    actions: [ ToolButton { objectName: \"sheetAction\"; text: \"A\" } ]\n"
                       "    Item { implicitWidth: 300; implicitHeight: 200 } }\n"
                       "  function open(context) { Sheets.showSheet(context, sheet, {}) }\n"
                       "}",
                       QUrl(QStringLiteral("qrc:/test/SheetOpener.qml")));
        std::unique_ptr<QObject> loaded(opener.create());
        QVERIFY2(loaded, qPrintable(opener.errorString()));
        QVERIFY(QMetaObject::invokeMethod(loaded.get(), "open", Q_ARG(QVariant, QVariant::fromValue(shell.root))));
        QQuickItem *action = nullptr;
        QTRY_VERIFY((action = shell.window.contentItem()->findChild<QQuickItem *>(QStringLiteral("sheetAction")))
                    && action->isVisible());
        const auto actionEnd = [&] { return shell.window.width() - action->mapToScene(QPointF(action->width(), 0)).x(); };
        QTRY_COMPARE(actionEnd(), 4.0);
    }

    void titleStripOnlyInNarrowWindows()
    {
        Shell shell(false);
        QVERIFY(shell.root);
        QQuickItem *strip = shell.item("titleStrip");
        QVERIFY(strip);
        shell.setWidth(560);
        QTRY_VERIFY(strip->isVisible());
        QCOMPARE(strip->height(), 28.0);
        QCOMPARE(strip->width(), 560.0);
        auto *chrome = shell.root->findChild<WindowChrome *>();
        QVERIFY(chrome);
        QCOMPARE(chrome->overlayTopOffset(), 56.0 + 28); // notices start below the strip
        shell.setWidth(900);
        QTRY_VERIFY(!strip->isVisible());
        QCOMPARE(chrome->overlayTopOffset(), 56.0);
    }

    void closeShortcutSendsTheWindowAway()
    {
        Shell shell(false);
        QVERIFY(shell.root);
        auto *chrome = shell.root->findChild<WindowChrome *>();
        QVERIFY(chrome);
        int closes = 0;
        chrome->setCloseHandler([&] { ++closes; });
        shell.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&shell.window));
        QTest::keyClick(&shell.window, Qt::Key_W, Qt::ShiftModifier | Qt::ControlModifier);
        QTest::keyClick(&shell.window, Qt::Key_W);
        QCOMPARE(closes, 0);
        QTest::keyClick(&shell.window, Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(closes, 1);
    }

    void applicationNoticesReachTheOverlay()
    {
        Shell shell(false);
        QVERIFY(shell.root);
        shell.context->showCommonMessage(QStringLiteral("Profile added"));
        QQuickItem *card = shell.item("overlayCard");
        QQuickItem *text = shell.item("overlayText");
        QVERIFY(card && text);
        QTRY_VERIFY(card->isVisible());
        QTRY_COMPARE(text->property("text").toString(), QStringLiteral("Profile added"));

        // The core's errors, as a public-IP check gives them, wait behind
        // the user's tips and show once.
        auto *overlay = shell.root->findChild<MessageOverlay *>();
        QVERIFY(overlay);
        shell.global.setDialogs(std::make_shared<QmlDialogPresenter>(&shell.engine, shell.root, nullptr));
        for (int i = 0; i < 7; ++i)
            shell.global.showBackgroundTipMessage(QStringLiteral("dial tcp 127.0.0.1:9: connection refused"));
        shell.global.showLoggedTipMessage(QStringLiteral("TUN switched off"));
        QCOMPARE(overlay->queued(), 2);
        // Each after the one before has faded out (the fade-through's first 90 ms).
        overlay->dismissMessage(overlay->currentId());
        QTRY_COMPARE(text->property("text").toString(), QStringLiteral("TUN switched off"));
        overlay->dismissMessage(overlay->currentId());
        QTRY_COMPARE(text->property("text").toString(), QStringLiteral("dial tcp 127.0.0.1:9: connection refused"));
        QCOMPARE(overlay->queued(), 0);
    }

    // A notice raised while a dialog or a side sheet is open is drawn above
    // it and its action answers a press; a press beside the card still
    // reaches the barrier below, which closes the dialog or sheet.
    void noticesAreDrawnAboveDialogsAndSheets_data()
    {
        QTest::addColumn<QString>("open");
        QTest::newRow("dialog") << "openDialog";
        QTest::newRow("side sheet") << "openSheet";
    }
    void noticesAreDrawnAboveDialogsAndSheets()
    {
        QFETCH(QString, open);
        ManualTimerSource clock;
        ScopedTimerSource scoped(clock);
        Shell shell(false);
        QVERIFY(shell.root);
        shell.window.resize(900, 700);
        shell.setWidth(900);
        QQmlComponent opener(&shell.engine);
        opener.setData("import QtQuick\nimport QtQuick.Controls\nimport Quorvel.Controls\n"
                       "Item {\n"
                       "  property bool closed: false\n"
                       "  property Component sheet: SheetScaffold { title: \"Sheet\"\n"
                       "    Item { objectName: \"routeBody\"; implicitWidth: 300; implicitHeight: 200 } }\n"
                       "  function openSheet(context) { Sheets.showSheet(context, sheet, {}, function () { closed = true }) }\n"
                       "  function openDialog(context) {\n"
                       "    const d = Dialogs.message(context, { message: \"Body\" }, function () { closed = true })\n"
                       "    d.contentItem.objectName = \"routeBody\" }\n"
                       "}",
                       QUrl(QStringLiteral("qrc:/test/RouteOpener.qml")));
        std::unique_ptr<QObject> loaded(opener.create());
        QVERIFY2(loaded, qPrintable(opener.errorString()));
        QVERIFY(QMetaObject::invokeMethod(loaded.get(), open.toLatin1().constData(), Q_ARG(QVariant, QVariant::fromValue(shell.root))));
        QQuickItem *body = nullptr;
        QTRY_VERIFY((body = shell.window.contentItem()->findChild<QQuickItem *>(QStringLiteral("routeBody")))
                    && body->isVisible());
        // The barrier behind is named for what a press on it does.
        QQuickItem *barrier = nullptr;
        const std::function<void(QQuickItem *)> findBarrier = [&](QQuickItem *item) {
            if (item->objectName() == QLatin1String("sheetBarrier") && item->isVisible())
                barrier = item;
            for (QQuickItem *child : item->childItems())
                findBarrier(child);
        };
        findBarrier(shell.window.contentItem());
        QVERIFY(barrier);
        QCOMPARE(QQmlProperty(barrier, QStringLiteral("Accessible.name"), qmlContext(barrier)).read().toString(),
                 Messages::text(QStringLiteral("dismiss")));
        // A side sheet is named as a dialog.
        if (open == u"openSheet") {
            QQuickItem *stack = shell.window.contentItem()->findChild<QQuickItem *>(QStringLiteral("sideSheetStack"));
            QVERIFY(stack);
            QCOMPARE(QQmlProperty(stack, QStringLiteral("Accessible.name"), qmlContext(stack)).read().toString(),
                     Messages::text(QStringLiteral("dialogLabel")));
        }

        auto *overlay = shell.root->findChild<MessageOverlay *>();
        QVERIFY(overlay);
        bool ran = false;
        overlay->enqueueMessage(QStringLiteral("Profile deleted"), MessageAction{QStringLiteral("Undo"), [&] { ran = true; }});
        QQuickItem *card = shell.item("overlayCard");
        QQuickItem *action = shell.item("overlayAction");
        QVERIFY(card && action);
        QTRY_VERIFY(card->isVisible() && card->scale() == 1.0 && card->opacity() == 1.0);
        const QPointF centre = card->mapToScene(QPointF(card->width() / 2, card->height() / 2));
        QQuickItem *top = drawnAt(shell.window.contentItem(), centre);
        QVERIFY2(top && (top == card || card->isAncestorOf(top)), top ? top->metaObject()->className() : "nothing");
        if (open == u"openSheet") {
            // Beside the side sheet, at the right of the page: it covers
            // none of the sheet's rows.
            QQuickItem *stack = shell.window.contentItem()->findChild<QQuickItem *>(QStringLiteral("sideSheetStack"));
            QVERIFY(stack);
            QTRY_VERIFY2(card->mapToScene(QPointF(card->width(), 0)).x() <= stack->mapToScene(QPointF(0, 0)).x() - 12,
                         qPrintable(QStringLiteral("%1 %2").arg(card->mapToScene(QPointF(card->width(), 0)).x())
                                        .arg(stack->mapToScene(QPointF(0, 0)).x())));
        }

        QTest::mouseClick(&shell.window, Qt::LeftButton, {},
                          action->mapToScene(QPointF(action->width() / 2, action->height() / 2)).toPoint());
        QTRY_VERIFY(ran);
        QCoreApplication::processEvents();
        QVERIFY(!loaded->property("closed").toBool());
        QVERIFY(body->isVisible());

        overlay->show(QStringLiteral("Profile saved"));
        QTRY_VERIFY(card->isVisible());
        // A dialog once shown: before that a press beside it is not meant
        // for it.
        if (open == u"openDialog")
            QTRY_VERIFY(body->parentItem()->parent()->property("entered").toBool());
        QTest::mouseClick(&shell.window, Qt::LeftButton, {}, QPoint(100, 600));
        QTRY_VERIFY(loaded->property("closed").toBool());
        QVERIFY(overlay->showing());
    }

    // A notice raised while a popup menu is open where the notice appears
    // (a menu opened from a page's top bar) is drawn above the menu.
    void noticesAreDrawnAbovePopupMenus()
    {
        ManualTimerSource clock;
        ScopedTimerSource scoped(clock);
        Shell shell(false);
        QVERIFY(shell.root);
        shell.window.resize(680, 580);
        shell.setWidth(680);
        QQmlComponent opener(&shell.engine);
        opener.setData("import QtQuick\nimport Quorvel.Controls\n"
                       "Item { id: anchor\n"
                       "  x: 560; y: 64; width: 40; height: 40\n"
                       "  CommonPopupMenu { id: menu; objectName: \"openMenu\"; menuWidth: 220\n"
                       "    items: [ MenuItemSpec { label: \"Edit\" }, MenuItemSpec { label: \"Update\" },\n"
                       "             MenuItemSpec { label: \"Delete\"; destructive: true } ] }\n"
                       "  function openIt() { menu.openAt(anchor) }\n"
                       "}",
                       QUrl(QStringLiteral("qrc:/test/MenuOpener.qml")));
        std::unique_ptr<QQuickItem> anchor(qobject_cast<QQuickItem *>(opener.create()));
        QVERIFY2(anchor, qPrintable(opener.errorString()));
        anchor->setParentItem(shell.root);
        QVERIFY(QMetaObject::invokeMethod(anchor.get(), "openIt"));
        auto *menu = anchor->findChild<QObject *>(QStringLiteral("openMenu"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        auto *menuItem = menu->property("background").value<QQuickItem *>();
        QVERIFY(menuItem);

        auto *overlay = shell.root->findChild<MessageOverlay *>();
        QVERIFY(overlay);
        overlay->show(QStringLiteral("Profile updated"));
        QQuickItem *card = shell.item("overlayCard");
        QVERIFY(card);
        QTRY_VERIFY(card->isVisible() && card->scale() == 1.0 && card->opacity() == 1.0);
        QVERIFY(menu->property("visible").toBool());
        const QPointF centre = card->mapToScene(QPointF(card->width() * 0.75, card->height() / 2));
        QVERIFY2(menuItem->mapRectToScene(menuItem->boundingRect()).contains(centre),
                 "the menu is not where the notice appears");
        QQuickItem *top = drawnAt(shell.window.contentItem(), centre);
        QVERIFY2(top && (top == card || card->isAncestorOf(top)), top ? top->metaObject()->className() : "nothing");
    }
};

QV_TEST_MAIN(TstShellLayers)
#include "tst_shell_layers.moc"
