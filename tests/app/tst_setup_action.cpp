// The set-up and core actions against the real stand-in core: starting and
// stopping the proxy with its run time and traffic, the skip of an unchanged
// configuration, TUN failures, and start/stop/restart never overlapping.
// (The debounced settings push is exercised through the sync watcher.)
#include "setup_test_support.h"

#include "core/helper_registration.h"
#include "model/messages.h"

#include <QTest>

using namespace qv;
using namespace qv::test;

class TestSetupAction : public QObject {
    Q_OBJECT
private slots:
    void startShowsRunTimeAndTrafficThenStopResets()
    {
        AppFixture f({}, false); // the core as our own child process
        QVERIFY(f.connect());
        QCOMPARE(f.c().read(state::coreStatusProvider), CoreStatus::connected);

        runTask(f.setup->setRunning(true), 20s);
        QVERIFY(f.c().read(state::isStartProvider));
        QVERIFY(f.setup->hasTicker());
        QVERIFY(QFile::exists(f.core.home.filePath("home/config.yaml")));

        const QByteArray body(3 * 1024 * 1024, 'x');
        HttpTestServer origin([&](const HttpTestRequest &) { return HttpTestReply::ok(body); });
        QVERIFY(origin.start());
        QVERIFY(downloadThroughProxy(f.mixedPort(), origin.url("/big")) > body.size());

        // The ticker brings the run time and the core's counters.
        QTRY_VERIFY_WITH_TIMEOUT(f.c().read(state::totalTrafficProvider).down.toDouble() >= body.size(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(f.c().read(state::runTimeProvider).value_or(0) >= 1000, 5000);
        QVERIFY(f.c().read(state::trafficsProvider)->size() >= 1);

        const qint64 ipChecks = f.c().read(state::checkIpNumProvider);
        runTask(f.setup->setRunning(false), 10s);
        QVERIFY(!f.c().read(state::isStartProvider));
        QVERIFY(!f.setup->hasTicker());
        QCOMPARE(f.c().read(state::totalTrafficProvider), Traffic{});
        QVERIFY(f.c().read(state::trafficsProvider)->isEmpty());
        QCOMPARE(f.c().read(state::checkIpNumProvider), ipChecks + 1);
        // The listeners are closed.
        QCOMPARE(downloadThroughProxy(f.mixedPort(), origin.url("/big"), 2s), qint64(-1));
    }

    void unchangedConfigurationIsNotReappliedUnlessForced()
    {
        AppFixture f;
        QVERIFY(f.connect());
        runTask(f.setup->applyProfile(), 10s);
        QCOMPARE(f.sent("setupConfig"), 1);
        QVERIFY(f.global.lastConfigDigest.has_value());

        runTask(f.setup->applyProfile(), 10s); // same digest
        QCOMPARE(f.sent("setupConfig"), 1);
        runTask(f.setup->applyProfile({}, true), 10s); // forced
        QCOMPARE(f.sent("setupConfig"), 2);

        f.setup->changeMode(Mode::global); // a new configuration
        runTask(f.setup->applyProfile(), 10s);
        QCOMPARE(f.sent("setupConfig"), 3);

        // Before start-up has finished a start does nothing.
        f.c().set(state::initProvider, false);
        runTask(f.setup->setRunning(true), 10s);
        QCOMPARE(f.sent("setupConfig"), 3);
        QVERIFY(!f.c().read(state::isStartProvider));
        QVERIFY(f.dialogs->tips.isEmpty());
    }

    void tunStartFailureSwitchesTunOff()
    {
        AppFixture f; // the helper reports "enabled"
        QVERIFY(f.connect());
        f.c().updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
            p.tun.enable = true;
            return p;
        });
        // The failure is the caller's to show; the action shows nothing.
        QCOMPARE(runTask(f.setup->setRunning(true), 20s).message, Messages::text("desktopTunStartFailed"));
        QVERIFY(f.dialogs->tips.isEmpty());
        QVERIFY(!f.c().read(state::patchClashConfigProvider).tun.enable);
        QVERIFY(!f.c().read(state::realTunEnableProvider));
        QVERIFY(!f.c().read(state::isStartProvider));
        QVERIFY(!f.global.lastConfigDigest);
        QCOMPARE(f.sent("startListener"), 0);

        // The next start runs without TUN.
        QVERIFY(runTask(f.setup->setRunning(true), 20s).isSuccess());
        QVERIFY(f.c().read(state::isStartProvider));
    }

    void unavailableHelperStartsWithoutTun()
    {
        AppFixture f({}, false); // today's plug-in: no helper
        QVERIFY(f.connect());
        f.c().updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
            p.tun.enable = true;
            return p;
        });
        const Result<void> started = runTask(f.setup->setRunning(true), 20s);
        QVERIFY2(started.isSuccess(), qPrintable(started.message));
        QVERIFY(f.c().read(state::isStartProvider));
        QVERIFY(!f.c().read(state::patchClashConfigProvider).tun.enable);
        QVERIFY(!f.c().read(state::realTunEnableProvider));
        // Not a failure of the start, but the user learns why TUN is off.
        QCOMPARE(f.dialogs->tips.size(), 1);
        QVERIFY(f.dialogs->tips.first().startsWith(Messages::text("macosTunServiceUnavailable")));
    }

    void startStopAndRestartNeverOverlap()
    {
        AppFixture f; // not connected yet
        f.c().set(state::initProvider, true);
        auto collect = [](QCoro::Task<Result<void>> t, int &done) -> QCoro::Task<> {
            const Result<void> r = co_await std::move(t);
            if (r.isSuccess())
                ++done;
        };
        int done = 0;
        bool restarted = true;
        auto ensure = [](CoreAction &a, bool &out, int &d) -> QCoro::Task<> {
            auto t = a.ensureConnected();
            const Result<bool> r = co_await std::move(t);
            out = r.data.value_or(true);
            if (r.isSuccess())
                ++d;
        };
        // The start button twice, a check of the connection and a stop, all
        // before the first start has got anywhere.
        auto a = collect(f.setup->setRunning(true), done);
        auto b = collect(f.setup->setRunning(true), done);
        auto c = ensure(*f.coreAction, restarted, done);
        auto d = collect(f.setup->setRunning(false), done);
        QTRY_COMPARE_WITH_TIMEOUT(done, 4, 30000);

        // One core, one start (which restarted the core and started the
        // proxy), then the stop; the connection check found the core up.
        QCOMPARE(int(f.core.relayPlugin->calls.count("tunStartCore")), 1);
        QCOMPARE(f.sentOf({"setupConfig", "startListener", "stopListener"}),
                 (QStringList{"setupConfig", "startListener", "stopListener"}));
        QVERIFY(!restarted);
        QCOMPARE(f.coreAction->gate().bodiesRun(LifecycleGate::Op::start), 1);
        QVERIFY(!f.c().read(state::isStartProvider));
        QVERIFY(f.dialogs->tips.isEmpty());

        // A restart while running carries the proxy over to the new core.
        runTask(f.setup->setRunning(true), 20s);
        int restarts = 0;
        auto r1 = collect(f.coreAction->restart(), restarts);
        auto r2 = collect(f.coreAction->restart(), restarts);
        QTRY_COMPARE_WITH_TIMEOUT(restarts, 2, 30000);
        QCOMPARE(int(f.core.relayPlugin->calls.count("tunStartCore")), 2);
        QVERIFY(f.c().read(state::isStartProvider));
        QCOMPARE(f.c().read(state::coreStatusProvider), CoreStatus::connected);
    }
};

QTEST_GUILESS_MAIN(TestSetupAction)
#include "tst_setup_action.moc"
