/*
 * Turns what happens during cloud calls into JSON events and keeps a bounded history of them.
 * DiagnosticsRecorder filters the given facts in buildEvent, then record() files the event in the
 * overall history, in the open records of its operation and, for discovery, in a summary by code.
 * runOperation brackets a body with a started and an ending event under one operation number,
 * which nested work picks up through a thread-local set by OperationScope. ConnectionAttemptTrace
 * sits in front of the recorder for one attempt: it times the stage under way, adds the attempt's
 * identity and refuses further connection stages once closed.
 */
#include "cloud/diagnostics.h"

#include "cloud/control_endpoint.h"
#include "cloud/managed_failure_report.h"
#include "model/timer_source.h"

#include <QRegularExpression>

#include <algorithm>

#include <array>

namespace qv {

namespace {
// Looks a name up by the enumerator's number, so each table below has to list its names in the
// enum's order. A number outside the table gives an empty string instead of reading past the end.
template <size_t N>
QString nameAt(const std::array<const char *, N> &names, int index)
{
    return index >= 0 && size_t(index) < N ? QString::fromLatin1(names[size_t(index)]) : QString();
}

// A code missing from this list is left out of the event, and record() then files no summary entry
// for it; a new discovery code has to be added here to show up at all.
const QStringList &discoveryCodes()
{
    static const QStringList codes = {
        "manifest_imported", "manifest_rollback", "manifest_version_conflict", "manifest_dns_policy",
        "manifest_cached_fallback", "manifest_fetch_failed", "manifest_too_large", "manifest_format",
        "manifest_unknown_key", "manifest_bad_signature", "manifest_audience", "manifest_version",
        "manifest_validity", "manifest_expired", "manifest_count", "manifest_endpoint", "manifest_source",
        "manifest_invalid", "manifest_time", "manifest_http", "manifest_cache_verified",
        "manifest_cache_unavailable", "manifest_unchanged", "manifest_activated", "manifest_cache_write",
        "manifest_no_acceptable_update"};
    return codes;
}

const QStringList &transportErrorCodes()
{
    static const QStringList codes = {"native_unavailable", "native_busy", "native_failed", "dns_failed",
                                      "cancelled", "certificate_rejected", "quic_transport_error",
                                      "quic_application_error", "quic_timeout", "response_timeout",
                                      "quic_network_error", "http3_protocol_error", "body_limit",
                                      "invalid_request"};
    return codes;
}

const QStringList &quicReasonCodes()
{
    static const QStringList codes = {"ack_unsent_packet", "reserved_bits", "unexpected_path_response",
                                      "connection_id", "key_update", "flow_control", "stream_limit", "final_size",
                                      "transport_parameters", "unexpected_handshake_done", "unexpected_new_token",
                                      "not_provided", "unclassified"};
    return codes;
}

const QStringList &networkErrorClasses()
{
    static const QStringList classes = {"tls_handshake_or_certificate", "dns_lookup", "connection_refused",
                                        "network_unreachable", "connection_reset", "socket_timeout",
                                        "socket_other", "timeout"};
    return classes;
}

// A text fact is kept only when it is one of its vocabulary's words.
void putWord(Json &event, const char *key, const std::optional<QString> &value, const QStringList &allowed)
{
    if (value && allowed.contains(*value))
        event[key] = value->toStdString();
}

void putUuid(Json &event, const char *key, const std::optional<QString> &value)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    if (value && uuid.match(*value).hasMatch())
        event[key] = value->toStdString();
}

template <class T>
void put(Json &event, const char *key, const std::optional<T> &value)
{
    if (value)
        event[key] = *value;
}

// A fact of one of the fixed vocabularies, by its name.
template <class E>
void putName(Json &event, const char *key, const std::optional<E> &value)
{
    if (value)
        event[key] = diagnosticName(*value).toStdString();
}

void putNonNegative(Json &event, const char *key, const std::optional<qint64> &value)
{
    if (value && *value >= 0)
        event[key] = *value;
}

QString classifyV4(quint32 a)
{
    if (isInIpv4Network(a, 0x7F000000, 8))
        return QStringLiteral("loopback");
    if (a == 0)
        return QStringLiteral("unspecified");
    if (isInIpv4Network(a, 0xA9FE0000, 16))
        return QStringLiteral("link_local");
    if (isInIpv4Network(a, 0xE0000000, 4))
        return QStringLiteral("multicast");
    if (isInIpv4Network(a, 0x0A000000, 8) || isInIpv4Network(a, 0xAC100000, 12)
        || isInIpv4Network(a, 0xC0A80000, 16))
        return QStringLiteral("private");
    if (isInIpv4Network(a, 0xC6120000, 15))
        return QStringLiteral("benchmark_fake_ip_range");
    if (isInIpv4Network(a, 0x64400000, 10))
        return QStringLiteral("shared_address_space");
    return QStringLiteral("other_ipv4");
}
} // namespace

