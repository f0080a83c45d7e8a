/*
 * Decides whether a request may use HTTP/3, hands it to the native plug-in as a JSON document and
 * turns the JSON answer into a response or a failure value. A request first gets a decision from
 * the registry, then goes through sendOverHttp3, which calls the path and reports the outcome back
 * to the registry. A decision marked as a probe passes through runHttp3Probe first, which sends a
 * small bootstrap request and gives the probe slot back. Decisions share the per-origin state by
 * pointer, and one that no longer matches the registry's network key, state or failure count
 * changes nothing. An exchange reports failure as a value, while a probe throws on its deadline or
 * on cancellation.
 */
#include "cloud/http3_transport.h"

#include "cloud/client_config.h"
#include "cloud/clock_wait.h"
#include "cloud/control_endpoint.h"
#include "cloud/control_plane_client.h"
#include "cloud/diagnostics.h"
#include "cloud/doh_resolver.h"
#include "model/one_shot.h"
#include "model/timer_source.h"
#include "net/http_client.h"
#include "platform/channels.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <exception>

namespace qv {

using namespace std::chrono_literals;

namespace {

// Longer than the 15000 ms that HttpsTransport passes as the request timeout, so the plug-in has a
// second to report its own timeout before this wait gives up.
constexpr auto kAnswerWait = 16000ms;
constexpr auto kAddressCollection = 3000ms;
constexpr auto kProbeTimeout = 3000ms;
// Bounds the probe as a whole, address lookup included, while kProbeTimeout is only the timeout_ms
// handed to the plug-in. A lookup that takes 2 s leaves the native request about 2.5 s.
constexpr auto kProbeLimit = 4500ms;
constexpr int kConnectMs = 2400;
constexpr int kMaxNativeAddresses = 8;
constexpr qint64 kProbeMaxBytes = 65536;
constexpr qint64 kMaxAnswerHead = 64 * 1024; // names, values and their separators
// No DNS lifetime is read from the plug-in's answer, so an address proved over QUIC is stored with
// this fixed one.
constexpr qint64 kVerifiedTtlSeconds = 60;

// Only these reasons start a cooldown through recordQuicError. Others, such as dns_failed,
// native_busy or certificate_rejected, leave the origin's state as it was.
bool isCoolingReason(const QString &reason)
{
    static const QStringList reasons = {"quic_timeout",         "response_timeout",       "quic_network_error",
                                        "quic_transport_error", "quic_application_error", "http3_protocol_error"};
    return reasons.contains(reason);
}

// Leaves the QUIC detail fields unset; exchangeOnce fills them in when the plug-in's answer
// carries them.
Http3Failure h3Failure(const QString &reason, bool requestStarted, bool cancelled = false)
{
    Http3Failure f;
    f.reason = reason;
    f.requestStarted = requestStarted;
    f.cancelled = cancelled;
    return f;
}

// "<microseconds since the epoch>-<process-wide counter>".
QString nextExchangeId(TimerSource &clock)
{
    // Keeps ids apart when two exchanges start in the same millisecond. The clock part is
    // milliseconds times 1000, so its last three digits are zeros: 5123 ms with count 4 gives
    // "5123000-4".
    static qint64 counter = 0;
    return QString::number(clock.nowUtc().toMSecsSinceEpoch() * 1000) + QLatin1Char('-')
        + QString::number(counter++);
}

// QHostAddress stays null when the text is not an address, so a host name gives false.
bool isIpLiteral(const QString &host)
{
    return !QHostAddress(host).isNull();
}

// Distinct addresses in arrival order until both families were seen, the
// stream ended or 3 s passed; IPv4 first. Empty when cancelled meanwhile.
QCoro::Task<QList<QHostAddress>> collectAddresses(DohResolver &resolver, QString host, TimerSource &clock,
                                                  std::shared_ptr<CancelToken> cancel)
{
    // Shared, because the sink and the detached lookup below may still write to it after the 3 s
    // wait is over and this coroutine has returned.
    struct State {
        QList<QHostAddress> v4;
        QList<QHostAddress> v6;
        std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
    };
    auto state = std::make_shared<State>();
    DohResolver::BatchSink sink = [state](const ResolvedAddresses &batch) {
        for (const QHostAddress &a : batch.addresses) {
            // Later batches may repeat an address; without this check a duplicate would use up one
            // of the 8 places in the request document.
            if (state->v4.contains(a) || state->v6.contains(a))
                continue;
            (a.protocol() == QAbstractSocket::IPv4Protocol ? state->v4 : state->v6).append(a);
        }
        // One family alone does not end the wait early: a host with only IPv4 addresses is waited
        // for until the lookup ends or the limit passes.
        if (!state->v4.isEmpty() && !state->v6.isEmpty())
            state->done->complete();
    };
    auto resolving = resolver.resolveControlHost(host, sink);
    // Runs the lookup detached. The task and the state are parameters, not captures, because
    // parameters are kept in the coroutine frame while captures would die with the temporary
    // lambda. Errors are dropped: an empty list is what the caller reports as dns_failed.
    [](QCoro::Task<> task, std::shared_ptr<State> st) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
        }
        // Reached after an error too, so a failed lookup ends the wait at once. The sink and the
        // cancel token may have completed it already, so OneShot has to accept repeated calls.
        st->done->complete();
    }(std::move(resolving), state);
    // A cancel only ends the wait; what was gathered so far is still returned, which is why
    // exchangeOnce tests the token itself afterwards.
    if (cancel)
        QObject::connect(cancel.get(), &CancelToken::cancelled, state->done.get(), &OneShot::complete);
    auto waiting = waitOnClock(state->done, kAddressCollection, clock);
    co_await std::move(waiting);
    co_return state->v4 + state->v6;
}

