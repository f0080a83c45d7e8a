// The tray menu built from tray states, and the Qt menu and tooltip made of
// it (offscreen: no system tray is needed to build either), whose modes and
// nodes keep their tick when the ticked one is chosen again; the icon shown
// once a panel appears.
#include "desktop/tray.h"
#include "model/l10n/locale_names.h"
#include "model/messages.h"

#include <cmath>

#include <QAction>
#include <QDBusConnection>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include "private_bus.h"
#include "test_main.h"

// Each test fills a TrayState, has the tray turn it into menu entries or a live Qt menu, and
// compares the result as text or by the command a click sends. Two render overloads write both
// forms in one notation, so a single expected string checks entries and Qt actions alike. Submenus
// are filled on opening, so the helpers emit aboutToShow before they read or search one. The later
// tests go past the text to contrast on panels, scrolling, rebuilding during a click, rates in the
// tooltip and a panel that arrives late. The metatype declaration lets a TrayState travel through
// a test data column.
Q_DECLARE_METATYPE(qv::TrayState)

using namespace qv;

namespace {

// Builds a group whose members become proxies of one fixed type. With `now` left out the group
// names no node itself, so a tick can then come only from the state's selectedMap.
Group group(QString name, GroupType type, std::vector<QString> members, std::optional<QString> now = {})
{
    Group g;
    g.name = std::move(name);
    g.type = type;
    g.now = std::move(now);
    for (const auto &m : members)
        g.all.push_back(Proxy{m, "ss", std::nullopt});
    return g;
}

// One line per item: "-" separator, "[x]"/"[ ]" checkbox, ">" submenu (its
// items indented), plain label otherwise.
QString render(const std::vector<TrayMenuEntry> &entries, const QString &indent = {})
{
    // Depth first: a submenu writes its title and then its own entries with two more spaces of
    // indent, so nesting shows in the text and an empty submenu is a title with nothing under it.
    QString out;
    for (const auto &e : entries) {
        switch (e.type) {
        case TrayMenuEntry::Type::separator: out += indent + "-\n"; break;
        case TrayMenuEntry::Type::normal: out += indent + e.label + "\n"; break;
        case TrayMenuEntry::Type::checkbox: out += indent + (e.checked ? "[x] " : "[ ] ") + e.label + "\n"; break;
        case TrayMenuEntry::Type::submenu:
            out += indent + "> " + e.label + "\n" + render(e.submenu, indent + "  ");
            break;
        }
    }
    return out;
}

// Opens a submenu as the desktop would: its actions are made when it opens.
QMenu *opened(QMenu *menu)
{
    // Emitting the signal runs whatever is connected to it without showing a window, which is
    // enough to fill the submenu.
    emit menu->aboutToShow();
    return menu;
}

// The same form read back from the Qt menu.
QString render(const QMenu *menu, const QString &indent = {})
{
    QString out;
    // Separators and submenus are told apart before checkable items, matching the entry types of
    // the other overload. Reading a submenu opens it first, so rendering has the side effect of
    // creating its actions.
    for (QAction *a : menu->actions()) {
        if (a->isSeparator())
            out += indent + "-\n";
        else if (a->menu())
            out += indent + "> " + a->text() + "\n" + render(opened(a->menu()), indent + "  ");
        else if (a->isCheckable())
            out += indent + (a->isChecked() ? "[x] " : "[ ] ") + a->text() + "\n";
        else
            out += indent + a->text() + "\n";
    }
    return out;
}

// Searches in menu order, going into each submenu as it is met, and returns the first exact match.
// Submenu titles are never returned, so "Proxy" finds no group. It opens the submenus it passes,
// and gives null when nothing matches; callers that trigger the result at once rely on the text
// being present.
QAction *findAction(const QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions()) {
        if (a->text() == text && !a->menu())
            return a;
        if (a->menu())
            if (QAction *inner = findAction(opened(a->menu()), text))
                return inner;
    }
    return nullptr;
}

} // namespace

