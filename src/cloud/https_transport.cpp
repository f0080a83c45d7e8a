/*
 * Carries out one control-plane request, over HTTP/3 if the registry grants it and otherwise as
 * HTTP/1.1 on a verified TLS socket. fetch sets the order: the QUIC decision with its probe, then
 * overTcp, then one forced QUIC probe if TCP could not connect. overTcp takes a pooled socket or
 * opens one by an address race or through a proxy, and exchangeOn writes the request and collects
 * the answer. Sockets, timers and cancel tokens compete to complete a OneShot, and handlers test
 * it first so that the earliest outcome stands. Ownership of the socket moves from connection to
 * exchange and, if the answer left it reusable, on to the pool. exchangeDirect does one connect
 * and exchange under a total limit, without QUIC or pool.
 */
#include "cloud/https_transport.h"

#include "cloud/http3_transport.h"

#include "cloud/clock_wait.h"
#include "cloud/cloud_errors.h"
#include "cloud/diagnostics.h"
#include "cloud/doh_resolver.h"
#include "cloud/transport_diagnostics.h"
#include "model/one_shot.h"
#include "model/timer_source.h"
#include "net/http_client.h" // CancelToken

#include <QNetworkProxy>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
#include <deque>
#include <vector>

namespace qv {

using namespace std::chrono_literals;

namespace {
constexpr qint64 kMaxRequestBody = 1024 * 1024;
constexpr auto kAddressStagger = 200ms;
// Addresses of a batch beyond this number are not tried: a batch of five starts at most its first
// two.
constexpr int kAddressesPerBatch = 2;
// Counted over all batches of one race, not for each batch.
constexpr int kMaxAddresses = 16;
constexpr auto kHttp3Timeout = 15000ms;
constexpr qint64 kMaxResponseHead = 64 * 1024;

// Signals are cut first so that abort does not call handlers whose objects may be gone. Deletion
// is deferred because the socket may be released from inside one of its own signals.
struct SocketDeleter {
    void operator()(QSslSocket *socket) const
    {
        if (socket) {
            socket->disconnect();
            socket->abort();
            socket->deleteLater();
        }
    }
};
using SocketPtr = std::unique_ptr<QSslSocket, SocketDeleter>;

// The cause set here steers the fallback: a socket cause before the request started allows a
// forced QUIC probe, while tls and certificate causes mark a failure before the request. The
// numeric codes are fixed for each case, not read from the system.
TransportError socketFailure(QAbstractSocket::SocketError error, bool certificateRejected, const QString &detail)
{
    using E = QAbstractSocket::SocketError;
    using C = TransportError::Cause;
    using K = TransportError::Kind;
    switch (error) {
    // Qt reports a refused certificate and a broken handshake with the same error; the flag from
    // sslErrors tells them apart.
    case E::SslHandshakeFailedError:
        return certificateRejected ? TransportError(K::badCertificate, QStringLiteral("certificate_rejected"),
                                                    C::certificate, std::nullopt, detail)
                                   : TransportError(K::connectionError, QStringLiteral("tls_handshake"), C::tls,
                                                    std::nullopt, detail);
    case E::ConnectionRefusedError:
        return TransportError(K::connectionError, QStringLiteral("connection_refused"), C::socket, 111);
    case E::RemoteHostClosedError:
        return TransportError(K::connectionError, QStringLiteral("connection_reset"), C::socket, 104);
    case E::HostNotFoundError:
        return TransportError(K::connectionError, QStringLiteral("dns_lookup"), C::socket, -2);
    case E::NetworkError:
        return TransportError(K::connectionError, QStringLiteral("network_unreachable"), C::socket, 101);
    case E::SocketTimeoutError:
        return TransportError(K::connectionError, QStringLiteral("socket_timeout"), C::socket, 110);
    default:
        return TransportError(K::connectionError, QStringLiteral("socket_other"), C::socket);
    }
}

// OpenSSL's words for Qt's certificate errors, so a refused chain is
// classified the same whichever layer reported it.
QString opensslPhrase(const QSslError &error)
{
    switch (error.error()) {
    case QSslError::UnableToGetLocalIssuerCertificate: return QStringLiteral("unable to get local issuer certificate");
    case QSslError::UnableToGetIssuerCertificate: return QStringLiteral("unable to get issuer certificate");
    case QSslError::UnableToVerifyFirstCertificate: return QStringLiteral("unable to verify the first certificate");
    case QSslError::SelfSignedCertificate:
    // Both self-signed cases share one phrase, so a self-signed root in the chain reads like a
    // self-signed leaf.
    case QSslError::SelfSignedCertificateInChain: return QStringLiteral("self-signed certificate");
    case QSslError::HostNameMismatch: return QStringLiteral("hostname mismatch");
    case QSslError::CertificateExpired: return QStringLiteral("certificate has expired");
    case QSslError::CertificateNotYetValid: return QStringLiteral("certificate is not yet valid");
    case QSslError::CertificateRevoked: return QStringLiteral("certificate revoked");
    case QSslError::CertificateSignatureFailed: return QStringLiteral("certificate signature failure");
    case QSslError::InvalidCaCertificate: return QStringLiteral("invalid ca certificate");
    case QSslError::InvalidPurpose: return QStringLiteral("unsupported certificate purpose");
    default: return QStringLiteral("unclassified");
    }
}

QSslConfiguration tlsConfiguration()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Read anew for each connection, so a change to the extra certificates applies from the next
    // one on.
    tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + connectionSettings().extraCaCertificates);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Only HTTP/1.1 is offered because Exchange parses nothing else; binary HTTP/2 frames would
    // fail in parseHead.
    tls.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
    return tls;
}

// Races the candidate addresses of one HTTPS origin; settles on the first
// verified TLS handshake.
class ConnectionRace : public QObject {
public:
    // The fields from here to resolver are set by connectOrigin before the first batch arrives.
    QString host;
    quint16 port = 443;
    std::shared_ptr<ConnectionAttemptTrace> trace;
    TimerSource *clock = nullptr;
    DohResolver *resolver = nullptr;
    std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
    SocketPtr winner;
    // The verdict of the race. lastError below only remembers the latest failed attempt and
    // becomes the verdict when nothing is left to wait for.
    std::optional<TransportError> failure;
    std::optional<TransportError> lastError;
    bool batchesEnded = false;
    bool anyResolved = false;
    bool resolutionFailed = false;
    // Counts attempts from the moment they are scheduled, including those still waiting for their
    // stagger timer.
    int running = 0;
    int tried = 0;
    QSet<QHostAddress> triedAddresses;
    // The lifetime that came with each address, kept so that a successful handshake can store it
    // with the address.
    QHash<QHostAddress, qint64> ttlOf;
    std::vector<std::unique_ptr<TimerSource::Timer>> pacing;
    std::chrono::milliseconds startedAt{0};