// "http3Cancel" without waiting for it; its errors do not matter.
void cancelNative(ChannelRegistry &channels, const QString &id)
{
    auto call = channels.invoke(QString::fromLatin1(kAppleChannel), QStringLiteral("http3Cancel"), id);
    // The detached coroutine owns the call's task until the plug-in replies, and keeps any error
    // from reaching the exchange that asked for the cancel.
    [](QCoro::Task<QVariant> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
        }
    }(std::move(call));
}

// Written to the transport stage, apart from the quic stage event that exchangeOnce records from
// an answer, so a failure before any answer leaves an event as well.
void recordFailureEvent(const std::shared_ptr<ConnectionAttemptTrace> &trace, const Http3Failure &failure,
                        qint64 elapsedMs)
{
    if (!trace)
        return;
    DiagnosticFacts facts;
    facts.elapsedMs = elapsedMs;
    facts.transport = QStringLiteral("quic");
    facts.transportError = failure.reason;
    facts.requestStarted = failure.requestStarted;
    facts.quicErrorCode = failure.quicCode;
    facts.quicErrorRemote = failure.quicRemote;
    facts.quicFrameType = failure.quicFrame;
    facts.quicReason = failure.quicReason;
    trace->recordStage(DiagnosticStage::transport,
                       failure.cancelled ? DiagnosticOutcome::cancelled : DiagnosticOutcome::failed, facts);
}

// A missing or non-numeric value stays empty, so that a trace can tell "not reported" from a
// reported code of 0.
std::optional<qint64> optionalInteger(const QJsonObject &o, QStringView key)
{
    const QJsonValue v = o.value(key);
    return v.isDouble() ? std::optional<qint64>(v.toInteger()) : std::nullopt;
}

