#pragma once
// The cloud client's diagnostics: a bounded, in-memory history of what each
// control-plane operation and each connection stage did and how it ended,
// for support. Events are flat JSON objects of fixed keys and values: a
// fact outside its vocabulary or range is left out, never an error, and
// nothing free-form (URL, host name, credential, message text, account
// data) can enter them. Nothing is written to disk.

#include "model/json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace qv {

class TimerSource;

enum class DiagnosticOperation { login, refresh, logout, bootstrap, sync, restore, discovery, other };
enum class DiagnosticStage {
    operation, context, http, decode, credentials, prepare, compile, render, cacheStage, candidateRead,
    validation, baseline, coreLoad, selection, plaintextCleanup, cachePreflight, cacheCommit, rollback,
    projection, proxyResolution, manifest, dns, tcp, tls, quic, transport,
};
enum class DiagnosticOutcome { started, succeeded, failed, unavailable, cancelled };
enum class DiagnosticFailureKind {
    connectTimeout, sendTimeout, receiveTimeout, requestDeadline, discoveryDeadline, cancelled,
    connectionTaskCancelled,
};
enum class CertificateObservation { unknown, rejected, verified };
enum class DiagnosticRoute { direct, explicitProxy };

[[nodiscard]] QString diagnosticName(DiagnosticOperation value);
[[nodiscard]] QString diagnosticName(DiagnosticStage value);
[[nodiscard]] QString diagnosticName(DiagnosticOutcome value);
[[nodiscard]] QString diagnosticName(DiagnosticFailureKind value);
[[nodiscard]] QString diagnosticName(CertificateObservation value);
[[nodiscard]] QString diagnosticName(DiagnosticRoute value);

// "loopback", "unspecified", "link_local", "multicast", "private",
// "benchmark_fake_ip_range", "shared_address_space", "other_ipv4",
// "global_unicast_ipv6", "other_ipv6"; "other" for an address that is
// neither IPv4 nor IPv6 (never an error).
[[nodiscard]] QString classifyAddress(const QHostAddress &address);
// The numeric form, never a host name.
[[nodiscard]] QString addressText(const QHostAddress &address);
// The class of a socket failure by its operating-system code ("dns_lookup",
// "connection_refused", "network_unreachable", "connection_reset",
// "socket_timeout", else "socket_other").
[[nodiscard]] QString classifySocketErrorCode(std::optional<int> osCode);

// What a failed operation reported, as the managed-profile layer gives it.
struct DiagnosticFailureReport {
    QString code;
    std::optional<QString> requestId;
    std::optional<int> httpStatus;
    std::optional<Json> nodeCompilation;
};

// Every optional fact of an event; unset facts are left out.
struct DiagnosticFacts {
    std::optional<qint64> elapsedMs;
    std::optional<qint64> manifestVersion;
    std::optional<QString> endpointSource;
    std::optional<QString> discoveryCode;
    std::optional<QList<QHostAddress>> resolvedAddresses;
    std::optional<QHostAddress> peerAddress;
    std::optional<QString> tlsIdentity;
    std::optional<bool> certificateReceived;
    std::optional<bool> connectionReused;
    std::optional<DiagnosticStage> failurePhase;
    std::optional<DiagnosticFailureKind> failureKind;
    std::optional<qint64> phaseElapsedMs;
    std::optional<qint64> timeoutMs;
    std::optional<CertificateObservation> certificateObservation;
    std::optional<int> addressAttempt;
    std::optional<bool> manifestUsable;
    std::optional<QString> resolverSource;
    std::optional<int> resolverAttempt;
    std::optional<QHostAddress> resolverAddress;
    std::optional<qint64> dnsTtlSeconds;
    std::optional<QString> transport;
    std::optional<QString> httpProtocol;
    std::optional<QString> transportError;
    std::optional<qint64> quicErrorCode;
    std::optional<bool> quicErrorRemote;
    std::optional<qint64> quicFrameType;
    std::optional<QString> quicReason;
    std::optional<bool> requestStarted;
    std::optional<QString> nativeImplementation;
    std::optional<qint64> connectBudgetMs;
    std::optional<bool> nativeCleanupPending;
    std::optional<bool> transportFallback;
    std::optional<QString> transportSelection;
    std::optional<int> endpointSlot;
    std::optional<int> attempt;
    std::optional<int> httpStatus;
    std::optional<QString> requestId;
    std::optional<QString> serverRequestId;
    std::optional<QString> syncRequestId;
    std::optional<DiagnosticRoute> route;
    std::optional<bool> retrying;
    std::optional<bool> baselinePresent;
    std::optional<bool> responseAccepted;
    std::optional<DiagnosticFailureReport> failureReport;
    // One of classifySocketErrorCode's classes, "tls_handshake_or_certificate" or "timeout".
    std::optional<QString> networkError;
    // What a TLS failure said (describeTlsFailure) and a socket failure's OS code.
    std::optional<QString> tlsSource;
    std::optional<QString> tlsReason;
    std::optional<QString> tlsVerification;
    std::optional<int> tlsOsCode;
    std::optional<int> socketOsCode;
    // The operation scope the event belongs to (runOperation hands it to its
    // body); none: the current operation (OperationScope), if any.
    std::optional<qint64> operationNumber;
    // The failure the event is about; without a failure report of its own
    // the event carries the report classifySyncFailure makes of it.
    std::exception_ptr error;
};