    void batch(const ResolvedAddresses &b)
    {
        // The lookup may go on delivering after the race is settled; those batches must not open
        // more connections.
        if (done->isComplete())
            return;
        // A literal address was not looked up, so it leaves no dns event.
        if (b.source != QLatin1String("literal") && trace) {
            DiagnosticFacts facts;
            facts.resolverSource = b.source;
            facts.resolverAttempt = ++resolverBatches;
            facts.elapsedMs = b.elapsedMs;
            facts.resolvedAddresses = b.addresses;
            facts.dnsTtlSeconds = b.ttlSeconds;
            trace->recordStage(DiagnosticStage::dns,
                               b.addresses.isEmpty() || b.error ? DiagnosticOutcome::failed
                                                                : DiagnosticOutcome::succeeded,
                               facts);
        }
        // Matters only for the error code chosen in maybeFail when no address was ever found.
        if (b.error && b.addresses.isEmpty())
            resolutionFailed = true;
        // The address at position i of the batch starts i × 200 ms after the
        // batch came, whether or not those before it were tried already.
        for (int position = 0; position < std::min<int>(kAddressesPerBatch, b.addresses.size()); ++position) {
            const QHostAddress &address = b.addresses.at(position);
            // The check spans all batches, so an address that two batches deliver gets one
            // attempt.
            if (triedAddresses.contains(address) || tried >= kMaxAddresses)
                continue;
            triedAddresses.insert(address);
            ++tried;
            // Raised here and not in start, otherwise the race could be declared lost while the
            // second address still waits for its 200 ms.
            ++running;
            ttlOf.insert(address, b.ttlSeconds);
            const int attempt = tried;
            if (position == 0) {
                start(address, attempt);
            } else {
                // The timer may fire after the race has been destroyed; the guarded pointer is
                // then null and nothing starts.
                QPointer<ConnectionRace> self(this);
                pacing.push_back(clock->startOneShot(kAddressStagger * position, [self, address, attempt] {
                    if (self)
                        self->start(address, attempt);
                }));
            }
        }
        anyResolved = anyResolved || !b.addresses.isEmpty();
    }

    // All attempts may have failed before the lookup ended, and then no socket signal is left to
    // settle the race, so the check is made here too.
    void endBatches()
    {
        batchesEnded = true;
        maybeFail();
    }

    void start(const QHostAddress &address, int attempt)
    {
        if (done->isComplete())
            return;
        // Being a child of the race, a losing socket is deleted with it.
        auto *socket = new QSslSocket(this);
        // The address is already chosen, so an application-wide proxy must not take over this
        // connection.
        socket->setProxy(QNetworkProxy::NoProxy);
        socket->setSslConfiguration(tlsConfiguration());
        // Shared between the two handlers below: sslErrors fills them and errorOccurred reads them
        // to tell a refused certificate from other handshake failures.
        auto rejected = std::make_shared<bool>(false);
        auto words = std::make_shared<QString>();
        const auto attemptStart = clock->now();
        recordAddress(DiagnosticStage::tcp, DiagnosticOutcome::started, address, attempt, attemptStart);
        // TCP and TLS are started separately so that each gets its own trace event and a failure
        // can be placed in the right stage.
        connect(socket, &QAbstractSocket::connected, this, [=, this] {
            recordAddress(DiagnosticStage::tcp, DiagnosticOutcome::succeeded, address, attempt, attemptStart);
            recordAddress(DiagnosticStage::tls, DiagnosticOutcome::started, address, attempt, attemptStart);
            // The socket was connected to a bare address, so the name the certificate must match
            // has to be set before the handshake begins.
            socket->setPeerVerifyName(host);
            socket->startClientEncryption();
        });
        // Only notes what was wrong. The errors are not ignored, so Qt ends the handshake and
        // errorOccurred follows.
        connect(socket, &QSslSocket::sslErrors, this, [rejected, words](const QList<QSslError> &errors) {
            *rejected = true;
            for (const QSslError &e : errors)
                *words += opensslPhrase(e) + QLatin1Char('\n');
        });
        connect(socket, &QSslSocket::encrypted, this, [=, this] {
            // Two handshakes can finish close together; the first one wins and the other socket
            // stays with the race.
            if (done->isComplete())
                return;
            DiagnosticFacts facts;
            facts.certificateObservation = CertificateObservation::verified;
            recordAddress(DiagnosticStage::tls, DiagnosticOutcome::succeeded, address, attempt, attemptStart, facts);
            // A literal host has no name to store an address under.
            if (!parseIpLiteral(host))
                resolverOrShared().storeVerified(host, address, ttlOf.value(address));
            // The handlers refer to the race and the race deletes its children, so both ties must
            // be cut before the winner owns the socket.
            socket->disconnect(this);
            socket->setParent(nullptr);
            winner.reset(socket);
            done->complete();
        });
        connect(socket, &QAbstractSocket::errorOccurred, this, [=, this](QAbstractSocket::SocketError error) {
            // Ignores errors once the race is settled or when the socket no longer belongs to it.
            if (done->isComplete() || socket->parent() != this)
                return;
            // After a refused certificate the socket may no longer be in the connected state, so
            // the flag also marks the TLS phase.
            const bool tlsPhase = socket->state() == QAbstractSocket::ConnectedState || *rejected;
            QString detail = *words + socket->errorString();
            TransportError failed = socketFailure(error, *rejected, detail);
            DiagnosticFacts facts;
            if (tlsPhase && *rejected)
                facts.certificateObservation = CertificateObservation::rejected;
            addTransportErrorFacts(facts, failed);
            recordAddress(tlsPhase ? DiagnosticStage::tls : DiagnosticStage::tcp, DiagnosticOutcome::failed, address,
                          attempt, attemptStart, facts);
            // The counterpart of storeVerified above: a failed attempt withdraws the address for
            // this host.
            if (!parseIpLiteral(host))
                resolverOrShared().removeVerified(host, address);
            // Cut before the count goes down, so that a further signal from this socket cannot
            // lower it twice. Deletion is deferred because this runs inside the socket's own
            // signal.
            socket->disconnect(this);
            socket->deleteLater();
            lastError = failed;
            --running;
            maybeFail();
        });
        // The hook can redirect the TCP connection to another address and port. The name to verify
        // and the address in the trace stay the same.
        const auto &dial = connectionSettings().dial;
        const auto target = dial ? dial(address, port) : std::pair(address, port);
        socket->connectToHost(target.first, target.second);
    }

    void maybeFail()
    {
        // The race is lost only when no attempt is running or scheduled and no further batch can
        // come.
        if (done->isComplete() || running > 0 || !batchesEnded)
            return;
        // A real connection error says more than a lookup error, so it goes first. A failed lookup
        // is reported only if no batch brought any address; an answer without addresses is
        // empty_dns_result.
        if (lastError)
            failure = lastError;
        else if (tried == 0 && resolutionFailed && !anyResolved)
            failure = TransportError(TransportError::Kind::connectionError, QStringLiteral("control_resolution_failed"),
                                     TransportError::Cause::socket);
        else
            failure = TransportError(TransportError::Kind::connectionError, QStringLiteral("empty_dns_result"),
                                     TransportError::Cause::socket);
        done->complete();
    }

