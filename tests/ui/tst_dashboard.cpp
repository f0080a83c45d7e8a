// The dashboard over a real container: the grid's geometry, edit mode's
// saving, the start button, the cards' values and switches, the memory
// card's polling, and the arithmetic behind the charts.
#include "coro_test.h"
#include "qml_harness.h"
#include "core_test_support.h"

#include "app/actions/proxies_action.h"
#include "app/actions/setup_action.h"
#include "app/state/app_state_providers.h"
#include "app/state/db_providers.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "model/enum_traits.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/runtime.h"
#include "model/timer_source.h"
#include "model/utils.h"
#include "core/core_facade.h"
#include "storage/app_database.h"
#include "storage/daos.h"
#include "ui/pages/dashboard/dashboard_math.h"
#include "ui/controls/language_switch.h"
#include "ui/pages/dashboard/dashboard_view_model.h"
#include "ui/shell/dialog_presenter.h"
#include "ui/shell_loader.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QQmlProperty>
#include <QSet>
#include <QSignalSpy>
#include <QThread>

#include <numbers>

#include "test_main.h"

using namespace qv;
namespace dash = qv::ui::dashboard;

namespace {

// A switch the test finishes by hand, counting the requests.
struct HeldSwitch : QObject {
    Q_OBJECT
public:
    int calls = 0;
    bool lastTarget = false;
    DashboardViewModel::SetRunning fn()
    {
        return [this](bool start, bool) -> QCoro::Task<Result<void>> {
            ++calls;
            lastTarget = start;
            co_await qCoro(this, &HeldSwitch::release);
            co_return Result<void>::success();
        };
    }
signals:
    void release();
};

Profile someProfile()
{
    Profile p;
    p.id = 1;
    p.label = QStringLiteral("one");
    return p;
}

// Where `item` is drawn in the window.
QRectF sceneRect(const QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// What is wrong with the dashboard as drawn (empty when nothing): the page
// wider than the window, fewer cards than stored, a card outside the
// window's width, two cards on each other, a band above a card (a card that
// neither starts the grid nor rests one spacing below a card in one of its
// columns), or (with `floating`) the floating current-node card or start
// button missing (unless `absentOk`: not yet built) or cut by the window's
// edge, or (with `clearOfFloating`) a card under one of them.
QString dashboardFaults(test::UiHarness &ui, bool floating = true, bool absentOk = false, bool clearOfFloating = false)
{
    const double windowWidth = ui.window.width();
    QQuickItem *page = ui.find(QStringLiteral("dashboardPage"));
    if (page && page->isVisible() && sceneRect(page).right() > windowWidth + 0.5)
        return QStringLiteral("the page is %1 wide in a window %2 wide").arg(sceneRect(page).right()).arg(windowWidth);
    QQuickItem *grid = ui.find(QStringLiteral("dashboardGrid"));
    QList<QPair<QString, QRectF>> cards;
    for (QQuickItem *tile : grid->childItems())
        if (tile->isVisible() && tile->objectName().startsWith(u"tile_"))
            cards.append({tile->objectName(), sceneRect(tile)});
    if (cards.isEmpty())
        return QStringLiteral("no cards");
    QStringList faults;
    const std::size_t stored = ui.container.read(state::appSettingProvider).dashboardWidgets.size();
    if (std::size_t(cards.size()) != stored)
        faults << QStringLiteral("%1 of the %2 cards drawn").arg(cards.size()).arg(stored);
    const auto show = [](const QRectF &r) { return QDebug::toString(r); };
    const double gridTop = sceneRect(grid).top();
    const double spacing = grid->property("mainAxisSpacing").toDouble();
    for (qsizetype i = 0; i < cards.size(); ++i) {
        const auto &[name, r] = cards[i];
        if (r.left() < -0.5 || r.right() > windowWidth + 0.5 || r.width() <= 0)
            faults << name + QStringLiteral(" outside the window: ") + show(r);
        bool rests = std::abs(r.top() - gridTop) < 1;
        for (qsizetype j = 0; j < cards.size(); ++j) {
            const QRectF &other = cards[j].second;
            if (j > i && r.intersects(other))
                faults << name + QStringLiteral(" on ") + cards[j].first;
            const bool sharesAColumn = other.left() < r.right() - 1 && other.right() > r.left() + 1;
            if (j != i && sharesAColumn && std::abs(other.bottom() + spacing - r.top()) < 1)
                rests = true;
        }
        if (!rests)
            faults << QStringLiteral("a band above ") + name + u' ' + show(r);
        if (!floating)
            continue;
        for (const char *control : {"currentNodeCard", "startButton"}) {
            QQuickItem *item = ui.find(QLatin1String(control));
            if (!item || !item->isVisible() || item->width() <= 0) {
                if (!absentOk)
                    faults << QStringLiteral("%1 not shown").arg(QLatin1String(control));
            } else if (clearOfFloating && sceneRect(item).intersects(r))
                faults << QStringLiteral("%1 %2 over %3 %4").arg(QLatin1String(control), show(sceneRect(item)), name, show(r));
            else if (!QRectF(0, 0, windowWidth, ui.window.height()).contains(sceneRect(item)))
                faults << QStringLiteral("%1 outside the window").arg(QLatin1String(control));
        }
    }
    return faults.join(u'\n');
}

// Clicks the middle of `item` in the harness's window.
void clickItem(test::UiHarness &ui, QQuickItem *item)
{
    QTest::mouseClick(&ui.window, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// The dashboard page alone in a shown window 1000 x 700, with a profile and
// these cards stored.
QQuickItem *showDashboard(test::UiHarness &ui, const std::vector<DashboardWidget> &cards)
{
    ui.container.set(state::profilesProvider, std::vector<Profile>{someProfile()});
    AppSettingProps app = ui.container.read(state::appSettingProvider);
    app.dashboardWidgets = cards;
    ui.container.set(state::appSettingProvider, app);
    QQuickItem *page = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Dashboard/DashboardPage.qml")));
    if (!page)
        return nullptr;
    page->setSize(QSizeF(1000, 700));
    ui.window.show();
    return QTest::qWaitForWindowExposed(&ui.window) ? page : nullptr;
}

// The names of the editable grid's working list.
QStringList workingList(QQuickItem *grid)
{
    QStringList out;
    auto *state = grid->property("state").value<QObject *>();
    for (const QVariant &tile : state->property("tiles").toList())
        out << tile.toMap().value(QStringLiteral("name")).toString();
    return out;
}

} // namespace

class TestDashboard : public QObject {
    Q_OBJECT
private slots:
    void gridColumns_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("narrow") << 300.0 << 8;
        QTest::newRow("560") << 560.0 << 8;
        QTest::newRow("561") << 561.0 << 12;
        QTest::newRow("1000") << 1000.0 << 16;
    }
    void gridColumns()
    {
        QFETCH(double, width);
        QFETCH(int, columns);
        QCOMPARE(dash::gridColumns(width), columns);
    }

    void cardHeights()
    {
        QCOMPARE(dash::gridSpacing(1.0), 7.0);
        QCOMPARE(dash::gridSpacing(1.4), 7.0);
        QVERIFY(qFuzzyCompare(dash::gridSpacing(0.8), 6.3));
        QCOMPARE(dash::getWidgetHeight(1, 1.0, 7), 80.0);
        QCOMPARE(dash::getWidgetHeight(2, 1.0, 7), 167.0);
        QCOMPARE(dash::getWidgetHeight(0, 1.0, 7), 0.0);
    }

    void runTime_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00:00");
        QTest::newRow("just under an hour") << qint64(3'599'999) << QStringLiteral("00:59:59");
        QTest::newRow("an hour") << qint64(3'600'000) << QStringLiteral("01:00:00");
        QTest::newRow("just under 100 h") << qint64(359'999'999) << QStringLiteral("99:59:59");
        QTest::newRow("100 h saturates") << qint64(360'000'000) << QStringLiteral("99:59:59");
    }
    void runTime()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(dash::formatRunTime(ms), text);
        QCOMPARE(dash::formatRunTime(std::nullopt), QStringLiteral("00:00:00"));
    }

    void speedChart()
    {
        // No samples: zeros and a flat line at the bottom of the band.
        QCOMPARE(dash::speedText({}), QStringLiteral("↑ 0B/s   ↓ 0B/s"));
        const auto flat = dash::normalisePoints(dash::speedChartPoints({}));
        QCOMPARE(flat, (QList<QPointF>{{0, 0}, {1, 0}}));
        QVERIFY(dash::speedChartPaths(flat, 100, 50).line.endsWith(QStringLiteral("L 100.00 35.00")));

        // One sample: three points, the last at the top right.
        const std::vector<Traffic> one{Traffic{Number(1000), Number(24)}};
        const auto points = dash::normalisePoints(dash::speedChartPoints(one));
        QCOMPARE(points, (QList<QPointF>{{0, 0}, {0.5, 0}, {1, 1}}));

        // Thirty samples span x = 0 .. 31.
        std::vector<Traffic> many(30, Traffic{Number(1), Number(1)});
        const auto raw = dash::speedChartPoints(many);
        QCOMPARE(raw.size(), 32);
        QCOMPARE(raw.back().x(), 31.0);
    }