class TestTrayMenu : public QObject {
    Q_OBJECT
private slots:
    void menuFromState_data()
    {
        QTest::addColumn<TrayState>("state");
        QTest::addColumn<QString>("expected");

        // While stopped, the expected menu has "Start" and no TUN or system proxy items. Turning
        // showTrayTitle off clears the tick on "Speed statistics"; the rows that leave it alone
        // expect that tick to be set.
        TrayState stopped;
        stopped.mode = Mode::global;
        stopped.showTrayTitle = false;
        stopped.groups = {group("Proxy", GroupType::Selector, {"a", "b"}, "a"),
                          group("Auto", GroupType::URLTest, {"a", "b"}, "a")};
        // The state names the node each group uses; the group's own `now`
        // is not the menu's to read.
        stopped.selectedMap.insert("Proxy", "b");
        // Both groups say "a" in `now` and "b" in selectedMap, so a menu that read the wrong
        // source would tick the other node and fail the comparison.
        stopped.selectedMap.insert("Auto", "b");
        QTest::newRow("stopped with groups") << stopped
                                             << "Show\nStart\n[ ] Speed statistics\n-\n"
                                                "[ ] Rule\n[x] Global\n[ ] Direct\n-\n"
                                                "> Proxy\n  [ ] a\n  [x] b\n> Auto\n  [ ] a\n  [x] b\n-\n"
                                                "[ ] Auto launch\nCopying environment variables\n-\nExit\n";

        // Running turns "Start" into "Stop" and adds the TUN and system proxy section. With no
        // groups, their section goes together with its separator, so no two separators stand side
        // by side.
        TrayState running;
        running.isStart = true;
        running.tunEnable = true;
        running.autoLaunch = true;
        running.mode = Mode::direct;
        QTest::newRow("running without groups") << running
                                                << "Show\nStop\n[x] Speed statistics\n-\n"
                                                   "[ ] Rule\n[ ] Global\n[x] Direct\n-\n"
                                                   "[x] TUN\n[ ] System proxy\n-\n"
                                                   "[x] Auto launch\nCopying environment variables\n-\nExit\n";

        TrayState fallbackNoSelection;
        fallbackNoSelection.systemProxy = true;
        fallbackNoSelection.isStart = true;
        // "Fb" has no `now` and still ticks "y" through selectedMap. "Empty" has no members and
        // must still appear, as a title with nothing below it.
        fallbackNoSelection.groups = {group("Fb", GroupType::Fallback, {"x", "y"}, std::nullopt),
                                      group("Empty", GroupType::Selector, {})};
        fallbackNoSelection.selectedMap.insert("Fb", "y");
        QTest::newRow("a group without a named node marks none")
            << fallbackNoSelection
            << "Show\nStop\n[x] Speed statistics\n-\n[x] Rule\n[ ] Global\n[ ] Direct\n-\n"
               "> Fb\n  [ ] x\n  [x] y\n> Empty\n-\n[ ] TUN\n[x] System proxy\n-\n"
               "[ ] Auto launch\nCopying environment variables\n-\nExit\n";
    }

    void menuFromState()
    {
        // The entries are checked first and the Qt menu after them against the same string, so a
        // failure shows which of the two steps went wrong.
        QFETCH(TrayState, state);
        QFETCH(QString, expected);
        const auto entries = buildTrayMenuEntries(state);
        QCOMPARE(render(entries), expected);
        // Separators are never clickable.
        for (const auto &e : entries)
            QCOMPARE(e.disabled, e.type == TrayMenuEntry::Type::separator);

        Tray tray;
        tray.buildTrayMenu(state, Traffic{});
        QVERIFY(tray.menu());
        // A group's nodes are made only once its submenu opens.
        for (QAction *a : tray.menu()->actions())
            if (a->menu())
                QVERIFY(a->menu()->actions().isEmpty());
        QCOMPARE(render(tray.menu()), expected);
        // Opened again, nothing is doubled.
        QCOMPARE(render(tray.menu()), expected);
        // The icon must hand the desktop the very menu just built, and have a picture to show.
        QCOMPARE(tray.trayIcon()->contextMenu(), tray.menu());
        QVERIFY(!tray.trayIcon()->icon().isNull());
    }

    // The packaged picture's shape stands out on any panel: drawn at the
    // sizes panels use over light, dark and middling panels, a good part of
    // it differs from the panel by a contrast ratio of at least 3.
    void iconStandsOutOnEveryPanel_data()
    {
        QTest::addColumn<QColor>("panel");
        QTest::addColumn<int>("size");
        // Two sizes times six panel colours give twelve rows, named like "black 22".
        for (const int size : {22, 36})
            for (const auto &[name, colour] : {std::pair("black", QColor(0, 0, 0)), std::pair("white", QColor(255, 255, 255)),
                                                std::pair("dark grey", QColor(0x30, 0x30, 0x30)),
                                                std::pair("light grey", QColor(0xf6, 0xf5, 0xf4)),
                                                std::pair("middle grey", QColor(0x80, 0x80, 0x80)),
                                                std::pair("blue", QColor(0x1f, 0x4e, 0x8c))})
                QTest::addRow("%s %d", name, size) << colour << size;
    }

