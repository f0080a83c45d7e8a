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
#include "test_main.h"

using namespace qv;
using qv::test::runTask;

namespace dav_tst {

DAVProps account(const QString &uri, const QString &password = QStringLiteral("s3cret"))
{
    DAVProps props;
    props.uri = uri;
    props.user = QStringLiteral("quorvel");
    props.password = password;
    return props;
}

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
    std::unique_ptr<test::WebDavTestServer> m_server;
    QString m_served;
    QString m_uri;

private slots:
    void initTestCase()
    {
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
        QVERIFY(!QFileInfo::exists(QDir(m_served).filePath(QStringLiteral("Quorvel"))));
        const QString local = m_dir->filePath(QStringLiteral("archive.zip"));
        qv::test::putFile(local, QByteArray(300000, 'a'));
        auto client = std::make_shared<DavClient>(account(m_uri));
        QVERIFY(runTask(client->pingOk()));
        qint64 lastSent = 0;
        runTask(client->upload(local, [&](BackupStep step, qint64 done, qint64) {
            QCOMPARE(step, BackupStep::uploading);
            lastSent = done;
        }));
        QCOMPARE(lastSent, qint64(300000));
        qv::test::putFile(local, "second");
        runTask(client->upload(local));
        QCOMPARE(QDir(QDir(m_served).filePath(QStringLiteral("Quorvel"))).entryList(QDir::Files),
                 QStringList{QStringLiteral("backup.zip")});
        QCOMPARE(qv::test::fileBytes(QDir(m_served).filePath(QStringLiteral("Quorvel/backup.zip"))), QByteArray("second"));

        const QString target = m_dir->filePath(QStringLiteral("backup.zip"));
        qv::test::putFile(target, "older");
        runTask(client->download(target, 1 << 20));
        QCOMPARE(qv::test::fileBytes(target), QByteArray("second"));
    }

    void failuresAreClear_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong password") << QString() << QStringLiteral("wrong") << QStringLiteral("webdav_unauthorized: The WebDAV server refused the user name or password");
        QTest::newRow("unreachable server") << QStringLiteral("http://127.0.0.1:%1/").arg(freeLoopbackPort())
                                            << QStringLiteral("s3cret") << QStringLiteral("webdav_unreachable: Cannot reach the WebDAV server 127.0.0.1");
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
        QVERIFY(failureOf(client->download(target, 1 << 20)).startsWith(expected));
        QCOMPARE(qv::test::fileBytes(target), QByteArray("kept"));
    }

    // Only 200 counts as connected; a stalled transfer ends at its limit.
    void pingAndStall()
    {
        test::HttpTestServer server([](const test::HttpTestRequest &request) {
            if (request.method == "OPTIONS")
                return test::HttpTestReply::status_(204);
            if (request.method == "MKCOL")
                return test::HttpTestReply::status_(405);
            test::HttpTestReply stalled = test::HttpTestReply::ok("never");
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

    // The connection is checked again unless only the file name changed;
    // no account means not connected.
    void connectionFollowsSettings()
    {
        DavConnection connection;
        QSignalSpy changed(&connection, &DavConnection::connectedChanged);
        connection.apply(account(m_uri));
        QTRY_COMPARE(connection.connected(), std::optional<bool>(true));
        DAVProps renamed = account(m_uri);
        renamed.fileName = QStringLiteral("other.zip");
        const int checks = changed.count();
        connection.apply(renamed);
        QCOMPARE(connection.client()->props().fileName, QStringLiteral("other.zip"));
        QCOMPARE(connection.connected(), std::optional<bool>(true));
        connection.apply(account(QStringLiteral("http://127.0.0.1:%1/").arg(freeLoopbackPort())));
        QTRY_COMPARE(connection.connected(), std::optional<bool>(false));
        QCOMPARE(changed.count(), checks + 1);
        connection.apply(std::nullopt);
        QVERIFY(!connection.client());
        QCOMPARE(connection.connected(), std::optional<bool>(false));
    }
};

QV_TEST_GUILESS_MAIN(TestWebDavClient)
#include "tst_webdav_client.moc"
