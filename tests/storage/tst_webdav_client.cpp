/*
 * Checks the WebDAV backup client against a real server for the ordinary path and against scripted
 * HTTP servers for refusals, redirects, stalls and answers without end. Uploads and downloads run
 * through failureOf(), which turns a thrown error into text, so a test can compare the start of
 * the code and message. Most download tests put a file with known bytes at the target first and
 * check that a failure leaves it unchanged. The real server is started once and shared, so what
 * one test uploads is there for the next. The last test drives the connection object that sits on
 * top of the client and reports whether the account works.
 */
#include "storage/webdav_client.h"

#include "coro_test.h"
#include "http_test_server.h"
#include "webdav_test_server.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include "file_bytes.h"
#include "full_disk.h"
#include "test_main.h"

using namespace qv;
using qv::test::runTask;

namespace dav_tst {

// An account with the user name that both the real and the scripted servers expect. The file name
// is left at its default, which the round trip shows to be backup.zip.
DAVProps account(const QString &uri, const QString &password = QStringLiteral("s3cret"))
{
    DAVProps props;
    props.uri = uri;
    props.user = QStringLiteral("quorvel");
    props.password = password;
    return props;
}

// Runs the task to its end and gives "code: message" for an AppError or an empty string for
// success, so an empty result means that nothing failed. An exception of another type is not
// caught here.
QString failureOf(QCoro::Task<> task)
{
    try {
        runTask(std::move(task));
    } catch (const AppError &e) {
        return e.code() + QStringLiteral(": ") + e.message();
    }
    return {};
}

} // namespace dav_tst

using namespace dav_tst;
using qv::test::freeLoopbackPort;

