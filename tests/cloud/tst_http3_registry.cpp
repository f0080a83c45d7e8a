// The origin registry's rules (limits, stale decisions, network changes) on a
// hand-moved clock, and how the cloud reads what the plug-in answers: a
// plug-in of the test's own on a real channel registry hands back answer
// documents and refusals.
#include "cloud/diagnostics.h"
#include "cloud/doh_resolver.h"
#include "cloud/http3_transport.h"
#include "model/timer_source.h"
#include "net/http_client.h"
#include "platform/channels.h"

#include "coro_test.h"
#include "test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace qv;
using namespace std::chrono_literals;

namespace {
// The reason set here is one of those that start a cool-down, so tests can use this failure to
// close an origin.
Http3Failure quicTimeout()
{
    Http3Failure f;
    f.reason = QStringLiteral("quic_timeout");
    return f;
}
} // namespace

// There is no per-test reset: the clock and the network number carry over from one test to the
// next, while each test builds its own registry. Tests must therefore rely on relative steps such
// as advance, not on absolute times.
class TestHttp3Registry : public QObject {
    Q_OBJECT

    ManualTimerSource m_clock;
    int m_network = 1;

    // The callback captures the fixture and reads m_network whenever the registry asks, so a later
    // increment reaches a registry that already exists. Both pointers refer to members of this
    // object, so the registry must not outlive it.
    std::unique_ptr<Http3Registry> makeRegistry()
    {
        return std::make_unique<Http3Registry>(Http3Registry::Options{&m_clock, [this] { return m_network; }});
    }

