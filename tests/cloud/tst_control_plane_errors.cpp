// Error bodies of the control plane mapped to failures, and the DNS
// messages of the cloud's resolver: built, parsed and refused.
#include "cloud/account_session.h"
#include "cloud/cloud_errors.h"
#include "cloud/doh_resolver.h"
#include "model/util_error.h"

#include "test_main.h"

#include <QTest>

using namespace qv;

namespace {
// A DNS answer message for `name`, with the header flags given and the answer records appended.
QByteArray dnsAnswer(quint16 id, quint16 flags, const QString &name, int type, const QList<QByteArray> &records,
                     int questions = 1)
{
    // The header is six 16-bit fields: id, flags, then the counts of questions, answers, authority
    // records and additional records. The last two stay 0 because no such sections are appended.
    QByteArray m;
    // DNS numbers are sent high byte first, so flags 0x8180 go out as 81 80 whatever the byte
    // order of the host.
    auto u16 = [&m](int v) { m.append(char(v >> 8)).append(char(v & 0xFF)); };
    u16(id);
    u16(flags);
    u16(questions);
    u16(int(records.size()));
    u16(0);
    u16(0);
    // With two questions the body really holds the question twice, so the header's count and the
    // content agree and the row tests the number of questions, not a broken message.
    for (int q = 0; q < questions; ++q) {
        // Each label is preceded by its length and a zero byte ends the name: "api.quorvel.test"
        // becomes 3 "api" 7 "quorvel" 4 "test" 0. The name must not end in a dot here, as the
        // empty last label would write a second zero.
        for (const QString &label : name.split('.'))
            m.append(char(label.size())).append(label.toLatin1());
        m.append(char(0));
        u16(type);
        u16(1);
    }
    // The records come fully encoded from record(); only their number is taken into the header
    // above.
    for (const QByteArray &r : records)
        m.append(r);
    return m;
}
// Encodes a name in full, without compression, for use as a record's owner, as the target of a
// CNAME, or as the expected name in a query.
QByteArray nameBytes(const QString &name)
{
    QByteArray m;
    for (const QString &label : name.split('.'))
        m.append(char(label.size())).append(label.toLatin1());
    return m.append(char(0));
}
// Builds one resource record in wire order: owner, type, class 1 (Internet), TTL, data length,
// data. The owner must already be encoded, either by nameBytes() or as the pointer kAtQuestion.
QByteArray record(const QByteArray &owner, int type, quint32 ttl, const QByteArray &data)
{
    QByteArray m = owner;
    m.append(char(type >> 8)).append(char(type & 0xFF)).append(char(0)).append(char(1));
    // The narrowing to char keeps the low eight bits of each shift, so 3600 (0x0E10) is written as
    // 00 00 0E 10.
    m.append(char(ttl >> 24)).append(char(ttl >> 16)).append(char(ttl >> 8)).append(char(ttl));
    m.append(char(data.size() >> 8)).append(char(data.size() & 0xFF));
    return m + data;
}
// The two top bits mark a pointer and the rest is the offset 12, the length of the header. It
// holds only as long as dnsAnswer() puts the question straight after the header.
const QByteArray kAtQuestion = QByteArray::fromHex("c00c"); // pointer to the question's name
} // namespace

class TestControlPlaneErrors : public QObject {
    Q_OBJECT
private slots:
    // Each row is one answer of the server and the failure expected from it. An empty errorCode or
    // requestId means that the exception carries none.
    void errorBodies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("retryAfterHeader");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<QString>("requestId");
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<int>("retryAfter"); // -1: none

