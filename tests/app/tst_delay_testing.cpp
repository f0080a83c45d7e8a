// Delay testing and external providers against the stand-in core: a profile
// of three groups of 250 nodes each, measured against a loopback server that
// answers after 200 ms and counts the requests it holds.

#include "app/actions/proxies_action.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "model/timer_source.h"
#include "storage/daos.h"

#include "core_test_support.h"
#include "http_test_server.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include "test_main.h"

using namespace qv;
using namespace qv::state;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

constexpr int kGroups = 3;
constexpr int kNodes = 250;

quint16 unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QCoro::Task<> noSetupFollowUp() { co_return; }

} // namespace

class TestDelayTesting : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<AppDatabase> m_db;
    std::unique_ptr<Container> m_container;
    std::unique_ptr<DbProviders> m_providers;
    std::unique_ptr<CoreFixture> m_core;
    std::unique_ptr<ProxiesAction> m_action;
    HttpTestServer m_web;
    int m_inFlight = 0;
    int m_peak = 0;
    int m_requests = 0;
    Subscription m_keepProfile;

    QString providerPath(const char *name) const
    {
        return m_core->home.filePath(QStringLiteral("home/providers/%1.yaml").arg(QLatin1String(name)));
    }

    void startCore(const QString &faults = {})
    {
        m_container->updateIfChanged(appSettingProvider, [&](AppSettingProps s) {
            s.testUrl = m_web.url().toString() + QStringLiteral("probe");
            return s;
        });
        m_core = std::make_unique<CoreFixture>(faults);
        QCOMPARE(runTask(m_core->facade->coreStart()), QString());
        QVERIFY(runTask(m_core->facade->coreInit(1)));
        QDir().mkpath(m_core->home.filePath(QStringLiteral("home/providers")));
        QFile local(providerPath("local"));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write("proxies:\n  - {name: file-node, type: direct}\n");
        local.close();
        QString yaml = QStringLiteral("mixed-port: %1\nmode: rule\nproxies:\n").arg(unusedPort());
        for (int g = 0; g < kGroups; ++g)
            for (int n = 0; n < kNodes; ++n)
                yaml += QStringLiteral("  - {name: g%1-n%2, type: direct}\n").arg(g).arg(n);
        yaml += QStringLiteral("proxy-providers:\n"
                               "  remote: {type: http, url: '%1sub', path: ./providers/remote.yaml}\n"
                               "  broken: {type: http, url: '%1missing', path: ./providers/broken.yaml}\n"
                               "  local: {type: file, path: ./providers/local.yaml}\n"
                               "proxy-groups:\n")
                    .arg(m_web.url().toString());
        for (int g = 0; g < kGroups; ++g) {
            yaml += QStringLiteral("  - {name: G%1, type: select, proxies: [").arg(g);
            for (int n = 0; n < kNodes; ++n)
                yaml += QStringLiteral("%1g%2-n%3").arg(n ? QStringLiteral(", ") : QString()).arg(g).arg(n);
            yaml += QStringLiteral("]}\n");
        }
        yaml += QStringLiteral("rules:\n  - MATCH,G0\n");
        QFile config(m_core->home.filePath("home/config.yaml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(yaml.toUtf8());
        config.close();
        SetupParams params;
        params.testUrl = m_web.url().toString() + QStringLiteral("probe");
        QCOMPARE(runTask(m_core->facade->coreSetupConfig(params, noSetupFollowUp), 30s), QString());
        m_action = std::make_unique<ProxiesAction>(*m_container, *m_providers, *m_core->facade);
        runTask(m_action->updateGroups(), 30s);
        QCOMPARE(m_container->read(groupsProvider).size(), size_t(kGroups + 1)); // and GLOBAL
    }

    std::vector<Proxy> membersOf(const QString &group)
    {
        const auto found = findGroupByName(m_container->read(groupsProvider), group);
        return found ? found->all : std::vector<Proxy>{};
    }
    std::optional<qint64> delayOf(const QString &node)
    {
        const QString url = m_web.url().toString() + QStringLiteral("probe");
        return m_container->read(delayDataSourceProvider).value(url).value(node);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_web.start());
        m_web.setHandler([this](const HttpTestRequest &request) {
            if (request.target.endsWith("/sub")) {
                HttpTestReply reply = HttpTestReply::status_(200);
                reply.body = "proxies:\n  - {name: remote-node, type: direct}\n";
                return reply;
            }
            if (request.target.endsWith("/missing"))
                return HttpTestReply::status_(404);
            ++m_requests;
            m_peak = std::max(m_peak, ++m_inFlight);
            // The reply leaves after 200 ms; the count drops with it.
            QTimer::singleShot(200ms, this, [this] { --m_inFlight; });
            HttpTestReply reply = HttpTestReply::status_(204);
            reply.delay = 200ms;
            return reply;
        });
    }

    void init()
    {
        m_db = std::make_unique<AppDatabase>(
            m_dir.filePath(QStringLiteral("%1.sqlite").arg(QString::fromLatin1(QTest::currentTestFunction()))));
        Profile p;
        p.id = 1;
        p.label = QStringLiteral("One");
        runTask(m_db->profiles().put(p));
        m_container = std::make_unique<Container>();
        m_providers = std::make_unique<DbProviders>(*m_container, *m_db);
        QTRY_COMPARE(m_container->read(profilesProvider).size(), size_t(1));
        m_keepProfile = m_container->listen(currentProfileProvider, [](const std::optional<Profile> &) {});
        m_container->set(currentProfileIdProvider, std::optional<qint64>(1));
        m_inFlight = m_peak = m_requests = 0;
    }

    void cleanup()
    {
        m_action.reset();
        m_keepProfile.cancel();
        m_core.reset();
        m_providers.reset();
        m_container.reset();
        m_db.reset();
    }

    // 250 nodes through at most 100 measurements at a time: the time is that
    // of a few rounds of the server's 200 ms, not of their sum.
    void groupOfManyNodesIsMeasuredHundredAtATime()
    {
        startCore();
        const qint64 sortNum = m_container->read(sortNumProvider);
        const auto members = membersOf(QStringLiteral("G1"));
        QCOMPARE(members.size(), size_t(kNodes));
        int running = 0;
        auto sub = m_container->listen(delayDataSourceProvider, [&](const DelayMap &) {});
        QElapsedTimer clock;
        clock.start();
        auto testing = m_action->testGroupDelays(members, std::nullopt);
        // Every card shows its running state before any result.
        for (const auto &p : members)
            running += delayOf(p.name) == std::optional<qint64>(0) ? 1 : 0;
        QCOMPARE(running, kNodes);
        runTask(std::move(testing), 60s);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(m_peak <= 100, qPrintable(QString::number(m_peak)));
        QVERIFY2(m_peak >= 50, qPrintable(QString::number(m_peak)));
        QCOMPARE(m_requests, kNodes);
        for (const auto &p : members)
            QVERIFY2(delayOf(p.name).value_or(-1) >= 200, qPrintable(p.name));
        // Three rounds of 200 ms; far below the 50 s of one after another.
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
        QCOMPARE(m_container->read(sortNumProvider), sortNum + 1);
        qInfo("250 nodes: %lld ms, at most %d in flight", elapsed, m_peak);
    }

    // A second test of the same nodes while the first runs: the first run's
    // results are dropped and only the second asks for a new sort.
    void newerTestOfTheSameNodesWins()
    {
        startCore();
        const qint64 sortNum = m_container->read(sortNumProvider);
        const auto members = membersOf(QStringLiteral("G2"));
        const QString watched = members.front().name;
        QList<std::optional<qint64>> seen;
        auto sub = m_container->listen(delayDataSourceProvider, [&](const DelayMap &) {
            const auto v = delayOf(watched);
            if (seen.isEmpty() || seen.last() != v)
                seen << v;
        });
        auto first = m_action->testGroupDelays(members, std::nullopt);
        auto second = m_action->testGroupDelays(members, std::nullopt);
        runTask(std::move(first), 60s);
        runTask(std::move(second), 60s);
        // Running, then one measured value: the first run's never showed.
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.first(), std::optional<qint64>(0));
        QVERIFY(seen.last().value_or(-1) > 0);
        QCOMPARE(m_requests, 2 * kNodes);
        QCOMPARE(m_container->read(sortNumProvider), sortNum + 1);
    }

    // Members that resolve to the same node are measured once.
    void nestedGroupsAreMeasuredOnce()
    {
        startCore();
        Proxy g0;
        g0.name = QStringLiteral("G0");
        g0.type = QStringLiteral("Selector");
        Proxy node = membersOf(QStringLiteral("G0")).front();
        std::vector<Proxy> members{g0, node, g0};
        runTask(m_action->testGroupDelays(members, std::nullopt), 30s);
        QCOMPARE(m_requests, 1);
        QVERIFY(delayOf(node.name).value_or(-1) > 0);
    }

    // A member that resolves to no name is skipped: a group of only such
    // members measures nothing and still asks for a new sort; a single test
    // of one does nothing at all.
    void unnamedMembersAreSkipped()
    {
        startCore();
        const qint64 sortNum = m_container->read(sortNumProvider);
        const DelayMap before = m_container->read(delayDataSourceProvider);
        Proxy unnamed;
        unnamed.type = QStringLiteral("Direct");
        runTask(m_action->testGroupDelays({unnamed, unnamed}, std::nullopt), 10s);
        QCOMPARE(m_container->read(sortNumProvider), sortNum + 1);
        runTask(m_action->testProxyDelay(unnamed, std::nullopt), 10s);
        QCOMPARE(m_container->read(sortNumProvider), sortNum + 1);
        QCOMPARE(m_requests, 0);
        QVERIFY(m_container->read(delayDataSourceProvider) == before);
    }

    // A node the core measured, but answered for only after 6.5 s: the
    // request's own 6-second limit has ended the test with -1 by then.
    void lateAnswerEndsAtTheRequestLimit()
    {
        startCore(QStringLiteral("slow:asyncTestDelay=6500"));
        const Proxy node = membersOf(QStringLiteral("G0")).front();
        runTask(m_action->testProxyDelay(node, std::nullopt), 20s);
        QCOMPARE(delayOf(node.name), std::optional<qint64>(-1));
        QCOMPARE(m_requests, 1);
    }

    // Results that arrive within one frame are stored together: with the
    // frame's timer held back, the group's results reach the delay source in
    // one store after the one of the running marks, none of them lost.
    void resultsOfOneFrameAreStoredTogether()
    {
        startCore();
        ManualTimerSource clock;
        ScopedTimerSource installed(clock);
        const qint64 sortNum = m_container->read(sortNumProvider);
        const auto members = membersOf(QStringLiteral("G0"));
        int stores = 0;
        auto sub = m_container->listen(delayDataSourceProvider, [&](const DelayMap &) { ++stores; });
        runTask(m_action->testGroupDelays(members, std::nullopt), 60s);
        QCOMPARE(stores, 2);
        for (const auto &p : members)
            QVERIFY2(delayOf(p.name).value_or(-1) >= 200, qPrintable(p.name));
        QCOMPARE(m_container->read(sortNumProvider), sortNum + 1);
    }

    // With the frame's timer running the cards follow the test as it goes
    // (three rounds of 200 ms), a store per frame rather than per result.
    void resultsAreShownWhileTheGroupRuns()
    {
        startCore();
        const auto members = membersOf(QStringLiteral("G1"));
        int stores = 0;
        bool partly = false;
        auto sub = m_container->listen(delayDataSourceProvider, [&](const DelayMap &) {
            ++stores;
            int measured = 0;
            int running = 0;
            for (const auto &p : members) {
                const qint64 value = delayOf(p.name).value_or(-1);
                measured += value > 0 ? 1 : 0;
                running += value == 0 ? 1 : 0;
            }
            partly = partly || (measured > 0 && running > 0);
        });
        runTask(m_action->testGroupDelays(members, std::nullopt), 60s);
        QVERIFY(partly);
        QVERIFY2(stores < kNodes / 2, qPrintable(QString::number(stores)));
        for (const auto &p : members)
            QVERIFY2(delayOf(p.name).value_or(-1) >= 200, qPrintable(p.name));
    }

    void syncAllCollectsFailures()
    {
        startCore();
        m_container->set(providersProvider, runTask(m_core->facade->coreGetExternalProviders()));
        QCOMPARE(m_container->read(providersProvider).size(), size_t(3));
        const auto failures = runTask(m_action->updateAllProviders(), 30s);
        QCOMPARE(failures.size(), size_t(1));
        QCOMPARE(failures.front().first, QStringLiteral("broken"));
        QVERIFY(!failures.front().second.isEmpty());
        for (const auto &p : m_container->read(providersProvider))
            QVERIFY(!m_container->read(isUpdatingProvider(QStringLiteral("provider_") + p.name)));
    }

    // The core sees the content first: a refused file leaves the old one.
    void sideLoadWritesOnlyWhatTheCoreTook()
    {
        startCore();
        m_container->set(providersProvider, runTask(m_core->facade->coreGetExternalProviders()));
        ExternalProvider local;
        for (const auto &p : m_container->read(providersProvider))
            if (p.name == QLatin1String("local"))
                local = p;
        QVERIFY(local.path);
        const QByteArray before = "proxies:\n  - {name: file-node, type: direct}\n";

        const Result<void> refused = runTask(m_action->sideLoadProvider(local, "proxies: [not, a, node"), 30s);
        QVERIFY(!refused.isSuccess());
        QFile file(*local.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();

        const QByteArray after = "proxies:\n  - {name: side-a, type: direct}\n  - {name: side-b, type: direct}\n";
        const Result<void> taken = runTask(m_action->sideLoadProvider(local, after), 30s);
        QVERIFY2(taken.isSuccess(), qPrintable(taken.failure().message));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), after);
        for (const auto &p : m_container->read(providersProvider))
            if (p.name == QLatin1String("local"))
                QCOMPARE(p.count, 2);
    }
};

QV_TEST_GUILESS_MAIN(TestDelayTesting)
#include "tst_delay_testing.moc"