// The failure report of an error, as events carry it.
[[nodiscard]] DiagnosticFailureReport diagnosticFailureReport(const std::exception_ptr &error,
                                                              const std::optional<QString> &syncRequestId = std::nullopt);

struct DiagnosticOperationRecord {
    qint64 operationNumber = 0;
    DiagnosticOperation operation = DiagnosticOperation::other;
    std::deque<Json> events; // at most kOperationCapacity
    qint64 droppedEvents = 0;
    bool completed = false;
    [[nodiscard]] Json toJson() const;
};

class DiagnosticsRecorder {
public:
    static constexpr qsizetype kCapacity = 240;
    static constexpr qsizetype kOperationCapacity = 160;

    // Times come from `timers` (the process-wide source when none).
    explicit DiagnosticsRecorder(TimerSource *timers = nullptr);
    // The process-wide recorder every production caller uses.
    static DiagnosticsRecorder &shared();

    // Never fails: a fact outside its vocabulary or range is left out.
    void record(DiagnosticOperation operation, DiagnosticStage stage, DiagnosticOutcome outcome,
                const DiagnosticFacts &facts = {});

    // Runs `body` as one operation scope: a `started` event, then
    // `succeeded`, or `failed` when it yields false or throws (the event
    // carries the error's report; the error is passed on). The body gets
    // the scope's operation number and starts with it as the current
    // operation; a scope inside another (`enclosing`, else the current
    // operation) keeps its number. A top-level `login` or `sync` operation
    // starts a new operation record.
    QCoro::Task<bool> runOperation(DiagnosticOperation operation, DiagnosticStage stage,
                                   std::function<QCoro::Task<bool>(qint64 operationNumber)> body,
                                   std::optional<qint64> enclosing = std::nullopt);
    // One step of an operation with a result: runOperation around `body`.
    template <class T>
    QCoro::Task<T> runStep(DiagnosticOperation operation, DiagnosticStage stage, std::function<QCoro::Task<T>()> body)
    {
        std::optional<T> out;
        std::function<QCoro::Task<bool>(qint64)> wrapped = [&out, body = std::move(body)](qint64) -> QCoro::Task<bool> {
            auto running = body();
            out = co_await std::move(running);
            co_return true;
        };
        auto scoped = runOperation(operation, stage, std::move(wrapped));
        co_await std::move(scoped);
        co_return std::move(*out);
    }
    // The operation the code running now belongs to, if any (OperationScope).
    [[nodiscard]] static std::optional<qint64> currentOperation();

    [[nodiscard]] const std::deque<Json> &events() const { return m_events; }
    [[nodiscard]] qint64 droppedEvents() const { return m_droppedEvents; }
    [[nodiscard]] qint64 sequence() const { return m_sequence; }
    [[nodiscard]] QDateTime sessionStarted() const { return m_sessionStarted; }
    // The latest record of `op` (login or sync), or null.
    [[nodiscard]] const DiagnosticOperationRecord *latestOperation(DiagnosticOperation op) const;
    // The latest record per operation, in the order the operations first ran.
    [[nodiscard]] const std::vector<std::pair<DiagnosticOperation, DiagnosticOperationRecord>> &latestOperations() const
    {
        return m_latestOperations;
    }
    // Discovery code -> the latest discovery event with that code.
    [[nodiscard]] const std::map<QString, Json> &discoverySummary() const { return m_discoverySummary; }

private:
    [[nodiscard]] Json buildEvent(DiagnosticOperation operation, DiagnosticStage stage, DiagnosticOutcome outcome,
                                  const DiagnosticFacts &facts);
    TimerSource *m_timers;
    std::deque<Json> m_events;
    // In first-insertion order of the kind: login, then sync (the only kinds
    // that keep records).
    std::vector<std::pair<DiagnosticOperation, DiagnosticOperationRecord>> m_latestOperations;
    std::map<QString, Json> m_discoverySummary;
    QDateTime m_sessionStarted;
    qint64 m_sequence = 0;
    qint64 m_operationCounter = 0;
    qint64 m_droppedEvents = 0;
};

