// The core sync watcher with the real stand-in core: events reach the
// application state, a crash stops the proxy and is shown, and profile,
// parameter and log-setting changes reach the core.
#include "app/watchers/core_sync_watcher.h"

#include "log_capture.h"
#include "setup_test_support.h"

#include "model/messages.h"
#include "model/timer_source.h"
#include "model/util_jobs.h"

#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::test;

namespace {

// Steps the watcher defers to after the next frame, run when the test says.
using Frames = std::vector<std::function<void()>>;

void runFrames(Frames &frames)
{
    Frames due;
    due.swap(frames);
    for (auto &step : due)
        step();
}

std::unique_ptr<CoreSyncWatcherState> makeWatcher(AppFixture &f, int *groupRefreshes = nullptr, Frames *frames = nullptr)
{
    CoreSyncWatcherHooks hooks;
    hooks.updateGroupsDebounced = [groupRefreshes] {
        if (groupRefreshes)
            ++*groupRefreshes;
    };
    if (frames)
        hooks.afterFrame = [frames](std::function<void()> step) { frames->push_back(std::move(step)); };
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
        auto watcher = makeWatcher(f); // nobody has read the logs yet: they are kept all the same
        runTask(f.setup->setRunning(true), 20s);

        // A connection through the proxy is a request event, with what it
        // carried back to the client.
        HttpTestServer origin([](const HttpTestRequest &) { return HttpTestReply::ok("hello"); });
        QVERIFY(origin.start());
        const qint64 received = downloadThroughProxy(f.mixedPort(), origin.url("/r"));
        QVERIFY(received > 0);
        QTRY_VERIFY(f.c().read(state::requestsProvider)->size() >= 1);
        const TrackerInfo request = f.c().read(state::requestsProvider)->last();
        QCOMPARE(request.download, received);
        QVERIFY(request.upload > 0);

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
        QCOMPARE(f.dialogs->backgroundTips, QStringList{"dial failed"}); // the core's error waits behind the user's tips
        QVERIFY(!f.c().read(state::isUpdatingProvider("geo_resource_GEOIP")));

        QStringList logs;
        for (const Log &l : *f.c().read(state::logsProvider))
            logs << l.payload;
        QVERIFY(logs.contains("dial failed") && logs.contains("quiet"));
        QCOMPARE(int(f.c().read(state::delayDataSourceProvider).size()), 1);
    }

    // An error of the real core while its log streams is one line of the
    // logs (not also its standard error, not also the tip's own line) and
    // one tip.
    void coreErrorIsOneLogLine()
    {
        AppFixture f({}, false); // the core as our child: its standard error reaches the log
        quint16 closed = 0;
        {
            QTcpServer gone;
            QVERIFY(gone.listen(QHostAddress::LocalHost));
            closed = gone.serverPort();
        }
        f.writeProfile(1, "mode: rule\nproxies:\n  - {name: dead, type: http, server: 127.0.0.1, port: "
                              + QByteArray::number(closed) + "}\nrules:\n  - MATCH,dead\n");
        f.c().updateIfChanged(state::appSettingProvider, [](AppSettingProps a) {
            a.openLogs = true;
            return a;
        });
        QVERIFY(f.connect());
        auto watcher = makeWatcher(f);
        f.global.setAppInitDone(true); // the application's own lines join the logs
        QVERIFY(runTask(f.setup->setRunning(true), 20s).isSuccess());
        HttpTestServer origin([](const HttpTestRequest &) { return HttpTestReply::ok("hello"); });
        QVERIFY(origin.start());
        (void)downloadThroughProxy(f.mixedPort(), origin.url("/"), 5s);
        const QString error = QStringLiteral("[TCP] dial dead");
        QTRY_COMPARE(f.dialogs->tips.filter(error).size(), 1);

        // With the stream off the core's errors come on standard error (the
        // application logs them as warnings), after anything it wrote there
        // before.
        f.c().updateIfChanged(state::appSettingProvider, [](AppSettingProps a) {
            a.openLogs = false;
            return a;
        });
        (void)runTask(f.core.facade->coreGetTraffic(false), 10s); // the stop has reached the core
        (void)downloadThroughProxy(f.mixedPort(), origin.url("/"), 5s);
        const auto levels = [&f, &error] {
            QStringList found;
            for (const Log &l : *f.c().read(state::logsProvider))
                if (l.payload.contains(error))
                    found << enumName(l.logLevel);
            return found;
        };
        QTRY_VERIFY(levels().contains(QStringLiteral("warning")));
        QCOMPARE(levels(), (QStringList{"error", "warning"}));
        QCOMPARE(f.dialogs->tips.filter(error).size(), 1);
        f.global.setAppInitDone(false);
    }