QString diagnosticName(DiagnosticOperation value)
{
    static constexpr std::array<const char *, 8> names{"login",     "refresh", "logout",    "bootstrap",
                                                       "sync",      "restore", "discovery", "other"};
    return nameAt(names, int(value));
}

QString diagnosticName(DiagnosticStage value)
{
    static constexpr std::array<const char *, 26> names{
        "operation", "context",    "http",      "decode",   "credentials", "prepare",         "compile",
        "render",    "cacheStage", "candidateRead", "validation", "baseline", "coreLoad",     "selection",
        "plaintextCleanup", "cachePreflight", "cacheCommit", "rollback", "projection", "proxyResolution",
        "manifest",  "dns",        "tcp",       "tls",      "quic",        "transport"};
    return nameAt(names, int(value));
}

QString diagnosticName(DiagnosticOutcome value)
{
    static constexpr std::array<const char *, 5> names{"started", "succeeded", "failed", "unavailable",
                                                       "cancelled"};
    return nameAt(names, int(value));
}

QString diagnosticName(DiagnosticFailureKind value)
{
    static constexpr std::array<const char *, 7> names{"connectTimeout",    "sendTimeout", "receiveTimeout",
                                                       "requestDeadline",   "discoveryDeadline", "cancelled",
                                                       "connectionTaskCancelled"};
    return nameAt(names, int(value));
}

QString diagnosticName(CertificateObservation value)
{
    static constexpr std::array<const char *, 3> names{"unknown", "rejected", "verified"};
    return nameAt(names, int(value));
}

QString diagnosticName(DiagnosticRoute value)
{
    static constexpr std::array<const char *, 2> names{"direct", "explicitProxy"};
    return nameAt(names, int(value));
}

QString classifyAddress(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return classifyV4(address.toIPv4Address());
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return QStringLiteral("other"); // an unexpected family is a fact like any other, not a fault
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    bool mapped = bytes[10] == 0xFF && bytes[11] == 0xFF;
    bool allZero = true;
    for (int i = 0; i < 16; ++i) {
        if (i < 10 && bytes[i] != 0)
            mapped = false;
        if (bytes[i] != 0)
            allZero = false;
    }
    if (mapped)
        return classifyV4(quint32(bytes[12]) << 24 | quint32(bytes[13]) << 16 | quint32(bytes[14]) << 8
                          | quint32(bytes[15]));
    if (address.isLoopback())
        return QStringLiteral("loopback");
    if (allZero)
        return QStringLiteral("unspecified");
    // Compares the first ten bits, fe80::/10: febf:: matches since 0xBF & 0xC0 is 0x80, while
    // fec0:: leaves 0xC0 and goes on to the later tests.
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80)
        return QStringLiteral("link_local");
    if (bytes[0] == 0xFF)
        return QStringLiteral("multicast");
    if ((bytes[0] & 0xFE) == 0xFC)
        return QStringLiteral("private");
    if ((bytes[0] & 0xE0) == 0x20)
        return QStringLiteral("global_unicast_ipv6");
    return QStringLiteral("other_ipv6");
}

QString addressText(const QHostAddress &address)
{
    QHostAddress bare = address;
    bare.setScopeId(QString()); // a scope names an interface, which is not the address
    return bare.toString();
}

