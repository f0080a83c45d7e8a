// Control-plane requests over HTTP/3 through our real plug-in: a QUIC
// server on loopback (Debian's ngtcp2 example server) and a TLS server on
// TCP stand for one endpoint, both with a certificate authority the test
// makes. HTTP/3 granted, refused while the origin cools down, probed after
// the cool-down (recovering or falling back to TCP), the one probe that
// a TCP connect failure forces, and the discovery fetch whose probe only an
// authentic entry manifest passes.
#include "cloud/diagnostics.h"
#include "cloud/doh_resolver.h"
#include "cloud/entry_manifest_service.h"
#include "cloud/http3_transport.h"
#include "cloud/https_transport.h"
#include "model/timer_source.h"
#include "model/util_error.h"
#include "net/http_client.h"
#include "platform/channels.h"
#include "platform/http3_client.h"

#include "coro_test.h"
#include "h3_test_server.h"
#include "manifest_signing.h"
#include "http_test_server.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

using namespace qv;
using namespace std::chrono_literals;

namespace {
const QString kEndpointAddress = QStringLiteral("203.0.113.7");
const QByteArray kOverQuic = R"({"config_version":3,"over":"quic"})";
const QByteArray kOverTcp = R"({"over":"tcp"})";
// What "client/bootstrap" answers: a client configuration.
const QByteArray kBootstrap = R"({"support_url":"https://support.quorvel.test/","purchase_url":"https://support.quorvel.test/",)"
                              R"("update_download_url":"https://quorvel.test/download","latest_version":"1.4.0"})";
const QUrl kDiscovery(QStringLiteral("https://discovery.quorvel.test/entry.json"));
} // namespace

class TestHttp3Transport : public QObject {
    Q_OBJECT

    std::unique_ptr<qv::test::TestPki> m_pki;
    qv::test::H3TestServer m_quic;
    qv::test::HttpTestServer m_tcp;
    ChannelRegistry m_channels;
    int m_sends = 0; // "http3Send" calls that reached the plug-in
    quint16 m_quicPort = 0;
    quint16 m_tcpPort = 0;
    std::unique_ptr<ManualTimerSource> m_clock;
    std::unique_ptr<DohResolver> m_resolver;
    std::shared_ptr<Http3Registry> m_registry;
    std::shared_ptr<HttpsTransport> m_transport;

    ControlPlaneEndpoint endpoint() const
    {
        auto e = ControlPlaneEndpoint::make(QStringLiteral("primary"),
                                            QUrl(QStringLiteral("https://api.quorvel.test/api/v1")), 100,
                                            QStringLiteral("primary"));
        e.connectAddress = kEndpointAddress;
        return e;
    }

    // A sync-like call, identified as this client identifies itself.
    std::shared_ptr<TransportRequest> syncRequest() const
    {
        auto request = std::make_shared<TransportRequest>();
        request->url = QUrl(QStringLiteral("https://api.quorvel.test/api/v1/client/sync"));
        request->headers = {{"content-type", "application/json"},
                            {"x-client-platform", "linux"},
                            {"x-client-arch", "x86_64"},
                            {"x-client-version", "1.4.0"}};
        request->body = "{}";
        request->endpoint = endpoint();
        request->safeToReplay = true;
        return request;
    }

    TransportResponse fetch()
    {
        auto fetching = m_transport->fetch(syncRequest(), nullptr, std::make_shared<CancelToken>());
        return qv::test::runTask(std::move(fetching), 20s);
    }

    [[nodiscard]] bool coolingDown()
    {
        const auto decision = m_registry->decide(QStringLiteral("primary|") + kEndpointAddress);
        if (decision && decision->probe)
            m_registry->release(decision);
        return !decision;
    }

    static quint16 closedTcpPort()
    {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        return s.serverPort();
    }

private slots:
    void initTestCase()
    {
        QV_MAKE_H3_TEST_PKI(m_pki);
        QVERIFY(m_quic.put(QStringLiteral("api/v1/client/sync"), kOverQuic));
        QVERIFY(m_quic.put(QStringLiteral("api/v1/client/bootstrap"), kBootstrap));
        QVERIFY(m_quic.start(*m_pki));
        m_tcp.useTls(m_pki->server, m_pki->serverKey);
        m_tcp.setHandler([](const qv::test::HttpTestRequest &) { return qv::test::HttpTestReply::ok(kOverTcp); });
        QVERIFY(m_tcp.start());
        // Our plug-in, counting what reaches it.
        m_channels.setMethodHandler(QString::fromLatin1(kAppleChannel), [this](QString method, QVariant arguments) {
            if (method == u"http3Send")
                ++m_sends;
            return answerHttp3Method(method, arguments);
        });
        http3ClientSettings().extraCaPem = {m_pki->ca.toPem()};
        http3ClientSettings().dial = [this](const QHostAddress &, quint16) {
            return std::pair{QHostAddress(QHostAddress::LocalHost), m_quicPort};
        };
        connectionSettings().extraCaCertificates = {m_pki->ca};
        connectionSettings().dial = [this](const QHostAddress &, quint16) {
            return std::pair{QHostAddress(QHostAddress::LocalHost), m_tcpPort};
        };
    }