    // Used for cancel and timeout. Once a winner or an earlier failure is set, it changes nothing.
    void fail(TransportError error)
    {
        if (done->isComplete())
            return;
        failure = std::move(error);
        done->complete();
    }

private:
    int resolverBatches = 0;

    DohResolver &resolverOrShared() { return resolver ? *resolver : DohResolver::shared(); }

    // The time runs from the start of the attempt in both stages: TCP done after 40 ms and TLS
    // after 100 ms are recorded as 40 and 100, not 40 and 60.
    void recordAddress(DiagnosticStage stage, DiagnosticOutcome outcome, const QHostAddress &address, int attempt,
                       std::chrono::milliseconds since, DiagnosticFacts facts = {})
    {
        if (!trace)
            return;
        facts.addressAttempt = attempt;
        facts.peerAddress = address;
        facts.tlsIdentity = parseIpLiteral(host) ? QStringLiteral("ip_identity") : QStringLiteral("domain");
        facts.elapsedMs = (clock->now() - since).count();
        trace->recordStage(stage, outcome, facts);
    }
};

// Connects to `url`'s origin through `proxy` (the proxy resolves the name);
// yields a socket whose TLS handshake verified.
QCoro::Task<SocketPtr> connectThroughProxy(QUrl url, QNetworkProxy proxy, std::shared_ptr<ConnectionAttemptTrace> trace,
                                           TimerSource &clock, std::chrono::milliseconds connectTimeout,
                                           std::shared_ptr<CancelToken> cancel)
{
    if (url.scheme() != QLatin1String("https"))
        throw TransportError(TransportError::Kind::unknown, QStringLiteral("invalid_control_scheme"));
    // Shared state of the one proxied attempt. It owns the socket, so dropping the last reference
    // closes the connection.
    struct Attempt {
        SocketPtr socket;
        std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
        std::optional<TransportError> failure;
        std::unique_ptr<TimerSource::Timer> timer;
        bool rejected = false;
        QString words;
    };
    auto attempt = std::make_shared<Attempt>();
    attempt->socket.reset(new QSslSocket);
    QSslSocket *socket = attempt->socket.get();
    socket->setProxy(proxy);
    socket->setSslConfiguration(tlsConfiguration());
    socket->setPeerVerifyName(url.host());
    // Handlers hold the attempt weakly: it owns the socket and the socket owns the handlers, so a
    // strong reference would form a cycle that is never freed.
    std::weak_ptr<Attempt> weak = attempt;
    // The first outcome stands: a timeout after the handshake completed, or a second error, is
    // dropped.
    const auto fail = [weak](TransportError error) {
        if (auto a = weak.lock(); a && !a->done->isComplete()) {
            a->failure = std::move(error);
            a->done->complete();
        }
    };
    const auto started = clock.now();
    // Captures this frame by reference, so it may be called only from the coroutine itself and not
    // from a signal handler.
    const auto record = [&, started](DiagnosticStage stage, DiagnosticOutcome outcome, DiagnosticFacts facts = {}) {
        if (!trace)
            return;
        facts.tlsIdentity = parseIpLiteral(url.host()) ? QStringLiteral("ip_identity") : QStringLiteral("domain");
        facts.elapsedMs = (clock.now() - started).count();
        trace->recordStage(stage, outcome, facts);
    };
    record(DiagnosticStage::tcp, DiagnosticOutcome::started);
    QObject::connect(socket, &QSslSocket::sslErrors, socket, [weak](const QList<QSslError> &errors) {
        if (auto a = weak.lock()) {
            a->rejected = true;
            for (const QSslError &e : errors)
                a->words += opensslPhrase(e) + QLatin1Char('\n');
        }
    });
    QObject::connect(socket, &QSslSocket::encrypted, socket, [weak] {
        if (auto a = weak.lock(); a && !a->done->isComplete())
            a->done->complete();
    });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [weak, fail, socket](QAbstractSocket::SocketError error) {
        if (auto a = weak.lock())
            fail(socketFailure(error, a->rejected, a->words + socket->errorString()));
    });
    // Covers the whole way through the proxy: the connection to it, the tunnel and the TLS
    // handshake.
    attempt->timer = clock.startOneShot(connectTimeout, [fail] {
        fail(TransportError(TransportError::Kind::connectionTimeout, QStringLiteral("connect_timeout"),
                            TransportError::Cause::socket, 110));
    });
    if (cancel) {
        QObject::connect(cancel.get(), &CancelToken::cancelled, socket, [fail] {
            fail(TransportError(TransportError::Kind::cancelled, QStringLiteral("connection_cancelled")));
        });
        // A token cancelled earlier will not signal again, so its state is read as well; in that
        // case no connection is opened below.
        if (cancel->isCancelled())
            fail(TransportError(TransportError::Kind::cancelled, QStringLiteral("connection_cancelled")));
    }
    if (!attempt->done->isComplete())
        socket->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    // This wait has no limit of its own; the timer above ends it.
    auto waiting = OneShot::wait(attempt->done);
    co_await std::move(waiting);
    attempt->timer.reset();
    if (attempt->failure) {
        DiagnosticFacts facts;
        if (attempt->rejected)
            facts.certificateObservation = CertificateObservation::rejected;
        addTransportErrorFacts(facts, *attempt->failure);
        // The stage follows from the socket's state: still connected means that TLS failed,
        // otherwise the connection never stood or was lost.
        record(socket->state() == QAbstractSocket::ConnectedState ? DiagnosticStage::tls : DiagnosticStage::tcp,
               DiagnosticOutcome::failed, facts);
        throw *attempt->failure;
    }
    DiagnosticFacts facts;
    facts.certificateObservation = CertificateObservation::verified;
    record(DiagnosticStage::tls, DiagnosticOutcome::succeeded, facts);
    // The socket goes on to an exchange, so its connect handlers must not react to later errors.
    // The cancel connection has the token as sender and is removed separately.
    socket->disconnect(socket);
    if (cancel)
        QObject::disconnect(cancel.get(), nullptr, socket, nullptr);
    co_return std::move(attempt->socket);
}