// Takes the numbers of several systems at once, because each numbers its socket faults its own
// way: connection refused is 10061 in Winsock, 111 on Linux and 61 on macOS. No code and an
// unlisted code both give `socket_other`. The words returned are all in networkErrorClasses(), so
// they pass buildEvent's filter.
QString classifySocketErrorCode(std::optional<int> osCode)
{
    if (!osCode)
        return QStringLiteral("socket_other");
    switch (*osCode) {
    case 11001: case 11002: case 11003: case 11004: case -2: case -3: case 8:
        return QStringLiteral("dns_lookup");
    case 10061: case 1225: case 111: case 61:
        return QStringLiteral("connection_refused");
    case 10051: case 10065: case 101: case 113:
        return QStringLiteral("network_unreachable");
    case 10054: case 104: case 54:
        return QStringLiteral("connection_reset");
    case 10060: case 110: case 60:
        return QStringLiteral("socket_timeout");
    default:
        return QStringLiteral("socket_other");
    }
}

Json DiagnosticOperationRecord::toJson() const
{
    Json json = Json::object();
    json["operation"] = diagnosticName(operation).toStdString();
    json["operation_number"] = operationNumber;
    json["completed"] = completed;
    // True only for a finished operation that lost nothing to the per-operation limit; a completed
    // record with dropped events is missing its oldest ones.
    json["complete_history"] = completed && droppedEvents == 0;
    json["dropped_events"] = droppedEvents;
    Json list = Json::array();
    for (const auto &event : events)
        list.push_back(event);
    json["events"] = std::move(list);
    return json;
}

DiagnosticsRecorder::DiagnosticsRecorder(TimerSource *timers)
    : m_timers(timers), m_sessionStarted((timers ? *timers : TimerSource::current()).nowUtc())
{
}

DiagnosticsRecorder &DiagnosticsRecorder::shared()
{
    static DiagnosticsRecorder recorder;
    return recorder;
}

// The pointer leads into the record vector: the next new kind of operation may move it, and a new
// operation of the same kind overwrites what it points to. Use it at once or copy the record.
const DiagnosticOperationRecord *DiagnosticsRecorder::latestOperation(DiagnosticOperation op) const
{
    for (const auto &[kind, record] : m_latestOperations)
        if (kind == op)
            return &record;
    return nullptr;
}

