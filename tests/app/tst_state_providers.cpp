// Settings and application-state providers: the derived settings document
// and its debounced save, bounded histories, delays, provider replacement,
// the loading flag's minimum time and the view modes.
#include "app/actions/common_actions.h"
#include "app/state/app_state_providers.h"
#include "app/watchers/app_state_watcher.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "model/timer_source.h"
#include "model/util_jobs.h"
#include "platform/secret_store.h"
#include "storage/preferences_store.h"

#include "coro_test.h"
#include "model_print.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::state;
using namespace std::chrono_literals;

// Checks state by writing to a Container and reading back what other providers derive from it or
// which callbacks ran. The test methods build their own containers, so no provider value passes
// from one to the next. Where time matters, a hand-driven clock is installed before the objects
// that set timers are built, and a delay then ends only when the test advances that clock. The
// preferences file is still written for real, so its content is polled for after the timer has
// fired. The timer source and the logger's sink are installed for the length of a test and put
// back within it.
class TestStateProviders : public QObject {
    Q_OBJECT
private slots:
    void configWithoutOverridesIsTheDefault()
    {
        Container c;
        QCOMPARE(c.read(configProvider), Config{});
        Config loaded;
        loaded.nodeDnsDefaultsVersion = 1;
        loaded.overrideDns = true;
        loaded.appSettingProps.autoRun = true;
        Container d;
        configProviderOverrides(d, loaded);
        // Read back through the providers, not from the loaded record, so a field lost on the way
        // in or out would show here.
        const Config seen = d.read(configProvider);
        QVERIFY(seen.overrideDns);
        QVERIFY(seen.appSettingProps.autoRun);
        QCOMPARE(seen.nodeDnsDefaultsVersion, qint64(3)); // the first save stores the current generation
    }

    // The program's road: the watcher asks the store action for the
    // debounced save on every change of the settings document.
    void debouncedSave()
    {
        ManualTimerSource clock;
        ScopedTimerSource installed(clock);
        QTemporaryDir dir;
        PreferencesStore prefs(dir.filePath(QStringLiteral("preferences.json")), std::make_shared<MemorySecretStore>());
        Debouncer debouncer(nullptr, &clock);
        Container c;
        StoreAction::Services services;
        services.container = &c;
        services.preferences = &prefs;
        services.debouncer = &debouncer;
        StoreAction store(std::move(services));
        // Reads the preferences back through the store on every call, so the checks see what was
        // saved and not what the container holds. Gives nullopt while no configuration has been
        // stored.
        const auto stored = [&prefs] {
            const std::optional<Json> map = test::runTask(prefs.getConfigMap());
            return map ? std::optional<Config>(configFromStoredMap(map)) : std::nullopt;
        };
        // Building the watcher is enough to bring about a first save: no setting is changed before
        // the clock moves on.
        AppStateWatcher watcher(c, [&store] { store.savePreferencesDebounced(); });
        // The controller's new secret is stored first.
        clock.advance(600ms);
        QTRY_VERIFY(stored().has_value());
        QVERIFY(!stored()->controllerSecret.isEmpty());
        // An equal record changes nothing and schedules nothing.
        c.updateIfChanged(appSettingProvider, [](AppSettingProps p) { return p; });
        QCOMPARE(debouncer.pendingCount(), qsizetype(0));

        // The changes come at 0, 100, up to 900 ms and the clock stands at 1000 ms after the loop.
        // A wait counted from the first change would have ended at 600 ms, inside the loop, so
        // this also shows that each change starts the wait again.
        for (int i = 0; i < 10; ++i) {
            c.updateIfChanged(patchClashConfigProvider, [i](PatchClashConfig p) {
                p.mixedPort = 8000 + i;
                return p;
            });
            QCOMPARE(debouncer.pendingCount(), qsizetype(1)); // a burst is one write
            clock.advance(100ms);
        }
        // The store still has the default port, although 1000 ms have gone by since the first
        // change.
        QCOMPARE(stored()->patchClashConfig.mixedPort, PatchClashConfig{}.mixedPort);
        // 100 ms had passed since the last change, so this makes 599 ms: one short of the delay.
        clock.advance(499ms);
        QCOMPARE(debouncer.pendingCount(), qsizetype(1));
        clock.advance(1ms); // 600 ms after the last change
        QCOMPARE(debouncer.pendingCount(), qsizetype(0));
        // Only the last value of the burst is written: 8000 + 9.
        QTRY_COMPARE(stored()->patchClashConfig.mixedPort, qint64(8009));
    }