// Connects to `url`'s origin (or straight to `connectAddress`); yields a
// socket whose TLS handshake verified.
QCoro::Task<SocketPtr> connectOrigin(QUrl url, std::optional<QString> connectAddress,
                                     std::shared_ptr<ConnectionAttemptTrace> trace, DohResolver *resolver,
                                     TimerSource &clock, std::chrono::milliseconds connectTimeout,
                                     std::shared_ptr<CancelToken> cancel)
{
    if (url.scheme() != QLatin1String("https"))
        throw TransportError(TransportError::Kind::unknown, QStringLiteral("invalid_control_scheme"));
    // Lives in this coroutine's frame, so returning or throwing destroys it together with the
    // sockets that lost. Callbacks that may come later use the guarded pointer.
    auto race = std::make_unique<ConnectionRace>();
    race->host = url.host();
    race->port = quint16(url.port(443));
    race->trace = trace;
    race->clock = &clock;
    race->resolver = resolver;
    race->startedAt = clock.now();
    QPointer<ConnectionRace> guard(race.get());
    if (cancel)
        QObject::connect(cancel.get(), &CancelToken::cancelled, race.get(), [guard, trace] {
            // The trace is closed before the race fails, so the cancelled connection is the reason
            // it closes with.
            if (trace)
                trace->close(DiagnosticFailureKind::connectionTaskCancelled);
            if (guard)
                guard->fail(TransportError(TransportError::Kind::cancelled, QStringLiteral("connection_cancelled")));
        });
    if (cancel && cancel->isCancelled())
        race->fail(TransportError(TransportError::Kind::cancelled, QStringLiteral("connection_cancelled")));
    // One limit for the lookup and all attempts together, not for each address.
    auto limit = clock.startOneShot(connectTimeout, [guard] {
        if (guard)
            guard->fail(TransportError(TransportError::Kind::connectionTimeout, QStringLiteral("connect_timeout"),
                                       TransportError::Cause::socket, 110));
    });

    // A given connect address goes before the URL's host. One that does not parse as an IP address
    // leads to a lookup of the host.
    const auto literal = connectAddress ? parseIpLiteral(*connectAddress) : parseIpLiteral(url.host());
    if (literal) {
        // A literal runs through the race as a single batch of one address, so that it gets the
        // same verification, trace and errors.
        ResolvedAddresses batch;
        batch.source = QStringLiteral("literal");
        batch.addresses = {*literal};
        race->batch(batch);
        race->endBatches();
    } else {
        if (trace)
            trace->recordStage(DiagnosticStage::dns, DiagnosticOutcome::started);
        DohResolver::BatchSink sink = [guard](const ResolvedAddresses &b) {
            if (guard)
                guard->batch(b);
        };
        DohResolver &names = resolver ? *resolver : DohResolver::shared();
        // The lookup runs detached, so a winner can be returned while further batches are still
        // coming. What it needs is passed as parameters, which live in the coroutine frame longer
        // than the lambda itself.
        [](DohResolver &r, QString host, DohResolver::BatchSink s, QPointer<ConnectionRace> g) -> QCoro::Task<> {
            auto resolving = r.resolveControlHost(host, s);
            co_await std::move(resolving);
            if (g)
                g->endBatches();
        }(names, url.host(), sink, guard);
    }
    auto waiting = OneShot::wait(race->done);
    co_await std::move(waiting);
    if (race->failure)
        throw *race->failure;
    // The winner has no parent any more, so destroying the race on return does not touch it.
    co_return std::move(race->winner);
}

// One HTTP/1.1 request and its answer on a connected TLS socket.
class Exchange : public QObject {
public:
    // Borrowed: exchangeOn owns the socket and keeps it until the exchange has settled.
    QSslSocket *socket = nullptr;
    TimerSource *clock = nullptr;
    std::chrono::milliseconds sendTimeout{10000};
    std::chrono::milliseconds receiveTimeout{15000};
    qint64 maxBody = 0;
    QString bodyLimitCode;
    std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
    std::optional<TransportError> failure;
    TransportResponse response;
    QByteArray buffer;
    // Bytes of the request still to be written; as long as any are left, the send limit applies
    // and not the receive limit.
    qint64 toWrite = 0;
    bool headParsed = false;
    qint64 bodyStart = 0;
    // Empty when the answer gave no length or is chunked. Without either, the body ends when the
    // connection closes.
    std::optional<qint64> contentLength;
    bool chunked = false;
    bool http11 = false;
    std::unique_ptr<TimerSource::Timer> timer;

    void fail(TransportError error)
    {
        if (done->isComplete())
            return;
        failure = std::move(error);
        timer.reset();
        done->complete();
    }
    void finish()
    {
        if (done->isComplete())
            return;
        timer.reset();
        done->complete();
    }
    // Assigning the new timer replaces the old one, so a single limit runs at a time and each call
    // starts it afresh.
    void arm(std::chrono::milliseconds limit, TransportError::Kind kind, const char *code)
    {
        QPointer<Exchange> self(this);
        timer = clock->startOneShot(limit, [self, kind, code] {
            if (self)
                self->fail(TransportError(kind, QString::fromLatin1(code)));
        });
    }

    void begin(const QByteArray &bytes)
    {
        toWrite = bytes.size();
        arm(sendTimeout, TransportError::Kind::sendTimeout, "send_timeout");
        // The handlers are connected before the write, so no signal from it can be missed.
        connect(socket, &QIODevice::bytesWritten, this, [this](qint64 written) {
            toWrite -= written;
            // The whole request is written, so the send limit gives way to the receive limit. An
            // answer whose head was already parsed keeps the timer that read has set.
            if (toWrite <= 0 && !headParsed && !done->isComplete())
                arm(receiveTimeout, TransportError::Kind::receiveTimeout, "receive_timeout");
        });
        connect(socket, &QIODevice::readyRead, this, [this] { read(); });
        connect(socket, &QAbstractSocket::disconnected, this, [this] { closed(); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            // For an answer without a length this is the regular end of the body, so closed
            // decides whether it is complete. The disconnected signal may lead there as well; the
            // second call finds the exchange settled.
            if (error == QAbstractSocket::RemoteHostClosedError) {
                closed();
                return;
            }
            fail(socketFailure(error, false, socket->errorString()));
        });
        socket->write(bytes);
    }