// An absent fact, or one its filter refuses, simply leaves its key out. Sequence, time, operation,
// operation number, stage and outcome are there in each event, the number as null when unknown.
// Each call uses up a sequence number.
Json DiagnosticsRecorder::buildEvent(DiagnosticOperation operation, DiagnosticStage stage, DiagnosticOutcome outcome,
                                     const DiagnosticFacts &f)
{
    static const QStringList endpointSources{QStringLiteral("built_in"), QStringLiteral("verified_manifest")};
    static const QStringList tlsIdentities{QStringLiteral("domain"), QStringLiteral("ip_identity")};
    static const QStringList resolverSources{QStringLiteral("doh"), QStringLiteral("system"),
                                             QStringLiteral("verified_cache")};
    static const QStringList transports{QStringLiteral("quic"), QStringLiteral("tcp")};
    static const QStringList httpProtocols{QStringLiteral("h3"), QStringLiteral("http/1.1")};
    static const QStringList nativeImplementations{QStringLiteral("quic_deadline_v2")};
    static const QStringList transportSelections{QStringLiteral("h3_cooldown"), QStringLiteral("h3_probe"),
                                                 QStringLiteral("h3_probe_recovered"),
                                                 QStringLiteral("tcp_unavailable_probe")};
    const TimerSource &timers = m_timers ? *m_timers : TimerSource::current();

    std::optional<DiagnosticFailureReport> report = f.failureReport;
    if (!report && f.error)
        report = diagnosticFailureReport(f.error);
    Json event = Json::object();
    event["sequence"] = ++m_sequence;
    event["time_utc"] = timers.nowUtc().toUTC().toString(Qt::ISODateWithMs).toStdString();
    event["operation"] = diagnosticName(operation).toStdString();
    event["operation_number"] = f.operationNumber ? Json(*f.operationNumber) : Json(nullptr);
    event["stage"] = diagnosticName(stage).toStdString();
    event["outcome"] = diagnosticName(outcome).toStdString();
    if (report && report->nodeCompilation && report->nodeCompilation->is_object())
        event["node_compilation"] = *report->nodeCompilation;
    put(event, "elapsed_ms", f.elapsedMs);
    putNonNegative(event, "manifest_version", f.manifestVersion);
    putWord(event, "endpoint_source", f.endpointSource, endpointSources);
    putWord(event, "discovery_code", f.discoveryCode, discoveryCodes());
    if (f.resolvedAddresses) {
        Json texts = Json::array();
        Json classes = Json::array();
        for (const auto &address : f.resolvedAddresses->mid(0, 4)) {
            texts.push_back(addressText(address).toStdString());
            classes.push_back(classifyAddress(address).toStdString());
        }
        event["resolved_addresses"] = std::move(texts);
        event["resolved_address_classes"] = std::move(classes);
    }
    if (f.peerAddress) {
        event["peer_address"] = addressText(*f.peerAddress).toStdString();
        event["peer_address_class"] = classifyAddress(*f.peerAddress).toStdString();
    }
    putWord(event, "tls_identity", f.tlsIdentity, tlsIdentities);
    put(event, "certificate_received", f.certificateReceived);
    put(event, "connection_reused", f.connectionReused);
    putName(event, "failure_phase", f.failurePhase);
    putName(event, "failure_kind", f.failureKind);
    put(event, "phase_elapsed_ms", f.phaseElapsedMs);
    put(event, "timeout_ms", f.timeoutMs);
    putName(event, "certificate_observation", f.certificateObservation);
    put(event, "address_attempt", f.addressAttempt);
    put(event, "manifest_usable", f.manifestUsable);
    putWord(event, "resolver_source", f.resolverSource, resolverSources);
    put(event, "resolver_attempt", f.resolverAttempt);
    if (f.resolverAddress)
        event["resolver_address"] = addressText(*f.resolverAddress).toStdString();
    put(event, "dns_ttl_seconds", f.dnsTtlSeconds);
    putWord(event, "transport", f.transport, transports);
    putWord(event, "http_protocol", f.httpProtocol, httpProtocols);
    putWord(event, "transport_error", f.transportError, transportErrorCodes());
    putNonNegative(event, "quic_error_code", f.quicErrorCode);
    if (f.quicErrorRemote)
        event["quic_error_origin"] = *f.quicErrorRemote ? "remote" : "local";
    putNonNegative(event, "quic_frame_type", f.quicFrameType);
    putWord(event, "quic_reason", f.quicReason, quicReasonCodes());
    put(event, "request_started", f.requestStarted);
    putWord(event, "native_implementation", f.nativeImplementation, nativeImplementations);
    // A budget outside 1 to 2000 ms is left out, not clamped: 2000 is recorded, 2001 is not.
    if (f.connectBudgetMs && *f.connectBudgetMs >= 1 && *f.connectBudgetMs <= 2000)
        event["connect_budget_ms"] = *f.connectBudgetMs;
    put(event, "native_cleanup_pending", f.nativeCleanupPending);
    put(event, "transport_fallback", f.transportFallback);
    putWord(event, "transport_selection", f.transportSelection, transportSelections);
    put(event, "endpoint_slot", f.endpointSlot);
    put(event, "attempt", f.attempt);
    put(event, "http_status", f.httpStatus);
    putUuid(event, "request_id", f.requestId);
    putUuid(event, "server_request_id", f.serverRequestId);
    putUuid(event, "sync_request_id", f.syncRequestId);
    putName(event, "route", f.route);
    put(event, "retrying", f.retrying);
    put(event, "baseline_present", f.baselinePresent);
    put(event, "response_accepted", f.responseAccepted);
    if (report) {
        event["error_code"] = report->code.toStdString();
        if (report->requestId)
            event["error_request_id"] = report->requestId->toStdString();
        put(event, "error_http_status", report->httpStatus);
    }
    putWord(event, "network_error", f.networkError, networkErrorClasses());
    static const QStringList tlsSources{QStringLiteral("handshake_exception"), QStringLiteral("certificate_exception"),
                                        QStringLiteral("tls_exception"), QStringLiteral("http_client_certificate_rejection")};
    static const QRegularExpression word(QStringLiteral("^[a-z_]{1,64}$"));
    putWord(event, "tls_source", f.tlsSource, tlsSources);
    if (f.tlsReason && word.match(*f.tlsReason).hasMatch())
        event["tls_reason"] = f.tlsReason->toStdString();
    if (f.tlsVerification && word.match(*f.tlsVerification).hasMatch())
        event["tls_verification"] = f.tlsVerification->toStdString();
    put(event, "tls_os_code", f.tlsOsCode);
    put(event, "socket_os_code", f.socketOsCode);
    return event;
}

