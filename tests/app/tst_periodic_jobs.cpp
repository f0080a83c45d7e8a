// The background refresh and sync on a clock moved by hand: due checks,
// regular timers at the service's intervals, the 5/30/120-minute back-off,
// success times kept in the preferences across a restart.
#include "app/startup/periodic_jobs.h"
#include "model/utils.h"
#include "app/state/settings_providers.h"
#include "model/one_shot.h"
#include "model/timer_source.h"
#include "platform/secret_store.h"
#include "storage/preferences_store.h"

#include "coro_test.h"
#include "model_print.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <deque>
#include "test_main.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// Delays of the timers still pending, in minutes, shortest first.
std::vector<qint64> pendingMinutes(const ManualTimerSource &clock)
{
    std::vector<qint64> out;
    for (const auto delay : clock.pendingDelays())
        out.push_back(std::chrono::duration_cast<std::chrono::minutes>(delay).count());
    return out;
}

class FakeCloud : public CloudClient {
public:
    std::deque<ClientConfigRefreshResult> results;
    ClientConfigRefreshResult otherwise{.config = {}, .updated = true, .attempted = true};
    std::shared_ptr<OneShot> gate; // when set, each refresh waits for it
    bool throwNext = false;
    int calls = 0;
    QCoro::Task<> restoreSession() override { co_return; }
    QCoro::Task<ClientConfigRefreshResult> refreshClientConfig() override
    {
        ++calls;
        if (gate) {
            auto waiting = OneShot::wait(gate, 5s);
            co_await std::move(waiting);
        }
        if (std::exchange(throwNext, false))
            throw AppError("broken", "refresh broke");
        ClientConfigRefreshResult r = otherwise;
        if (!results.empty()) {
            r = results.front();
            results.pop_front();
        }
        co_return r;
    }
};

class FakeManaged : public ManagedProfileService {
public:
    std::deque<bool> results;
    std::vector<QDateTime> nows;
    QCoro::Task<> restoreAtStart() override { co_return; }
    QCoro::Task<bool> syncWithDiagnostics(QDateTime nowUtc) override
    {
        nows.push_back(nowUtc);
        bool r = true;
        if (!results.empty()) {
            r = results.front();
            results.pop_front();
        }
        co_return r;
    }
};

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> preferences;
    state::Container container;
    FakeCloud cloud;
    FakeManaged managed;
    // Timers fire only when the test moves the clock past them.
    std::unique_ptr<ManualTimerSource> clock = std::make_unique<ManualTimerSource>();
    std::vector<std::optional<ClientConfig>> updateChecks;
    std::unique_ptr<PeriodicJobs> jobs;

    explicit Fixture(bool signedIn = true)
    {
        ClientConfig announced;
        announced.latestVersion = "2.0.0";
        container.set(state::quorvelClientConfigActionProvider, ClientConfigState{4 * 3600, 8 * 3600, announced});
        if (signedIn)
            container.set(state::quorvelAuthActionProvider,
                          QuorvelAuthState{QuorvelAuthPhase::signedIn, QString("sub"), std::make_shared<CloudSession>(), std::nullopt, std::nullopt, std::nullopt});
        restart();
    }
    // A new process: new store object on the same file, new jobs object.
    void restart()
    {
        jobs.reset();
        preferences = std::make_unique<PreferencesStore>(dir.filePath("preferences.json"),
                                                         std::make_shared<MemorySecretStore>());
        PeriodicJobs::Services s;
        s.container = &container;
        s.preferences = preferences.get();
        s.cloud = &cloud;
        s.managedProfile = &managed;
        s.timers = clock.get();
        s.checkForUpdate = [this](std::optional<ClientConfig> config) -> QCoro::Task<Result<void>> {
            updateChecks.push_back(config);
            co_return Result<void>::success();
        };
        jobs = std::make_unique<PeriodicJobs>(std::move(s));
    }
    void pass(bool force) { runTask(jobs->startBackgroundSync(force)); }
    std::optional<QString> stored(const QString &key) { return runTask(preferences->getString(key)); }
};

} // namespace