    void watcherReactions()
    {
        Container c;
        QStringList calls;
        AppStateWatcherHooks hooks;
        hooks.savePreferencesDebounced = [] {};
        hooks.updateGroupsDebounced = [&] { calls << "groups"; };
        hooks.checkIpDebounced = [&] { calls << "checkIp"; };
        hooks.setSystemDnsServers = [&](bool restore) { calls << (restore ? "dns restore" : "dns set"); };
        hooks.resumeRendering = [&] { calls << "render"; };
        hooks.backgroundSyncOnResume = [&] { calls << "sync"; };
        hooks.refreshPlatformPermissions = [&] { calls << "permissions"; };
        hooks.requestIpCheckAfterFrame = [&] { calls << "ipCheck"; };
        // The hooks keep references to the calls list, which is declared before the watcher and so
        // outlives it.
        AppStateWatcher watcher(c, std::move(hooks));
        QVERIFY(calls.isEmpty()); // nothing on the first reading

        // The address check waits for start-up and the dashboard's widget.
        c.set(initProvider, false);
        c.set(checkIpNumProvider, qint64(1));
        c.updateIfChanged(appSettingProvider, [](AppSettingProps p) {
            p.dashboardWidgets = {};
            return p;
        });
        // Start-up is now done and a new check is asked for, but the dashboard is empty, so the
        // request still has to wait.
        c.set(initProvider, true);
        c.set(checkIpNumProvider, qint64(2));
        QVERIFY(!calls.contains("checkIp"));
        c.updateIfChanged(appSettingProvider, [](AppSettingProps p) {
            p.dashboardWidgets = {DashboardWidget::networkDetection};
            return p;
        });
        // Adding the widget is what sets off the check; the request number was not raised again.
        // The exact count also rules out a late call for each of the two earlier requests.
        QCOMPARE(calls.count("checkIp"), 1);

        // DNS: set only while the proxy runs with TUN and automatic DNS is on.
        calls.clear();
        c.updateIfChanged(networkSettingProvider, [](NetworkProps p) {
            p.autoSetSystemDns = true;
            return p;
        });
        c.set(runTimeProvider, std::optional<qint64>(1));
        c.set(realTunEnableProvider, true);
        c.set(realTunEnableProvider, false);
        // The filter drops calls from other hooks that the same changes may cause. The exact list
        // leaves room for one set and one restore, so neither the setting nor the run time may add
        // a call of its own.
        QCOMPARE(calls.filter("dns"), (QStringList{"dns set", "dns restore"}));

        calls.clear();
        c.set(sortNumProvider, qint64(7));
        QCOMPARE(calls, QStringList{"groups"});

        // A return to the foreground, after having left it.
        calls.clear();
        QStringList logged;
        AppLogger::instance().setSink([&logged](const Log &log) { logged << log.payload; });
        // Becoming active without having been away calls no hook, and neither does leaving. Only
        // the second activation below counts as a return.
        watcher.handleLifecycleState(Qt::ApplicationActive);
        watcher.handleLifecycleState(Qt::ApplicationInactive);
        QVERIFY(calls.isEmpty());
        watcher.handleLifecycleState(Qt::ApplicationActive);
        // The sink writes to a local list while the logger lives on after this method, so it is
        // taken out before the list goes.
        AppLogger::instance().setSink({});
        QCOMPARE(calls, (QStringList{"render", "sync", "permissions", "ipCheck"}));
        QVERIFY(logged.size() >= 2);
        // Only the last two lines are compared, since other messages may have been logged before
        // them.
        QCOMPARE(logged.mid(logged.size() - 2), (QStringList{"[APP] AppLifecycleState.inactive", "[APP] AppLifecycleState.resumed"}));
    }

    void boundedHistories()
    {
        Container c;
        installAppStateOverrides(c, AppState::startup(Brightness::light, 14));
        int notified = 0;
        auto sub = c.listen(requestsProvider, [&](const RequestsHolder &) { ++notified; });
        TrackerInfo t;
        // Ids 0 to 1000 are one more than the list holds, so id 0 is pushed out and "1" becomes
        // the first.
        for (int i = 0; i < 1001; ++i) {
            t.id = QString::number(i);
            addRequest(c, t);
        }
        QCOMPARE(notified, 1001); // also when the list was full
        QCOMPARE(c.read(requestsProvider)->size(), qsizetype(1000));
        QCOMPARE(c.read(requestsProvider)->first().id, QString("1"));
        for (int i = 0; i < 31; ++i)
            addTraffic(c, Traffic{qint64(i), qint64(i)});
        QCOMPARE(c.read(trafficsProvider)->size(), qsizetype(30));
        // Clearing must empty the list but keep its limit of 30; a list replaced by a default one
        // could lose it.
        clearTraffics(c);
        QCOMPARE(c.read(trafficsProvider)->maxLength(), qsizetype(30));
        QVERIFY(c.read(trafficsProvider)->isEmpty());

        // The reset also sets a new limit: with 500, the 501 entries below lose "0" and begin at
        // "1".
        resetLogsAndRequests(c, 500);
        for (int i = 0; i < 501; ++i)
            addLog(c, Log{LogLevel::info, QString::number(i), ""});
        QCOMPARE(c.read(logsProvider)->size(), qsizetype(500));
        QCOMPARE(c.read(logsProvider)->first().payload, QString("1"));
        QCOMPARE(c.read(versionProvider), qint64(14));
        QCOMPARE(c.read(systemBrightnessProvider), Brightness::light);
    }

