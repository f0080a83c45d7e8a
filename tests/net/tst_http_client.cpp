// The HTTP client against local servers: the per-request proxy rule, headers,
// redirects, status and network errors, body limits, time limits,
// cancellation, certificate checks and URLs without their secrets.
#include "compressed_body.h"
#include "http_test_server.h"
#include "packaged_servers.h"

#include "net/http_client.h"
#include "net/http_overrides.h"
#include "net/profile_download.h"
#include "platform/http_access.h"
#include "model/l10n/msg.h"
#include "model/l10n/locale_names.h"
#include "model/messages.h"

#include "coro_test.h"

#include <QNetworkProxy>
#include <QTest>

#include <atomic>
#include "test_main.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(qv::HttpError::Kind)

namespace {

// What the installed overrides read; written by the test, read per request.
std::atomic<bool> g_started{false};
std::atomic<bool> g_suspended{false};
std::atomic<qint64> g_port{7890};

ProxyRunState readState() { return {g_started.load(), g_suspended.load(), g_port.load()}; }

HttpClientOptions smallLimits()
{
    HttpClientOptions o;
    o.maxBodyBytes = 64 * 1024;
    o.timeLimit = 10s;
    o.idleLimit = 10s;
    return o;
}

// The failure of `task`, or nothing when it succeeded.
std::optional<HttpError> failureOf(QCoro::Task<HttpResponse> task)
{
    try {
        (void)runTask(std::move(task));
    } catch (const HttpError &e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        g_started = false;
        g_suspended = false;
        g_port = 7890;
        ProxyHttpOverrides::install(&readState);
    }
    void cleanup() { ProxyHttpOverrides::uninstall(); }

    void proxyRule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("isStart");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<bool>("suspended");
        QTest::addColumn<QString>("rule");
        QTest::newRow("127.0.0.1 while running") << "http://127.0.0.1:9090/x" << true << qint64(7890) << false << "DIRECT";
        QTest::newRow("localhost while running") << "http://localhost:9090" << true << qint64(7890) << false
                                                 << "PROXY localhost:7890";
        QTest::newRow("localhost while stopped") << "http://localhost:9090" << false << qint64(7890) << false << "DIRECT";
        QTest::newRow("suspended") << "https://example.org/" << true << qint64(7890) << true << "DIRECT";
        QTest::newRow("stopped and suspended") << "https://example.org/" << false << qint64(7890) << true << "DIRECT";
        QTest::newRow("other port") << "https://example.org/sub?token=1" << true << qint64(17890) << false
                                    << "PROXY localhost:17890";
        QTest::newRow("IPv6 loopback is not special") << "http://[::1]:9090/" << true << qint64(7890) << false
                                                      << "PROXY localhost:7890";
        QTest::newRow("127.0.0.2 is not special") << "http://127.0.0.2/" << true << qint64(7890) << false
                                                  << "PROXY localhost:7890";
    }
    void proxyRule()
    {
        QFETCH(QString, url);
        QFETCH(bool, isStart);
        QFETCH(qint64, port);
        QFETCH(bool, suspended);
        QFETCH(QString, rule);
        QCOMPARE(proxyRuleFor(QUrl(url), isStart, port, suspended), rule);
        g_started = isStart;
        g_suspended = suspended;
        g_port = port;
        ProxyHttpOverrides overrides(&readState);
        QCOMPARE(overrides.findProxy(QUrl(url)), rule);
        const QNetworkProxy proxy = overrides.queryProxy(QNetworkProxyQuery(QUrl(url))).value(0);
        if (rule == u"DIRECT") {
            QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
        } else {
            QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
            QCOMPARE(proxy.hostName(), QStringLiteral("localhost"));
            QCOMPARE(qint64(proxy.port()), port);
        }
    }

    void listeningSocketsNeverUseTheProxy()
    {
        g_started = true;
        ProxyHttpOverrides overrides(&readState);
        const auto proxies = overrides.queryProxy(QNetworkProxyQuery(0, QString(), QNetworkProxyQuery::TcpServer));
        QCOMPARE(proxies.value(0).type(), QNetworkProxy::NoProxy);
        // And local servers still listen while the overrides are installed.
        HttpTestServer server;
        QVERIFY(server.start());
    }

    // Requests follow the proxy state at the moment they are made.
    void requestsFollowTheProxyState()
    {
        HttpTestServer origin([](const HttpTestRequest &) { return HttpTestReply::ok("origin"); });
        HttpTestServer proxy([](const HttpTestRequest &) { return HttpTestReply::ok("proxy"); });
        QVERIFY(origin.start());
        QVERIFY(proxy.start());
        g_port = proxy.serverPort();
        HttpClient client(smallLimits());
        const QUrl viaName(QStringLiteral("http://localhost:%1/p").arg(origin.serverPort()));

        g_started = true;
        QCOMPARE(runTask(client.get(viaName)).body, QByteArray("proxy"));
        QCOMPARE(proxy.requests.size(), 1);
        QCOMPARE(proxy.requests[0].target, viaName.toEncoded());
        // 127.0.0.1 is always direct.
        QCOMPARE(runTask(client.get(origin.url(QStringLiteral("/q")))).body, QByteArray("origin"));
        QCOMPARE(proxy.requests.size(), 1);

        g_suspended = true;
        QCOMPARE(runTask(client.get(viaName)).body, QByteArray("origin"));
        g_suspended = false;
        g_started = false;
        QCOMPARE(runTask(client.get(viaName)).body, QByteArray("origin"));
        QCOMPARE(proxy.requests.size(), 1);
        g_started = true;
        QCOMPARE(runTask(client.get(viaName)).body, QByteArray("proxy"));
        QCOMPARE(proxy.requests.size(), 2);
    }

