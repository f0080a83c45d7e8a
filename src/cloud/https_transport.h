#pragma once
// The control-plane transport: one prepared HTTP request over HTTPS on TCP,
// connected directly (never through the system proxy) to addresses the
// cloud's own resolver yields or to an endpoint's connect address, with the
// URL's host as TLS server name and the system trust store. Candidate
// addresses race (the first two of each batch, 200 ms apart, at most 16);
// the first verified TLS handshake wins. Every stage is recorded into the
// attempt's trace. HTTP/3 is asked first through a replaceable path, with
// fallback to TCP where that is safe.

#include "cloud/control_endpoint.h"

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

namespace qv {

class CancelToken;
class ConnectionAttemptTrace;
class DohResolver;
class TimerSource;

using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

// The largest answer body the HTTP/3 plug-in is asked to accept ("max_bytes").
inline constexpr qint64 kHttp3AnswerMaxBytes = 8388608;
// Over TCP an answer is read up to this size unless the request names its
// own; the sync call names a larger one (ControlPlaneClient).
inline constexpr qint64 kTcpAnswerMaxBytes = 8388608;

// A failure below the HTTP answer. The code names what failed
// ("empty_dns_result", "control_resolution_failed", "connection_cancelled",
// "request_size", "response_size", a socket class, ...).
class TransportError : public std::runtime_error {
public:
    enum class Kind { connectionTimeout, sendTimeout, receiveTimeout, badCertificate, badResponse, cancelled,
                      connectionError, unknown };
    // What lies underneath: a socket failure, a TLS handshake or a certificate the system refused.
    enum class Cause { none, socket, tls, certificate };

    TransportError(Kind kind, QString code, Cause cause = Cause::none, std::optional<int> osCode = std::nullopt,
                   QString detail = {});
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] Cause cause() const { return m_cause; }
    [[nodiscard]] std::optional<int> osCode() const { return m_osCode; }
    // The TLS library's own words, for classifying a handshake failure; never recorded as such.
    [[nodiscard]] const QString &detail() const { return m_detail; }

private:
    Kind m_kind;
    QString m_code;
    Cause m_cause;
    std::optional<int> m_osCode;
    QString m_detail;
};

struct TransportResponse {
    int status = 0;
    HttpHeaderList headers;
    QByteArray body;
    [[nodiscard]] std::optional<QString> header(QByteArrayView name) const;
};

// One request as the request layer prepares it. The transport writes the
// two flags before any failure leaves it, so the caller can decide on a retry.
struct TransportRequest {
    QByteArray method = "POST";
    QUrl url;
    HttpHeaderList headers;
    QByteArray body;
    std::optional<ControlPlaneEndpoint> endpoint;
    bool safeToReplay = false;
    // The largest answer body read over TCP ("response_size" beyond it);
    // over HTTP/3 the adapter asks for kHttp3AnswerMaxBytes.
    qint64 maxResponseBytes = kTcpAnswerMaxBytes;
    std::optional<std::chrono::milliseconds> connectTimeout; // the transport's own when none
    bool requestStarted = false;       // request bytes may have reached a server
    bool beforeRequestFailure = false; // a TLS failure before any request byte left
};

// The seam the request layer sends through; tests put their own in its place.
class ControlPlaneTransport {
public:
    virtual ~ControlPlaneTransport() = default;
    virtual QCoro::Task<TransportResponse> fetch(std::shared_ptr<TransportRequest> request,
                                                 std::shared_ptr<ConnectionAttemptTrace> trace,
                                                 std::shared_ptr<CancelToken> cancel) = 0;
};

