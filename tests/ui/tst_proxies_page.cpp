// The proxies page over a real container: the tab layout's cards, delay
// results arriving as changes of the rows they concern, the list layout's
// entries and group icons, the style settings, the page loading without QML
// warnings; with a database and the stand-in core: the tab layout's group
// list, swipes, current group and kept scroll positions, and the Delay Test
// button running one test at a time; in the shell over groups the core
// reports: the selected tab, the page shown and the stored current group as
// one, and the current page in place through resizes across the compact
// width.

#include "app/actions/proxies_action.h"
#include "app/state/app_state_providers.h"
#include "app/state/db_providers.h"
#include "app/state/selectors.h"
#include "model/l10n/catalogue_translator.h"
#include "model/l10n/locale_names.h"
#include "model/messages.h"
#include "storage/daos.h"
#include "ui/pages/proxies/proxies_view_model.h"

#include "core_test_support.h"
#include "coro_test.h"
#include "qml_harness.h"

#include <QPointer>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include "test_main.h"

using namespace qv;
using namespace qv::state;
using namespace qv::test;

namespace {

QCoro::Task<> noFollowUp() { co_return; }

std::vector<Group> makeGroups(int groups, int nodes)
{
    std::vector<Group> out;
    for (int g = 0; g < groups; ++g) {
        Group group;
        group.name = QStringLiteral("G%1").arg(g);
        group.type = g == 1 ? GroupType::URLTest : GroupType::Selector;
        group.hidden = false;
        group.now = QStringLiteral("g%1-n1").arg(g);
        for (int n = 0; n < nodes; ++n) {
            Proxy p;
            p.name = QStringLiteral("g%1-n%2").arg(g).arg(n);
            p.type = QStringLiteral("Direct");
            group.all.push_back(p);
        }
        out.push_back(group);
    }
    return out;
}

// One current profile in a database and the proxies action over the
// stand-in core (its delay answers come `slowMs` late), registered as the
// container's service so the page's own view model uses it.
struct ProxiesBench {
    UiHarness ui;
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<DbProviders> providers;
    std::unique_ptr<CoreFixture> core;
    std::unique_ptr<ProxiesAction> action;
    Subscription keepProfile;

    ~ProxiesBench()
    {
        ui.container.setService<ProxiesAction>(nullptr);
        if (providers)
            (void)QTest::qWaitFor([this] { return providers->writesSettled() == providers->writesStarted(); }, 5000);
        keepProfile.cancel();
        action.reset();
        core.reset();
        providers.reset();
        db.reset();
    }

    // False when the profile or the core did not come up.
    bool start(const std::optional<QString> &currentGroup, int slowMs = 0)
    {
        db = std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("database.sqlite")));
        for (const qint64 id : {1, 2}) {
            Profile p;
            p.id = id;
            p.label = QStringLiteral("P%1").arg(id);
            p.currentGroupName = currentGroup;
            runTask(db->profiles().put(p));
        }
        providers = std::make_unique<DbProviders>(ui.container, *db);
        if (!QTest::qWaitFor([this] { return ui.container.read(profilesProvider).size() == 2; }, 5000))
            return false;
        keepProfile = ui.container.listen(currentProfileProvider, [](const std::optional<Profile> &) {});
        ui.container.set(currentProfileIdProvider, std::optional<qint64>(1));
        const QString faults = slowMs > 0 ? QStringLiteral("slow:asyncTestDelay=%1").arg(slowMs) : QString();
        core = std::make_unique<CoreFixture>(faults, /*relay=*/true);
        if (!runTask(core->facade->coreStart()).isEmpty() || !runTask(core->facade->coreInit(1)))
            return false;
        action = std::make_unique<ProxiesAction>(ui.container, *providers, *core->facade);
        ui.container.setService<ProxiesAction>(action.get());
        return true;
    }
    // Loads `groups` (YAML lines of `proxy-groups`) over two loopback
    // nodes into the core and (unless `fetch` is false) fetches the groups
    // from it, as the page's refresh does; false when the core refused them.
    bool loadGroups(const QString &groups, bool fetch = true)
    {
        QFile config(core->home.filePath(QStringLiteral("home/config.yaml")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(QStringLiteral("mode: rule\n"
                                    "proxies:\n"
                                    "  - {name: node-a, type: http, server: 127.0.0.1, port: 9}\n"
                                    "  - {name: node-b, type: http, server: 127.0.0.1, port: 9}\n"
                                    "proxy-groups:\n%1"
                                    "rules:\n"
                                    "  - MATCH,DIRECT\n")
                         .arg(groups)
                         .toUtf8());
        config.close();
        if (!runTask(core->facade->coreSetupConfig(SetupParams{}, noFollowUp), std::chrono::seconds(20)).isEmpty())
            return false;
        return !fetch || this->fetch();
    }
    bool fetch()
    {
        runTask(action->updateGroups(), std::chrono::seconds(20));
        return !ui.container.read(groupsProvider).empty();
    }
    [[nodiscard]] QString coreSelection(const QString &group)
    {
        const ProxiesData data = runTask(core->facade->coreGetProxies());
        return QString::fromStdString(data.proxies[group.toStdString()].value("now", ""));
    }
    [[nodiscard]] qsizetype delayRequests() const
    {
        return core->relayPlugin->sentMethods.count(QStringLiteral("asyncTestDelay"));
    }
    [[nodiscard]] std::optional<QString> currentGroup()
    {
        const auto profile = ui.container.read(currentProfileProvider);
        return profile ? profile->currentGroupName : std::nullopt;
    }
};

std::vector<Group> namedGroups(const QStringList &names, int nodes)
{
    std::vector<Group> out = makeGroups(int(names.size()), nodes);
    for (qsizetype g = 0; g < names.size(); ++g)
        out[size_t(g)].name = names[g];
    return out;
}

// The page, 800 by 600, in the harness's shown window; none when it did
// not load or the window was not shown.
QQuickItem *showProxiesPage(UiHarness &h)
{
    QQuickItem *page = h.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Proxies/ProxiesPage.qml")));
    if (!page)
        return nullptr;
    page->setSize(QSizeF(800, 600));
    h.window.show();
    return QTest::qWaitForWindowExposed(&h.window) ? page : nullptr;
}

QPointF proxiesCentre(QQuickItem *item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); }

void proxiesClick(QQuickWindow &window, QQuickItem *item)
{
    QTest::mouseClick(&window, Qt::LeftButton, {}, proxiesCentre(item).toPoint());
}