// Steps 2 to 11 of one exchange; a failure comes back as a value.
QCoro::Task<std::variant<TransportResponse, Http3Failure>>
exchangeOnce(TransportRequest request, std::chrono::milliseconds timeout, std::shared_ptr<CancelToken> cancel,
             std::shared_ptr<ConnectionAttemptTrace> trace, NativeHttp3Path::Options options, bool *requestStarted)
{
    TimerSource &clock = options.timers ? *options.timers : TimerSource::current();
    ChannelRegistry &channels = options.channels ? *options.channels : ChannelRegistry::instance();
    DohResolver &resolver = options.resolver ? *options.resolver : DohResolver::shared();
    const auto cancelled = [&cancel] { return cancel && cancel->isCancelled(); };
    // Tested before any lookup, so a platform without the plug-in goes on to TCP without spending
    // time on DNS.
    if (!channels.hasMethodHandler(QString::fromLatin1(kAppleChannel)))
        co_return h3Failure(QStringLiteral("native_unavailable"), false);
    if (cancelled())
        co_return h3Failure(QStringLiteral("cancelled"), false, true);

    const QString host = request.url.host();
    QList<QHostAddress> addresses;
    // A pinned address replaces the lookup only. The document below still carries the URL with its
    // host name.
    if (request.endpoint && request.endpoint->connectAddress) {
        addresses << QHostAddress(*request.endpoint->connectAddress);
    } else if (isIpLiteral(host)) {
        addresses << QHostAddress(host);
    } else {
        // The dns stage is marked only around a real lookup; once addresses are there the trace
        // goes back to quic, so later time counts there.
        if (trace) {
            trace->markStage(DiagnosticStage::dns);
            trace->recordStage(DiagnosticStage::dns, DiagnosticOutcome::started);
        }
        auto collecting = collectAddresses(resolver, host, clock, cancel);
        addresses = co_await std::move(collecting);
        // Tested before the empty list, because a cancel that arrives before the first batch would
        // otherwise be reported as dns_failed.
        if (cancelled())
            co_return h3Failure(QStringLiteral("cancelled"), false, true);
        if (addresses.isEmpty())
            co_return h3Failure(QStringLiteral("dns_failed"), false);
        if (trace)
            trace->markStage(DiagnosticStage::quic);
    }

    QJsonObject document;
    document.insert(u"url", request.url.toString(QUrl::FullyEncoded));
    document.insert(u"method", QString::fromLatin1(request.method));
    QJsonArray list;
    // IPv4 comes first in the list, so the cut can remove a family: 9 IPv4 and 2 IPv6 addresses
    // leave the first 8 IPv4 ones.
    for (const QHostAddress &a : addresses.mid(0, kMaxNativeAddresses))
        list.append(a.toString());
    document.insert(u"addresses", list);
    QJsonObject headers;
    // A JSON object holds one value per key, so of two headers with the same spelling the later
    // value is sent.
    for (const auto &[name, value] : request.headers)
        headers.insert(QString::fromLatin1(name), QString::fromUtf8(value));
    document.insert(u"headers", headers);
    // Base64, because a JSON string cannot carry arbitrary bytes.
    document.insert(u"body", QString::fromLatin1(request.body.toBase64()));
    document.insert(u"connect_ms", kConnectMs);
    document.insert(u"timeout_ms", qint64(timeout.count()));
    document.insert(u"max_bytes", request.maxResponseBytes);
    *requestStarted = true;

    // The request now counts as started: if anything below throws, send reports that flag, and a
    // request that must not be repeated is then not sent over TCP. The struct is shared because
    // the call may settle after the wait has given up.
    struct Exchange {
        std::optional<QByteArray> answer;
        std::optional<QString> errorCode;
        std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
    };
    auto exchange = std::make_shared<Exchange>();
    const QString id = nextExchangeId(clock);
    QVariantMap arguments;
    arguments.insert(QStringLiteral("id"), id);
    arguments.insert(QStringLiteral("payload"), QJsonDocument(document).toJson(QJsonDocument::Compact));
    auto call = channels.invoke(QString::fromLatin1(kAppleChannel), QStringLiteral("http3Send"), arguments);
    [](QCoro::Task<QVariant> task, std::shared_ptr<Exchange> ex) -> QCoro::Task<> {
        try {
            const QVariant answer = co_await std::move(task);
            // An answer that is null or not convertible to bytes leaves both fields empty, which
            // ends as native_failed below.
            if (answer.canConvert<QByteArray>() && !answer.isNull())
                ex->answer = answer.toByteArray();
        } catch (const ChannelError &e) {
            ex->errorCode = e.code();
        } catch (...) {
            ex->errorCode = QString();
        }
        ex->done->complete();
    }(std::move(call), exchange);
    QMetaObject::Connection onCancel;
    // A cancel does not end the wait itself. It asks the plug-in to stop, and the wait goes on
    // until http3Send settles or the 16 s pass.
    if (cancel)
        onCancel = QObject::connect(cancel.get(), &CancelToken::cancelled, exchange->done.get(),
                                    [&channels, id] { cancelNative(channels, id); });
    auto waiting = waitOnClock(exchange->done, kAnswerWait, clock);
    const bool answered = co_await std::move(waiting);
    // From here a late cancel must not act on this id again. Without a token the connection is
    // empty and this does nothing.
    QObject::disconnect(onCancel);
    // Sent whatever the outcome was; after a timeout it tells the plug-in that nobody waits for
    // this id any more.
    cancelNative(channels, id);
    if (!answered)
        co_return h3Failure(QStringLiteral("native_failed"), true);
    if (exchange->errorCode) {
        const QString &code = *exchange->errorCode;
        // With these codes and the two below, the request counts as not started, so even one that
        // is not safe to replay may go on over TCP. Any other code leaves open whether it was sent
        // and counts as started.
        if (code == QLatin1String(kMissingPlugin) || code == QLatin1String("not_implemented"))
            co_return h3Failure(QStringLiteral("native_unavailable"), false);
        if (code == QLatin1String("native_busy") || code == QLatin1String("invalid_request"))
            co_return h3Failure(code, false);
        co_return h3Failure(QStringLiteral("native_failed"), true);
    }
    // A coarse bound on the encoded answer, leaving room for base64, which takes 4 characters for
    // 3 bytes, and for the headers. With a limit of 65536 bytes it is 262144; the exact limit is
    // checked after decoding.
    if (!exchange->answer || exchange->answer->size() > 2 * request.maxResponseBytes + 131072)
        co_return h3Failure(QStringLiteral("native_failed"), true);
    if (cancelled())
        co_return h3Failure(QStringLiteral("cancelled"), true, true);
    // Text that is not a JSON object gives an empty one: nothing is verified, no error is set, and
    // the protocol check below ends it as native_failed.
    const QJsonObject answer = QJsonDocument::fromJson(*exchange->answer).object();

    const bool verified = answer.value(u"verified").toBool();
    const QString error = answer.value(u"error").toString();
    const QHostAddress peer(answer.value(u"peer").toString());
    const QString identity = isIpLiteral(host) ? QStringLiteral("ip_identity") : QStringLiteral("domain");
    if (trace) {
        // The stage the answer ended in, with the plug-in's time for it.
        if (verified)
            trace->freezeStage(DiagnosticStage::http, std::max<qint64>(0, answer.value(u"http_ms").toInteger()));
        else
            trace->freezeStage(DiagnosticStage::quic, std::max<qint64>(0, answer.value(u"handshake_ms").toInteger()));
        DiagnosticFacts facts;
        facts.transport = QStringLiteral("quic");
        facts.tlsIdentity = identity;
        // Clamped, so that a negative time in the answer cannot enter the trace.
        facts.elapsedMs = std::max<qint64>(0, answer.value(u"handshake_ms").toInteger());
        // An error other than a refused certificate, such as a timeout, says nothing about the
        // certificate and stays unknown.
        facts.certificateObservation = verified ? CertificateObservation::verified
            : error == QLatin1String("certificate_rejected") ? CertificateObservation::rejected
                                                            : CertificateObservation::unknown;
        // Protocol and peer address are recorded only once the handshake verified who answered.
        if (verified) {
            facts.httpProtocol = QStringLiteral("h3");
            if (!peer.isNull())
                facts.peerAddress = peer;
        }
        if (!error.isEmpty())
            facts.transportError = error;
        facts.quicErrorCode = optionalInteger(answer, u"quic_code");
        if (answer.value(u"quic_remote").isBool())
            facts.quicErrorRemote = answer.value(u"quic_remote").toBool();
        facts.quicFrameType = optionalInteger(answer, u"quic_frame");
        if (answer.value(u"quic_reason").isString())
            facts.quicReason = answer.value(u"quic_reason").toString();
        if (answer.value(u"implementation").isString())
            facts.nativeImplementation = answer.value(u"implementation").toString();
        facts.connectBudgetMs = optionalInteger(answer, u"connect_budget_ms");
        if (answer.value(u"cleanup_pending").isBool())
            facts.nativeCleanupPending = answer.value(u"cleanup_pending").toBool();
        trace->recordStage(DiagnosticStage::quic, verified ? DiagnosticOutcome::succeeded : DiagnosticOutcome::failed,
                           facts);
    }
    // An answer can be verified and still carry an error. The quic stage is then recorded as
    // succeeded, yet the exchange fails here.
    if (!error.isEmpty()) {
        // The plug-in's own word on whether the request started replaces the assumption made at
        // the hand-over; false lets the caller try TCP.
        Http3Failure failure = h3Failure(error, answer.value(u"request_started").toBool());
        failure.quicCode = optionalInteger(answer, u"quic_code");
        if (answer.value(u"quic_remote").isBool())
            failure.quicRemote = answer.value(u"quic_remote").toBool();
        failure.quicFrame = optionalInteger(answer, u"quic_frame");
        if (answer.value(u"quic_reason").isString())
            failure.quicReason = answer.value(u"quic_reason").toString();
        co_return failure;
    }
    if (!verified || answer.value(u"protocol").toString() != QLatin1String("h3"))
        co_return h3Failure(QStringLiteral("native_failed"), true);

    TransportResponse response;
    response.status = answer.value(u"status").toInt();
    // The header block is bounded as the HTTPS transport bounds its own.
    const QJsonObject answerHeaders = answer.value(u"headers").toObject();
    qint64 headBytes = 0;
    for (auto it = answerHeaders.begin(); it != answerHeaders.end(); ++it) {
        response.headers.append({it.key().toLatin1(), it.value().toVariant().toString().toUtf8()});
        // The 4 stands for the separators around one field: "etag" with "abc" counts 4 + 3 + 4 =
        // 11 bytes.
        headBytes += response.headers.back().first.size() + response.headers.back().second.size() + 4;
        if (headBytes > kMaxAnswerHead)
            co_return h3Failure(QStringLiteral("response_head"), true);
    }
    response.body = QByteArray::fromBase64(answer.value(u"body").toString().toLatin1());
    if (response.body.size() > request.maxResponseBytes)
        co_return h3Failure(QStringLiteral("body_limit"), true);
    // Stored only after every check on the answer has passed. An IP literal has no name to store
    // an address under.
    if (!peer.isNull() && !isIpLiteral(host))
        resolver.storeVerified(host, peer, kVerifiedTtlSeconds);
    if (trace) {
        trace->setTransport(QStringLiteral("quic"), QStringLiteral("h3"));
        trace->setHttpStatus(response.status);
        DiagnosticFacts facts;
        facts.elapsedMs = std::max<qint64>(0, answer.value(u"http_ms").toInteger());
        trace->recordStage(DiagnosticStage::http, DiagnosticOutcome::succeeded, facts);
    }
    co_return response;
}