// HTTP/3 through our plug-in (cloud/http3_transport.h). A failure carries
// its reason (one of the diagnostics' transport error codes) and what the
// plug-in said of QUIC.
struct Http3Failure {
    QString reason;
    bool requestStarted = false;
    bool cancelled = false;
    std::optional<qint64> quicCode;
    std::optional<bool> quicRemote;
    std::optional<qint64> quicFrame;
    std::optional<QString> quicReason;
};
class Http3Registry;
class Http3Path {
public:
    virtual ~Http3Path() = default;
    // Decides per origin whether a request may try QUIC now.
    [[nodiscard]] virtual Http3Registry &registry() = 0;
    // One request over HTTP/3; the registry is left to the caller.
    virtual QCoro::Task<std::variant<TransportResponse, Http3Failure>>
    send(const TransportRequest &request, std::chrono::milliseconds timeout, std::shared_ptr<CancelToken> cancel,
         std::shared_ptr<ConnectionAttemptTrace> trace) = 0;
};
// Answers "native_unavailable" to every request (a build or test without the plug-in).
[[nodiscard]] std::shared_ptr<Http3Path> unavailableHttp3Path();

// Process-wide connection settings. Production leaves them empty; tests
// trust their own CA and send public test addresses to loopback servers.
struct ConnectionSettings {
    QList<QSslCertificate> extraCaCertificates;
    std::function<std::pair<QHostAddress, quint16>(const QHostAddress &, quint16)> dial;
};
ConnectionSettings &connectionSettings();

// The proxy a request to a URL goes through: none or NoProxy for a direct
// connection. Only a client created with one uses a proxy at all.
using ProxyRoute = std::function<std::optional<QNetworkProxy>(const QUrl &url)>;

struct TransportTimeouts {
    std::chrono::milliseconds connect{4000};
    std::chrono::milliseconds send{10000};
    std::chrono::milliseconds receive{15000};
};

class HttpsConnectionPool;

// Connections are kept after an answer whose length was known: a request
// to the same origin and connect address within kIdleTimeout reuses one;
// at most kPinnedCapacity origins are kept (a new one closes the oldest's).
class HttpsTransport final : public ControlPlaneTransport {
public:
    static constexpr std::chrono::milliseconds kIdleTimeout{3000};
    static constexpr qsizetype kPinnedCapacity = 16;
    struct Options {
        TimerSource *timers = nullptr;   // the process-wide source when none
        DohResolver *resolver = nullptr; // the shared resolver when none
        TransportTimeouts timeouts;
        std::shared_ptr<Http3Path> http3; // none: TCP only
        // With a route the transport is the secondary kind: TCP only (HTTP/3
        // is never asked), each URL connects through the proxy the route
        // names, and an endpoint pinned to a connect address is refused
        // ("invalid_direct_entry"): a pinned address is only ever dialled
        // directly.
        ProxyRoute route;
    };
    explicit HttpsTransport(Options options);
    ~HttpsTransport() override;
    QCoro::Task<TransportResponse> fetch(std::shared_ptr<TransportRequest> request,
                                         std::shared_ptr<ConnectionAttemptTrace> trace,
                                         std::shared_ptr<CancelToken> cancel) override;
    [[nodiscard]] const TransportTimeouts &timeouts() const { return m_options.timeouts; }
    // Connections waiting for their next request, and the origins they belong to.
    [[nodiscard]] int idleConnections() const;
    [[nodiscard]] int pooledOrigins() const;

private:
    QCoro::Task<TransportResponse> overTcp(std::shared_ptr<TransportRequest> request,
                                           std::shared_ptr<ConnectionAttemptTrace> trace,
                                           std::shared_ptr<CancelToken> cancel);
    Options m_options;
    std::shared_ptr<HttpsConnectionPool> m_pool;
};

// One exchange without trace or resolver, to an IP-literal host (the
// DNS-over-HTTPS servers) or through the resolver (manifest sources).
struct DirectExchange {
    QUrl url;
    QByteArray method = "GET";
    HttpHeaderList headers;
    QByteArray body;
    std::chrono::milliseconds connectTimeout{4000};
    std::chrono::milliseconds totalLimit{4500};
    qint64 maxBodyBytes = 65536;
    QString bodyLimitCode = QStringLiteral("response_size");
    std::shared_ptr<ConnectionAttemptTrace> trace;
    DohResolver *resolver = nullptr; // names only; the shared resolver when none
    TimerSource *timers = nullptr;
};
QCoro::Task<TransportResponse> exchangeDirect(DirectExchange exchange);

} // namespace qv
