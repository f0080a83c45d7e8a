#pragma once
// The background jobs that keep the cloud side fresh while the application
// runs: the client-configuration refresh and, while signed in, the
// managed-profile sync. Each runs at start-up, on resume and on its own
// one-shot timer whose interval the service sets in the client
// configuration; a failure is retried after 5, 30 and then 120 minutes.
// The times of the last successes survive restarts in the preferences.
//
//   PeriodicJobs jobs({&container, &preferences, &cloud, &managed, nullptr, checkForUpdate});
//   auto pass = jobs.startBackgroundSync(true); // at start-up
//   jobs.backgroundSyncOnResume();              // on every resume
//
// The jobs only schedule and record; the refresh and the sync belong to the
// cloud client and the managed-profile service. The object lives as long as
// the application.

#include "app/state/cloud_providers.h"
#include "app/state/provider_container.h"
#include "model/timer_source.h"
#include "model/result.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

class PreferencesStore;

inline const QString kLastProfileSyncSuccessKey = QStringLiteral("quorvel_last_profile_sync_success");
inline const QString kLastClientConfigSuccessKey = QStringLiteral("quorvel_last_client_config_success");

// Retry delays by consecutive failures: 5, 30, then 120 minutes.
[[nodiscard]] std::chrono::minutes retryDelayAfter(int failures);

class PeriodicJobs {
public:
    struct Services {
        state::Container *container = nullptr;
        PreferencesStore *preferences = nullptr;
        CloudClient *cloud = nullptr;
        ManagedProfileService *managedProfile = nullptr;
        // The time and the timers; none: the process-wide source.
        TimerSource *timers = nullptr;
        // Started after a successful refresh while `autoCheckUpdate` is on;
        // not awaited, its failure only logged. Empty: no update check.
        std::function<QCoro::Task<Result<void>>(std::optional<ClientConfig>)> checkForUpdate;
    };

    explicit PeriodicJobs(Services services);
    ~PeriodicJobs();
    PeriodicJobs(const PeriodicJobs &) = delete;
    PeriodicJobs &operator=(const PeriodicJobs &) = delete;

    // One pass of both jobs, then the regular timers. A pass asked for while
    // one runs is dropped. A failure thrown inside the pass reaches the caller.
    QCoro::Task<> startBackgroundSync(bool force = false);
    // A pass without `force`, started and not awaited; its failure is logged.
    void backgroundSyncOnResume();
    QCoro::Task<> runClientConfigJob(bool force);
    QCoro::Task<> runManagedProfileSyncJob(bool force);
    // Arms each regular timer that is not running, with the current interval.
    void scheduleBackgroundSyncTimers();

    [[nodiscard]] std::optional<QDateTime> lastProfileSyncSuccess() const { return m_lastProfileSyncSuccess; }
    [[nodiscard]] std::optional<QDateTime> lastClientConfigSuccess() const { return m_lastClientConfigSuccess; }
    [[nodiscard]] int profileSyncFailures() const { return m_profileSyncFailures; }
    [[nodiscard]] int clientConfigFailures() const { return m_clientConfigFailures; }
    [[nodiscard]] bool syncTimestampsLoaded() const { return m_syncTimestampsLoaded; }
    [[nodiscard]] ManagedProfileService *managedProfileService() const { return m_s.managedProfile; }
    [[nodiscard]] bool backgroundSyncRunning() const { return m_backgroundSyncRunning; }
    [[nodiscard]] bool managedProfileTimerActive() const { return active(m_managedProfileTimer); }
    [[nodiscard]] bool clientConfigTimerActive() const { return active(m_clientConfigTimer); }
    [[nodiscard]] bool managedProfileRetryPending() const { return active(m_managedProfileRetryTimer); }
    [[nodiscard]] bool clientConfigRetryPending() const { return active(m_clientConfigRetryTimer); }

private:
    enum class Job { clientConfig, managedProfile };

    static bool active(const std::unique_ptr<TimerSource::Timer> &timer) { return timer && timer->isActive(); }
    [[nodiscard]] TimerSource &timers() const { return m_s.timers ? *m_s.timers : TimerSource::current(); }
    QCoro::Task<> loadTimestamps();
    QCoro::Task<> runJob(Job job, bool force);
    [[nodiscard]] std::chrono::seconds interval(Job job);
    void armRegular(Job job);
    void scheduleRetry(Job job);
    // Failures and retry cleared, the time remembered and stored.
    QCoro::Task<> recordSuccess(Job job, QDateTime now);
    // Runs a timer's job without a caller to report to: a failure is logged.
    QCoro::Task<> runFromTimer(Job job, bool rearmRegular);

    Services m_s;
    std::unique_ptr<TimerSource::Timer> m_managedProfileTimer;
    std::unique_ptr<TimerSource::Timer> m_clientConfigTimer;
    std::unique_ptr<TimerSource::Timer> m_managedProfileRetryTimer;
    std::unique_ptr<TimerSource::Timer> m_clientConfigRetryTimer;
    std::optional<QDateTime> m_lastProfileSyncSuccess;
    std::optional<QDateTime> m_lastClientConfigSuccess;
    int m_profileSyncFailures = 0;
    int m_clientConfigFailures = 0;
    bool m_syncTimestampsLoaded = false;
    bool m_backgroundSyncRunning = false;
};

} // namespace qv
