#pragma once
// Keeps the application's view of the control plane's entry points
// current: loads the last verified entry manifest at start, fetches newer
// ones from the discovery addresses in the background, accepts only
// authentic, newer and unexpired ones (one at a time, under a lock),
// stores the accepted envelope and tells the request layer which endpoints
// to use. Without a usable manifest the built-in seed endpoints are used.
// No failure here reaches a request: it is recorded in diagnostics.

#include "cloud/diagnostics.h"
#include "cloud/entry_manifest.h"
#include "cloud/manifest_fetch.h"

#include "model/one_shot.h"
#include "model/result.h"
#include "model/timer_source.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace qv {

class PreferencesStore;
struct QuorvelBuildConfig;

// Where the accepted envelope is kept between runs.
class EntryManifestCache {
public:
    virtual ~EntryManifestCache() = default;
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    // Keeps the envelope it replaces as the previous one (not when the same
    // envelope is stored again). Fails with EntryManifestException
    // "manifest_cache_write".
    virtual QCoro::Task<> write(QString envelope) = 0;
};

// The cache in the preferences: "quorvel_trusted_entry_manifest_v1" and
// "..._previous".
class PreferencesEntryManifestCache final : public EntryManifestCache {
public:
    explicit PreferencesEntryManifestCache(PreferencesStore &store) : m_store(store) {}
    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<> write(QString envelope) override;

private:
    PreferencesStore &m_store;
};

inline constexpr const char *kTrustedEntryManifestKey = "quorvel_trusted_entry_manifest_v1";
inline constexpr const char *kTrustedEntryManifestPreviousKey = "quorvel_trusted_entry_manifest_v1_previous";

class ConnectionAttemptTrace;

// Yields the envelope text found at a discovery address, or fails; records
// its connection stages into the source's trace. fetchManifestEnvelope
// (manifest_fetch.h) when none is given.
using ManifestFetch = std::function<QCoro::Task<QString>(QUrl, std::shared_ptr<ConnectionAttemptTrace>)>;

class EntryManifestService {
public:
    struct Options {
        TimerSource *timers = nullptr;         // the process-wide source when none
        DiagnosticsRecorder *recorder = nullptr; // the shared recorder when none
        // The resolver takes the manifest's DNS-over-HTTPS servers (none: its
        // defaults) until the manifest expires.
        std::function<void(const std::optional<QList<QUrl>> &, const QDateTime &)> setDohServers;
        // Told first on a network change (its verified answers are stale).
        std::function<void()> networkChanged;
        // The paths the default fetch takes (the shared ones when unset);
        // its validator is always the envelope check of the trusted keys.
        ManifestFetchOptions fetchOptions;
    };

    // Fails with EntryManifestException "manifest_source" for more than 4
    // discovery addresses or one that is not an acceptable control URL.
    static std::unique_ptr<EntryManifestService> create(ManifestFetch fetch, QList<ControlPlaneEndpoint> seeds,
                                                         QList<QUrl> discoveryUrls,
                                                         std::shared_ptr<EntryManifestCache> cache,
                                                         QMap<QString, QString> trustedKeys, Options options);
    ~EntryManifestService();

    // Loads the cached manifest (once) and starts a refresh when one is due;
    // the first call waits up to 750 ms for that refresh.
    QCoro::Task<> currentEndpointSnapshot();
    // Single-flight: a refresh in flight is joined rather than repeated.
    QCoro::Task<> refreshIfDue(bool force = false);
    // On a connectivity change: the resolver forgets, and a forced refresh runs.
    QCoro::Task<> refreshEntryManifestInBackground();
    // A manifest from a recovery file the user chose; its refusal is passed
    // on as EntryManifestException.
    QCoro::Task<bool> importEnvelope(QString envelope);
    QCoro::Task<bool> withManifestLock(EntryManifest manifest, bool isImport);
    void dispose();

