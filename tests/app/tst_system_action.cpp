// The exit sequence against the real stand-in core (a child process) and the
// stand-in "networksetup"/"route" programs: what it puts back on the machine,
// that it ends the process within its deadline whatever hangs, and that no
// core child is left running. Also the three switches.
#include "app/state/settings_providers.h"
#include "app/actions/system_action.h"
#include "desktop/system_proxy.h"
#include "desktop/tray.h"
#include "model/timer_source.h"

#include "core_test_support.h"
#include "log_capture.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTest>
#include "model/util_jobs.h"
#include "test_main.h"

using namespace qv;
using namespace qv::state;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// The real component, with its clear held back: a network command that
// takes its time (or hangs) while the exit runs.
// A system proxy whose switching off throws (a program that cannot be started).
class ThrowingSystemProxy : public SystemProxyPlatform {
public:
    QCoro::Task<bool> setSystemProxy(int, QStringList) override { co_return true; }
    QCoro::Task<bool> disableSystemProxy() override
    {
        throw AppError(QStringLiteral("command_failed"), QStringLiteral("networksetup could not be started"));
        co_return false;
    }
};

class SlowSystemProxy : public SystemProxyPlatform {
public:
    SlowSystemProxy(SystemPrograms programs, std::chrono::milliseconds delay) : m_real(programs), m_delay(delay) {}
    QCoro::Task<bool> setSystemProxy(int port, QStringList domains) override
    {
        return m_real.setSystemProxy(port, domains);
    }
    QCoro::Task<bool> disableSystemProxy() override
    {
        auto sleeping = QCoro::sleepFor(m_delay);
        co_await std::move(sleeping);
        auto clearing = m_real.disableSystemProxy();
        co_return co_await std::move(clearing);
    }

private:
    SystemProxyMacos m_real;
    std::chrono::milliseconds m_delay;
};

// What the injected process exit saw, and the clock of the exit deadline,
// which passes only when a test moves it.
struct ExitProbe {
    ManualTimerSource deadlineClock;
    QList<int> statuses;
    int coreChildrenAtExit = -1;
    int closes = 0;
    std::function<void(int)> exitFn()
    {
        return [this](int status) {
            statuses << status;
            coreChildrenAtExit = coreChildren(/*dying=*/false);
        };
    }
    std::function<void()> closeFn()
    {
        return [this] { ++closes; };
    }
};

// A window manager, the fixture's core and the probe's process exit; no
// other component.
SystemActionOptions optionsFor(Container &c, CoreFixture &core, ExitProbe &probe)
{
    SystemActionOptions options;
    options.container = &c;
    options.saveConfig = [](Config) -> QCoro::Task<> { co_return; };
    options.closeWindow = probe.closeFn();
    options.facade = core.facade.get();
    options.exit = probe.exitFn();
    options.timers = &probe.deadlineClock;
    return options;
}

} // namespace

