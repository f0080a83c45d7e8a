// The cloud's transport against real servers on loopback: two TLS
// endpoints signed by a CA the test makes (failover and replay per call
// kind), a DNS-over-HTTPS server answering and refusing, manifest fetches,
// and the call's 24 s deadline on a hand-moved clock.
#include "cloud/cloud_errors.h"
#include "cloud/control_plane_client.h"
#include "cloud/diagnostics.h"
#include "cloud/doh_resolver.h"
#include "cloud/entry_manifest_service.h"
#include "cloud/https_transport.h"
#include "cloud/manifest_fetch.h"
#include "cloud/clock_wait.h"
#include "model/one_shot.h"
#include "model/timer_source.h"
#include "model/util_error.h"
#include "net/http_client.h"

#include "coro_test.h"
#include "http_test_server.h"
#include "manifest_signing.h"
#include "test_main.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QRegularExpression>
#include <QTest>

using namespace qv;
using namespace std::chrono_literals;
using qv::test::HttpTestReply;
using qv::test::HttpTestRequest;
using qv::test::HttpTestServer;

namespace {
// A DNS answer to `query` holding A records for `addresses`.
QByteArray answerTo(const QByteArray &query, const QList<QHostAddress> &addresses)
{
    // The last four bytes of a query are its question's type and class, so the type sits at size -
    // 4 and size - 3, high byte first: an ending of 00 01 00 01 gives type 1, an A query. This
    // holds only while nothing follows the question, so a query with additional records would be
    // misread here.
    const int type = (quint8(query[query.size() - 4]) << 8) | quint8(query[query.size() - 3]);
    // The two id bytes are copied from the query so that the answer can be matched to it. The
    // question count is fixed at one, which fits the single question copied in below.
    QByteArray m = query.left(2) + QByteArray::fromHex("8180") + QByteArray::fromHex("0001");
    QList<QByteArray> records;
    for (const QHostAddress &a : addresses) {
        // An AAAA query or an IPv6 address adds no record. The reply is then a well-formed answer
        // with zero records, not an error, and that is how the AAAA half of a lookup is answered
        // in these tests.
        if (type != 1 || a.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const quint32 v = a.toIPv4Address();
        // The record's name is a compression pointer to offset 12, where the question's name
        // begins in this message, so it is right only because the question is copied directly
        // after the 12-byte header. After it come type A, class IN, a lifetime of 0x12c = 300 s
        // and a data length of 4.
        QByteArray r = QByteArray::fromHex("c00c000100010000012c0004");
        r.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
        records << r;
    }
    // The record count is written as a zero high byte and one low byte, which is enough for up to
    // 255 records. The authority and additional counts that complete the header are zero.
    m.append(char(0)).append(char(records.size())).append(QByteArray::fromHex("00000000"));
    // The question is echoed byte for byte from behind the query's header.
    m += query.mid(12);
    for (const QByteArray &r : records)
        m += r;
    return m;
}

// Makes an endpoint named `<id>.quorvel.test` that is pinned to `connect`, so its name needs no
// lookup: the URL gives the host name, while the address is what gets dialled, and the dial hook
// turns that into a loopback port. The endpoint with the higher priority is tried first; the tests
// rely on 200 going before 100.
ControlPlaneEndpoint endpointAt(const QString &id, const QString &connect, int priority)
{
    auto e = ControlPlaneEndpoint::make(id, QUrl(QStringLiteral("https://%1.quorvel.test/api/v1").arg(id)), priority,
                                        id);
    e.connectAddress = connect;
    return e;
}

// Never answers; fails as cancelled when the request layer cancels, or
// with a receive time-out after `failAfter` on the test's clock.
class StallingTransport final : public ControlPlaneTransport {
public:
    // The clock is held by reference and must outlive the transport. It also has to be a
    // ManualTimerSource, because fetch() casts it to one without a check.
    explicit StallingTransport(TimerSource &clock) : m_clock(clock) {}
    // One entry for each attempt in order. An entry of nullopt, or an attempt past the end of the
    // list, stalls for an hour of the test's clock, which in practice means until it is cancelled.
    QList<std::optional<std::chrono::milliseconds>> failAfter;
    // The delays pending on the clock as each attempt begins. Its size doubles as the number of
    // attempts so far, which the deadline test waits on.
    QList<std::vector<std::chrono::milliseconds>> pendingAtStart;
    QCoro::Task<TransportResponse> fetch(std::shared_ptr<TransportRequest> request,
                                         std::shared_ptr<ConnectionAttemptTrace>,
                                         std::shared_ptr<CancelToken> cancel) override
    {
        // The size is read before this attempt appends its own entry, so the first attempt takes
        // failAfter[0].
        const auto limit = failAfter.value(pendingAtStart.size());
        // The snapshot is taken before this fetch arms its own wait, so it shows the timers of the
        // layers above, such as what is left of the call's deadline, and not the stall itself.
        pendingAtStart << static_cast<ManualTimerSource &>(m_clock).pendingDelays();
        request->requestStarted = true;
        // The wait ends either through `ended`, completed by the cancel signal, or through the
        // limit on the clock. A true result means that the signal came first, and it becomes a
        // cancellation; false becomes the receive time-out.
        auto ended = std::make_shared<OneShot>();
        QObject::connect(cancel.get(), &CancelToken::cancelled, ended.get(), &OneShot::complete);
        auto waiting = waitOnClock(ended, limit.value_or(1h), m_clock);
        if (co_await std::move(waiting))
            throw TransportError(TransportError::Kind::cancelled, QStringLiteral("cancelled"));
        throw TransportError(TransportError::Kind::receiveTimeout, QStringLiteral("receive_timeout"));
    }

private:
    TimerSource &m_clock;
};
// Opens a connection stage, then fails with something that is no transport error.
class BrokenTransport final : public ControlPlaneTransport {
public:
    // The trace is used without a null check, so this transport works only under a caller that
    // passes one.
    QCoro::Task<TransportResponse> fetch(std::shared_ptr<TransportRequest>, std::shared_ptr<ConnectionAttemptTrace> trace,
                                         std::shared_ptr<CancelToken>) override
    {
        trace->recordStage(DiagnosticStage::tcp, DiagnosticOutcome::started);
        throw std::logic_error("broken transport");
        // Control does not get here, but the co_return is what makes this function a coroutine.
        // Without it the exception would leave the call to fetch() itself instead of surfacing
        // when the task is awaited.
        co_return TransportResponse();
    }
};
// An HTTP proxy that only tunnels (CONNECT), as a route callback may name
// one: it records each tunnel's target and pipes the bytes both ways.
class TunnelProxy : public QTcpServer {
public:
    QStringList targets;
    // Maps a tunnel's target to the address and port really connected to. It must be set before
    // the first client connects, since calling an empty std::function throws.
    std::function<std::pair<QHostAddress, quint16>(const QString &host, quint16 port)> resolve;

protected:
    // Takes the descriptor directly, so connections do not go through the server's pending queue.
    // The proxy owns the client socket and the client owns its upstream socket; a client that
    // disconnects is deleted later and takes the upstream with it.
    void incomingConnection(qintptr descriptor) override
    {
        auto *client = new QTcpSocket(this);
        if (!client->setSocketDescriptor(descriptor)) {
            delete client;
            return;
        }
        // The request head may arrive in several pieces, so the buffer is shared by successive
        // runs of the readyRead handler until the blank line is found.
        auto head = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client, head] {
            *head += client->readAll();
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // The head is complete, so this handler must stop reading: what arrives from here on
            // belongs to the tunnel and stays in the client socket's buffer until the upstream is
            // connected.
            disconnect(client, &QTcpSocket::readyRead, this, nullptr);
            // The second word of the request line is the target: "CONNECT alpha.quorvel.test:443
            // HTTP/1.1" yields "alpha.quorvel.test:443", which is split at its last colon into
            // host and port.
            const QByteArray authority = head->left(end).split('\r').value(0).split(' ').value(1);
            targets << QString::fromLatin1(authority);
            const qsizetype colon = authority.lastIndexOf(':');
            const auto [address, port] = resolve(QString::fromLatin1(authority.left(colon)), authority.mid(colon + 1).toUShort());
            auto *upstream = new QTcpSocket(client);
            connect(upstream, &QTcpSocket::connected, client, [client, upstream] {
                // The tunnel is confirmed only once the upstream is connected, and the pipes in
                // both directions are attached in the same step. A target that cannot be reached
                // therefore never gets a 200.
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
                connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
                // Bytes that came before the pipe was attached will not raise another readyRead by
                // themselves, so they are passed on here. Otherwise a client that had sent early
                // could wait for ever.
                if (client->bytesAvailable() > 0)
                    upstream->write(client->readAll());
            });
            connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
            upstream->connectToHost(address, port);
        });
    }
};
} // namespace