    void init()
    {
        m_sends = 0;
        m_tcp.requests.clear();
        m_quicPort = m_quic.port();
        m_tcpPort = m_tcp.serverPort();
        m_clock = std::make_unique<ManualTimerSource>();
        m_resolver = std::make_unique<DohResolver>();
        m_registry = std::make_shared<Http3Registry>(Http3Registry::Options{m_clock.get(), [] { return 1; }});
        NativeHttp3Path::Options path;
        path.timers = m_clock.get();
        path.resolver = m_resolver.get();
        path.channels = &m_channels;
        path.registry = m_registry;
        HttpsTransport::Options options;
        options.timers = m_clock.get();
        options.resolver = m_resolver.get();
        options.http3 = std::make_shared<NativeHttp3Path>(path);
        m_transport = std::make_shared<HttpsTransport>(options);
    }

    void cleanupTestCase()
    {
        http3ClientSettings() = {};
        connectionSettings() = {};
    }

    void grantedRequestTravelsOverHttp3()
    {
        const TransportResponse response = fetch();
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, kOverQuic);
        QCOMPARE(response.header("content-length"), QString::number(kOverQuic.size()));
        QCOMPARE(m_sends, 1);
        QCOMPARE(m_tcp.requests.size(), 0);
        QVERIFY(!coolingDown());
    }

    // A QUIC failure falls back to TCP and cools the origin down: the next
    // request goes straight to TCP without touching the plug-in.
    void failedOriginIsRefusedDuringCooldown()
    {
        m_quicPort = qv::test::H3TestServer::freeUdpPort(); // nobody there: the network refuses at once
        QCOMPARE(fetch().body, kOverTcp);
        QCOMPARE(m_sends, 1);
        QVERIFY(coolingDown());
        m_quicPort = m_quic.port();
        QCOMPARE(fetch().body, kOverTcp);
        QCOMPARE(m_sends, 1);
        QCOMPARE(m_tcp.requests.size(), 2);
        m_clock->advance(Http3Registry::kCooldown - 1ms);
        QVERIFY(coolingDown());
    }

    // After the cool-down a bootstrap probe decides: a recovered origin
    // carries the request over HTTP/3, a failed probe sends it over TCP and
    // starts a new cool-down.
    void probeAfterCooldown_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QByteArray>("bootstrap"); // what the probe gets back
        QTest::addColumn<bool>("recovered");
        QTest::newRow("origin recovered") << true << kBootstrap << true;
        QTest::newRow("origin still down") << false << kBootstrap << false;
        // Any JSON object is not yet a correct answer.
        QTest::newRow("answer is no client configuration") << true << kOverQuic << false;
    }
    void probeAfterCooldown()
    {
        QFETCH(bool, reachable);
        QFETCH(QByteArray, bootstrap);
        QFETCH(bool, recovered);
        QVERIFY(m_quic.put(QStringLiteral("api/v1/client/bootstrap"), bootstrap));
        const auto restore = qScopeGuard([this] { m_quic.put(QStringLiteral("api/v1/client/bootstrap"), kBootstrap); });
        m_quicPort = qv::test::H3TestServer::freeUdpPort();
        QCOMPARE(fetch().body, kOverTcp);
        m_clock->advance(Http3Registry::kCooldown);
        if (reachable)
            m_quicPort = m_quic.port();
        const TransportResponse response = fetch();
        QCOMPARE(response.body, recovered ? kOverQuic : kOverTcp);
        QCOMPARE(m_sends, recovered ? 3 : 2); // the first try, the probe, the request
        QCOMPARE(m_tcp.requests.size(), recovered ? 1 : 2);
        QCOMPARE(coolingDown(), !recovered);
        QCOMPARE(m_registry->probesInFlight(), 0);
    }

    // The caller's cancel reaches the plug-in: the request ends at once, on
    // neither path, and costs the origin no cool-down.
    void cancelStopsTheNativeRequest()
    {
        qv::test::SilentUdpPort silent;
        m_quicPort = silent.port();
        auto cancel = std::make_shared<CancelToken>();
        auto fetching = m_transport->fetch(syncRequest(), nullptr, cancel);
        QTRY_COMPARE(m_sends, 1);
        QElapsedTimer elapsed;
        elapsed.start();
        cancel->cancel();
        try {
            qv::test::runTask(std::move(fetching), 5s);
            QFAIL("a cancelled request answered");
        } catch (const TransportError &e) {
            QCOMPARE(e.kind(), TransportError::Kind::cancelled);
        }
        // Well inside the 2.4 s the silent address would otherwise be given.
        QVERIFY2(elapsed.elapsed() < 1500, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(m_tcp.requests.size(), 0);
        QVERIFY(!coolingDown());
    }

    // A request HTTP/3 had started to send (safe to replay) falls back to
    // TCP, which says for itself whether its bytes left: a TLS refusal there
    // before any byte is marked so, and the request layer may fail over.
    void tlsRefusalAfterAStartedHttp3AttemptMayFailOver()
    {
        m_channels.setMethodHandler(QString::fromLatin1(kAppleChannel), [this](QString method, QVariant) -> QCoro::Task<QVariant> {
            if (method != u"http3Send")
                co_return QVariant();
            ++m_sends;
            co_return QJsonDocument(QJsonObject{{"verified", false}, {"error", "response_timeout"}, {"request_started", true}})
                .toJson(QJsonDocument::Compact);
        });
        connectionSettings().extraCaCertificates = {}; // the TCP server's certificate is not trusted
        const auto restore = qScopeGuard([this] {
            m_channels.setMethodHandler(QString::fromLatin1(kAppleChannel), [this](QString method, QVariant arguments) {
                if (method == u"http3Send")
                    ++m_sends;
                return answerHttp3Method(method, arguments);
            });
            connectionSettings().extraCaCertificates = {m_pki->ca};
        });
        auto request = syncRequest();
        auto fetching = m_transport->fetch(request, nullptr, std::make_shared<CancelToken>());
        QVERIFY_THROWS_EXCEPTION(TransportError, qv::test::runTask(std::move(fetching), 20s));
        QCOMPARE(m_sends, 1);
        QVERIFY(!request->requestStarted);
        QVERIFY(request->beforeRequestFailure);
        QCOMPARE(m_tcp.requests.size(), 0);
    }

    // TCP cannot connect while QUIC cools down: one forced probe may bring the origin back.
    void tcpConnectFailureForcesOneProbe()
    {
        m_quicPort = qv::test::H3TestServer::freeUdpPort();
        QCOMPARE(fetch().body, kOverTcp);
        QVERIFY(coolingDown());
        m_quicPort = m_quic.port();
        m_tcpPort = closedTcpPort();
        const TransportResponse response = fetch();
        QCOMPARE(response.body, kOverQuic);
        QCOMPARE(m_sends, 3);
        QVERIFY(!coolingDown());
    }

    // Entry discovery over HTTP/3: once the discovery origin has cooled
    // down, its next fetch is the probe. An envelope the trusted keys sign
    // brings HTTP/3 back for the origin (and is accepted); one signed by
    // another key is refused, and the origin cools down again.
    void discoveryProbeRecoversWithAnAuthenticManifest_data()
    {
        QTest::addColumn<bool>("authentic");
        QTest::newRow("signed by a trusted key") << true;
        QTest::newRow("signed by another key") << false;
    }
    void discoveryProbeRecoversWithAnAuthenticManifest()
    {
        QFETCH(bool, authentic);
        const qv::test::ManifestSigner trusted;
        const qv::test::ManifestSigner stranger;
        const QString envelope = (authentic ? trusted : stranger)
                                     .envelope(qv::test::ManifestSigner::payload(5, m_clock->nowUtc()));
        QVERIFY(m_quic.put(kDiscovery.path().mid(1), envelope.toUtf8()));

        DohResolver::Options names;
        names.query = [](QUrl, QByteArray) -> QCoro::Task<QByteArray> {
            throw AppError(QStringLiteral("doh_response"), QStringLiteral("no DNS-over-HTTPS here"));
            co_return QByteArray();
        };
        names.systemLookup = [](QString) -> QCoro::Task<QList<QHostAddress>> {
            co_return QList<QHostAddress>{QHostAddress(kEndpointAddress)};
        };
        DohResolver resolver(names);
        NativeHttp3Path::Options path;
        path.timers = m_clock.get();
        path.resolver = &resolver;
        path.channels = &m_channels;
        path.registry = m_registry;
        DiagnosticsRecorder recorder(m_clock.get());
        EntryManifestService::Options options;
        options.timers = m_clock.get();
        options.recorder = &recorder;
        options.fetchOptions.http3 = std::make_shared<NativeHttp3Path>(path);
        options.fetchOptions.resolver = &resolver;
        auto service = EntryManifestService::create({}, {endpoint()}, {kDiscovery},
                                                    std::make_shared<qv::test::MemoryManifestCache>(),
                                                    trusted.trustedKeys(), options);
        auto discoveryCoolingDown = [this] {
            const auto decision = m_registry->decide(kDiscovery.toString());
            if (decision && decision->probe)
                m_registry->release(decision);
            return !decision;
        };

        m_quicPort = qv::test::H3TestServer::freeUdpPort();
        qv::test::runTask(service->refreshIfDue(true), 20s);
        QVERIFY(discoveryCoolingDown());
        QCOMPARE(m_tcp.requests.size(), 1); // the fetch went on over TCP

        m_quicPort = m_quic.port();
        m_clock->advance(Http3Registry::kCooldown);
        qv::test::runTask(service->refreshIfDue(true), 20s);
        QCOMPARE(m_sends, 2);
        QCOMPARE(m_tcp.requests.size(), 1); // the probe's answer was the fetch's answer
        QCOMPARE(discoveryCoolingDown(), !authentic);
        QCOMPARE(m_registry->probesInFlight(), 0);
        QCOMPARE(service->hasValidManifest(), authentic);
    }
};

QV_TEST_MAIN(TestHttp3Transport)
#include "tst_http3_transport.moc"