    void donut()
    {
        // Equal values: two equal arcs with two equal gaps.
        const auto even = dash::donutGeometry({1, 1}, 100, 100, 1.0);
        QCOMPARE(even.stroke, 10.0);
        QCOMPARE(even.arcs.size(), 2);
        QVERIFY(qFuzzyCompare(even.arcs[0].sweepDegrees, even.arcs[1].sweepDegrees));
        const double gap = even.arcs[1].startDegrees - (even.arcs[0].startDegrees + even.arcs[0].sweepDegrees);
        QVERIFY(qFuzzyCompare(360 - 2 * even.arcs[0].sweepDegrees, 2 * gap));
        // A larger text scale widens the ring.
        QCOMPARE(dash::donutGeometry({1, 1}, 100, 100, 1.4).stroke, 12.0);
        QVERIFY(dash::donutGeometry({0, 0}, 100, 100, 1.0).arcs.isEmpty());
        // 1 GB up and 1 KB down: an almost full upload ring and a thin but
        // whole download arc (2 px along the ring, not a hair the canvas
        // draws as a dot and a streak), with two equal gaps; so also a
        // share of zero beside any other, down to the first byte.
        for (const QList<double> &values : {QList<double>{1e9 + 1, 1e3 + 1}, QList<double>{1e12, 1}}) {
            const auto thin = dash::donutGeometry(values, 100, 100, 1.0);
            QCOMPARE(thin.arcs.size(), 2);
            const double toPixels = std::numbers::pi / 180 * thin.radius;
            QVERIFY2(std::abs(thin.arcs[1].sweepDegrees * toPixels - 2) < 1e-9, qPrintable(QString::number(thin.arcs[1].sweepDegrees)));
            const double first = thin.arcs[1].startDegrees - (thin.arcs[0].startDegrees + thin.arcs[0].sweepDegrees);
            const double second = thin.arcs[0].startDegrees + 360 - (thin.arcs[1].startDegrees + thin.arcs[1].sweepDegrees);
            QVERIFY(qFuzzyCompare(first, gap) && qFuzzyCompare(second, gap));
        }
        // Shares that are seen keep their proportion.
        const auto third = dash::donutGeometry({1, 2}, 100, 100, 1.0);
        QVERIFY(qFuzzyCompare(third.arcs[1].sweepDegrees, 2 * third.arcs[0].sweepDegrees));
        // The animation reaches its target; tiny targets show as 0.
        QCOMPARE(dash::donutInterpolate(10, 1000, 1), 1000.0);
        QVERIFY(qFuzzyCompare(dash::donutInterpolate(10, 1000, 0.5), 100.0));
        QCOMPARE(dash::donutInterpolate(10, 0.05, 1), 0.0);
    }

    void countryFlag()
    {
        QCOMPARE(dash::countryFlag(QStringLiteral("de")), dash::countryFlag(QStringLiteral("DE")));
        QCOMPARE(dash::countryFlag(QStringLiteral("DE")), QStringLiteral("🇩🇪"));
        QCOMPARE(dash::countryFlag(QStringLiteral("x")), QStringLiteral("X"));
        QCOMPARE(dash::countryFlag(QStringLiteral("usa")), QStringLiteral("USA"));
    }

    void currentNode_data()
    {
        // None: an invalid QVariant.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("current");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<bool>("groupsKnown");
        QTest::addColumn<QString>("text");
        const QVariant none;
        const auto name = [](const char *n) { return QVariant(QString::fromUtf8(n)); };
        QTest::newRow("automatic") << name("Automatic") << name("Automatic") << QStringLiteral("A") << true
                                   << QStringLiteral("Automatic → A");
        QTest::newRow("automatic, none") << name("Automatic") << none << QString() << true
                                         << QStringLiteral("Automatic → Not selected");
        QTest::newRow("resolved") << none << name("") << QStringLiteral("B") << true << QStringLiteral("B");
        QTest::newRow("current") << none << name("C") << QStringLiteral("B") << true << QStringLiteral("C");
        QTest::newRow("none") << none << none << QString() << true << QStringLiteral("Not selected");
        // Before the core's groups: what the profile keeps, never "Not selected".
        QTest::newRow("stored, before the groups") << name("D") << none << QString() << false << QStringLiteral("D");
        QTest::newRow("nothing stored, before the groups") << none << none << QString() << false << QString();
        QTest::newRow("automatic, before the groups") << name("Automatic") << none << QString() << false << QString();
    }
    void currentNode()
    {
        QFETCH(QVariant, stored);
        QFETCH(QVariant, current);
        QFETCH(QString, resolved);
        QFETCH(bool, groupsKnown);
        QFETCH(QString, text);
        const auto optional = [](const QVariant &v) {
            return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
        };
        QCOMPARE(dash::currentNodeText(optional(stored), optional(current), resolved, groupsKnown), text);
    }

    void residentMemory()
    {
        const auto rss = dash::residentMemoryBytes();
        QVERIFY(rss && *rss > 1024 * 1024);
        QVERIFY(!dash::residentMemoryBytes(QStringLiteral("/nonexistent/status")));
    }

    // The stored list decides what shows; a card this system never shows is
    // neither shown nor offered; an empty edit stores nothing.
    void editModeStores()
    {
        test::UiHarness ui;
        AppSettingProps app = ui.container.read(state::appSettingProvider);
        app.dashboardWidgets = {DashboardWidget::vpnButton, DashboardWidget::networkSpeed, DashboardWidget::memoryInfo};
        ui.container.set(state::appSettingProvider, app);
        DashboardViewModel vm;
        vm.attach(&ui.context);
        const auto names = [](const QVariantList &list) {
            QStringList out;
            for (const QVariant &w : list)
                out.append(w.toMap().value(QStringLiteral("name")).toString());
            return out;
        };
        QCOMPARE(names(vm.widgets()), (QStringList{QStringLiteral("networkSpeed"), QStringLiteral("memoryInfo")}));
        QVERIFY(!names(vm.addableWidgets()).contains(QStringLiteral("vpnButton")));
        QVERIFY(names(vm.addableWidgets()).contains(QStringLiteral("tunButton")));

        QVERIFY(vm.saveWidgets({QStringLiteral("memoryInfo"), QStringLiteral("networkSpeed")}));
        QCOMPARE(ui.container.read(state::appSettingProvider).dashboardWidgets,
                 (std::vector<DashboardWidget>{DashboardWidget::memoryInfo, DashboardWidget::networkSpeed}));
        QVERIFY(!vm.saveWidgets({}));
        QCOMPARE(ui.container.read(state::appSettingProvider).dashboardWidgets.size(), size_t(2));

        QVERIFY(vm.addWidget(names(vm.widgets()), QStringLiteral("tunButton")));
        QCOMPARE(names(vm.widgets()).back(), QStringLiteral("tunButton"));
        // Added to an edit the user emptied: that card alone, not the stored
        // cards back.
        QVERIFY(vm.addWidget({}, QStringLiteral("intranetIp")));
        QCOMPARE(names(vm.widgets()), QStringList{QStringLiteral("intranetIp")});
        QVERIFY(!vm.addWidget({}, QStringLiteral("noSuchCard")));
        // Every card shown: nothing left to add.
        QStringList all;
        for (DashboardWidget w : enumValues<DashboardWidget>())
            all.append(enumName(w));
        vm.saveWidgets(all);
        QVERIFY(vm.addableWidgets().isEmpty());
    }