class TestSystemAction : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    SystemPrograms m_programs;
    QString m_statePath;
    int m_round = 0;

    void writeState(const QStringList &primaryDns)
    {
        auto service = [](const char *name, const char *device, QStringList dns) {
            Json servers = Json::array();
            for (const QString &s : dns)
                servers.push_back(s.toStdString());
            return Json{{"name", name}, {"device", device}, {"enabled", true}, {"dnsServers", servers}};
        };
        const Json state{{"defaultRoute", {{"interface", "en0"}, {"gateway", "192.168.1.1"}}},
                         {"services", Json::array({service("Wi-Fi", "en0", primaryDns),
                                                   service("Thunderbolt Bridge", "en5", {})})},
                         {"log", Json::array()}};
        QFile file(m_statePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(state.dump(2)));
    }
    Json readState()
    {
        QFile file(m_statePath);
        if (!file.open(QIODevice::ReadOnly))
            return Json();
        return Json::parse(file.readAll().toStdString());
    }
    // Per service: "name: web secure socks" with each proxy on or off.
    QStringList proxiesOf()
    {
        QStringList out;
        const Json state = readState();
        for (const Json &s : state["services"]) {
            QStringList parts;
            for (const char *kind : {"webProxy", "secureWebProxy", "socksFirewallProxy"})
                parts << (s.value(kind, Json::object()).value("enabled", false) ? "on" : "off");
            out << QString::fromStdString(s["name"].get<std::string>()) + ": " + parts.join(' ');
        }
        return out;
    }
    QStringList dnsOf(const char *name)
    {
        QStringList servers;
        const Json state = readState();
        for (const Json &s : state["services"])
            if (s["name"] == name)
                for (const Json &server : s["dnsServers"])
                    servers << QString::fromStdString(server.get<std::string>());
        return servers;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        qputenv("XDG_CURRENT_DESKTOP", ""); // the stand-ins must not reach the desktop's settings
        const QDir bin(qEnvironmentVariable("QUORVEL_BIN_DIR"));
        m_programs = {bin.filePath(QStringLiteral("networksetup")), bin.filePath(QStringLiteral("route"))};
        QVERIFY(QFile::exists(m_programs.networksetup));
        QVERIFY(QFile::exists(standinCorePath()));
    }
    void init()
    {
        ++m_round;
        m_statePath = m_tmp.filePath(QStringLiteral("netsetup-%1.json").arg(m_round));
        qputenv("QUORVEL_NETSETUP_STATE", m_statePath.toLocal8Bit());
        qunsetenv("QUORVEL_NETSETUP_FAIL");
    }
    void cleanup() { QCOMPARE(liveCoreChildren(), 0); }

    // DNS and proxies put back, tray gone, core ended, "exit" logged; the
    // process is ended (status 0) only where a window manager exists.
    void exitRestoresTheMachine_data()
    {
        QTest::addColumn<bool>("withWindow");
        QTest::newRow("with a window manager") << true;
        QTest::newRow("without a window manager") << false;
    }
    void exitRestoresTheMachine()
    {
        QFETCH(bool, withWindow);
        writeState({"192.168.1.1"});
        CoreFixture core;
        QCOMPARE(runTask(core.facade->coreStart(), 15s), QString());
        QCOMPARE(liveCoreChildren(), 1);
        SystemDnsController dns(m_programs, m_tmp.filePath(QStringLiteral("dns-%1").arg(m_round)));
        SystemProxyMacos proxy(m_programs);
        QVERIFY(runTask(dns.setSystemDnsServers(false)));
        QVERIFY(runTask(proxy.setSystemProxy(7890, {"localhost"})));
        QCOMPARE(dnsOf("Wi-Fi"), QStringList({"192.168.1.1", "1.1.1.1"}));
        QCOMPARE(proxiesOf(), QStringList({"Wi-Fi: on on on", "Thunderbolt Bridge: on on on"}));

        Container c;
        ExitProbe probe;
        SystemActionOptions options = optionsFor(c, core, probe);
        options.dns = &dns;
        options.systemProxy = &proxy;
        options.withTray = true;
        if (!withWindow)
            options.closeWindow = {};
        SystemAction action(options);
        QSignalSpy trayChanges(&action, &SystemAction::trayChanged);
        action.updateTray();
        QVERIFY(action.tray());

        LogCapture logs;
        runTask(action.exit(), 10s);

        QCOMPARE(dnsOf("Wi-Fi"), QStringList({"192.168.1.1"}));
        QCOMPARE(proxiesOf(), QStringList({"Wi-Fi: off off off", "Thunderbolt Bridge: off off off"}));
        QVERIFY(!action.tray());
        QCOMPARE(trayChanges.size(), 2); // created, then removed
        action.updateTray();             // a late rebuild does not bring it back
        QVERIFY(!action.tray());
        QCOMPARE(liveCoreChildren(), 0);
        QVERIFY(logs.has("info exit"));
        QCOMPARE(probe.statuses, withWindow ? QList<int>{0} : QList<int>{});
        QCOMPARE(probe.closes, withWindow ? 2 : 0); // before the core stops, and in the final step
    }

    // Whatever hangs, the process ends with status 0 by the deadline and no
    // core child is left, also when its stop is under way then; a second exit
    // request ends nothing twice.
    void exitWithinTheDeadline_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<int>("clearDelayMs");
        QTest::addColumn<QString>("deadline"); // when the deadline passes
        QTest::newRow("core ignores SIGTERM") << "ignore-sigterm" << 0 << "never";
        QTest::newRow("core answers nothing") << "hang:*" << 0 << "never";
        QTest::newRow("network command hangs") << "" << 6000 << "at once";
        QTest::newRow("core still stopping at the deadline") << "ignore-sigterm" << 0 << "while the core stops";
    }
    void exitWithinTheDeadline()
    {
        QFETCH(QString, faults);
        QFETCH(int, clearDelayMs);
        QFETCH(QString, deadline);
        writeState({});
        CoreFixture core(faults);
        QCOMPARE(runTask(core.facade->coreStart(), 15s), QString());
        QCOMPARE(liveCoreChildren(), 1);
        SlowSystemProxy proxy(m_programs, std::chrono::milliseconds(clearDelayMs));
        // The proxy is on, so the exit has settings to give back.
        QVERIFY(runTask(proxy.setSystemProxy(7890, {})));
        Container c;
        ExitProbe probe;
        SystemActionOptions options = optionsFor(c, core, probe);
        options.systemProxy = &proxy;
        SystemAction action(options);

        LogCapture logs;
        auto first = action.exit();
        auto second = action.exit();
        bool earlyExit = false; // the process ended before its deadline
        if (deadline != u"never") {
            // The window closes just before the core is stopped.
            if (deadline == u"while the core stops")
                QTRY_VERIFY(probe.closes >= 1); // the second request's clear has nothing left to do
            probe.deadlineClock.advance(kExitDeadline - 1ms);
            earlyExit = !probe.statuses.isEmpty();
            probe.deadlineClock.advance(1ms);
        }
        // Without the deadline the sequence ends by itself: its own waits are bounded.
        const bool exited = QTest::qWaitFor([&] { return !probe.statuses.isEmpty(); }, 15000);
        // The sequence runs on; it must be over before this test's objects go.
        runTask(std::move(first), 15s);
        runTask(std::move(second), 15s);
        probe.deadlineClock.advance(kExitDeadline);

        QVERIFY(exited);
        QVERIFY(!earlyExit);
        QCOMPARE(probe.statuses, QList<int>{0});
        // Ended with the process, not some time after it.
        QCOMPARE(probe.coreChildrenAtExit, 0);
        QVERIFY(logs.has("info exit"));
    }

    // A DNS restore that fails skips the rest: the process ends at once, the
    // failure reaches the caller, and the core child is killed all the same.
    void failedStepEndsAtOnce()
    {
        writeState({"192.168.1.1"});
        CoreFixture core;
        QCOMPARE(runTask(core.facade->coreStart(), 15s), QString());
        SystemDnsController dns(m_programs, m_tmp.filePath(QStringLiteral("dns-%1").arg(m_round)));
        QVERIFY(runTask(dns.setSystemDnsServers(false)));
        qputenv("QUORVEL_NETSETUP_FAIL", "setdnsservers");

        Container c;
        ExitProbe probe;
        SystemActionOptions options = optionsFor(c, core, probe);
        options.dns = &dns;
        SystemAction action(options);
        LogCapture logs;
        QVERIFY_THROWS_EXCEPTION(AppError, runTask(action.exit(), 10s));
        QCOMPARE(probe.statuses, QList<int>{0});
        QCOMPARE(probe.closes, 1); // only the final step's
        QVERIFY(!logs.has("info exit"));
        QCOMPARE(liveCoreChildren(), 0);
    }

    void togglesFlipOnlyTheirSetting_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("system proxy") << 0;
        QTest::newRow("TUN") << 1;
        QTest::newRow("auto launch") << 2;
    }
    // To the background (settings written, window hidden; minimised where
    // the platform can and no tray icon would bring it back) or the exit.
    void closeHidesOrExits_data()
    {
        QTest::addColumn<bool>("minimizeOnExit");
        QTest::addColumn<bool>("closeToExit");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("canMinimize");
        QTest::newRow("minimise on exit") << true << true << true << false;
        QTest::newRow("the in-window shortcut") << false << false << true << false;
        QTest::newRow("close to exit") << false << true << false << false;
        QTest::newRow("minimise on exit, no tray") << true << true << true << true;
        QTest::newRow("the in-window shortcut, no tray") << false << false << true << true;
    }
    void closeHidesOrExits()
    {
        QFETCH(bool, minimizeOnExit);
        QFETCH(bool, closeToExit);
        QFETCH(bool, hidden);
        QFETCH(bool, canMinimize);
        Container c;
        c.updateIfChanged(appSettingProvider, [minimizeOnExit](AppSettingProps p) {
            p.minimizeOnExit = minimizeOnExit;
            return p;
        });
        QStringList calls;
        std::optional<int> exitStatus;
        SystemActionOptions options;
        options.container = &c;
        options.saveConfig = [&](Config config) -> QCoro::Task<> {
            calls << QStringLiteral("save minimizeOnExit=%1").arg(config.appSettingProps.minimizeOnExit);
            co_return;
        };
        options.hideWindow = [&] { calls << "hide"; };
        if (canMinimize)
            options.minimizeWindow = [&] { calls << "minimize"; };
        options.closeWindow = [&] { calls << "close"; };
        options.exit = [&](int status) { exitStatus = status; };
        SystemAction action(options);
        runTask(action.handleClose(closeToExit), 10s);
        if (hidden) {
            QCOMPARE(calls, (QStringList{QStringLiteral("save minimizeOnExit=%1").arg(minimizeOnExit),
                                         canMinimize ? "minimize" : "hide"}));
            QVERIFY(!exitStatus);
        } else {
            QVERIFY(!calls.isEmpty() && calls.filter("close") == calls); // the exit sequence, not the hide
            QCOMPARE(exitStatus, std::optional<int>(0));
        }
    }

    // Settings still waiting for their save are written at exit, also when
    // a step of it failed, unless the exit follows a Clear Data that emptied
    // them.
    void exitWritesWaitingSettingsUnlessDiscarded_data()
    {
        QTest::addColumn<bool>("discard");
        QTest::addColumn<bool>("failedStep");
        QTest::newRow("a usual exit") << false << false;
        QTest::newRow("after clearing") << true << false;
        QTest::newRow("a step failed") << false << true;
        QTest::newRow("a step failed after clearing") << true << true;
    }
    void exitWritesWaitingSettingsUnlessDiscarded()
    {
        QFETCH(bool, discard);
        QFETCH(bool, failedStep);
        Container c;
        int saves = 0;
        std::optional<int> exitStatus;
        SystemActionOptions options;
        options.container = &c;
        options.saveConfig = [&saves](Config) -> QCoro::Task<> {
            ++saves;
            co_return;
        };
        options.closeWindow = [] {};
        options.exit = [&](int status) { exitStatus = status; };
        ThrowingSystemProxy failing;
        if (failedStep)
            options.systemProxy = &failing;
        SystemAction action(options);
        Debouncer::instance().call(FunctionTag::savePreferences, [&saves] { ++saves; });
        if (discard)
            action.discardPendingSettings();
        if (failedStep)
            QVERIFY_THROWS_EXCEPTION(AppError, runTask(action.exit(), 10s));
        else
            runTask(action.exit(), 10s);
        QCOMPARE(exitStatus, std::optional<int>(0));
        QCOMPARE(saves, discard ? 0 : 1);
        QVERIFY(!Debouncer::instance().isPending(FunctionTag::savePreferences));
    }

    void togglesFlipOnlyTheirSetting()
    {
        QFETCH(int, which);
        Container c;
        auto keep = c.listen(configProvider, [](const Config &) {});
        SystemActionOptions options;
        options.container = &c;
        options.saveConfig = [](Config) -> QCoro::Task<> { co_return; };
        SystemAction action(options);
        const Config before = c.read(configProvider);
        Config expected = before;
        if (which == 0) {
            action.toggleSystemProxy();
            expected.networkProps.systemProxy = !expected.networkProps.systemProxy;
        } else if (which == 1) {
            action.toggleTun();
            expected.patchClashConfig.tun.enable = !expected.patchClashConfig.tun.enable;
        } else {
            action.toggleAutoLaunch();
            expected.appSettingProps.autoLaunch = !expected.appSettingProps.autoLaunch;
        }
        QCOMPARE(c.read(configProvider), expected);
    }
};

QV_TEST_MAIN(TestSystemAction)
#include "tst_system_action.moc"