// The first match wins whatever its case. A missing header gives an empty text, which the probe's
// lists of accepted values do not contain.
QString firstHeaderText(const HttpHeaderList &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(value);
    return {};
}

} // namespace

Http3Registry::Http3Registry() : Http3Registry(Options()) {}

Http3Registry::Http3Registry(Options options) : m_options(std::move(options)) {}

Http3Registry &Http3Registry::shared()
{
    static Http3Registry registry;
    return registry;
}

std::chrono::milliseconds Http3Registry::now() const
{
    return (m_options.timers ? *m_options.timers : TimerSource::current()).now();
}

// Moves the origin through its cooldown. Without one the result is an ordinary decision; during or
// after one it is either none or a probe decision, which the caller must release.
std::shared_ptr<Http3Decision> Http3Registry::decide(const QString &origin, bool forceProbe)
{
    const int key = m_options.networkKey ? m_options.networkKey() : DohResolver::shared().generation();
    // A network change forgets all origins. Decisions handed out before still hold their old
    // state, but isCurrent refuses them. The probe count stays, because those probes will still be
    // released.
    if (m_networkKey != key) {
        m_networkKey = key;
        m_states.clear();
        m_order.clear();
    }
    std::shared_ptr<Http3OriginState> state = m_states.value(origin);
    if (!state) {
        // Makes room before inserting, so the map never exceeds kMaxOrigins. The map and the order
        // list hold the same keys, so the list has a first entry here.
        if (m_states.size() >= kMaxOrigins)
            m_states.remove(m_order.takeFirst());
        state = std::make_shared<Http3OriginState>();
        m_states.insert(origin, state);
    } else {
        m_order.removeOne(origin);
    }
    m_order.append(origin);

    auto decision = std::make_shared<Http3Decision>();
    decision->origin = origin;
    decision->state = state;
    decision->networkKey = key;
    // A snapshot that makes parallel failures count once. Two requests granted at 0 failures both
    // fail: the first raises the count to 1, and the second no longer matches and is ignored.
    decision->failures = state->failures;
    if (!state->cooldownUntil)
        return decision;
    if (state->probeInFlight || m_probes >= kMaxProbes)
        return nullptr;
    // An expired cooldown is not cleared here. The first request after it still has to probe, and
    // only recordSuccess removes the cooldown.
    const bool cooled = now() >= *state->cooldownUntil;
    // A forced probe may skip the rest of the cooldown once. With a cooldown until 300000 ms, one
    // at 100000 ms is granted; after it has run, a second at 200000 ms is refused.
    if (!cooled && !(forceProbe && !state->probeUsed))
        return nullptr;
    state->probeInFlight = true;
    state->probeUsed = true;
    ++m_probes;
    decision->probe = true;
    return decision;
}

