// The core sync watcher with the real stand-in core: events reach the
// application state, a crash stops the proxy and is shown, and profile,
// parameter and log-setting changes reach the core.
#include "app/watchers/core_sync_watcher.h"

#include "setup_test_support.h"

#include "model/messages.h"

#include <QTest>

using namespace qv;
using namespace qv::test;

namespace {

std::unique_ptr<CoreSyncWatcherState> makeWatcher(AppFixture &f, int *groupRefreshes = nullptr)
{
    CoreSyncWatcherHooks hooks;
    hooks.updateGroupsDebounced = [groupRefreshes] {
        if (groupRefreshes)
            ++*groupRefreshes;
    };
    return std::make_unique<CoreSyncWatcherState>(f.c(), f.global, *f.core.facade, *f.setup, f.core.hub, hooks);
}

Log logOf(LogLevel level, const QString &payload)
{
    Log l;
    l.logLevel = level;
    l.payload = payload;
    return l;
}

Delay delayOf(const QString &name, const QString &url, qint64 value)
{
    Delay d;
    d.name = name;
    d.url = url;
    d.value = value;
    return d;
}

} // namespace

class TestCoreSyncWatcher : public QObject {
    Q_OBJECT
private slots:
    void eventsReachTheState()
    {
        AppFixture f;
        QVERIFY(f.connect());
        auto watcher = makeWatcher(f);
        (void)f.c().read(state::logsProvider); // logs are kept while someone reads them
        runTask(f.setup->setRunning(true), 20s);

        // A connection through the proxy is a request event.
        HttpTestServer origin([](const HttpTestRequest &) { return HttpTestReply::ok("hello"); });
        QVERIFY(origin.start());
        QVERIFY(downloadThroughProxy(f.mixedPort(), origin.url("/r")) > 0);
        QTRY_VERIFY(f.c().read(state::requestsProvider)->size() >= 1);

        f.core.hub.addEvent(CoreEvent{CoreEventType::log, toJson(logOf(LogLevel::error, "dial failed"))});
        f.core.hub.addEvent(CoreEvent{CoreEventType::log, toJson(logOf(LogLevel::info, "quiet"))});
        f.core.hub.addEvent(CoreEvent{CoreEventType::delay, toJson(delayOf("node", "http://t/", 42))});
        f.core.hub.addEvent(CoreEvent{CoreEventType::geoUpdate, Json{{"type", "GeoIP"}, {"updating", true}}});
        QTRY_VERIFY(f.c().read(state::isUpdatingProvider("geo_resource_GEOIP")));
        f.core.hub.addEvent(
            CoreEvent{CoreEventType::geoUpdate, Json{{"type", "geosite"}, {"updating", false}, {"error", "unreachable"}}});
        f.core.hub.addEvent(CoreEvent{CoreEventType::geoUpdate, Json{{"type", "geoip"}, {"updating", false}}});
        QTRY_COMPARE(f.dialogs->tips,
                     (QStringList{"dial failed", "Updating GEOIP...", "GEOSITE updated", "unreachable", "GEOIP updated"}));
        QVERIFY(!f.c().read(state::isUpdatingProvider("geo_resource_GEOIP")));

        QStringList logs;
        for (const Log &l : *f.c().read(state::logsProvider))
            logs << l.payload;
        QVERIFY(logs.contains("dial failed") && logs.contains("quiet"));
        QCOMPARE(int(f.c().read(state::delayDataSourceProvider).size()), 1);
    }