    void iconStandsOutOnEveryPanel()
    {
        QFETCH(QColor, panel);
        QFETCH(int, size);
        // The packaged picture is scaled to the panel size only to count how many pixels its shape
        // covers. Scaling a null image gives a null image, so the check below also catches a
        // resource that did not load.
        const QImage packaged = QImage(QString::fromLatin1(kTrayIconPath)).scaled(size, size, Qt::IgnoreAspectRatio,
                                                                                   Qt::SmoothTransformation);
        QVERIFY2(!packaged.isNull(), "status_1.png is not packaged");
        QVERIFY(!QImage(QString::fromLatin1(kAppIconPath)).isNull());
        QImage drawn(size, size, QImage::Format_ARGB32);
        // The panel colour goes in first, so the transparent parts of the picture show the panel
        // and soft edges blend with it, as they would on screen.
        drawn.fill(panel);
        QPainter painter(&drawn);
        Tray::trayPicture().paint(&painter, QRect(0, 0, size, size));
        // Painting has to be finished before the pixels of the image are read.
        painter.end();
        // Relative luminance from sRGB: each channel is made linear, then weighted by how bright
        // the eye finds it. Middle grey 0x80 is about 0.502 per channel and comes out near 0.216.
        const auto luminance = [](QColor c) {
            const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const double background = luminance(panel);
        int shape = 0, standing = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // A pixel belongs to the shape when it is at least about half opaque, which leaves
                // out the faint rim made by smooth scaling.
                if (packaged.pixelColor(x, y).alpha() >= 128)
                    ++shape;
                const double here = luminance(drawn.pixelColor(x, y));
                // The lighter value always goes on top, so the ratio is at least 1 whichever side
                // is brighter. The 0.05 keeps the divisor above zero on a black panel: white on
                // black gives 1.05 / 0.05 = 21, while white on middle grey gives about 3.9.
                const double ratio = (std::max(here, background) + 0.05) / (std::min(here, background) + 0.05);
                // Counted over the whole square, so drawn pixels outside the packaged shape, such
                // as an edge around it, count as well.
                if (ratio >= 3)
                    ++standing;
            }
        // An empty shape would pass the next check with 0 >= 0, so a minimum number of pixels is
        // asked for first.
        QVERIFY(shape > 20);
        // At least half as many pixels must stand out as the shape has: a shape of 200 pixels
        // needs 100.
        QVERIFY2(standing * 2 >= shape, qPrintable(QStringLiteral("%1 of %2").arg(standing).arg(shape)));
    }

    void commandsCarryTheirArguments()
    {
        TrayState state;
        state.port = 7890;
        state.groups = {group("Proxy", GroupType::Selector, {"a", "b"})};
        const auto entries = buildTrayMenuEntries(state);
        // Positions in a stopped menu: 0 to 2 are Show, Start and Speed statistics, 3 a separator,
        // 4 to 6 the modes, 7 a separator, 8 the first group. A new item above them shifts these
        // indices.
        QCOMPARE(entries[5].command.kind, TrayCommand::Kind::changeMode);
        QCOMPARE(entries[5].command.mode, Mode::global);
        const auto &node = entries[8].submenu[1].command;
        QCOMPARE(node.kind, TrayCommand::Kind::changeProxy);
        QCOMPARE(node.groupName, QString("Proxy"));
        QCOMPARE(node.proxyName, QString("b"));

        Tray tray;
        tray.buildTrayMenu(state, Traffic{});
        QSignalSpy spy(&tray, &Tray::commandTriggered);
        // The tray builds its own entries from the same state, so the command sent by the Qt
        // action can be compared with the one read from the entries above.
        findAction(tray.menu(), "b")->trigger();
        findAction(tray.menu(), "Copying environment variables")->trigger();
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy[0][0].value<TrayCommand>(), node);
        QCOMPARE(spy[1][0].value<TrayCommand>().kind, TrayCommand::Kind::copyEnvVar);
        // Only the spy listens here, so the tray itself must have filled the clipboard, with the
        // port taken from the state.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("export all_proxy=http://127.0.0.1:7890"));

