#pragma once
// HTTP/3 for control-plane requests: the per-origin memory of QUIC failures
// that decides whether a request may try QUIC (Http3Registry), the exchange
// with our plug-in over "com.quorvel.client/apple" ("http3Send" and
// "http3Cancel", NativeHttp3Path), and the recovery probe that lets an
// origin that is cooling down come back to QUIC early.

#include "cloud/https_transport.h"

#include <QHash>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

class ChannelRegistry;
class DiagnosticsRecorder;

struct Http3OriginState {
    int failures = 0;
    std::optional<std::chrono::milliseconds> cooldownUntil; // none: not cooling down
    bool probeInFlight = false;
    bool probeUsed = false; // a forced probe was spent in this cooldown
};

struct Http3Decision {
    QString origin;
    std::shared_ptr<Http3OriginState> state;
    int networkKey = 0;
    int failures = 0;
    bool probe = false; // a recovery probe must prove the origin first
    bool released = false;
};

class Http3Registry {
public:
    static constexpr std::chrono::milliseconds kCooldown{300000};
    static constexpr int kMaxOrigins = 64;
    static constexpr int kMaxProbes = 2;

    struct Options {
        TimerSource *timers = nullptr;  // the process-wide source when none
        std::function<int()> networkKey; // the shared resolver's generation when none
    };
    Http3Registry();
    explicit Http3Registry(Options options);
    static Http3Registry &shared();

    // None: use TCP.
    [[nodiscard]] std::shared_ptr<Http3Decision> decide(const QString &origin, bool forceProbe = false);
    // Clears the origin's cooldown; false (and nothing changes) for a stale decision.
    bool recordSuccess(const std::shared_ptr<Http3Decision> &decision);
    // Counts a failure for transport-level QUIC reasons on a current decision.
    void recordQuicError(const std::shared_ptr<Http3Decision> &decision, const Http3Failure &failure);
    void probeFailed(const std::shared_ptr<Http3Decision> &decision);
    // Once after every probe, whatever its outcome.
    void release(const std::shared_ptr<Http3Decision> &decision);
    [[nodiscard]] int probesInFlight() const { return m_probes; }

private:
    [[nodiscard]] bool isCurrent(const Http3Decision &decision) const;
    void countFailure(const Http3Decision &decision);
    [[nodiscard]] std::chrono::milliseconds now() const;

    Options m_options;
    QHash<QString, std::shared_ptr<Http3OriginState>> m_states;
    QList<QString> m_order; // least recently used first
    std::optional<int> m_networkKey;
    int m_probes = 0;
};

// Requests through our plug-in: the addresses (an endpoint's connect
// address, an IP literal, or what the resolver yields within 3 s, IPv4
// first, at most 8), the request document, at most 16 s for the answer, and
// the answer checked and recorded into the attempt's trace.
class NativeHttp3Path final : public Http3Path {
public:
    struct Options {
        TimerSource *timers = nullptr;
        DohResolver *resolver = nullptr;    // the shared resolver when none
        ChannelRegistry *channels = nullptr; // the process's when none
        std::shared_ptr<Http3Registry> registry; // the shared registry when none
    };
    explicit NativeHttp3Path(Options options);
    Http3Registry &registry() override;
    QCoro::Task<std::variant<TransportResponse, Http3Failure>>
    send(const TransportRequest &request, std::chrono::milliseconds timeout, std::shared_ptr<CancelToken> cancel,
         std::shared_ptr<ConnectionAttemptTrace> trace) override;

private:
    Options m_options;
};
// The path of the primary control-plane transport: shared registry, resolver and channels.
std::shared_ptr<Http3Path> sharedHttp3Path();

// The adapter's QUIC send on a granted decision: records the outcome on the registry.
QCoro::Task<std::variant<TransportResponse, Http3Failure>>
sendOverHttp3(Http3Path &path, std::shared_ptr<Http3Decision> decision, const TransportRequest &request,
              std::chrono::milliseconds timeout, std::shared_ptr<CancelToken> cancel,
              std::shared_ptr<ConnectionAttemptTrace> trace);

// A bootstrap request over QUIC to `endpoint`, identified like the request
// that triggered it; true when the endpoint answered it correctly. Skipped
// (false) without a valid identification. Fails with TransportError when its
// 4.5 s pass.
QCoro::Task<bool> probeHttp3(Http3Path &path, ControlPlaneEndpoint endpoint, HttpHeaderList triggerHeaders,
                             std::shared_ptr<CancelToken> cancel, TimerSource *timers = nullptr,
                             DiagnosticsRecorder *recorder = nullptr);

// The adapter's probe on a probe decision: true when the origin is back on
// QUIC; the decision is released in every case.
QCoro::Task<bool> runHttp3Probe(Http3Path &path, std::shared_ptr<Http3Decision> decision,
                                const TransportRequest &trigger, std::shared_ptr<CancelToken> cancel,
                                std::shared_ptr<ConnectionAttemptTrace> trace, TimerSource *timers = nullptr);

} // namespace qv