    [[nodiscard]] const std::optional<EntryManifest> &activeManifest() const { return m_active; }
    [[nodiscard]] bool hasValidManifest() const;
    // What a request uses now: the valid manifest's endpoints, else the seeds.
    [[nodiscard]] QList<ControlPlaneEndpoint> endpoints() const;
    [[nodiscard]] bool usesManifest() const { return hasValidManifest(); }
    // A manifest can be verified at all: keys are trusted and the service lives.
    [[nodiscard]] bool canVerify() const { return !m_disposed && !m_trustedKeys.isEmpty(); }
    [[nodiscard]] int consecutiveFailures() const { return m_consecutiveFailures; }
    // When the next unforced refresh may run (none: at once).
    [[nodiscard]] std::optional<QDateTime> notBefore() const;

private:
    EntryManifestService() = default;
    QCoro::Task<> loadCached();
    QCoro::Task<> ensureCachedLoaded();
    // `operation`: the diagnostics operation the refresh was started for.
    QCoro::Task<> refreshGate(bool force, std::optional<qint64> operation);
    QCoro::Task<> refresh(std::optional<qint64> operation);
    QCoro::Task<> sourceTask(QUrl url, int position, std::shared_ptr<OneShot> firstResult,
                             std::optional<qint64> operation);
    QCoro::Task<bool> accept(EntryManifest candidate, bool isImport);
    void activateDoh(const EntryManifest &manifest);
    // Under `operation`, the operation the code running now belongs to unless given.
    void recordManifest(bool succeeded, const QString &code,
                        std::optional<qint64> operation = DiagnosticsRecorder::currentOperation());
    [[nodiscard]] QDateTime nowUtc() const;
    [[nodiscard]] TimerSource &timers() const;

    QList<ControlPlaneEndpoint> m_seeds;
    QList<QUrl> m_discoveryUrls;
    QMap<QString, QString> m_trustedKeys;
    std::shared_ptr<EntryManifestCache> m_cache;
    ManifestFetch m_fetch;
    Options m_options;
    std::optional<EntryManifest> m_active;
    std::shared_ptr<OneShot> m_cachedLoaded;
    std::shared_ptr<OneShot> m_refreshDone;       // in flight while not complete
    std::shared_ptr<OneShot> m_networkChangeDone; // in flight while not complete
    std::shared_ptr<OneShot> m_firstResult;
    std::optional<std::chrono::milliseconds> m_lastRefreshStart;
    // On the steady clock, as the retry timer counts: a wall clock set back
    // must not hold the retries off.
    std::optional<std::chrono::milliseconds> m_notBefore;
    int m_consecutiveFailures = 0;
    std::unique_ptr<TimerSource::Timer> m_retryTimer;
    std::shared_ptr<AsyncLock> m_lock = std::make_shared<AsyncLock>();
    bool m_disposed = false;
    bool m_lastAccepted = false;
    // Shared with running coroutines: after each wait they look here before
    // they touch the service, which may be gone by then.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// ---- the login entries of the running client ----------------------------------
//
// One service per process in a build with cloud settings: its manifest cached
// in the preferences, its DNS-over-HTTPS servers handed to the shared
// resolver. The account's troubleshooting repairs the entries through the
// two calls below; a failure carries the entries code.

// The service over `build`'s seeds, discovery addresses and trusted keys;
// `fetch` (none: the real fetch) and `timers` (none: the process-wide
// source) are for tests. Fails with EntryManifestException
// "manifest_source" for unusable discovery addresses.
[[nodiscard]] std::unique_ptr<EntryManifestService> makeLoginEntries(const QuorvelBuildConfig &build,
                                                                     PreferencesStore &preferences,
                                                                     ManifestFetch fetch = {},
                                                                     TimerSource *timers = nullptr);
// The cached manifest loaded and a forced refresh awaited; fails with
// "manifest_fetch_failed" when no usable manifest is there afterwards,
// "manifest_unavailable" without a service.
QCoro::Task<Result<void>> refreshLoginEntries(EntryManifestService *service);
// Adopts the manifest of a recovery file's text (checked against the cached
// one and the current time), then refreshes in the background; fails with
// the refusal's code, "manifest_unavailable" without a service or keys.
QCoro::Task<Result<void>> importLoginEntries(EntryManifestService *service, QString envelope);

} // namespace qv