    void read()
    {
        buffer += socket->readAll();
        // The receive limit starts again with each arrival, so it bounds silence, not the whole
        // answer: at 15 s, a piece every 10 s does not time out.
        if (!done->isComplete() && toWrite <= 0)
            arm(receiveTimeout, TransportError::Kind::receiveTimeout, "receive_timeout");
        if (!headParsed) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            // A head that ends beyond the bound is refused as well as one
            // still growing past it.
            if (end < 0 || end > kMaxResponseHead) {
                // A head without its end is still waited for while it stays within the bound.
                if (buffer.size() > kMaxResponseHead)
                    fail(TransportError(TransportError::Kind::badResponse, QStringLiteral("response_head")));
                return;
            }
            if (!parseHead(buffer.left(end)))
                return fail(TransportError(TransportError::Kind::badResponse, QStringLiteral("response_head")));
            headParsed = true;
            // Skips the blank line that ends the head: two line ends of 2 bytes each.
            bodyStart = end + 4;
        }
        const qint64 bodyBytes = buffer.size() - bodyStart;
        // A length beyond the limit is refused before the body has arrived. Raw chunked bytes may
        // exceed it because they include the framing: a limit of 65536 allows 135168 raw bytes,
        // and decodeChunks checks the decoded size exactly.
        if ((contentLength && *contentLength > maxBody) || (!chunked && bodyBytes > maxBody)
            || (chunked && bodyBytes > maxBody * 2 + 4096))
            return fail(TransportError(TransportError::Kind::badResponse, bodyLimitCode));
        // Bytes beyond the length are left out of the body but stay in the buffer, where reusable
        // sees them. A length of 0 finishes as soon as the head is parsed.
        if (contentLength && bodyBytes >= *contentLength) {
            response.body = buffer.mid(bodyStart, *contentLength);
            finish();
        } else if (chunked) {
            decodeChunks(false);
        }
    }

    void closed()
    {
        if (done->isComplete())
            return;
        // Data can still wait in the socket when the close is reported; without this the end of
        // the answer would be lost.
        buffer += socket->readAll();
        // With neither a length nor chunks, the close itself marks the end of the body.
        if (headParsed && !contentLength && !chunked) {
            response.body = buffer.mid(bodyStart);
            if (response.body.size() > maxBody)
                return fail(TransportError(TransportError::Kind::badResponse, bodyLimitCode));
            return finish();
        }
        // True means that the exchange is settled, either by the last chunk or by a failure.
        if (headParsed && chunked && decodeChunks(true))
            return;
        if (headParsed && contentLength && buffer.size() - bodyStart >= *contentLength) {
            response.body = buffer.mid(bodyStart, *contentLength);
            return finish();
        }
        // The answer broke off. As a connection error it lets overTcp repeat the request if a kept
        // connection closed before any answer came.
        fail(TransportError(TransportError::Kind::connectionError, QStringLiteral("connection_reset"),
                            TransportError::Cause::socket, 104));
    }

    [[nodiscard]] bool reusable() const
    {
        const QString connection = response.header("connection").value_or(QString());
        // The buffer must end exactly with the body: with the body starting at 120 and a length of
        // 30, 150 bytes qualify and 151 do not, since a stray byte would be read as part of the
        // next answer.
        return headParsed && http11 && !chunked && contentLength && buffer.size() == bodyStart + *contentLength
            && connection.compare(QLatin1String("close"), Qt::CaseInsensitive) != 0;
    }

    bool parseHead(const QByteArray &head)
    {
        // Splitting at the line feed and trimming accepts lines with or without a carriage return.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        bool ok = false;
        // The second word of the status line: "HTTP/1.1 200 OK" gives 200. The text after it is
        // not used.
        response.status = first.value(1).toInt(&ok);
        if (!first.value(0).startsWith("HTTP/1.") || !ok || response.status < 100 || response.status > 999)
            return false;
        // Only HTTP/1.1 keeps connections open by default, so reusable asks for it.
        http11 = first.value(0) == "HTTP/1.1";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Refuses a line with no colon or no name before it, so one malformed line fails the
            // whole head.
            if (colon <= 0)
                return false;
            response.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
        }
        if (const auto length = response.header("content-length")) {
            // The value must be one whole number; "12, 12" or a negative one makes the head
            // invalid.
            contentLength = length->toLongLong(&ok);
            if (!ok || *contentLength < 0)
                return false;
        }
        chunked = response.header("transfer-encoding").value_or(QString()).contains(QLatin1String("chunked"),
                                                                                   Qt::CaseInsensitive);
        // Chunked framing takes precedence over a length given beside it, as HTTP/1.1 defines.
        if (chunked)
            contentLength.reset();
        return true;
    }

    // True once the last chunk arrived (the body is then complete).
    bool decodeChunks(bool atClose)
    {
        // Decodes from the start of the body on every call and keeps nothing in between. An
        // incomplete chunk just stops the loop, and the next read tries again with more data.
        QByteArray body;
        qsizetype at = bodyStart;
        while (true) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", at);
            if (lineEnd < 0)
                break;
            bool ok = false;
            // The size is hexadecimal and anything after a semicolon is an extension that is
            // dropped: "1a;x=y" gives 26.
            const qint64 size = buffer.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                // Returns true although nothing was decoded, because the exchange is settled and
                // closed must not report a second failure.
                fail(TransportError(TransportError::Kind::badResponse, QStringLiteral("response_chunk")));
                return true;
            }
            // The zero-size chunk ends the body; trailer fields after it are not read.
            if (size == 0) {
                response.body = body;
                finish();
                return true;
            }
            // Needs the size line, the data and the line end behind it: with the size line ending
            // at 100 and 26 bytes of data, the next chunk starts at 130.
            if (buffer.size() < lineEnd + 2 + size + 2)
                break;
            body += buffer.mid(lineEnd + 2, size);
            // Checked on the decoded bytes, so framing does not count against the limit.
            if (body.size() > maxBody) {
                fail(TransportError(TransportError::Kind::badResponse, bodyLimitCode));
                return true;
            }
            at = lineEnd + 2 + size + 2;
        }
        Q_UNUSED(atClose);
        return false;
    }
};

QByteArray requestBytes(const QByteArray &method, const QUrl &url, const HttpHeaderList &headers,
                        const QByteArray &body, bool keepAlive)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    // A request line needs a path, and a URL without one means the root.
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += "?" + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // A colon in the host means an IPv6 literal, which needs brackets so that a port can follow.
    if (host.contains(':'))
        host = "[" + host + "]";
    // The default port is left out; 8443 is added as ":8443".
    if (url.port(443) != 443)
        host += ":" + QByteArray::number(url.port());
    QByteArray out = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto &[k, v] : headers)
        out += k + ": " + v + "\r\n";
    // A POST without a body still sends a length of 0, which tells the server that nothing
    // follows.
    if (!body.isEmpty() || method == "POST")
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return out + body;
}

struct ExchangeParams {
    QByteArray method;
    QUrl url;
    HttpHeaderList headers;
    QByteArray body;
    std::chrono::milliseconds sendTimeout;
    std::chrono::milliseconds receiveTimeout;
    qint64 maxBody = 0;
    QString bodyLimitCode;
    // Asks the server to keep the connection; exchangeOn then hands a
    // socket that may carry another request back through `kept`.
    bool keepAlive = false;
};