        // A left click on the icon shows the window; other clicks do nothing.
        emit tray.trayIcon()->activated(QSystemTrayIcon::Context);
        emit tray.trayIcon()->activated(QSystemTrayIcon::Trigger);
        // Two earlier commands plus one: the context click sent before the left click must have
        // added nothing.
        QCOMPARE(spy.size(), 3);
        QCOMPARE(spy[2][0].value<TrayCommand>().kind, TrayCommand::Kind::showWindow);
    }

    // Choosing the mode or node already in use changes no state, so nothing
    // rebuilds the menu: the click itself must leave its tick where it was,
    // and every other item as it was.
    void choosingTheCurrentChoiceKeepsItsTick_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<TrayCommand>("command");
        // A mode change carries empty group and node names; a node choice names both its group and
        // its node.
        QTest::newRow("current mode") << "Rule" << TrayCommand{TrayCommand::Kind::changeMode, Mode::rule, {}, {}, 0};
        QTest::newRow("selected node") << "node b"
                                       << TrayCommand{TrayCommand::Kind::changeProxy, Mode::rule, "Proxy", "node b", 0};
    }
    void choosingTheCurrentChoiceKeepsItsTick()
    {
        QFETCH(QString, item);
        QFETCH(TrayCommand, command);
        TrayState state;
        state.mode = Mode::rule;
        // The second group has a tick of its own, so a click that disturbed a neighbouring submenu
        // would show in the rendered text.
        state.groups = {group("Proxy", GroupType::Selector, {"node a", "node b"}),
                        group("Other", GroupType::Selector, {"node c", "node d"})};
        state.selectedMap.insert("Proxy", "node b");
        state.selectedMap.insert("Other", "node d");
        Tray tray;
        tray.buildTrayMenu(state, Traffic{});
        const QString before = render(tray.menu());
        // Makes sure the item starts out ticked; otherwise comparing with `before` would prove
        // nothing.
        QVERIFY(before.contains("[x] " + item + "\n"));
        QSignalSpy spy(&tray, &Tray::commandTriggered);
        // Triggering a plain checkable action flips it. The text is compared after each of two
        // clicks, since a second flip would put the tick back and hide the first.
        for (int click = 0; click < 2; ++click) {
            findAction(tray.menu(), item)->trigger();
            QCOMPARE(render(tray.menu()), before);
        }
        // Keeping the tick must not swallow the click: the command still goes out each time.
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy[0][0].value<TrayCommand>(), command);

        // Another choice moves the tick at once, in its own menu only.
        findAction(tray.menu(), item == "Rule" ? "Global" : "node a")->trigger();
        // The expected text is the earlier one with just the two affected lines swapped. No
        // listener updates the state here, so the tick has to move through the click alone.
        QString moved = before;
        if (item == "Rule")
            moved.replace("[x] Rule", "[ ] Rule").replace("[ ] Global", "[x] Global");
        else
            moved.replace("[ ] node a", "[x] node a").replace("[x] node b", "[ ] node b");
        QCOMPARE(render(tray.menu()), moved);
    }

    // A group of a large profile: its submenu is one column that stays on
    // the screen and scrolls, opens on the ticked node, and reaches its last
    // node, which a click then chooses.
    void longGroupScrollsWithinTheScreen_data()
    {
        QTest::addColumn<int>("ticked"); // -1: none
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("ticked far down, opened by keyboard") << 700 << true;
        QTest::newRow("none ticked, opened by pointer") << -1 << false;
    }
    void longGroupScrollsWithinTheScreen()
    {
        QFETCH(int, ticked);
        QFETCH(bool, byKeyboard);
        std::vector<QString> nodes;
        for (int i = 0; i < 1000; ++i)
            nodes.push_back(QStringLiteral("node %1").arg(i));
        // Index i holds "node i" up to 999, and "DIRECT" is last at index 1000, so its name cannot
        // be mistaken for a numbered node.
        nodes.push_back(QStringLiteral("DIRECT"));
        TrayState state;
        state.groups = {group("Proxy", GroupType::Selector, nodes)};
        // For -1 the map gets no entry, which leaves the group without a tick.
        if (ticked >= 0)
            state.selectedMap.insert("Proxy", nodes[size_t(ticked)]);
        Tray tray;
        tray.buildTrayMenu(state, Traffic{});
        QMenu *top = tray.menu();
        top->popup(QPoint(0, 0));
        // Key events and menu geometry mean something only once the window is really on the
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(top));
        QAction *proxy = nullptr;
        for (QAction *a : top->actions())
            if (a->text() == "Proxy")
                proxy = a;
        QVERIFY(proxy && proxy->menu());
        QMenu *sub = proxy->menu();
        // The list ends its modes with Direct, then a separator, then the group, so two places
        // before the group is the last mode. Down skips the separator and only highlights the
        // group; Right is what opens it.
        if (byKeyboard) {
            // From the last mode down past the separator, then in.
            top->setActiveAction(top->actions()[top->actions().indexOf(proxy) - 2]);
            QTest::keyClick(top, Qt::Key_Down);
            QCOMPARE(top->activeAction(), proxy);
            QVERIFY(!sub->isVisible());
            QTest::keyClick(top, Qt::Key_Right);
        } else {
            top->setActiveAction(proxy); // as the pointer resting on it
        }
        // The submenu may open after a delay, so this waits instead of checking once.
        QTRY_VERIFY(sub->isVisible());

        const QRect screen = sub->screen()->availableGeometry();
        QVERIFY2(screen.contains(sub->geometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                  .arg(sub->x()).arg(sub->y())
                                                                  .arg(sub->width()).arg(sub->height())));
        const QList<QAction *> actions = sub->actions();
        QCOMPARE(actions.size(), qsizetype(nodes.size()));
        // An equal left edge for every action means one column. A Qt menu too tall for the screen
        // may otherwise wrap into several columns, depending on the style.
        for (QAction *a : actions)
            QCOMPARE(sub->actionGeometry(a).x(), sub->actionGeometry(actions.first()).x());
        // Action geometry is in the menu's own coordinates and moves with scrolling, so an action
        // scrolled out of view lies outside the menu's rectangle.
        const auto shown = [sub](QAction *a) { return sub->rect().contains(sub->actionGeometry(a)); };
        // Shows that the list really is too long to fit. It holds for the ticked row too, where
        // 300 more nodes follow number 700.
        QVERIFY(!shown(actions.last()));

        if (ticked >= 0) {
            // The highlight may be set a little after the submenu becomes visible, hence the
            // retry.
            QTRY_COMPARE(sub->activeAction(), actions[ticked]);
            QVERIFY(shown(actions[ticked]));
        }
        QTest::keyClick(sub, Qt::Key_End);
        QCOMPARE(sub->activeAction(), actions.last());
        QVERIFY(shown(actions.last()));
        // With the last node in view the first must be out of it, so the menu scrolled and did not
        // merely grow.
        QVERIFY(!shown(actions.first()));

        QSignalSpy spy(&tray, &Tray::commandTriggered);
        QTest::keyClick(sub, Qt::Key_Return);
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy[0][0].value<TrayCommand>().proxyName, QString("DIRECT"));
    }

    void rebuildReplacesTheWholeMenu()
    {
        Tray tray;
        TrayState state;
        tray.buildTrayMenu(state, Traffic{});
        // A QPointer turns null when its object is deleted, so the test can hold the old menu
        // without keeping it alive and see when it goes.
        QPointer<QMenu> old = tray.menu();
        QSignalSpy spy(&tray, &Tray::commandTriggered);
        // A click whose action rebuilds the menu at once must not pull the
        // menu away under the click.
        connect(&tray, &Tray::commandTriggered, &tray, [&] {
            state.isStart = true;
            tray.buildTrayMenu(state, Traffic{});
        });
        // The listener rebuilds inside this call, while the old menu's action is still sending its
        // signal. The old menu must therefore outlive the call.
        findAction(old, "Start")->trigger();
        QCOMPARE(spy.size(), 1);
        // The new menu is in place as soon as the click returns, already showing the changed
        // state.
        QVERIFY(tray.menu() != old.data());
        QVERIFY(findAction(tray.menu(), "Stop"));
        // The old menu may be deleted later from the event loop, so this waits; a menu that stayed
        // would pile up with every rebuild.
        QTRY_VERIFY(old.isNull());

        // Removing hides the icon and takes its menu away, but the icon object can still be asked.
        tray.remove();
        QVERIFY(!tray.trayIcon()->isVisible());
        QVERIFY(!tray.trayIcon()->contextMenu());
    }

    void titleInTooltip_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("show");
        QTest::addColumn<qint64>("up");
        QTest::addColumn<qint64>("down");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("tip");
        // With the title switched off, the rates in the sample are ignored: the title is empty and
        // the tooltip is just the program's name.
        QTest::newRow("off while traffic flows") << "en" << false << qint64(5000) << qint64(9000) << QString()
                                                 << QString("Quorvel");
        // 1536 bytes are 1.5 KB, shown without decimals as 2. The title has upload above download
        // without arrows; the tooltip adds the name and the arrows.
        QTest::newRow("1536 up, 0 down") << "en" << true << qint64(1536) << qint64(0) << QString("2 KB/s\n0 B/s")
                                         << QString("Quorvel\n\u2191 2 KB/s\n\u2193 0 B/s");
        QTest::newRow("no sample yet") << "en" << true << qint64(0) << qint64(0) << QString("0 B/s\n0 B/s")
                                       << QString("Quorvel\n\u2191 0 B/s\n\u2193 0 B/s");
        // The units the dashboard shows in Russian.
        QTest::newRow("Russian") << "ru" << true << qint64(1536) << qint64(0)
                                 << QString("2 КБ/с\n0 Б/с") << QString("Quorvel\n\u2191 2 КБ/с\n\u2193 0 Б/с");
    }

    void titleInTooltip()
    {
        QFETCH(QString, language);
        QFETCH(bool, show);
        QFETCH(qint64, up);
        QFETCH(qint64, down);
        QFETCH(QString, title);
        QFETCH(QString, tip);
        Messages::load(LocaleParts{language, {}, {}});
        // The loaded messages are shared state, and a failing QCOMPARE returns early, so a guard
        // unloads them on every way out.
        const auto noTable = qScopeGuard([] { Messages::unload(); });
        Tray tray;
        TrayState state;
        state.showTrayTitle = true;
        // Starts from a tooltip of 1 B/s each way, which no row expects, so the update below has
        // to replace it. The check that follows is limited to English because its units are
        // written in English.
        tray.buildTrayMenu(state, Traffic{Number(qint64(1)), Number(qint64(1))});
        if (language == QLatin1String("en"))
            QCOMPARE(tray.trayIcon()->toolTip(), QString("Quorvel\n\u2191 1 B/s\n\u2193 1 B/s"));
        // The flag passed here decides, not the state's showTrayTitle: the first row passes false
        // while the state says true, and the rates must go.
        tray.updateTrayTitle(show, Traffic{Number(up), Number(down)});
        QCOMPARE(tray.title(), title);
        QCOMPARE(tray.trayIcon()->toolTip(), tip);
    }

    // A panel that starts after the program: the icon shows as soon as the
    // panel's StatusNotifier watcher takes its name, on a bus of the test's
    // own (a dbus-daemon on a private socket).
    void iconShowsWhenAPanelAppears()
    {
        test::PrivateBus bus;
        if (!bus.started())
            QSKIP("dbus-daemon is not installed");
        const QString address = bus.address();
        // Two named connections to the same bus play the two sides, so the tray sees the panel's
        // name arrive from another client.
        QDBusConnection program = QDBusConnection::connectToBus(address, QStringLiteral("program"));
        QDBusConnection panel = QDBusConnection::connectToBus(address, QStringLiteral("panel"));
        QVERIFY(program.isConnected() && panel.isConnected());
        {
            // The inner scope destroys the tray before its connection is closed and the bus
            // stopped.
            Tray tray(nullptr, program);
            TrayState state;
            tray.buildTrayMenu(state, Traffic{});
            // Before a panel exists there may be no icon object at all, so null is accepted as
            // well as a hidden icon.
            QVERIFY(!tray.trayIcon() || !tray.trayIcon()->isVisible());

            QVERIFY(panel.registerService(QString::fromLatin1(kStatusNotifierWatcher)));
            // News of the name's new owner comes through the event loop, so the icon cannot be
            // expected at once.
            QTRY_VERIFY(tray.trayIcon() && tray.trayIcon()->isVisible());
            // The menu was built before the icon was shown, so its menu, tooltip and picture must
            // be in place without another build.
            QCOMPARE(tray.trayIcon()->contextMenu(), tray.menu());
            QCOMPARE(tray.trayIcon()->toolTip(), tray.toolTip());
            QVERIFY(!tray.trayIcon()->icon().isNull());

        }
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
        QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
        QVERIFY(bus.stop());
    }
};

// The class has Q_OBJECT in a .cpp file, so the moc file included below must supply its
// meta-object; without it the program does not link.
QV_TEST_MAIN(TestTrayMenu)
#include "tst_tray_menu.moc"