// The state pointer is compared too: an origin that was evicted and added again has a new state
// object, and old decisions must not touch it.
bool Http3Registry::isCurrent(const Http3Decision &decision) const
{
    return m_networkKey == decision.networkKey && m_states.value(decision.origin) == decision.state
        && decision.state->failures == decision.failures;
}

void Http3Registry::countFailure(const Http3Decision &decision)
{
    decision.state->cooldownUntil = now() + kCooldown;
    // Makes every outstanding decision for this state stale, the one passed in included, so a
    // second report of the same failure has no effect.
    ++decision.state->failures;
    if (decision.probe)
        decision.state->probeUsed = true;
}

bool Http3Registry::recordSuccess(const std::shared_ptr<Http3Decision> &decision)
{
    if (!decision || !isCurrent(*decision))
        return false;
    // The failure count stays as it is, so the decision remains current. After a successful probe
    // the same decision carries the real request, and a QUIC failure there can still be counted.
    decision->state->cooldownUntil.reset();
    decision->state->probeUsed = false;
    return true;
}

void Http3Registry::recordQuicError(const std::shared_ptr<Http3Decision> &decision, const Http3Failure &failure)
{
    if (decision && !failure.cancelled && isCoolingReason(failure.reason) && isCurrent(*decision))
        countFailure(*decision);
}