// The operation number travels with the work, not with the kind of event:
// everything an operation starts (a token refresh inside a sync, a
// discovery inside a sign-in) records under its number, and nothing else
// does. C++ has no context that follows asynchronous work by itself, so the
// number is carried by hand: while an OperationScope lives, events recorded
// without a number take its number and runOperation nests under it. A
// coroutine that works for an operation reads currentOperation() before its
// first co_await (a coroutine runs synchronously up to there, inside its
// caller's scope) and opens a scope of that number again around what it
// records or starts after an await. A scope never spans a co_await: while
// the coroutine waits, other work runs on the same thread.
class OperationScope {
public:
    explicit OperationScope(std::optional<qint64> number);
    ~OperationScope();
    OperationScope(const OperationScope &) = delete;
    OperationScope &operator=(const OperationScope &) = delete;

private:
    std::optional<qint64> m_previous;
};

// Calls `start` (which starts some work and returns its task) with `number`
// as the current operation.
template <class F>
auto inOperation(std::optional<qint64> number, F &&start)
{
    const OperationScope scope(number);
    return std::forward<F>(start)();
}

// The connection facts of one control-plane attempt (or one discovery
// source): which stage is open, how long it has run, what it learnt.
// Connection stages (dns, tcp, tls) stop being recorded once the trace is
// closed.
class ConnectionAttemptTrace {
public:
    struct Identity {
        DiagnosticOperation operation = DiagnosticOperation::other;
        int endpointPosition = 0; // 1-based
        int attempt = 1;          // 1-based
        std::optional<QString> requestId;
        qint64 manifestVersion = 0;
        QString endpointSource; // "verified_manifest" or "built_in"
        std::optional<qint64> operationNumber;
    };
    ConnectionAttemptTrace(Identity identity, DiagnosticsRecorder &recorder, TimerSource *timers = nullptr);

    void recordStage(DiagnosticStage stage, DiagnosticOutcome outcome, DiagnosticFacts facts = {});
    void beginStage(DiagnosticStage stage);
    [[nodiscard]] std::optional<qint64> stageElapsedMs() const;
    // Records an open connection stage as cancelled with `reason`, then closes.
    void close(std::optional<DiagnosticFailureKind> reason = std::nullopt);
    [[nodiscard]] bool isClosed() const { return m_closed; }
    [[nodiscard]] std::optional<DiagnosticStage> currentStage() const { return m_stage; }
    void markStage(DiagnosticStage stage) { m_stage = stage; }
    // Makes `stage` current with a duration another party measured (the
    // HTTP/3 plug-in's own times).
    void freezeStage(DiagnosticStage stage, qint64 elapsedMs)
    {
        m_stage = stage;
        m_frozenElapsedMs = elapsedMs;
    }
    void setHttpStatus(int status) { m_httpStatus = status; }
    // How the attempt reaches its server: `explicitProxy` once a route
    // callback named a proxy for it.
    void setRoute(DiagnosticRoute route) { m_route = route; }
    void setTransport(const QString &transport, const QString &httpProtocol)
    {
        m_transport = transport;
        m_httpProtocol = httpProtocol;
    }

private:
    Identity m_id;
    DiagnosticsRecorder &m_recorder;
    TimerSource *m_timers;
    std::optional<DiagnosticStage> m_stage;
    std::optional<qint64> m_stageStartMs;
    std::optional<qint64> m_frozenElapsedMs;
    std::optional<QHostAddress> m_peerAddress;
    std::optional<QString> m_tlsIdentity;
    CertificateObservation m_certificate = CertificateObservation::unknown;
    std::optional<int> m_httpStatus;
    DiagnosticRoute m_route = DiagnosticRoute::direct;
    std::optional<QString> m_transport;
    std::optional<QString> m_httpProtocol;
    bool m_closed = false;
};

} // namespace qv