class TestWebDavClient : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Started once for the whole class. Tests that need a misbehaving server make their own local
    // one.
    std::unique_ptr<test::WebDavTestServer> m_server;
    QString m_served;
    QString m_uri;

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips the whole class, including the tests that use only
        // scripted servers.
        if (!test::WebDavTestServer::available())
            QSKIP("rclone is not installed (scripts/setup installs it)");
        m_dir = std::make_unique<QTemporaryDir>();
        m_server = std::make_unique<test::WebDavTestServer>();
        QVERIFY(m_server->start());
        m_served = m_server->servedDir();
        m_uri = m_server->uri();
    }
    void cleanupTestCase() { m_server.reset(); }

    // The folder is made on first use; a second upload replaces the file;
    // a download brings the bytes back and replaces the local file.
    void roundTripCreatesTheFolder()
    {
        // Holds only while nothing has been uploaded to the shared server, so this test must stay
        // ahead of the others that upload there; Qt Test runs them in the order they are declared.
        QVERIFY(!QFileInfo::exists(QDir(m_served).filePath(QStringLiteral("Quorvel"))));
        const QString local = m_dir->filePath(QStringLiteral("archive.zip"));
        qv::test::putFile(local, QByteArray(300000, 'a'));
        auto client = std::make_shared<DavClient>(account(m_uri));
        QVERIFY(runTask(client->pingOk()));
        qint64 lastSent = 0;
        // The step must be the upload one at each call, and the last call must report the full
        // size of 300000 bytes, so progress ends at the end and not short of it.
        runTask(client->upload(local, [&](BackupStep step, qint64 done, qint64) {
            QCOMPARE(step, BackupStep::uploading);
            lastSent = done;
        }));
        QCOMPARE(lastSent, qint64(300000));
        // Much shorter than the first upload, so a server file that was overwritten in place and
        // not replaced would keep a tail of the old bytes.
        qv::test::putFile(local, "second");
        runTask(client->upload(local));
        // An exact list: the folder holds the backup alone, with no temporary file left from
        // either upload.
        QCOMPARE(QDir(QDir(m_served).filePath(QStringLiteral("Quorvel"))).entryList(QDir::Files),
                 QStringList{QStringLiteral("backup.zip")});
        QCOMPARE(qv::test::fileBytes(QDir(m_served).filePath(QStringLiteral("Quorvel/backup.zip"))), QByteArray("second"));

        const QString target = m_dir->filePath(QStringLiteral("backup.zip"));
        qv::test::putFile(target, "older");
        // The second argument is the most bytes the client will accept, here 1 MiB. An answer
        // above the limit is the "endless file" case further down.
        runTask(client->download(target, 1 << 20));
        QCOMPARE(qv::test::fileBytes(target), QByteArray("second"));
    }

    void failuresAreClear_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        // An empty address stands for the shared server, which the test fills in.
        QTest::newRow("wrong password") << QString() << QStringLiteral("wrong") << QStringLiteral("webdav_unauthorized: The WebDAV server refused the user name or password");
        // A port with no listener, so the connection is refused at once. The expected text stops
        // after the port because the reason that follows comes from the system and may differ.
        const quint16 closed = freeLoopbackPort();
        QTest::newRow("unreachable server") << QStringLiteral("http://127.0.0.1:%1/").arg(closed) << QStringLiteral("s3cret")
                                            << QStringLiteral("webdav_unreachable: Cannot reach the WebDAV server 127.0.0.1:%1: ")
                                                   .arg(closed);
        QTest::newRow("not http") << QStringLiteral("ftp://127.0.0.1/") << QStringLiteral("s3cret")
                                  << QStringLiteral("webdav_address: The WebDAV address must be an http or https address");
    }
    void failuresAreClear()
    {
        QFETCH(QString, uri);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        auto client = std::make_shared<DavClient>(account(uri.isEmpty() ? m_uri : uri, password));
        const QString local = m_dir->filePath(QStringLiteral("archive.zip"));
        qv::test::putFile(local, "bytes");
        const QString target = m_dir->filePath(QStringLiteral("kept.zip"));
        qv::test::putFile(target, "kept");
        QVERIFY2(failureOf(client->upload(local)).startsWith(expected), qPrintable(failureOf(client->upload(local))));
        // The download must fail in the same way as the upload and must not touch the target,
        // which is why the file is written before either one runs.
        QVERIFY(failureOf(client->download(target, 1 << 20)).startsWith(expected));
        QCOMPARE(qv::test::fileBytes(target), QByteArray("kept"));
    }

    // Only a listing (207) counts as connected; a stalled transfer ends at its limit.
    void pingAndStall()
    {
        test::HttpTestServer server([](const test::HttpTestRequest &request) {
            // A success status that is not the 207 of a listing, so pingOk() must still say no.
            if (request.method == "PROPFIND")
                return test::HttpTestReply::status_(204);
            // The usual answer to MKCOL for a folder that already exists, which the client takes
            // as success.
            if (request.method == "MKCOL")
                return test::HttpTestReply::status_(405);
            test::HttpTestReply stalled = test::HttpTestReply::ok("never");
            // Forty times the 500 ms limit below, so only the client's own timeout can end the
            // download in time.
            stalled.delay = std::chrono::seconds(20);
            return stalled;
        });
        QVERIFY(server.start());
        const QString uri = QStringLiteral("http://127.0.0.1:%1/dav").arg(server.serverPort());
        DavTimeouts limits;
        limits.send = limits.receive = std::chrono::milliseconds(500);
        auto client = std::make_shared<DavClient>(account(uri), limits);
        QVERIFY(!runTask(client->pingOk()));
        QVERIFY(failureOf(client->download(m_dir->filePath(QStringLiteral("stalled.zip")), 1 << 20))
                    .startsWith(QStringLiteral("webdav_timeout")));
    }

    // A server that answers OPTIONS to anyone must not make a wrong
    // password look connected: the check lists the folder with the password.
    // A redirect within the server after the challenge carries the password
    // on, a Digest answer made anew for the new path and method (303 turns
    // PROPFIND into GET) with a higher count.
    void checkNeedsThePassword_data()
    {
        QTest::addColumn<QByteArray>("scheme"); // of the server's challenge
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("redirect"); // the status that moves the listing elsewhere; 0: none
        QTest::addColumn<bool>("connected");
        // Four rows for each scheme: the right and the wrong password without a redirect, then the
        // right one with 307 and with 303.
        for (const QByteArray scheme : {"Basic", "Digest"}) {
            QTest::addRow("%s, right password", scheme.constData()) << scheme << QStringLiteral("s3cret") << 0 << true;
            QTest::addRow("%s, wrong password", scheme.constData()) << scheme << QStringLiteral("wrong") << 0 << false;
            for (const int redirect : {307, 303})
                QTest::addRow("%s, right password, %d", scheme.constData(), redirect)
                    << scheme << QStringLiteral("s3cret") << redirect << true;
        }
    }
    // Once the server took the password, the next check sends it at once
    // (an upload is then not sent twice).
    void checkNeedsThePassword()
    {
        QFETCH(QByteArray, scheme);
        QFETCH(QString, password);
        QFETCH(int, redirect);
        QFETCH(bool, connected);
        // One object gives out the challenge and judges the answers to it, so it has to last for
        // all requests of the test. It is declared before the server, whose handler refers to it
        // and which is destroyed first.
        test::DigestCheck digest;
        const auto accepted = [&](const test::HttpTestRequest &request) {
            if (scheme == "Basic")
                return request.header("Authorization") == "Basic " + QByteArray("quorvel:s3cret").toBase64();
            return digest.accepts(request, "quorvel", "s3cret");
        };
        test::HttpTestServer server([&](const test::HttpTestRequest &request) {
            const bool moved = request.target == "/dav/moved/";
            // Answered without a password on purpose: a client that took this for a working
            // account would pass the wrong-password rows.
            if (request.method == "OPTIONS")
                return test::HttpTestReply::ok({}, {{"DAV", "1, 2"}});
            // The original path takes only a listing of the folder itself. The moved path is
            // exempt, since a 303 arrives there as GET.
            if (!moved && (request.method != "PROPFIND" || request.header("Depth") != "0"))
                return test::HttpTestReply::status_(405);
            // Comes before the redirect, so the client first has to prove itself on the original
            // path, and then again on the moved one, which asks for the password as well.
            if (!accepted(request)) {
                test::HttpTestReply refused = test::HttpTestReply::status_(401);
                refused.headers = {{"WWW-Authenticate", scheme == "Basic" ? "Basic realm=\"dav\"" : digest.challenge()}};
                return refused;
            }
            if (redirect && !moved)
                return test::HttpTestReply::redirect("/dav/moved/", redirect);
            test::HttpTestReply listing = test::HttpTestReply::ok(
                R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"><d:response><d:href>/dav/</d:href></d:response></d:multistatus>)",
                {{"Content-Type", "application/xml"}});
            // ok() gives a 200, and only 207 counts as a listing, so the status is changed
            // afterwards.
            listing.status = 207;
            return listing;
        });
        QVERIFY(server.start());
        auto client = std::make_shared<DavClient>(
            account(QStringLiteral("http://127.0.0.1:%1/dav/").arg(server.serverPort()), password));
        const int hops = redirect ? 2 : 1; // requests of a check the server lets in
        QCOMPARE(runTask(client->pingOk()), connected);
        // Without a redirect the right password takes 2 requests: one refused, one let in. With a
        // redirect it takes 3, as the accepted request is sent on. A wrong password also takes 2,
        // both refused.
        QCOMPARE(server.requests.size(), 1 + (connected ? hops : 1)); // refused, then with the password
        QCOMPARE(runTask(client->pingOk()), connected);
        // An accepted password is sent at once the second time, so only the hops are added: 3 in
        // all without a redirect, 5 with one. A wrong password was never accepted, so the second
        // check again takes two requests, which makes 4.
        QCOMPARE(server.requests.size(), connected ? 1 + 2 * hops : 4);
        // A 307 keeps the method and a 303 changes it to GET. A Digest answer covers the method
        // and the path, so reusing the earlier one would be refused here.
        for (const auto &request : std::as_const(server.requests))
            if (request.target == "/dav/moved/")
                QCOMPARE(request.method, QByteArray(redirect == 303 ? "GET" : "PROPFIND"));
    }

    // A hostile server answers without end or one byte now and then: every
    // request still ends, with a clear failure, the client stops reading
    // after a bounded amount, and the local backup file stays as it was.
    void hostileServerIsBounded_data()
    {
        QTest::addColumn<QByteArray>("verb"); // the request the server answers badly
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("drip"); // one byte at a time instead of no end
        QTest::addColumn<QString>("expected");
        // Two failures must be told apart: an error status is reported as the failed request,
        // while a success status with too long a body is reported as a bad answer.
        QTest::newRow("endless error to MKCOL") << QByteArray("MKCOL") << 500 << false << QStringLiteral("webdav_failed: WebDAV MKCOL");
        QTest::newRow("endless success to MKCOL") << QByteArray("MKCOL") << 201 << false
                                                  << QStringLiteral("webdav_failed: The WebDAV server's answer to MKCOL");
        QTest::newRow("endless error to PUT") << QByteArray("PUT") << 500 << false << QStringLiteral("webdav_failed: WebDAV PUT");
        QTest::newRow("endless file") << QByteArray("GET") << 200 << false
                                      << QStringLiteral("webdav_failed: The backup on the WebDAV server is larger than");
        QTest::newRow("endless error to GET") << QByteArray("GET") << 500 << false << QStringLiteral("webdav_failed: WebDAV GET");
        QTest::newRow("dripping MKCOL") << QByteArray("MKCOL") << 201 << true << QStringLiteral("webdav_timeout: WebDAV MKCOL");
        QTest::newRow("dripping file") << QByteArray("GET") << 200 << true << QStringLiteral("webdav_timeout: WebDAV GET");
    }
    void hostileServerIsBounded()
    {
        QFETCH(QByteArray, verb);
        QFETCH(int, status);
        QFETCH(bool, drip);
        QFETCH(QString, expected);
        // Only the request under test gets the bad answer. The others get the reply of a working
        // server, so an upload gets past MKCOL and reaches PUT.
        test::HttpTestServer server([&](const test::HttpTestRequest &request) {
            if (request.method != verb)
                return test::HttpTestReply::status_(request.method == "MKCOL" ? 405 : 201);
            test::HttpTestReply hostile = test::HttpTestReply::status_(status);
            if (drip) {
                // 200 bytes at 100 ms each would take 20 s, ten times the limit for the whole
                // request.
                hostile.trickle = QList<QByteArray>(200, QByteArray("x"));
                hostile.trickleGap = std::chrono::milliseconds(100);
            } else {
                hostile.endless = true;
                // A body without end has no length to announce, so the client cannot refuse it up
                // front and has to count what it reads.
                hostile.withLength = false;
            }
            return hostile;
        });
        QVERIFY(server.start());
        DavTimeouts limits;
        // Each drip comes well within the limit for a stalled transfer; only
        // the deadline of the whole request can end it.
        limits.send = limits.receive = std::chrono::milliseconds(1000);
        limits.request = limits.transfer = std::chrono::milliseconds(2000);
        auto client = std::make_shared<DavClient>(account(QStringLiteral("http://127.0.0.1:%1/dav").arg(server.serverPort())), limits);
        const QString local = m_dir->filePath(QStringLiteral("archive.zip"));
        qv::test::putFile(local, "bytes");
        const QString target = m_dir->filePath(QStringLiteral("kept.zip"));
        qv::test::putFile(target, "kept");
        // The 4 MiB limit is what ends the "endless file" row. MKCOL and PUT are both reached
        // through an upload.
        const QString failure = verb == "GET" ? failureOf(client->download(target, 4 << 20)) : failureOf(client->upload(local));
        QVERIFY2(failure.startsWith(expected), qPrintable(failure));
        QCOMPARE(qv::test::fileBytes(target), QByteArray("kept"));
        // Counts what the server managed to send, not what the client kept. 32 MiB is well above
        // the 4 MiB limit, to leave room for data already in the socket buffers, yet a client that
        // went on reading would soon pass it.
        QVERIFY2(server.endlessSent < (32 << 20), qPrintable(QString::number(server.endlessSent)));
    }

    // A server that answers with header lines without end, or one at a
    // time: the flood is refused once the header block passes its bound,
    // with its own failure (the time limits are minutes away), the trickle
    // once the block has not ended in its time; a large block under the
    // bound still passes. Every request of the backup path, and the local
    // backup file stays as it was.
    void answerHeadsAreBounded_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("server"); // flood, trickle or large
        QTest::addColumn<QString>("expected"); // the start of the failure; empty: it succeeds
        const QString tooLarge = QStringLiteral("webdav_failed: The headers of the WebDAV server's answer to %1 ");
        // The port is known only once the server has started, so this placeholder is filled in at
        // the comparison, while the one for the method is filled in for each row here.
        const QString tooSlow = QStringLiteral("webdav_timeout: The WebDAV server 127.0.0.1:%1 did not answer within 1.5 s");
        for (const QByteArray verb : {"PROPFIND", "MKCOL", "PUT", "GET"}) {
            QTest::addRow("flood to %s", verb.constData()) << verb << "flood" << tooLarge.arg(QString::fromLatin1(verb));
            QTest::addRow("trickle to %s", verb.constData()) << verb << "trickle" << tooSlow;
            QTest::addRow("40 KiB of headers to %s", verb.constData()) << verb << "large" << QString();
        }
    }
    void answerHeadsAreBounded()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, server);
        QFETCH(QString, expected);
        // Forty lines of a little over 1000 bytes each come to about 40 KiB, under the 64 KiB
        // bound. The rows with this block alone must succeed, which shows that the bound does not
        // hit large but finite headers.
        QList<QPair<QByteArray, QByteArray>> large;
        for (int i = 0; i < 40; ++i)
            large.append({"X-Large-" + QByteArray::number(i), QByteArray(1000, 'h')});
        test::HttpTestServer dav([&](const test::HttpTestRequest &request) {
            // The reply of a working server is built first for each method, and only the method
            // under test has its headers spoiled. So the 40 KiB rows still carry a valid status
            // and body and can run to success.
            test::HttpTestReply reply = test::HttpTestReply::status_(request.method == "MKCOL" ? 405 : 201);
            if (request.method == "GET")
                reply = test::HttpTestReply::ok("remote backup");
            if (request.method == "PROPFIND") {
                reply = test::HttpTestReply::ok(R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"/>)");
                reply.status = 207;
            }
            if (request.method != verb)
                return reply;
            reply.headers = large;
            if (server == u"flood") {
                reply.endlessHeaders = true;
            } else if (server == u"trickle") {
                // Only the status line is given, and header lines follow one at a time without the
                // empty line that would end the block. 400 lines at 50 ms last 20 s, far beyond
                // the 1.5 s allowed for the head.
                reply.raw = "HTTP/1.1 " + QByteArray::number(reply.status) + " Test\r\n";
                reply.trickle = QList<QByteArray>(400, QByteArray("X-Slow: 1\r\n"));
                reply.trickleGap = std::chrono::milliseconds(50);
            }
            return reply;
        });
        QVERIFY(dav.start());
        DavTimeouts limits;
        // Set far out so that they cannot be what ends the request. A flood then has to fail by
        // size, and a trickle by the head limit, the only one that is short.
        limits.send = limits.receive = std::chrono::minutes(2);
        limits.request = limits.transfer = std::chrono::minutes(2);
        limits.head = server == u"trickle" ? std::chrono::milliseconds(1500) : std::chrono::minutes(2);
        auto client = std::make_shared<DavClient>(account(QStringLiteral("http://127.0.0.1:%1/dav").arg(dav.serverPort())), limits);
        const QString local = m_dir->filePath(QStringLiteral("archive.zip"));
        qv::test::putFile(local, "bytes");
        const QString target = m_dir->filePath(QStringLiteral("kept.zip"));
        qv::test::putFile(target, "kept");
        // pingOk() answers only yes or no, so for PROPFIND the expected text is not compared; what
        // counts is whether it is empty, which stands for success.
        if (verb == "PROPFIND") {
            QCOMPARE(runTask(client->pingOk()), expected.isEmpty());
            return;
        }
        const QString failure = verb == "GET" ? failureOf(client->download(target, 4 << 20)) : failureOf(client->upload(local));
        if (expected.isEmpty()) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            // Only a GET row downloads anything. For MKCOL and PUT the upload succeeds and the
            // target keeps its old bytes.
            QCOMPARE(qv::test::fileBytes(target), QByteArray(verb == "GET" ? "remote backup" : "kept"));
            return;
        }
        // The flood text must not go through arg() here, since its placeholder was already filled
        // in when the row was made.
        QVERIFY2(failure.startsWith(server == u"trickle" ? expected.arg(dav.serverPort()) : expected), qPrintable(failure));
        if (server == u"flood")
            QVERIFY2(failure.contains(QStringLiteral("are larger than 64 KiB")), qPrintable(failure));
        QCOMPARE(qv::test::fileBytes(target), QByteArray("kept"));
    }

    // A download onto a full disk (a small tmpfs with 4 KiB left) fails and
    // leaves the local backup file as it was.
    void fullDiskKeepsTheLocalBackup()
    {
        test::FullDisk disk;
        if (!disk.mounted())
            QSKIP("cannot mount a small tmpfs here (needs root)");
        DAVProps props = account(m_uri);
        // A name of its own, so the large file does not replace the backup.zip that other tests
        // put on the shared server.
        props.fileName = QStringLiteral("large.zip");
        auto client = std::make_shared<DavClient>(props);
        const QString local = m_dir->filePath(QStringLiteral("large.zip"));
        // 48 KiB does not fit in the 4 KiB left on the disk but is well below the 1 MiB download
        // limit, so lack of space is the only thing that can stop it.
        qv::test::putFile(local, QByteArray(48 * 1024, 'b'));
        runTask(client->upload(local));
        const QString target = disk.filePath(QStringLiteral("backup.zip"));
        // Has to be written before the disk is filled, or there might be no room for the file that
        // the failed download must leave alone.
        qv::test::putFile(target, "kept");
        QVERIFY(disk.fill(4096));
        const QString failure = failureOf(client->download(target, 1 << 20));
        // The lack of space may show while the bytes are written or only when the finished file is
        // put in place, so either code is accepted.
        QVERIFY2(failure.startsWith(QStringLiteral("write_failed")) || failure.startsWith(QStringLiteral("commit_failed")),
                 qPrintable(failure));
        QCOMPARE(qv::test::fileBytes(target), QByteArray("kept"));
    }

    // The connection is checked again unless only the file name changed;
    // no account means not connected.
    void connectionFollowsSettings()
    {
        DavConnection connection;
        QSignalSpy changed(&connection, &DavConnection::connectedChanged);
        connection.apply(account(m_uri));
        // apply() starts the check and returns before the answer is in, so the result has to be
        // waited for.
        QTRY_COMPARE(connection.connected(), std::optional<bool>(true));
        DAVProps renamed = account(m_uri);
        renamed.fileName = QStringLiteral("other.zip");
        const int checks = changed.count();
        connection.apply(renamed);
        // Read without waiting: the new file name is in use at once, and the connection still
        // counts as good because the address and the account are the same.
        QCOMPARE(connection.client()->props().fileName, QStringLiteral("other.zip"));
        QCOMPARE(connection.connected(), std::optional<bool>(true));
        connection.apply(account(QStringLiteral("http://127.0.0.1:%1/").arg(freeLoopbackPort())));
        QTRY_COMPARE(connection.connected(), std::optional<bool>(false));
        // One signal for both changes since the count was taken: the rename gave none, and the new
        // address gave just the one from connected to not connected.
        QCOMPARE(changed.count(), checks + 1);
        connection.apply(std::nullopt);
        QVERIFY(!connection.client());
        // Without an account the answer is a definite no, set at once, and not the empty optional.
        QCOMPARE(connection.connected(), std::optional<bool>(false));
    }
};

// As this runs without a GUI application, the tests can rely only on the core event loop, which
// the waiting comparisons above keep turning.
QV_TEST_GUILESS_MAIN(TestWebDavClient)
#include "tst_webdav_client.moc"
