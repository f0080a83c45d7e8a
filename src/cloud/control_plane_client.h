#pragma once
// The single way the application talks to the control plane: one POST per
// attempt over the endpoints of the verified entry manifest (or the
// built-in seeds), best first by health, moving on only when the call's
// replay safety allows it, within 24 seconds for the whole call. The raw
// answer comes back; turning a non-2xx one into a QuorvelApiException is
// the caller's business (ensureSuccessStatus).

#include "cloud/cloud_errors.h"
#include "cloud/control_endpoint.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QNetworkProxy>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

class ControlPlaneTransport;
class DiagnosticsRecorder;
class EntryManifestService;
class TimerSource;

enum class RequestReplaySafety {
    connectFailureOnly, // repeated elsewhere only when it provably never reached a server
    safeToReplay,       // also after a send or receive time-out and after 502, 503, 504
};

// The largest "client/sync" answer read over TCP: the signed profile
// envelope it carries may hold up to 14,680,064 bytes (what the profile
// checks accept), and a megabyte more covers the rest of the answer.
inline constexpr qint64 kSyncAnswerMaxBytes = 15728640;

// A random version-4 UUID, lower-case 8-4-4-4-12.
[[nodiscard]] QString generateUuidV4();

class ControlPlaneClient {
public:
    struct Options {
        TimerSource *timers = nullptr;           // the process-wide source when none
        DiagnosticsRecorder *recorder = nullptr; // the shared recorder when none
        // The transport every attempt goes through; HTTPS with the shared
        // resolver and the HTTP/3 path when none.
        std::shared_ptr<ControlPlaneTransport> transport;
        std::chrono::milliseconds deadline{24000};
        // The time-outs the transport applies (reported in diagnostics).
        std::chrono::milliseconds connectTimeout{4000};
        std::chrono::milliseconds sendTimeout{10000};
        std::chrono::milliseconds receiveTimeout{15000};
        // The secondary client serves its creator's own requests: HTTPS
        // with these time-outs, no endpoints and no HTTP/3, each URL through
        // the proxy `secondaryRoute` names (direct when none). Built from
        // the route when no transport is given.
        std::shared_ptr<ControlPlaneTransport> secondary;
        std::function<std::optional<QNetworkProxy>(const QUrl &)> secondaryRoute;
    };

    // Fails with std::invalid_argument "endpoints: must not be empty" or
    // "endpoints: must contain only structurally valid HTTPS endpoints".
    static std::unique_ptr<ControlPlaneClient> create(EntryManifestService *service,
                                                      QList<ControlPlaneEndpoint> builtIn, Options options);
    ~ControlPlaneClient();

    // Any status comes back as a response; fails with QuorvelApiException
    // (network or timeout, retryable) when no endpoint answered in time.
    QCoro::Task<ControlPlaneResponse> sendControlPlaneRequest(Json body, QMap<QString, QString> headers,
                                                              QString path, RequestReplaySafety safety,
                                                              std::optional<QString> bearerToken = std::nullopt);

    [[nodiscard]] const QHash<QString, EndpointHealth> &health() const { return m_health; }
    [[nodiscard]] ControlPlaneTransport &secondary() const { return *m_options.secondary; }

private:
    ControlPlaneClient() = default;
    [[nodiscard]] TimerSource &timers() const;
    void recordFailure(const ControlPlaneEndpoint &endpoint);
    void recordSuccess(const ControlPlaneEndpoint &endpoint, qint64 elapsedMs);

    EntryManifestService *m_service = nullptr;
    QList<ControlPlaneEndpoint> m_builtIn;
    Options m_options;
    QHash<QString, EndpointHealth> m_health;
    QHash<QString, QString> m_fingerprints;
    std::optional<QString> m_lastProviderGroup;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qv
