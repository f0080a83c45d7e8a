// Our plug-in's HTTP/3 client against a real QUIC server on loopback
// (Debian's ngtcp2 example server) with a certificate authority the test
// makes: the answer document of a granted request, refusals that the
// certificate, the body limit and bad documents cause, cancellation, and an
// endpoint that never answers running out its own connect budget.
#include "platform/channels.h"
#include "platform/http3_client.h"
#include "platform/quorvel_plugin.h"

#include "coro_test.h"
#include "h3_test_server.h"
#include "http_test_server.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace qv;
using namespace std::chrono_literals;

namespace {

// The request document as the cloud client writes it.
QByteArray requestDocument(const QString &url, const QStringList &addresses, const QByteArray &method = "POST",
                           const QByteArray &body = {}, int connectMs = 2400, int timeoutMs = 15000,
                           qint64 maxBytes = 8388608)
{
    // The body travels as Base64 because JSON strings can't carry arbitrary bytes: "{}" goes out
    // as "e30=", and an empty body as an empty string.
    QJsonObject o;
    o.insert(u"url", url);
    o.insert(u"method", QString::fromLatin1(method));
    o.insert(u"addresses", QJsonArray::fromStringList(addresses));
    o.insert(u"headers", QJsonObject{{"content-type", "application/json"}, {"x-client-platform", "linux"}});
    o.insert(u"body", QString::fromLatin1(body.toBase64()));
    o.insert(u"connect_ms", connectMs);
    o.insert(u"timeout_ms", timeoutMs);
    o.insert(u"max_bytes", maxBytes);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonObject parsed(const QByteArray &answer)
{
    // Text that isn't JSON gives an empty object here, not a failure. Its "error" then reads as an
    // empty string, just as in a success, so a test for success must check other fields too.
    return QJsonDocument::fromJson(answer).object();
}

QJsonObject send(ChannelRegistry &registry, const QString &id, const QByteArray &payload)
{
    const QVariantMap arguments{{QStringLiteral("id"), id}, {QStringLiteral("payload"), payload}};
    // A ChannelError raised by the call is not caught here but passes on to the caller;
    // badDocumentsAreRefused() relies on that. The 20 s limit below exceeds the longest timeout_ms
    // sent through this helper, 15000, so the client's own deadline comes first.
    auto call = registry.invoke(QString::fromLatin1(kAppleChannel), QStringLiteral("http3Send"), arguments);
    return parsed(qv::test::runTask(std::move(call), 20s).toByteArray());
}

} // namespace

class TestHttp3Client : public QObject {
    Q_OBJECT

    std::unique_ptr<qv::test::TestPki> m_pki;
    // One server and one registry serve all the tests, so a test changes the client settings,
    // which init() restores, and leaves these two alone.
    qv::test::H3TestServer m_server;
    ChannelRegistry m_registry;
    const QByteArray m_bootstrap = R"({"config_version":1,"features":{}})";

    QString url(const QString &path = QStringLiteral("/api/v1/client/bootstrap")) const
    {
        // Port 443 is what the document asks for; the dial hook swaps in the real port of the
        // loopback server.
        return QStringLiteral("https://api.quorvel.test:443") + path;
    }

private slots:
    void initTestCase()
    {
        QV_MAKE_H3_TEST_PKI(m_pki);
        QVERIFY(m_server.put(QStringLiteral("api/v1/client/bootstrap"), m_bootstrap));
        // 300000 bytes lie between the two limits that refusals() uses, 65536 and 8388608, so the
        // size can fail the request in just one of its rows.
        QVERIFY(m_server.put(QStringLiteral("big"), QByteArray(300000, 'x')));
        QVERIFY(m_server.start(*m_pki));
        registerQuorvelPlugin(m_registry);
    }

    void init()
    {
        // Qt Test runs init() before each test function and each data row, so a cleared CA list or
        // a replaced dial hook doesn't reach the next one. It needs m_pki and the server's port,
        // both ready after initTestCase().
        http3ClientSettings().extraCaPem = {m_pki->ca.toPem()};
        dialTheServer();
    }

    void cleanupTestCase() { http3ClientSettings() = {}; }