// Hands the classification to classifySyncFailure and passes its result on by position, so the
// order here has to match DiagnosticFailureReport. The node statistics end up as
// `node_compilation` in the event.
DiagnosticFailureReport diagnosticFailureReport(const std::exception_ptr &error, const std::optional<QString> &syncRequestId)
{
    const SyncFailureReport r = classifySyncFailure(error, syncRequestId);
    return DiagnosticFailureReport{r.code, r.requestId, r.httpStatus, r.nodeStats};
}

namespace {
thread_local std::optional<qint64> t_currentOperation;
} // namespace

// Remembers the number in force before replacing it, so scopes nest: inside 5, a scope of 7 makes
// currentOperation() answer 7, and 5 again once it ends. Scopes on a thread have to end in reverse
// order of opening, or an old number comes back. Passing none hides the outer number for the
// scope's lifetime.
OperationScope::OperationScope(std::optional<qint64> number) : m_previous(t_currentOperation)
{
    t_currentOperation = number;
}

OperationScope::~OperationScope() { t_currentOperation = m_previous; }

std::optional<qint64> DiagnosticsRecorder::currentOperation() { return t_currentOperation; }

void DiagnosticsRecorder::record(DiagnosticOperation operation, DiagnosticStage stage, DiagnosticOutcome outcome,
                                 const DiagnosticFacts &given)
{
    DiagnosticFacts scoped;
    // An explicit number in the facts wins; otherwise the event takes the current scope's, on a
    // copy of the facts.
    const bool adopt = !given.operationNumber && t_currentOperation;
    if (adopt) {
        scoped = given;
        scoped.operationNumber = t_currentOperation;
    }
    const DiagnosticFacts &facts = adopt ? scoped : given;
    Json event = buildEvent(operation, stage, outcome, facts);
    // Room is made before adding: at the limit the oldest event goes and is counted, so the
    // history holds at most the latest kCapacity events.
    if (qsizetype(m_events.size()) >= kCapacity) {
        m_events.pop_front();
        ++m_droppedEvents;
    }
    m_events.push_back(event);
    if (facts.operationNumber) {
        // No early exit, since nested operations share a number: a sync run inside login 3 has its
        // own record numbered 3, and its events belong in both. A completed record takes nothing
        // more.
        for (auto &[kind, record] : m_latestOperations) {
            if (record.operationNumber != *facts.operationNumber || record.completed)
                continue;
            if (qsizetype(record.events.size()) >= kOperationCapacity) {
                record.events.pop_front();
                ++record.droppedEvents;
            }
            record.events.push_back(event);
        }
    }
    // Tests the built event, not the facts, because buildEvent may have dropped an unlisted code.
    // A later event with the same code replaces the earlier one.
    if (operation == DiagnosticOperation::discovery && event.contains("discovery_code"))
        m_discoverySummary[toQString(event["discovery_code"].get<std::string>())] = event;
}