    // Needs an origin that is still open, because the failure is recorded on the decision that
    // decide hands out. Afterwards decide returns null for the origin until kCooldown has passed
    // on m_clock.
    void coolDown(Http3Registry &registry, const QString &origin)
    {
        registry.recordQuicError(registry.decide(origin), quicTimeout());
    }

private slots:
    void onlyTransportReasonsCoolDown_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<bool>("cools");
        for (const char *r : {"quic_timeout", "response_timeout", "quic_network_error", "quic_transport_error",
                              "quic_application_error", "http3_protocol_error"})
            QTest::newRow(r) << QString::fromLatin1(r) << false << true;
        // These reasons also end an attempt, but the origin stays open and the next decide still
        // returns a decision.
        for (const char *r : {"native_busy", "invalid_request", "native_unavailable", "native_failed", "dns_failed",
                              "body_limit", "certificate_rejected"})
            QTest::newRow(r) << QString::fromLatin1(r) << false << false;
        // Pairs a reason that would otherwise cool the origin with the cancelled flag, to show
        // that the flag wins.
        QTest::newRow("cancelled timeout") << "quic_timeout" << true << false;
    }
    void onlyTransportReasonsCoolDown()
    {
        QFETCH(QString, reason);
        QFETCH(bool, cancelled);
        auto registry = makeRegistry();
        Http3Failure failure;
        failure.reason = reason;
        failure.cancelled = cancelled;
        registry->recordQuicError(registry->decide(QStringLiteral("a")), failure);
        QTEST(registry->decide(QStringLiteral("a")) == nullptr, "cools");
    }

    // A success on a decision taken before a later failure leaves the newer cool-down alone.
    void staleSuccessKeepsTheNewerCooldown()
    {
        auto registry = makeRegistry();
        // Taken before coolDown asks for its own decision, so this one is older than the recorded
        // failure and its success must be turned down.
        const auto early = registry->decide(QStringLiteral("a"));
        coolDown(*registry, QStringLiteral("a"));
        QVERIFY(!registry->recordSuccess(early));
        QVERIFY(!registry->decide(QStringLiteral("a")));
    }

    // One probe per origin, two across the registry; a forced probe once per cool-down.
    void probesAreLimited()
    {
        auto registry = makeRegistry();
        for (const char *o : {"a", "b", "c"})
            coolDown(*registry, QString::fromLatin1(o));
        QVERIFY(!registry->decide(QStringLiteral("a")));
        const auto forced = registry->decide(QStringLiteral("a"), true);
        QVERIFY(forced && forced->probe);
        QVERIFY(!registry->decide(QStringLiteral("a"), true)); // its probe is in flight
        // Once the failed probe is released nothing is in flight for this origin, so the refusal
        // that follows can only come from the forced probe being spent.
        registry->probeFailed(forced);
        registry->release(forced);
        QVERIFY(!registry->decide(QStringLiteral("a"), true)); // spent in this cool-down
        // The clock has not moved since the failures, so this single step ends the cool-down of
        // all three origins.
        m_clock.advance(Http3Registry::kCooldown);
        const auto a = registry->decide(QStringLiteral("a"));
        const auto b = registry->decide(QStringLiteral("b"));
        QVERIFY(a && a->probe && b && b->probe);
        // The cool-down of "c" is over too; it is refused only because "a" and "b" hold both probe
        // slots. Releasing "a" brings the count from 2 to 1 and lets "c" in.
        QVERIFY(!registry->decide(QStringLiteral("c")));
        registry->release(a);
        QCOMPARE(registry->probesInFlight(), 1);
        QVERIFY(registry->decide(QStringLiteral("c")));
    }

    void sixtyFifthOriginEvictsTheLeastRecentlyUsed()
    {
        auto registry = makeRegistry();
        // Cooling both origins makes eviction visible: a remembered origin still answers null, a
        // forgotten one gets a new decision.
        coolDown(*registry, QStringLiteral("origin-0"));
        coolDown(*registry, QStringLiteral("origin-1"));
        (void)registry->decide(QStringLiteral("origin-0")); // used again: origin-1 is now the oldest
        // Adds kMaxOrigins - 1 new names to the two already known. With a limit of 64 that is
        // origin-2 to origin-64, 63 names, and the last one pushes out the oldest.
        for (int i = 2; i <= Http3Registry::kMaxOrigins; ++i)
            (void)registry->decide(QStringLiteral("origin-%1").arg(i));
        // This check must come first. By now origin-0 is the oldest entry left, so asking for
        // origin-1 first would add it again and evict origin-0, and this line would then fail.
        QVERIFY(!registry->decide(QStringLiteral("origin-0")));
        QVERIFY(registry->decide(QStringLiteral("origin-1"))); // forgotten, so fresh
    }

    void networkChangeForgetsEveryOrigin()
    {
        auto registry = makeRegistry();
        coolDown(*registry, QStringLiteral("a"));
        ++m_network;
        const auto decision = registry->decide(QStringLiteral("a"));
        // No time has passed, so a decision that is not a probe shows the cool-down was dropped,
        // not waited out.
        QVERIFY(decision && !decision->probe);
    }

    // What the plug-in answers, as the cloud reads it.
    void answersAndRefusals_data()
    {
        QTest::addColumn<QByteArray>("answer");   // empty: the plug-in refuses with `refusal`
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("reason");       // empty: a response
        QTest::addColumn<bool>("requestStarted");
        const auto doc = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
        const QString body = QString::fromLatin1(QByteArray("{\"ok\":true}").toBase64());
        QTest::newRow("h3 answer") << doc({{"verified", true}, {"peer", "203.0.113.7"}, {"protocol", "h3"},
                                           {"status", 201}, {"headers", QJsonObject{{"x-a", "1"}}}, {"body", body}})
                                   << QString() << QString() << true;
        // Verified and with status 200, yet refused because the protocol is not h3. The answer
        // does not say whether the request started, and that counts as started.
        QTest::newRow("h2 answer") << doc({{"verified", true}, {"protocol", "h2"}, {"status", 200}, {"body", ""}})
                                   << QString() << "native_failed" << true;
        QTest::newRow("unverified without error") << doc({{"verified", false}, {"protocol", "h3"}}) << QString()
                                                  << "native_failed" << true;
        // The plug-in's own times stand for the stage the answer ended in.
        QTest::newRow("error text") << doc({{"verified", false}, {"error", "quic_timeout"}, {"request_started", false},
                                            {"handshake_ms", 120}, {"http_ms", 0}})
                                    << QString() << "quic_timeout" << false;
        // The body decodes to 40 bytes against the 32 the request allows.
        QTest::newRow("body over max_bytes")
            << doc({{"verified", true}, {"protocol", "h3"}, {"status", 200}, {"handshake_ms", 30}, {"http_ms", 340},
                    {"body", QString::fromLatin1(QByteArray(40, 'x').toBase64())}})
            << QString() << "body_limit" << true;
        // Names, values and their separators may take 64 KiB, not a byte more.
        const auto padded = [&doc, &body](int bytes) {
            // The pad makes the head exactly the wanted size: 4 bytes for "x-a" and "1", 5 for the
            // name "x-pad", and 8 for separators, four per header. For 65536 the pad is 65519
            // characters.
            return doc({{"verified", true}, {"protocol", "h3"}, {"status", 201},
                        {"headers", QJsonObject{{"x-a", "1"}, {"x-pad", QString(bytes - 4 - 5 - 8, u'a')}}},
                        {"body", body}});
        };
        QTest::newRow("head of 64 KiB") << padded(65536) << QString() << QString() << true;
        QTest::newRow("head one byte over") << padded(65537) << QString() << "response_head" << true;
        QTest::newRow("busy") << QByteArray() << "native_busy" << "native_busy" << false;
        QTest::newRow("invalid request") << QByteArray() << "invalid_request" << "invalid_request" << false;
        // An unknown refusal is mapped to native_failed and, unlike the two refusals above, counts
        // as started.
        QTest::newRow("other refusal") << QByteArray() << "boom" << "native_failed" << true;
        // With answer and refusal both empty, the test installs no handler at all.
        QTest::newRow("no plug-in") << QByteArray() << QString() << "native_unavailable" << false;
    }
    void answersAndRefusals()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, refusal);
        QFETCH(QString, reason);
        ChannelRegistry channels;
        QJsonObject sent;
        QStringList cancels;
        if (!answer.isEmpty() || !refusal.isEmpty())
            channels.setMethodHandler(QString::fromLatin1(kAppleChannel), [&](QString method, QVariant arguments)
                                                                              -> QCoro::Task<QVariant> {
                // Answered before the payload is parsed, so the clean-up call cannot overwrite the
                // request document kept in sent.
                if (method == u"http3Cancel") {
                    cancels << arguments.toString();
                    co_return QVariant();
                }
                const QByteArray payload = arguments.toMap().value(QStringLiteral("payload")).toByteArray();
                sent = QJsonDocument::fromJson(payload).object();
                // The request is stored before this throw, so the checks at the end hold for
                // refusals as well.
                if (answer.isEmpty())
                    throw ChannelError(refusal);
                co_return answer;
            });
        DohResolver resolver;
        // The options keep pointers to the clock, resolver and channels, which are declared before
        // the path and so are destroyed after it.
        NativeHttp3Path::Options options;
        options.timers = &m_clock;
        options.resolver = &resolver;
        options.channels = &channels;
        options.registry = makeRegistry();
        NativeHttp3Path path(options);
        TransportRequest request;
        request.url = QUrl(QStringLiteral("https://api.quorvel.test/api/v1/client/sync"));
        request.headers = {{"content-type", "application/json"}};
        request.body = "{}";
        request.maxResponseBytes = 32;
        auto endpoint = ControlPlaneEndpoint::make(
            QStringLiteral("p"), QUrl(QStringLiteral("https://api.quorvel.test/api/v1")), 1, QStringLiteral("p"));
        endpoint.connectAddress = QStringLiteral("203.0.113.7");
        request.endpoint = endpoint;
        DiagnosticsRecorder recorder;
        auto trace = std::make_shared<ConnectionAttemptTrace>(ConnectionAttemptTrace::Identity{}, recorder, &m_clock);
        auto sending = path.send(request, 15000ms, std::make_shared<CancelToken>(), trace);
        const auto outcome = qv::test::runTask(std::move(sending), 5s);
        const QJsonObject document = QJsonDocument::fromJson(answer).object();
        // Only two rows carry times. The unverified one must report phase "quic" with 120 ms, the
        // verified one phase "http" with 340 ms. Refusals parse to an empty object and skip this
        // block.
        if (document.contains(u"handshake_ms")) {
            const bool verified = document.value(u"verified").toBool();
            const Json failed = recorder.events().back();
            QCOMPARE(failed.value("stage", std::string()), std::string("transport"));
            QCOMPARE(failed.value("failure_phase", std::string()), std::string(verified ? "http" : "quic"));
            // A missing field reads as -1, which matches neither expected time.
            QCOMPARE(failed.value("phase_elapsed_ms", qint64(-1)),
                     document.value(verified ? u"http_ms" : u"handshake_ms").toInteger());
        }
        if (reason.isEmpty()) {
            // std::get throws when the outcome holds the other alternative, so an unexpected
            // failure cannot pass as a response.
            const auto &response = std::get<TransportResponse>(outcome);
            QCOMPARE(response.status, 201);
            QCOMPARE(response.body, QByteArray("{\"ok\":true}"));
            QCOMPARE(response.header("x-a"), QStringLiteral("1"));
        } else {
            const auto &failure = std::get<Http3Failure>(outcome);
            QCOMPARE(failure.reason, reason);
            QTEST(failure.requestStarted, "requestStarted");
        }
        // Without a handler nothing was sent and no cancel arrived, so the checks below would
        // fail.
        if (answer.isEmpty() && refusal.isEmpty())
            return;
        // The request document, and the clean-up call after every exchange.
        QCOMPARE(sent.value(u"addresses").toArray(), QJsonArray{"203.0.113.7"});
        QCOMPARE(sent.value(u"connect_ms").toInt(), 2400);
        QCOMPARE(sent.value(u"timeout_ms").toInt(), 15000);
        QCOMPARE(sent.value(u"max_bytes").toInt(), 32);
        QCOMPARE(QByteArray::fromBase64(sent.value(u"body").toString().toLatin1()), QByteArray("{}"));
        // Exactly one cancel is expected after answers and refusals alike.
        QCOMPARE(cancels.size(), 1);
        QVERIFY(cancels.first().contains(QLatin1Char('-')));
    }
};

QV_TEST_MAIN(TestHttp3Registry)
#include "tst_http3_registry.moc"
