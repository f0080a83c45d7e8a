// The proxies controller against the stand-in core as a real child process
// (run through the relay double, which records every method sent): groups
// fetched into groupsProvider, node changes in call order with their
// connection clean-up, choices stored in the profile, delay tests and the
// member orders.
#include "app/actions/proxies_action.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "storage/daos.h"

#include "core_test_support.h"
#include "http_test_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::state;
using namespace qv::test;

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QStringList namesOf(const std::vector<Proxy> &proxies)
{
    QStringList out;
    for (const auto &p : proxies)
        out << p.name;
    return out;
}

QStringList groupNames(const std::vector<Group> &groups)
{
    QStringList out;
    for (const auto &g : groups)
        out << g.name;
    return out;
}

Json node(const char *type) { return Json{{"name", ""}, {"type", type}}; }

// A getProxies answer: each name maps to its entry, `all` in the given order.
ProxiesData proxiesData(std::vector<std::pair<QString, Json>> entries)
{
    ProxiesData data;
    for (auto &[name, entry] : entries) {
        entry["name"] = name.toStdString();
        data.proxies[name.toStdString()] = entry;
        data.all.push_back(name);
    }
    return data;
}

QCoro::Task<> noFollowUp() { co_return; }

} // namespace

class TestProxiesAction : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<AppDatabase> m_db;
    std::unique_ptr<Container> m_container;
    std::unique_ptr<DbProviders> m_providers;
    std::unique_ptr<CoreFixture> m_core;
    std::unique_ptr<ProxiesAction> m_action;
    HttpTestServer m_web;  // the delay tests' target
    QTcpServer m_sink;     // holds connections open
    quint16 m_mixedPort = 0;
    Subscription m_keepProfile; // the settings providers live only while watched

    void settle() { QTRY_COMPARE(m_providers->writesSettled(), m_providers->writesStarted()); }
    Profile currentProfile() { return m_container->read(currentProfileProvider).value_or(Profile{}); }
    QStringList sent(const QStringList &methods)
    {
        QStringList out;
        for (const auto &m : m_core->relayPlugin->sentMethods)
            if (methods.contains(m))
                out << m;
        return out;
    }
    QString coreSelection(const QString &group)
    {
        const ProxiesData data = runTask(m_core->facade->coreGetProxies());
        return QString::fromStdString(data.proxies[group.toStdString()].value("now", ""));
    }

    // A select group over DIRECT and two http upstream nodes, loaded into a
    // freshly started core with its listener open.
    void startCore(const QString &faults = {})
    {
        // Delay tests probe the loopback server only.
        m_container->updateIfChanged(appSettingProvider, [&](AppSettingProps s) {
            s.testUrl = m_web.url().toString();
            return s;
        });
        m_core = std::make_unique<CoreFixture>(faults, /*relay=*/true);
        QCOMPARE(runTask(m_core->facade->coreStart()), QString());
        QVERIFY(runTask(m_core->facade->coreInit(1)));
        m_mixedPort = freePort();
        QFile config(m_core->home.filePath("home/config.yaml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("mixed-port: %1\n"
                                    "mode: rule\n"
                                    "proxies:\n"
                                    "  - {name: node-a, type: http, server: 127.0.0.1, port: %2}\n"
                                    "  - {name: node-b, type: http, server: 127.0.0.1, port: %3}\n"
                                    "proxy-groups:\n"
                                    "  - {name: Proxy, type: select, proxies: [DIRECT, node-a, node-b]}\n"
                                    "rules:\n"
                                    "  - MATCH,Proxy\n")
                         .arg(m_mixedPort)
                         .arg(freePort())
                         .arg(freePort())
                         .toUtf8());
        config.close();
        SetupParams params;
        params.testUrl = m_web.url().toString();
        QCOMPARE(runTask(m_core->facade->coreSetupConfig(params, noFollowUp), 20s), QString());
        QVERIFY(runTask(m_core->facade->coreStartListener()));
        m_action = std::make_unique<ProxiesAction>(*m_container, *m_providers, *m_core->facade);
    }

    // A connection through the core's listener, routed by the group.
    std::unique_ptr<QTcpSocket> openTunnel()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_mixedPort);
        if (!socket->waitForConnected(5000))
            return nullptr;
        socket->write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                          .arg(m_sink.serverPort())
                          .toUtf8());
        if (!socket->waitForReadyRead(5000) || !socket->readAll().contains(" 200"))
            return nullptr;
        return socket;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_web.start());
        m_web.setHandler([](const HttpTestRequest &) { return HttpTestReply::status_(204); });
        QVERIFY(m_sink.listen(QHostAddress::LocalHost, 0));
    }

    void init()
    {
        m_db = std::make_unique<AppDatabase>(
            m_dir.filePath(QStringLiteral("%1-%2.sqlite")
                               .arg(QString::fromLatin1(QTest::currentTestFunction()),
                                    QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'))));
        Profile p;
        p.id = 1;
        p.label = QStringLiteral("One");
        p.autoUpdateDuration = std::chrono::hours(24);
        runTask(m_db->profiles().put(p));
        m_container = std::make_unique<Container>();
        m_providers = std::make_unique<DbProviders>(*m_container, *m_db);
        QTRY_COMPARE(m_container->read(profilesProvider).size(), size_t(1));
        m_keepProfile = m_container->listen(currentProfileProvider, [](const std::optional<Profile> &) {});
        m_container->set(currentProfileIdProvider, std::optional<qint64>(1));
    }

    void cleanup()
    {
        if (m_action)
            QTRY_VERIFY(m_action->isChangeQueueIdle());
        m_action.reset();
        m_keepProfile.cancel();
        m_core.reset();
        m_providers.reset();
        m_container.reset();
        m_db.reset();
    }

    // Only names whose entry has one of the exact group types are groups;
    // members keep the core's order and lose names without an entry.
    void computeGroupsKeepsGroupsInCoreOrder()
    {
        ComputeGroupsState state;
        state.proxiesData = proxiesData({
            {"GLOBAL", Json{{"type", "Selector"}, {"all", {"Proxy", "Auto", "node-1"}}}},
            {"Proxy", Json{{"type", "Selector"}, {"all", {"node-1", "ghost", "Auto"}}}},
            {"Auto", Json{{"type", "URLTest"}, {"all", nullptr}}},
            {"Lower", Json{{"type", "selector"}, {"all", {"node-1"}}}},
            {"node-1", node("Shadowsocks")},
        });
        const auto groups = computeGroups(state);
        QCOMPARE(groupNames(groups), QStringList({"GLOBAL", "Proxy", "Auto"}));
        QCOMPARE(namesOf(groups[0].all), QStringList({"Proxy", "Auto", "node-1"}));
        QCOMPARE(namesOf(groups[1].all), QStringList({"node-1", "Auto"}));
        QVERIFY(groups[2].all.empty());
        QCOMPARE(groups[1].all[1].type, QStringLiteral("URLTest"));
        QVERIFY(computeGroups(ComputeGroupsState{}).empty());
    }

    void sortModes_data()
    {
        QTest::addColumn<ProxiesSortType>("sortType");
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none keeps the core's order")
            << ProxiesSortType::none << QStringList{"b", "B", "a"} << QStringList{"b", "B", "a"};
        QTest::newRow("name by code units") << ProxiesSortType::name << QStringList{"b", "B", "a", "Ba", "\u00e9"}
                                            << QStringList{"B", "Ba", "a", "b", "\u00e9"};
        // G is a group whose selected node N measured 80 ms.
        QTest::newRow("delay: measured, untested, failed")
            << ProxiesSortType::delay << QStringList{"A", "B", "C", "G", "D"}
            << QStringList{"G", "D", "A", "B", "C"};
    }
    void sortModes()
    {
        QFETCH(ProxiesSortType, sortType);
        QFETCH(QStringList, members);
        QFETCH(QStringList, expected);
        std::vector<std::pair<QString, Json>> entries;
        Json all = Json::array();
        for (const auto &m : members)
            all.push_back(m.toStdString());
        entries.emplace_back("Proxy", Json{{"type", "Selector"}, {"all", all}});
        entries.emplace_back("G", Json{{"type", "Selector"}, {"all", {"N"}}, {"now", "N"}});
        for (const auto &m : members)
            if (m != u"G")
                entries.emplace_back(m, node("Http"));
        entries.emplace_back("N", node("Http"));
        ComputeGroupsState state;
        state.proxiesData = proxiesData(entries);
        state.sortType = sortType;
        state.defaultTestUrl = QStringLiteral("http://t/");
        OrderedMap<QString, std::optional<qint64>> delays{{"A", 120}, {"B", 0}, {"C", -1}, {"D", 80}, {"N", 80}};
        state.delayMap.insert(QStringLiteral("http://t/"), delays);
        const auto groups = computeGroups(state);
        QCOMPARE(groupNames(groups), QStringList({"Proxy", "G"}));
        QCOMPARE(namesOf(groups[0].all), expected);
    }

    void compareDelayStatesOrder()
    {
        QVERIFY(compareDelayStates({5, false}, {0, false}) < 0);
        QVERIFY(compareDelayStates({0, false}, {-1, false}) < 0);
        QVERIFY(compareDelayStates({300, false}, {20, false}) > 0);
        QVERIFY(compareDelayStates({20, true}, {20, false}) < 0);
        QCOMPARE(compareDelayStates({20, true}, {20, true}), 0);
    }

    // Groups come from the core with its current selection; without a
    // current profile the list is emptied and the core is not asked. Either
    // way the groups are settled.
    void updateGroupsFillsGroupsProvider()
    {
        startCore();
        QVERIFY(!m_container->read(groupsSettledProvider));
        runTask(m_action->updateGroups(), 20s);
        QVERIFY(m_container->read(groupsSettledProvider));
        const auto groups = m_container->read(groupsProvider);
        QCOMPARE(groupNames(groups), QStringList({"GLOBAL", "Proxy"}));
        QCOMPARE(namesOf(groups[1].all), QStringList({"DIRECT", "node-a", "node-b"}));
        QCOMPARE(groups[1].now.value_or(QString()), QStringLiteral("DIRECT"));

        const auto asked = sent({"getProxies"}).size();
        m_container->set(currentProfileIdProvider, std::optional<qint64>());
        m_container->set(groupsSettledProvider, false);
        runTask(m_action->updateGroups());
        QVERIFY(m_container->read(groupsProvider).empty());
        QVERIFY(m_container->read(groupsSettledProvider));
        QCOMPARE(sent({"getProxies"}).size(), asked);
    }

    // A refresh overtaken by a later one does not publish its older result:
    // here the groups of a profile that is no longer current.
    void overtakenRefreshIsDropped()
    {
        startCore(QStringLiteral("slow:getProxies=400"));
        auto first = m_action->updateGroups();
        m_container->set(currentProfileIdProvider, std::optional<qint64>());
        runTask(m_action->updateGroups());
        runTask(std::move(first), 20s);
        QCOMPARE(sent({"getProxies"}).size(), 1);
        QVERIFY(m_container->read(groupsProvider).empty());
    }

    void changeProxyAppliesAndStores_data()
    {
        QTest::addColumn<bool>("closeConnections");
        QTest::addColumn<QString>("cleanUp");
        QTest::newRow("close") << true << QStringLiteral("closeConnections");
        QTest::newRow("reset") << false << QStringLiteral("resetConnections");
    }
    void changeProxyAppliesAndStores()
    {
        QFETCH(bool, closeConnections);
        QFETCH(QString, cleanUp);
        m_container->updateIfChanged(appSettingProvider, [&](AppSettingProps s) {
            s.closeConnections = closeConnections;
            return s;
        });
        startCore();
        auto tunnel = openTunnel();
        QVERIFY(tunnel);
        // The core answers before it tracks the connection; only a tracked
        // connection can be cut, so wait until the core lists it.
        QTRY_VERIFY(!runTask(m_core->facade->coreGetConnections()).empty());
        QCOMPARE(tunnel->state(), QAbstractSocket::ConnectedState);
        const qint64 checks = m_container->read(checkIpNumProvider);

        QVERIFY(runTask(m_action->changeProxyInBackground("Proxy", "node-a"), 20s).isSuccess());
        QCOMPARE(coreSelection("Proxy"), QStringLiteral("node-a"));
        QTRY_COMPARE(currentProfile().selectedMap.value("Proxy"), QStringLiteral("node-a"));
        QCOMPARE(sent({"changeProxy", "closeConnections", "resetConnections"}), QStringList({"changeProxy", cleanUp}));
        QCOMPARE(m_container->read(checkIpNumProvider), checks + 1);
        // The connection opened through the old node is cut.
        QTRY_COMPARE(tunnel->state(), QAbstractSocket::UnconnectedState);
        settle();
        const auto stored = runTask(m_db->profiles().all().get());
        QCOMPARE(stored.at(0).selectedMap.value("Proxy"), QStringLiteral("node-a"));

        // Choosing the stored node again writes nothing.
        const auto writes = m_providers->writesStarted();
        QVERIFY(runTask(m_action->changeProxyInBackground("Proxy", "node-a"), 20s).isSuccess());
        QCOMPARE(m_providers->writesStarted(), writes);

        // A refusal comes back as the core's text; nothing else happens.
        const Result<void> refusal = runTask(m_action->changeProxyInBackground("Proxy", "nowhere"), 20s);
        QVERIFY(!refusal.isSuccess());
        QVERIFY(!refusal.message.isEmpty());
        QCOMPARE(currentProfile().selectedMap.value("Proxy"), QStringLiteral("node-a"));
        QCOMPARE(m_container->read(checkIpNumProvider), checks + 2);
        QCOMPARE(sent({"closeConnections", "resetConnections"}).size(), 2);
    }

    // Changes issued together reach the core one at a time, each after the
    // previous one's clean-up and stored choice; the last one wins.
    void changesRunInCallOrder()
    {
        startCore(QStringLiteral("slow:changeProxy=150"));
        auto a = m_action->changeProxyInBackground("Proxy", "node-a");
        auto b = m_action->changeProxyInBackground("Proxy", "node-b");
        auto c = m_action->changeProxyInBackground("Proxy", "DIRECT");
        QVERIFY(runTask(std::move(c), 20s).isSuccess());
        QVERIFY(runTask(std::move(a)).isSuccess());
        QVERIFY(runTask(std::move(b)).isSuccess());
        QCOMPARE(sent({"changeProxy", "closeConnections"}),
                 QStringList({"changeProxy", "closeConnections", "changeProxy", "closeConnections", "changeProxy",
                              "closeConnections"}));
        QCOMPARE(coreSelection("Proxy"), QStringLiteral("DIRECT"));
        QCOMPARE(currentProfile().selectedMap.value("Proxy"), QStringLiteral("DIRECT"));
    }

    // A handler installed by the profiles controller receives the choice.
    void selectionGoesThroughHandler()
    {
        startCore();
        QStringList received;
        m_action->setSelectedProxyHandler([&](const QString &g, const QString &p) { received << g + u'=' + p; });
        QVERIFY(runTask(m_action->changeProxyInBackground("Proxy", "node-b"), 20s).isSuccess());
        QCOMPARE(received, QStringList{"Proxy=node-b"});
        QVERIFY(currentProfile().selectedMap.isEmpty());

        m_action->updateCurrentGroupName("Proxy");
        QCOMPARE(currentProfile().currentGroupName.value_or(QString()), QStringLiteral("Proxy"));
        const auto writes = m_providers->writesStarted();
        m_action->updateCurrentGroupName("Proxy");
        QCOMPARE(m_providers->writesStarted(), writes);
    }

    // Each target shows 0 while running, then its delay or -1; a group test
    // asks for a new sort once it is done. A group is measured through the
    // node it has selected.
    void delayTestsWriteTheDelaySource()
    {
        startCore();
        runTask(m_action->updateGroups(), 20s);
        const QString url = m_web.url().toString();
        QList<std::optional<qint64>> directValues;
        auto sub = m_container->listen(delayDataSourceProvider, [&](const DelayMap &m) {
            if (const auto *byName = m.find(url); byName && byName->contains("DIRECT"))
                if (directValues.isEmpty() || directValues.last() != byName->value("DIRECT"))
                    directValues << byName->value("DIRECT");
        });
        const qint64 sortNum = m_container->read(sortNumProvider);
        const auto members = m_container->read(groupsProvider)[1].all;
        runTask(m_action->testGroupDelays(members, std::nullopt), 30s);

        const auto delays = m_container->read(delayDataSourceProvider).value(url);
        QVERIFY(delays.value("DIRECT").value_or(0) > 0);
        QCOMPARE(delays.value("node-a"), std::optional<qint64>(-1));
        QCOMPARE(delays.value("node-b"), std::optional<qint64>(-1));
        QCOMPARE(directValues.size(), 2);
        QCOMPARE(directValues.first(), std::optional<qint64>(0));
        QCOMPARE(m_container->read(sortNumProvider), sortNum + 1);

        // The group itself: measured as DIRECT, its selected node.
        Proxy group;
        group.name = QStringLiteral("Proxy");
        group.type = QStringLiteral("Selector");
        runTask(m_action->testProxyDelay(group, std::nullopt), 30s);
        QVERIFY(!m_container->read(delayDataSourceProvider).value(url).contains("Proxy"));
        QCOMPARE(directValues.size(), 4);
        QCOMPARE(m_container->read(sortNumProvider), sortNum + 1);
    }
};

QV_TEST_GUILESS_MAIN(TestProxiesAction)
#include "tst_proxies_action.moc"