// Unlike recordQuicError this does not look at the reason: a probe that did not prove the origin
// restarts the cooldown.
void Http3Registry::probeFailed(const std::shared_ptr<Http3Decision> &decision)
{
    if (decision && decision->probe && isCurrent(*decision))
        countFailure(*decision);
}

void Http3Registry::release(const std::shared_ptr<Http3Decision> &decision)
{
    if (!decision || !decision->probe || decision->released)
        return;
    // Does not ask whether the decision is current, since the slot must come back even after a
    // network change. The flag keeps a second call from lowering the count twice.
    decision->released = true;
    decision->state->probeInFlight = false;
    --m_probes;
}

NativeHttp3Path::NativeHttp3Path(Options options) : m_options(std::move(options)) {}

Http3Registry &NativeHttp3Path::registry()
{
    return m_options.registry ? *m_options.registry : Http3Registry::shared();
}

QCoro::Task<std::variant<TransportResponse, Http3Failure>>
NativeHttp3Path::send(const TransportRequest &request, std::chrono::milliseconds timeout,
                      std::shared_ptr<CancelToken> cancel, std::shared_ptr<ConnectionAttemptTrace> trace)
{
    TimerSource &clock = m_options.timers ? *m_options.timers : TimerSource::current();
    const auto started = clock.now();
    if (trace) {
        DiagnosticFacts facts;
        facts.transport = QStringLiteral("quic");
        trace->recordStage(DiagnosticStage::quic, DiagnosticOutcome::started, facts);
    }
    // exchangeOnce writes this through a pointer into this frame, which stays alive while it
    // awaits, so the value is still right when the exchange throws.
    bool requestStarted = false;
    std::variant<TransportResponse, Http3Failure> outcome;
    try {
        auto exchanging = exchangeOnce(request, timeout, cancel, trace, m_options, &requestStarted);
        outcome = co_await std::move(exchanging);
    } catch (...) {
        outcome = h3Failure(QStringLiteral("native_failed"), requestStarted);
    }
    if (auto *failure = std::get_if<Http3Failure>(&outcome)) {
        // An error caused by the cancel becomes a cancellation, which recordQuicError ignores;
        // otherwise a user's cancel could start a cooldown.
        if (cancel && cancel->isCancelled() && !failure->cancelled)
            *failure = h3Failure(QStringLiteral("cancelled"), requestStarted, true);
        recordFailureEvent(trace, *failure, (clock.now() - started).count());
    }
    co_return outcome;
}