    void delaysAndProviders()
    {
        Container c;
        int wakes = 0;
        auto sub = c.listen(delayDataSourceProvider, [&](const DelayMap &) { ++wakes; });
        setDelay(c, Delay{"n1", "http://t/1", 120});
        setDelay(c, Delay{"n1", "http://t/1", 120});
        QCOMPARE(wakes, 1);
        // Delays are grouped by test address first and then by node name. An entry without a value
        // is still stored, so the same node now stands under two addresses.
        setDelay(c, Delay{"n1", "http://t/2", std::nullopt});
        QCOMPARE(wakes, 2);
        QCOMPARE(c.read(delayDataSourceProvider).size(), qsizetype(2));
        QVERIFY(c.read(delayDataSourceProvider).find("http://t/2")->contains("n1"));

        ExternalProvider a;
        a.name = "a";
        a.count = 1;
        c.set(providersProvider, std::vector<ExternalProvider>{a});
        ExternalProvider b = a;
        b.name = "b";
        // Replacing goes by name and never adds: no provider is called "b", so the list stays as
        // it was.
        replaceProvider(c, b);
        QCOMPARE(c.read(providersProvider), std::vector<ExternalProvider>{a});
        a.count = 9;
        replaceProvider(c, a);
        QCOMPARE(c.read(providersProvider).front().count, qint64(9));
    }

    void loadingFlagStaysAtLeastOneSecond()
    {
        ManualTimerSource clock;
        ScopedTimerSource installed(clock);
        Container c;
        LoadingFlags flags(c);
        flags.start(LoadingTag::profiles);
        clock.advance(200ms);
        flags.stop(LoadingTag::profiles);
        // Stopped at 200 ms, the flag must last until 1000 ms after its start; this brings the
        // clock to 999.
        clock.advance(799ms);
        QVERIFY(c.read(loadingProvider(LoadingTag::profiles)));
        clock.advance(1ms);
        QVERIFY(!c.read(loadingProvider(LoadingTag::profiles)));

        flags.start(LoadingTag::proxies);
        flags.stop(LoadingTag::proxies);
        clock.advance(300ms);
        flags.start(LoadingTag::proxies); // a new start cancels the pending stop
        // The cancelled stop would have fired 1000 ms after the first start, well within this
        // hour.
        clock.advance(1h);
        QVERIFY(c.read(loadingProvider(LoadingTag::proxies)));
        // Shown long enough: stop is immediate.
        flags.stop(LoadingTag::proxies);
        QVERIFY(!c.read(loadingProvider(LoadingTag::proxies)));
        // Without a start, stop is immediate.
        flags.stop(LoadingTag::backup_restore);
        QVERIFY(!c.read(loadingProvider(LoadingTag::backup_restore)));
    }

    void viewModes_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<ViewMode>("mode");
        // Both limits belong to the narrower mode: 600 is still mobile and 840 still laptop. The
        // 600.5 row would fail if the width were cut to a whole number before the comparison.
        QTest::newRow("600") << 600.0 << ViewMode::mobile;
        QTest::newRow("600.5") << 600.5 << ViewMode::laptop;
        QTest::newRow("840") << 840.0 << ViewMode::laptop;
        QTest::newRow("841") << 841.0 << ViewMode::desktop;
    }
    void viewModes()
    {
        QFETCH(double, width);
        QFETCH(ViewMode, mode);
        Container c;
        c.set(viewSizeProvider, ViewSize{width, 500});
        QCOMPARE(c.read(viewModeProvider), mode);
        QCOMPARE(c.read(isMobileViewProvider), mode == ViewMode::mobile);
    }

    void keyedFamiliesAndLifetimes()
    {
        Container c;
        QCOMPARE(isUpdatingProvider("profile_3").name(), QString("isUpdatingProvider(profile_3)"));
        {
            // The subscription is what keeps this provider alive. It ends with the inner block,
            // and the value set there goes with it.
            auto sub = c.listen(isUpdatingProvider("profile_3"), [](const bool &) {});
            c.set(isUpdatingProvider("profile_3"), true);
            QVERIFY(c.read(isUpdatingProvider("profile_3")));
        }
        QVERIFY(!c.isAlive(isUpdatingProvider("profile_3")));
        // A later read starts again from the default, not from the true set above.
        QVERIFY(!c.read(isUpdatingProvider("profile_3")));
        c.set(loadingProvider(LoadingTag::profiles), true);
        // Unlike the updating flag, the loading flag stays alive with no listener, so a value set
        // before anyone watches is kept.
        QVERIFY(c.isAlive(loadingProvider(LoadingTag::profiles)));
        QCOMPARE(c.read(coreStatusProvider), CoreStatus::disconnected);
    }
};

QV_TEST_GUILESS_MAIN(TestStateProviders)
#include "tst_state_providers.moc"