    // By name (the certificate's DNS name, sent as SNI) and by address (its IP entry).
    void grantedRequestAnswersTheWholeDocument_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("address");
        QTest::newRow("name") << url() << "203.0.113.7";
        QTest::newRow("address literal")
            << QStringLiteral("https://127.0.0.1:%1/api/v1/client/bootstrap").arg(m_server.port()) << "127.0.0.1";
    }
    void grantedRequestAnswersTheWholeDocument()
    {
        QFETCH(QString, target);
        QFETCH(QString, address);
        const QJsonObject answer =
            send(m_registry, QStringLiteral("1-0"), requestDocument(target, {address}, "POST", "{}"));
        QCOMPARE(answer.value(u"error").toString(), QString());
        QCOMPARE(answer.value(u"verified").toBool(), true);
        QCOMPARE(answer.value(u"protocol").toString(), QStringLiteral("h3"));
        QCOMPARE(answer.value(u"peer").toString(), address);
        QCOMPARE(answer.value(u"status").toInt(), 200);
        QCOMPARE(QByteArray::fromBase64(answer.value(u"body").toString().toLatin1()), m_bootstrap);
        QCOMPARE(answer.value(u"headers").toObject().value(u"content-length").toString(),
                 QString::number(m_bootstrap.size()));
        QCOMPARE(answer.value(u"request_started").toBool(), true);
        QCOMPARE(answer.value(u"connect_budget_ms").toInt(), 2400);
        QCOMPARE(answer.value(u"cleanup_pending").toBool(), false);
        QCOMPARE(answer.value(u"implementation").toString(), QStringLiteral("quic_deadline_v2"));
        // The default of -1 makes a missing or non-numeric time fail; with the usual default of 0
        // it would pass.
        QVERIFY(answer.value(u"handshake_ms").toInteger(-1) >= 0);
        QVERIFY(answer.value(u"http_ms").toInteger(-1) >= 0);
        QCOMPARE(answer.value(u"status").toInt(), 200);
    }

    // An address that never answers costs its share of the budget; the next one answers.
    void silentAddressGivesWayToTheNext()
    {
        qv::test::SilentUdpPort silent;
        const quint16 silentPort = silent.port();
        const quint16 port = m_server.port();
        http3ClientSettings().dial = [port, silentPort](const QHostAddress &address, quint16) {
            return std::pair{QHostAddress(QHostAddress::LocalHost),
                             address == QHostAddress(QStringLiteral("203.0.113.7")) ? port : silentPort};
        };
        const QJsonObject answer =
            send(m_registry, QStringLiteral("1-1"),
                 requestDocument(url(), {"203.0.113.9", "203.0.113.7"}, "GET", {}, 1600, 5000));
        QCOMPARE(answer.value(u"error").toString(), QString());
        QCOMPARE(answer.value(u"peer").toString(), QStringLiteral("203.0.113.7"));
        QCOMPARE(answer.value(u"status").toInt(), 200);
    }

    void refusals_data()
    {
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<QString>("target");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("requestStarted");
        // Each row has a single cause of failure. Here the limit is ample and the name is right,
        // so the missing CA alone decides. A certificate is refused during the handshake, hence no
        // request has started.
        QTest::newRow("untrusted certificate") << false << url(QStringLiteral("/big")) << qint64(8388608)
                                               << "certificate_rejected" << false;
        // The dial hook looks at the address, not at the host in the URL, so this name still
        // reaches the test server and fails on its certificate.
        QTest::newRow("name not in the certificate") << true << QStringLiteral("https://api.example.org/big")
                                                     << qint64(8388608) << "certificate_rejected" << false;
        QTest::newRow("body over max_bytes") << true << url(QStringLiteral("/big")) << qint64(65536) << "body_limit"
                                             << true;
    }
    void refusals()
    {
        QFETCH(bool, trustCa);
        QFETCH(QString, target);
        QFETCH(qint64, maxBytes);
        // The next init() puts the CA back.
        if (!trustCa)
            http3ClientSettings().extraCaPem.clear();
        const QJsonObject answer = send(m_registry, QStringLiteral("2-0"),
                                        requestDocument(target, {"203.0.113.7"}, "GET", {}, 2400, 15000, maxBytes));
        QTEST(answer.value(u"error").toString(), "error");
        // False is expected even for the body limit, where the certificate was accepted, so
        // "verified" can't be read as a verdict on the certificate alone.
        QCOMPARE(answer.value(u"verified").toBool(), false);
        QTEST(answer.value(u"request_started").toBool(), "requestStarted");
        QVERIFY(!answer.contains(u"body"));
    }