class TestPeriodicJobs : public QObject {
    Q_OBJECT
private slots:
    void firstStartTimersAndRestart()
    {
        Fixture f;
        const QDateTime start = f.clock->nowUtc();
        // First start, no stored times: both jobs are due without force.
        f.pass(false);
        QCOMPARE(f.cloud.calls, 1);
        QCOMPARE(f.managed.nows, std::vector<QDateTime>{start});
        QCOMPARE(f.jobs->lastClientConfigSuccess(), std::optional<QDateTime>(start));
        QCOMPARE(f.stored(kLastClientConfigSuccessKey), std::optional<QString>(start.toString(Qt::ISODateWithMs)));
        QCOMPARE(f.stored(kLastProfileSyncSuccessKey), std::optional<QString>(start.toString(Qt::ISODateWithMs)));
        // autoCheckUpdate is on by default: the check gets the refreshed configuration.
        QCOMPARE(f.updateChecks.size(), size_t(1));
        QCOMPARE(f.updateChecks.front()->latestVersion, QString("2.0.0"));
        QCOMPARE(pendingMinutes(*f.clock), (std::vector<qint64>{240, 480}));

        // Not due yet: a pass without force runs nothing, and leaves active timers alone.
        f.pass(false);
        QCOMPARE(f.cloud.calls, 1);
        QCOMPARE(f.managed.nows.size(), size_t(1));
        QCOMPARE(pendingMinutes(*f.clock), (std::vector<qint64>{240, 480}));

        // The regular timers fire at their intervals and arm themselves again.
        f.clock->advance(8h);
        QCOMPARE(f.managed.nows.size(), size_t(3)); // at 4 h and 8 h
        QCOMPARE(f.cloud.calls, 2);
        QCOMPARE(pendingMinutes(*f.clock), (std::vector<qint64>{240, 480}));

        // With autoCheckUpdate off, a refresh starts no update check.
        f.container.updateIfChanged(state::appSettingProvider, [](AppSettingProps p) {
            p.autoCheckUpdate = false;
            return p;
        });
        f.clock->advance(8h);
        QCOMPARE(f.cloud.calls, 3);
        QCOMPARE(f.updateChecks.size(), size_t(2));

        // After a restart the stored times decide: 1 hour later nothing is due,
        // 4 hours after the last sync only the managed profile is.
        const QDateTime lastSync = *f.jobs->lastProfileSyncSuccess();
        f.restart();
        f.clock->setNowUtc(lastSync.addSecs(3600));
        f.pass(false);
        QCOMPARE(f.cloud.calls, 3);
        QCOMPARE(f.managed.nows.size(), size_t(5));
        QCOMPARE(f.jobs->lastProfileSyncSuccess(), std::optional<QDateTime>(lastSync));
        f.restart();
        f.clock->setNowUtc(lastSync.addSecs(4 * 3600));
        f.pass(false);
        QCOMPARE(f.cloud.calls, 3);
        QCOMPARE(f.managed.nows.size(), size_t(6));
    }