    void crashStopsTheProxyAndIsShown()
    {
        AppFixture f("crash-after=2500", false);
        QVERIFY(f.connect());
        auto watcher = makeWatcher(f);
        runTask(f.setup->setRunning(true), 20s);
        QVERIFY(f.c().read(state::isStartProvider));

        QTRY_COMPARE_WITH_TIMEOUT(f.c().read(state::coreStatusProvider), CoreStatus::disconnected, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!f.core.listener.crashes.empty(), 20000);
        // The first crash report is shown when it carries a message (the
        // core's own report can be lost when it exits at once; the end of the
        // process is then reported without one).
        if (!f.core.listener.crashes.front().isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(f.dialogs->tips.value(0), f.core.listener.crashes.front(), 45000);
        QVERIFY(!f.c().read(state::isStartProvider));
        QVERIFY(!f.setup->hasTicker());
        QVERIFY(!f.global.lastConfigDigest);
        QCOMPARE(downloadThroughProxy(f.mixedPort(), QUrl("http://127.0.0.1:9/"), 2s), qint64(-1));

        // A crash report while the core is not connected changes nothing.
        f.dialogs->tips.clear();
        f.core.hub.addEvent(CoreEvent{CoreEventType::crash, Json("again")});
        QTest::qWait(200);
        QVERIFY(f.dialogs->tips.isEmpty());
        QCOMPARE(f.c().read(state::coreStatusProvider), CoreStatus::disconnected);
    }

    void profileChangeAppliesTheNewProfile()
    {
        AppFixture f;
        QVERIFY(f.connect());
        f.c().set(state::initProvider, false);
        auto watcher = makeWatcher(f);

        // During start-up nothing is cleared or applied.
        (void)f.c().read(state::logsProvider); // logs are kept while someone reads them
        state::addLog(f.c(), logOf(LogLevel::info, "old"));
        f.c().set(state::currentProfileIdProvider, std::optional<qint64>(2));
        QTest::qWait(200);
        QCOMPARE(f.sent("setupConfig"), 0);
        QCOMPARE(int(f.c().read(state::logsProvider)->size()), 1);

        f.c().set(state::initProvider, true);
        state::setDelay(f.c(), delayOf("node", "http://t/", 5));
        f.c().set(state::currentProfileIdProvider, std::optional<qint64>(1));
        QTRY_COMPARE(f.sent("setupConfig"), 1);
        QVERIFY(f.c().read(state::logsProvider)->isEmpty());
        QCOMPARE(int(f.c().read(state::logsProvider)->maxLength()), 500);
        QCOMPARE(int(f.c().read(state::requestsProvider)->maxLength()), 500);
        QVERIFY(f.c().read(state::delayDataSourceProvider).isEmpty());

        // The same profile again starts no set-up.
        f.c().set(state::currentProfileIdProvider, std::optional<qint64>(1));
        QTest::qWait(200);
        QCOMPARE(f.sent("setupConfig"), 1);
    }

    void settingsAndLogSwitchReachTheCore()
    {
        AppFixture f;
        QVERIFY(f.connect());
        auto watcher = makeWatcher(f);
        QTRY_COMPARE(f.sent("stopLog"), 1); // the setting's value at creation
        QCOMPARE(f.sent("startLog"), 0);

        const qint64 ipChecks = f.c().read(state::checkIpNumProvider);
        for (LogLevel level : {LogLevel::debug, LogLevel::warning, LogLevel::error}) {
            f.c().updateIfChanged(state::patchClashConfigProvider, [level](PatchClashConfig p) {
                p.logLevel = level;
                return p;
            });
            QTest::qWait(200);
        }
        // Pushed once, 600 ms after the last change.
        QCOMPARE(f.sent("updateConfig"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.sent("updateConfig"), 1, 3000);
        QTest::qWait(800);
        QCOMPARE(f.sent("updateConfig"), 1);
        QTRY_COMPARE(f.c().read(state::checkIpNumProvider), ipChecks + 1);

        f.c().updateIfChanged(state::appSettingProvider, [](AppSettingProps a) {
            a.openLogs = true;
            return a;
        });
        QTRY_COMPARE(f.sent("startLog"), 1);
        QVERIFY(f.dialogs->tips.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCoreSyncWatcher)
#include "tst_core_sync_watcher.moc"
