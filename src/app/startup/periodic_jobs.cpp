/*
 * Keeps two background jobs running, the client configuration refresh and the managed profile
 * sync. A start loads the stored success times, runs whichever job is due or forced, and then arms
 * one regular timer per job. A job that reports no success arms its own retry timer with a growing
 * delay, while a thrown failure goes to the caller or the log and arms no retry. Timer runs enter
 * the same job methods with the due check switched off. Both routes share the success times,
 * failure counts and timers held in the object.
 */
#include "app/startup/periodic_jobs.h"

#include "app/startup/global_state.h"
#include "app/state/settings_providers.h"
#include "model/utils.h"
#include "storage/preferences_store.h"

#include <algorithm>

namespace qv {

namespace {

// Missing or unreadable text gives no time, which isDue takes as due, so a damaged entry leads to
// a run and not to an error.
std::optional<QDateTime> parseStoredTime(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

// The bound is inclusive: with a last success at 10:00:00 and an interval of 3600 seconds, the job
// is due from 11:00:00 on.
bool isDue(const std::optional<QDateTime> &lastSuccess, const QDateTime &now, std::chrono::seconds interval)
{
    return !lastSuccess || now >= lastSuccess->addSecs(interval.count());
}

// A task's failure as a value (a task cannot yield an exception_ptr itself).
struct Outcome {
    // Null when the task ended normally.
    std::exception_ptr failure;
};

// A QCoro task starts when it is called, so the job is already under way before anyone awaits this
// wrapper. The task is taken by value and so lives in this coroutine's frame until it ends.
QCoro::Task<Outcome> failureOf(QCoro::Task<> task)
{
    Outcome outcome;
    try {
        co_await std::move(task);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

// Runs a job nobody waits for; its failure can only be logged.
QCoro::Task<> runDetached(QCoro::Task<> task, QString what)
{
    auto failing = failureOf(std::move(task));
    const Outcome outcome = co_await std::move(failing);
    if (outcome.failure)
        AppLogger::instance().log(what + QStringLiteral(" failed: ") + errorText(outcome.failure), LogLevel::warning);
}

// The same for a job that answers a Result: a failed result is logged like
// a thrown fault.
QCoro::Task<> runDetached(QCoro::Task<Result<void>> task, QString what)
{
    Result<void> result;
    try {
        result = co_await std::move(task);
    } catch (...) {
        // Turns a throw into a failed result, so one branch below logs both kinds.
        result = Result<void>::error(std::current_exception());
    }
    if (!result.isSuccess())
        AppLogger::instance().log(what + QStringLiteral(" failed: ") + result.message, LogLevel::warning);
}

} // namespace

// The first failure waits 5 minutes, the second 30, the third and later ones 120. For failures = 2
// the index is 1, giving 30; a count of 0 is clamped to the first entry.
std::chrono::minutes retryDelayAfter(int failures)
{
    static constexpr std::chrono::minutes delays[] = {std::chrono::minutes(5), std::chrono::minutes(30),
                                                      std::chrono::minutes(120)};
    return delays[std::clamp(failures - 1, 0, 2)];
}

PeriodicJobs::PeriodicJobs(Services services) : m_s(std::move(services)) {}

PeriodicJobs::~PeriodicJobs() = default;

QCoro::Task<> PeriodicJobs::startBackgroundSync(bool force)
{
    // A call that overlaps a running start returns at once, without waiting for that start to
    // finish.
    if (m_backgroundSyncRunning)
        co_return;
    m_backgroundSyncRunning = true;
    std::exception_ptr failure;
    try {
        // Must finish before the jobs start, since their due checks read these times.
        auto load = loadTimestamps();
        co_await std::move(load);
        // Both jobs run at once; a failure of one never stops the other.
        auto clientJob = runClientConfigJob(force);
        auto clientDone = failureOf(std::move(clientJob));
        auto profileJob = runManagedProfileSyncJob(force);
        auto profileDone = failureOf(std::move(profileJob));
        const Outcome client = co_await std::move(clientDone);
        const Outcome profile = co_await std::move(profileDone);
        // When both jobs threw, the client job's failure is the one passed on.
        failure = client.failure ? client.failure : profile.failure;
        // A job that only reported no success does not count as a failure here: it has its retry
        // timer, and the regular timers are armed as well.
        if (!failure)
            scheduleBackgroundSyncTimers();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the rethrow; left set, it would turn every later start into a no-op.
    m_backgroundSyncRunning = false;
    if (failure)
        std::rethrow_exception(failure);
}

void PeriodicJobs::backgroundSyncOnResume()
{
    runDetached(startBackgroundSync(false), QStringLiteral("Background sync"));
}

QCoro::Task<> PeriodicJobs::loadTimestamps()
{
    // The stored times are read once; from then on recordSuccess keeps the members current.
    if (m_syncTimestampsLoaded)
        co_return;
    auto readProfile = m_s.preferences->getString(kLastProfileSyncSuccessKey);
    auto readClient = m_s.preferences->getString(kLastClientConfigSuccessKey);
    const std::optional<QString> profileText = co_await std::move(readProfile);
    const std::optional<QString> clientText = co_await std::move(readClient);
    m_lastProfileSyncSuccess = parseStoredTime(profileText);
    m_lastClientConfigSuccess = parseStoredTime(clientText);
    // Set last, so that a read that throws is tried again at the next start.
    m_syncTimestampsLoaded = true;
}

QCoro::Task<> PeriodicJobs::runClientConfigJob(bool force)
{
    // Taken before the request and recorded on success, so the interval counts from the start of
    // the run.
    const QDateTime now = timers().nowUtc();
    if (!force && !isDue(m_lastClientConfigSuccess, now, interval(Job::clientConfig)))
        co_return;
    auto refresh = m_s.cloud->refreshClientConfig();
    const ClientConfigRefreshResult result = co_await std::move(refresh);
    // Neither a success nor a failure: the success time, failure count and retry timer stay as
    // they are.
    if (!result.attempted)
        co_return;
    if (!result.updated) {
        scheduleRetry(Job::clientConfig);
        co_return;
    }
    auto recording = recordSuccess(Job::clientConfig, now);
    co_await std::move(recording);
    // Reached only after a successful refresh. The check runs detached, so its length or failure
    // does not affect this job.
    if (m_s.checkForUpdate && m_s.container->read(state::appSettingProvider).autoCheckUpdate) {
        std::optional<ClientConfig> config = m_s.container->read(state::quorvelClientConfigActionProvider).config;
        runDetached(m_s.checkForUpdate(std::move(config)), QStringLiteral("Update check"));
    }
}

QCoro::Task<> PeriodicJobs::runManagedProfileSyncJob(bool force)
{
    // Applies to forced runs too. The regular timer is still armed again by runFromTimer, so a
    // later sign-in is picked up when it next fires.
    if (m_s.container->read(state::quorvelAuthActionProvider).phase != QuorvelAuthPhase::signedIn)
        co_return;
    const QDateTime now = timers().nowUtc();
    if (!force && !isDue(m_lastProfileSyncSuccess, now, interval(Job::managedProfile)))
        co_return;
    auto sync = m_s.managedProfile->syncWithDiagnostics(now);
    const bool synced = co_await std::move(sync);
    if (!synced) {
        scheduleRetry(Job::managedProfile);
        co_return;
    }
    auto recording = recordSuccess(Job::managedProfile, now);
    co_await std::move(recording);
}

QCoro::Task<> PeriodicJobs::recordSuccess(Job job, QDateTime now)
{
    // Memory is updated before the write, so the new time counts in this process even if storing
    // it fails.
    const bool client = job == Job::clientConfig;
    (client ? m_clientConfigFailures : m_profileSyncFailures) = 0;
    (client ? m_clientConfigRetryTimer : m_managedProfileRetryTimer).reset();
    (client ? m_lastClientConfigSuccess : m_lastProfileSyncSuccess) = now;
    auto store = m_s.preferences->setString(client ? kLastClientConfigSuccessKey : kLastProfileSyncSuccessKey,
                                            now.toString(Qt::ISODateWithMs));
    if (!co_await std::move(store))
        AppLogger::instance().log(client ? QStringLiteral("The client configuration refresh time was not stored")
                                         : QStringLiteral("The managed profile sync time was not stored"),
                                  LogLevel::warning);
}

void PeriodicJobs::scheduleBackgroundSyncTimers()
{
    armRegular(Job::managedProfile);
    armRegular(Job::clientConfig);
}

std::chrono::seconds PeriodicJobs::interval(Job job)
{
    const auto &state = m_s.container->read(state::quorvelClientConfigActionProvider);
    const qint64 seconds = job == Job::clientConfig ? state.clientConfigRefreshIntervalSeconds
                                                    : state.managedProfileRefreshIntervalSeconds;
    // Clamped on each read, so an out-of-range interval in the state can neither make the timer
    // spin nor stall it.
    return std::chrono::seconds(
        std::clamp(seconds, ClientConfigState::kMinIntervalSeconds, ClientConfigState::kMaxIntervalSeconds));
}

void PeriodicJobs::armRegular(Job job)
{
    auto &timer = job == Job::clientConfig ? m_clientConfigTimer : m_managedProfileTimer;
    // A running timer is kept, so repeated starts do not push its firing back.
    if (active(timer))
        return; // a changed interval takes effect at the next arming
    // Hours apart: a coarse timer is exact enough and lets the system batch wake-ups.
    timer = timers().startOneShot(interval(job), [this, job] { runFromTimer(job, true); }, Qt::VeryCoarseTimer);
}

void PeriodicJobs::scheduleRetry(Job job)
{
    int &failures = job == Job::clientConfig ? m_clientConfigFailures : m_profileSyncFailures;
    auto &timer = job == Job::clientConfig ? m_clientConfigRetryTimer : m_managedProfileRetryTimer;
    // Counted up before the delay is chosen, so the first failure passes 1 and waits 5 minutes.
    ++failures;
    timer.reset();
    // Replaces the earlier retry, leaving one per job. Passing false keeps the regular timer out
    // of it.
    timer = timers().startOneShot(retryDelayAfter(failures), [this, job] { runFromTimer(job, false); },
                                  Qt::VeryCoarseTimer);
}

QCoro::Task<> PeriodicJobs::runFromTimer(Job job, bool rearmRegular)
{
    // Forced because a job can fail soon after an earlier success; the due check would then skip
    // the retry.
    auto run = job == Job::clientConfig ? runClientConfigJob(true) : runManagedProfileSyncJob(true);
    auto done = failureOf(std::move(run));
    const Outcome outcome = co_await std::move(done);
    if (outcome.failure)
        AppLogger::instance().log((job == Job::clientConfig ? QStringLiteral("Client configuration refresh")
                                                            : QStringLiteral("Managed profile sync"))
                                      + QStringLiteral(" failed: ") + errorText(outcome.failure),
                                  LogLevel::warning);
    // A thrown failure must not end the regular schedule: the timer is armed
    // again whatever the job did.
    if (rearmRegular)
        armRegular(job);
}

} // namespace qv