// A horizontal drag across the window, as a finger swipes.
void proxiesSwipe(QQuickWindow &window, QPointF from, QPointF to)
{
    QTest::mousePress(&window, Qt::LeftButton, {}, from.toPoint());
    for (int i = 1; i <= 12; ++i)
        QTest::mouseMove(&window, (from + (to - from) * (i / 12.0)).toPoint(), 8);
    QTest::mouseRelease(&window, Qt::LeftButton, {}, to.toPoint(), 8);
}

// The page the tab layout shows: the current page's grid.
QQuickItem *shownGrid(UiHarness &h)
{
    QQuickItem *pages = h.find("groupPages");
    QQuickItem *loader = pages ? pages->property("currentItem").value<QQuickItem *>() : nullptr;
    return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
}

// The cards of a grid, in their order.
QList<QQuickItem *> cardsIn(QQuickItem *grid)
{
    QList<QQuickItem *> cards;
    QQuickItem *content = grid ? grid->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!content)
        return cards;
    for (QQuickItem *cell : content->childItems())
        for (QQuickItem *child : cell->childItems())
            if (child->objectName() == QLatin1String("proxyCard") && child->isVisible())
                cards << child;
    std::sort(cards.begin(), cards.end(), [](QQuickItem *a, QQuickItem *b) {
        const QPointF pa = a->mapToScene({0, 0});
        const QPointF pb = b->mapToScene({0, 0});
        return pa.y() < pb.y() || (pa.y() == pb.y() && pa.x() < pb.x());
    });
    return cards;
}

QStringList cardNames(QQuickItem *grid)
{
    QStringList names;
    for (QQuickItem *card : cardsIn(grid))
        names << card->property("name").toString();
    return names;
}

// What the tab layout shows, as a user reads it: the selected tab's label,
// the group of the page in view (its grid where the pages' view shows it,
// not slid aside) and its cards.
struct ShownTab {
    QString tab;
    QString page;
    QStringList cards;
    bool operator==(const ShownTab &) const = default;
};
ShownTab shownTab(UiHarness &h)
{
    ShownTab shown;
    QQuickItem *tabs = h.find("groupTabs");
    QQuickItem *pages = h.find("groupPages");
    QQuickItem *grid = shownGrid(h);
    if (!tabs || !pages || !grid)
        return shown;
    if (auto *tab = tabs->property("currentItem").value<QQuickItem *>())
        shown.tab = tab->property("text").toString();
    if (std::abs(grid->mapToScene({0, 0}).x() - pages->mapToScene({0, 0}).x()) < 1)
        shown.page = grid->property("group").toString();
    shown.cards = cardNames(grid);
    return shown;
}

QQuickItem *tabButton(UiHarness &h, int index)
{
    QQuickItem *button = nullptr;
    QMetaObject::invokeMethod(h.find("groupTabs"), "itemAt", Q_RETURN_ARG(QQuickItem *, button), Q_ARG(int, index));
    return button;
}

} // namespace

namespace QTest {
template <>
char *toString(const ShownTab &shown)
{
    return qstrdup(qPrintable(QStringLiteral("tab %1, page %2, cards %3")
                                  .arg(shown.tab, shown.page, shown.cards.join(QStringLiteral(", ")))));
}
} // namespace QTest

class TestProxiesPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Messages::load(LocaleParts{QStringLiteral("en"), {}, {}});
        // The views look their texts up through the catalogue, as in the program.
        QCoreApplication::installTranslator(new CatalogueTranslator(qApp));
    }

    void delayResultsChangeOnlyTheirRows()
    {
        UiHarness h;
        h.container.set(groupsProvider, makeGroups(3, 250));
        ProxiesViewModel vm;
        vm.attach(&h.context);
        QCOMPARE(vm.groupNames(), QStringList({"G0", "G1", "G2"}));
        QCOMPARE(vm.currentIndex(), 0);
        auto *cards = vm.cardModel();
        QCOMPARE(cards->rowCount(), 250);
        // The core's current node of a select group without a stored choice.
        QVERIFY(cards->cards()[1].selected);
        QVERIFY(!cards->cards()[0].selected);

        QSignalSpy resets(cards, &QAbstractItemModel::modelReset);
        QSignalSpy changes(cards, &QAbstractItemModel::dataChanged);
        const QString url = h.container.read(appSettingProvider).testUrl;
        for (int n : {3, 7, 200})
            setDelay(h.container, Delay{QStringLiteral("g0-n%1").arg(n), url, 0});
        QTRY_COMPARE(changes.size(), 3);
        setDelay(h.container, Delay{QStringLiteral("g0-n7"), url, 640});
        QTRY_COMPARE(changes.size(), 4);
        QCOMPARE(changes.last().at(0).toModelIndex().row(), 7);
        QCOMPARE(cards->cards()[7].delayText, QStringLiteral("640 ms"));
        QCOMPARE(resets.size(), 0);

        // Delays taken away are no result: the cards are read again whole
        // and lose their badges, still row by row.
        h.container.set(delayDataSourceProvider, DelayMap{});
        QTRY_COMPARE(cards->cards()[7].delayText, cards->cards()[0].delayText);
        QCOMPARE(cards->cards()[7].tone, cards->cards()[0].tone);
        QCOMPARE(resets.size(), 0);
    }

    void searchNarrowsTheTabs()
    {
        UiHarness h;
        h.container.set(groupsProvider, makeGroups(3, 20));
        ProxiesViewModel vm;
        vm.attach(&h.context);
        vm.setQuery(QStringLiteral("G2-N1"));
        QTRY_COMPARE(vm.groupNames(), QStringList({"G2"}));
        // g2-n1 and g2-n10 ... g2-n19
        QCOMPARE(vm.cardModel()->rowCount(), 11);
        vm.setQuery(QString());
        QTRY_COMPARE(vm.groupNames().size(), 3);
    }

    // Switching between two profiles' groups and typing twenty searches
    // keeps only what is in use: the card models of the groups shown, and
    // the search family's members still watched.
    void cardsAndSearchesStayBounded()
    {
        UiHarness h;
        ProxiesViewModel vm;
        vm.attach(&h.context);
        const std::vector<Group> first = makeGroups(3, 4);
        std::vector<Group> second = makeGroups(4, 4);
        for (Group &g : second)
            g.name = QStringLiteral("Other ") + g.name;
        for (int round = 0; round < 5; ++round) {
            for (const std::vector<Group> *groups : std::initializer_list<const std::vector<Group> *>{&first, &second}) {
                h.container.set(groupsProvider, *groups);
                QTRY_COMPARE(vm.groupNames().size(), qsizetype(groups->size()));
                for (const QString &name : vm.groupNames())
                    QVERIFY(vm.cardsOf(name));
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(vm.findChildren<ProxyCardModel *>().size() <= qsizetype(second.size()) + 1,
                 qPrintable(QString::number(vm.findChildren<ProxyCardModel *>().size())));
        for (int i = 0; i < 20; ++i)
            vm.setQuery(QStringLiteral("n%1").arg(i));
        vm.setQuery(QString());
        QTRY_COMPARE(vm.groupNames().size(), qsizetype(second.size()));
        QVERIFY2(filterGroupsStateProvider.size() <= std::decay_t<decltype(filterGroupsStateProvider)>::kSpareMembers + 2,
                 qPrintable(QString::number(filterGroupsStateProvider.size())));
    }

    // Typing a search, leaving the page and coming back: the field is empty,
    // search mode is left and every group is shown again.
    void leavingThePageClearsTheSearch()
    {
        UiHarness h;
        h.container.set(groupsProvider, makeGroups(3, 20));
        h.container.set(currentPageLabelProvider, PageLabel::proxies);
        auto *page = h.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Proxies/ProxiesPage.qml")));
        QVERIFY2(page, qPrintable(h.warningText()));
        auto *search = page->property("searchState").value<SearchState *>();
        auto *field = h.find<QQuickItem>(QStringLiteral("scaffoldSearchField"));
        QVERIFY(search && field);
        search->enter();
        field->setProperty("text", QStringLiteral("g2-n1"));
        search->setText(QStringLiteral("g2-n1")); // as the field's edit passes it on
        QCOMPARE(h.container.read(queryProvider(QueryTag::proxies)), QStringLiteral("g2-n1"));

        h.container.set(currentPageLabelProvider, PageLabel::dashboard);
        QCOMPARE(field->property("text").toString(), QString());
        QVERIFY(!search->searching());
        QCOMPARE(h.container.read(queryProvider(QueryTag::proxies)), QString());
        h.container.set(currentPageLabelProvider, PageLabel::proxies);
        QTRY_COMPARE(page->findChild<ProxiesViewModel *>()->groupNames().size(), 3);
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
        delete page;
    }

    void listLayoutAndStyle()
    {
        UiHarness h;
        h.container.set(groupsProvider, makeGroups(3, 250));
        ProxiesViewModel vm;
        vm.attach(&h.context);
        QVERIFY(vm.isTab());
        QSignalSpy saved(&vm, &ProxiesViewModel::styleChanged);
        vm.setStyle(QStringLiteral("type"), QStringLiteral("tab"));
        QCOMPARE(saved.size(), 0); // the same value writes nothing
        vm.setStyle(QStringLiteral("type"), QStringLiteral("list"));
        QCOMPARE(h.container.read(proxiesStyleSettingProvider).type, ProxiesType::list);
        QVERIFY(!vm.isTab());
        // All groups folded: a header and a gap each, offsets from C++.
        QCOMPARE(vm.listModel()->rowCount(), 6);
        QCOMPARE(vm.listModel()->items()[0].offset, 16.0);
        QCOMPARE(vm.listModel()->items()[2].offset, 16 + vm.headerHeight() + 8);
        QVERIFY(vm.pinnedHeader(0).isEmpty());
        QCOMPARE(vm.pinnedHeader(20).value(QStringLiteral("group")).toString(), QStringLiteral("G0"));
        vm.setStyle(QStringLiteral("cardType"), QStringLiteral("min"));
        QCOMPARE(vm.cardType(), QStringLiteral("min"));
    }

    // The header's icon follows the icon style: a framed image as tall as
    // the header's content, the bare image 8 smaller, or none.
    void listHeadersCarryTheGroupIcon()
    {
        UiHarness h;
        auto groups = makeGroups(2, 3);
        groups[0].icon = QStringLiteral("https://example.invalid/g0.png");
        h.container.set(groupsProvider, groups);
        auto style = h.container.read(proxiesStyleSettingProvider);
        style.type = ProxiesType::list;
        h.container.set(proxiesStyleSettingProvider, style);
        ProxiesViewModel vm;
        vm.attach(&h.context);
        vm.setTextMetrics(20, 16, 16, 24, 1);
        QCOMPARE(vm.listModel()->items()[0].icon, QStringLiteral("https://example.invalid/g0.png"));
        QCOMPARE(vm.listModel()->items()[2].icon, QString());
        QCOMPARE(vm.pinnedHeader(20).value(QStringLiteral("icon")).toString(), QStringLiteral("https://example.invalid/g0.png"));
        // The default style is standard: header 24 + 20 + 26, content 70 - 24.
        QCOMPARE(vm.iconStyle(), QStringLiteral("standard"));
        QVariantMap icon = vm.headerIcon();
        QCOMPARE(icon.value(QStringLiteral("framed")).toBool(), true);
        QCOMPARE(icon.value(QStringLiteral("box")).toDouble(), 46.0);
        QCOMPARE(icon.value(QStringLiteral("image")).toDouble(), 34.0);
        QSignalSpy changed(&vm, &ProxiesViewModel::metricsChanged);
        vm.setStyle(QStringLiteral("iconStyle"), QStringLiteral("icon"));
        QVERIFY(!changed.isEmpty());
        icon = vm.headerIcon();
        QCOMPARE(icon.value(QStringLiteral("framed")).toBool(), false);
        QCOMPARE(icon.value(QStringLiteral("box")).toDouble(), 38.0);
        QCOMPARE(icon.value(QStringLiteral("image")).toDouble(), 38.0);
        // Larger text: the frame's padding grows at half strength.
        vm.setStyle(QStringLiteral("iconStyle"), QStringLiteral("standard"));
        vm.setTextMetrics(20, 16, 16, 24, 1.2);
        QCOMPARE(vm.headerIcon().value(QStringLiteral("image")).toDouble(), 46 - 12 * 1.2);
        vm.setStyle(QStringLiteral("iconStyle"), QStringLiteral("none"));
        QVERIFY(vm.headerIcon().isEmpty());
    }

    void listHeaderDrawsTheIconStyle()
    {
        UiHarness h;
        h.container.set(groupsProvider, makeGroups(3, 4));
        auto style = h.container.read(proxiesStyleSettingProvider);
        style.type = ProxiesType::list;
        h.container.set(proxiesStyleSettingProvider, style);
        QQuickItem *page = showProxiesPage(h);
        QVERIFY2(page, qPrintable(h.warningText()));
        auto *vm = page->findChild<ProxiesViewModel *>();
        QVERIFY(vm);
        const double content = vm->headerHeight() - 24;
        auto *icon = h.find("headerIcon");
        QVERIFY(icon);
        QTRY_VERIFY(icon->isVisible());
        QCOMPARE(icon->width(), content);
        QCOMPARE(icon->height(), content);
        QVERIFY(h.find("headerIconFrame")->isVisible());
        QCOMPARE(h.find("headerIconImage")->width(), content - 12); // 6 padding each side at text scale 1
        vm->setStyle(QStringLiteral("iconStyle"), QStringLiteral("icon"));
        QTRY_VERIFY(!h.find("headerIconFrame")->isVisible());
        QTRY_COMPARE(h.find("headerIcon")->width(), content - 8); // laid out on the next polish
        QCOMPARE(h.find("headerIconImage")->width(), content - 8);
        vm->setStyle(QStringLiteral("iconStyle"), QStringLiteral("none"));
        QTRY_VERIFY(!h.find("headerIcon")->isVisible());
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
        delete page;
    }

    // A folded group's header offers only the fold toggle, its arrow
    // pointing down; an unfolded one adds locate and, 2 further, the delay
    // test, and its arrow is turned half round.
    void listHeaderActionsFollowTheFold()
    {
        UiHarness h;
        h.container.set(groupsProvider, makeGroups(2, 3));
        Profile p;
        p.id = 1;
        p.label = QStringLiteral("P1");
        p.unfoldSet = {QStringLiteral("G0")};
        h.container.set(profilesProvider, std::vector<Profile>{p});
        h.container.set(currentProfileIdProvider, std::optional<qint64>(1));
        auto style = h.container.read(proxiesStyleSettingProvider);
        style.type = ProxiesType::list;
        h.container.set(proxiesStyleSettingProvider, style);
        QQuickItem *page = showProxiesPage(h);
        QVERIFY2(page, qPrintable(h.warningText()));
        const auto headerOf = [&](const QString &group) -> QQuickItem * {
            QQuickItem *found = nullptr;
            const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                if (!found && item->objectName() != u"pinnedHeader" && item->isVisible()
                    && item->property("host").isValid() && item->property("group").toString() == group)
                    found = item;
                for (QQuickItem *child : item->childItems())
                    walk(child);
            };
            walk(page);
            return found;
        };
        QQuickItem *open = nullptr;
        QQuickItem *folded = nullptr;
        QTRY_VERIFY((open = headerOf(QStringLiteral("G0"))) && (folded = headerOf(QStringLiteral("G1"))));
        const auto part = [](QQuickItem *header, const char *name) {
            return qobject_cast<QQuickItem *>(UiHarness::findIn(header, QString::fromLatin1(name)));
        };
        QQuickItem *locate = part(open, "headerLocate");
        QQuickItem *test = part(open, "headerDelayTest");
        QVERIFY(locate && test);
        QTRY_VERIFY(locate->isVisible() && test->isVisible());
        QTRY_COMPARE(test->x() - (locate->x() + locate->width()), 2.0);
        QVERIFY(!part(folded, "headerLocate")->isVisible());
        QVERIFY(!part(folded, "headerDelayTest")->isVisible());
        const auto arrowOf = [&](QQuickItem *header) {
            return part(header, "foldToggle")->property("contentItem").value<QQuickItem *>();
        };
        QCOMPARE(arrowOf(open)->property("text").toString(), QStringLiteral("expand_more"));
        QCOMPARE(arrowOf(open)->rotation(), 180.0);
        QCOMPARE(arrowOf(folded)->rotation(), 0.0);
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
        delete page;
    }

    // New tabs start at the current group; a current group without a tab
    // is replaced by the first one, and stored.
    void currentGroupWithoutATabBecomesTheFirst()
    {
        ProxiesBench bench;
        QVERIFY(bench.start(QStringLiteral("Gone")));
        bench.ui.container.set(groupsProvider, makeGroups(3, 5));
        ProxiesViewModel vm;
        vm.attach(&bench.ui.context);
        QCOMPARE(vm.currentIndex(), 0);
        QTRY_COMPARE(bench.currentGroup(), std::optional<QString>(QStringLiteral("G0")));

        // A current group that has a tab stays.
        vm.selectGroup(2);
        QTRY_COMPARE(vm.currentIndex(), 2);
        bench.ui.container.set(groupsProvider, makeGroups(4, 5));
        QCOMPARE(vm.currentIndex(), 2);
        QTest::qWait(50);
        QCOMPARE(bench.currentGroup(), std::optional<QString>(QStringLiteral("G2")));

        // A search that leaves only another group's tab makes it current.
        vm.setQuery(QStringLiteral("g3-n"));
        QTRY_COMPARE(vm.groupNames(), QStringList({"G3"}));
        QTRY_COMPARE(bench.currentGroup(), std::optional<QString>(QStringLiteral("G3")));
    }

    // The list layout leaves the stored current group alone: a search that
    // hides it and groups that change under it (a return from the global
    // mode) store nothing. Turning to tabs starts them at the first tab the
    // search leaves, which is then stored.
    void listLayoutKeepsTheCurrentGroup()
    {
        ProxiesBench bench;
        QVERIFY(bench.start(QStringLiteral("G2")));
        ProxiesStyleProps list = bench.ui.container.read(proxiesStyleSettingProvider);
        list.type = ProxiesType::list;
        bench.ui.container.set(proxiesStyleSettingProvider, list);
        bench.ui.container.set(groupsProvider, makeGroups(3, 5));
        ProxiesViewModel vm;
        vm.attach(&bench.ui.context);
        QVERIFY(!vm.isTab());
        vm.setQuery(QStringLiteral("g0-n"));
        QTRY_COMPARE(vm.groupNames(), QStringList({"G0"}));
        bench.ui.container.set(groupsProvider, makeGroups(4, 5));
        // The tab layout stores on the next turn of the event loop.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(bench.currentGroup(), std::optional<QString>(QStringLiteral("G2")));

        vm.setStyle(QStringLiteral("type"), QStringLiteral("tab"));
        QCOMPARE(vm.currentIndex(), 0);
        QTRY_COMPARE(bench.currentGroup(), std::optional<QString>(QStringLiteral("G0")));
    }

    void scrollPositionsAreKeptPerProfileAndGroup()
    {
        ProxiesBench bench;
        QVERIFY(bench.start(QStringLiteral("G0")));
        bench.ui.container.set(groupsProvider, makeGroups(3, 5));
        ProxiesViewModel vm;
        vm.attach(&bench.ui.context);
        QCOMPARE(vm.scrollOffset(QStringLiteral("G0")), 0.0);
        vm.keepScrollOffset(QStringLiteral("G0"), 320);
        vm.keepScrollOffset(QStringLiteral("G1"), 48);
        QCOMPARE(vm.scrollOffset(QStringLiteral("G0")), 320.0);
        QCOMPARE(vm.scrollOffset(QStringLiteral("G1")), 48.0);
        QCOMPARE(vm.scrollOffset(QStringLiteral("G2")), 0.0);
        // The same group of another profile has a position of its own.
        bench.ui.container.set(currentProfileIdProvider, std::optional<qint64>(2));
        QTRY_COMPARE(vm.scrollOffset(QStringLiteral("G0")), 0.0);
        vm.keepScrollOffset(QStringLiteral("G0"), 10);
        bench.ui.container.set(currentProfileIdProvider, std::optional<qint64>(1));
        QTRY_COMPARE(vm.scrollOffset(QStringLiteral("G0")), 320.0);
    }

    // The Delay Test button tests the current group once: presses while
    // that test runs start nothing; after it a press tests again.
    void delayTestRunsOneTestAtATime()
    {
        ProxiesBench bench;
        QVERIFY(bench.start(QStringLiteral("G1"), 1500));
        bench.ui.container.set(groupsProvider, makeGroups(2, 5));
        ProxiesViewModel vm;
        vm.attach(&bench.ui.context);
        QSignalSpy running(&vm, &ProxiesViewModel::delayTestRunningChanged);
        QVERIFY(!vm.delayTestRunning());
        vm.testCurrentGroupDelays();
        QVERIFY(vm.delayTestRunning());
        QTRY_COMPARE(bench.delayRequests(), 5);
        vm.testCurrentGroupDelays();
        vm.testCurrentGroupDelays();
        QTest::qWait(300);
        QCOMPARE(bench.delayRequests(), 5);
        QVERIFY(vm.delayTestRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!vm.delayTestRunning(), 15000);
        QCOMPARE(running.size(), 2);
        // Every member of G1 was measured (the stand-in knows none: -1).
        const QString url = bench.ui.container.read(appSettingProvider).testUrl;
        const DelayMap delays = bench.ui.container.read(delayDataSourceProvider);
        for (int n = 0; n < 5; ++n)
            QCOMPARE(delays.find(url)->find(QStringLiteral("g1-n%1").arg(n)) != nullptr, true);
        vm.testCurrentGroupDelays();
        QTRY_COMPARE(bench.delayRequests(), 10);
        QTRY_VERIFY_WITH_TIMEOUT(!vm.delayTestRunning(), 15000);
        // With no tab of the current group's name the button tests nothing,
        // not the group some other tab shows.
        bench.ui.container.set(groupsProvider, makeGroups(1, 5));
        QTRY_COMPARE(vm.property("groupNames").toStringList(), QStringList{QStringLiteral("G0")});
        running.clear();
        vm.testCurrentGroupDelays();
        QTRY_COMPARE(running.size(), 2);
        QCOMPARE(bench.delayRequests(), 10);
    }

    void delayTestButtonAnimatesWhileItsTestRuns()
    {
        ProxiesBench bench;
        QVERIFY(bench.start(QStringLiteral("G0"), 1500));
        bench.ui.container.set(groupsProvider, makeGroups(2, 4));
        QQuickItem *page = showProxiesPage(bench.ui);
        QVERIFY2(page, qPrintable(bench.ui.warningText()));
        QQuickItem *button = nullptr;
        QTRY_VERIFY((button = bench.ui.find("delayTestButton")));
        QCOMPARE(bench.ui.find("delayTestLabel")->property("text").toString(), QStringLiteral("Delay Test"));
        QObject *pulse = bench.ui.findIn(button, QStringLiteral("delayTestPulse"));
        QVERIFY(pulse);
        QVERIFY(!pulse->property("running").toBool());
        proxiesClick(bench.ui.window, button);
        QTRY_VERIFY(pulse->property("running").toBool());
        QTRY_COMPARE(bench.delayRequests(), 4);
        proxiesClick(bench.ui.window, button);
        QTest::qWait(300);
        QCOMPARE(bench.delayRequests(), 4);
        QVERIFY(pulse->property("running").toBool());
        // The test ends: the pulse stops and the icon is back at rest.
        QTRY_VERIFY_WITH_TIMEOUT(!pulse->property("running").toBool(), 15000);
        QTRY_COMPARE(bench.ui.find("delayTestIcon")->scale(), 1.0);

        // Again, and while it waits for the core nothing is drawn: the
        // pulse and the cards' running marks move when results come, not
        // at every frame.
        auto *vm = button->property("viewModel").value<QObject *>();
        QVERIFY(vm);
        QSignalSpy beats(vm, SIGNAL(delayBeatChanged()));
        const auto runningMarks = [&] {
            int shown = 0;
            QList<QQuickItem *> todo{bench.ui.window.contentItem()};
            while (!todo.isEmpty()) {
                QQuickItem *item = todo.takeLast();
                shown += item->objectName() == u"delayRunningMark" && item->isVisible() ? 1 : 0;
                todo << item->childItems();
            }
            return shown;
        };
        QMetaObject::invokeMethod(vm, "testCurrentGroupDelays");
        QTRY_COMPARE(runningMarks(), 4);
        QCOMPARE(beats.size(), 1); // the cards' running values, one batch
        QVERIFY(bench.ui.find("delayTestIcon")->scale() < 1.0);
        QSignalSpy frames(&bench.ui.window, &QQuickWindow::frameSwapped);
        const QString url = bench.ui.container.read(appSettingProvider).testUrl;
        const auto results = [&] {
            int done = 0;
            const DelayMap delays = bench.ui.container.read(delayDataSourceProvider);
            if (const auto *names = delays.find(url))
                for (const auto &[name, value] : *names)
                    done += value && *value != 0 ? 1 : 0;
            return done;
        };
        QElapsedTimer waited;
        waited.start();
        QTRY_VERIFY_WITH_TIMEOUT(results() > 0, 15000);
        // The core answers 1.5 s late: spinning marks or a running pulse
        // would draw about 90 frames meanwhile. What remains is the page's
        // own settling after the first test (its refresh, a scroll bar
        // fading), never a frame at every vertical blank.
        // A busy machine stretches the wait, and the settling frames with
        // it; drawing at every vertical blank would still be several times
        // over this.
        const qint64 elapsed = waited.elapsed();
        QVERIFY(elapsed >= 1000);
        const qint64 allowed = 30 + elapsed / 100;
        QVERIFY2(frames.size() <= allowed,
                 qPrintable(QStringLiteral("%1 frames in %2 ms").arg(frames.size()).arg(elapsed)));
        QTRY_VERIFY_WITH_TIMEOUT(!vm->property("delayTestRunning").toBool(), 15000);
        // Each card's mark goes with its own result, drawn at a later turn.
        QTRY_COMPARE(runningMarks(), 0);
        QVERIFY2(bench.ui.warnings.isEmpty(), qPrintable(bench.ui.warningText()));
        delete page;
    }

    // Tabs that do not fit get the group list button; its sheet and a
    // swipe change the current group; each group's page keeps its scroll
    // position.
    void tabLayoutGroupListSwipesAndScrollPositions()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Binding loop")));
        ProxiesBench bench;
        QVERIFY(bench.start(QStringLiteral("Group number 0")));
        QStringList names;
        for (int g = 0; g < 12; ++g)
            names << QStringLiteral("Group number %1").arg(g);
        bench.ui.container.set(groupsProvider, namedGroups(names, 60));
        auto &h = bench.ui;
        h.container.set(viewSizeProvider, ViewSize{800, 600});
        QQuickItem *page = showProxiesPage(h);
        QVERIFY2(page, qPrintable(h.warningText()));
        auto *vm = page->findChild<ProxiesViewModel *>();
        QVERIFY(vm);

        auto *listButton = h.find("groupListButton");
        QVERIFY(listButton);
        QTRY_VERIFY(listButton->isVisible());
        // The strip leaves the button its whole width.
        QCOMPARE(h.find("groupTabList")->property("rightMargin").toDouble(), listButton->width());
        QVERIFY(listButton->width() >= 32);
        // The wide window's glyph; the compact one's.
        QQuickItem *glyph = listButton->property("contentItem").value<QQuickItem *>();
        QCOMPARE(glyph->property("name").toString(), QStringLiteral("chevron_right"));
        h.container.set(viewSizeProvider, ViewSize{500, 600});
        QTRY_COMPARE(glyph->property("name").toString(), QStringLiteral("expand_more"));
        h.container.set(viewSizeProvider, ViewSize{800, 600});

        // The group list: titled "Proxy group", one entry per group.
        proxiesClick(h.window, listButton);
        QQuickItem *sheet = nullptr;
        QTRY_VERIFY((sheet = h.find("proxyGroupSheet")) && sheet->isVisible());
        QCOMPARE(qobject_cast<QQuickItem *>(h.findIn(sheet, QStringLiteral("sheetTitle")))->property("text").toString(),
                 QStringLiteral("Proxy group"));
        auto *list = qobject_cast<QQuickItem *>(h.findIn(sheet, QStringLiteral("proxyGroupList")));
        QCOMPARE(list->property("count").toInt(), 12);
        QQuickItem *rows = list->childItems().value(0)->childItems().value(0); // content item, column
        QVERIFY(rows);
        QQuickItem *entry = rows->childItems().value(5);
        QVERIFY(entry);
        QCOMPARE(entry->property("title").toString(), QStringLiteral("Group number 5"));
        // The current group is marked, and only it.
        QVERIFY(rows->childItems().value(0)->property("checked").toBool());
        QVERIFY(!entry->property("checked").toBool());
        QTRY_VERIFY(entry->isVisible() && sheet->opacity() == 1.0);
        QObject *opening = h.findIn(h.window.contentItem(), QStringLiteral("sideSheet"));
        QVERIFY(opening);
        QTRY_VERIFY(opening->property("opened").toBool()); // past the sheet's opening
        proxiesClick(h.window, entry);
        QTRY_COMPARE(bench.currentGroup(), std::optional<QString>(QStringLiteral("Group number 5")));
        QCOMPARE(vm->currentIndex(), 5);
        QTRY_VERIFY(!h.find("proxyGroupSheet") || !h.find("proxyGroupSheet")->isVisible());
        auto *pages = h.find("groupPages");
        QTRY_COMPARE(pages->property("currentIndex").toInt(), 5);

        // A swipe to the left shows the next group and makes it current,
        // once the pages have come to rest on group 5.
        auto *pageView = pages->property("contentItem").value<QQuickItem *>();
        QVERIFY(pageView);
        QTRY_COMPARE(pageView->property("contentX").toDouble(), 5 * pageView->width());
        proxiesSwipe(h.window, QPointF(650, 350), QPointF(150, 350));
        QTRY_COMPARE(bench.currentGroup(), std::optional<QString>(QStringLiteral("Group number 6")));
        QTRY_COMPARE(pages->property("currentIndex").toInt(), 6);

        // Scroll group 6's page, visit a far group, come back: restored.
        const auto currentGrid = [&] {
            QQuickItem *loader = pages->property("currentItem").value<QQuickItem *>();
            return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
        };
        QTRY_VERIFY(currentGrid());
        QQuickItem *grid = currentGrid();
        const double top = grid->property("topMargin").toDouble();
        QTRY_VERIFY(grid->property("contentHeight").toDouble() > 1000);
        grid->setProperty("contentY", 700 - top);
        QCOMPARE(vm->scrollOffset(QStringLiteral("Group number 6")), 700.0);
        vm->selectGroup(0);
        QTRY_COMPARE(pages->property("currentIndex").toInt(), 0);
        QTRY_VERIFY(currentGrid() && currentGrid() != grid);
        QCOMPARE(currentGrid()->property("contentY").toDouble() + top, 0.0);
        vm->selectGroup(6);
        QTRY_COMPARE(pages->property("currentIndex").toInt(), 6);
        QTRY_COMPARE(currentGrid()->property("contentY").toDouble() + top, 700.0);
        // Locate scrolls that page to its selected card, in the first row.
        proxiesClick(h.window, h.find("locateButton"));
        QTRY_COMPARE(currentGrid()->property("contentY").toDouble() + top, 8.0);
        // In a compact window the list opens from the bottom.
        h.container.set(viewSizeProvider, ViewSize{500, 600});
        page->setSize(QSizeF(500, 600));
        QTRY_VERIFY(listButton->isVisible());
        proxiesClick(h.window, listButton);
        QObject *drawer = nullptr; // a popup, not an item
        QTRY_VERIFY((drawer = h.findIn(h.window.contentItem(), QStringLiteral("bottomSheet")))
                    && drawer->property("opened").toBool());
        QTRY_VERIFY(h.find("proxyGroupSheet") && h.find("proxyGroupSheet")->isVisible());
        QPointer<QObject> closingDrawer(drawer);
        QMetaObject::invokeMethod(drawer, "close");
        QTRY_VERIFY(!closingDrawer || !closingDrawer->property("visible").toBool());
        // Wide again, the list in a side sheet, closed by its close button.
        h.container.set(viewSizeProvider, ViewSize{800, 600});
        page->setSize(QSizeF(800, 600));
        QTRY_COMPARE(glyph->property("name").toString(), QStringLiteral("chevron_right"));
        proxiesClick(h.window, listButton);
        QTRY_VERIFY((sheet = h.find("proxyGroupSheet")) && sheet->isVisible());
        QPointer<QObject> side(h.findIn(h.window.contentItem(), QStringLiteral("sideSheet")));
        QVERIFY(side);
        QTRY_VERIFY(side->property("opened").toBool());
        QMetaObject::invokeMethod(side, "close");
        QTRY_VERIFY(!side || !side->property("visible").toBool());
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
        delete page;
    }

    // The tab, the page shown and the stored current group are one state:
    // the page opens on a stored group that is not the first, and every tab
    // tapped (the first one too) shows its own group's cards, where choosing
    // a node of a select group reaches the core.
    void tabsPagesAndCurrentGroupAgree_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("before");
        for (const char *group : {"Proxy", "Pick"})
            for (const bool before : {false, true})
                QTest::addRow("%s, groups %s the page", group, before ? "before" : "after")
                    << QString::fromLatin1(group) << before;
    }
    void tabsPagesAndCurrentGroupAgree()
    {
        QFETCH(QString, stored);
        QFETCH(bool, before);
        ProxiesBench bench;
        QVERIFY(bench.start(stored));
        QVERIFY(bench.loadGroups(QStringLiteral("  - {name: Proxy, type: select, proxies: [node-a, node-b, DIRECT]}\n"
                                                "  - {name: Auto, type: url-test, proxies: [node-b, node-a]}\n"
                                                "  - {name: Pick, type: select, proxies: [DIRECT, node-b]}\n"),
                                 before));
        auto &h = bench.ui;
        // In the shell, as the program shows it: the page built once the
        // groups are known, or before they arrive (its own refresh fetches
        // them).
        h.window.resize(800, 700);
        QVERIFY2(h.loadShell(), qPrintable(h.warningText()));
        h.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        QTRY_COMPARE(h.container.read(viewSizeProvider).width, 800.0);
        h.container.set(currentPageLabelProvider, PageLabel::proxies);
        QQuickItem *page = nullptr;
        QTRY_VERIFY((page = h.find("proxiesPage")) && page->isVisible());
        const QStringList proxyCards{"node-a", "node-b", "DIRECT"};
        const QStringList autoCards{"node-b", "node-a"};
        const QStringList pickCards{"DIRECT", "node-b"};
        const QHash<QString, QStringList> cardsOf{{"Proxy", proxyCards}, {"Auto", autoCards}, {"Pick", pickCards}};
        QTRY_COMPARE(shownTab(h), (ShownTab{stored, stored, cardsOf[stored]}));

        struct Step {
            int tab;
            ShownTab shown;
            QString choose; // a node to choose there; empty: none
        };
        const std::vector<Step> steps{
            {0, {"Proxy", "Proxy", proxyCards}, "node-b"},
            {1, {"Auto", "Auto", autoCards}, {}},
            {0, {"Proxy", "Proxy", proxyCards}, "DIRECT"},
            {2, {"Pick", "Pick", pickCards}, "node-b"},
            {1, {"Auto", "Auto", autoCards}, {}},
            {2, {"Pick", "Pick", pickCards}, "DIRECT"},
        };
        for (const Step &step : steps) {
            QQuickItem *tab = tabButton(h, step.tab);
            QVERIFY(tab);
            proxiesClick(h.window, tab);
            QTRY_COMPARE(shownTab(h), step.shown);
            QTRY_COMPARE(bench.currentGroup(), std::optional<QString>(step.shown.tab));
            if (step.choose.isEmpty())
                continue;
            QQuickItem *card = cardsIn(shownGrid(h)).value(int(step.shown.cards.indexOf(step.choose)));
            QVERIFY(card);
            proxiesClick(h.window, card);
            QTRY_COMPARE(bench.coreSelection(step.shown.tab), step.choose);
            QTRY_VERIFY(card->property("selected").toBool());
        }
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // Across the compact width (the rail comes and goes, the pages change
    // width) the current page stays where the content starts, its cards
    // neither slid under the rail nor cut; the selected tab stays clear of
    // the group list button, and the edge fades only while the tabs are
    // scrolled past it.
    void currentPageKeepsItsPlaceThroughResizes()
    {
        // The tab strip's range and margins follow the width without feeding back.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Binding loop")));
        ProxiesBench bench;
        QStringList names;
        QString groups;
        for (int g = 0; g < 8; ++g) {
            names << QStringLiteral("Fallback group %1").arg(g);
            groups += QStringLiteral("  - {name: %1, type: select, proxies: [node-a, node-b, DIRECT]}\n").arg(names.last());
        }
        QVERIFY(bench.start(names.last()));
        QVERIFY(bench.loadGroups(groups));
        auto &h = bench.ui;
        h.window.resize(560, 700);
        QVERIFY2(h.loadShell(), qPrintable(h.warningText()));
        h.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        h.container.set(currentPageLabelProvider, PageLabel::proxies);
        QQuickItem *page = nullptr;
        QTRY_VERIFY((page = h.find("proxiesPage")) && page->isVisible());
        const auto placed = [&](const QString &group) {
            QQuickItem *grid = shownGrid(h);
            QQuickItem *pages = h.find("groupPages");
            QQuickItem *tabs = h.find("groupTabs");
            const QList<QQuickItem *> cards = cardsIn(grid);
            if (!grid || grid->property("group").toString() != group || cards.isEmpty() || !tabs)
                return false;
            const double left = page->mapToScene({0, 0}).x();
            const double right = left + page->width();
            const double gridLeft = grid->mapToScene({0, 0}).x();
            const QPointF first = cards.first()->mapToScene({0, 0});
            const QPointF last = cards.last()->mapToScene({cards.last()->width(), 0});
            auto *tab = tabs->property("currentItem").value<QQuickItem *>();
            QQuickItem *button = h.find("groupListButton");
            const double tabLeft = tab->mapToScene({0, 0}).x();
            const double tabRight = tab->mapToScene({tab->width(), 0}).x();
            const double clearUntil = button->isVisible() ? button->mapToScene({0, 0}).x() : right;
            return std::abs(gridLeft - pages->mapToScene({0, 0}).x()) < 1 && first.x() >= left + 15.5
                   && last.x() <= right - 15.5 && tabLeft >= left && tabRight <= clearUntil + 0.5;
        };
        const auto faded = [&] {
            QObject *layer = h.find("groupTabs")->property("layer").value<QObject *>();
            return layer && layer->property("enabled").toBool();
        };
        for (const int width : {560, 800, 560, 1200, 560, 800}) {
            h.window.resize(width, 700);
            QTRY_COMPARE(h.container.read(viewSizeProvider).width, double(width));
            QTRY_VERIFY2(placed(names.last()), qPrintable(QString::number(width)));
            // The last tab is selected: where the tabs do not fit, the strip
            // is scrolled to it and its edge fades.
            QCOMPARE(faded(), h.find("groupListButton")->isVisible());
        }
        QTRY_VERIFY(h.find("groupListButton")->isVisible());
        page->findChild<ProxiesViewModel *>()->selectGroup(0);
        QTRY_VERIFY(placed(names.first()));
        QTRY_VERIFY(!faded());
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // In the tab layout Tab goes from the first group tab to the Delay
    // Test button only through controls in sight, each wearing its ring:
    // no stop on the tab strip, the pages' view or a neighbouring page's
    // cards, in a window where the tabs fit and in one where they do not.
    void tabStopsShowTheirFocus_data()
    {
        QTest::addColumn<QStringList>("groups");
        QTest::newRow("tabs fit") << QStringList{"Proxy", "Auto", "Pick"};
        QStringList many;
        for (int g = 0; g < 12; ++g)
            many << QStringLiteral("Group number %1").arg(g);
        QTest::newRow("group list button") << many;
    }
    void tabStopsShowTheirFocus()
    {
        QFETCH(QStringList, groups);
        UiHarness h;
        h.container.set(groupsProvider, namedGroups(groups, 3));
        h.window.resize(680, 580);
        QQuickItem *page = h.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Proxies/ProxiesPage.qml")));
        QVERIFY2(page, qPrintable(h.warningText()));
        page->setSize(QSizeF(680, 580));
        h.window.show();
        h.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        QTRY_COMPARE(cardsIn(shownGrid(h)).size(), 3);
        QQuickItem *first = tabButton(h, 0);
        QQuickItem *fab = nullptr;
        QTRY_VERIFY((fab = h.find("delayTestButton")) && fab->isVisible());
        QVERIFY(first);
        first->forceActiveFocus(Qt::TabFocusReason);
        QStringList stops;
        QStringList unmarked;
        for (int i = 0; i < 40; ++i) {
            QQuickItem *focused = h.window.activeFocusItem();
            stops << UiHarness::describe(focused);
            if (!UiHarness::wearsFocusRing(focused))
                unmarked << UiHarness::describe(focused);
            if (focused == fab)
                break;
            QTest::keyClick(&h.window, Qt::Key_Tab);
        }
        QVERIFY2(unmarked.isEmpty(), qPrintable(unmarked.join(u", ") + QStringLiteral("\nstops: ") + stops.join(u", ")));
        QCOMPARE(h.window.activeFocusItem(), fab);
        // Every group's tab and the shown page's cards are among them.
        QCOMPARE(stops.filter(QStringLiteral("TabButton")).size(), groups.size());
        QCOMPARE(stops.filter(QStringLiteral("proxyCard")).size(), 3);
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
        delete page;
    }

    void fittingTabsHaveNoGroupListButton()
    {
        UiHarness h;
        h.container.set(groupsProvider, makeGroups(2, 4));
        QQuickItem *page = showProxiesPage(h);
        QVERIFY2(page, qPrintable(h.warningText()));
        QTest::qWait(50);
        QVERIFY(!h.find("groupListButton")->isVisible());
        QCOMPARE(h.find("groupTabList")->property("rightMargin").toDouble(), 16.0);
        delete page;
    }

    // The floating Delay Test button belongs to the tab layout, with groups
    // or none (a press with none tests nothing); the list layout has none.
    void delayTestButtonFollowsTheLayout_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("groups");
        QTest::addColumn<bool>("button");
        QTest::newRow("tabs, no groups") << "tab" << 0 << true;
        QTest::newRow("tabs, groups") << "tab" << 3 << true;
        QTest::newRow("list, no groups") << "list" << 0 << false;
        QTest::newRow("list, groups") << "list" << 3 << false;
    }
    void delayTestButtonFollowsTheLayout()
    {
        QFETCH(QString, type);
        QFETCH(int, groups);
        QFETCH(bool, button);
        UiHarness h;
        h.container.set(groupsProvider, makeGroups(groups, 3));
        auto style = h.container.read(proxiesStyleSettingProvider);
        style.type = type == QLatin1String("tab") ? ProxiesType::tab : ProxiesType::list;
        h.container.set(proxiesStyleSettingProvider, style);
        QQuickItem *page = showProxiesPage(h);
        QVERIFY2(page, qPrintable(h.warningText()));
        QQuickItem *fab = nullptr;
        if (button)
            QTRY_VERIFY((fab = h.find("delayTestButton")) && fab->isVisible());
        else
            QVERIFY(!(fab = h.find("delayTestButton")) || !fab->isVisible());
        if (button) {
            QVERIFY(QMetaObject::invokeMethod(fab, "clicked"));
            QTRY_VERIFY(!fab->property("testing").toBool());
        }
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
        delete page;
    }

    void pageLoadsWithoutWarnings_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("tab") << "tab";
        QTest::newRow("list") << "list";
    }
    void pageLoadsWithoutWarnings()
    {
        QFETCH(QString, type);
        UiHarness h;
        h.container.set(groupsProvider, makeGroups(3, 250));
        auto style = h.container.read(proxiesStyleSettingProvider);
        style.type = type == QLatin1String("tab") ? ProxiesType::tab : ProxiesType::list;
        h.container.set(proxiesStyleSettingProvider, style);
        QQuickItem *page = showProxiesPage(h);
        QVERIFY2(page, qPrintable(h.warningText()));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
        QCOMPARE(h.find(type == QLatin1String("tab") ? "proxyGrid" : "proxyList")->isVisible(), true);
        delete page;
    }
};

QV_TEST_MAIN(TestProxiesPage)
#include "tst_proxies_page.moc"
