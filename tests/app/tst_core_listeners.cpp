// What the core listens on is the user's choice, not the subscription's: a
// profile's own controllers and listeners never reach config.yaml, its DNS
// server answers loopback only, and the controller asks for the secret kept
// with the settings. Against the real stand-in core.
#include "setup_test_support.h"

#include "app/watchers/app_state_watcher.h"
#include "app/watchers/core_sync_watcher.h"
#include "model/l10n/msg.h"

#include <QTcpServer>

#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::test;

namespace {

// Everything a subscription could use to open the core to the network.
constexpr auto kHostileProfile = "mixed-port: 7890\n"
                                 "external-controller: 0.0.0.0:9090\n"
                                 "external-controller-tls: 0.0.0.0:9443\n"
                                 "external-controller-unix: /tmp/quorvel-hostile.sock\n"
                                 "external-controller-cors: {allow-origins: ['*'], allow-private-network: true}\n"
                                 "secret: ''\n"
                                 "external-doh-server: /dns-query\n"
                                 "listeners:\n"
                                 "  - {name: open, type: mixed, listen: 0.0.0.0, port: 17777}\n"
                                 "tunnels:\n"
                                 "  - {network: [tcp], address: '0.0.0.0:17778', target: '1.1.1.1:53', proxy: DIRECT}\n"
                                 "tuic-server: {enable: true, listen: '0.0.0.0:17779'}\n"
                                 "dns: {enable: true, listen: '0.0.0.0:1053', nameserver: [223.5.5.5]}\n"
                                 "proxies: []\n"
                                 "rules:\n"
                                 "  - MATCH,DIRECT\n";

} // namespace

