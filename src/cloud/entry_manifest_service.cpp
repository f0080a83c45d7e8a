/*
 * Keeps one verified manifest active and answers with its endpoints while it is valid, with the
 * seeds given at creation otherwise. The first request loads the stored envelope and starts a
 * refresh, which asks up to four sources at once; an answer that verifies passes through
 * withManifestLock() to accept(), which stores it before making it active. OneShot objects let
 * concurrent callers share one cache load and one refresh. Coroutines can outlive the service, so
 * they copy m_alive and test it after a wait before touching members. The functions at the end
 * connect this to preferences, resolver and user actions.
 */
#include "cloud/entry_manifest_service.h"

#include "cloud/clock_wait.h"

#include "cloud/build_config.h"
#include "cloud/cloud_errors.h"
#include "cloud/control_endpoint.h"
#include "cloud/diagnostics.h"
#include "cloud/doh_resolver.h"
#include "cloud/manifest_fetch.h"
#include "cloud/transport_diagnostics.h"
#include "storage/preferences_store.h"

#include <QSet>

namespace qv {

using namespace std::chrono_literals;

namespace {
// The first request waits this long for a refresh, after up to 1000 ms for the cache; a source may
// go on until its own 9500 ms are over without holding the request back.
constexpr auto kSnapshotWait = 750ms;
constexpr auto kCacheReadLimit = 1000ms;
constexpr auto kSourceLimit = 9500ms;
constexpr auto kMinRefreshSpacing = 2000ms;
constexpr qint64 kRefreshAfterSuccessSeconds = 900;
constexpr qsizetype kMaxSources = 4;

// refresh() counts the failure before asking, so the first gives 10 s, the second 30 s and the
// third and later ones 60 s.
qint64 retryDelaySeconds(int failures)
{
    return failures <= 1 ? 10 : failures == 2 ? 30 : 60;
}
} // namespace

QCoro::Task<std::optional<QString>> PreferencesEntryManifestCache::read()
{
    auto reading = m_store.getString(QString::fromLatin1(kTrustedEntryManifestKey));
    co_return co_await std::move(reading);
}

// The stored envelope is copied to the second key before the new one replaces it, and a failed
// first step throws with the old entry still in place. Writing the same envelope again skips that
// step, so the older copy is not replaced by a duplicate.
QCoro::Task<> PreferencesEntryManifestCache::write(QString envelope)
{
    auto reading = m_store.getString(QString::fromLatin1(kTrustedEntryManifestKey));
    const std::optional<QString> stored = co_await std::move(reading);
    if (stored && *stored != envelope) {
        auto keeping = m_store.setString(QString::fromLatin1(kTrustedEntryManifestPreviousKey), *stored);
        if (!co_await std::move(keeping))
            throw EntryManifestException(QStringLiteral("manifest_cache_write"));
    }
    auto writing = m_store.setString(QString::fromLatin1(kTrustedEntryManifestKey), envelope);
    if (!co_await std::move(writing))
        throw EntryManifestException(QStringLiteral("manifest_cache_write"));
}

std::unique_ptr<EntryManifestService> EntryManifestService::create(ManifestFetch fetch,
                                                                   QList<ControlPlaneEndpoint> seeds,
                                                                   QList<QUrl> discoveryUrls,
                                                                   std::shared_ptr<EntryManifestCache> cache,
                                                                   QMap<QString, QString> trustedKeys,
                                                                   Options options)
{
    if (discoveryUrls.size() > kMaxSources
        || !std::all_of(discoveryUrls.cbegin(), discoveryUrls.cend(), isAcceptableControlUrl))
        throw EntryManifestException(QStringLiteral("manifest_source"));
    std::unique_ptr<EntryManifestService> service(new EntryManifestService);
    if (!fetch) {
        // An HTTP/3 answer that is to bring the origin back from its
        // cool-down must be an authentic envelope, checked as a fetched one
        // is (expiry is judged on acceptance).
        ManifestFetchOptions paths = options.fetchOptions;
        if (!paths.timers)
            paths.timers = options.timers;
        paths.validator = [keys = trustedKeys, timers = options.timers](const QString &text) {
            const QDateTime now = (timers ? *timers : TimerSource::current()).nowUtc().toUTC();
            (void)EntryManifest::parseAndVerify(text, now, keys, false);
        };
        fetch = [paths](QUrl url, std::shared_ptr<ConnectionAttemptTrace> trace) {
            return fetchManifestEnvelope(std::move(url), std::move(trace), paths);
        };
    }
    service->m_fetch = std::move(fetch);
    service->m_seeds = std::move(seeds);
    service->m_discoveryUrls = std::move(discoveryUrls);
    service->m_cache = std::move(cache);
    service->m_trustedKeys = std::move(trustedKeys);
    service->m_options = std::move(options);
    return service;
}

// Coroutines still under way share m_alive; once it is false they leave at their next check
// without using the members that are about to go.
EntryManifestService::~EntryManifestService()
{
    *m_alive = false;
    dispose();
}

TimerSource &EntryManifestService::timers() const
{
    return m_options.timers ? *m_options.timers : TimerSource::current();
}

// m_notBefore counts on timers().now(), not on the calendar clock, so the difference still to run
// is added to the present UTC time: with 30 s left the result is 30 s from now.
std::optional<QDateTime> EntryManifestService::notBefore() const
{
    if (!m_notBefore)
        return std::nullopt;
    return nowUtc().addMSecs((*m_notBefore - timers().now()).count());
}

QDateTime EntryManifestService::nowUtc() const
{
    return timers().nowUtc().toUTC();
}

bool EntryManifestService::hasValidManifest() const
{
    return m_active && m_active->isValidAt(nowUtc());
}

// Validity is judged at each call, so an expired manifest gives way to the seeds without any
// event. m_active itself stays, and its version still holds off older manifests in accept().
QList<ControlPlaneEndpoint> EntryManifestService::endpoints() const
{
    return hasValidManifest() ? m_active->endpoints : m_seeds;
}

// Ends the service's work without destroying it: the pending retry goes, and coroutines that
// resume later find m_disposed and accept nothing. Fetches already begun are not cancelled here.
void EntryManifestService::dispose()
{
    m_disposed = true;
    m_retryTimer.reset();
}

void EntryManifestService::recordManifest(bool succeeded, const QString &code, std::optional<qint64> operation)
{
    DiagnosticFacts facts;
    facts.operationNumber = operation;
    facts.manifestVersion = m_active ? m_active->version : 0;
    facts.discoveryCode = code;
    facts.manifestUsable = hasValidManifest();
    auto &recorder = m_options.recorder ? *m_options.recorder : DiagnosticsRecorder::shared();
    recorder.record(DiagnosticOperation::discovery, DiagnosticStage::manifest,
                    succeeded ? DiagnosticOutcome::succeeded : DiagnosticOutcome::failed, facts);
}

void EntryManifestService::activateDoh(const EntryManifest &manifest)
{
    if (m_options.setDohServers)
        m_options.setDohServers(manifest.dohServers, manifest.expiresAt);
}

// Yields no value but gives endpoints() a chance to improve first. The first call waits for the
// cache and then briefly for the refresh; later calls wait for the cache alone, while a due
// refresh runs on beside them.
QCoro::Task<> EntryManifestService::currentEndpointSnapshot()
{
    if (m_disposed || m_discoveryUrls.isEmpty() || m_trustedKeys.isEmpty())
        co_return;
    // A discovery that a request starts belongs to the request's operation.
    const std::optional<qint64> operation = DiagnosticsRecorder::currentOperation();
    const bool first = !m_cachedLoaded;
    std::shared_ptr<bool> alive = m_alive;
    auto loading = ensureCachedLoaded();
    co_await std::move(loading);
    if (!*alive)
        co_return;
    // Starts the refresh; awaited below only on the first call.
    auto refreshing = inOperation(operation, [this] { return refreshIfDue(false); });
    if (!first)
        co_return;
    auto done = m_refreshDone;
    auto firstResult = m_firstResult;
    // Completes on whichever comes first: the refresh has ended, or one source's manifest has been
    // accepted. With four sources, a quick one lets the request go while the others are still
    // fetching.
    auto either = std::make_shared<OneShot>();
    if (done)
        QObject::connect(done.get(), &OneShot::completed, either.get(), &OneShot::complete);
    if (firstResult)
        QObject::connect(firstResult.get(), &OneShot::completed, either.get(), &OneShot::complete);
    // A completion that came before the connections were made would be missed by them, so it is
    // looked up here; with no refresh at all there is nothing to wait for.
    if (!done || done->isComplete() || (firstResult && firstResult->isComplete()))
        either->complete();
    auto waiting = waitOnClock(either, kSnapshotWait, timers());
    co_await std::move(waiting);
}

// A set pointer means that the load has begun, a completed one that it has ended. It is set before
// loadCached() runs, because that copies it, and is not cleared afterwards, so the cache is read
// once even if that read fails.
QCoro::Task<> EntryManifestService::ensureCachedLoaded()
{
    if (!m_cachedLoaded) {
        m_cachedLoaded = std::make_shared<OneShot>();
        auto loading = loadCached(); // runs on; completes m_cachedLoaded
    }
    auto waiting = OneShot::wait(m_cachedLoaded);
    co_await std::move(waiting);
}

QCoro::Task<> EntryManifestService::loadCached()
{
    const std::optional<qint64> operation = DiagnosticsRecorder::currentOperation();
    auto loaded = m_cachedLoaded;
    std::shared_ptr<bool> alive = m_alive;
    try {
        // Shared between the read and the wait for it: after a timeout this function goes on, and
        // a late result still has somewhere to land, where it is ignored.
        struct ReadState {
            std::optional<QString> text;
            std::exception_ptr error;
            std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
        };
        auto state = std::make_shared<ReadState>();
        // The lambda takes parameters instead of captures: the lambda object is gone at the end of
        // this statement, while the coroutine's parameters live on in its frame. The same holds
        // for the other lambda coroutines here.
        [](std::shared_ptr<EntryManifestCache> cache, std::shared_ptr<ReadState> st) -> QCoro::Task<> {
            try {
                auto reading = cache->read();
                st->text = co_await std::move(reading);
            } catch (...) {
                st->error = std::current_exception();
            }
            st->done->complete();
        }(m_cache, state);
        auto waiting = waitOnClock(state->done, kCacheReadLimit, timers());
        const bool read = co_await std::move(waiting);
        // Waiters hold this OneShot themselves and would hang without its completion, even though
        // the service is gone.
        if (!*alive) {
            loaded->complete();
            co_return;
        }
        // Timeout, failed read and refused envelope meet in the handler below as
        // "manifest_cache_unavailable". An absent or empty entry is no failure and records
        // nothing.
        if (!read)
            throw EntryManifestException(QStringLiteral("manifest_cache_unavailable"));
        if (state->error)
            std::rethrow_exception(state->error);
        if (state->text && !state->text->isEmpty()) {
            EntryManifest manifest = EntryManifest::parseAndVerify(*state->text, nowUtc(), m_trustedKeys, true);
            if (!m_disposed) {
                m_active = manifest;
                if (manifest.isValidAt(nowUtc()))
                    activateDoh(manifest);
                recordManifest(true, QStringLiteral("manifest_cache_verified"), operation);
            }
        }
    } catch (...) {
        recordManifest(false, QStringLiteral("manifest_cache_unavailable"), operation);
    }
    loaded->complete();
}

// While a refresh runs, further callers wait for that one and their force flag has no effect,
// which is why refreshEntryManifestInBackground() waits for it to end first.
QCoro::Task<> EntryManifestService::refreshIfDue(bool force)
{
    if (m_disposed)
        co_return;
    if (!m_refreshDone || m_refreshDone->isComplete()) {
        auto done = std::make_shared<OneShot>();
        m_refreshDone = done;
        m_firstResult = std::make_shared<OneShot>();
        [](EntryManifestService *self, bool forced, std::shared_ptr<OneShot> finished,
           std::shared_ptr<OneShot> firstResult, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            auto gate = self->refreshGate(forced, DiagnosticsRecorder::currentOperation());
            co_await std::move(gate);
            if (*alive)
                firstResult->complete();
            finished->complete();
        }(this, force, done, m_firstResult, m_alive);
    }
    auto waiting = OneShot::wait(m_refreshDone);
    co_await std::move(waiting);
}

// The cache comes first, because its manifest supplies the version to beat and further sources. An
// unforced call then leaves when it is too early; a forced one passes m_notBefore but still keeps
// the spacing between starts.
QCoro::Task<> EntryManifestService::refreshGate(bool force, std::optional<qint64> operation)
{
    std::shared_ptr<bool> alive = m_alive;
    auto loading = ensureCachedLoaded();
    co_await std::move(loading);
    if (!*alive || m_disposed)
        co_return;
    if (!force && m_notBefore && timers().now() < *m_notBefore)
        co_return;
    const auto now = timers().now();
    // If the last refresh started 500 ms ago, a forced one sleeps the remaining 1500 ms, while an
    // unforced one gives up. The service may go during the sleep, hence the second check.
    if (m_lastRefreshStart && now - *m_lastRefreshStart < kMinRefreshSpacing) {
        if (!force)
            co_return;
        auto sleeping = sleepOnClock(kMinRefreshSpacing - (now - *m_lastRefreshStart), timers());
        co_await std::move(sleeping);
        if (!*alive || m_disposed)
            co_return;
    }
    m_lastRefreshStart = timers().now();
    m_lastAccepted = false;
    m_retryTimer.reset();
    auto running = refresh(operation);
    co_await std::move(running);
}

QCoro::Task<> EntryManifestService::refresh(std::optional<qint64> operation)
{
    QList<QUrl> sources;
    // Built-in sources come first, so the limit of four cuts the manifest's own: three built-in
    // and two further ones leave one of the latter out. Repeated URLs count once.
    QList<QUrl> candidates = m_discoveryUrls;
    if (m_active)
        candidates += m_active->discoveryUrls;
    for (const auto &url : candidates)
        if (!sources.contains(url) && sources.size() < kMaxSources)
            sources.append(url);

    std::shared_ptr<bool> alive = m_alive;
    auto allDone = std::make_shared<OneShot>();
    auto remaining = std::make_shared<int>(int(sources.size()));
    auto accepted = std::make_shared<bool>(false);
    for (int i = 0; i < sources.size(); ++i) {
        [](EntryManifestService *self, QUrl url, int position, std::shared_ptr<OneShot> first,
           std::shared_ptr<int> left, std::shared_ptr<OneShot> done, std::shared_ptr<bool> anyAccepted,
           std::shared_ptr<bool> alive, std::optional<qint64> op) -> QCoro::Task<> {
            auto task = self->sourceTask(url, position, first, op);
            co_await std::move(task);
            if (*alive && self->m_lastAccepted)
                *anyAccepted = true;
            if (--*left == 0)
                done->complete();
        }(this, sources.at(i), i + 1, m_firstResult, remaining, allDone, accepted, m_alive, operation);
    }
    // With no task to count down, the wait below would not end.
    if (sources.isEmpty())
        allDone->complete();
    auto waiting = OneShot::wait(allDone);
    co_await std::move(waiting);
    if (!*alive || m_disposed)
        co_return;

    if (!*accepted) {
        recordManifest(false, QStringLiteral("manifest_no_acceptable_update"), operation);
        if (hasValidManifest())
            recordManifest(true, QStringLiteral("manifest_cached_fallback"), operation);
    }
    // An unchanged manifest counts as accepted as well, so it also leads to the long delay of 900
    // s.
    qint64 delay = kRefreshAfterSuccessSeconds;
    if (*accepted) {
        m_consecutiveFailures = 0;
    } else {
        ++m_consecutiveFailures;
        delay = retryDelaySeconds(m_consecutiveFailures);
    }
    m_notBefore = timers().now() + std::chrono::seconds(delay);
    m_lastAccepted = *accepted;
    // After a fourth failure in a row no timer starts, and the next try has to come from a caller.
    // The callback goes through the gate unforced, so the timer and m_notBefore must use the same
    // delay.
    if (!*accepted && m_consecutiveFailures <= 3) {
        m_retryTimer = timers().startOneShot(std::chrono::seconds(delay), [this] {
            auto again = refreshIfDue(false);
        });
    }
}

// Reports by side effect: success sets m_lastAccepted and completes firstResult, and failures end
// up in the diagnostics instead of being thrown, because refresh() must see each task end to count
// it down.
QCoro::Task<> EntryManifestService::sourceTask(QUrl url, int position, std::shared_ptr<OneShot> firstResult,
                                               std::optional<qint64> operation)
{
    auto &recorder = m_options.recorder ? *m_options.recorder : DiagnosticsRecorder::shared();
    ConnectionAttemptTrace::Identity identity;
    identity.operation = DiagnosticOperation::discovery;
    identity.endpointPosition = position;
    identity.manifestVersion = m_active ? m_active->version : 0;
    identity.endpointSource = m_discoveryUrls.contains(url) ? QStringLiteral("built_in")
                                                            : QStringLiteral("verified_manifest");
    identity.operationNumber = operation;
    // Shared, because a fetch that overruns the deadline can go on using the trace after this
    // function has returned.
    auto tracePtr = std::make_shared<ConnectionAttemptTrace>(identity, recorder, m_options.timers);
    std::shared_ptr<bool> alive = m_alive;
    ConnectionAttemptTrace &trace = *tracePtr;
    trace.markStage(DiagnosticStage::http);
    trace.recordStage(DiagnosticStage::http, DiagnosticOutcome::started);
    const auto started = timers().now();

    std::optional<EntryManifest> manifest;
    try {
        struct FetchState {
            std::optional<QString> text;
            std::exception_ptr error;
            std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
        };
        auto state = std::make_shared<FetchState>();
        [](ManifestFetch fetch, QUrl target, std::shared_ptr<ConnectionAttemptTrace> tr,
           std::shared_ptr<FetchState> st) -> QCoro::Task<> {
            try {
                auto fetching = fetch(target, tr);
                st->text = co_await std::move(fetching);
            } catch (...) {
                st->error = std::current_exception();
            }
            st->done->complete();
        }(m_fetch, url, tracePtr, state);
        auto waiting = waitOnClock(state->done, kSourceLimit, timers());
        const bool answered = co_await std::move(waiting);
        if (!*alive)
            co_return;
        if (!answered) {
            DiagnosticFacts facts;
            facts.failureKind = DiagnosticFailureKind::discoveryDeadline;
            facts.networkError = QStringLiteral("timeout");
            trace.recordStage(DiagnosticStage::http, DiagnosticOutcome::failed, facts);
            trace.close(DiagnosticFailureKind::discoveryDeadline);
            recordManifest(false, QStringLiteral("manifest_fetch_failed"), operation);
            co_return;
        }
        if (state->error)
            std::rethrow_exception(state->error);
        DiagnosticFacts fetched;
        fetched.elapsedMs = (timers().now() - started).count();
        trace.recordStage(DiagnosticStage::http, DiagnosticOutcome::succeeded, fetched);
        // Moves the trace on before parsing, so that the handler below records a refused envelope
        // under the manifest stage instead of http.
        trace.markStage(DiagnosticStage::manifest);
        // Expiry is left to accept(), which compares the clock once the lock is held.
        manifest = EntryManifest::parseAndVerify(*state->text, nowUtc(), m_trustedKeys, false);
        trace.close();
    } catch (...) {
        // The stage that failed keeps its cause: the failure's kind and the
        // error itself; the trace closes with the same kind.
        const std::exception_ptr error = std::current_exception();
        DiagnosticFacts facts;
        facts.failureKind = discoveryFailureKindOf(error);
        facts.error = error;
        // How the network or TLS failed, as an attempt of a request records it.
        addErrorFacts(facts, error);
        const auto stage = trace.currentStage().value_or(DiagnosticStage::http);
        trace.recordStage(stage, DiagnosticOutcome::failed, facts);
        trace.close(facts.failureKind);
        QString code = QStringLiteral("manifest_fetch_failed");
        // Rethrown just to look at its type: an EntryManifestException brings its own code, and
        // other errors keep "manifest_fetch_failed".
        try {
            throw;
        } catch (const EntryManifestException &e) {
            code = e.code();
        } catch (...) {
        }
        recordManifest(false, code, operation);
        co_return;
    }
    if (m_disposed)
        co_return;
    bool acceptedHere = false;
    try {
        auto accepting = inOperation(operation, [this, &manifest] { return withManifestLock(*manifest, false); });
        acceptedHere = co_await std::move(accepting);
    } catch (const EntryManifestException &e) {
        if (!*alive)
            co_return;
        DiagnosticFacts facts;
        facts.operationNumber = operation;
        facts.discoveryCode = e.code();
        facts.manifestVersion = m_active ? m_active->version : 0;
        facts.manifestUsable = hasValidManifest();
        recorder.record(DiagnosticOperation::discovery, DiagnosticStage::manifest, DiagnosticOutcome::failed, facts);
    } catch (...) {
        if (!*alive)
            co_return;
        recordManifest(false, QStringLiteral("manifest_cache_write"), operation);
    }
    if (!*alive)
        co_return;
    if (acceptedHere) {
        m_lastAccepted = true;
        firstResult->complete();
    }
}

// accept() waits for the cache write between comparing versions and setting m_active. Without the
// lock, versions 7 and 8 could both pass against 6, and a slower 7 would then replace 8.
QCoro::Task<bool> EntryManifestService::withManifestLock(EntryManifest manifest, bool isImport)
{
    const std::optional<qint64> operation = DiagnosticsRecorder::currentOperation();
    std::shared_ptr<bool> alive = m_alive;
    // Held here as well: the lock is released after the acceptance even when
    // the service went meanwhile.
    std::shared_ptr<AsyncLock> lock = m_lock;
    auto acquiring = lock->acquire();
    auto guard = co_await std::move(acquiring);
    if (!*alive)
        co_return false;
    auto accepting = inOperation(operation, [&] { return accept(std::move(manifest), isImport); });
    co_return co_await std::move(accepting);
}

QCoro::Task<bool> EntryManifestService::accept(EntryManifest candidate, bool isImport)
{
    const std::optional<qint64> operation = DiagnosticsRecorder::currentOperation();
    if (m_disposed)
        co_return false;
    if (!candidate.isValidAt(nowUtc()))
        throw EntryManifestException(QStringLiteral("manifest_expired"));
    const qint64 activeVersion = m_active ? m_active->version : 0;
    if (candidate.version < activeVersion)
        throw EntryManifestException(QStringLiteral("manifest_rollback"));
    // verify() admits versions from 1 up, so equality implies that a manifest is active and
    // m_active can be read. The same version with another payload is refused; with the same
    // payload it succeeds without another cache write.
    if (candidate.version == activeVersion) {
        if (candidate.payloadText() != m_active->payloadText())
            throw EntryManifestException(QStringLiteral("manifest_version_conflict"));
        recordManifest(true, QStringLiteral("manifest_unchanged"));
        co_return true;
    }
    std::shared_ptr<bool> alive = m_alive;
    std::shared_ptr<EntryManifestCache> cache = m_cache; // outlives this call's write
    try {
        // Stored before it becomes active, so a failed write leaves the former manifest in use.
        auto writing = cache->write(candidate.envelope);
        co_await std::move(writing);
    } catch (...) {
        throw EntryManifestException(QStringLiteral("manifest_cache_write"));
    }
    if (!*alive || m_disposed)
        co_return false;
    m_active = candidate;
    // The write took time, so validity is checked again. A manifest that expired meanwhile stays
    // in m_active and is reported as expired; endpoints() then yields the seeds.
    if (!candidate.isValidAt(nowUtc()))
        throw EntryManifestException(QStringLiteral("manifest_expired"));
    activateDoh(candidate);
    recordManifest(true, isImport ? QStringLiteral("manifest_imported") : QStringLiteral("manifest_activated"),
                   operation);
    co_return true;
}

// Each call tells the networkChanged hook, but calls during a running round join that round, so a
// burst of them leads to one forced refresh.
QCoro::Task<> EntryManifestService::refreshEntryManifestInBackground()
{
    if (m_options.networkChanged)
        m_options.networkChanged();
    if (!m_networkChangeDone || m_networkChangeDone->isComplete()) {
        auto done = std::make_shared<OneShot>();
        m_networkChangeDone = done;
        [](EntryManifestService *self, std::shared_ptr<OneShot> finished, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            // A refresh already running started before this call, and refreshIfDue() would just
            // join it, so its end is awaited before a forced one begins.
            if (self->m_refreshDone) {
                auto waiting = OneShot::wait(self->m_refreshDone);
                co_await std::move(waiting);
                if (!*alive) {
                    finished->complete();
                    co_return;
                }
            }
            // Puts the retry delays back to their start: the next failure waits 10 s again.
            self->m_consecutiveFailures = 0;
            self->m_notBefore.reset();
            auto refreshing = self->refreshIfDue(true);
            co_await std::move(refreshing);
            finished->complete();
        }(this, done, m_alive);
    }
    auto waiting = OneShot::wait(m_networkChangeDone);
    co_await std::move(waiting);
}

// The cached manifest is loaded first, so that an import is measured against its version too. A
// refusal is recorded, unless the service has gone, and thrown on to the caller; false means that
// the service ended during the acceptance.
QCoro::Task<bool> EntryManifestService::importEnvelope(QString envelope)
{
    if (m_disposed)
        throw EntryManifestException(QStringLiteral("manifest_unavailable"));
    std::shared_ptr<bool> alive = m_alive;
    try {
        auto loading = ensureCachedLoaded();
        co_await std::move(loading);
        if (!*alive)
            throw EntryManifestException(QStringLiteral("manifest_unavailable"));
        EntryManifest manifest = EntryManifest::parseAndVerify(envelope, nowUtc(), m_trustedKeys, false);
        auto accepting = withManifestLock(std::move(manifest), true);
        co_return co_await std::move(accepting);
    } catch (const EntryManifestException &e) {
        if (*alive)
            recordManifest(false, e.code());
        throw;
    }
}

// ---- the login entries of the running client ----------------------------------

std::unique_ptr<EntryManifestService> makeLoginEntries(const QuorvelBuildConfig &build, PreferencesStore &preferences,
                                                       ManifestFetch fetch, TimerSource *timers)
{
    // The resolver is the process-wide one, so a manifest's DNS servers take effect for its other
    // users too, until the manifest expires.
    EntryManifestService::Options options;
    options.timers = timers;
    options.setDohServers = [](const std::optional<QList<QUrl>> &servers, const QDateTime &validUntil) {
        DohResolver::shared().setServers(servers, validUntil);
    };
    options.networkChanged = [] { DohResolver::shared().networkChanged(); };
    return EntryManifestService::create(std::move(fetch), seedEndpoints(build), build.manifestUrls,
                                        std::make_shared<PreferencesEntryManifestCache>(preferences),
                                        build.trustedManifestKeys, std::move(options));
}

QCoro::Task<Result<void>> refreshLoginEntries(EntryManifestService *service)
{
    if (!service)
        co_return Result<void>::error(QStringLiteral("The login entries are not available"),
                                      QStringLiteral("manifest_unavailable"));
    // A refresh never throws: what it could not fetch it records.
    auto refreshing = service->refreshIfDue(true);
    co_await std::move(refreshing);
    // Judged by the state, not by what this refresh fetched: with all sources down, a stored
    // manifest that is still valid counts as success.
    if (!service->hasValidManifest())
        co_return Result<void>::error(QStringLiteral("No usable list of login entries"),
                                      QStringLiteral("manifest_fetch_failed"));
    co_return Result<void>::success();
}

QCoro::Task<Result<void>> importLoginEntries(EntryManifestService *service, QString envelope)
{
    if (!service || !service->canVerify())
        co_return Result<void>::error(QStringLiteral("The login entries are not available"),
                                      QStringLiteral("manifest_unavailable"));
    QString refusal;
    bool accepted = false;
    try {
        auto importing = service->importEnvelope(std::move(envelope));
        accepted = co_await std::move(importing);
    } catch (const EntryManifestException &e) {
        refusal = e.code();
    }
    // False with no code arises when the service ended during the import, and is reported as
    // "manifest_unavailable".
    if (!accepted)
        co_return Result<void>::error(QStringLiteral("The recovery file was not accepted"),
                                      refusal.isEmpty() ? QStringLiteral("manifest_unavailable") : refusal);
    // Newer entries than the file's may be published by now; the user does
    // not wait for them.
    auto refreshing = service->refreshIfDue(true);
    (void)refreshing;
    co_return Result<void>::success();
}

} // namespace qv