    void backOff_data()
    {
        QTest::addColumn<bool>("clientConfig");
        QTest::newRow("client configuration") << true;
        QTest::newRow("managed profile") << false;
    }
    void backOff()
    {
        QFETCH(bool, clientConfig);
        Fixture f;
        // Regular timers a week out, so that only retries fire here.
        f.container.set(state::quorvelClientConfigActionProvider, ClientConfigState{604800, 604800, std::nullopt});
        for (int i = 0; i < 4; ++i) {
            if (clientConfig)
                f.cloud.results.push_back({.config = {}, .updated = false, .attempted = true});
            else
                f.managed.results.push_back(false);
        }
        const auto failures = [&] { return clientConfig ? f.jobs->clientConfigFailures() : f.jobs->profileSyncFailures(); };
        const auto retryPending = [&] {
            return clientConfig ? f.jobs->clientConfigRetryPending() : f.jobs->managedProfileRetryPending();
        };
        const auto runs = [&] { return clientConfig ? f.cloud.calls : int(f.managed.nows.size()); };

        f.pass(true);
        const std::vector<qint64> delays{5, 30, 120, 120};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(failures(), i + 1);
            QVERIFY(retryPending());
            // The retry comes after exactly its delay, not a minute before.
            f.clock->advance(std::chrono::minutes(delays[i] - 1));
            QCOMPARE(runs(), i + 1);
            f.clock->advance(1min);
            QCOMPARE(runs(), i + 2);
        }
        // The fifth run succeeded: the count is reset and nothing is pending.
        QCOMPARE(failures(), 0);
        QVERIFY(!retryPending());
        QVERIFY(f.stored(clientConfig ? kLastClientConfigSuccessKey : kLastProfileSyncSuccessKey).has_value());
        // Retries did not re-arm the regular timers: still just the two first ones.
        QCOMPARE(pendingMinutes(*f.clock), (std::vector<qint64>{10080, 10080}));
        QCOMPARE(retryDelayAfter(0), 5min);
    }

    void refreshThatDidNotRun()
    {
        Fixture f;
        f.cloud.results.push_back({});
        f.pass(true);
        QCOMPARE(f.cloud.calls, 1);
        QCOMPARE(f.jobs->clientConfigFailures(), 0);
        QVERIFY(!f.jobs->clientConfigRetryPending());
        QVERIFY(!f.jobs->lastClientConfigSuccess());
        QVERIFY(!f.stored(kLastClientConfigSuccessKey));
        QVERIFY(f.updateChecks.empty());
    }

    void signedOutSkipsManagedSync()
    {
        Fixture f(false);
        f.pass(true);
        QCOMPARE(f.cloud.calls, 1);
        QVERIFY(f.managed.nows.empty());
        QVERIFY(f.jobs->managedProfileTimerActive());
        f.clock->advance(4h); // the timer fires and still does nothing
        QVERIFY(f.managed.nows.empty());
        QVERIFY(f.jobs->managedProfileTimerActive());
        // Signed in later, the next firing syncs.
        f.container.set(state::quorvelAuthActionProvider,
                        QuorvelAuthState{QuorvelAuthPhase::signedIn, QString("sub"), std::make_shared<CloudSession>(), std::nullopt, std::nullopt, std::nullopt});
        f.clock->advance(4h);
        QCOMPARE(f.managed.nows.size(), size_t(1));
    }

    void unreadableStoredTimeMeansNeverSynced()
    {
        Fixture f;
        QVERIFY(runTask(f.preferences->setString(kLastClientConfigSuccessKey, "yesterday")));
        QVERIFY(runTask(f.preferences->setString(kLastProfileSyncSuccessKey,
                                                 f.clock->nowUtc().addSecs(-60).toString(Qt::ISODateWithMs))));
        f.restart();
        f.pass(false);
        QCOMPARE(f.cloud.calls, 1);    // never synced: due
        QVERIFY(f.managed.nows.empty()); // a minute ago: not due
    }

    void passesDoNotOverlap()
    {
        Fixture f;
        f.cloud.gate = std::make_shared<OneShot>();
        auto first = f.jobs->startBackgroundSync(true);
        QVERIFY(f.jobs->backgroundSyncRunning());
        f.jobs->backgroundSyncOnResume(); // dropped, not queued
        QCOMPARE(f.cloud.calls, 1);
        f.cloud.gate->complete();
        runTask(std::move(first));
        QVERIFY(!f.jobs->backgroundSyncRunning());
        QCOMPARE(f.cloud.calls, 1);
    }

    void thrownFailures()
    {
        Fixture f;
        // A failure thrown in a pass reaches the caller; the other job still ran.
        f.cloud.throwNext = true;
        QVERIFY_THROWS_EXCEPTION(AppError, f.pass(true));
        QVERIFY(!f.jobs->backgroundSyncRunning());
        QCOMPARE(f.managed.nows.size(), size_t(1));
        QVERIFY(!f.jobs->clientConfigTimerActive());
        f.pass(true);
        QVERIFY(f.jobs->clientConfigTimerActive());
        // One thrown inside a timer's run does not end the regular schedule.
        f.cloud.throwNext = true;
        f.clock->advance(8h);
        QCOMPARE(f.cloud.calls, 3);
        QVERIFY(f.jobs->clientConfigTimerActive());
        f.clock->advance(8h);
        QCOMPARE(f.cloud.calls, 4);
    }
};

QV_TEST_GUILESS_MAIN(TestPeriodicJobs)
#include "tst_periodic_jobs.moc"