QCoro::Task<TransportResponse> exchangeOn(SocketPtr socket, std::shared_ptr<ExchangeParams> params,
                                          std::shared_ptr<ConnectionAttemptTrace> trace, bool *requestStarted,
                                          TimerSource &clock, std::shared_ptr<CancelToken> cancel,
                                          SocketPtr *kept = nullptr, bool *answerStarted = nullptr)
{
    // The exchange lives in this frame and the socket is owned by the parameter. Unless the socket
    // is moved to kept, it is closed when this coroutine ends, by a throw as well.
    auto exchange = std::make_unique<Exchange>();
    exchange->socket = socket.get();
    exchange->clock = &clock;
    exchange->sendTimeout = params->sendTimeout;
    exchange->receiveTimeout = params->receiveTimeout;
    exchange->maxBody = params->maxBody;
    exchange->bodyLimitCode = params->bodyLimitCode;
    QPointer<Exchange> guard(exchange.get());
    if (cancel)
        QObject::connect(cancel.get(), &CancelToken::cancelled, exchange.get(), [guard] {
            if (guard)
                guard->fail(TransportError(TransportError::Kind::cancelled, QStringLiteral("cancelled")));
        });
    // Set before the first byte is written, so any failure from here on counts as one the server
    // may have seen the request of.
    if (requestStarted)
        *requestStarted = true;
    if (trace)
        trace->markStage(DiagnosticStage::http);
    exchange->begin(requestBytes(params->method, params->url, params->headers, params->body, params->keepAlive));
    // A cancel from before the connection to the token was made gives no signal, so the state is
    // tested once more.
    if (cancel && cancel->isCancelled())
        exchange->fail(TransportError(TransportError::Kind::cancelled, QStringLiteral("cancelled")));
    auto waiting = OneShot::wait(exchange->done);
    co_await std::move(waiting);
    // Stored before a failure is thrown, because overTcp needs it to judge whether a kept
    // connection died before answering.
    if (answerStarted)
        *answerStarted = !exchange->buffer.isEmpty();
    if (exchange->failure)
        throw *exchange->failure;
    if (trace)
        trace->setHttpStatus(exchange->response.status);
    // Only an answer whose end was known by its length, with nothing after
    // it, leaves the connection ready for the next request.
    if (kept && params->keepAlive && exchange->reusable() && socket->state() == QAbstractSocket::ConnectedState)
        *kept = std::move(socket);
    co_return std::move(exchange->response);
}

// Stands in where no plug-in is used. It has a registry of its own, so the shared one is not
// touched, and its reason is not among those that start a cooldown.
class UnavailableHttp3 final : public Http3Path {
public:
    Http3Registry &registry() override { return m_registry; }
    QCoro::Task<std::variant<TransportResponse, Http3Failure>> send(const TransportRequest &,
                                                                     std::chrono::milliseconds,
                                                                     std::shared_ptr<CancelToken>,
                                                                     std::shared_ptr<ConnectionAttemptTrace>) override
    {
        Http3Failure failure;
        failure.reason = QStringLiteral("native_unavailable");
        co_return failure;
    }

private:
    Http3Registry m_registry;
};

// A selection says why QUIC was not tried, a reason says why it failed; only a reason marks the
// TCP attempt as a fallback.
void recordTransportChoice(const std::shared_ptr<ConnectionAttemptTrace> &trace, const QString &selection,
                           const std::optional<QString> &reason)
{
    if (!trace)
        return;
    DiagnosticFacts facts;
    facts.transport = QStringLiteral("tcp");
    facts.httpProtocol = QStringLiteral("http/1.1");
    if (!selection.isEmpty())
        facts.transportSelection = selection;
    if (reason) {
        facts.transportFallback = true;
        facts.transportError = reason;
    }
    trace->recordStage(DiagnosticStage::transport, DiagnosticOutcome::started, facts);
}
} // namespace

// The base class is initialised before the members, so its message reads the code before the code
// is moved away.
TransportError::TransportError(Kind kind, QString code, Cause cause, std::optional<int> osCode, QString detail)
    : std::runtime_error("TransportError(" + code.toStdString() + ")"), m_kind(kind), m_code(std::move(code)),
      m_cause(cause), m_osCode(osCode), m_detail(std::move(detail))
{
}

std::optional<QString> TransportResponse::header(QByteArrayView name) const
{
    return firstHeaderValue(headers, name);
}

std::shared_ptr<Http3Path> unavailableHttp3Path()
{
    return std::make_shared<UnavailableHttp3>();
}

ConnectionSettings &connectionSettings()
{
    // One mutable instance for the process, returned by reference; changes apply to connections
    // opened afterwards.
    static ConnectionSettings settings;
    return settings;
}

// Connections that answered and may carry another request, per origin and
// connect address. Each waits at most the idle timeout; one the server
// closes goes at once. At most kPinnedCapacity origins are kept: a new one
// first closes every connection of the oldest.
class HttpsConnectionPool {
public:
    explicit HttpsConnectionPool(TimerSource *timers) : m_timers(timers) {}

    // Hands out the newest idle connection, the one that has waited least. Entries that are no
    // longer usable are closed on the way, and an empty result means that the caller must connect.
    SocketPtr take(const QString &key)
    {
        const auto found = std::find_if(m_origins.begin(), m_origins.end(), [&](const Origin &o) { return o.key == key; });
        if (found == m_origins.end())
            return {};
        while (!found->idle.empty()) {
            Idle idle = std::move(found->idle.back());
            found->idle.pop_back();
            // The close handler and the timer would call drop for a socket the pool no longer
            // holds, so both go before the socket does.
            QObject::disconnect(idle.closed);
            idle.timer.reset();
            QSslSocket *socket = idle.socket.get();
            // Unread bytes belong to no request of ours and would be taken for the start of the
            // next answer, so such a connection is not reused.
            if (socket->state() == QAbstractSocket::ConnectedState && socket->isEncrypted() && socket->bytesAvailable() == 0)
                return std::move(idle.socket);
        }
        return {};
    }

    void give(const QString &key, SocketPtr socket)
    {
        auto found = std::find_if(m_origins.begin(), m_origins.end(), [&](const Origin &o) { return o.key == key; });
        if (found == m_origins.end()) {
            // The oldest is the origin added first, not the one used least recently. Removing its
            // entry closes its idle connections.
            if (qsizetype(m_origins.size()) >= HttpsTransport::kPinnedCapacity)
                m_origins.pop_front();
            m_origins.push_back(Origin{key, {}});
            found = std::prev(m_origins.end());
        }
        Idle idle;
        // Kept only to identify the entry in drop once ownership has moved into it.
        QSslSocket *raw = socket.get();
        idle.socket = std::move(socket);
        TimerSource &clock = m_timers ? *m_timers : TimerSource::current();
        idle.timer = clock.startOneShot(HttpsTransport::kIdleTimeout, [this, key, raw] { drop(key, raw); });
        // Connected after the handover to the entry, with the socket as context, so that it ends
        // with the socket.
        idle.closed = QObject::connect(raw, &QAbstractSocket::disconnected, raw, [this, key, raw] { drop(key, raw); });
        found->idle.push_back(std::move(idle));
    }

    [[nodiscard]] int idleCount() const
    {
        int n = 0;
        for (const Origin &o : m_origins)
            n += int(o.idle.size());
        return n;
    }
    [[nodiscard]] int originCount() const { return int(m_origins.size()); }

private:
    struct Idle {
        SocketPtr socket;
        std::unique_ptr<TimerSource::Timer> timer;
        QMetaObject::Connection closed;
    };
    struct Origin {
        QString key;
        std::vector<Idle> idle;
    };

    // Looks the entry up again by key and socket, since its place in the vector may have changed;
    // if it is gone, nothing happens.
    void drop(const QString &key, QSslSocket *socket)
    {
        for (Origin &o : m_origins) {
            if (o.key != key)
                continue;
            const auto it = std::find_if(o.idle.begin(), o.idle.end(), [&](const Idle &i) { return i.socket.get() == socket; });
            if (it != o.idle.end()) {
                // Removed before the entry, so that closing the socket cannot lead back into drop.
                QObject::disconnect(it->closed);
                o.idle.erase(it); // deleted later, never inside its own signal
            }
        }
    }