    // The type of a geodata event names its file kind in any case; any
    // other type changes nothing and is reported the way an error that
    // reached the event loop is.
    void geoUpdateTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("resource"); // "" : not a geodata type
        QTest::newRow("mmdb") << "mmdb" << "MMDB";
        QTest::newRow("upper-case asn") << "ASN" << "ASN";
        QTest::newRow("geo-ip, mixed case") << "Geo-IP" << "GEOIP";
        QTest::newRow("geosite") << "geosite" << "GEOSITE";
        QTest::newRow("underscore") << "geo_ip" << "";
        QTest::newRow("file name") << "GEOIP.dat" << "";
        QTest::newRow("empty") << "" << "";
    }
    void geoUpdateTypes()
    {
        QFETCH(QString, type);
        QFETCH(QString, resource);
        AppFixture f;
        auto watcher = makeWatcher(f);
        LogCapture log;
        watcher->onGeoUpdate(type, true, false, std::nullopt);
        if (!resource.isEmpty()) {
            QCOMPARE(f.dialogs->tips, QStringList{"Updating " + resource + "..."});
            QVERIFY(f.c().read(state::isUpdatingProvider("geo_resource_" + resource)));
            return;
        }
        QTRY_VERIFY(log.has("exception: Invalid geo resource"));
        QCOMPARE(log.lines.filter("exception: "), QStringList{"warning exception: Invalid geo resource (" + type.toLower()
                                        + ") stack: qv::DecodeError (argument_error)"});
        QVERIFY(f.dialogs->tips.isEmpty());
        for (const char *name : {"MMDB", "ASN", "GEOIP", "GEOSITE"})
            QVERIFY(!f.c().read(state::isUpdatingProvider(QStringLiteral("geo_resource_") + name)));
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
        // The core's own report is written before it exits, so it comes
        // before the end of the process, and it is what the user sees.
        QCOMPARE(f.core.listener.crashes.front(), QStringLiteral("fault switch: simulated crash"));
        QTRY_COMPARE_WITH_TIMEOUT(f.dialogs->tips.value(0), f.core.listener.crashes.front(), 45000);
        QVERIFY(!f.c().read(state::isStartProvider));
        QVERIFY(!f.setup->hasTicker());
        QVERIFY(!f.global.lastConfigDigest);
        QCOMPARE(downloadThroughProxy(f.mixedPort(), QUrl("http://127.0.0.1:9/"), 2s), qint64(-1));

        // A crash report while the core is not connected changes nothing.
        f.dialogs->tips.clear();
        f.core.hub.addEvent(CoreEvent{CoreEventType::crash, Json("again")});
        // Every listener hears an event in the same turn of the event loop.
        QTRY_COMPARE(f.core.listener.crashes.back(), QStringLiteral("again"));
        QVERIFY(f.dialogs->tips.isEmpty());
        QCOMPARE(f.c().read(state::coreStatusProvider), CoreStatus::disconnected);
    }

    void profileChangeAppliesTheNewProfile()
    {
        AppFixture f;
        QVERIFY(f.connect());
        f.c().set(state::initProvider, false);
        Frames frames;
        auto watcher = makeWatcher(f, nullptr, &frames);

        // During start-up nothing is cleared or applied.
        (void)f.c().read(state::logsProvider); // logs are kept while someone reads them
        state::addLog(f.c(), logOf(LogLevel::info, "old"));
        state::setDelay(f.c(), delayOf("node", "http://t/", 5));
        f.c().set(state::currentProfileIdProvider, std::optional<qint64>(2));
        QCOMPARE(frames.size(), size_t(1));
        runFrames(frames);
        QCOMPARE(int(f.c().read(state::logsProvider)->size()), 1);
        QCOMPARE(int(f.c().read(state::delayDataSourceProvider).size()), 1);

        f.c().set(state::initProvider, true);
        f.c().set(state::currentProfileIdProvider, std::optional<qint64>(1));
        QCOMPARE(frames.size(), size_t(1));
        runFrames(frames);
        QTRY_COMPARE(f.sent("setupConfig"), 1);
        QVERIFY(f.c().read(state::logsProvider)->isEmpty());
        QCOMPARE(int(f.c().read(state::logsProvider)->maxLength()), 500);
        QCOMPARE(int(f.c().read(state::requestsProvider)->maxLength()), 500);
        QVERIFY(f.c().read(state::delayDataSourceProvider).isEmpty());

        // The same profile again starts no set-up.
        f.c().set(state::currentProfileIdProvider, std::optional<qint64>(1));
        QVERIFY(frames.empty());
        QCOMPARE(f.sent("setupConfig"), 1);
    }

    void settingsAndLogSwitchReachTheCore()
    {
        AppFixture f;
        QVERIFY(f.connect());
        ManualTimerSource clock;
        ScopedTimerSource installed(clock);
        auto watcher = makeWatcher(f);
        QTRY_COMPARE(f.sent("stopLog"), 1); // the setting's value at creation
        QCOMPARE(f.sent("startLog"), 0);

        const qint64 ipChecks = f.c().read(state::checkIpNumProvider);
        for (LogLevel level : {LogLevel::debug, LogLevel::warning, LogLevel::error}) {
            f.c().updateIfChanged(state::patchClashConfigProvider, [level](PatchClashConfig p) {
                p.logLevel = level;
                return p;
            });
            clock.advance(599ms);
        }
        // Pushed once, 600 ms after the last change.
        QVERIFY(Debouncer::instance().isPending(FunctionTag::updateConfig));
        clock.advance(1ms);
        QVERIFY(!Debouncer::instance().isPending(FunctionTag::updateConfig));
        QTRY_COMPARE(f.sent("updateConfig"), 1);
        QTRY_COMPARE(f.c().read(state::checkIpNumProvider), ipChecks + 1);
        clock.advance(1h);
        QCOMPARE(f.sent("updateConfig"), 1);

        f.c().updateIfChanged(state::appSettingProvider, [](AppSettingProps a) {
            a.openLogs = true;
            return a;
        });
        QTRY_COMPARE(f.sent("startLog"), 1);
        QVERIFY(f.dialogs->tips.isEmpty());
    }
};

QV_TEST_GUILESS_MAIN(TestCoreSyncWatcher)
#include "tst_core_sync_watcher.moc"
