// Our network access against local servers and proxies, as a caller of the
// manager sees it: which proxy of a factory's list carries a request (and
// that none is never a direct connection), the proxy's password on a plain
// request and on a CONNECT, and a reply or manager deleted inside the
// reply's own signals; a compressed body inflated a bounded piece at a time.
#include "platform/http_access.h"

#include "compressed_body.h"
#include "http_test_server.h"
#include "test_main.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QTest>

#include <memory>

using namespace qv;
using namespace qv::test;

namespace http_access_tst {

class ListedProxies : public QNetworkProxyFactory {
public:
    explicit ListedProxies(QList<QNetworkProxy> proxies) : m_proxies(std::move(proxies)) {}
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override { return m_proxies; }

private:
    QList<QNetworkProxy> m_proxies;
};

} // namespace http_access_tst

using namespace http_access_tst;

class TestHttpAccess : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }

    void firstSuitableProxy_data()
    {
        QTest::addColumn<QString>("proxies"); // of the factory's list, in order
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("carrier"); // origin, proxy or none
        QTest::newRow("FTP caching proxy, http") << "ftp" << "http" << "none";
        QTest::newRow("FTP caching then HTTP proxy, http") << "ftp http" << "http" << "proxy";
        QTest::newRow("FTP caching proxy then direct, http") << "ftp direct" << "http" << "origin";
        QTest::newRow("caching proxy, http") << "caching" << "http" << "proxy";
        QTest::newRow("caching proxy, https") << "caching" << "https" << "none";
        QTest::newRow("caching then HTTP proxy, https") << "caching http" << "https" << "proxy";
        QTest::newRow("HTTP proxy with a password, http") << "http+password" << "http" << "proxy";
        QTest::newRow("HTTP proxy with a password, https") << "http+password" << "https" << "proxy";
        QTest::newRow("the application's proxy") << "default" << "http" << "proxy";
        QTest::newRow("an empty list") << "" << "http" << "none";
    }
    // A plain request goes to the proxy in absolute form, a secure one asks
    // it for a tunnel (this proxy refuses every tunnel); the proxy's
    // password goes with both only when one is set.
    void firstSuitableProxy()
    {
        QFETCH(QString, proxies);
        QFETCH(QString, scheme);
        QFETCH(QString, carrier);
        HttpTestServer origin([](const HttpTestRequest &) { return HttpTestReply::ok("from the origin"); });
        HttpTestServer proxy([](const HttpTestRequest &r) {
            return r.method == "CONNECT" ? HttpTestReply::status_(403) : HttpTestReply::ok("from the proxy");
        });
        QVERIFY(origin.start());
        QVERIFY(proxy.start());
        const quint16 port = proxy.serverPort();
        QList<QNetworkProxy> list;
        for (const QString &name : proxies.split(u' ', Qt::SkipEmptyParts)) {
            if (name == u"ftp")
                list << QNetworkProxy(QNetworkProxy::FtpCachingProxy, QStringLiteral("127.0.0.1"), port);
            else if (name == u"caching")
                list << QNetworkProxy(QNetworkProxy::HttpCachingProxy, QStringLiteral("127.0.0.1"), port);
            else if (name == u"direct")
                list << QNetworkProxy(QNetworkProxy::NoProxy);
            else if (name == u"default")
                list << QNetworkProxy(QNetworkProxy::DefaultProxy);
            else
                list << QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port,
                                      name.endsWith(u"password") ? QStringLiteral("me") : QString(),
                                      name.endsWith(u"password") ? QStringLiteral("pw") : QString());
        }
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));
        HttpAccessManager manager;
        manager.setProxyFactory(new ListedProxies(list));
        QUrl url = origin.url(QStringLiteral("/sub"));
        url.setScheme(scheme);
        // Only a proxy reaches this name (Qt's own proxy setting is never
        // used for a loopback address).
        if (carrier != u"origin")
            url.setHost(QStringLiteral("sub.quorvel.test"));
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
        QTRY_VERIFY(reply->isFinished());

        const bool secure = scheme == u"https";
        if (carrier == u"none") {
            QCOMPARE(reply->error(), QNetworkReply::ProxyNotFoundError);
            QCOMPARE(origin.connections + proxy.connections, 0);
            return;
        }
        if (carrier == u"origin") {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), QByteArray("from the origin"));
            QCOMPARE(proxy.connections, 0);
            return;
        }
        QCOMPARE(origin.connections, 0);
        QCOMPARE(proxy.requests.size(), 1);
        const HttpTestRequest &asked = proxy.requests[0];
        if (secure) {
            QCOMPARE(reply->error(), QNetworkReply::ProxyConnectionRefusedError);
            QCOMPARE(asked.method, QByteArray("CONNECT"));
            QCOMPARE(asked.target, url.authority().toLatin1());
        } else {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), QByteArray("from the proxy"));
            QCOMPARE(asked.target, url.toEncoded());
        }
        QCOMPARE(asked.header("Proxy-Authorization"),
                 proxies.endsWith(u"password") ? "Basic " + QByteArray("me:pw").toBase64() : QByteArray());
    }

    // A small answer that inflates to a large body never sits in memory
    // whole: each piece handed to the reader is at most one step (or the
    // reader's buffer, when it set one), and the whole body arrives.
    void compressedBodiesInflateInPieces_data()
    {
        QTest::addColumn<qint64>("readBuffer");
        QTest::addColumn<bool>("chunked");
        QTest::newRow("no read buffer") << qint64(0) << false;
        QTest::newRow("no read buffer, chunked") << qint64(0) << true;
        QTest::newRow("16 KiB read buffer") << qint64(16 * 1024) << false;
    }
    void compressedBodiesInflateInPieces()
    {
        QFETCH(qint64, readBuffer);
        QFETCH(bool, chunked);
        constexpr qint64 kInflated = 64LL * 1024 * 1024;
        const QByteArray sent = compressed(QByteArray(64 * 1024, 'z'), Compression::gzip, kInflated / (64 * 1024));
        QVERIFY(sent.size() < 1024 * 1024);
        HttpTestServer server([&](const HttpTestRequest &) {
            HttpTestReply reply;
            reply.raw = chunked ? "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
                    + QByteArray::number(sent.size(), 16) + "\r\n" + sent + "\r\n0\r\n\r\n"
                                : "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: "
                    + QByteArray::number(sent.size()) + "\r\n\r\n" + sent;
            return reply;
        });
        QVERIFY(server.start());
        HttpAccessManager access;
        std::unique_ptr<QNetworkReply> reply(access.get(QNetworkRequest(server.url())));
        reply->setReadBufferSize(readBuffer);
        qint64 largest = 0;
        qint64 total = 0;
        bool allZ = true;
        connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
            largest = std::max(largest, reply->bytesAvailable());
            const QByteArray piece = reply->readAll();
            total += piece.size();
            allZ = allZ && piece.count('z') == piece.size();
        });
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 60000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        total += reply->readAll().size();
        QCOMPARE(total, kInflated);
        QVERIFY(allZ);
        QVERIFY2(largest <= (readBuffer > 0 ? readBuffer : 64 * 1024), qPrintable(QString::number(largest)));
        QVERIFY(!reply->header(QNetworkRequest::ContentLengthHeader).isValid());
    }

    void deletedInsideItsSignals_data()
    {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<bool>("manager"); // the manager is deleted, else the reply
        QTest::addColumn<int>("status");
        QTest::newRow("manager in finished") << "finished" << true << 200;
        QTest::newRow("reply in finished") << "finished" << false << 200;
        QTest::newRow("manager in readyRead") << "readyRead" << true << 200;
        QTest::newRow("reply in readyRead") << "readyRead" << false << 200;
        QTest::newRow("manager in errorOccurred") << "errorOccurred" << true << 404;
        QTest::newRow("reply in metaDataChanged") << "metaDataChanged" << false << 200;
    }
    // The deletion ends the reply there and then; nothing touches what was
    // deleted afterwards (the socket the reply read from outlives the
    // emission it was deleted in).
    void deletedInsideItsSignals()
    {
        QFETCH(QString, signal);
        QFETCH(bool, manager);
        QFETCH(int, status);
        HttpTestServer server([status](const HttpTestRequest &) {
            HttpTestReply reply = HttpTestReply::ok("the body");
            reply.status = status;
            return reply;
        });
        QVERIFY(server.start());
        QPointer<HttpAccessManager> access = new HttpAccessManager;
        QPointer<QNetworkReply> reply = access->get(QNetworkRequest(server.url()));
        int deletions = 0;
        const auto kill = [&] {
            if (deletions++ == 0)
                manager ? delete access.data() : delete reply.data();
        };
        if (signal == u"finished")
            connect(reply, &QNetworkReply::finished, reply, kill);
        else if (signal == u"readyRead")
            connect(reply, &QNetworkReply::readyRead, reply, kill);
        else if (signal == u"errorOccurred")
            connect(reply, &QNetworkReply::errorOccurred, reply, kill);
        else
            connect(reply, &QNetworkReply::metaDataChanged, reply, kill);
        QTRY_VERIFY(!reply);
        QCOMPARE(deletions, 1);
        QCOMPARE(access.isNull(), manager);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete access.data();
        QCOMPARE(server.requests.size(), 1);
    }
};

QV_TEST_GUILESS_MAIN(TestHttpAccess)
#include "tst_http_access.moc"