    TimerSource *m_timers;
    std::deque<Origin> m_origins; // oldest first
};

HttpsTransport::HttpsTransport(Options options)
    : m_options(std::move(options)), m_pool(std::make_shared<HttpsConnectionPool>(m_options.timers))
{
}

HttpsTransport::~HttpsTransport() = default;

int HttpsTransport::idleConnections() const { return m_pool->idleCount(); }
int HttpsTransport::pooledOrigins() const { return m_pool->originCount(); }

QCoro::Task<TransportResponse> HttpsTransport::fetch(std::shared_ptr<TransportRequest> request,
                                                     std::shared_ptr<ConnectionAttemptTrace> trace,
                                                     std::shared_ptr<CancelToken> cancel)
{
    // Both flags are results for the caller, who decides by them what may be repeated. They are
    // cleared first, because the request object may carry values from an earlier attempt.
    request->requestStarted = false;
    request->beforeRequestFailure = false;
    // Refused before any connection is opened: the body would not fit the native path either.
    if (request->body.size() > kMaxRequestBody)
        throw TransportError(TransportError::Kind::unknown, QStringLiteral("request_size"));
    if (request->endpoint && !isStructurallyValid(*request->endpoint))
        throw TransportError(TransportError::Kind::unknown, QStringLiteral("invalid_control_entry"));
    // A proxy resolves the name itself and would not use the pinned address, so the two are
    // refused together.
    if (m_options.route && request->endpoint && request->endpoint->connectAddress)
        throw TransportError(TransportError::Kind::unknown, QStringLiteral("invalid_direct_entry"));
    // A connection made for an endpoint serves only that endpoint's origin:
    // its pinned address and the verified name belong together.
    const auto originOf = [](const QUrl &url) {
        return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
            .toString(QUrl::FullyEncoded);
    };
    if (request->endpoint && originOf(request->url) != originOf(request->endpoint->baseUrl))
        throw TransportError(TransportError::Kind::unknown, QStringLiteral("control_entry_origin_mismatch"));
    // The QUIC path knows no proxy, so a transport with a route uses TCP only.
    const bool quicAvailable = m_options.http3 && !m_options.route && request->url.scheme() == QLatin1String("https");
    // The key for the registry's cooldown. An endpoint "a" without a pinned address gives "a|", so
    // the same endpoint under another address is remembered separately.
    const QString origin = request->endpoint
        ? request->endpoint->id + QLatin1Char('|') + request->endpoint->connectAddress.value_or(QString())
        : request->url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    const auto isCancelled = [&cancel] { return cancel && cancel->isCancelled(); };
    if (quicAvailable) {
        Http3Registry &registry = m_options.http3->registry();
        std::shared_ptr<Http3Decision> decision = registry.decide(origin);
        if (decision && decision->probe) {
            auto probing = runHttp3Probe(*m_options.http3, decision, *request, cancel, trace, m_options.timers);
            // A probe that did not recover the origin drops the decision, and the request goes on
            // over TCP. After a recovery the same decision sends the real request.
            if (!co_await std::move(probing))
                decision.reset();
        }
        // runHttp3Probe reports a cancel only as false, so the token is tested here before TCP is
        // started.
        if (isCancelled())
            throw TransportError(TransportError::Kind::cancelled, QStringLiteral("cancelled"));
        if (!decision) {
            recordTransportChoice(trace, QStringLiteral("h3_cooldown"), std::nullopt);
        } else {
            auto sending = sendOverHttp3(*m_options.http3, decision, *request, kHttp3Timeout, cancel, trace);
            auto outcome = co_await std::move(sending);
            if (auto *response = std::get_if<TransportResponse>(&outcome))
                co_return std::move(*response);
            const Http3Failure failed = std::get<Http3Failure>(outcome);
            // Copied before the checks below, so the caller sees it if one of them throws.
            request->requestStarted = failed.requestStarted;
            if (failed.cancelled || isCancelled())
                throw TransportError(TransportError::Kind::cancelled, QStringLiteral("cancelled"));
            // A refused certificate is final; trying the same origin over TCP would bypass that
            // verdict.
            if (failed.reason == QLatin1String("certificate_rejected"))
                throw TransportError(TransportError::Kind::badCertificate, failed.reason,
                                     TransportError::Cause::certificate);
            // The server may have acted on the request already, so only one marked as safe to
            // replay is sent a second time.
            if (failed.requestStarted && !request->safeToReplay)
                throw TransportError(TransportError::Kind::connectionError, failed.reason);
            recordTransportChoice(trace, QString(), failed.reason);
            // The TCP attempt says for itself whether its bytes left: a TLS
            // refusal before it sent anything may still fail over.
            request->requestStarted = false;
        }
    }
    // The error is kept outside the handler because C++ does not allow co_await inside a catch
    // block.
    std::exception_ptr tcpFailure;
    bool connectFailure = false;
    try {
        auto sending = overTcp(request, trace, cancel);
        co_return co_await std::move(sending);
    } catch (const TransportError &e) {
        // Limited to failures before the request went out, on the socket or by timeout. A TLS or
        // certificate failure means that something answered, so it does not lead to a QUIC probe.
        connectFailure = !request->requestStarted
            && (e.cause() == TransportError::Cause::socket || e.kind() == TransportError::Kind::connectionTimeout);
        tcpFailure = std::current_exception();
    }
    // TCP cannot reach the origin: while QUIC cools down, one forced probe may prove it back.
    if (quicAvailable && connectFailure && !isCancelled()) {
        Http3Registry &registry = m_options.http3->registry();
        std::shared_ptr<Http3Decision> decision = registry.decide(origin, true);
        // Without a cooldown decide returns an ordinary decision. That one is not used here: QUIC
        // had its turn above, for instance with dns_failed, and the TCP error is thrown.
        if (decision && decision->probe) {
            if (trace) {
                DiagnosticFacts facts;
                facts.transport = QStringLiteral("quic");
                facts.transportSelection = QStringLiteral("tcp_unavailable_probe");
                trace->recordStage(DiagnosticStage::transport, DiagnosticOutcome::started, facts);
            }
            auto probing = runHttp3Probe(*m_options.http3, decision, *request, cancel, trace, m_options.timers);
            std::shared_ptr<Http3Decision> granted;
            // The recovery has cleared the cooldown, so this normally gives an ordinary decision.
            // None, or another probe, means that the origin failed again in the meantime.
            if (co_await std::move(probing))
                granted = registry.decide(origin);
            if (granted && !granted->probe) {
                auto sending = sendOverHttp3(*m_options.http3, granted, *request, kHttp3Timeout, cancel, trace);
                auto outcome = co_await std::move(sending);
                if (auto *response = std::get_if<TransportResponse>(&outcome))
                    co_return std::move(*response);
                // The caller gets the TCP error below, but this flag tells that the QUIC attempt
                // may have sent the request.
                request->requestStarted = std::get<Http3Failure>(outcome).requestStarted;
            }
        }
    }
    std::rethrow_exception(tcpFailure);
}

