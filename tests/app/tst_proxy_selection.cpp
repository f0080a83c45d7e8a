// Groups shown per mode, the search filter, selections through nested groups
// (including a loop of groups), node descriptions and card columns.
#include "app/state/proxy_selection.h"

#include "model_print.h"

#include <QTest>
#include "test_main.h"

using namespace qv;

// Feeds hand-built groups and selection maps to the functions of proxy_selection.h and compares
// the values they return. The cases share no state, so each can run alone and in whatever order.
// This helper fills a group with plain "ss" members and leaves it visible unless told otherwise,
// so a case spells out only what it tests. names() reduces a result to its group names, which
// compares membership and order together.
static Group group(QString name, GroupType type, std::vector<QString> members, std::optional<QString> now = {},
                   std::optional<bool> hidden = false, std::optional<QString> testUrl = {})
{
    Group g;
    g.name = name;
    g.type = type;
    for (const auto &m : members)
        g.all.push_back(Proxy{m, "ss", std::nullopt});
    g.now = now;
    g.hidden = hidden;
    g.testUrl = testUrl;
    return g;
}

static QStringList names(const GroupsState &s)
{
    QStringList out;
    for (const auto &g : s.value)
        out << g.name;
    return out;
}

class TestProxySelection : public QObject {
    Q_OBJECT
private slots:
    void groupsPerMode()
    {
        const std::vector<Group> groups{group("GLOBAL", GroupType::Selector, {"a"}), group("Proxy", GroupType::Selector, {"a"}),
                                        group("Auto", GroupType::URLTest, {"a"}, {}, true)};
        // Rule mode drops GLOBAL by its name and Auto by its hidden flag, which leaves Proxy.
        QCOMPARE(names(visibleGroups(groups, Mode::rule, false)), QStringList{"Proxy"});
        // Global mode lists GLOBAL and also the hidden Auto, in the order given.
        QCOMPARE(names(visibleGroups(groups, Mode::global, false)), (QStringList{"GLOBAL", "Proxy", "Auto"}));
        QVERIFY(visibleGroups(groups, Mode::direct, false).value.empty());
        const std::vector<Group> managed{group("Proxy", GroupType::Selector, {"a"}), group("Automatic", GroupType::URLTest, {"a"})};
        // Neither group is hidden here: the last argument, true, is what removes "Automatic".
        QCOMPARE(names(visibleGroups(managed, Mode::rule, true)), QStringList{"Proxy"});
        // A change of selection alone gives an equal value.
        auto changed = groups;
        changed[1].now = "a";
        QCOMPARE(visibleGroups(changed, Mode::rule, false), visibleGroups(groups, Mode::rule, false));
    }

    void searchFilter()
    {
        GroupsState s;
        s.value = {group("G1", GroupType::Selector, {"HK-01", "Shanghai", "US"}), group("G2", GroupType::Selector, {"JP"})};
        const GroupsState f = filterGroups(s, "hk");
        // G2 has no member containing "hk", so the whole group goes instead of staying with an
        // empty list.
        QCOMPARE(names(f), QStringList{"G1"});
        QCOMPARE(f.value[0].all.size(), size_t(1));
        QCOMPARE(f.value[0].all[0].name, QString("HK-01"));
        QCOMPARE(filterGroups(s, "sHaNg").value[0].all[0].name, QString("Shanghai")); // anywhere, case ignored
        QCOMPARE(filterGroups(s, ""), s);
    }

    void selectedNames()
    {
        // A URLTest group answers its own current member A and ignores the passed selection B. A
        // Selector prefers the selection and falls back to its current member when the selection
        // is empty.
        QCOMPARE(selectedNameOf(group("U", GroupType::URLTest, {"A", "B"}, "A"), "B"), QString("A"));
        QCOMPARE(selectedNameOf(group("S", GroupType::Selector, {"A", "B"}, "A"), "B"), QString("B"));
        QCOMPARE(selectedNameOf(group("S", GroupType::Selector, {"A", "B"}, "A"), ""), QString("A"));
    }

    void nestedSelection()
    {
        const std::vector<Group> groups{group("G1", GroupType::Selector, {"G2"}, {}, false, "http://t/1"),
                                        group("G2", GroupType::Selector, {"N"}, {}, false, "http://t/2")};
        const OrderedMap<QString, QString> selected{{"G1", "G2"}, {"G2", "N"}};
        // The walk goes G1 to G2 to N and stops there, because N is no group. The test URL comes
        // from G2, the last group passed, and not from G1 where the walk began.
        const auto s = resolveSelectedProxy(groups, selected, "G1");
        QCOMPARE(s, (SelectedProxyState{"N", true, QString("http://t/2")}));
        QCOMPARE(proxyDesc(groups, selected, Proxy{"G1", "Selector", std::nullopt}), QString("Selector(N)"));
        QCOMPARE(proxyDesc(groups, selected, Proxy{"N", "ss", std::nullopt}), QString("ss"));
    }

    void loopOfGroupsEnds()
    {
        const std::vector<Group> groups{group("A", GroupType::Selector, {"B"}), group("B", GroupType::Selector, {"A"})};
        // A selects B and B selects A, so a walk that followed selections without noticing a
        // repeat would never return. The expected answer is A, the group where the walk started,
        // still marked as a group.
        const OrderedMap<QString, QString> selected{{"A", "B"}, {"B", "A"}};
        const auto s = resolveSelectedProxy(groups, selected, "A");
        QCOMPARE(s.proxyName, QString("A"));
        QVERIFY(s.group);
    }

    void columns_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("standard");
        QTest::addColumn<int>("tight");
        QTest::addColumn<int>("loose");
        // Tight gives one column more than standard and loose one fewer, as in 3, 4 and 2 at width
        // 700. Widths 300 and 100 give the same counts, so narrowing the page further no longer
        // removes columns.
        QTest::newRow("700") << 700.0 << 3 << 4 << 2;
        QTest::newRow("300") << 300.0 << 2 << 3 << 1;
        QTest::newRow("100") << 100.0 << 2 << 3 << 1;
    }
    void columns()
    {
        QFETCH(double, width);
        QFETCH(int, standard);
        QFETCH(int, tight);
        QFETCH(int, loose);
        // QCOMPARE needs the same type on both sides, hence the cast of the int column to qint64.
        QCOMPARE(proxiesColumns(width, ProxiesLayout::standard), qint64(standard));
        QCOMPARE(proxiesColumns(width, ProxiesLayout::tight), qint64(tight));
        QCOMPARE(proxiesColumns(width, ProxiesLayout::loose), qint64(loose));
    }

    void testUrls()
    {
        // A text of spaces counts as blank and is passed over, and the chosen one comes back
        // trimmed.
        QCOMPARE(firstNonBlank(QString("  "), QString(" u ")), QString("u"));
        QCOMPARE(firstNonBlank(std::nullopt, std::nullopt), QString());
    }
};

QV_TEST_GUILESS_MAIN(TestProxySelection)
#include "tst_proxy_selection.moc"