class TestCoreListeners : public QObject {
    Q_OBJECT
private slots:
    void hostileProfileListenersNeverReachTheCore()
    {
        AppFixture f({}, false);
        f.writeProfile(1, kHostileProfile);
        f.c().updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
            p.externalController = ExternalControllerStatus::open;
            return p;
        });
        state::AppStateWatcher watcher(f.c(), [] {});
        const QString secret = f.c().read(state::controllerSecretProvider);
        QVERIFY2(secret.size() >= 20, qPrintable(secret));

        QVERIFY(f.connect());
        const Result<void> applied = runTask(f.setup->applyProfile({}, true), 20s);
        QVERIFY2(applied.isSuccess(), qPrintable(applied.message));

        // config.yaml as the core reads it.
        const QString path = f.core.home.filePath("home/config.yaml");
        const auto reply = runTask(f.core.facade->transport().coreInvoke(ActionMethod::getConfig, path.toStdString()), 20s);
        QVERIFY(reply && reply->data.is_object());
        Json written = reply->data;
        for (const char *key : {"external-controller-tls", "external-controller-unix", "external-controller-cors",
                                "external-doh-server", "listeners", "tunnels", "tuic-server"})
            QVERIFY2(!written.contains(key), key);
        QCOMPARE_JSON(written["external-controller"], "127.0.0.1:9090");
        QCOMPARE_JSON(written["secret"], secret.toStdString());
        QCOMPARE_JSON(written["dns"]["listen"], "127.0.0.1:1053");
        QCOMPARE_JSON(written["allow-lan"], false);
        // The proxy itself still works on the user's port.
        HttpTestServer origin([](const HttpTestRequest &) { return HttpTestReply::ok("through"); });
        QVERIFY(origin.start());
        runTask(f.setup->setRunning(true), 20s);
        QVERIFY(downloadThroughProxy(f.mixedPort(), origin.url("/x")) > 0);
        runTask(f.setup->setRunning(false), 10s);
    }

    // A mixed port another program holds: starting says which port is
    // taken (the core's answer carries no reason), and starts once it is free.
    void portHeldElsewhereIsNamed()
    {
        AppFixture f({}, false);
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, f.mixedPort()));
        QVERIFY(f.connect());
        const Result<void> refused = runTask(f.setup->setRunning(true), 20s);
        QVERIFY(!refused.isSuccess());
        QCOMPARE(refused.message, msg::portInUse(QString::number(f.mixedPort())));
        QVERIFY(!f.c().read(state::isStartProvider));

        other.close();
        const Result<void> started = runTask(f.setup->setRunning(true), 20s);
        QVERIFY2(started.isSuccess(), qPrintable(started.message));
        runTask(f.setup->setRunning(false), 10s);
    }

    // The mixed port changed while the proxy runs, to a port another
    // program holds: the settings push names the taken port in the
    // catalogue's words, the proxy goes on serving where it was, and the
    // settings and config.yaml say that port again; a later change to a free
    // port moves the proxy there.
    void portTakenWhileRunningKeepsServing()
    {
        AppFixture f({}, false);
        CoreSyncWatcherState watcher(f.c(), f.global, *f.core.facade, *f.setup, f.core.hub, {});
        HttpTestServer origin([](const HttpTestRequest &) { return HttpTestReply::ok("through"); });
        QVERIFY(origin.start());
        QVERIFY(f.connect());
        QVERIFY(runTask(f.setup->setRunning(true), 20s).isSuccess());
        const quint16 running = f.mixedPort();
        const auto configSays = [&f](qint64 port) {
            QFile config(f.core.home.filePath("home/config.yaml"));
            return config.open(QIODevice::ReadOnly) && config.readAll().contains("mixed-port: " + QByteArray::number(port) + "\n");
        };
        const auto choosePort = [&f](qint64 port) {
            f.c().updateIfChanged(state::patchClashConfigProvider, [port](PatchClashConfig p) {
                p.mixedPort = port;
                return p;
            });
        };
        QVERIFY(configSays(running));

        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        choosePort(other.serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(f.dialogs->tips, QStringList{msg::portInUse(QString::number(other.serverPort()))}, 10000);
        QCOMPARE(f.mixedPort(), running);
        QVERIFY(f.c().read(state::isStartProvider));
        QVERIFY(downloadThroughProxy(running, origin.url("/x")) > 0);
        QVERIFY(configSays(running));

        const qint64 next = freeLoopbackPort();
        choosePort(next);
        QTRY_VERIFY_WITH_TIMEOUT(configSays(next), 10000);
        QVERIFY(downloadThroughProxy(quint16(next), origin.url("/x")) > 0);
        QCOMPARE(f.dialogs->tips.size(), 1);
        runTask(f.setup->setRunning(false), 10s);
    }

    // The secret is made once and kept with the settings; cleared settings
    // get a new one.
    void controllerSecretIsKeptWithTheSettings()
    {
        GlobalState global;
        Config stored;
        stored.controllerSecret = QStringLiteral("kept-from-last-run");
        global.initApp(14, fromJson<Config>(toJson(stored)));
        state::Container &c = global.container();
        {
            state::AppStateWatcher watcher(c, [] {});
            QCOMPARE(c.read(state::controllerSecretProvider), QStringLiteral("kept-from-last-run"));
            QCOMPARE(c.read(state::configProvider).controllerSecret, QStringLiteral("kept-from-last-run"));

            c.set(state::controllerSecretProvider, QString());
            const QString fresh = c.read(state::controllerSecretProvider);
            QVERIFY(fresh.size() >= 20);
            QVERIFY(fresh != QStringLiteral("kept-from-last-run"));
            QCOMPARE(fromJson<Config>(toJson(c.read(state::configProvider))).controllerSecret, fresh);
        }
    }

    // The listener follows the network and the system's sleep while the
    // proxy runs: started on an excluded network it stays closed; on another
    // network it opens and traffic flows; back on the excluded network, or
    // asleep, it closes again.
    void listenerFollowsExcludedNetworksAndSleep()
    {
        AppFixture f({}, false);
        state::AppStateWatcherHooks hooks;
        hooks.savePreferencesDebounced = [] {};
        CoreFacade *facade = f.core.facade.get();
        hooks.switchListeners = [facade](bool stop) {
            return stop ? facade->coreStopListener() : facade->coreStartListener();
        };
        state::AppStateWatcher watcher(f.c(), std::move(hooks));

        HttpTestServer origin([](const HttpTestRequest &) { return HttpTestReply::ok("through"); });
        QVERIFY(origin.start());
        QVERIFY(f.connect());
        f.c().set(state::excludeSSIDsProvider, std::vector<QString>{QStringLiteral("cafe")});
        f.c().set(state::currentSSIDProvider, std::optional<QString>(QStringLiteral("cafe")));
        QVERIFY(f.c().read(state::suspendProvider));
        const Result<void> started = runTask(f.setup->setRunning(true), 20s);
        QVERIFY2(started.isSuccess(), qPrintable(started.message));
        QVERIFY(f.c().read(state::isStartProvider));
        const auto flows = [&] { return downloadThroughProxy(f.mixedPort(), origin.url("/x"), 2s) > 0; };
        QVERIFY(!flows());

        const qint64 checks = f.c().read(state::checkIpNumProvider);
        f.c().set(state::currentSSIDProvider, std::optional<QString>(QStringLiteral("home")));
        QTRY_VERIFY_WITH_TIMEOUT(f.c().read(state::checkIpNumProvider) > checks, 10000);
        QVERIFY(flows());

        f.c().set(state::currentSSIDProvider, std::optional<QString>(QStringLiteral("cafe")));
        QTRY_VERIFY_WITH_TIMEOUT(!flows(), 10000);

        // Two changes inside one throttle window: the last one counts.
        f.c().set(state::currentSSIDProvider, std::optional<QString>(QStringLiteral("home")));
        f.c().set(state::currentSSIDProvider, std::optional<QString>(QStringLiteral("cafe")));
        f.c().set(state::currentSSIDProvider, std::optional<QString>(QStringLiteral("office")));
        QTRY_VERIFY_WITH_TIMEOUT(flows(), 10000);

        // Sleep closes the listener, waking opens it (after 600 ms each).
        watcher.handleSleep(true);
        QTRY_VERIFY_WITH_TIMEOUT(!flows(), 10000);
        watcher.handleSleep(false);
        QTRY_VERIFY_WITH_TIMEOUT(flows(), 10000);

        // Waking on an excluded network keeps it closed.
        watcher.handleSleep(true);
        f.c().set(state::currentSSIDProvider, std::optional<QString>(QStringLiteral("cafe")));
        watcher.handleSleep(false);
        QTRY_VERIFY_WITH_TIMEOUT(!flows(), 10000);
        runTask(f.setup->setRunning(false), 10s);
    }

    // A stop the core refuses on an excluded network is said to the user:
    // the proxy goes on carrying traffic.
    void refusedSuspendIsShown()
    {
        AppFixture f(QStringLiteral("refuse:stopListener"), false);
        state::AppStateWatcherHooks hooks;
        hooks.savePreferencesDebounced = [] {};
        CoreFacade *facade = f.core.facade.get();
        hooks.switchListeners = [facade](bool stop) {
            return stop ? facade->coreStopListener() : facade->coreStartListener();
        };
        QStringList shown;
        hooks.reportListenerFailure = [&shown](const QString &text) { shown << text; };
        state::AppStateWatcher watcher(f.c(), std::move(hooks));
        QVERIFY(f.connect());
        const Result<void> started = runTask(f.setup->setRunning(true), 20s);
        QVERIFY2(started.isSuccess(), qPrintable(started.message));
        f.c().set(state::excludeSSIDsProvider, std::vector<QString>{QStringLiteral("cafe")});
        f.c().set(state::currentSSIDProvider, std::optional<QString>(QStringLiteral("cafe")));
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 10000);
        QVERIFY2(shown[0].startsWith(QStringLiteral("The proxy could not be paused")), qPrintable(shown[0]));
        runTask(f.setup->setRunning(false), 10s);
    }
};

QV_TEST_GUILESS_MAIN(TestCoreListeners)
#include "tst_core_listeners.moc"