        QTest::newRow("426 upgrade") << 426 << QByteArray(R"({"error":{"code":"upgrade_required"}})") << QString()
                                     << "upgradeRequired" << "upgrade_required" << QString() << false << -1;
        // Without a body the status alone decides, and a 503 counts as worth retrying.
        QTest::newRow("503 empty") << 503 << QByteArray() << QString() << "server" << QString() << QString() << true
                                   << -1;
        // An explicit flag in the body overrides what the status would give.
        QTest::newRow("503 not retryable") << 503 << QByteArray(R"({"error":{"retryable":false}})") << QString()
                                           << "server" << QString() << QString() << false << -1;
        // A body that can't be parsed must not surface as a decoding error; the failure still
        // follows from the status.
        QTest::newRow("404") << 404 << QByteArray("not json") << QString() << "invalidResponse" << QString()
                             << QString() << false << -1;
        // A negative delay in the body is dropped and the header's 7 is used in its place.
        QTest::newRow("negative delay, header") << 429 << QByteArray(R"({"error":{"retry_after_seconds":-1}})")
                                                << "7" << "rateLimited" << QString() << QString() << false << 7;
        QTest::newRow("body delay wins") << 429 << QByteArray(R"({"error":{"retry_after_seconds":3}})") << "7"
                                         << "rateLimited" << QString() << QString() << false << 3;
        // Only a number of seconds is taken from the header; the date form gives no delay.
        QTest::newRow("date header") << 503 << QByteArray() << "Wed, 21 Oct 2026 07:28:00 GMT" << "server"
                                     << QString() << QString() << true << -1;
        // The fields are judged one by one: a code that is not a string is ignored, while the
        // request id beside it is still read.
        QTest::newRow("numeric code, id") << 401 << QByteArray(R"({"error":{"code":5,"request_id":"r-1"}})")
                                          << QString() << "unauthorized" << QString() << "r-1" << false << -1;
        QTest::newRow("error not object") << 403 << QByteArray(R"({"error":"no"})") << QString() << "forbidden"
                                          << QString() << QString() << false << -1;
        QTest::newRow("400 / 409") << 409 << QByteArray("[]") << QString() << "conflict" << QString() << QString()
                                   << false << -1;
    }
    void errorBodies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, retryAfterHeader);
        QFETCH(QString, failure);
        QFETCH(QString, errorCode);
        QFETCH(QString, requestId);
        QFETCH(bool, retryable);
        QFETCH(int, retryAfter);
        ControlPlaneResponse response;
        response.statusCode = status;
        response.body = body;
        // Rows without a value leave the header out altogether, which is not the same as sending
        // an empty one.
        if (!retryAfterHeader.isEmpty())
            response.headers = {{"Retry-After", retryAfterHeader.toLatin1()}};
        try {
            ensureSuccessStatus(response);
            QFAIL("a non-2xx answer must fail");
        } catch (const QuorvelApiException &e) {
            QCOMPARE(quorvelApiFailureName(e.failure()), failure);
            QCOMPARE(e.statusCode(), std::optional<int>(status));
            QCOMPARE(e.errorCode().value_or(QString()), errorCode);
            QCOMPARE(e.requestId().value_or(QString()), requestId);
            QCOMPARE(e.retryable(), retryable);
            // count() is the bare number of the duration's units, so this comparison relies on the
            // delay being held in seconds.
            QCOMPARE(e.retryAfter() ? int(e.retryAfter()->count()) : -1, retryAfter);
            // current_exception() is only set inside the handler. The server's code comes first
            // and the failure's name is the fallback: the 426 row gives "upgrade_required", the
            // 401 row "unauthorized".
            QCOMPARE(controlPlaneErrorCode(std::current_exception()), errorCode.isEmpty() ? failure : errorCode);
        }
    }

    void successAndCodes()
    {
        ControlPlaneResponse ok;
        ok.statusCode = 204;
        // There is nothing to compare: a 204 passes if the call returns, and an exception would
        // fail the test.
        ensureSuccessStatus(ok);
        // An exception of a foreign type gets the general code, whereas both session errors below
        // hand on the code they were made with.
        QCOMPARE(controlPlaneErrorCode(std::make_exception_ptr(std::runtime_error("x"))), "unexpected_error");
        QCOMPARE(controlPlaneErrorCode(std::make_exception_ptr(SessionUnavailableException("refresh_expired"))),
                 "refresh_expired");
        QCOMPARE(controlPlaneErrorCode(std::make_exception_ptr(SessionUnavailableError("managed_profile_stop_failed"))),
                 "managed_profile_stop_failed");
        // The top level must be an object; "[1]" is valid JSON and is still refused.
        QCOMPARE(decodeJsonObjectBody(R"({"a":1})")["a"].get<int>(), 1);
        QVERIFY_THROWS_EXCEPTION(DecodeError, decodeJsonObjectBody("[1]"));
    }

    void dnsQueryNames()
    {
        // The name is normalised before encoding: letters become lower case and the final dot,
        // which would be an empty label, goes away.
        const QByteArray query = buildDnsQuery(0x1234, QStringLiteral("API.Example.com."), kDnsTypeAaaa);
        // These bytes are the id 1234, flags 0100 (recursion desired) and a question count of 1.
        QCOMPARE(query.left(6), QByteArray::fromHex("123401000001"));
        // The question starts after the 12 header bytes and ends with type 001c (AAAA) and class
        // 0001. Comparing up to the end also shows that nothing follows it.
        QCOMPARE(query.mid(12), nameBytes("api.example.com") + QByteArray::fromHex("001c0001"));
        // 63 + 63 + 63 + 62 letters and three dots make 254. No label is over the limit of 63, so
        // only the total length, one above 253, can be the reason for the refusal.
        const QString tooLong = QString(63, 'a') + '.' + QString(63, 'b') + '.' + QString(63, 'c') + '.'
            + QString(62, 'd');
        QCOMPARE(tooLong.size(), 254);
        for (const QString &bad : {tooLong, QStringLiteral("a..b"), QStringLiteral("bad name.com")}) {
            try {
                (void)buildDnsQuery(1, bad, kDnsTypeA);
                QFAIL(qPrintable(bad));
            } catch (const AppError &e) {
                QCOMPARE(e.code(), "dns_name");
            }
        }
    }

    void dnsAnswers_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QStringList>("addresses"); // empty with ttl -1: refused
        QTest::addColumn<int>("ttl");
        const QString host = QStringLiteral("api.quorvel.test");
        const QByteArray a = QByteArray::fromHex("cb00710a"); // 203.0.113.10
        // Flags 0x8180 are a response without error. The record's hour is cut to the cap of 600
        // seconds.
        QTest::newRow("A, ttl capped") << dnsAnswer(7, 0x8180, host, 1, {record(kAtQuestion, 1, 3600, a)})
                                       << QStringList{"203.0.113.10"} << 600;
        // The address counts only because its owner is the alias's target; the record of "other"
        // is off the chain, so neither its address nor its TTL of 60 is used. The result is the
        // smallest TTL on the chain, min(300, 120) = 120.
        QTest::newRow("cname chain") << dnsAnswer(7, 0x8180, host, 1,
                                                  {record(kAtQuestion, 5, 300, nameBytes("edge.quorvel.test")),
                                                   record(nameBytes("other.quorvel.test"), 1, 60,
                                                          QByteArray::fromHex("cb00710b")),
                                                   record(nameBytes("edge.quorvel.test"), 1, 120, a)})
                                     << QStringList{"203.0.113.10"} << 120;
        // 0x8380 adds the truncation bit, which spoils an otherwise good answer.
        QTest::newRow("truncated") << dnsAnswer(7, 0x8380, host, 1, {record(kAtQuestion, 1, 60, a)})
                                   << QStringList{} << -1;
        QTest::newRow("two questions") << dnsAnswer(7, 0x8180, host, 1, {}, 2) << QStringList{} << -1;
        // dnsAnswers() expects id 7.
        QTest::newRow("wrong id") << dnsAnswer(8, 0x8180, host, 1, {}) << QStringList{} << -1;
        // The low four bits of the flags are the response code, here 2.
        QTest::newRow("server failure") << dnsAnswer(7, 0x8182, host, 1, {}) << QStringList{} << -1;
        QTest::newRow("other name") << dnsAnswer(7, 0x8180, "x.quorvel.test", 1, {}) << QStringList{} << -1;
        // The aliases lead from api to b and back to api, so following them without a stop would
        // not end.
        QTest::newRow("cname loop") << dnsAnswer(7, 0x8180, host, 1,
                                                 {record(kAtQuestion, 5, 60, nameBytes("b.quorvel.test")),
                                                  record(nameBytes("b.quorvel.test"), 5, 60, nameBytes(host))})
                                    << QStringList{} << -1;
    }
    void dnsAnswers()
    {
        QFETCH(QByteArray, message);
        QFETCH(QStringList, addresses);
        QFETCH(int, ttl);
        // Both outcomes share one slot: a refused row must end in the handler with a ttl of -1,
        // and a good row that throws fails there, since 600 or 120 is not -1.
        try {
            const DnsAnswer answer = parseDnsResponse(message, 7, QStringLiteral("api.quorvel.test"), kDnsTypeA);
            QStringList texts;
            for (const QHostAddress &address : answer.addresses)
                texts << address.toString();
            QCOMPARE(texts, addresses);
            QCOMPARE(answer.ttlSeconds, ttl);
        } catch (const AppError &e) {
            QCOMPARE(e.code(), "dns_response");
            QCOMPARE(ttl, -1);
        }
    }

    void acceptableAddresses()
    {
        QVERIFY(isAcceptableResolvedAddress(QHostAddress("198.18.0.5")));
        QVERIFY(!isAcceptableResolvedAddress(QHostAddress("192.168.1.1")));
        QVERIFY(!isAcceptableResolvedAddress(QHostAddress("10.0.0.1")));
        QVERIFY(isAcceptableResolvedAddress(QHostAddress("2001:db8::1")));
        // The host has to be an address, since a name would itself need resolving first, and the
        // path has to be /dns-query.
        QVERIFY(isUsableDohServer(QUrl("https://1.1.1.1/dns-query")));
        QVERIFY(!isUsableDohServer(QUrl("https://dns.example.com/dns-query")));
        QVERIFY(!isUsableDohServer(QUrl("https://1.1.1.1/resolve")));
    }
};

QV_TEST_GUILESS_MAIN(TestControlPlaneErrors)
#include "tst_control_plane_errors.moc"