// Runs `body` under an operation number and records how it ended: true as succeeded, false or an
// exception as failed, the exception then going on to the caller. The number is the given
// enclosing one, else the current scope's, else a new one.
QCoro::Task<bool> DiagnosticsRecorder::runOperation(DiagnosticOperation operation, DiagnosticStage stage,
                                                    std::function<QCoro::Task<bool>(qint64)> body,
                                                    std::optional<qint64> enclosing)
{
    if (!enclosing)
        enclosing = t_currentOperation;
    const qint64 number = enclosing ? *enclosing : ++m_operationCounter;
    auto fresh = [&] {
        DiagnosticOperationRecord r;
        r.operationNumber = number;
        r.operation = operation;
        return r;
    };
    DiagnosticOperationRecord *created = nullptr;
    // Only a whole login or sync gets a record of its own; a single stage within it just adds
    // events.
    if (stage == DiagnosticStage::operation
        && (operation == DiagnosticOperation::login || operation == DiagnosticOperation::sync)) {
        auto found = std::find_if(m_latestOperations.begin(), m_latestOperations.end(),
                                  [&](const auto &entry) { return entry.first == operation; });
        if (found == m_latestOperations.end()) {
            m_latestOperations.emplace_back(operation, fresh());
            created = &m_latestOperations.back().second;
        } else if (found->second.operationNumber != number) {
            // A later operation takes over its kind's slot, so there is at most one record for
            // each kind. With an equal number the run is nested in the one that made the record
            // and leaves it alone.
            found->second = fresh();
            created = &found->second;
        }
    }
    // Records live in a vector that may grow while the body runs; find the
    // created one again by its number afterwards.
    const bool createdRecord = created != nullptr;
    // Only the run that made the record may close it; a nested run with the same number would
    // otherwise shut out the rest of the outer run's events. If a newer operation has taken the
    // slot meanwhile, the number no longer matches and nothing is marked.
    auto complete = [this, operation, number, createdRecord] {
        if (!createdRecord)
            return;
        for (auto &[kind, record] : m_latestOperations)
            if (kind == operation && record.operationNumber == number)
                record.completed = true;
    };
    const TimerSource &timers = m_timers ? *m_timers : TimerSource::current();
    const auto started = timers.now();
    DiagnosticFacts startFacts;
    startFacts.operationNumber = number;
    record(operation, stage, DiagnosticOutcome::started, startFacts);
    bool result = false;
    try {
        auto running = inOperation(number, [&body, number] { return body(number); });
        result = co_await std::move(running);
    } catch (...) {
        DiagnosticFacts failed;
        failed.operationNumber = number;
        failed.elapsedMs = (timers.now() - started).count();
        failed.error = std::current_exception();
        record(operation, stage, DiagnosticOutcome::failed, failed);
        // Must follow the failed event: record() skips completed records, so closing first would
        // leave the record without its ending.
        complete();
        throw;
    }
    DiagnosticFacts ended;
    ended.operationNumber = number;
    ended.elapsedMs = (timers.now() - started).count();
    record(operation, stage, result ? DiagnosticOutcome::succeeded : DiagnosticOutcome::failed, ended);
    complete();
    co_return result;
}

ConnectionAttemptTrace::ConnectionAttemptTrace(Identity identity, DiagnosticsRecorder &recorder, TimerSource *timers)
    : m_id(std::move(identity)), m_recorder(recorder), m_timers(timers)
{
}

namespace {
// quic is not among them: its started event does not start the clock and its failure does not
// close the trace, so quic relies on beginStage() and close().
bool isConnectionStage(DiagnosticStage stage)
{
    return stage == DiagnosticStage::dns || stage == DiagnosticStage::tcp || stage == DiagnosticStage::tls;
}
} // namespace

// Restarts the clock and drops a frozen time, so the elapsed time is that of the latest stage
// alone. After closing it does nothing, which keeps the stage that ended the trace as the failure
// phase of later events.
void ConnectionAttemptTrace::beginStage(DiagnosticStage stage)
{
    if (m_closed)
        return;
    const TimerSource &timers = m_timers ? *m_timers : TimerSource::current();
    m_frozenElapsedMs.reset();
    m_stage = stage;
    m_stageStartMs = timers.now().count();
}

// A frozen time wins over the running clock. There is none before the first stage; a stage begun
// at 1000 and asked about at 1350 gives 350.
std::optional<qint64> ConnectionAttemptTrace::stageElapsedMs() const
{
    if (!m_stage)
        return std::nullopt;
    if (m_frozenElapsedMs)
        return m_frozenElapsedMs;
    if (!m_stageStartMs)
        return std::nullopt;
    const TimerSource &timers = m_timers ? *m_timers : TimerSource::current();
    return timers.now().count() - *m_stageStartMs;
}