    void headersAndUserAgent()
    {
        HttpTestServer server([](const HttpTestRequest &) {
            return HttpTestReply::ok("body", {{"X-One", "1"}, {"Subscription-Userinfo", "upload=1"}, {"X-Twice", "a"},
                                              {"X-Twice", "b"}});
        });
        QVERIFY(server.start());
        QString agent = QStringLiteral("first/1");
        HttpClientOptions options = smallLimits();
        options.userAgent = [&agent] { return agent; };
        HttpClient client(options);
        const HttpResponse r = runTask(client.get(server.url(QStringLiteral("/a"))));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("body"));
        QCOMPARE(r.headerValues("x-one"), QList<QByteArray>{"1"});
        QCOMPARE(r.headerValues("SUBSCRIPTION-USERINFO"), QList<QByteArray>{"upload=1"});
        QCOMPARE(r.headerValues("missing"), QList<QByteArray>{});
        // The agent is read for every request.
        agent = QStringLiteral("second/2");
        (void)runTask(client.get(server.url(QStringLiteral("/b"))));
        QCOMPARE(server.requests.size(), 2);
        QCOMPARE(server.requests[0].header("user-agent"), QByteArray("first/1"));
        QCOMPARE(server.requests[1].header("user-agent"), QByteArray("second/2"));
    }

    void redirects()
    {
        HttpTestServer server;
        server.setHandler([&server](const HttpTestRequest &r) {
            if (r.target == "/r1")
                return HttpTestReply::redirect("/r2", 301);
            if (r.target == "/r2")
                return HttpTestReply::redirect(server.url(QStringLiteral("/final")).toEncoded(), 307);
            if (r.target == "/loop")
                return HttpTestReply::redirect("/loop");
            return HttpTestReply::ok("landed " + r.target);
        });
        QVERIFY(server.start());
        HttpClient client(smallLimits());
        const HttpResponse r = runTask(client.get(server.url(QStringLiteral("/r1"))));
        QCOMPARE(r.body, QByteArray("landed /final"));
        QCOMPARE(r.url, server.url(QStringLiteral("/final")));
        const auto loop = failureOf(client.get(server.url(QStringLiteral("/loop"))));
        QVERIFY(loop);
        QCOMPARE(loop->kind(), HttpError::Kind::redirect);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<HttpError::Kind>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("404") << "/404" << HttpError::Kind::status << 404 << "answered with HTTP status 404";
        QTest::newRow("500") << "/500" << HttpError::Kind::status << 500 << "answered with HTTP status 500";
        QTest::newRow("large with length") << "/large" << HttpError::Kind::tooLarge << 0 << "larger than 64 KiB";
        QTest::newRow("large without length") << "/stream" << HttpError::Kind::tooLarge << 0 << "larger than";
        QTest::newRow("not HTTP") << "/garbage" << HttpError::Kind::connection << 0 << "The connection to";
        QTest::newRow("closed without answer") << "/close" << HttpError::Kind::connection << 0 << "closed the connection";
        // Answers whose body cannot be told apart, or would be handed on
        // still encoded, are refused rather than passed as the body.
        QTest::newRow("two lengths") << "/lengths" << HttpError::Kind::connection << 0 << "not valid HTTP";
        QTest::newRow("chunk longer than it says") << "/overlong-chunk" << HttpError::Kind::connection << 0
                                                   << "not valid HTTP";
        QTest::newRow("coding before chunked") << "/gzip-chunked" << HttpError::Kind::connection << 0
                                               << "encoding gzip, which was not asked for";
        QTest::newRow("chunked not last") << "/chunked-gzip" << HttpError::Kind::connection << 0
                                          << "encoding chunked, gzip, which was not asked for";
        // Where readers could disagree on what the answer is, it is refused.
        QTest::newRow("chunk size with 0x") << "/hex-prefix" << HttpError::Kind::connection << 0 << "not valid HTTP";
        QTest::newRow("four-digit status") << "/four-digits" << HttpError::Kind::connection << 0 << "not valid HTTP";
        QTest::newRow("NUL in a header") << "/nul" << HttpError::Kind::connection << 0 << "not valid HTTP";
        QTest::newRow("blank before a colon") << "/blank-colon" << HttpError::Kind::connection << 0 << "not valid HTTP";
        QTest::newRow("two places to go") << "/two-locations" << HttpError::Kind::connection << 0 << "not valid HTTP";
        // Compressed bodies that cannot be read.
        QTest::newRow("coding not read") << "/brotli" << HttpError::Kind::connection << 0
                                         << "the answer is compressed with br, which this program cannot read";
        QTest::newRow("two codings") << "/gzip-gzip" << HttpError::Kind::connection << 0 << "compressed with gzip, gzip";
        QTest::newRow("damaged gzip") << "/bad-gzip" << HttpError::Kind::connection << 0
                                      << "the compressed answer is damaged or cut short";
        QTest::newRow("gzip cut short") << "/cut-gzip" << HttpError::Kind::connection << 0 << "damaged or cut short";
        QTest::newRow("gzip cut short, chunked") << "/cut-gzip-chunked" << HttpError::Kind::connection << 0
                                                 << "damaged or cut short";
        QTest::newRow("bytes after the stream") << "/gzip-and-more" << HttpError::Kind::connection << 0
                                                << "damaged or cut short";
        // A small answer that inflates past the limit meets the limit.
        QTest::newRow("gzip bomb") << "/bomb" << HttpError::Kind::tooLarge << 0 << "larger than 64 KiB";
        QTest::newRow("deflate bomb, chunked") << "/bomb-chunked" << HttpError::Kind::tooLarge << 0 << "larger than 64 KiB";
        QTest::newRow("redirect to ftp") << "/ftp" << HttpError::Kind::redirect << 0
                                         << "/ftp redirects to ftp://127.0.0.1/sub, an address this program does not fetch";
    }
    void failures()
    {
        QFETCH(QString, path);
        QFETCH(HttpError::Kind, kind);
        QFETCH(int, status);
        QFETCH(QString, text);
        HttpTestServer server([](const HttpTestRequest &r) {
            if (r.target == "/404")
                return HttpTestReply::status_(404);
            if (r.target == "/500")
                return HttpTestReply::status_(500);
            if (r.target == "/large")
                return HttpTestReply::ok(QByteArray(64 * 1024 + 1, 'x'));
            if (r.target == "/stream") {
                auto reply = HttpTestReply::ok(QByteArray(200 * 1024, 'y'));
                reply.withLength = false;
                return reply;
            }
            static const QByteArray gzipped = compressed(QByteArray(4000, 'g'));
            static const QByteArray bomb = compressed(QByteArray(1024, '\0'), Compression::gzip, 8 * 1024);
            static const QByteArray deflateBomb = compressed(QByteArray(1024, '\0'), Compression::zlib, 8 * 1024);
            const auto gzipAnswer = [](const QByteArray &body) {
                return "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + QByteArray::number(body.size())
                    + "\r\n\r\n" + body;
            };
            static const QHash<QByteArray, QByteArray> broken{
                {"/hex-prefix", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x3\r\nabc\r\n0\r\n\r\n"},
                {"/four-digits", "HTTP/1.1 0200 OK\r\nContent-Length: 3\r\n\r\nabc"},
                {"/nul", QByteArray("HTTP/1.1 200 OK\r\nX-Note: a") + '\0' + "b\r\nContent-Length: 3\r\n\r\nabc"},
                {"/blank-colon", "HTTP/1.1 200 OK\r\nContent-Length : 60\r\n\r\nabc"},
                {"/two-locations", "HTTP/1.1 302 Found\r\nLocation: /a\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n"},
                {"/brotli", "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 3\r\n\r\nabc"},
                {"/gzip-gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip, gzip\r\nContent-Length: 3\r\n\r\nabc"},
                {"/bad-gzip", gzipAnswer(QByteArray("\x1f\x8b\x08\x01") + "not a gzip stream at all")},
                {"/cut-gzip", gzipAnswer(gzipped.left(gzipped.size() - 8))},
                {"/cut-gzip-chunked", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
                                          + QByteArray::number(gzipped.size() - 8, 16) + "\r\n" + gzipped.left(gzipped.size() - 8)
                                          + "\r\n0\r\n\r\n"},
                {"/gzip-and-more", gzipAnswer(gzipped + "trailing")},
                {"/bomb", gzipAnswer(bomb)},
                {"/bomb-chunked", "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n\r\n"
                                      + QByteArray::number(deflateBomb.size(), 16) + "\r\n" + deflateBomb + "\r\n0\r\n\r\n"},
                {"/ftp", "HTTP/1.1 302 Found\r\nLocation: ftp://me:pw@127.0.0.1/sub?token=1\r\nContent-Length: 0\r\n\r\n"},
                {"/garbage", "this is not http\r\n\r\n"},
                {"/lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"},
                {"/overlong-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n"},
                {"/gzip-chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
                {"/chunked-gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\nabc"},
            };
            HttpTestReply reply;
            reply.raw = broken.value(r.target);
            return reply;
        });
        QVERIFY(server.start());
        HttpClient client(smallLimits());
        const auto error = failureOf(client.get(server.url(path)));
        QVERIFY(error);
        QCOMPARE(error->kind(), kind);
        QCOMPARE(error->status(), status);
        QVERIFY2(error->message().contains(text), qPrintable(error->message()));
    }

    // Bodies as servers send them: compressed (asked for, and decoded
    // whatever came), chunked or not, and with the transfer coding
    // "identity", which is none.
    void codedBodies_data()
    {
        QTest::addColumn<QByteArray>("answer");
        const QByteArray body = QByteArray("mixed-port: 7890\n").repeated(500);
        const auto answer = [](const QByteArray &headers, const QByteArray &sent) {
            return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + QByteArray::number(sent.size()) + "\r\n\r\n" + sent;
        };
        const auto chunked = [](const QByteArray &headers, const QByteArray &sent) {
            QByteArray out = "HTTP/1.1 200 OK\r\n" + headers + "Transfer-Encoding: chunked\r\n\r\n";
            for (qsizetype i = 0; i < sent.size(); i += 100)
                out += QByteArray::number(std::min<qsizetype>(100, sent.size() - i), 16) + "\r\n" + sent.mid(i, 100) + "\r\n";
            return out + "0\r\n\r\n";
        };
        QTest::newRow("gzip") << answer("Content-Encoding: gzip\r\n", compressed(body));
        QTest::newRow("x-gzip") << answer("Content-Encoding: x-gzip\r\n", compressed(body));
        QTest::newRow("gzip, chunked") << chunked("Content-Encoding: gzip\r\n", compressed(body));
        QTest::newRow("two gzip members") << answer("Content-Encoding: gzip\r\n", compressed(body.left(1000)) + compressed(body.mid(1000)));
        QTest::newRow("deflate") << answer("Content-Encoding: deflate\r\n", compressed(body, Compression::zlib));
        QTest::newRow("deflate without its header") << answer("Content-Encoding: deflate\r\n", compressed(body, Compression::rawDeflate));
        QTest::newRow("identity content coding") << answer("Content-Encoding: identity\r\n", body);
        QTest::newRow("identity transfer coding") << answer("Transfer-Encoding: identity\r\n", body);
        QTest::newRow("identity, chunked") << chunked("Transfer-Encoding: identity\r\n", body);
        QTest::newRow("until closed") << "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + compressed(body);
    }
    void codedBodies()
    {
        QFETCH(QByteArray, answer);
        HttpTestServer server([&answer](const HttpTestRequest &) {
            HttpTestReply reply;
            reply.raw = answer;
            return reply;
        });
        QVERIFY(server.start());
        HttpClient client(smallLimits());
        const HttpResponse r = runTask(client.get(server.url(QStringLiteral("/sub"))));
        QCOMPARE(r.body, QByteArray("mixed-port: 7890\n").repeated(500));
        QCOMPARE(server.requests.at(0).header("Accept-Encoding"), QByteArray("gzip, deflate"));
        // The length sent is not the length of what is read.
        if (answer.contains("gzip\r\n") || answer.contains("deflate\r\n"))
            QCOMPARE(r.headerValues("content-length"), QList<QByteArray>());
    }

    // After a redirect, an error names the address that failed, not the
    // first one; so does the text a user of the download sees.
    void errorsNameTheAddressThatFailed_data()
    {
        QTest::addColumn<QString>("target"); // refused, unresolved, certificate
        QTest::addColumn<HttpError::Kind>("kind");
        QTest::newRow("refused") << "refused" << HttpError::Kind::noResponse;
        QTest::newRow("name not found") << "unresolved" << HttpError::Kind::noResponse;
        QTest::newRow("certificate") << "certificate" << HttpError::Kind::certificate;
    }
    void errorsNameTheAddressThatFailed()
    {
        QFETCH(QString, target);
        QFETCH(HttpError::Kind, kind);
        std::optional<TestPki> pki;
        HttpTestServer stranger([](const HttpTestRequest &) { return HttpTestReply::ok("forged config"); });
        QUrl failing;
        QString server; // as the download's text names it
        if (target == u"refused") {
            failing = QUrl(QStringLiteral("http://127.0.0.1:%1/sub").arg(freeLoopbackPort()));
            server = QStringLiteral("127.0.0.1:%1").arg(failing.port());
        } else if (target == u"unresolved") {
            failing = QUrl(QStringLiteral("http://nowhere.invalid:8080/sub"));
            server = QStringLiteral("nowhere.invalid:8080");
        } else {
            if (!TestPki::opensslAvailable())
                QSKIP("the openssl command is not installed");
            pki.emplace();
            QVERIFY2(pki->error.isEmpty(), qPrintable(pki->error));
            stranger.useTls(pki->selfSigned, pki->selfSignedKey);
            QVERIFY(stranger.start());
            failing = stranger.url(QStringLiteral("/sub"));
            server = QStringLiteral("127.0.0.1:%1").arg(stranger.serverPort());
        }
        HttpTestServer first([&failing](const HttpTestRequest &) { return HttpTestReply::redirect(failing.toEncoded()); });
        QVERIFY(first.start());
        const QString firstPort = QString::number(first.serverPort());
        HttpClient client(smallLimits());
        const auto e = failureOf(client.get(first.url(QStringLiteral("/sub"))));
        QVERIFY(e);
        QCOMPARE(e->kind(), kind);
        QCOMPARE(e->url(), failing);
        QVERIFY2(e->message().contains(server) && !e->message().contains(firstPort), qPrintable(e->message()));

        ProfileDownloader downloader(client, {});
        try {
            (void)runTask(downloader.getFileResponseForUrl(first.url(QStringLiteral("/sub")).toString()));
            QFAIL("the download should have failed");
        } catch (const HttpError &d) {
            if (target == u"refused")
                QCOMPARE(d.message(), msg::serverRefusedConnection(server));
            else if (target == u"unresolved")
                QCOMPARE(d.message(), msg::serverNameNotFound(server));
            else
                QVERIFY2(d.message().startsWith(msg::httpCertificateNotTrusted(server, {})), qPrintable(d.message()));
        }
    }

    void unreachableAndBadUrls()
    {
        HttpClient client(smallLimits());
        quint16 closedPort = 0;
        {
            HttpTestServer gone;
            QVERIFY(gone.start());
            closedPort = gone.serverPort();
        }
        const auto refused = failureOf(client.get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort))));
        QVERIFY(refused);
        QCOMPARE(refused->kind(), HttpError::Kind::noResponse);
        QVERIFY(refused->message().contains(QStringLiteral("refused")));
        for (const char *bad : {"ftp://127.0.0.1/x", "not a url", "file:///etc/passwd"}) {
            const auto e = failureOf(client.get(QUrl(QString::fromLatin1(bad))));
            QVERIFY(e);
            QCOMPARE(e->kind(), HttpError::Kind::badUrl);
        }
    }

    void timeLimitAndCancellation()
    {
        // The token is cancelled once the server holds the request, so the
        // cancellation always cuts a request in flight however slow the machine.
        auto token = std::make_shared<CancelToken>();
        HttpTestServer server([token](const HttpTestRequest &request) {
            if (request.target == "/cancel")
                QMetaObject::invokeMethod(token.get(), &CancelToken::cancel, Qt::QueuedConnection);
            auto reply = HttpTestReply::ok("late");
            reply.delay = 5s;
            return reply;
        });
        QVERIFY(server.start());
        HttpClientOptions options = smallLimits();
        options.timeLimit = 200ms;
        HttpClient hasty(options);
        const auto timedOut = failureOf(hasty.get(server.url()));
        QVERIFY(timedOut);
        QCOMPARE(timedOut->kind(), HttpError::Kind::timeout);

        HttpClient client(smallLimits());
        const auto cancelled = failureOf(client.get(server.url(QStringLiteral("/cancel")), token));
        QVERIFY(cancelled);
        QCOMPARE(cancelled->kind(), HttpError::Kind::cancelled);
        QTRY_COMPARE(server.abandoned, 2);
        // An already cancelled token starts nothing: the next request the
        // server sees is the one sent after it.
        const qsizetype before = server.requests.size();
        const auto again = failureOf(client.get(server.url(QStringLiteral("/again")), token));
        QVERIFY(again);
        QCOMPARE(again->kind(), HttpError::Kind::cancelled);
        QVERIFY(failureOf(hasty.get(server.url(QStringLiteral("/after")))));
        QTRY_VERIFY(server.requests.size() > before);
        QCOMPARE(server.requests.at(before).target, QByteArray("/after"));
        QTRY_COMPARE(server.abandoned, 3);
        QCOMPARE(server.requests.size(), before + 1);
    }

    // The header block of an answer is bounded by size as it arrives and by
    // time: a flood of header lines ends the request with its own error
    // (the time limits are far away, so only the size can end it), header
    // lines that trickle end it once the block has not ended in its time,
    // and a large block under the bound still passes whole.
    void answerHeadsAreBounded_data()
    {
        QTest::addColumn<QString>("server"); // flood, trickle or large
        QTest::addColumn<HttpError::Kind>("kind");
        QTest::addColumn<QString>("failure"); // the start of the error text; empty: the answer arrives
        QTest::newRow("flood") << "flood" << HttpError::Kind::tooLarge
                               << QStringLiteral("The headers of the answer from %1 are larger than 64 KiB");
        QTest::newRow("trickle") << "trickle" << HttpError::Kind::timeout << QStringLiteral("No answer from %1 within 1.5");
        QTest::newRow("40 KiB of headers") << "large" << HttpError::Kind::status << QString();
    }
    void answerHeadsAreBounded()
    {
        QFETCH(QString, server);
        QFETCH(HttpError::Kind, kind);
        QFETCH(QString, failure);
        QList<QPair<QByteArray, QByteArray>> large;
        for (int i = 0; i < 40; ++i)
            large.append({"X-Large-" + QByteArray::number(i), QByteArray(1000, 'a' + char(i % 26))});
        HttpTestServer origin([&](const HttpTestRequest &) {
            HttpTestReply reply = HttpTestReply::ok("config", large);
            if (server == u"flood") {
                reply.endlessHeaders = true;
            } else if (server == u"trickle") {
                reply.raw = QByteArray("HTTP/1.1 200 OK\r\n");
                reply.trickle = QList<QByteArray>(400, QByteArray("X-Slow: 1\r\n"));
                reply.trickleGap = 50ms;
            }
            return reply;
        });
        QVERIFY(origin.start());
        HttpClientOptions options = smallLimits();
        options.timeLimit = 120s;
        options.idleLimit = 120s;
        options.headLimit = server == u"trickle" ? 1500ms : 120s;
        HttpClient client(options);
        const QUrl url = origin.url(QStringLiteral("/sub"));
        if (failure.isEmpty()) {
            const HttpResponse r = runTask(client.get(url));
            QCOMPARE(r.body, QByteArray("config"));
            for (const auto &[name, value] : large)
                QCOMPARE(r.headerValues(name), QList<QByteArray>{value});
            return;
        }
        const auto e = failureOf(client.get(url));
        QVERIFY(e);
        QCOMPARE(e->kind(), kind);
        QVERIFY2(e->message().startsWith(failure.arg(redactUrl(url))), qPrintable(e->message()));
        if (server == u"flood")
            QVERIFY2(origin.endlessSent > 4 * kMaxAnswerHeadBytes, qPrintable(QString::number(origin.endlessSent)));
    }

    void slowDownloads_data()
    {
        QTest::addColumn<int>("pieces");   // sent one by one after the first bytes
        QTest::addColumn<int>("gapMs");    // between two pieces
        QTest::addColumn<int>("totalMs");  // the client's limit for the whole request
        QTest::addColumn<QString>("failure"); // the start of the error text; empty: the body arrives

        // The idle limit is 600 ms in every row. A body that keeps coming
        // for twice that long is progress, not a stall.
        QTest::newRow("slow but steady") << 12 << 100 << 20000 << QString();
        QTest::newRow("stalls") << 2 << 3000 << 20000 << QStringLiteral("No data from");
        QTest::newRow("trickles past the total limit") << 40 << 100 << 1500 << QStringLiteral("No answer from");
    }

    void slowDownloads()
    {
        QFETCH(int, pieces);
        QFETCH(int, gapMs);
        QFETCH(int, totalMs);
        QFETCH(QString, failure);
        HttpTestServer server([&](const HttpTestRequest &) {
            auto reply = HttpTestReply::ok("start:");
            for (int i = 0; i < pieces; ++i)
                reply.trickle << QByteArray::number(i) + ';';
            reply.trickleGap = std::chrono::milliseconds(gapMs);
            return reply;
        });
        QVERIFY(server.start());
        HttpClientOptions options = smallLimits();
        options.idleLimit = 600ms;
        options.timeLimit = std::chrono::milliseconds(totalMs);
        HttpClient client(options);
        if (failure.isEmpty()) {
            const HttpResponse r = runTask(client.get(server.url()), 30s);
            QVERIFY(r.body.startsWith("start:0;1;"));
            QVERIFY(r.body.endsWith(QByteArray::number(pieces - 1) + ';'));
            return;
        }
        const auto e = failureOf(client.get(server.url()));
        QVERIFY(e);
        QCOMPARE(e->kind(), HttpError::Kind::timeout);
        QVERIFY2(e->message().startsWith(failure), qPrintable(e->message()));
    }

    // The client is shared by every subscription: an address with its own
    // user name and password sends those, never the account another
    // address used before at the same server, at once once the server's
    // scheme is known; an address without any sends none.
    void addressCredentialsComeFirst_data()
    {
        QTest::addColumn<QByteArray>("scheme");
        QTest::newRow("Basic") << QByteArray("Basic");
        QTest::newRow("Digest") << QByteArray("Digest");
    }
    void addressCredentialsComeFirst()
    {
        QFETCH(QByteArray, scheme);
        const QList<QPair<QByteArray, QByteArray>> accounts{{"alice", "pw1"}, {"bob", "pw2"}};
        DigestCheck digest;
        HttpTestServer server([&](const HttpTestRequest &r) {
            for (const auto &[user, password] : accounts) {
                const bool taken = scheme == "Basic" ? r.header("Authorization") == "Basic " + (user + ':' + password).toBase64()
                                                     : digest.accepts(r, user, password);
                if (taken)
                    return HttpTestReply::ok(user + " profile");
            }
            HttpTestReply refused = HttpTestReply::status_(401);
            refused.headers = {{"WWW-Authenticate", scheme == "Basic" ? QByteArray("Basic realm=\"dav\"") : digest.challenge()}};
            return refused;
        });
        QVERIFY(server.start());
        HttpClient client(smallLimits());
        const auto as = [&server](const QString &userInfo) {
            QUrl url = server.url(QStringLiteral("/sub"));
            url.setUserInfo(userInfo);
            return url;
        };
        QCOMPARE(runTask(client.get(as(QStringLiteral("alice:pw1")))).body, QByteArray("alice profile"));
        QCOMPARE(server.requests.size(), 2); // refused, then with the address's credentials
        QCOMPARE(runTask(client.get(as(QStringLiteral("bob:pw2")))).body, QByteArray("bob profile"));
        QCOMPARE(runTask(client.get(as(QStringLiteral("alice:pw1")))).body, QByteArray("alice profile"));
        QCOMPARE(server.requests.size(), 4);
        const auto anonymous = failureOf(client.get(as(QString())));
        QVERIFY(anonymous);
        QCOMPARE(anonymous->status(), 401);
        QCOMPARE(server.requests.size(), 5);
        QCOMPARE(server.requests.last().header("Authorization"), QByteArray());
    }

    // A secure request through an HTTP proxy: the tunnel reaches the server,
    // checked under its own name, and the proxy's answer to CONNECT is
    // bounded like any header block, by size and by time; a refusal is the
    // proxy's error.
    void secureRequestsThroughAProxy_data()
    {
        QTest::addColumn<QString>("proxy"); // tunnel, flood, trickle, forbidden, password, closed
        QTest::addColumn<HttpError::Kind>("kind");
        QTest::addColumn<QString>("failure"); // the start of the error text; empty: the answer arrives
        QTest::newRow("tunnel") << "tunnel" << HttpError::Kind::status << QString();
        QTest::newRow("flood") << "flood" << HttpError::Kind::tooLarge
                               << QStringLiteral("The headers of the answer from %1 are larger than 64 KiB");
        QTest::newRow("trickle") << "trickle" << HttpError::Kind::timeout << QStringLiteral("No answer from %1 within 1.5");
        QTest::newRow("forbidden") << "forbidden" << HttpError::Kind::connection
                                   << QStringLiteral("The connection to %1 failed: the proxy refused the connection");
        QTest::newRow("password") << "password" << HttpError::Kind::connection
                                  << QStringLiteral("The connection to %1 failed: the proxy asks for a password");
        QTest::newRow("closed") << "closed" << HttpError::Kind::connection
                                << QStringLiteral("The connection to %1 failed: the proxy closed the connection");
        QTest::newRow("failing") << "failing" << HttpError::Kind::connection
                                 << QStringLiteral("The connection to %1 failed: the proxy answered \u201cHTTP/1.1 500 Test\u201d");
    }
    void secureRequestsThroughAProxy()
    {
        QFETCH(QString, proxy);
        QFETCH(HttpError::Kind, kind);
        QFETCH(QString, failure);
        std::optional<TestPki> pki;
        HttpTestServer origin([](const HttpTestRequest &) { return HttpTestReply::ok("secret config"); });
        if (proxy == u"tunnel") {
            if (!TestPki::opensslAvailable())
                QSKIP("the openssl command is not installed");
            pki.emplace();
            QVERIFY2(pki->error.isEmpty(), qPrintable(pki->error));
            origin.useTls(pki->server, pki->serverKey);
        }
        QVERIFY(origin.start());
        HttpTestServer tunnels([&](const HttpTestRequest &) {
            HttpTestReply reply;
            if (proxy == u"tunnel") {
                reply.raw = QByteArray("HTTP/1.1 200 Connection established\r\n\r\n");
                reply.tunnelTo = origin.serverPort();
            } else if (proxy == u"flood") {
                reply.endlessHeaders = true;
            } else if (proxy == u"trickle") {
                reply.raw = QByteArray("HTTP/1.1 200 Connection established\r\n");
                reply.trickle = QList<QByteArray>(400, QByteArray("X-Slow: 1\r\n"));
                reply.trickleGap = 50ms;
            } else if (proxy == u"closed") {
                reply.raw = QByteArray();
            } else {
                reply = HttpTestReply::status_(proxy == u"forbidden" ? 403 : proxy == u"failing" ? 500 : 407);
            }
            return reply;
        });
        QVERIFY(tunnels.start());
        g_started = true;
        g_port = tunnels.serverPort();
        HttpClientOptions options = smallLimits();
        options.timeLimit = 120s;
        options.idleLimit = 120s;
        options.headLimit = proxy == u"trickle" ? 1500ms : 120s;
        if (pki)
            options.extraCaCertificates = {pki->ca};
        HttpClient client(options);
        // A name the proxy resolves (here: every name reaches the origin);
        // the certificate is made out to *.quorvel.test.
        const QByteArray authority = "sub.quorvel.test:" + QByteArray::number(origin.serverPort());
        const QUrl url(QStringLiteral("https://%1/sub").arg(QString::fromLatin1(authority)));
        if (failure.isEmpty()) {
            QCOMPARE(runTask(client.get(url)).body, QByteArray("secret config"));
            QCOMPARE(origin.requests.size(), 1);
            QCOMPARE(origin.requests[0].target, QByteArray("/sub"));
            QCOMPARE(origin.requests[0].header("Host"), authority);
            QCOMPARE(origin.requests[0].header("Proxy-Authorization"), QByteArray());
        } else {
            const auto e = failureOf(client.get(url));
            QVERIFY(e);
            QCOMPARE(e->kind(), kind);
            QVERIFY2(e->message().startsWith(failure.arg(redactUrl(url))), qPrintable(e->message()));
            QCOMPARE(origin.connections, 0);
            if (proxy == u"flood")
                QVERIFY2(tunnels.endlessSent > 4 * kMaxAnswerHeadBytes, qPrintable(QString::number(tunnels.endlessSent)));
        }
        QCOMPARE(tunnels.requests.size(), 1);
        QCOMPARE(tunnels.requests[0].method, QByteArray("CONNECT"));
        QCOMPARE(tunnels.requests[0].target, authority);
        QCOMPARE(tunnels.requests[0].header("Host"), authority);
        QCOMPARE(tunnels.requests[0].header("Proxy-Authorization"), QByteArray());
    }

    // A proxy that fails says so, in the current language: one that is
    // down refuses plain and secure requests alike; a real proxy (squid)
    // whose upstream refuses answers a tunnel with its status line, which
    // is kept; a plain request through it gets squid's own answer.
    void proxyFailures_data()
    {
        QTest::addColumn<QString>("proxy"); // dead, squid
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("language");
        QTest::addColumn<HttpError::Kind>("kind");
        QTest::newRow("dead proxy, plain") << "dead" << "http" << "en" << HttpError::Kind::connection;
        QTest::newRow("dead proxy, secure") << "dead" << "https" << "en" << HttpError::Kind::connection;
        QTest::newRow("dead proxy, plain, ja") << "dead" << "http" << "ja" << HttpError::Kind::connection;
        QTest::newRow("squid, tunnel") << "squid" << "https" << "en" << HttpError::Kind::connection;
        QTest::newRow("squid, tunnel, ru") << "squid" << "https" << "ru" << HttpError::Kind::connection;
        QTest::newRow("squid, plain") << "squid" << "http" << "zh_CN" << HttpError::Kind::status;
    }
    void proxyFailures()
    {
        QFETCH(QString, proxy);
        QFETCH(QString, scheme);
        QFETCH(QString, language);
        QFETCH(HttpError::Kind, kind);
        std::optional<SquidTestServer> squid;
        if (proxy == u"squid") {
            if (!SquidTestServer::available())
                QSKIP("squid is not installed");
            squid.emplace();
            QVERIFY2(squid->start(), qPrintable(squid->log()));
        }
        g_started = true;
        g_port = squid ? squid->port() : freeLoopbackPort();
        Messages::load(*parseLanguageSetting(language));
        const auto english = qScopeGuard([] { Messages::load(*parseLanguageSetting(QStringLiteral("en"))); });
        // A server no one runs: the proxy is all that answers.
        const QUrl url(QStringLiteral("%1://localhost:%2/sub").arg(scheme).arg(freeLoopbackPort()));
        const QString shown = redactUrl(url);
        QString expected;
        if (proxy == u"dead")
            expected = msg::httpConnectionFailed(shown, msg::netProxyRefused());
        else if (scheme == u"https")
            expected = msg::httpConnectionFailed(shown, msg::netProxyAnswered(QStringLiteral("HTTP/1.1 503 Service Unavailable")));
        else
            expected = msg::serverAnsweredStatus(QStringLiteral("503"));
        if (language != u"en")
            QCOMPARE(Messages::tableLanguage(), language);

        HttpClient client(smallLimits());
        const auto e = failureOf(client.get(url));
        QVERIFY(e);
        QCOMPARE(e->kind(), kind);
        if (kind == HttpError::Kind::status)
            QCOMPARE(e->status(), 503);
        else
            QCOMPARE(e->message(), expected);
        // What the download shows the user.
        ProfileDownloader downloader(client, {});
        try {
            (void)runTask(downloader.getFileResponseForUrl(url.toString()));
            QFAIL("the download should have failed");
        } catch (const HttpError &d) {
            QCOMPARE(d.message(), expected);
        }
    }

    void secretsStayOutOfTexts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("query") << "https://example.org/sub?token=SECRET" << "https://example.org/sub";
        QTest::newRow("user info") << "https://user:SECRET@example.org:8443/a/b#frag" << "https://example.org:8443/a/b";
        QTest::newRow("plain") << "http://example.org/" << "http://example.org/";
    }
    void secretsStayOutOfTexts()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(redactUrl(QUrl(url)), shown);
    }

    void errorTextsHaveNoSecrets()
    {
        HttpTestServer server([](const HttpTestRequest &) { return HttpTestReply::status_(403); });
        QVERIFY(server.start());
        HttpClient client(smallLimits());
        QUrl url = server.url(QStringLiteral("/sub"));
        url.setQuery(QStringLiteral("token=SECRET"));
        url.setUserInfo(QStringLiteral("me:PASSWORD"));
        const auto error = failureOf(client.get(url));
        QVERIFY(error);
        QVERIFY(!error->message().contains(QStringLiteral("SECRET")));
        QVERIFY(!error->message().contains(QStringLiteral("PASSWORD")));
        QVERIFY(error->message().contains(QStringLiteral("/sub")));
    }

    void certificates()
    {
        if (!TestPki::opensslAvailable())
            QSKIP("the openssl command is not installed");
        TestPki pki;
        QVERIFY2(pki.error.isEmpty(), qPrintable(pki.error));
        HttpTestServer trusted([](const HttpTestRequest &) { return HttpTestReply::ok("secret config"); });
        trusted.useTls(pki.server, pki.serverKey);
        QVERIFY(trusted.start());
        HttpTestServer stranger([](const HttpTestRequest &) { return HttpTestReply::ok("forged config"); });
        stranger.useTls(pki.selfSigned, pki.selfSignedKey);
        QVERIFY(stranger.start());

        // The client that trusts the test CA explicitly reaches the server it signed...
        HttpClientOptions options = smallLimits();
        options.extraCaCertificates = {pki.ca};
        HttpClient trusting(options);
        QCOMPARE(runTask(trusting.get(trusted.url())).body, QByteArray("secret config"));
        // ...but not a self-signed one.
        const auto forged = failureOf(trusting.get(stranger.url()));
        QVERIFY(forged);
        QCOMPARE(forged->kind(), HttpError::Kind::certificate);
        QVERIFY2(forged->message().contains(QStringLiteral("not trusted")), qPrintable(forged->message()));

        // The system store alone trusts neither.
        HttpClient plain(smallLimits());
        for (auto *server : {&trusted, &stranger}) {
            const auto e = failureOf(plain.get(server->url()));
            QVERIFY(e);
            QCOMPARE(e->kind(), HttpError::Kind::certificate);
        }
        QCOMPARE(stranger.answered, 0);
        QCOMPARE(trusted.answered, 1);

        // A secure address never hands the request on to a plain one, where
        // a subscription token would travel in the clear.
        HttpTestServer plainServer([](const HttpTestRequest &) { return HttpTestReply::ok("plain config"); });
        QVERIFY(plainServer.start());
        trusted.setHandler([&plainServer](const HttpTestRequest &) {
            return HttpTestReply::redirect(plainServer.url(QStringLiteral("/sub")).toEncoded());
        });
        const auto downgraded = failureOf(trusting.get(trusted.url(QStringLiteral("/sub"))));
        QVERIFY(downgraded);
        QCOMPARE(downgraded->kind(), HttpError::Kind::redirect);
        QVERIFY2(downgraded->message().contains(QStringLiteral("less secure")), qPrintable(downgraded->message()));
        QCOMPARE(plainServer.requests.size(), 0);

        // The other way, from a plain address to the secure one, the
        // client's own authorities count at the secure one too.
        trusted.setHandler([](const HttpTestRequest &) { return HttpTestReply::ok("secret config"); });
        plainServer.setHandler([&trusted](const HttpTestRequest &) {
            return HttpTestReply::redirect(trusted.url(QStringLiteral("/sub")).toEncoded());
        });
        const HttpResponse upgraded = runTask(trusting.get(plainServer.url(QStringLiteral("/sub"))));
        QCOMPARE(upgraded.body, QByteArray("secret config"));
        QCOMPARE(upgraded.url, trusted.url(QStringLiteral("/sub")));
    }
};

QV_TEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