    // At a later start the card waits for the core's groups: the node the
    // profile keeps at once, no "Not selected" before the core has answered;
    // an answer that chose nothing says so.
    void currentNodeBeforeTheCoreAnswers()
    {
        test::UiHarness ui;
        Profile kept = someProfile();
        kept.selectedMap.insert(QStringLiteral("Proxy"), QStringLiteral("n1"));
        Profile bare = someProfile();
        bare.id = 2;
        ui.container.set(state::profilesProvider, std::vector<Profile>{kept, bare});
        ui.container.set(state::currentProfileIdProvider, std::optional<qint64>(1));
        // As the program starts: the core on its way.
        ui.container.set(state::coreStatusProvider, CoreStatus::connecting);
        DashboardViewModel vm;
        HeldSwitch held;
        vm.attach(&ui.context, held.fn());
        QCOMPARE(vm.currentNode(), QStringLiteral("n1"));
        Proxy n1;
        n1.name = QStringLiteral("n1");
        n1.type = QStringLiteral("Http");
        Group proxy;
        proxy.name = QStringLiteral("Proxy");
        proxy.type = GroupType::Selector;
        proxy.all = {n1};
        ui.container.set(state::groupsProvider, std::vector<Group>{proxy});
        QCOMPARE(vm.currentNode(), QStringLiteral("n1"));

        // A profile that keeps no choice: nothing until the core answers.
        ui.container.set(state::groupsProvider, std::vector<Group>{});
        ui.container.set(state::currentProfileIdProvider, std::optional<qint64>(2));
        QCOMPARE(vm.currentNode(), QString());
        Group global;
        global.name = QStringLiteral("GLOBAL");
        global.type = GroupType::Selector;
        global.all = {n1};
        ui.container.set(state::groupsProvider, std::vector<Group>{global});
        QCOMPARE(vm.currentNode(), msg::quorvelCurrentNodeNone());
        // The card names the node of "Proxy" only: group names are matched
        // as the core matches them, so "PROXY" is another group.
        Group upper = proxy;
        upper.name = QStringLiteral("PROXY");
        upper.now = QStringLiteral("n1");
        ui.container.set(state::groupsProvider, std::vector<Group>{global, upper});
        QCOMPARE(vm.currentNode(), msg::quorvelCurrentNodeNone());
    }