std::shared_ptr<Http3Path> sharedHttp3Path()
{
    static const std::shared_ptr<Http3Path> path = std::make_shared<NativeHttp3Path>(NativeHttp3Path::Options());
    return path;
}

QCoro::Task<std::variant<TransportResponse, Http3Failure>>
sendOverHttp3(Http3Path &path, std::shared_ptr<Http3Decision> decision, const TransportRequest &request,
              std::chrono::milliseconds timeout, std::shared_ptr<CancelToken> cancel,
              std::shared_ptr<ConnectionAttemptTrace> trace)
{
    // The plug-in's own answer limit, whatever the TCP path would read.
    TransportRequest quic = request;
    quic.maxResponseBytes = kHttp3AnswerMaxBytes;
    // send takes the request by reference, so the copy has to stay in this frame until the task
    // has finished.
    auto sending = path.send(quic, timeout, cancel, trace);
    auto outcome = co_await std::move(sending);
    // Any complete response counts, whatever its HTTP status: a 500 still shows that QUIC reaches
    // the origin.
    if (std::holds_alternative<TransportResponse>(outcome))
        path.registry().recordSuccess(decision);
    else
        path.registry().recordQuicError(decision, std::get<Http3Failure>(outcome));
    co_return outcome;
}

QCoro::Task<bool> probeHttp3(Http3Path &path, ControlPlaneEndpoint endpoint, HttpHeaderList triggerHeaders,
                             std::shared_ptr<CancelToken> cancel, TimerSource *timers, DiagnosticsRecorder *recorder)
{
    TimerSource &clock = timers ? *timers : TimerSource::current();
    const QString platform = firstHeaderText(triggerHeaders, "x-client-platform");
    const QString arch = firstHeaderText(triggerHeaders, "x-client-arch");
    const QString version = firstHeaderText(triggerHeaders, "x-client-version");
    // The platforms and processors a client may name; this build names "linux" and "armv7" too.
    static const QStringList platforms = {"windows", "android", "ios", "macos", "linux"};
    static const QStringList arches = {"arm64", "x86_64", "x64", "arm", "armeabi-v7a", "armv7"};
    // Two to four number groups and an optional suffix: "1.4" and "2.10.3-beta.1" match, "7" and
    // "1.2.3.4.5" do not.
    static const QRegularExpression versionPattern(QStringLiteral("^\\d+(?:\\.\\d+){1,3}(?:[-+][0-9A-Za-z.-]+)?$"));
    // Returns without sending anything. runHttp3Probe treats this false like any other probe that
    // proved nothing, so the cooldown starts again.
    if (!isStructurallyValid(endpoint) || !platforms.contains(platform) || !arches.contains(arch)
        || version.size() > 40 || !versionPattern.match(version).hasMatch())
        co_return false;
    QString base = endpoint.baseUrl.toString();
    // Avoids a double slash: a base path of "/v1/" becomes "/v1/client/bootstrap".
    base.remove(QRegularExpression(QStringLiteral("/+$")));

    ConnectionAttemptTrace::Identity identity;
    identity.operation = DiagnosticOperation::bootstrap;
    identity.endpointSource = QStringLiteral("built_in");
    identity.requestId = generateUuidV4();
    DiagnosticsRecorder &events = recorder ? *recorder : DiagnosticsRecorder::shared();
    // The probe gets an attempt trace of its own, so its stages do not mix with those of the
    // request that triggered it.
    auto trace = std::make_shared<ConnectionAttemptTrace>(identity, events, timers);
    DiagnosticFacts facts;
    facts.transport = QStringLiteral("quic");
    facts.transportSelection = QStringLiteral("h3_probe");
    trace->recordStage(DiagnosticStage::transport, DiagnosticOutcome::started, facts);

    TransportRequest request;
    request.method = "POST";
    request.url = QUrl(base + QStringLiteral("/client/bootstrap"));
    request.headers = {{"content-type", "application/json"},
                       {"x-client-platform", platform.toUtf8()},
                       {"x-client-arch", arch.toUtf8()},
                       {"x-client-version", version.toUtf8()}};
    request.body = QJsonDocument(QJsonObject{{"platform", platform}, {"arch", arch}, {"app_version", version}})
                       .toJson(QJsonDocument::Compact);
    request.endpoint = endpoint;
    request.maxResponseBytes = kProbeMaxBytes;

    struct State {
        std::optional<std::variant<TransportResponse, Http3Failure>> outcome;
        std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
    };
    auto state = std::make_shared<State>();
    // The probe's own token: the 4.5 s limit stops the native request as the caller's cancel does.
    auto stop = std::make_shared<CancelToken>();
    if (cancel)
        QObject::connect(cancel.get(), &CancelToken::cancelled, stop.get(), &CancelToken::cancel);
    // NativeHttp3Path::send copies the request into its exchange before it first suspends, so that
    // exchange can run on after the deadline below has ended this coroutine.
    auto sending = path.send(request, kProbeTimeout, stop, trace);
    [](QCoro::Task<std::variant<TransportResponse, Http3Failure>> task, std::shared_ptr<State> st) -> QCoro::Task<> {
        st->outcome = co_await std::move(task);
        st->done->complete();
    }(std::move(sending), state);
    auto waiting = waitOnClock(state->done, kProbeLimit, clock);
    const bool finished = co_await std::move(waiting);
    if (!finished) {
        // Stops the native request before leaving. The detached coroutine then finishes by itself,
        // and its outcome stays in the shared state unread.
        stop->cancel();
        trace->close(DiagnosticFailureKind::receiveTimeout);
        throw TransportError(TransportError::Kind::receiveTimeout, QStringLiteral("h3_probe_deadline"));
    }
    trace->close();
    // The caller's cancel leaves as an exception, so that runHttp3Probe can tell it from an origin
    // that failed the probe.
    if (cancel && cancel->isCancelled())
        throw TransportError(TransportError::Kind::cancelled, QStringLiteral("cancelled"));
    const auto *response = std::get_if<TransportResponse>(&*state->outcome);
    if (!response || response->status != 200 || response->body.size() > kProbeMaxBytes)
        co_return false;
    // Only a client configuration the bootstrap call itself would accept
    // proves that the origin answers correctly over QUIC.
    try {
        const Json answer = parseJson(response->body);
        if (!answer.is_object())
            co_return false;
        (void)ClientConfigRecord::fromJson(answer, QDateTime::currentDateTimeUtc(), std::nullopt);
    } catch (const DecodeError &) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> runHttp3Probe(Http3Path &path, std::shared_ptr<Http3Decision> decision,
                                const TransportRequest &trigger, std::shared_ptr<CancelToken> cancel,
                                std::shared_ptr<ConnectionAttemptTrace> trace, TimerSource *timers)
{
    Http3Registry &registry = path.registry();
    bool recovered = false;
    bool wasCancelled = false;
    std::exception_ptr error;
    // A trigger without an endpoint cannot be probed; nothing is sent and the decision counts as a
    // failed probe.
    if (trigger.endpoint) {
        try {
            auto probing = probeHttp3(path, *trigger.endpoint, trigger.headers, cancel, timers);
            recovered = co_await std::move(probing);
        } catch (const TransportError &e) {
            // A cancel is turned into a plain false and the caller tests its token again. Other
            // transport errors are kept until the registry has been updated and are then thrown
            // on.
            wasCancelled = e.kind() == TransportError::Kind::cancelled;
            if (!wasCancelled)
                error = std::current_exception();
        }
    }
    // recordSuccess refuses a stale decision, so a probe that succeeded while the network changed
    // does not count as recovery.
    if (recovered && registry.recordSuccess(decision)) {
        if (trace) {
            DiagnosticFacts facts;
            facts.transport = QStringLiteral("quic");
            facts.transportSelection = QStringLiteral("h3_probe_recovered");
            trace->recordStage(DiagnosticStage::transport, DiagnosticOutcome::succeeded, facts);
        }
        registry.release(decision);
        co_return true;
    }
    // A cancelled probe says nothing about the origin, so the cooldown is not extended.
    if (!wasCancelled)
        registry.probeFailed(decision);
    registry.release(decision);
    if (error)
        std::rethrow_exception(error);
    co_return false;
}

} // namespace qv
