/*
 * Fetches one manifest as text, trying HTTP/3 when the registry grants a decision and HTTPS over
 * TCP otherwise. An HTTP/3 failure other than a rejected certificate leads on to TCP, while any
 * HTTP/3 response settles the fetch, even one that is refused. Both transports pass their response
 * through the same status, size and text checks. What happened over QUIC is reported to the
 * registry before the decision is released. Failures after the address check close the trace with
 * a kind derived from the exception.
 */
#include "cloud/manifest_fetch.h"

#include "cloud/cloud_errors.h"
#include "cloud/control_endpoint.h"
#include "cloud/diagnostics.h"
#include "cloud/http3_transport.h"
#include "cloud/https_transport.h"
#include "cloud/transport_diagnostics.h"
#include "model/json.h"
#include "model/timer_source.h"
#include "model/util_error.h"
#include "net/http_client.h"

#include <QStringDecoder>

#include <variant>

namespace qv {

using namespace std::chrono_literals;

namespace {
// Given to both transports and checked again on the received body. Exactly 65536 bytes pass; 65537
// are refused.
constexpr qint64 kMaxManifestBytes = 65536;
constexpr auto kManifestConnectTimeout = 4000ms;
// Applies to each transport separately: a QUIC attempt that runs out after 4.5 s is followed by a
// TCP exchange with its own 4.5 s, so about 9 s can pass.
constexpr auto kManifestExchangeLimit = 4500ms;

QString strictUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of input kept for a later
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString does the decoding, so it must come before hasError() is asked.
    const QString text = decoder(bytes);
    if (decoder.hasError())
        throw DecodeError(DecodeError::Kind::Format, QStringLiteral("The manifest is not UTF-8 text"));
    return text;
}

// The status is judged first, so a large error page fails as "manifest_http", not as too large.
QString checkedBody(const TransportResponse &response)
{
    if (response.status != 200)
        throw EntryManifestException(QStringLiteral("manifest_http"));
    if (response.body.size() > kMaxManifestBytes)
        throw EntryManifestException(QStringLiteral("manifest_too_large"));
    return strictUtf8(response.body);
}
} // namespace

