/*
 * Sends a JSON request to the control plane, trying one endpoint after another until one gives a
 * final answer, an error forbids going on, or the time for the whole call runs out. `create`
 * checks the endpoints and fills in default transports. `sendControlPlaneRequest` then takes the
 * current list, ranks it and runs the attempts. Each outcome updates the health table and the last
 * provider group, which the next call's ranking reads. The send is a coroutine that can outlive
 * the client, so it checks a shared alive flag after each wait before touching members.
 */
#include "cloud/control_plane_client.h"

#include "cloud/build_config.h"
#include "cloud/clock_wait.h"
#include "cloud/cloud_crypto.h"
#include "cloud/diagnostics.h"
#include "cloud/entry_manifest_service.h"
#include "cloud/http3_transport.h"
#include "cloud/https_transport.h"
#include "cloud/managed_profile_cache.h"
#include "cloud/transport_diagnostics.h"
#include "model/timer_source.h"
#include "net/http_client.h" // CancelToken

#include <QSet>

#include <stdexcept>

namespace qv {

// The margin is 1 MiB on top of the envelope limit, so raising that limit alone too far stops the
// build.
static_assert(kSyncAnswerMaxBytes >= kMaxEnvelopeBytes + 1048576, "a sync answer must hold the largest accepted envelope");

using namespace std::chrono_literals;

namespace {
// Paths must match exactly, without a leading slash. The result is more than a label: `sync` also
// selects the larger response limit when the request is built.
DiagnosticOperation operationForPath(const QString &path)
{
    if (path == QLatin1String("auth/login"))
        return DiagnosticOperation::login;
    if (path == QLatin1String("auth/refresh"))
        return DiagnosticOperation::refresh;
    if (path == QLatin1String("auth/logout"))
        return DiagnosticOperation::logout;
    if (path == QLatin1String("client/bootstrap"))
        return DiagnosticOperation::bootstrap;
    if (path == QLatin1String("client/sync"))
        return DiagnosticOperation::sync;
    return DiagnosticOperation::other;
}

QUrl requestUrl(const QUrl &base, const QString &path)
{
    QUrl root = base;
    if (!root.path().endsWith(QLatin1Char('/')))
        root.setPath(root.path() + QLatin1Char('/'));
    QString relative = path;
    if (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return root.resolved(QUrl(relative));
}

// After a transport error, whether the call may go on to the next endpoint.
bool mayRetryAfter(const TransportError &error, const TransportRequest &request, RequestReplaySafety safety)
{
    using K = TransportError::Kind;
    // Once the request has started, the server may already have acted on it, so a call that must
    // not run twice stops here whatever the error was.
    if (safety == RequestReplaySafety::connectFailureOnly && request.requestStarted)
        return false;
    if (error.kind() == K::connectionError || error.kind() == K::connectionTimeout)
        return true;
    // A TLS or certificate failure before the request went out cannot have had an effect on the
    // server, so even a call that is not replayable may move on.
    if ((error.cause() == TransportError::Cause::tls || error.cause() == TransportError::Cause::certificate)
        && request.beforeRequestFailure)
        return true;
    // After a send or receive timeout nobody knows whether the server handled the request, so only
    // a replayable call may repeat it.
    return safety == RequestReplaySafety::safeToReplay
        && (error.kind() == K::sendTimeout || error.kind() == K::receiveTimeout);
}

// The three phase timeouts become `timeout` and all other kinds become `network`.
QuorvelApiException convertTransportError(const TransportError &error)
{
    using K = TransportError::Kind;
    const bool timedOut = error.kind() == K::connectionTimeout || error.kind() == K::sendTimeout
        || error.kind() == K::receiveTimeout;
    return QuorvelApiException(timedOut ? QuorvelApiFailure::timeout : QuorvelApiFailure::network, true);
}

// Gives the time limit of the phase that ran out, for the diagnostics; errors other than timeouts
// have none.
std::optional<qint64> budgetFor(const TransportError &error, const ControlPlaneClient::Options &options)
{
    switch (error.kind()) {
    case TransportError::Kind::connectionTimeout: return options.connectTimeout.count();
    case TransportError::Kind::sendTimeout: return options.sendTimeout.count();
    case TransportError::Kind::receiveTimeout: return options.receiveTimeout.count();
    default: return std::nullopt;
    }
}
} // namespace

QString generateUuidV4()
{
    // These ids reach the service (the installation id names this device to
    // it), so they come from the system's secure source, never from a
    // generator whose next values can be guessed from earlier ones.
    QByteArray bytes = cloudcrypto::randomBytes(16);
    // The top four bits become the version, 4, and the top two bits of byte 8 become the variant,
    // binary 10. A byte 0xAB here turns into 0x4B, and 0xFF in byte 8 turns into 0xBF.
    bytes[6] = char((quint8(bytes[6]) & 0x0F) | 0x40);
    bytes[8] = char((quint8(bytes[8]) & 0x3F) | 0x80);
    const QByteArray hex = bytes.toHex();
    // The offsets count hex digits, two per byte, and give the usual 8-4-4-4-12 grouping.
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-'
                               + hex.mid(20));
}

std::unique_ptr<ControlPlaneClient> ControlPlaneClient::create(EntryManifestService *service,
                                                              QList<ControlPlaneEndpoint> builtIn, Options options)
{
    // With a service its endpoints are the ones checked, not the built-in list. Lists fetched
    // later are not checked by this loop; the ranking in each call drops malformed entries
    // instead.
    const QList<ControlPlaneEndpoint> resolved = service ? service->endpoints() : builtIn;
    if (resolved.isEmpty())
        throw std::invalid_argument("endpoints: must not be empty");
    for (const ControlPlaneEndpoint &e : resolved)
        if (!isStructurallyValid(e))
            throw std::invalid_argument("endpoints: must contain only structurally valid HTTPS endpoints");
    std::unique_ptr<ControlPlaneClient> client(new ControlPlaneClient());
    client->m_service = service;
    client->m_builtIn = std::move(builtIn);
    // A transport passed in by the caller is used unchanged. The default takes the same timers and
    // phase timeouts as this client, plus the shared HTTP/3 path.
    if (!options.transport) {
        HttpsTransport::Options transport;
        transport.timers = options.timers;
        transport.timeouts = {options.connectTimeout, options.sendTimeout, options.receiveTimeout};
        transport.http3 = sharedHttp3Path();
        options.transport = std::make_shared<HttpsTransport>(transport);
    }
    if (!options.secondary) {
        HttpsTransport::Options transport;
        transport.timers = options.timers;
        transport.timeouts = {options.connectTimeout, options.sendTimeout, options.receiveTimeout};
        // Without a route from the caller, the secondary transport is told to use no proxy for
        // every URL. The explicit `ProxyRoute` gives both branches of the conditional one type.
        transport.route = options.secondaryRoute ? options.secondaryRoute : ProxyRoute([](const QUrl &) {
            return std::optional<QNetworkProxy>(QNetworkProxy(QNetworkProxy::NoProxy));
        });
        options.secondary = std::make_shared<HttpsTransport>(transport);
    }
    // The options are moved only now, after the defaults above have been filled in.
    client->m_options = std::move(options);
    return client;
}

// Running calls hold their own reference to this flag, so they can still read it after the client
// is gone.
ControlPlaneClient::~ControlPlaneClient()
{
    *m_alive = false;
}

// The fallback is looked up on each use, so a client without its own timers follows the current
// source.
TimerSource &ControlPlaneClient::timers() const
{
    return m_options.timers ? *m_options.timers : TimerSource::current();
}

// An id without a record starts from an empty one. Remembering the group lets the next ranking
// prefer another provider.
void ControlPlaneClient::recordFailure(const ControlPlaneEndpoint &endpoint)
{
    m_health[endpoint.id] = m_health.value(endpoint.id).afterFailure(timers().nowUtc());
    m_lastProviderGroup = endpoint.providerGroup;
}

void ControlPlaneClient::recordSuccess(const ControlPlaneEndpoint &endpoint, qint64 elapsedMs)
{
    m_health[endpoint.id] = m_health.value(endpoint.id).afterSuccess(timers().nowUtc(), double(elapsedMs));
    m_lastProviderGroup = endpoint.providerGroup;
}

// Returns the final HTTP answer whatever its status, so callers must check for 4xx and 5xx
// themselves. Throws `QuorvelApiException` when no endpoint is eligible, time runs out or a
// transport error ends the call. Other exceptions from the transport pass through unchanged. The
// arguments are taken by value because they must survive the suspensions.
QCoro::Task<ControlPlaneResponse> ControlPlaneClient::sendControlPlaneRequest(Json body,
                                                                             QMap<QString, QString> headers,
                                                                             QString path, RequestReplaySafety safety,
                                                                             std::optional<QString> bearerToken)
{
    // Copied before the first wait, because afterwards `this` may no longer exist.
    const std::shared_ptr<bool> alive = m_alive;
    // The call's attempts (and a discovery it starts) belong to the
    // operation that made the call.
    const std::optional<qint64> operationNumber = DiagnosticsRecorder::currentOperation();
    if (m_service) {
        auto snapshot = m_service->currentEndpointSnapshot();
        co_await std::move(snapshot);
        if (!*alive)
            throw QuorvelApiException(QuorvelApiFailure::network, true);
    }
    // Read after the wait, so that the list and its source reflect the service's state once the
    // snapshot is done.
    const bool fromManifest = m_service && m_service->hasValidManifest();
    const QList<ControlPlaneEndpoint> endpoints = m_service ? m_service->endpoints() : m_builtIn;

    // Health belongs to an endpoint as it was: a changed address starts afresh.
    QSet<QString> listed;
    for (const ControlPlaneEndpoint &e : endpoints) {
        listed.insert(e.id);
        const QString fingerprint = e.baseUrl.toString() + QLatin1Char('|') + e.connectAddress.value_or(QString());
        // An id not seen before yields an empty string, which never equals a fingerprint because
        // that always contains "|". New endpoints are therefore registered here too. A change of
        // priority or provider group alone keeps the health record.
        if (m_fingerprints.value(e.id) != fingerprint) {
            m_health.remove(e.id);
            m_fingerprints.insert(e.id, fingerprint);
        }
    }
    // `keys()` returns a separate list, so removing entries during the loop is allowed.
    for (const QString &id : m_health.keys())
        if (!listed.contains(id))
            m_health.remove(id);
    for (const QString &id : m_fingerprints.keys())
        if (!listed.contains(id))
            m_fingerprints.remove(id);

    const QString endpointSource = fromManifest ? QStringLiteral("verified_manifest") : QStringLiteral("built_in");
    // The manifest in force names its version also once it has expired and
    // the seed endpoints serve again.
    const qint64 manifestVersion = m_service && m_service->activeManifest() ? m_service->activeManifest()->version : 0;
    // All attempts of this call share one id, which ties their diagnostics and the `X-Request-Id`
    // header together.
    const QString requestId = generateUuidV4();
    TimerSource &clock = timers();
    const auto callStarted = clock.now();
    const DiagnosticOperation operation = operationForPath(path);
    std::optional<QString> syncRequestId;
    // The type is checked first because `get<std::string>()` throws on a value that is not a
    // string.
    if (body.is_object() && body.contains("sync_request_id") && body["sync_request_id"].is_string())
        syncRequestId = QString::fromStdString(body["sync_request_id"].get<std::string>());
    DiagnosticsRecorder &recorder = m_options.recorder ? *m_options.recorder : DiagnosticsRecorder::shared();

    // Ranked once per call. Failures recorded in the loop below change the order of the next call,
    // not of this one.
    const QList<ControlPlaneEndpoint> ordered =
        EndpointSelector::order(endpoints, m_health, m_lastProviderGroup, clock.nowUtc());
    // Cooling down never empties the list; this happens only when no endpoint is well formed and
    // within its validity window.
    if (ordered.isEmpty()) {
        DiagnosticFacts facts;
        facts.route = DiagnosticRoute::direct;
        facts.operationNumber = operationNumber;
        facts.requestId = requestId;
        facts.endpointSource = endpointSource;
        facts.manifestVersion = manifestVersion;
        recorder.record(operation, DiagnosticStage::http, DiagnosticOutcome::unavailable, facts);
        throw QuorvelApiException(QuorvelApiFailure::network, true);
    }

    // Serialised once, so each attempt sends the same bytes.
    const QByteArray payload = dumpJson(body);
    std::optional<ControlPlaneResponse> lastResponse;
    std::optional<TransportError> lastError;
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        const ControlPlaneEndpoint &endpoint = ordered[i];
        const bool isLast = i == ordered.size() - 1;
        // The deadline covers the whole call, not one attempt. With a deadline of 30 s and 12 s
        // already spent, this attempt gets 18 s.
        const auto remaining = m_options.deadline - (clock.now() - callStarted);
        if (remaining.count() <= 0)
            throw QuorvelApiException(QuorvelApiFailure::timeout, true);

        ConnectionAttemptTrace::Identity identity;
        identity.operation = operation;
        // The position counts in the unsorted list and the attempt in the ranked one. The third
        // listed endpoint tried first has position 3 and attempt 1.
        identity.endpointPosition = int(endpoints.indexOf(endpoint)) + 1;
        identity.attempt = int(i) + 1;
        identity.requestId = requestId;
        identity.manifestVersion = manifestVersion;
        identity.endpointSource = endpointSource;
        identity.operationNumber = operationNumber;
        auto trace = std::make_shared<ConnectionAttemptTrace>(identity, recorder, m_options.timers);
        auto cancel = std::make_shared<CancelToken>();
        auto deadlineFired = std::make_shared<bool>(false);
        const auto attemptStarted = clock.now();
        // The callback holds shared objects and not `this`, so it does not depend on the client
        // still existing. The flag is set before the cancel, so the code that resumes can tell a
        // deadline from an ordinary transport error.
        auto deadline = clock.startOneShot(remaining, [trace, cancel, deadlineFired] {
            *deadlineFired = true;
            trace->close(DiagnosticFailureKind::requestDeadline);
            cancel->cancel();
        });

        DiagnosticFacts started;
        started.syncRequestId = syncRequestId;
        trace->recordStage(DiagnosticStage::http, DiagnosticOutcome::started, started);

        auto request = std::make_shared<TransportRequest>();
        request->url = requestUrl(endpoint.baseUrl, path);
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            request->headers.append(qMakePair(it.key().toUtf8(), it.value().toUtf8()));
        request->headers.append(qMakePair(QByteArray("X-Request-Id"), requestId.toLatin1()));
        if (bearerToken)
            request->headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + bearerToken->toUtf8()));
        request->headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        request->body = payload;
        request->endpoint = endpoint;
        request->safeToReplay = safety == RequestReplaySafety::safeToReplay;
        // Other operations keep the request's default response limit.
        if (operation == DiagnosticOperation::sync)
            request->maxResponseBytes = kSyncAnswerMaxBytes;

        std::optional<TransportResponse> answer;
        std::optional<TransportError> failure;
        try {
            auto sending = m_options.transport->fetch(request, trace, cancel);
            answer = co_await std::move(sending);
        } catch (const TransportError &e) {
            // Kept and handled after the alive check, since recording the failure touches members.
            failure = e;
        } catch (...) {
            // Anything else ends the call as it is; the attempt ends with it.
            deadline.reset();
            trace->close();
            throw;
        }
        // This must come before any use of members such as `m_health` or `m_options`. Up to here
        // only locals are used after the wait.
        if (!*alive)
            throw QuorvelApiException(QuorvelApiFailure::network, true);
        const qint64 elapsedMs = (clock.now() - attemptStarted).count();
        // Stops the timer, so it cannot cancel or close an attempt that has already ended.
        deadline.reset();

        if (answer) {
            const int status = answer->status;
            // Only these gateway-type statuses move a replayable call on. On the last endpoint a
            // 503 is returned to the caller as the answer.
            const bool retry = safety == RequestReplaySafety::safeToReplay
                && (status == 502 || status == 503 || status == 504) && !isLast;
            ControlPlaneResponse response;
            response.statusCode = status;
            response.body = answer->body;
            response.headers = answer->headers;
            trace->setHttpStatus(status);
            DiagnosticFacts facts;
            facts.elapsedMs = elapsedMs;
            facts.serverRequestId = response.header("x-request-id");
            facts.syncRequestId = syncRequestId;
            facts.retrying = retry;
            trace->recordStage(DiagnosticStage::http,
                               status >= 200 && status < 300 ? DiagnosticOutcome::succeeded
                                                             : DiagnosticOutcome::failed,
                               facts);
            trace->close();
            if (retry) {
                recordFailure(endpoint);
                lastResponse = response;
                continue;
            }
            // Health measures whether the endpoint works, not whether the call succeeded. A 401
            // after 120 ms clears earlier failures and adds 120 ms to the latency average, while a
            // 500 counts as a failure even though it is returned.
            if (status >= 500)
                recordFailure(endpoint);
            else
                recordSuccess(endpoint, elapsedMs);
            co_return response;
        }

        recordFailure(endpoint);
        // After the deadline there is no time left for another endpoint, so the error kind no
        // longer matters.
        const bool retry = !isLast && !*deadlineFired && mayRetryAfter(*failure, *request, safety);
        DiagnosticFacts facts;
        facts.elapsedMs = elapsedMs;
        facts.syncRequestId = syncRequestId;
        facts.retrying = retry;
        facts.requestStarted = request->requestStarted;
        addTransportErrorFacts(facts, *failure);
        // The error seen here may only be the effect of the cancel, so the deadline replaces it as
        // the reason and the whole call's limit is reported.
        if (*deadlineFired) {
            facts.failureKind = DiagnosticFailureKind::requestDeadline;
            facts.timeoutMs = m_options.deadline.count();
        } else {
            facts.timeoutMs = budgetFor(*failure, m_options);
        }
        trace->recordStage(DiagnosticStage::http, DiagnosticOutcome::failed, facts);
        trace->close();
        if (retry) {
            lastError = failure;
            continue;
        }
        // Checked before the conversion, which could otherwise report the cancelled attempt as a
        // network failure.
        if (*deadlineFired)
            throw QuorvelApiException(QuorvelApiFailure::timeout, true);
        throw convertTransportError(*failure);
    }
    if (lastResponse)
        co_return *lastResponse;
    if (lastError)
        throw convertTransportError(*lastError);
    throw QuorvelApiException(QuorvelApiFailure::network, true);
}

} // namespace qv