// First learns from the facts what later events may need, then stamps the attempt's identity over
// them and passes the event on. Connection stages are ignored once the trace is closed; http, quic
// and others still get through.
void ConnectionAttemptTrace::recordStage(DiagnosticStage stage, DiagnosticOutcome outcome, DiagnosticFacts facts)
{
    const bool connection = isConnectionStage(stage);
    if (connection && m_closed)
        return;
    // An event with an address or resolver attempt tells of one candidate, so it neither starts
    // the stage's clock nor ends the trace: one address may fail while another still connects.
    const bool perAddress = facts.addressAttempt || facts.resolverAttempt;
    if (connection && outcome == DiagnosticOutcome::started && !perAddress)
        beginStage(stage);
    // A candidate's address is not remembered, because a tls event without a peer address of its
    // own is filled in from here.
    if (facts.peerAddress && !facts.addressAttempt)
        m_peerAddress = facts.peerAddress;
    if (facts.tlsIdentity)
        m_tlsIdentity = facts.tlsIdentity;
    if (facts.certificateObservation && !facts.addressAttempt)
        m_certificate = *facts.certificateObservation;
    if (facts.transport)
        m_transport = facts.transport;
    if (facts.httpProtocol)
        m_httpProtocol = facts.httpProtocol;
    const bool terminal = outcome == DiagnosticOutcome::failed || outcome == DiagnosticOutcome::cancelled;

    facts.route = m_route;
    facts.endpointSlot = m_id.endpointPosition;
    facts.attempt = m_id.attempt;
    facts.requestId = m_id.requestId;
    facts.manifestVersion = m_id.manifestVersion;
    facts.endpointSource = m_id.endpointSource;
    facts.operationNumber = m_id.operationNumber;
    if (stage == DiagnosticStage::tls && !facts.peerAddress)
        facts.peerAddress = m_peerAddress;
    if (stage == DiagnosticStage::tls && !facts.tlsIdentity)
        facts.tlsIdentity = m_tlsIdentity;
    if (stage == DiagnosticStage::tls || stage == DiagnosticStage::quic) {
        if (!facts.certificateObservation)
            facts.certificateObservation = m_certificate;
    } else {
        // The observation is reported with tls and quic only. One given with another stage may
        // still have been remembered above and show on a later tls or quic event.
        facts.certificateObservation.reset();
    }
    if (terminal) {
        // The phase is the stage under way, which may differ from the one recorded: an http
        // failure while tls is running is reported with failure phase tls. A single candidate's
        // failure uses its own stage and its own elapsed time.
        facts.failurePhase = perAddress ? std::optional(stage) : m_stage;
        facts.phaseElapsedMs = perAddress ? facts.elapsedMs : stageElapsedMs();
    } else {
        facts.failurePhase.reset();
        facts.phaseElapsedMs.reset();
    }
    // A status in the given facts is discarded; the trace's own is used, and on http events only.
    facts.httpStatus = stage == DiagnosticStage::http ? m_httpStatus : std::nullopt;
    if (!facts.transport)
        facts.transport = m_transport;
    if (!facts.httpProtocol)
        facts.httpProtocol = m_httpProtocol;
    m_recorder.record(m_id.operation, stage, outcome, facts);
    if (connection && terminal && !perAddress) {
        // The time is frozen so that a later http failure still reports how long the failed stage
        // took, not the time since it began.
        m_frozenElapsedMs = stageElapsedMs();
        m_closed = true;
    }
}

void ConnectionAttemptTrace::close(std::optional<DiagnosticFailureKind> reason)
{
    if (m_closed)
        return;
    // A stage that succeeded stays in m_stage until another begins, so the step after the
    // connection has to call beginStage() first; otherwise closing records that stage as
    // cancelled.
    if (m_stage && (isConnectionStage(*m_stage) || *m_stage == DiagnosticStage::quic)) {
        DiagnosticFacts facts;
        facts.failureKind = reason;
        facts.elapsedMs = stageElapsedMs();
        recordStage(*m_stage, DiagnosticOutcome::cancelled, facts);
    }
    // Needed for quic, or when no connection stage was under way, as recordStage() has not closed
    // the trace then. After dns, tcp or tls this changes nothing, the time being frozen already.
    m_frozenElapsedMs = stageElapsedMs();
    m_closed = true;
}

} // namespace qv