    // A core that never lists its groups ends the wait too: a fetch that
    // gives up, or a core that does not start, reads as nothing chosen. A
    // core started again (after an earlier one had given up) waits anew.
    void currentNodeWhenTheCoreNeverAnswers_data()
    {
        QTest::addColumn<QVariant>("stored"); // none: an invalid QVariant
        QTest::addColumn<QString>("faults");
        QTest::addColumn<QString>("text");
        const QString none = msg::quorvelCurrentNodeNone();
        for (const char *faults : {"refuse:getProxies", "exit-at-once"}) {
            QTest::addRow("kept node, %s", faults) << QVariant(QStringLiteral("n1")) << QString::fromLatin1(faults)
                                                   << none;
            QTest::addRow("automatic, %s", faults) << QVariant(QStringLiteral("Automatic"))
                                                   << QString::fromLatin1(faults)
                                                   << msg::quorvelCurrentNodeAutomatic(none);
            QTest::addRow("nothing kept, %s", faults) << QVariant() << QString::fromLatin1(faults) << none;
        }
    }
    void currentNodeWhenTheCoreNeverAnswers()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, faults);
        QFETCH(QString, text);
        test::UiHarness ui;
        QTemporaryDir dir;
        AppDatabase db(dir.filePath(QStringLiteral("database.sqlite")));
        Profile profile = someProfile();
        if (stored.isValid())
            profile.selectedMap.insert(QStringLiteral("Proxy"), stored.toString());
        test::runTask(db.profiles().put(profile));
        state::DbProviders providers(ui.container, db);
        QTRY_COMPARE(ui.container.read(state::profilesProvider).size(), size_t(1));
        ui.container.set(state::currentProfileIdProvider, std::optional<qint64>(1));
        // An earlier core's fetch had given up.
        ui.container.set(state::groupsSettledProvider, true);
        DashboardViewModel vm;
        HeldSwitch held;
        vm.attach(&ui.context, held.fn());
        QCOMPARE(vm.currentNode(), text);

        test::CoreFixture fixture(faults);
        CoreAction core(ui.container, *fixture.facade);
        auto connecting = core.connectCore();
        // While the new core comes up: what the profile keeps, if a node.
        const QString waiting = stored.isValid() && stored.toString() != QLatin1String("Automatic")
            ? stored.toString()
            : QString();
        QTRY_COMPARE(vm.currentNode(), waiting);
        // A core that exits at once has still started, as far as the
        // connection can tell.
        QVERIFY(test::runTask(std::move(connecting), std::chrono::seconds(20)).isSuccess());
        QCOMPARE(vm.currentNode(), waiting);
        if (faults == QLatin1String("exit-at-once")) {
            // Its end, marked as the core's watcher marks it.
            QTRY_VERIFY_WITH_TIMEOUT(!fixture.listener.crashes.empty(), 20000);
            ui.container.set(state::coreStatusProvider, CoreStatus::disconnected);
        } else {
            state::ProxiesAction proxies(ui.container, providers, *fixture.facade);
            test::runTask(proxies.updateGroups(), std::chrono::seconds(20));
            QVERIFY(ui.container.read(state::groupsProvider).empty());
            QCOMPARE(ui.container.read(state::coreStatusProvider), CoreStatus::connected);
        }
        QCOMPARE(vm.currentNode(), text);
    }

    // Switched to a profile without a "Proxy" group while connected, the
    // card follows the running groups: no node, not the group's own name.
    void currentNodeFollowsTheProfileSwitch()
    {
        test::UiHarness ui;
        Profile managed = someProfile();
        managed.id = -1;
        managed.selectedMap.insert(QStringLiteral("Proxy"), QStringLiteral("Automatic"));
        Profile local = someProfile();
        local.id = 2;
        ui.container.set(state::profilesProvider, std::vector<Profile>{managed, local});
        ui.container.set(state::currentProfileIdProvider, std::optional<qint64>(-1));
        const auto node = [](const char *name) {
            Proxy p;
            p.name = QString::fromLatin1(name);
            p.type = QStringLiteral("Http");
            return p;
        };
        const auto group = [](const char *name, GroupType type, std::vector<Proxy> all, const char *now) {
            Group g;
            g.name = QString::fromLatin1(name);
            g.type = type;
            g.all = std::move(all);
            g.now = QString::fromLatin1(now);
            return g;
        };
        Proxy automatic;
        automatic.name = QStringLiteral("Automatic");
        automatic.type = QStringLiteral("URLTest");
        ui.container.set(state::groupsProvider,
                         std::vector<Group>{group("Proxy", GroupType::Selector, {automatic, node("m1")}, "Automatic"),
                                            group("Automatic", GroupType::URLTest, {node("m1")}, "m1")});
        DashboardViewModel vm;
        HeldSwitch held;
        vm.attach(&ui.context, held.fn());
        QCOMPARE(vm.currentNode(), msg::quorvelCurrentNodeAutomatic(QStringLiteral("m1")));

        // The switch, then the core's groups of the other profile.
        ui.container.set(state::currentProfileIdProvider, std::optional<qint64>(2));
        ui.container.set(state::groupsProvider,
                         std::vector<Group>{group("Select", GroupType::Selector, {node("b1")}, "b1")});
        QCOMPARE(vm.currentNode(), msg::quorvelCurrentNodeNone());
        // Back: the managed groups again.
        ui.container.set(state::currentProfileIdProvider, std::optional<qint64>(-1));
        ui.container.set(state::groupsProvider,
                         std::vector<Group>{group("Proxy", GroupType::Selector, {automatic, node("m1")}, "Automatic"),
                                            group("Automatic", GroupType::URLTest, {node("m1")}, "m1")});
        QCOMPARE(vm.currentNode(), msg::quorvelCurrentNodeAutomatic(QStringLiteral("m1")));
        // A "Proxy" group that has chosen nothing resolves to no node.
        ui.container.set(state::groupsProvider,
                         std::vector<Group>{group("Proxy", GroupType::Selector, {automatic}, ""),
                                            group("Automatic", GroupType::URLTest, {}, "")});
        QCOMPARE(vm.currentNode(), msg::quorvelCurrentNodeAutomatic(msg::quorvelCurrentNodeNone()));
    }

    // The label's priority, the run time, and one switch at a time.
    void startButton()
    {
        test::UiHarness ui;
        ui.container.set(state::profilesProvider, std::vector<Profile>{someProfile()});
        HeldSwitch held;
        DashboardViewModel vm;
        vm.attach(&ui.context, held.fn());
        QVERIFY(vm.hasProfiles());
        QCOMPARE(vm.startLabel(), QStringLiteral("connect"));

        vm.toggleStart();
        vm.toggleStart(); // while switching: nothing
        QCOMPARE(held.calls, 1);
        QVERIFY(held.lastTarget);
        QVERIFY(vm.isSwitching());
        // The run time shows as soon as the start has one, the spinner
        // still beside it.
        ui.container.set(state::runTimeProvider, std::optional<qint64>(3'600'000));
        QVERIFY(vm.isStart());
        QCOMPARE(vm.startLabel(), QStringLiteral("runtime"));
        QVERIFY(vm.isSwitching());
        emit held.release();
        QTRY_VERIFY(!vm.isSwitching());
        QVERIFY(vm.isStart());
        QCOMPARE(vm.startLabel(), QStringLiteral("runtime"));
        QCOMPARE(vm.runTimeText(), QStringLiteral("01:00:00"));

        // Stopping returns the label to "Connect" at once.
        ui.container.set(state::runTimeProvider, std::optional<qint64>());
        QCOMPARE(vm.startLabel(), QStringLiteral("connect"));
    }

    // The texts that tick every second stop following their ticks while the
    // window is hidden (to the tray) or minimised, and catch up when it shows
    // again; a window not shown yet still gets them.
    void secondTextsWaitWhileTheWindowIsHidden()
    {
        test::UiHarness ui;
        ui.container.set(state::profilesProvider, std::vector<Profile>{someProfile()});
        ui.container.set(state::runTimeProvider, std::optional<qint64>(1'000));
        QVERIFY2(ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Dashboard/DashboardPage.qml"))),
                 qPrintable(ui.warningText()));
        DashboardViewModel *vm = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((vm = ui.find<DashboardViewModel>(QStringLiteral("dashboardModel"))), 20000);
        QVERIFY(vm->shown());
        QCOMPARE(vm->runTimeText(), QStringLiteral("00:00:01"));

        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        ui.container.set(state::runTimeProvider, std::optional<qint64>(2'000));
        QCOMPARE(vm->runTimeText(), QStringLiteral("00:00:02"));

        const struct {
            const char *how;
            std::function<void()> away;
        } cases[] = {
            {"hidden", [&] { ui.window.hide(); }},
            {"minimised", [&] { ui.window.showMinimized(); }},
        };
        qint64 ms = 2'000;
        for (const auto &c : cases) {
            c.away();
            QTRY_VERIFY2(!vm->shown(), c.how);
            QSignalSpy ticks(vm, &DashboardViewModel::runTimeChanged);
            QSignalSpy speeds(vm, &DashboardViewModel::totalsChanged);
            const QString before = vm->runTimeText();
            ms += 60'000;
            ui.container.set(state::runTimeProvider, std::optional<qint64>(ms));
            ui.container.set(state::totalTrafficProvider, Traffic{Number(ms), Number(ms)});
            QCOMPARE(ticks.count(), 0);
            QCOMPARE(speeds.count(), 0);
            QCOMPARE(vm->runTimeText(), before);

            ui.window.showNormal();
            QTRY_VERIFY2(vm->shown(), c.how);
            QCOMPARE(vm->runTimeText(), dash::formatRunTime(ms));
            QCOMPARE(vm->totalUp(), double(ms));
        }
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The switch cards and the mode write their field once; the view model
    // follows a change made elsewhere.
    void switchesAndMode()
    {
        test::UiHarness ui;
        DashboardViewModel vm;
        vm.attach(&ui.context);
        int writes = 0;
        auto sub = ui.container.listen(state::patchClashConfigProvider, [&](const auto &) { ++writes; });
        const Tun before = ui.container.read(state::patchClashConfigProvider).tun;
        vm.setTun(!before.enable);
        vm.setTun(!before.enable);
        QCOMPARE(writes, 1);
        QCOMPARE(vm.tunEnable(), !before.enable);
        Tun after = ui.container.read(state::patchClashConfigProvider).tun;
        after.enable = before.enable;
        QCOMPARE(after, before);

        vm.setSystemProxy(!vm.systemProxy());
        QCOMPARE(vm.systemProxy(), ui.container.read(state::networkSettingProvider).systemProxy);

        vm.setMode(QStringLiteral("global"));
        QCOMPARE(ui.container.read(state::patchClashConfigProvider).mode, Mode::global);
        ui.container.updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
            p.mode = Mode::direct;
            return p;
        });
        QCOMPARE(vm.mode(), QStringLiteral("direct"));
    }

    void detectionStates()
    {
        test::UiHarness ui;
        DashboardViewModel vm;
        vm.attach(&ui.context);
        // Behind the first start's disclaimer the mark stands still; while
        // the start-up runs and once it is through it turns.
        ui.container.updateIfChanged(state::appSettingProvider, [](AppSettingProps app) {
            app.disclaimerAccepted = false;
            return app;
        });
        ui.container.set(state::initProvider, false);
        ui.container.set(state::networkDetectionProvider, NetworkDetectionState{true, std::nullopt});
        QVERIFY(vm.detectionLoading());
        QVERIFY(!vm.detectionTurning());
        ui.container.updateIfChanged(state::appSettingProvider, [](AppSettingProps app) {
            app.disclaimerAccepted = true;
            return app;
        });
        QVERIFY(vm.detectionTurning());
        ui.container.set(state::initProvider, true);
        QVERIFY(vm.detectionTurning());
        QVERIFY(vm.ip().isEmpty());
        ui.container.set(state::networkDetectionProvider,
                         NetworkDetectionState{false, IpInfo{QStringLiteral("203.0.113.9"), QStringLiteral("jp")}});
        QCOMPARE(vm.ip(), QStringLiteral("203.0.113.9"));
        QCOMPARE(vm.flag(), QStringLiteral("🇯🇵"));
        QVERIFY(!vm.detectionTurning());
        ui.container.set(state::localIpProvider, std::optional<QString>(QString()));
        QCOMPARE(vm.localIp(), QVariant(QString()));
        ui.container.set(state::localIpProvider, std::optional<QString>());
        QVERIFY(!vm.localIp().isValid());
    }

    // A first start holds "connecting" behind the disclaimer; the spinner
    // turns only once the core is really being reached.
    void coreConnecting()
    {
        test::UiHarness ui;
        DashboardViewModel vm;
        vm.attach(&ui.context);
        ui.container.set(state::coreStatusProvider, CoreStatus::connecting);
        ui.container.updateIfChanged(state::appSettingProvider, [](AppSettingProps app) {
            app.disclaimerAccepted = false;
            return app;
        });
        QCOMPARE(vm.coreStatus(), QStringLiteral("connecting"));
        QVERIFY(!vm.coreConnecting());
        ui.container.updateIfChanged(state::appSettingProvider, [](AppSettingProps app) {
            app.disclaimerAccepted = true;
            return app;
        });
        QVERIFY(vm.coreConnecting());
        ui.container.set(state::coreStatusProvider, CoreStatus::connected);
        QVERIFY(!vm.coreConnecting());
    }

    // Every 2 s after the last measurement; nothing more once the card is gone.
    void memoryPollingStops()
    {
        ManualTimerSource clock;
        ScopedTimerSource installed(clock);
        test::UiHarness ui;
        auto card = std::make_unique<MemoryCardModel>();
        card->attach(&ui.context);
        QCOMPARE(card->measurements(), 1);
        QVERIFY(MemoryCardModel::lastBytes() > 0);
        QCOMPARE(clock.pendingCount(), 1);
        clock.advance(std::chrono::seconds(2));
        QCOMPARE(card->measurements(), 2);
        card.reset();
        QCOMPARE(clock.pendingCount(), 0);
    }

    // A core reply that is no memory figure counts as none that time: the
    // card shows the program's own memory and goes on measuring.
    void memoryKeepsMeasuringAfterABadReply()
    {
        test::CoreFixture core(QStringLiteral("deep:getMemory=4"));
        QCOMPARE(test::runTask(core.facade->coreStart()), QString());
        QVERIFY(test::runTask(core.facade->coreInit(1)));
        test::UiHarness ui;
        ui.container.setService<CoreFacade>(core.facade.get());
        QStringList logs;
        AppLogger::instance().setSink([&logs](const Log &l) { logs << l.payload; });
        auto card = std::make_unique<MemoryCardModel>();
        card->attach(&ui.context);
        QTRY_COMPARE(card->measurements(), 1);
        QVERIFY(MemoryCardModel::lastBytes() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(card->measurements(), 2, 10000);
        AppLogger::instance().setSink({});
        QVERIFY(!logs.filter(QStringLiteral("Reading the core's memory failed")).isEmpty());
        card.reset();
        ui.container.setService<CoreFacade>(nullptr);
    }

    // The page loads with its cards at a dashboard width.
    void pageLoads()
    {
        test::UiHarness ui;
        ui.container.set(state::profilesProvider, std::vector<Profile>{someProfile()});
        AppSettingProps app = ui.container.read(state::appSettingProvider);
        QStringList all;
        std::vector<DashboardWidget> every;
        for (DashboardWidget w : enumValues<DashboardWidget>())
            every.push_back(w);
        app.dashboardWidgets = every;
        ui.container.set(state::appSettingProvider, app);
        QQuickItem *page = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Dashboard/DashboardPage.qml")));
        QVERIFY2(page, qPrintable(ui.warningText()));
        page->setSize(QSizeF(1000, 700));
        QTRY_VERIFY(ui.find(QStringLiteral("card_memoryInfo")));
        QVERIFY(!ui.find(QStringLiteral("card_vpnButton")));
        QQuickItem *chart = ui.find(QStringLiteral("speedLineChart"));
        QVERIFY(chart);
        QVERIFY2(QByteArray(chart->metaObject()->className()).startsWith("SpeedLineChart"), chart->metaObject()->className());
        QVERIFY(ui.find(QStringLiteral("startButton"))->isVisible());
        QTRY_VERIFY(ui.find(QStringLiteral("card_trafficUsage"))->height() > 100);

        // The local address card: the loader only while the address is
        // unknown (the two cross-fade); a machine without network says so.
        QQuickItem *localIp = ui.find(QStringLiteral("localIpValue"));
        QVERIFY(localIp);
        ui.container.set(state::localIpProvider, std::optional<QString>());
        QTRY_VERIFY(!localIp->isVisible());
        ui.container.set(state::localIpProvider, std::optional<QString>(QString()));
        QTRY_VERIFY(localIp->isVisible());
        QCOMPARE(localIp->property("text").toString(), QStringLiteral("noNetwork"));
        ui.container.set(state::localIpProvider, std::optional<QString>(QStringLiteral("192.168.1.20")));
        QCOMPARE(localIp->property("text").toString(), QStringLiteral("192.168.1.20"));

        // A check that found nothing says so in the interface's language.
        QQuickItem *detection = ui.find(QStringLiteral("detectionValue"));
        QVERIFY(detection);
        ui.container.set(state::networkDetectionProvider, NetworkDetectionState{true, std::nullopt});
        QTRY_VERIFY(!detection->isVisible());
        ui.container.set(state::networkDetectionProvider, NetworkDetectionState{false, std::nullopt});
        QTRY_VERIFY(detection->isVisible());
        QCOMPARE(detection->property("text").toString(), QStringLiteral("delayTimeout"));

        // No traffic yet: two equal halves; 1 GB up and 1 KB down: an
        // almost full upload ring and a thin download arc.
        QQuickItem *donut = ui.find(QStringLiteral("trafficDonut"));
        QVERIFY(donut);
        // The donut's row keeps 12 above and below it: to the header and to
        // the amounts.
        QQuickItem *donutRow = ui.find(QStringLiteral("trafficDonutRow"));
        QQuickItem *amounts = ui.find(QStringLiteral("trafficAmounts"));
        QVERIFY(donutRow && amounts);
        const auto sceneBox = [](QQuickItem *item) { return item->mapRectToScene(item->boundingRect()); };
        QCOMPARE(sceneBox(amounts).top() - sceneBox(donutRow).bottom(), 12.0);
        QVERIFY(sceneBox(donut).height() > 0 && sceneBox(donut).height() <= sceneBox(donutRow).height());
        const auto sweeps = [donut] {
            QList<double> out;
            for (const QVariant &arc : donut->property("geometry").toMap().value(QStringLiteral("arcs")).toList())
                out << arc.toMap().value(QStringLiteral("sweep")).toDouble();
            return out;
        };
        QCOMPARE(sweeps().size(), 2);
        QVERIFY2(sweeps()[0] > 90 && qFuzzyCompare(sweeps()[0], sweeps()[1]),
                 qPrintable(QStringLiteral("%1 %2").arg(sweeps()[0]).arg(sweeps()[1])));
        ui.container.set(state::totalTrafficProvider, Traffic{Number(1 << 30), Number(1024)});
        QTRY_VERIFY(sweeps().size() == 2 && sweeps()[1] > 0 && sweeps()[0] > 20 * sweeps()[1]);

        // The switches' handles lie flat in the window's first frame and are
        // raised (their shadows drawn into layers) once it is on the screen.
        QQuickItem *toggle = ui.find(QStringLiteral("cardSwitch"));
        QVERIFY(toggle);
        auto *indicator = toggle->property("indicator").value<QQuickItem *>();
        QVERIFY(indicator);
        const auto layered = [indicator] {
            const QList<QQuickItem *> parts = indicator->childItems();
            return std::any_of(parts.begin(), parts.end(),
                               [](QQuickItem *part) { return QQmlProperty::read(part, QStringLiteral("layer.enabled")).toBool(); });
        };
        QVERIFY(!layered());
        ui::noteFirstFrameShown(&ui.engine);
        QVERIFY(layered());
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // In edit mode, and in the add sheet, a card looks as it does on the
    // dashboard (its switch not dimmed) but takes no input: a press on its
    // switch changes nothing.
    void editedAndAddedCardsTakeNoInput()
    {
        test::UiHarness ui;
        ui.container.set(state::profilesProvider, std::vector<Profile>{someProfile()});
        AppSettingProps app = ui.container.read(state::appSettingProvider);
        app.dashboardWidgets.clear();
        for (DashboardWidget w : enumValues<DashboardWidget>())
            if (w != DashboardWidget::tunButton)
                app.dashboardWidgets.push_back(w);
        ui.container.set(state::appSettingProvider, app);
        QQuickItem *page = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Dashboard/DashboardPage.qml")));
        QVERIFY2(page, qPrintable(ui.warningText()));
        page->setSize(QSizeF(1000, 700));
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        const auto click = [&ui](QQuickItem *item) {
            QTest::mouseClick(&ui.window, Qt::LeftButton, {},
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        QTRY_VERIFY(ui.find(QStringLiteral("edit-icon")) && ui.find(QStringLiteral("edit-icon"))->isVisible());
        click(ui.find(QStringLiteral("edit-icon")));
        QQuickItem *grid = nullptr;
        QTRY_VERIFY((grid = ui.find(QStringLiteral("editableGrid"))) && grid->isVisible());
        QQuickItem *edited = nullptr;
        QTRY_VERIFY((edited = qobject_cast<QQuickItem *>(test::UiHarness::findIn(grid, QStringLiteral("card_systemProxyButton"))))
                    && edited->height() > 0);
        auto *editedSwitch = qobject_cast<QQuickItem *>(test::UiHarness::findIn(edited, QStringLiteral("cardSwitch")));
        QVERIFY(editedSwitch);
        QVERIFY(editedSwitch->isEnabled());
        const bool proxyBefore = ui.container.read(state::networkSettingProvider).systemProxy;
        QTRY_VERIFY(QRectF(0, 0, ui.window.width(), ui.window.height())
                        .contains(editedSwitch->mapRectToScene(QRectF(0, 0, editedSwitch->width(), editedSwitch->height()))));
        click(editedSwitch);
        QCOMPARE(ui.container.read(state::networkSettingProvider).systemProxy, proxyBefore);

        QTRY_VERIFY(ui.find(QStringLiteral("addWidgetButton")) && ui.find(QStringLiteral("addWidgetButton"))->isVisible());
        click(ui.find(QStringLiteral("addWidgetButton")));
        QQuickItem *cover = nullptr;
        QTRY_VERIFY((cover = ui.find(QStringLiteral("addPreviewCover_tunButton"))) && cover->isVisible());
        auto *toggle = qobject_cast<QQuickItem *>(test::UiHarness::findIn(cover->parentItem(), QStringLiteral("cardSwitch")));
        QVERIFY(toggle);
        QVERIFY(toggle->isEnabled());
        const bool before = ui.container.read(state::patchClashConfigProvider).tun.enable;
        // The sheet has come in: the switch lies inside the window.
        QTRY_VERIFY(QRectF(0, 0, ui.window.width(), ui.window.height())
                        .contains(toggle->mapRectToScene(QRectF(0, 0, toggle->width(), toggle->height()))));
        click(toggle);
        QCOMPARE(toggle->property("checked").toBool(), before);
        QCOMPARE(ui.container.read(state::patchClashConfigProvider).tun.enable, before);
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // Every card removed in edit mode stores nothing (the last cards stay
    // stored); a card added from the add sheet then is the only one, stored
    // and shown, and leaves the sheet, which stays open.
    void addAfterRemovingEveryCard()
    {
        test::UiHarness ui;
        QQuickItem *page = showDashboard(ui, {DashboardWidget::networkSpeed, DashboardWidget::memoryInfo});
        QVERIFY2(page, qPrintable(ui.warningText()));
        QTRY_VERIFY(ui.find(QStringLiteral("edit-icon")) && ui.find(QStringLiteral("edit-icon"))->isVisible());
        clickItem(ui, ui.find(QStringLiteral("edit-icon")));
        QQuickItem *grid = nullptr;
        QTRY_VERIFY((grid = ui.find(QStringLiteral("editableGrid"))) && grid->isVisible());
        std::vector<DashboardWidget> lastStored;
        for (int left = 2; left > 0; --left) {
            QQuickItem *badge = nullptr;
            QTRY_VERIFY((badge = ui.find(QStringLiteral("closeBadge"))) && badge->isVisible() && badge->isEnabled());
            clickItem(ui, badge);
            QTRY_COMPARE(workingList(grid).size(), left - 1);
            if (left == 2) {
                QTRY_COMPARE(ui.container.read(state::appSettingProvider).dashboardWidgets.size(), size_t(1));
                lastStored = ui.container.read(state::appSettingProvider).dashboardWidgets;
            }
        }
        QTRY_VERIFY(!grid->property("state").value<QObject *>()->property("animating").toBool());
        QCOMPARE(ui.container.read(state::appSettingProvider).dashboardWidgets, lastStored);

        QQuickItem *add = ui.find(QStringLiteral("addWidgetButton"));
        QVERIFY(add && add->isVisible());
        clickItem(ui, add);
        QQuickItem *plus = nullptr;
        QTRY_VERIFY((plus = ui.find(QStringLiteral("addWidget_quorvelAccount"))) && plus->isVisible());
        QTRY_VERIFY(QRectF(0, 0, ui.window.width(), ui.window.height()).contains(sceneRect(plus)));
        clickItem(ui, plus);
        QTRY_COMPARE(ui.container.read(state::appSettingProvider).dashboardWidgets,
                     std::vector<DashboardWidget>{DashboardWidget::quorvelAccount});
        QTRY_COMPARE(workingList(grid), QStringList{QStringLiteral("quorvelAccount")});
        QTRY_VERIFY(ui.findAll(QStringLiteral("addWidget_quorvelAccount")).isEmpty());
        QVERIFY(ui.find(QStringLiteral("addWidget_memoryInfo"))->isVisible());
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The core status button: while connecting the filled button's own
    // colours with its indicator, and a press does nothing; the indicator
    // turns while the core is being reached, and behind the first start's
    // disclaimer (which holds "connecting") stands still as a drawn ring,
    // so the waiting window draws nothing that moves. Otherwise a press
    // asks the question for the status, and only a confirmation restarts.
    void coreStatusAndRestart()
    {
        test::UiHarness ui;
        ui.container.set(state::coreStatusProvider, CoreStatus::connecting);
        state::updateAppSettings(ui.container, [](AppSettingProps app) {
            app.disclaimerAccepted = false;
            return app;
        });
        QQuickItem *page = showDashboard(ui, {DashboardWidget::memoryInfo});
        QVERIFY2(page, qPrintable(ui.warningText()));
        ui.global.setDialogs(std::make_shared<QmlDialogPresenter>(&ui.engine, ui.window.contentItem(), nullptr));
        auto *vm = ui.find<DashboardViewModel>(QStringLiteral("dashboardModel"));
        QVERIFY(vm);
        int restarts = 0;
        vm->attach(&ui.context, {}, [&restarts]() -> QCoro::Task<Result<void>> {
            ++restarts;
            co_return Result<void>::success();
        });

        QQuickItem *button = nullptr;
        QTRY_VERIFY((button = ui.find(QStringLiteral("coreStatusFill"))) && button->isVisible());
        QQuickItem *plain = ui.loadText("import Quorvel.Controls\nFilledButton {}");
        QVERIFY(plain);
        plain->setVisible(false);
        QCOMPARE(button->property("containerColor").value<QColor>(), plain->property("containerColor").value<QColor>());
        QCOMPARE(button->property("labelColor").value<QColor>(), plain->property("labelColor").value<QColor>());
        QQuickItem *progress = ui.find(QStringLiteral("coreStatusProgress"));
        QVERIFY(progress && progress->isVisible());
        QVERIFY(!progress->property("running").toBool());
        QQuickItem *still = ui.find(QStringLiteral("coreStatusStill"));
        QVERIFY(still && still->isVisible());
        QCOMPARE(still->width(), progress->width() - 4);
        QVERIFY(still->width() > 0);
        const qreal width = button->width();
        state::updateAppSettings(ui.container, [](AppSettingProps app) {
            app.disclaimerAccepted = true;
            return app;
        });
        QTRY_VERIFY(progress->property("running").toBool());
        QTRY_VERIFY(!ui.find(QStringLiteral("coreStatusStill")));
        QCOMPARE(button->width(), width);
        clickItem(ui, button);
        QCoreApplication::processEvents();
        QVERIFY(!ui.find<QObject>(QStringLiteral("messageDialog")));

        const auto ask = [&](const QString &question) -> QObject * {
            clickItem(ui, button);
            QObject *dialog = nullptr;
            if (!QTest::qWaitFor([&] { return (dialog = ui.find<QObject>(QStringLiteral("messageDialog"))) && dialog->property("opened").toBool(); }))
                return nullptr;
            const QString text = ui.find(QStringLiteral("messageDialogText"))->property("text").toString();
            return text == question ? dialog : nullptr;
        };
        // Answers with that button; true once the dialog is gone.
        const auto answer = [&](QObject *dialog, const char *buttonName) {
            QPointer<QObject> open(dialog);
            QQuickItem *choice = ui.find(QLatin1String(buttonName));
            if (!choice)
                return false;
            clickItem(ui, choice);
            return QTest::qWaitFor([&] { return !open; });
        };
        const struct {
            CoreStatus status;
            QString question;
        } statuses[] = {{CoreStatus::connected, msg::forceRestartCoreTip()},
                        {CoreStatus::disconnected, msg::restartCoreTip()}};
        for (const auto &[status, question] : statuses) {
            ui.container.set(state::coreStatusProvider, status);
            QTRY_VERIFY(!progress->isVisible());
            QObject *dialog = ask(question);
            QVERIFY2(dialog, qPrintable(question));
            QVERIFY(answer(dialog, "messageDialogCancel"));
            QCOMPARE(restarts, 0);
        }
        QObject *dialog = ask(msg::restartCoreTip());
        QVERIFY(dialog);
        QVERIFY(answer(dialog, "messageDialogConfirm"));
        QTRY_COMPARE(restarts, 1);
    }

    // The start button: absent without profiles, there with the first; on
    // an excluded network it reads "Suspended...", its label cross-fading
    // from "Connect" while the icon beside it stays.
    void startButtonInThePage()
    {
        const auto unload = qScopeGuard([] { Messages::unload(); });
        test::UiHarness ui;
        LanguageSwitch language;
        language.setSystemLanguages([] { return QStringList{QStringLiteral("en-US")}; });
        language.attach(&ui.context, &ui.engine);
        QQuickItem *page = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Dashboard/DashboardPage.qml")));
        QVERIFY2(page, qPrintable(ui.warningText()));
        page->setSize(QSizeF(800, 600));
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QQuickItem *start = ui.find(QStringLiteral("startButton"));
        QVERIFY(start);
        QVERIFY(!start->isVisible());
        QCOMPARE(start->width(), 0.0);
        ui.container.set(state::profilesProvider, std::vector<Profile>{someProfile()});
        QTRY_VERIFY(start->isVisible() && start->width() >= 56);
        QQuickItem *connect = nullptr;
        QTRY_VERIFY((connect = ui.find(QStringLiteral("connect"))) && connect->isVisible());
        QCOMPARE(connect->property("text").toString(), Messages::text(QStringLiteral("connect")));

        // The icon and everything around it keep their opacity throughout.
        QQuickItem *icon = ui.find(QStringLiteral("playPauseIcon"));
        QVERIFY(icon && icon->isVisible());
        int iconFades = 0;
        for (QQuickItem *up = icon; up && up != start; up = up->parentItem())
            QObject::connect(up, &QQuickItem::opacityChanged, up, [&iconFades] { ++iconFades; });
        ui.container.set(state::excludeSSIDsProvider, std::vector<QString>{QStringLiteral("Cafe")});
        ui.container.set(state::currentSSIDProvider, std::optional<QString>(QStringLiteral("Cafe")));
        QQuickItem *suspended = ui.find(QStringLiteral("suspended"));
        QVERIFY(suspended);
        QCOMPARE(suspended->property("text").toString(), QStringLiteral("Suspended..."));
        // Mid-fade: the old label too.
        QQuickItem *leaving = ui.find(QStringLiteral("connect"));
        QVERIFY(leaving && leaving != suspended && leaving->isVisible());
        QTRY_VERIFY(ui.findAll(QStringLiteral("connect")).isEmpty());
        QCOMPARE(suspended->opacity(), 1.0);
        QCOMPARE(iconFades, 0);
        // Suspended whether or not the proxy runs.
        ui.container.set(state::runTimeProvider, std::optional<qint64>(5'000));
        QTRY_COMPARE(suspended->opacity(), 1.0);
        QVERIFY(suspended->isVisible());
        QVERIFY(ui.findAll(QStringLiteral("runtime")).isEmpty());
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // A back navigation while editing stores the working list, leaves edit
    // mode and stays on the dashboard.
    void backLeavesEditModeAndStays()
    {
        test::UiHarness ui;
        ui.container.set(state::profilesProvider, std::vector<Profile>{someProfile()});
        AppSettingProps app = ui.container.read(state::appSettingProvider);
        app.dashboardWidgets = {DashboardWidget::networkSpeed, DashboardWidget::memoryInfo, DashboardWidget::intranetIp};
        ui.container.set(state::appSettingProvider, app);
        ui.window.resize(1000, 700);
        QVERIFY2(ui.loadShell(), qPrintable(ui.warningText()));
        ui.window.show();
        ui.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));
        QTRY_VERIFY(ui.find(QStringLiteral("edit-icon")) && ui.find(QStringLiteral("edit-icon"))->isVisible());
        clickItem(ui, ui.find(QStringLiteral("edit-icon")));
        QQuickItem *grid = nullptr;
        QTRY_VERIFY((grid = ui.find(QStringLiteral("editableGrid"))) && grid->isVisible());
        QQuickItem *badge = nullptr;
        QTRY_VERIFY((badge = ui.find(QStringLiteral("closeBadge"))) && badge->isVisible() && badge->isEnabled());
        clickItem(ui, badge);
        QTRY_COMPARE(workingList(grid).size(), 2);
        const QStringList kept = workingList(grid);

        QTest::keyClick(&ui.window, Qt::Key_Escape);
        QTRY_VERIFY(ui.find(QStringLiteral("edit-icon")) && ui.find(QStringLiteral("edit-icon"))->isVisible());
        QVERIFY(!ui.find(QStringLiteral("editableGrid")));
        QStringList stored;
        for (DashboardWidget w : ui.container.read(state::appSettingProvider).dashboardWidgets)
            stored << enumName(w);
        QCOMPARE(stored, kept);
        QCOMPARE(ui.container.read(state::currentPageLabelProvider), PageLabel::dashboard);
        QVERIFY(ui.find(QStringLiteral("dashboardPage"))->isVisible());
    }

    // The grid takes its columns from the width the page has, whatever the
    // stored content width still says; scrolled to the end, no card lies
    // under the floating current-node card and start button.
    void gridFollowsThePageWidth_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<int>("columns");
        QTest::newRow("narrow") << QSizeF(560, 640) << 8;
        QTest::newRow("medium") << QSizeF(800, 600) << 12;
        QTest::newRow("wide") << QSizeF(1200, 700) << 20;
        QTest::newRow("wide, short") << QSizeF(1000, 420) << 16;
    }
    void gridFollowsThePageWidth()
    {
        QFETCH(QSizeF, size);
        QFETCH(int, columns);
        test::UiHarness ui;
        ui.container.set(state::profilesProvider, std::vector<Profile>{someProfile()});
        AppSettingProps app = ui.container.read(state::appSettingProvider);
        app.dashboardWidgets.clear();
        for (DashboardWidget w : enumValues<DashboardWidget>())
            app.dashboardWidgets.push_back(w);
        ui.container.set(state::appSettingProvider, app);
        // A window width from before the last resize.
        ui.container.set(state::viewSizeProvider, ViewSize{1400, 900});
        QQuickItem *page = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Dashboard/DashboardPage.qml")));
        QVERIFY2(page, qPrintable(ui.warningText()));
        page->setSize(size);
        auto *grid = ui.find(QStringLiteral("dashboardGrid"));
        QTRY_COMPARE(grid->property("columns").toInt(), columns);
        QTRY_VERIFY(ui.find(QStringLiteral("card_trafficUsage"))->height() > 100);
        // The traffic card has room for its legend beside the donut at
        // every width, and shows it inside the card, also after a first
        // frame at a width too small for it.
        ui.window.resize(size.toSize());
        page->setWidth(120);
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QTRY_VERIFY(!ui.find(QStringLiteral("trafficLegend"))->isVisible());
        page->setSize(size);
        QQuickItem *trafficCard = ui.find(QStringLiteral("card_trafficUsage"));
        QQuickItem *legend = ui.find(QStringLiteral("trafficLegend"));
        QVERIFY(legend);
        QTRY_VERIFY(legend->isVisible() && legend->width() > 0);
        QVERIFY(legend->mapToItem(trafficCard, QPointF(legend->width(), 0)).x() <= trafficCard->width());

        QQuickItem *scroller = ui.find(QStringLiteral("dashboardScroller"));
        QVERIFY(scroller);
        const double end = std::max(0.0, scroller->property("contentHeight").toDouble() - scroller->height());
        scroller->setProperty("contentY", end);
        QQuickItem *floating = ui.find(QStringLiteral("floatingControls"));
        QVERIFY(floating && floating->height() > 0);
        const double floatingTop = floating->mapToItem(page, QPointF(0, 0)).y();
        const double gridBottom = grid->mapToItem(page, QPointF(0, grid->height())).y();
        QVERIFY2(gridBottom <= floatingTop,
                 qPrintable(QStringLiteral("cards end at %1, floating controls start at %2").arg(gridBottom).arg(floatingTop)));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));

        // The segmented mode card: the selected label takes the colour on
        // its mode's container (after its 470 ms style change), the others
        // keep the default; each mode has its own colour.
        QQuickItem *segments = ui.find(QStringLiteral("modeSegments"));
        QVERIFY(segments);
        const QColor other = segments->property("textColor").value<QColor>();
        QSet<QRgb> selectedColours;
        for (const auto &[mode, index] : {std::pair{Mode::global, 1}, std::pair{Mode::direct, 2}, std::pair{Mode::rule, 0}}) {
            ui.container.updateIfChanged(state::patchClashConfigProvider, [mode = mode](PatchClashConfig p) {
                p.mode = mode;
                return p;
            });
            const QColor selected = segments->property("selectedTextColor").value<QColor>();
            selectedColours.insert(selected.rgba());
            for (int i = 0; i < 3; ++i) {
                QObject *label = test::UiHarness::findIn(segments, QStringLiteral("segmentLabel%1").arg(i));
                QVERIFY(label);
                QTRY_COMPARE(label->property("color").value<QColor>().rgba(), (i == index ? selected : other).rgba());
                QTRY_COMPARE(int(label->property("font").value<QFont>().weight()), i == index ? 600 : 500);
            }
        }
        QCOMPARE(selectedColours.size(), 3);
    }

    // The program's window from its default (and smallest) size up, the
    // default cards in the shell with a profile: no card on another card,
    // outside the window or below a band, in the languages whose rail is
    // wider (Japanese, Russian: a grid near 560 wide, where it turns from 12
    // to 8 columns) and in Chinese, connected or not, and after the window
    // is narrowed; the floating current-node card and start button stand in
    // the window over the grid, and scrolled to the end no card lies under
    // them.
    void cardsLieWithoutBands_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QString>("locale");
        // As the program starts: the shell is built in the hidden window
        // before it is given its size and shown.
        QTest::addColumn<bool>("sizedLater");
        QTest::addColumn<bool>("connected");
        // Shown this wide first, then narrowed to `window` (0: not).
        QTest::addColumn<int>("narrowedFrom");
        const QString en = QStringLiteral("en"), ja = QStringLiteral("ja"), ru = QStringLiteral("ru"),
                      zh = QStringLiteral("zh_CN");
        QTest::newRow("default size") << QSize(680, 580) << en << false << false << 0;
        QTest::newRow("default size, connected") << QSize(680, 580) << en << false << true << 0;
        QTest::newRow("default size, Japanese") << QSize(680, 580) << ja << false << false << 0;
        QTest::newRow("default size, Japanese, connected") << QSize(680, 580) << ja << false << true << 0;
        QTest::newRow("default size, Russian") << QSize(680, 580) << ru << false << false << 0;
        QTest::newRow("672, Russian") << QSize(672, 580) << ru << false << false << 0;
        QTest::newRow("default size, Chinese") << QSize(680, 580) << zh << false << false << 0;
        QTest::newRow("default size, Chinese, connected") << QSize(680, 580) << zh << false << true << 0;
        QTest::newRow("900") << QSize(900, 580) << en << false << false << 0;
        QTest::newRow("900, Russian") << QSize(900, 640) << ru << false << true << 0;
        QTest::newRow("1280") << QSize(1280, 800) << en << false << false << 0;
        QTest::newRow("1280, low") << QSize(1280, 580) << ru << false << false << 0;
        QTest::newRow("narrowed from 1280 to 560") << QSize(560, 580) << en << false << false << 1280;
        QTest::newRow("narrowed from 1280 to 560, Japanese") << QSize(560, 580) << ja << false << false << 1280;
        QTest::newRow("narrowed from 1200 to 560, Russian") << QSize(560, 580) << ru << false << true << 1200;
        QTest::newRow("default size, as the program starts") << QSize(680, 580) << en << true << false << 0;
        QTest::newRow("default size, Japanese, as the program starts") << QSize(680, 580) << ja << true << false << 0;
        QTest::newRow("900, as the program starts") << QSize(900, 580) << ru << true << false << 0;
    }
    void cardsLieWithoutBands()
    {
        QFETCH(QSize, window);
        QFETCH(QString, locale);
        QFETCH(bool, sizedLater);
        QFETCH(bool, connected);
        QFETCH(int, narrowedFrom);
        const auto unload = qScopeGuard([] { Messages::unload(); });
        test::UiHarness ui;
        LanguageSwitch language;
        language.setSystemLanguages([] { return QStringList{QStringLiteral("en-US")}; });
        language.attach(&ui.context, &ui.engine);
        AppSettingProps app = ui.container.read(state::appSettingProvider);
        app.locale = locale;
        ui.container.set(state::appSettingProvider, app);
        ui.container.set(state::profilesProvider, std::vector<Profile>{someProfile()});
        if (connected)
            ui.container.set(state::coreStatusProvider, CoreStatus::connected);
        // Pages are built over several frames, between the window's own
        // frames, as in the program (its window hands the engine this
        // controller).
        ui.engine.setIncubationController(ui.window.incubationController());
        // Offline, no address known. As the program starts nothing is known
        // of the view's size yet; otherwise the view size is an older,
        // wider one.
        ui.container.set(state::viewSizeProvider, sizedLater ? ViewSize{} : ViewSize{1400, 900});
        const QSize first = narrowedFrom > 0 ? QSize(narrowedFrom, window.height()) : window;
        // The window has its size but is hidden, so its content is not laid
        // out yet (as the program's window when the shell is built).
        ui.window.resize(first);
        // Every frame drawn from the first one with cards shows them in
        // place (the check runs where the frame is drawn: the GUI thread).
        // As the program starts, the very first frame already holds the
        // page at the window's size: the rail and no bar, the cards, and
        // the floating controls in the window at their full width.
        QStringList frameFaults;
        bool resizing = false; // a frame drawn while the window changes size is the old layout
        int frames = 0;
        int framesWithCards = 0;
        QObject::connect(&ui.window, &QQuickWindow::frameSwapped, &ui.window, [&] {
            if (QThread::currentThread() != ui.window.thread() || resizing)
                return;
            ++frames;
            QStringList faults;
            if (sizedLater) {
                QQuickItem *rail = ui.find(QStringLiteral("navigationRail"));
                if (!rail || !rail->isVisible())
                    faults << QStringLiteral("no rail");
                if (!ui.findAll(QStringLiteral("bar_dashboard")).isEmpty())
                    faults << QStringLiteral("the bar of a narrow window");
                QQuickItem *node = ui.find(QStringLiteral("currentNodeCard"));
                if (node && node->isVisible() && node->width() < 172 - 0.5)
                    faults << QStringLiteral("the current node card %1 wide").arg(node->width());
            }
            const QString cards = ui.find(QStringLiteral("dashboardGrid"))
                                      ? dashboardFaults(ui, true, !sizedLater)
                                      : QStringLiteral("no cards");
            if (cards != QLatin1String("no cards"))
                ++framesWithCards;
            if (!cards.isEmpty() && (sizedLater || cards != QLatin1String("no cards")))
                faults << cards;
            if (!faults.isEmpty() && frameFaults.size() < 3)
                frameFaults << QStringLiteral("frame %1: ").arg(frames) + faults.join(u'\n');
        }, Qt::DirectConnection);
        QQuickItem *shell = ui.loadShell();
        QVERIFY2(shell, qPrintable(ui.warningText()));
        if (sizedLater) {
            // The program shows its window once the first page is built.
            QVERIFY(test::runTask(qv::ui::whenPageShown(&ui.engine, shell, std::chrono::seconds(20)), std::chrono::seconds(30)));
        }
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QTRY_VERIFY(ui.find(QStringLiteral("dashboardPage")) && ui.find(QStringLiteral("dashboardPage"))->isVisible());
        QTRY_VERIFY(ui.find(QStringLiteral("card_trafficUsage")) && ui.find(QStringLiteral("card_trafficUsage"))->height() > 100);
        QTRY_VERIFY(framesWithCards > 0);
        QTRY_VERIFY2(dashboardFaults(ui).isEmpty(), qPrintable(dashboardFaults(ui)));
        if (narrowedFrom > 0) {
            resizing = true;
            ui.window.resize(window);
            QTRY_COMPARE(ui.container.read(state::viewSizeProvider).width, double(window.width()));
            QTRY_VERIFY2(dashboardFaults(ui).isEmpty(), qPrintable(dashboardFaults(ui)));
        }
        QVERIFY2(frameFaults.isEmpty(), qPrintable(frameFaults.join(u'\n')));
        // The network detection card shows its whole title, above its value
        // and inside the card.
        QQuickItem *title = ui.find(QStringLiteral("detectionTitle"));
        QVERIFY(title);
        QVERIFY2(!title->property("truncated").toBool(), qPrintable(title->property("text").toString()));
        const QRectF card = sceneRect(ui.find(QStringLiteral("card_networkDetection")));
        QVERIFY2(card.contains(sceneRect(title)), qPrintable(QDebug::toString(sceneRect(title))));
        QQuickItem *value = nullptr;
        QTRY_VERIFY((value = ui.find(QStringLiteral("detectionValue"))));
        QVERIFY(card.contains(sceneRect(value)));
        QVERIFY(sceneRect(title).bottom() <= sceneRect(value).top());
        // So does every other card's title, the local address card's above
        // its value.
        const QList<QQuickItem *> titles = ui.findAll(QStringLiteral("cardHeaderTitle"));
        QVERIFY(titles.size() >= 4);
        for (QQuickItem *cardTitle : titles) {
            QQuickItem *holder = cardTitle;
            while (holder && !holder->objectName().startsWith(QLatin1String("card_")))
                holder = holder->parentItem();
            const QString name = holder ? holder->objectName() : cardTitle->property("text").toString();
            QVERIFY2(holder, qPrintable(name));
            // A card's value may still arrive and lay its row out again.
            QTRY_VERIFY2(!cardTitle->property("truncated").toBool(), qPrintable(name));
            QVERIFY2(sceneRect(holder).contains(sceneRect(cardTitle)), qPrintable(name));
        }
        QQuickItem *localIp = nullptr;
        QTRY_VERIFY((localIp = ui.find(QStringLiteral("localIpValue"))));
        const QRectF ipCard = sceneRect(ui.find(QStringLiteral("card_intranetIp")));
        QVERIFY(ipCard.contains(sceneRect(localIp)));
        auto *ipTitle = qobject_cast<QQuickItem *>(
            test::UiHarness::findIn(ui.find(QStringLiteral("card_intranetIp")), QStringLiteral("cardHeaderTitle")));
        QVERIFY(ipTitle);
        // The address arrives and the card lays it out after the page has.
        QTRY_VERIFY2(sceneRect(ipTitle).bottom() <= sceneRect(localIp).top(),
                     qPrintable(QStringLiteral("title ends at %1, address starts at %2")
                                    .arg(sceneRect(ipTitle).bottom())
                                    .arg(sceneRect(localIp).top())));
        // Scrolled to the end, no card lies under the floating controls.
        QQuickItem *scroller = ui.find(QStringLiteral("dashboardScroller"));
        scroller->setProperty("contentY", std::max(0.0, scroller->property("contentHeight").toDouble() - scroller->height()));
        QTRY_VERIFY2(dashboardFaults(ui, true, false, true).isEmpty(), qPrintable(dashboardFaults(ui, true, false, true)));
    }

    // Texts the page's model makes (the current node, the speed) follow a
    // language switch at once, not at the next change of what they show.
    void textsFollowTheLanguage()
    {
        const auto unload = qScopeGuard([] { Messages::unload(); });
        test::UiHarness ui;
        LanguageSwitch language;
        language.setSystemLanguages([] { return QStringList{QStringLiteral("en-US")}; });
        language.attach(&ui.context, &ui.engine);
        ui.container.set(state::profilesProvider, std::vector<Profile>{someProfile()});
        // The core has answered, with no node chosen.
        Group global;
        global.name = QStringLiteral("GLOBAL");
        global.type = GroupType::Selector;
        ui.container.set(state::groupsProvider, std::vector<Group>{global});
        ui.window.resize(680, 580);
        QVERIFY2(ui.loadShell(), qPrintable(ui.warningText()));
        QQuickItem *node = nullptr;
        QQuickItem *speed = nullptr;
        QTRY_VERIFY((node = ui.find(QStringLiteral("currentNodeText"))) && (speed = ui.find(QStringLiteral("speedText"))));
        const QString englishNode = node->property("plainText").toString();
        const QString englishSpeed = speed->property("text").toString();
        QCOMPARE(englishNode, msg::quorvelCurrentNodeNone());

        AppSettingProps app = ui.container.read(state::appSettingProvider);
        app.locale = QStringLiteral("ru");
        ui.container.set(state::appSettingProvider, app);
        QTRY_COMPARE(node->property("plainText").toString(), msg::quorvelCurrentNodeNone());
        QVERIFY(msg::quorvelCurrentNodeNone() != englishNode);
        QTRY_VERIFY(speed->property("text").toString() != englishSpeed);
    }
};

QV_TEST_MAIN(TestDashboard)
#include "tst_dashboard.moc"