    void badDocumentsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("not json") << QByteArray("{");
        // This row and the next two each spoil one field of an otherwise valid document: the
        // scheme, an empty address list, and a host name where an IP address belongs.
        QTest::newRow("plain http") << requestDocument(QStringLiteral("http://api.quorvel.test/x"), {"203.0.113.7"});
        QTest::newRow("no addresses") << requestDocument(url(), {});
        QTest::newRow("not an address") << requestDocument(url(), {"api.quorvel.test"});
    }
    void badDocumentsAreRefused()
    {
        QFETCH(QByteArray, payload);
        // A bad document ends in an exception, unlike a failed request, which returns an answer
        // with its "error" filled in.
        try {
            send(m_registry, QStringLiteral("3-0"), payload);
            QFAIL("the plug-in ran a bad request document");
        } catch (const ChannelError &e) {
            QCOMPARE(e.code(), QStringLiteral("invalid_request"));
        }
    }

    // Nothing answers: the request ends with "quic_timeout" once its own connect budget is spent.
    void silentEndpointTimesOutWithinItsBudget()
    {
        qv::test::SilentUdpPort silent;
        const quint16 silentPort = silent.port();
        http3ClientSettings().dial = [silentPort](const QHostAddress &, quint16) {
            return std::pair{QHostAddress(QHostAddress::LocalHost), silentPort};
        };
        QElapsedTimer elapsed;
        elapsed.start();
        const QJsonObject answer =
            send(m_registry, QStringLiteral("4-0"), requestDocument(url(), {"203.0.113.7"}, "POST", "{}", 300, 15000));
        QCOMPARE(answer.value(u"error").toString(), QStringLiteral("quic_timeout"));
        QCOMPARE(answer.value(u"request_started").toBool(), false);
        QCOMPARE(answer.value(u"connect_budget_ms").toInt(), 300);
        // The bound lies between connect_ms, 300, and timeout_ms, 15000, so a client that waited
        // for the overall timeout would fail. The next check catches one that gives up before 300
        // ms.
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(answer.value(u"handshake_ms").toInteger() >= 300);
    }

    // "http3Cancel" ends a request that would otherwise wait out its whole budget.
    void cancelEndsTheRequest()
    {
        qv::test::SilentUdpPort silent;
        const quint16 silentPort = silent.port();
        http3ClientSettings().dial = [silentPort](const QHostAddress &, quint16) {
            return std::pair{QHostAddress(QHostAddress::LocalHost), silentPort};
        };
        // Both budgets are 20 s, well past the 5 s allowed for the call below, so a timeout can't
        // end the request in time and pass for a cancellation.
        const QVariantMap arguments{{QStringLiteral("id"), QStringLiteral("5-0")},
                                    {QStringLiteral("payload"),
                                     requestDocument(url(), {"203.0.113.7"}, "POST", "{}", 20000, 20000)}};
        auto call = m_registry.invoke(QString::fromLatin1(kAppleChannel), QStringLiteral("http3Send"), arguments);
        // The argument is the bare id, not a map, and must equal the id given to "http3Send".
        auto cancel = m_registry.invoke(QString::fromLatin1(kAppleChannel), QStringLiteral("http3Cancel"),
                                        QStringLiteral("5-0"));
        qv::test::runTask(std::move(cancel), 5s);
        // The clock starts once the cancel call has finished, so it measures just how long the
        // request takes to wind up.
        QElapsedTimer elapsed;
        elapsed.start();
        const QJsonObject answer = parsed(qv::test::runTask(std::move(call), 5s).toByteArray());
        // Cancellation arrives as an ordinary answer with an error code, not as an exception.
        QCOMPARE(answer.value(u"error").toString(), QStringLiteral("cancelled"));
        QCOMPARE(answer.value(u"request_started").toBool(), false);
        QVERIFY(elapsed.elapsed() < 3000);
    }

private:
    // Public test addresses stand for the server, as production addresses would.
    void dialTheServer()
    {
        const quint16 port = m_server.port();
        http3ClientSettings().dial = [port](const QHostAddress &address, quint16 wanted) {
            if (address == QHostAddress(QStringLiteral("203.0.113.7")))
                return std::pair{QHostAddress(QHostAddress::LocalHost), port};
            // Any other address is dialled as asked, with its own port.
            return std::pair{address, wanted};
        };
    }
};

QV_TEST_GUILESS_MAIN(TestHttp3Client)
#include "tst_http3_client.moc"
