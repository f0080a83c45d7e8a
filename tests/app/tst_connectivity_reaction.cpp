// What a change of the machine's network sets off: the local address read
// at start and again after a change settles, the public-address check only when a VPN comes or
// goes, and no refreshes while there is no network at all.

#include "app/watchers/connectivity_reaction.h"
#include "core/core_facade.h"

#include "core_test_support.h"
#include "coro_test.h"
#include "log_capture.h"
#include "test_main.h"

#include <QtTest>

using namespace std::chrono_literals;
using namespace qv;

class TstConnectivityReaction : public QObject {
    Q_OBJECT
private slots:
    void reactions_data()
    {
        QTest::addColumn<std::vector<ConnectivityEvent>>("events");
        QTest::addColumn<int>("ipChecks");
        QTest::addColumn<int>("refreshes");
        using K = ConnectivityKind;
        QTest::newRow("wifi to wifi") << std::vector<ConnectivityEvent>{{K::wifi}, {K::wifi}} << 0 << 2;
        QTest::newRow("first vpn, then the same vpn")
            << std::vector<ConnectivityEvent>{{K::wifi, K::vpn}, {K::ethernet, K::vpn}} << 1 << 2;
        QTest::newRow("vpn comes and goes")
            << std::vector<ConnectivityEvent>{{K::wifi, K::vpn}, {K::wifi}} << 2 << 2;
        QTest::newRow("no network") << std::vector<ConnectivityEvent>{{K::none}, {K::none, K::vpn}} << 1 << 0;
    }
    void reactions()
    {
        QFETCH(std::vector<ConnectivityEvent>, events);
        QFETCH(int, ipChecks);
        QFETCH(int, refreshes);
        ManualTimerSource clock;
        int checks = 0;
        int core = 0;
        int cloud = 0;
        ConnectivityReactionHooks hooks;
        hooks.recheckPublicIp = [&] { ++checks; };
        hooks.refreshCoreNetwork = [&] { ++core; };
        hooks.refreshCloud = [&] { ++cloud; };
        ConnectivityReaction reaction(hooks, &clock);
        for (const ConnectivityEvent &event : events)
            reaction.handle(event);
        QCOMPARE(checks, ipChecks);
        QCOMPARE(core, refreshes);
        QCOMPARE(cloud, refreshes);
    }

    // A new network asks the running stand-in core to refresh its DNS (no
    // network: nothing is asked); a refusal is logged and nothing else fails.
    void networkChangeRefreshesTheCoreDns_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::newRow("answered") << QString();
        QTest::newRow("refused") << QStringLiteral("refuse:updateDns");
    }
    void networkChangeRefreshesTheCoreDns()
    {
        QFETCH(QString, faults);
        test::CoreFixture core(faults, true);
        QCOMPARE(test::runTask(core.facade->coreStart()), QString());
        test::LogCapture logs;
        ManualTimerSource clock;
        ConnectivityReactionHooks hooks;
        hooks.refreshCoreDns = [&core] { return core.facade->refreshCoreDns(); };
        ConnectivityReaction reaction(hooks, &clock);
        reaction.handle({ConnectivityKind::none});
        reaction.handle({ConnectivityKind::wifi});
        QTRY_COMPARE(core.relayPlugin->sentMethods.count(QStringLiteral("updateDns")), 1);
        // A second refresh awaited here: its answer comes after the first one's.
        bool failed = false;
        try {
            test::runTask(core.facade->refreshCoreDns());
        } catch (const AppError &e) {
            failed = true;
            QCOMPARE(e.message(), QStringLiteral("refused by the fault switch refuse:updateDns"));
        }
        QCOMPARE(failed, !faults.isEmpty());
        QTRY_COMPARE(logs.has(QStringLiteral("warning Core DNS network refresh failed: refused by the fault switch")),
                     !faults.isEmpty());
    }

    void localAddressIsReadAgainOnceSettled()
    {
        ManualTimerSource clock;
        std::vector<std::optional<QString>> written;
        QString address = QStringLiteral("192.168.1.20");
        ConnectivityReactionHooks hooks;
        hooks.setLocalIp = [&](const std::optional<QString> &ip) { written.push_back(ip); };
        hooks.readLocalIp = [&] { return address; };
        ConnectivityReaction reaction(hooks, &clock);
        reaction.handle({ConnectivityKind::none}); // still done without a network
        QCOMPARE(written, (std::vector<std::optional<QString>>{std::nullopt}));
        clock.advance(299ms);
        QCOMPARE(written.size(), size_t(1));
        clock.advance(1ms);
        QCOMPARE(written.back(), std::optional<QString>(address));
        // A second change within the wait reads once, after the last one.
        written.clear();
        reaction.handle({ConnectivityKind::wifi});
        clock.advance(200ms);
        address = QStringLiteral("10.0.0.5");
        reaction.handle({ConnectivityKind::ethernet});
        clock.advance(300ms);
        QCOMPARE(written, (std::vector<std::optional<QString>>{std::nullopt, std::nullopt, QStringLiteral("10.0.0.5")}));
    }

    // At start no change need ever come: the address is read at once, and a
    // machine without one gets the empty text ("No network"), never "unknown".
    void localAddressIsReadAtStart_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("address") << QStringLiteral("192.168.1.20");
        QTest::newRow("no network") << QString();
    }
    void localAddressIsReadAtStart()
    {
        QFETCH(QString, address);
        std::vector<std::optional<QString>> written;
        ConnectivityReactionHooks hooks;
        hooks.setLocalIp = [&](const std::optional<QString> &ip) { written.push_back(ip); };
        hooks.readLocalIp = [&] { return address; };
        ManualTimerSource clock;
        ConnectivityReaction reaction(hooks, &clock);
        reaction.readLocalIpNow();
        QCOMPARE(written, (std::vector<std::optional<QString>>{address}));
    }
};

QV_TEST_GUILESS_MAIN(TstConnectivityReaction)
#include "tst_connectivity_reaction.moc"