QCoro::Task<TransportResponse> HttpsTransport::overTcp(std::shared_ptr<TransportRequest> request,
                                                       std::shared_ptr<ConnectionAttemptTrace> trace,
                                                       std::shared_ptr<CancelToken> cancel)
{
    TimerSource &clock = m_options.timers ? *m_options.timers : TimerSource::current();
    if (trace)
        trace->setTransport(QStringLiteral("tcp"), QStringLiteral("http/1.1"));
    std::optional<QString> connectAddress;
    if (request->endpoint)
        connectAddress = request->endpoint->connectAddress;
    auto params = std::make_shared<ExchangeParams>();
    params->method = request->method;
    params->url = request->url;
    params->headers = request->headers;
    params->body = request->body;
    params->sendTimeout = m_options.timeouts.send;
    params->receiveTimeout = m_options.timeouts.receive;
    params->maxBody = request->maxResponseBytes;
    params->bodyLimitCode = QStringLiteral("response_size");
    params->keepAlive = true;
    // Connections are pooled per origin and connect address: the address
    // an endpoint pins is part of what was verified.
    const QString poolKey = request->url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString()
        + QLatin1Char('|') + connectAddress.value_or(QString());
    std::shared_ptr<HttpsConnectionPool> pool = m_pool;
    try {
        SocketPtr socket = pool->take(poolKey);
        // Only a failure on a pooled connection may be repeated, since that one may have been
        // closed by the server while idle.
        bool reused = bool(socket);
        if (reused && trace) {
            DiagnosticFacts facts;
            facts.connectionReused = true;
            facts.peerAddress = socket->peerAddress();
            trace->recordStage(DiagnosticStage::tcp, DiagnosticOutcome::succeeded, facts);
        }
        // Runs at most twice: the retry clears reused, and a failure on a fresh connection is
        // thrown on.
        while (true) {
            if (!socket) {
                // A limit on the request itself goes before the transport's own.
                const std::chrono::milliseconds limit = request->connectTimeout.value_or(m_options.timeouts.connect);
                const std::optional<QNetworkProxy> proxy = m_options.route ? m_options.route(request->url) : std::nullopt;
                // No proxy from the route, or one of type NoProxy, means a direct connection.
                if (proxy && proxy->type() != QNetworkProxy::NoProxy) {
                    if (trace)
                        trace->setRoute(DiagnosticRoute::explicitProxy);
                    auto connecting = connectThroughProxy(request->url, *proxy, trace, clock, limit, cancel);
                    socket = co_await std::move(connecting);
                } else {
                    auto connecting = connectOrigin(request->url, connectAddress, trace, m_options.resolver, clock, limit, cancel);
                    socket = co_await std::move(connecting);
                }
            }
            SocketPtr kept;
            bool answerStarted = false;
            std::exception_ptr failure;
            TransportResponse response;
            try {
                // Moving the socket leaves the local pointer empty, so a second round opens a new
                // connection.
                auto exchanging = exchangeOn(std::move(socket), params, trace, &request->requestStarted, clock, cancel,
                                             &kept, &answerStarted);
                response = co_await std::move(exchanging);
            } catch (const TransportError &e) {
                // A kept connection the server closed while it waited fails
                // before any answer; a request that may be repeated goes
                // once more on a fresh connection.
                if (!reused || answerStarted || e.kind() != TransportError::Kind::connectionError || !request->safeToReplay
                    || (cancel && cancel->isCancelled()))
                    throw;
                failure = std::current_exception();
            }
            if (failure) {
                reused = false;
                continue;
            }
            // Returned to the pool only after a complete answer; on a failure the socket was
            // closed with the exchange.
            if (kept)
                pool->give(poolKey, std::move(kept));
            co_return response;
        }
    } catch (const TransportError &e) {
        // Marks a TLS or certificate refusal that came before any request byte was sent. After a
        // failed round on a kept connection the request counts as started, so the mark is not set
        // then.
        if (!request->requestStarted
            && (e.cause() == TransportError::Cause::tls || e.cause() == TransportError::Cause::certificate))
            request->beforeRequestFailure = true;
        throw;
    }
}

QCoro::Task<TransportResponse> exchangeDirect(DirectExchange exchange)
{
    TimerSource &clock = exchange.timers ? *exchange.timers : TimerSource::current();
    // Internal to this call; only the total deadline below cancels it.
    auto cancel = std::make_shared<CancelToken>();
    struct State {
        std::optional<TransportResponse> response;
        std::exception_ptr error;
        std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
    };
    auto state = std::make_shared<State>();
    auto params = std::make_shared<ExchangeParams>();
    params->method = exchange.method;
    params->url = exchange.url;
    params->headers = exchange.headers;
    params->body = exchange.body;
    // Neither limit can end the exchange before the total one, which covers lookup, connection and
    // answer together.
    params->sendTimeout = exchange.totalLimit;
    params->receiveTimeout = exchange.totalLimit;
    params->maxBody = exchange.maxBodyBytes;
    params->bodyLimitCode = exchange.bodyLimitCode;
    // Runs detached so that the deadline can return without waiting for it. Everything is passed
    // as parameters, and results go into the shared state, which outlives this call if necessary.
    [](DirectExchange ex, std::shared_ptr<ExchangeParams> p, std::shared_ptr<CancelToken> c,
       std::shared_ptr<State> st, TimerSource *clk) -> QCoro::Task<> {
        try {
            if (ex.trace)
                ex.trace->setTransport(QStringLiteral("tcp"), QStringLiteral("http/1.1"));
            auto connecting = connectOrigin(ex.url, std::nullopt, ex.trace, ex.resolver, *clk, ex.connectTimeout, c);
            SocketPtr socket = co_await std::move(connecting);
            // Without a place for a kept socket, and with keepAlive off, the connection is closed
            // after the answer.
            auto exchanging = exchangeOn(std::move(socket), p, ex.trace, nullptr, *clk, c);
            st->response = co_await std::move(exchanging);
        } catch (...) {
            st->error = std::current_exception();
        }
        st->done->complete();
    }(exchange, params, cancel, state, &clock);
    auto waiting = waitOnClock(state->done, exchange.totalLimit, clock);
    if (!co_await std::move(waiting)) {
        // Stops the connection or exchange still under way; its coroutine then ends by itself and
        // its error stays unread in the shared state.
        cancel->cancel();
        throw TransportError(TransportError::Kind::receiveTimeout, QStringLiteral("exchange_deadline"));
    }
    if (state->error)
        std::rethrow_exception(state->error);
    // The response is set whenever no error is, because the coroutine stores one of the two before
    // it completes.
    co_return std::move(*state->response);
}

} // namespace qv