QCoro::Task<QString> fetchManifestEnvelope(QUrl url, std::shared_ptr<ConnectionAttemptTrace> trace,
                                           ManifestFetchOptions options)
{
    // Stands before the try, so a refused address reaches neither the registry nor the trace.
    if (!isAcceptableControlUrl(url))
        throw EntryManifestException(QStringLiteral("manifest_source"));
    const std::shared_ptr<Http3Path> http3 = options.http3 ? options.http3 : sharedHttp3Path();
    try {
        Http3Registry &registry = http3->registry();
        const std::shared_ptr<Http3Decision> decision = registry.decide(url.toString());
        if (!decision) {
            if (trace) {
                DiagnosticFacts facts;
                facts.transport = QStringLiteral("tcp");
                facts.httpProtocol = QStringLiteral("http/1.1");
                facts.transportSelection = QStringLiteral("h3_cooldown");
                trace->recordStage(DiagnosticStage::transport, DiagnosticOutcome::started, facts);
            }
        } else {
            TransportRequest request;
            request.method = "GET";
            request.url = url;
            request.headers = {{"accept", "application/json"}};
            request.body = QByteArray();
            request.maxResponseBytes = kMaxManifestBytes;
            // The fetch's 4.5 s end the QUIC request too.
            auto stop = std::make_shared<CancelToken>();
            TimerSource &clock = options.timers ? *options.timers : TimerSource::current();
            // Tells our own time limit from other failures once the token is cancelled. The timer
            // callback holds a reference to it, so it is declared before the timer and outlives
            // it.
            bool timedOut = false;
            auto limit = clock.startOneShot(kManifestExchangeLimit, [stop, &timedOut] {
                timedOut = true;
                stop->cancel();
            });
            auto sending = http3->send(request, kManifestExchangeLimit, stop, trace);
            auto outcome = co_await std::move(sending);
            limit.reset();
            // A response that fails the checks is thrown on, not retried over TCP: a 503 here ends
            // as "manifest_http".
            if (auto *response = std::get_if<TransportResponse>(&outcome)) {
                std::optional<QString> text;
                bool recovered = false;
                try {
                    text = checkedBody(*response);
                    // A probe is proven only by a manifest that passes the
                    // check; any answer at all proves an ordinary request.
                    if (!decision->probe) {
                        registry.recordSuccess(decision);
                    } else if (options.validator) {
                        options.validator(*text);
                        recovered = registry.recordSuccess(decision);
                    }
                } catch (...) {
                    if (decision->probe)
                        registry.probeFailed(decision);
                    registry.release(decision);
                    throw;
                }
                // Without a validator a probe's text is still returned, but the probe counts as
                // failed.
                if (decision->probe && !recovered)
                    registry.probeFailed(decision);
                registry.release(decision);
                co_return *text;
            }
            Http3Failure failed = std::get<Http3Failure>(outcome);
            // The reason is replaced by one that names the time-out: "response_timeout" if the
            // request had started, else "quic_timeout". The registry and the TCP trace entry below
            // both receive it.
            if (timedOut)
                failed = Http3Failure{failed.requestStarted ? QStringLiteral("response_timeout")
                                                            : QStringLiteral("quic_timeout"),
                                      failed.requestStarted, false, {}, {}, {}, {}};
            registry.recordQuicError(decision, failed);
            if (decision->probe)
                registry.probeFailed(decision);
            registry.release(decision);
            // A rejected certificate ends the fetch here instead of falling back to TCP. The
            // registry has already been told and the decision released.
            if (failed.reason == QLatin1String("certificate_rejected"))
                throw TransportError(TransportError::Kind::badCertificate, failed.reason,
                                     TransportError::Cause::certificate);
            if (trace) {
                DiagnosticFacts facts;
                facts.transport = QStringLiteral("tcp");
                facts.httpProtocol = QStringLiteral("http/1.1");
                facts.transportFallback = true;
                facts.transportError = failed.reason;
                trace->recordStage(DiagnosticStage::transport, DiagnosticOutcome::started, facts);
            }
        }
        if (trace)
            trace->markStage(DiagnosticStage::http);
        DirectExchange exchange;
        exchange.url = url;
        exchange.method = "GET";
        exchange.headers = {{"accept", "application/json"}};
        exchange.connectTimeout = kManifestConnectTimeout;
        exchange.totalLimit = kManifestExchangeLimit;
        exchange.maxBodyBytes = kMaxManifestBytes;
        exchange.bodyLimitCode = QStringLiteral("manifest_too_large");
        exchange.trace = trace;
        exchange.resolver = options.resolver;
        exchange.timers = options.timers;
        TransportResponse response;
        try {
            auto fetching = exchangeDirect(exchange);
            response = co_await std::move(fetching);
        } catch (const TransportError &e) {
            // Gives an oversized body over TCP the same exception type and code as one over
            // HTTP/3.
            if (e.code() == QLatin1String("manifest_too_large"))
                throw EntryManifestException(e.code());
            // The new code is what discoveryFailureKindOf() recognises, so the outer handler
            // arrives at the same kind as the close here.
            if (e.code() == QLatin1String("exchange_deadline")) {
                if (trace)
                    trace->close(DiagnosticFailureKind::discoveryDeadline);
                throw AppError(QStringLiteral("discovery_deadline"), QStringLiteral("discovery_deadline"));
            }
            throw;
        }
        co_return checkedBody(response);
    } catch (...) {
        if (trace)
            trace->close(discoveryFailureKindOf(std::current_exception()));
        throw;
    }
}

// Rethrows the stored exception to sort it by type, so the pointer must hold one. Errors with no
// matching type or code give none.
std::optional<DiagnosticFailureKind> discoveryFailureKindOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TransportError &e) {
        return diagnosticFailureKindOf(e);
    } catch (const AppError &e) {
        if (e.code() == QLatin1String("discovery_deadline"))
            return DiagnosticFailureKind::discoveryDeadline;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace qv