// Qt Test runs the private slots in order: initTestCase once, init before each test and each of
// its data rows, cleanupTestCase last; a slot ending in _data supplies the rows of its namesake.
// The servers live for the whole run, and their handlers and `dohAnswer` keep their values between
// tests, so a test has to set those it depends on.
class TestCloudTransport : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<qv::test::TestPki> pki;
    // `a`, `b` and `doh` present the certificate signed by the test's CA. `selfSigned` presents
    // one that the CA did not sign and has no handler, because its connections are meant to end in
    // the handshake.
    HttpTestServer a, b, selfSigned, doh;
    // A loopback port on which nothing listens, for endpoints that refuse the connection.
    quint16 closedPort = 0;
    QHash<QString, quint16> dialTable; // public test address -> loopback port
    // What `doh` answers to A queries while no override is set. It is read at the time of the
    // query, so it can be changed while the server runs.
    QList<QHostAddress> dohAnswer;
    // When set, replaces the reply to any DoH query, whatever its type. init() clears it.
    std::optional<HttpTestReply> dohOverride;

    // A second route for the same address replaces the first. Addresses without a route are
    // dialled as they are.
    void route(const QString &address, quint16 port) { dialTable.insert(address, port); }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, so no test runs without the certificates.
        if (!qv::test::TestPki::opensslAvailable())
            QSKIP("openssl is not installed");
        pki = std::make_unique<qv::test::TestPki>();
        QVERIFY2(pki->error.isEmpty(), qPrintable(pki->error));
        for (HttpTestServer *s : {&a, &b, &doh}) {
            s->useTls(pki->server, pki->serverKey);
            QVERIFY(s->start());
        }
        selfSigned.useTls(pki->selfSigned, pki->selfSignedKey);
        QVERIFY(selfSigned.start());
        // Listening on port 0 lets the system choose a free port. Closing the listener again
        // leaves a number to which connections are refused at once, which is quicker and surer
        // than an address that does not answer.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
        probe.close();
        doh.setHandler([this](const HttpTestRequest &r) {
            if (dohOverride)
                return *dohOverride;
            return HttpTestReply::ok(answerTo(r.body, dohAnswer), {{"Content-Type", "application/dns-message"}});
        });
        // These settings belong to the whole process and affect the connections of all the tests
        // below. Trusting the CA makes `a`, `b` and `doh` verify, while `selfSigned` still fails.
        connectionSettings().extraCaCertificates = {pki->ca};
        connectionSettings().dial = [this](const QHostAddress &address, quint16 port) {
            const auto it = dialTable.constFind(address.toString());
            return it == dialTable.cend() ? std::pair(address, port) : std::pair(QHostAddress(QHostAddress::LocalHost), *it);
        };
    }
    void init()
    {
        // Request counts are compared exactly, so the lists must start empty for each row, and a
        // route left from an earlier test could send a connection to the wrong server.
        dialTable.clear();
        a.requests.clear();
        b.requests.clear();
        dohOverride.reset();
    }
    // The dial hook captures `this`, so it must be removed from the process-wide settings before
    // the test object goes away.
    void cleanupTestCase() { connectionSettings() = {}; }

    // The rows turn on whether the first server may have acted on the request. A refused
    // connection or a rejected certificate proves that it did not, so even login and refresh move
    // on. A 503 or a silent server does not prove it, so only the calls sent as safe to replay
    // reach the second endpoint.
    void failoverByCallKind_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("first");  // what the first endpoint does
        QTest::addColumn<QString>("second"); // what the second does
        QTest::addColumn<int>("status");     // 0: the call fails
        QTest::addColumn<int>("firstHits");
        QTest::addColumn<int>("secondHits");
        QTest::newRow("sync after 503") << "client/sync" << "503" << "200" << 200 << 1 << 1;
        QTest::newRow("sync 503 on the last") << "client/sync" << "503" << "503" << 503 << 1 << 1;
        QTest::newRow("login keeps its 503") << "auth/login" << "503" << "200" << 503 << 1 << 0;
        // The first hit count is 0 because the address of alpha leads to the closed port and `a`
        // is not contacted. The row with the untrusted certificate counts 0 for the same reason,
        // as it connects to `selfSigned`.
        QTest::newRow("refresh after refused") << "auth/refresh" << "refused" << "200" << 200 << 0 << 1;
        QTest::newRow("login after untrusted certificate") << "auth/login" << "untrusted" << "200" << 200 << 0 << 1;
        QTest::newRow("refresh not replayed after receive time-out") << "auth/refresh" << "slow" << "200" << 0 << 1
                                                                     << 0;
        QTest::newRow("sync replayed after receive time-out") << "client/sync" << "slow" << "200" << 200 << 1 << 1;
        QTest::newRow("404 is an answer") << "client/bootstrap" << "404" << "200" << 404 << 1 << 0;
    }
    void failoverByCallKind()
    {
        QFETCH(QString, path);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, status);
        QFETCH(int, firstHits);
        QFETCH(int, secondHits);
        // Only "slow" and numeric words shape a reply. "refused" and "untrusted" would convert to
        // status 0, but their route leads away from `a`, so that handler does not run.
        auto behave = [](const QString &what) {
            return [what](const HttpTestRequest &) {
                if (what == QLatin1String("slow")) {
                    HttpTestReply r = HttpTestReply::ok("{}");
                    r.delay = 3s;
                    return r;
                }
                HttpTestReply r = HttpTestReply::status_(what.toInt());
                r.body = "{}";
                return r;
            };
        };
        a.setHandler(behave(first));
        b.setHandler(behave(second));
        route("203.0.113.10", first == "refused" ? closedPort : first == "untrusted" ? selfSigned.serverPort()
                                                                                    : a.serverPort());
        route("203.0.113.11", b.serverPort());
        DiagnosticsRecorder recorder;
        ControlPlaneClient::Options options;
        options.recorder = &recorder;
        // Far below the 3 s delay of a "slow" server, so those rows time out quickly in real time,
        // yet long enough for an ordinary loopback answer.
        options.receiveTimeout = 400ms;
        // The first argument is null: there is no manifest service, so the two endpoints given
        // here are the ones in use, alpha before beta.
        auto client = ControlPlaneClient::create(
            nullptr, {endpointAt("alpha", "203.0.113.10", 200), endpointAt("beta", "203.0.113.11", 100)}, options);
        const QMap<QString, QString> headers{{QStringLiteral("X-Client-Version"), QStringLiteral("1.2.3")},
                                             {QStringLiteral("X-Client-Platform"), QStringLiteral("linux")},
                                             {QStringLiteral("X-Client-Arch"), QStringLiteral("x86_64")}};
        Json body = Json::object();
        body["sync_request_id"] = generateUuidV4().toStdString();
        // The path alone decides the replay class: sync and bootstrap may be repeated after the
        // request was sent, login and refresh only after a failure to connect.
        auto sending = client->sendControlPlaneRequest(body, headers, path,
                                                       path == "client/sync" || path == "client/bootstrap"
                                                           ? RequestReplaySafety::safeToReplay
                                                           : RequestReplaySafety::connectFailureOnly,
                                                       QStringLiteral("token-1"));
        try {
            const ControlPlaneResponse response = qv::test::runTask(std::move(sending), 15s);
            QCOMPARE(response.statusCode, status);
        } catch (const QuorvelApiException &e) {
            // Reached only by the row that expects 0. An answer in that row would fail the status
            // comparison above, and an exception in any other row fails here. The failure is still
            // reported as retryable: the client declines to replay the call itself but lets its
            // caller decide.
            QCOMPARE(status, 0);
            QCOMPARE(e.failure(), QuorvelApiFailure::timeout);
            QVERIFY(e.retryable());
        }
        QCOMPARE(a.requests.size(), firstHits);
        QCOMPARE(b.requests.size(), secondHits);
        // Both servers' requests are checked as one list. Were it empty, value(0) would give a
        // default request whose missing id fails the length check, so the loop below cannot pass
        // on nothing.
        QList<HttpTestRequest> seen = a.requests + b.requests;
        const QByteArray requestId = seen.value(0).header("X-Request-Id");
        QCOMPARE(requestId.size(), 36);
        for (const HttpTestRequest &r : seen) {
            QCOMPARE(r.header("X-Request-Id"), requestId); // one id for every attempt of the call
            QCOMPARE(r.header("Authorization"), "Bearer token-1");
            QCOMPARE(r.header("X-Client-Arch"), "x86_64");
            QCOMPARE(r.header("X-Client-Version"), "1.2.3");
            QVERIFY(r.header("Host").endsWith(".quorvel.test")); // the endpoint's name, not the address
            QCOMPARE(r.target, "/api/v1/" + path.toLatin1());
            QVERIFY(parseJson(r.body)["sync_request_id"] == body["sync_request_id"]);
        }
        // A 404 comes from a working endpoint, so it must not count against its health.
        if (status == 404)
            QCOMPARE(client->health().value("alpha").consecutiveFailures, 0);
        // All three fields have to match within a single event; a rejection in one event and its
        // reason in another would not satisfy the check.
        if (first == "untrusted") {
            bool rejected = false;
            for (const Json &event : recorder.events())
                rejected = rejected
                    || (event.value("certificate_observation", "") == "rejected"
                        && event.value("tls_reason", "") == "certificate_verify_failed"
                        && event.value("tls_verification", "") == "self_signed");
            QVERIFY(rejected);
        }
    }

    // A connection that answered with a known length carries the next
    // request to the same origin and address until it has idled 3 s (on
    // the transport's clock); a server that closes leaves nothing kept, and
    // at most 16 origins are kept, a new one closing the oldest's.
    void keptConnectionsServeTheNextRequest()
    {
        // A server of its own, so that its connection and request counts start at zero. It leaves
        // connections open, unlike `a`, which closes after each answer.
        HttpTestServer keeping;
        keeping.useTls(pki->server, pki->serverKey);
        keeping.keepAlive = true;
        keeping.setHandler([](const HttpTestRequest &) { return HttpTestReply::ok("{}"); });
        QVERIFY(keeping.start());
        a.setHandler([](const HttpTestRequest &) { return HttpTestReply::ok("{}"); });
        route("203.0.113.30", keeping.serverPort());
        route("203.0.113.31", a.serverPort());
        // Idle time passes only when the test advances this clock, so slow handshakes on a busy
        // machine cannot expire a kept connection.
        ManualTimerSource clock;
        HttpsTransport::Options options;
        options.timers = &clock;
        HttpsTransport transport(options);
        // The URL's host is built from the same id as the endpoint's, because the transport
        // refuses a URL of another origin. This transport takes a null trace and a null cancel
        // token.
        const auto send = [&](const QString &id, const QString &address) {
            auto request = std::make_shared<TransportRequest>();
            request->endpoint = endpointAt(id, address, 100);
            request->url = QUrl(QStringLiteral("https://%1.quorvel.test/api/v1/client/bootstrap").arg(id));
            request->body = "{}";
            request->safeToReplay = true;
            return qv::test::runTask(transport.fetch(request, nullptr, nullptr), 10s).status;
        };

        QCOMPARE(send("alpha", "203.0.113.30"), 200);
        QCOMPARE(transport.idleConnections(), 1);
        QCOMPARE(send("alpha", "203.0.113.30"), 200);
        // Two requests over one connection: the second reused what the first had left idle.
        QCOMPARE(keeping.requests.size(), 2);
        QCOMPARE(keeping.connections, 1);
        QCOMPARE(transport.idleConnections(), 1);

        // The limit is tested from both sides: after 2999 ms the connection is still kept, and one
        // millisecond later it is gone. The next request then has to open connection number 2.
        clock.advance(HttpsTransport::kIdleTimeout - 1ms);
        QCOMPARE(transport.idleConnections(), 1);
        clock.advance(1ms);
        QCOMPARE(transport.idleConnections(), 0);
        QCOMPARE(send("alpha", "203.0.113.30"), 200);
        QCOMPARE(keeping.connections, 2);

        // Another connect address is another origin of the pool.
        QCOMPARE(send("alpha", "203.0.113.31"), 200); // answered "Connection: close"
        QCOMPARE(transport.idleConnections(), 1);

        for (int i = 0; i < int(HttpsTransport::kPinnedCapacity); ++i) {
            const QString address = QStringLiteral("203.0.113.%1").arg(40 + i);
            route(address, keeping.serverPort());
            QCOMPARE(send(QStringLiteral("e%1").arg(i), address), 200);
        }
        QCOMPARE(transport.pooledOrigins(), int(HttpsTransport::kPinnedCapacity));
        QCOMPARE(transport.idleConnections(), int(HttpsTransport::kPinnedCapacity));
        // Asking for alpha again costs one new connection and in turn displaces the origin that is
        // now the oldest. The check after it therefore uses e15, the newest, whose connection must
        // still serve without raising the count.
        const int before = keeping.connections;
        QCOMPARE(send("alpha", "203.0.113.30"), 200); // its origin was the oldest: closed
        QCOMPARE(keeping.connections, before + 1);
        QCOMPARE(send("e15", "203.0.113.55"), 200); // still kept
        QCOMPARE(keeping.connections, before + 1);

        // A URL of another origin than its endpoint's never rides the
        // endpoint's address or its kept connections.
        auto foreign = std::make_shared<TransportRequest>();
        foreign->endpoint = endpointAt("e15", "203.0.113.55", 100);
        foreign->url = QUrl(QStringLiteral("https://elsewhere.quorvel.test/api/v1/client/bootstrap"));
        // Taken before both refused requests and compared at the end of the test, to show that
        // neither reached the server, even though a kept connection of e15 was there to be
        // misused.
        const qsizetype sent = keeping.requests.size();
        try {
            qv::test::runTask(transport.fetch(foreign, nullptr, nullptr), 10s);
            QFAIL("another origin must be refused");
        } catch (const TransportError &e) {
            QCOMPARE(e.code(), QStringLiteral("control_entry_origin_mismatch"));
        }
        // Nor does an endpoint that fails the structural check (a pinned
        // address on an entry marked tunnel-only).
        auto broken = std::make_shared<TransportRequest>();
        broken->endpoint = endpointAt("e15", "203.0.113.55", 100);
        broken->endpoint->tunnelOnly = true;
        broken->url = QUrl(QStringLiteral("https://e15.quorvel.test/api/v1/client/bootstrap"));
        try {
            qv::test::runTask(transport.fetch(broken, nullptr, nullptr), 10s);
            QFAIL("a structurally invalid endpoint must be refused");
        } catch (const TransportError &e) {
            QCOMPARE(e.code(), QStringLiteral("invalid_control_entry"));
        }
        QCOMPARE(keeping.requests.size(), sent);
    }

    // The secondary client goes where its route callback says: through the
    // named proxy, with the URL's host as TLS name, and its diagnostics say
    // so (route "explicitProxy"); an endpoint pinned to an address is never
    // sent through it.
    void secondaryClientFollowsItsRoute()
    {
        TunnelProxy proxy;
        // Only the expected host and port lead to `a`; any other target gets a null address and
        // port 0. The proxy is declared before the client, so it outlives the route callback that
        // refers to it.
        proxy.resolve = [this](const QString &host, quint16 port) {
            return host == u"alpha.quorvel.test" && port == 443 ? std::pair(QHostAddress(QHostAddress::LocalHost), a.serverPort())
                                                                : std::pair(QHostAddress(), quint16(0));
        };
        QVERIFY(proxy.listen(QHostAddress::LocalHost, 0));
        a.setHandler([](const HttpTestRequest &) { return HttpTestReply::ok("{}"); });
        ControlPlaneClient::Options options;
        options.secondaryRoute = [&proxy](const QUrl &) {
            return std::optional<QNetworkProxy>(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.serverPort()));
        };
        auto client = ControlPlaneClient::create(nullptr, {endpointAt("alpha", "203.0.113.10", 100)}, options);

        // This request names no endpoint, only a URL, which leaves the choice of path to the route
        // callback. The dial table is empty in this test, so the host name can reach `a` only
        // through the proxy.
        auto request = std::make_shared<TransportRequest>();
        request->url = QUrl(QStringLiteral("https://alpha.quorvel.test/api/v1/client/bootstrap"));
        request->body = "{}";
        DiagnosticsRecorder recorder;
        ConnectionAttemptTrace::Identity identity;
        identity.operation = DiagnosticOperation::bootstrap;
        auto trace = std::make_shared<ConnectionAttemptTrace>(identity, recorder);
        try {
            QCOMPARE(qv::test::runTask(client->secondary().fetch(request, trace, nullptr), 10s).status, 200);
        } catch (const TransportError &e) {
            QFAIL(qPrintable(e.code() + u' ' + e.detail()));
        }
        // The loop below would pass on an empty list, so the recorder must first be shown to hold
        // events.
        QVERIFY(!recorder.events().empty());
        for (const Json &event : recorder.events())
            QCOMPARE(QString::fromStdString(event.value("route", std::string())), QStringLiteral("explicitProxy"));
        QCOMPARE(proxy.targets, QStringList{"alpha.quorvel.test:443"});
        QCOMPARE(a.requests.size(), 1);
        QCOMPARE(a.requests.value(0).header("Host"), "alpha.quorvel.test");

        // The same request with a pinned endpoint added. The count of proxy targets staying at 1
        // shows that it was refused before a tunnel was opened.
        auto pinned = std::make_shared<TransportRequest>(*request);
        pinned->endpoint = endpointAt("alpha", "203.0.113.10", 100);
        try {
            qv::test::runTask(client->secondary().fetch(pinned, nullptr, nullptr), 10s);
            QFAIL("a pinned endpoint must not go through the route");
        } catch (const TransportError &e) {
            QCOMPARE(e.code(), QStringLiteral("invalid_direct_entry"));
        }
        QCOMPARE(proxy.targets.size(), 1);
    }

    // A refused connection counts one failure against alpha although the call as a whole succeeds,
    // and the answer marks a success on beta. Health is thus kept per endpoint, not per call.
    void healthAfterFailover()
    {
        route("203.0.113.10", closedPort);
        route("203.0.113.11", b.serverPort());
        b.setHandler([](const HttpTestRequest &) { return HttpTestReply::ok("{}"); });
        QList<ControlPlaneEndpoint> endpoints{endpointAt("alpha", "203.0.113.10", 200),
                                              endpointAt("beta", "203.0.113.11", 100)};
        auto client = ControlPlaneClient::create(nullptr, endpoints, {});
        auto first = client->sendControlPlaneRequest(Json::object(), {}, "client/bootstrap",
                                                     RequestReplaySafety::safeToReplay);
        QCOMPARE(qv::test::runTask(std::move(first), 15s).statusCode, 200);
        QCOMPARE(client->health().value("alpha").consecutiveFailures, 1);
        QVERIFY(client->health().value("beta").lastSuccessAt.has_value());
    }

    void resolverAnswersAndRefuses()
    {
        // The answers come from loopback; a loaded machine must not turn them into time-outs.
        ManualTimerSource clock;
        // Declared after the clock, so it is uninstalled before the clock is destroyed; the order
        // of these two lines must stay.
        ScopedTimerSource installed(clock);
        DohResolver::Options options;
        options.defaultServers = {doh.url("/dns-query")};
        options.systemLookup = [](QString) -> QCoro::Task<QList<QHostAddress>> {
            co_return QList<QHostAddress>{QHostAddress("198.18.0.5"), QHostAddress("192.168.1.1")};
        };
        DohResolver resolver(options);
        dohAnswer = {QHostAddress("10.0.0.1"), QHostAddress("203.0.113.10")};
        // Two addresses are stored for one host and come back as separate batches, the latest
        // stored first: .31 before .30. The lifetime of 3600 s must not come back as such; the
        // batch reports at most 600.
        resolver.storeVerified("api.quorvel.test", QHostAddress("203.0.113.30"), 3600);
        resolver.storeVerified("api.quorvel.test", QHostAddress("203.0.113.31"), 60);
        resolver.storeVerified("api.quorvel.test", QHostAddress("127.0.0.1"), 60); // not acceptable: ignored
        QList<ResolvedAddresses> batches;
        auto resolving = resolver.resolveControlHost("api.quorvel.test",
                                                     [&batches](const ResolvedAddresses &b) { batches << b; });
        qv::test::runTask(std::move(resolving), 10s);
        QCOMPARE(batches.size(), 5); // two verified, A and AAAA, system
        QCOMPARE(batches[0].source, "verified_cache");
        QCOMPARE(batches[0].addresses, QList<QHostAddress>{QHostAddress("203.0.113.31")});
        QCOMPARE(batches[1].addresses, QList<QHostAddress>{QHostAddress("203.0.113.30")});
        QVERIFY(batches[1].ttlSeconds <= 600);
        const auto aBatch = std::find_if(batches.cbegin(), batches.cend(),
                                         [](const ResolvedAddresses &b) { return b.query == "A"; });
        QVERIFY(aBatch != batches.cend());
        QCOMPARE(aBatch->addresses, QList<QHostAddress>{QHostAddress("203.0.113.10")}); // 10.0.0.1 dropped
        QCOMPARE(aBatch->answerCount, 2);
        QCOMPARE(batches.last().source, "system");
        QCOMPARE(batches.last().addresses, QList<QHostAddress>{QHostAddress("198.18.0.5")});

        // A server that does not speak DNS messages: empty batches, the system still answers.
        dohOverride = HttpTestReply::ok("{}", {{"Content-Type", "application/json"}});
        batches.clear();
        // The second lookup must start without the stored addresses and the earlier answers. The
        // count shows it: three batches, one for each query type and one from the system, where
        // the first lookup had five.
        resolver.networkChanged();
        auto again = resolver.resolveControlHost("api.quorvel.test",
                                                 [&batches](const ResolvedAddresses &b) { batches << b; });
        qv::test::runTask(std::move(again), 10s);
        QCOMPARE(batches.size(), 3);
        QCOMPARE(batches[0].error.value_or(QString()), "doh_response");
        QCOMPARE(batches[2].source, "system");
    }

    // Two lookups of one host while its queries are in flight share them:
    // one query per type, and each caller gets the whole answer.
    void concurrentLookupsShareTheQueryAndItsAnswer()
    {
        // Holds both queries open until the second lookup has started. Were they answered at once,
        // the second caller might be served from a cache and the sharing would not be tested.
        auto gate = std::make_shared<OneShot>();
        int asked = 0;
        DohResolver::Options options;
        options.defaultServers = {QUrl("https://198.51.100.53/dns-query")};
        // Replaces the network exchange, so the server address above is not contacted. The message
        // is taken by value and so lives in the coroutine while it waits at the gate; the captured
        // references stay valid because `gate` and `asked` are declared before the resolver.
        options.query = [&](QUrl, QByteArray message) -> QCoro::Task<QByteArray> {
            ++asked;
            auto waiting = OneShot::wait(gate);
            co_await std::move(waiting);
            co_return answerTo(message, {QHostAddress("203.0.113.10")});
        };
        options.systemLookup = [](QString) -> QCoro::Task<QList<QHostAddress>> { co_return QList<QHostAddress>{}; };
        DohResolver resolver(options);
        QList<ResolvedAddresses> first, second;
        // QCoro tasks run from the call up to their first suspension, so both lookups have joined
        // the open queries before the gate is completed. Without sharing, `asked` would reach 4.
        auto one = resolver.resolveControlHost("api.quorvel.test", [&first](const ResolvedAddresses &b) { first << b; });
        auto two = resolver.resolveControlHost("api.quorvel.test", [&second](const ResolvedAddresses &b) { second << b; });
        gate->complete();
        qv::test::runTask(std::move(one), 10s);
        qv::test::runTask(std::move(two), 10s);
        QCOMPARE(asked, 2); // A and AAAA, once each
        for (const QList<ResolvedAddresses> *batches : {&first, &second}) {
            // This local `a` is the batch found and hides the server of the same name.
            const auto a = std::find_if(batches->cbegin(), batches->cend(), [](const ResolvedAddresses &b) { return b.query == "A"; });
            QVERIFY(a != batches->cend());
            QCOMPARE(a->source, "doh");
            QCOMPARE(a->addresses, QList<QHostAddress>{QHostAddress("203.0.113.10")});
        }
    }

    // Request, sync and installation ids: version-4 UUIDs, lower case,
    // never the same twice.
    void idsAreRandomVersionFourUuids()
    {
        // The third group must begin with the version digit 4 and the fourth with 8, 9, a or b,
        // the variant of a standard UUID. Only lower-case hex digits match.
        static const QRegularExpression uuid4(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString id = generateUuidV4();
            QVERIFY2(uuid4.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        QCOMPARE(seen.size(), 200);
    }

    void manifestFetch_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("code"); // empty: fetched
        QTest::newRow("fetched") << 200 << 100 << QString();
        QTest::newRow("no content") << 204 << 0 << "manifest_http";
        // One byte over 64 KiB, the smallest size to be refused: 65536 + 1.
        QTest::newRow("too large") << 200 << 65537 << "manifest_too_large";
    }
    void manifestFetch()
    {
        QFETCH(int, status);
        QFETCH(int, size);
        QFETCH(QString, code);
        a.setHandler([status, size](const HttpTestRequest &) {
            HttpTestReply r = HttpTestReply::status_(status);
            r.body = QByteArray(size, 'x');
            return r;
        });
        route("203.0.113.20", a.serverPort());
        dohAnswer = {QHostAddress("203.0.113.20")};
        // The name is answered from loopback: a loaded machine must not turn
        // the resolver's waits into a failed resolution.
        ManualTimerSource clock;
        ScopedTimerSource installed(clock);
        DohResolver::Options resolverOptions;
        resolverOptions.defaultServers = {doh.url("/dns-query")};
        // The system finds nothing, so a fetch that succeeds must have taken its address from the
        // DoH answer.
        resolverOptions.systemLookup = [](QString) -> QCoro::Task<QList<QHostAddress>> { co_return {}; };
        DohResolver resolver(resolverOptions);
        DiagnosticsRecorder recorder;
        ConnectionAttemptTrace::Identity identity;
        identity.operation = DiagnosticOperation::discovery;
        auto trace = std::make_shared<ConnectionAttemptTrace>(identity, recorder);
        ManifestFetchOptions options;
        options.resolver = &resolver;
        auto fetching = fetchManifestEnvelope(QUrl("https://manifest.quorvel.test/entry.json"), trace, options);
        try {
            const QString text = qv::test::runTask(std::move(fetching), 10s);
            // Each outcome excludes the other: text is accepted only in the row with an empty
            // code, and an exception in that row fails because its code is not empty.
            QVERIFY(code.isEmpty());
            QCOMPARE(text.size(), size);
            QCOMPARE(a.requests.value(0).header("accept"), "application/json");
        } catch (const EntryManifestException &e) {
            QCOMPARE(e.code(), code);
        }
        // Checked for the failing rows too. They are refused on the answer itself, so the
        // connection stages before it must have been recorded as successful.
        QStringList stages;
        for (const Json &event : recorder.events())
            stages << QString::fromStdString(event["stage"].get<std::string>() + "/"
                                             + event["outcome"].get<std::string>());
        QVERIFY2(stages.contains("transport/started") && stages.contains("dns/succeeded")
                     && stages.contains("tls/succeeded"),
                 qPrintable(stages.join(' ')));
    }

    // A discovery source that fails is recorded with its cause, through the
    // entry-manifest service's real fetch: the stage that failed carries the
    // failure's kind and its error, and the manifest event its code. Text
    // that is not UTF-8 is a failed fetch, not a wrong format field.
    void discoveryFailuresKeepTheirCause_data()
    {
        QTest::addColumn<QString>("source"); // what the discovery source does
        QTest::addColumn<QString>("code");   // the manifest event's discovery code
        QTest::addColumn<QString>("kind");   // the failed stage's failure kind; empty: none
        QTest::addColumn<QString>("error");  // the failed stage's error code
        QTest::newRow("not UTF-8") << "latin1" << "manifest_fetch_failed" << "" << "invalid_format";
        QTest::newRow("no content") << "204" << "manifest_http" << "" << "unexpected_error";
        QTest::newRow("no answer in time") << "stall" << "manifest_fetch_failed" << "discoveryDeadline"
                                          << "unexpected_error";
    }
    void discoveryFailuresKeepTheirCause()
    {
        QFETCH(QString, source);
        QFETCH(QString, code);
        QFETCH(QString, kind);
        QFETCH(QString, error);
        a.setHandler([source](const HttpTestRequest &) {
            if (source == u"204") {
                HttpTestReply r = HttpTestReply::status_(204);
                r.body.clear();
                return r;
            }
            // The byte e9 is an accented letter in Latin-1, but in UTF-8 it opens a longer
            // sequence, and the quote that follows cannot continue one. The text is therefore
            // invalid UTF-8, although it would otherwise be JSON.
            HttpTestReply r = HttpTestReply::ok("{\"format\": \"caf\xe9\"}");
            if (source == u"stall")
                r.delay = std::chrono::hours(1);
            return r;
        });
        route("203.0.113.20", a.serverPort());
        // The name resolves at once: the source's own stages are what is looked at.
        DohResolver::Options names;
        names.defaultServers = {QUrl("https://198.51.100.53/dns-query")};
        names.query = [](QUrl, QByteArray message) -> QCoro::Task<QByteArray> {
            co_return answerTo(message, {QHostAddress("203.0.113.20")});
        };
        names.systemLookup = [](QString) -> QCoro::Task<QList<QHostAddress>> { co_return {}; };
        DohResolver resolver(names);
        ManualTimerSource clock;
        DiagnosticsRecorder recorder(&clock);
        EntryManifestService::Options options;
        options.timers = &clock;
        options.recorder = &recorder;
        options.fetchOptions.resolver = &resolver;
        // The empty first argument leaves the service to its own fetch, which uses the resolver
        // given in the options. The key is merely a well-formed 32-byte value, as all rows fail
        // before a signature could matter.
        auto service = EntryManifestService::create(
            {}, {}, {QUrl("https://manifest.quorvel.test/entry.json")}, std::make_shared<test::MemoryManifestCache>(),
            {{QStringLiteral("k1"), QString::fromLatin1(QByteArray(32, 'k').toBase64())}}, options);
        auto refreshing = service->refreshIfDue(true);
        // The request must have arrived before the clock moves; otherwise the deadline could pass
        // during an earlier stage, and the failed event looked for below would not be the http
        // one. The server's delay of an hour is not waited for.
        if (source == u"stall") {
            QTRY_COMPARE(a.requests.size(), 1);
            clock.advance(4500ms);
        }
        qv::test::runTask(std::move(refreshing), 10s);

        const auto failed = std::find_if(recorder.events().cbegin(), recorder.events().cend(), [](const Json &e) {
            return e.value("operation", "") == "discovery" && e.value("stage", "") == "http" && e.value("outcome", "") == "failed";
        });
        QVERIFY(failed != recorder.events().cend());
        // An absent field reads as an empty string, so an empty `kind` also covers an event that
        // carries no failure kind at all.
        QCOMPARE(QString::fromStdString(failed->value("failure_kind", "")), kind);
        QCOMPARE(QString::fromStdString(failed->value("error_code", "")), error);
        const auto &summary = recorder.discoverySummary();
        // The summary is keyed by the discovery code. Looking up the expected key first keeps at()
        // from throwing on a missing entry.
        QVERIFY(summary.count(code) == 1);
        QCOMPARE(QString::fromStdString(summary.at(code).value("outcome", std::string())), QStringLiteral("failed"));
        QVERIFY(summary.count(QStringLiteral("manifest_format")) == 0);
    }

    // Whatever ends an attempt closes its trace: the open connection stage
    // is recorded as cancelled, not left open.
    void unexpectedFailureClosesTheAttempt()
    {
        DiagnosticsRecorder recorder;
        ControlPlaneClient::Options options;
        options.recorder = &recorder;
        options.transport = std::make_shared<BrokenTransport>();
        auto client = ControlPlaneClient::create(nullptr, {endpointAt("alpha", "203.0.113.10", 300)}, options);
        bool thrown = false;
        try {
            qv::test::runTask(client->sendControlPlaneRequest(Json::object(), {}, "client/sync", RequestReplaySafety::safeToReplay));
        } catch (const std::logic_error &) {
            thrown = true;
        }
        QVERIFY(thrown);
        // BrokenTransport records only the start of its tcp stage, so a cancelled outcome for tcp
        // must come from the code that closes the attempt after the exception.
        const auto cancelled = std::find_if(recorder.events().cbegin(), recorder.events().cend(), [](const Json &e) {
            return e.value("stage", "") == "tcp" && e.value("outcome", "") == "cancelled";
        });
        QVERIFY(cancelled != recorder.events().cend());
    }

    // The manifest in force, once expired, no longer names the endpoints
    // (the seeds serve again), but an attempt still reports its version.
    void expiredManifestKeepsItsVersion()
    {
        ManualTimerSource clock;
        DiagnosticsRecorder recorder(&clock);
        const test::ManifestSigner signer;
        EntryManifestService::Options serviceOptions;
        serviceOptions.timers = &clock;
        serviceOptions.recorder = &recorder;
        // Refreshing always fails, so the imported manifest is the only one the service can have.
        // The co_return after the throw is needed to make the lambda a coroutine.
        const ManifestFetch offline = [](QUrl, std::shared_ptr<ConnectionAttemptTrace>) -> QCoro::Task<QString> {
            throw std::runtime_error("offline");
            co_return QString();
        };
        auto service = EntryManifestService::create(offline, {endpointAt("alpha", "203.0.113.10", 100)},
                                                    {QUrl("https://discovery.quorvel.test/entry.json")},
                                                    std::make_shared<test::MemoryManifestCache>(), signer.trustedKeys(),
                                                    serviceOptions);
        // Version 9 is imported with a lifetime of 3600 s from the clock's present time. Advancing
        // by two hours puts it an hour past its end without any real waiting.
        QVERIFY(qv::test::runTask(service->importEnvelope(signer.envelope(test::ManifestSigner::payload(9, clock.nowUtc(), 3600)))));
        clock.advance(2h);
        QVERIFY(!service->hasValidManifest());
        ControlPlaneClient::Options options;
        options.timers = &clock;
        options.recorder = &recorder;
        options.transport = std::make_shared<BrokenTransport>();
        auto client = ControlPlaneClient::create(service.get(), {endpointAt("alpha", "203.0.113.10", 100)}, options);
        // The exception is expected and is not what this test is about: the attempt's first event,
        // recorded before the transport breaks, already holds the fields checked below.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, qv::test::runTask(client->sendControlPlaneRequest(
                                                       Json::object(), {}, "client/bootstrap", RequestReplaySafety::safeToReplay)));
        const auto attempt = std::find_if(recorder.events().cbegin(), recorder.events().cend(), [](const Json &e) {
            return e.value("operation", "") == "bootstrap" && e.value("stage", "") == "http" && e.value("outcome", "") == "started";
        });
        QVERIFY(attempt != recorder.events().cend());
        // The default of 0 makes a missing version fail. Together the two checks show the split:
        // the version still comes from the expired manifest, while the endpoint comes from the
        // built-in seeds.
        QCOMPARE(attempt->value("manifest_version", qint64(0)), qint64(9));
        QCOMPARE(attempt->value("endpoint_source", std::string()), std::string("built_in"));
    }

    // An answer's head may take 64 KiB, not a byte more.
    void responseHeadBound_data()
    {
        QTest::addColumn<int>("headBytes");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("64 KiB") << 65536 << true;
        QTest::newRow("one byte more") << 65537 << false;
    }
    void responseHeadBound()
    {
        QFETCH(int, headBytes);
        QFETCH(bool, accepted);
        const QByteArray start = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Pad: ";
        // The pad is sized so that the head without its closing blank line has exactly `headBytes`
        // bytes: the start takes 43, so 65536 needs 65493 letters. The four bytes that end the
        // head are not counted. A change to `start` needs no new numbers here, since its size is
        // subtracted.
        QByteArray raw = start + QByteArray(headBytes - start.size(), 'a') + "\r\n\r\n{}";
        a.setHandler([raw](const HttpTestRequest &) {
            HttpTestReply r;
            r.raw = raw;
            return r;
        });
        route("203.0.113.10", a.serverPort());
        HttpsTransport transport({});
        auto request = std::make_shared<TransportRequest>();
        request->url = QUrl("https://alpha.quorvel.test/api/v1/client/bootstrap");
        request->endpoint = endpointAt("alpha", "203.0.113.10", 100);
        request->body = "{}";
        try {
            const TransportResponse response = qv::test::runTask(transport.fetch(request, nullptr, std::make_shared<CancelToken>()), 10s);
            QVERIFY(accepted);
            QCOMPARE(response.status, 200);
            QCOMPARE(response.body, QByteArray("{}"));
        } catch (const TransportError &e) {
            QVERIFY(!accepted);
            QCOMPARE(e.kind(), TransportError::Kind::badResponse);
            QCOMPARE(e.code(), QStringLiteral("response_head"));
        }
    }

    // The connection race takes at most two addresses of a batch, the one
    // at position i after i × 200 ms, also when an earlier one was tried
    // already from another batch.
    void raceStartsEachAddressAtItsPosition_data()
    {
        QTest::addColumn<QString>("verified"); // the verified cache's address; empty: none
        QTest::addColumn<QStringList>("system"); // the system's batch
        QTest::addColumn<QStringList>("atOnce");
        QTest::addColumn<QString>("after200");
        QTest::newRow("three addresses") << QString() << QStringList{"203.0.113.51", "203.0.113.52", "203.0.113.53"}
                                         << QStringList{"203.0.113.51"} << "203.0.113.52";
        QTest::newRow("first one tried already") << "203.0.113.51" << QStringList{"203.0.113.51", "203.0.113.52"}
                                                 << QStringList{"203.0.113.51"} << "203.0.113.52";
    }
    void raceStartsEachAddressAtItsPosition()
    {
        QFETCH(QString, verified);
        QFETCH(QStringList, system);
        QFETCH(QStringList, atOnce);
        QFETCH(QString, after200);
        // All the system's addresses lead to the closed port, so the race has no winner and goes
        // through the addresses it is willing to try.
        for (const QString &address : system)
            route(address, closedPort);
        ManualTimerSource clock;
        DohResolver::Options names;
        names.timers = &clock;
        names.defaultServers = {QUrl("https://198.51.100.53/dns-query")};
        // Both DoH queries fail, which leaves the verified cache and the system as the only
        // sources of addresses and makes the batches predictable.
        names.query = [](QUrl, QByteArray) -> QCoro::Task<QByteArray> {
            throw AppError(QStringLiteral("doh_response"), QStringLiteral("no answer"));
            co_return QByteArray();
        };
        names.systemLookup = [system](QString) -> QCoro::Task<QList<QHostAddress>> {
            QList<QHostAddress> found;
            for (const QString &address : system)
                found << QHostAddress(address);
            co_return found;
        };
        DohResolver resolver(names);
        if (!verified.isEmpty())
            resolver.storeVerified("api.quorvel.test", QHostAddress(verified), 600);
        DiagnosticsRecorder recorder(&clock);
        auto trace = std::make_shared<ConnectionAttemptTrace>(ConnectionAttemptTrace::Identity{}, recorder, &clock);
        HttpsTransport::Options options;
        options.timers = &clock;
        options.resolver = &resolver;
        HttpsTransport transport(options);
        auto request = std::make_shared<TransportRequest>();
        request->url = QUrl("https://api.quorvel.test/api/v1/client/bootstrap");
        // Lists the addresses of the tcp starts in the order they were recorded, so the
        // comparisons below check order and repetition as well as membership.
        const auto started = [&recorder] {
            QStringList addresses;
            for (const Json &e : recorder.events())
                if (e.value("stage", "") == "tcp" && e.value("outcome", "") == "started")
                    addresses << QString::fromStdString(e.value("peer_address", std::string()));
            return addresses;
        };
        const auto systemBatchSeen = [&recorder] {
            return std::any_of(recorder.events().cbegin(), recorder.events().cend(), [](const Json &e) {
                return e.value("stage", "") == "dns" && e.value("resolver_source", "") == "system";
            });
        };
        auto fetching = transport.fetch(request, trace, std::make_shared<CancelToken>());
        // The second address is timed from the arrival of the system's batch, so the clock may
        // move only after that batch has been recorded. Moving it earlier would shift the 200 ms
        // mark.
        QTRY_VERIFY(systemBatchSeen());
        QCOMPARE(started(), atOnce);
        // Position 1 is due at 1 × 200 ms: nothing new at 199 ms, the second address at 200. In
        // the row where .51 was already tried from the cache, .52 keeps position 1 and still
        // waits; it does not move up to start at once.
        clock.advance(199ms);
        QCOMPARE(started(), atOnce);
        clock.advance(1ms);
        QCOMPARE(started(), atOnce + QStringList{after200});
        QVERIFY_THROWS_EXCEPTION(TransportError, qv::test::runTask(std::move(fetching), 10s));
        // Looked at again after the race has failed: in the first row the third address, .53, was
        // not tried even though the other two were refused.
        QCOMPARE(started(), atOnce + QStringList{after200});
    }

    void deadlineOverTheWholeCall()
    {
        ManualTimerSource clock;
        ScopedTimerSource installed(clock);
        auto transport = std::make_shared<StallingTransport>(clock);
        // Two attempts of 10 s use up 20 of the 24 s, leaving 4 for the third. That one has no
        // limit of its own, so only the call's deadline can end it.
        transport->failAfter = {10s, 10s, std::nullopt};
        DiagnosticsRecorder recorder(&clock);
        ControlPlaneClient::Options options;
        options.timers = &clock;
        options.recorder = &recorder;
        options.transport = transport;
        auto client = ControlPlaneClient::create(nullptr,
                                                 {endpointAt("alpha", "203.0.113.10", 300),
                                                  endpointAt("beta", "203.0.113.11", 200),
                                                  endpointAt("gamma", "203.0.113.12", 100)},
                                                 options);
        // Held by shared pointer because the coroutine below may still be running if a failed
        // check makes the test function return early.
        struct Outcome {
            bool done = false;
            std::optional<QuorvelApiFailure> failure;
        };
        auto outcome = std::make_shared<Outcome>();
        auto sending = client->sendControlPlaneRequest(Json::object(), {}, "client/sync",
                                                       RequestReplaySafety::safeToReplay);
        // Runs the call in the background while the test moves the clock. The lambda captures
        // nothing and takes its state as parameters: those are moved into the coroutine, whereas
        // captures would die with the temporary lambda at the end of this statement.
        [](QCoro::Task<ControlPlaneResponse> t, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (const QuorvelApiException &e) {
                out->failure = e.failure();
            }
            out->done = true;
        }(std::move(sending), outcome);
        // Each round waits until the attempt has begun and only then moves the clock, so that time
        // is charged to the right attempt: 10 s, 10 s, then 4 s, which makes 24 in all. The loop
        // ends early if the call is already over.
        for (int step = 0; step < 3 && !outcome->done; ++step) {
            QTRY_COMPARE(transport->pendingAtStart.size(), step + 1);
            clock.advance(step < 2 ? 10s : 4s);
        }
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->failure == std::optional(QuorvelApiFailure::timeout));
        // The third attempt had only what was left of the 24 s.
        const auto &third = transport->pendingAtStart.value(2);
        // 24000 - 2 × 10000 = 4000 ms. The value is searched for among all the pending delays,
        // since other timers may be waiting on the same clock.
        QVERIFY(std::find(third.cbegin(), third.cend(), 4000ms) != third.cend());
        // The failure alone could be an ordinary time-out of one attempt. The event with the full
        // 24000 ms shows that the deadline of the whole call ended it.
        bool deadlineRecorded = false;
        for (const Json &event : recorder.events())
            deadlineRecorded = deadlineRecorded
                || (event.value("failure_kind", "") == "requestDeadline" && event.value("timeout_ms", 0) == 24000);
        QVERIFY(deadlineRecorded);
    }
};

// The moc output is included after this line because the Q_OBJECT class is defined in this source
// file and not in a header.
QV_TEST_GUILESS_MAIN(TestCloudTransport)
#include "tst_cloud_transport.moc"
