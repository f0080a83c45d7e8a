// The proxies page over a real container: the tab layout's cards, delay
// results arriving as changes of the rows they concern, the list layout's
// entries, the style settings, and the page loading without QML warnings.

#include "app/state/app_state_providers.h"
#include "app/state/selectors.h"
#include "ui/pages/proxies/proxies_view_model.h"

#include "qml_harness.h"

#include <QSignalSpy>
#include "test_main.h"

using namespace qv;
using namespace qv::state;
using namespace qv::test;

namespace {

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

} // namespace

class TestProxiesPage : public QObject {
    Q_OBJECT
private slots:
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
        QQuickItem *page = h.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Proxies/ProxiesPage.qml")));
        QVERIFY2(page, qPrintable(h.warningText()));
        page->setSize(QSizeF(800, 600));
        h.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
        QCOMPARE(h.find(type == QLatin1String("tab") ? "proxyGrid" : "proxyList")->isVisible(), true);
        delete page;
    }
};

QV_TEST_MAIN(TestProxiesPage)
#include "tst_proxies_page.moc"
