// Profile downloads against a local server with the real stand-in core
// validating them: headers, labels, redirects, error texts, size limits,
// broken subscriptions that must leave the stored file alone, updates of one
// and of all profiles, adding from a file, and QR-code images.
#define ZX_USE_UTF8 1

#include "compressed_body.h"
#include "core_test_support.h"
#include "http_test_server.h"
#include "log_capture.h"
#include "packaged_servers.h"

#include "model/timer_source.h"
#include "net/profile_download.h"
#include "net/qr_decode.h"
#include "model/messages.h"
#include "model/utils.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "qr_test_image.h"
#include "test_main.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Written before a download so that a test can tell an untouched file from a replaced one. It must
// therefore differ from kValidYaml.
const QByteArray kOldYaml = "mixed-port: 7891\n# the configuration stored before\n";

// The application state as the downloader sees it, kept in memory. The hooks capture this object's
// address, so it must outlive the downloader and stay where it is.
struct FakeState {
    std::vector<Profile> list;
    // Every stored profile in order, repeats included, while list keeps only the latest version
    // for each id. The tests read from it when and how often something was stored.
    std::vector<Profile> puts;
    // One entry for each mark set or cleared, in order, so that a missing or doubled mark shows
    // up.
    QList<QPair<qint64, bool>> updating;
    std::optional<qint64> current;
    int applies = 0;

    ProfileStateHooks hooks()
    {
        ProfileStateHooks h;
        h.profiles = [this] { return list; };
        // Replaces the profile with the same id in place, or appends it when the id is new, so the
        // order of the list is stable over updates.
        h.putProfile = [this](const Profile &p) {
            puts.push_back(p);
            const auto it = std::find_if(list.begin(), list.end(), [&p](const Profile &q) { return q.id == p.id; });
            if (it == list.end())
                list.push_back(p);
            else
                *it = p;
        };
        h.currentProfileId = [this] { return current; };
        h.applyProfile = [this] { ++applies; };
        h.setUpdating = [this](qint64 id, bool on) { updating.append({id, on}); };
        return h;
    }
};

// Plays the user in the file dialogs. An answer left empty means the dialog was cancelled; the
// test fills in the member before the call it is meant for.
class FakePicker : public FilePickerBackend {
public:
    std::optional<PickedFile> file;
    std::optional<QString> image;
    std::optional<QString> savePath;
    // What the last pickSavePath call was given, noted even when the dialog is then cancelled.
    QString startDir;
    QString suggestedName;

    // QCoro 0.8 moves from a non-const lvalue given to co_return, so the
    // members are copied first.
    QCoro::Task<std::optional<PickedFile>> pickFile() override { co_return std::optional<PickedFile>(file); }
    QCoro::Task<std::optional<QString>> pickImage() override { co_return std::optional<QString>(image); }
    // The strings are taken by value, so the coroutine owns them for as long as it lives.
    QCoro::Task<std::optional<QString>> pickSavePath(QString dir, QString name) override
    {
        startDir = dir;
        suggestedName = name;
        co_return std::optional<QString>(savePath);
    }
};

using qv::test::LogCapture;

// The marker text keeps a file that does not exist apart from one that is empty, since both would
// otherwise compare as an empty array.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Creates the folders on the way. The file is closed on return, so its bytes are there for the
// next reader. A failed QVERIFY marks the test as failed but returns only from this helper.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Runs the task and gives the text of its exception. An empty result means that the task
// succeeded, so callers that expect a failure have to check for that too.
QString errorOf(QCoro::Task<Profile> task)
{
    try {
        (void)runTask(std::move(task), 60s);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Answers by path alone; the path names the case under test. One handler serves the whole class,
// so a changed route can affect several tables.
HttpTestReply routes(const HttpTestRequest &r)
{
    // Cuts off the query: for "/sub?p=501" the question mark is at 4, and the first four
    // characters "/sub" are matched. Tests can so add tokens or ids to a URL without a route of
    // their own.
    const QByteArray path = r.target.left(r.target.indexOf('?') < 0 ? r.target.size() : r.target.indexOf('?'));
    if (path == "/sub")
        return HttpTestReply::ok(kValidYaml, {{"Content-Disposition", "attachment; filename=\"home.yaml\""},
                                              {"Subscription-Userinfo", "upload=1; download=2; total=3; expire=4"}});
    // The percent-encoded bytes are UTF-8 for the name 测试.yaml.
    if (path == "/utf8")
        return HttpTestReply::ok(kValidYaml, {{"content-disposition", "attachment; filename*=UTF-8''%E6%B5%8B%E8%AF%95.yaml"}});
    if (path == "/plain")
        return HttpTestReply::ok(kValidYaml);
    if (path == "/redirect")
        return HttpTestReply::redirect("/sub");
    // This text parses as a single YAML string, so it gets past the parser and is refused for not
    // being a map.
    if (path == "/html")
        return HttpTestReply::ok("<html><body>Please log in</body></html>");
    // The bracket and the brace are never closed, so this one fails in the YAML parser itself.
    if (path == "/broken")
        return HttpTestReply::ok("proxies: [1, 2\n  name: {");
    if (path == "/empty")
        return HttpTestReply::ok("");
    if (path == "/twice")
        return HttpTestReply::ok(kValidYaml, {{"Subscription-Userinfo", "upload=1"}, {"Subscription-Userinfo", "upload=2"}});
    if (path == "/commas")
        return HttpTestReply::ok(kValidYaml, {{"Subscription-Userinfo", "upload=1, download=2, total=3, expire=4"}});
    // Only upload stands in both headers, while download and total come once each. Merging the two
    // lines would look possible, yet the download must fail.
    if (path == "/twice-disjoint")
        return HttpTestReply::ok(kValidYaml, {{"Subscription-Userinfo", "upload=1; download=2"},
                                              {"Subscription-Userinfo", "upload=5; total=3"}});
    if (path == "/twice-disposition")
        return HttpTestReply::ok(kValidYaml, {{"Content-Disposition", "attachment; filename=a.yaml"},
                                              {"Content-Disposition", "attachment; filename=b.yaml"}});
    // The comma belongs to the quoted name. Splitting the header at commas, as is done for the
    // subscription fields, would break the name apart.
    if (path == "/comma-name")
        return HttpTestReply::ok(kValidYaml, {{"Content-Disposition", "attachment; filename=\"a, b.yaml\""}});
    // One byte more than is allowed, announced by its length.
    if (path == "/huge")
        return HttpTestReply::ok(QByteArray(kMaxDownloadBytes + 1, '#'));
    // Without a length the size is not known ahead, so the limit can only be noticed by counting
    // the bytes as they come in.
    if (path == "/huge-stream") {
        auto reply = HttpTestReply::ok(QByteArray(kMaxDownloadBytes + 1024, '#'));
        reply.withLength = false;
        return reply;
    }
    // Fills up to the limit with a YAML comment: kValidYaml, one '#', then as many 'x' as are
    // left. The sum is exactly kMaxDownloadBytes and the configuration keeps its meaning.
    if (path == "/exactly-limit") {
        QByteArray body = kValidYaml;
        body += '#';
        body += QByteArray(kMaxDownloadBytes - body.size(), 'x');
        return HttpTestReply::ok(body);
    }
    // Paths without a route end here; the tests use "/missing" for it.
    return HttpTestReply::status_(404);
}

} // namespace

// Needed for the table columns of these types, as Qt Test hands the values over through the
// meta-type system.
Q_DECLARE_METATYPE(qv::SubscriptionInfo)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestProfileDownload : public QObject {
    Q_OBJECT

    std::unique_ptr<CoreFixture> m_core;
    std::unique_ptr<HttpTestServer> m_server;
    // One client for all tests. Its connections go to m_server, so cleanupTestCase drops the
    // client first.
    std::unique_ptr<HttpClient> m_client;
    // Created by the first nginxAnswers row that runs and kept for the others; it stays empty
    // where nginx is not installed.
    std::unique_ptr<NginxTestServer> m_nginx;
    // The client's options read this through a lambda, so a test can change the user agent without
    // building a new client.
    QString m_agent = QStringLiteral("Quorvel/v1.0 clash-verge Platform/linux");

    // Points the downloader at folders inside the fixture's own home and at the running core for
    // validation. The lambdas hold a plain pointer to the fixture, so no downloader may be used
    // after m_core is reset.
    ProfileFiles files() const
    {
        ProfileFiles f;
        CoreFixture *core = m_core.get();
        f.profilePath = [core](qint64 id) { return core->home.filePath(QStringLiteral("home/profiles/%1.yaml").arg(id)); };
        f.tempDir = [core] { return core->home.filePath(QStringLiteral("tmp")); };
        f.validateConfig = [core](QString path) { return core->facade->coreValidateConfig(std::move(path)); };
        return f;
    }
    QString profileFile(qint64 id) const { return files().profilePath(id); }
    QString url(const QString &path) const { return m_server->url(path).toString(); }
    // The profile has no lastUpdateDate, so it counts as never downloaded until a test sets one.
    Profile subscription(qint64 id, const QString &path, const QString &label = {}) const
    {
        Profile p;
        p.id = id;
        p.label = label;
        p.url = url(path);
        p.autoUpdateDuration = 24h;
        return p;
    }
    // Downloads may pass through this folder, but an ended one, failed or not, must leave nothing
    // behind. The tests compare this list with an empty one.
    QStringList tempFiles() const { return QDir(m_core->home.filePath(QStringLiteral("tmp"))).entryList(QDir::Files); }

private slots:
    // The core has to run before any download, because validateConfig asks it about each
    // configuration. An empty text from coreStart means that it is up.
    void initTestCase()
    {
        m_core = std::make_unique<CoreFixture>();
        QCOMPARE(runTask(m_core->facade->coreStart(), 30s), QString());
        m_server = std::make_unique<HttpTestServer>(&routes);
        QVERIFY(m_server->start());
        m_client = std::make_unique<HttpClient>(profileDownloadClientOptions([this] { return m_agent; }));
    }
    // Takes things down in the order of use: first the client with its connections, then the
    // servers, and last the core that the file functions point to.
    void cleanupTestCase()
    {
        m_client.reset();
        m_nginx.reset();
        m_server.reset();
        m_core.reset();
    }

    void subscriptionInfo_data()
    {
        QTest::addColumn<std::optional<QString>>("header");
        QTest::addColumn<SubscriptionInfo>("info");
        QTest::newRow("four values") << std::optional<QString>("upload=1; download=2; total=3; expire=4")
                                     << SubscriptionInfo{1, 2, 3, 4};
        QTest::newRow("no header") << std::optional<QString>() << SubscriptionInfo{};
        QTest::newRow("empty header") << std::optional<QString>("") << SubscriptionInfo{};
        QTest::newRow("no expire") << std::optional<QString>("upload=5;download=6;total=7") << SubscriptionInfo{5, 6, 7, 0};
        // A bad number costs only its own field: total becomes 0 while the other three are kept.
        QTest::newRow("total not a number") << std::optional<QString>("upload=1; download=2; total=lots; expire=9")
                                            << SubscriptionInfo{1, 2, 0, 9};
        QTest::newRow("trailing semicolon") << std::optional<QString>("upload=1; download=2;") << SubscriptionInfo{1, 2, 0, 0};
        QTest::newRow("part without =") << std::optional<QString>("upload=1; junk; total=8") << SubscriptionInfo{1, 0, 8, 0};
        // Blanks are trimmed around the value but not before the equals sign: the first key is
        // "upload " and is ignored, while "download= 2" still gives 2.
        QTest::newRow("blanks around = name another key")
            << std::optional<QString>("upload = 1; download= 2") << SubscriptionInfo{0, 2, 0, 0};
        QTest::newRow("repeated key keeps the last") << std::optional<QString>("total=1; total=2") << SubscriptionInfo{0, 0, 2, 0};
        // The last one counts even when it is unusable: total=x replaces the 1 read before and
        // gives 0, not the earlier value.
        QTest::newRow("repeat that does not parse") << std::optional<QString>("total=1; total=x") << SubscriptionInfo{};
        QTest::newRow("keys are case-sensitive") << std::optional<QString>("Upload=1; upload=3") << SubscriptionInfo{3, 0, 0, 0};
        // Both numbers are above 2147483647, so a field or a parser of 32 signed bits would fail
        // this row.
        QTest::newRow("large values") << std::optional<QString>("total=1099511627776; expire=4102444800")
                                      << SubscriptionInfo{0, 0, 1099511627776, 4102444800};
        QTest::newRow("decimal point") << std::optional<QString>("total=1.5") << SubscriptionInfo{};
        // Too large even for 64 bits. It reads as 0 and is not clamped to the largest value.
        QTest::newRow("overflow") << std::optional<QString>("total=99999999999999999999999") << SubscriptionInfo{};
        QTest::newRow("empty value") << std::optional<QString>("expire=") << SubscriptionInfo{};
        // The part is split at its first equals sign, which leaves "=3" as the value, and that is
        // not a number.
        QTest::newRow("value with =") << std::optional<QString>("upload==3") << SubscriptionInfo{};
        // A minus sign makes the field 0 just as a missing one; the valid download=2 between them
        // is kept.
        QTest::newRow("negative values read as absent")
            << std::optional<QString>("upload=-1; download=2; total=-1099511627776; expire=-4") << SubscriptionInfo{0, 2, 0, 0};
        QTest::newRow("negative repeat reads as absent") << std::optional<QString>("total=5; total=-5") << SubscriptionInfo{};
        // Blanks on either side of the comma do no harm: "total=3 " still reads as 3.
        QTest::newRow("commas between fields") << std::optional<QString>("upload=1, download=2,total=3 ,expire=4")
                                               << SubscriptionInfo{1, 2, 3, 4};
        QTest::newRow("commas and semicolons") << std::optional<QString>("upload=1; download=2, total=3;expire=4")
                                               << SubscriptionInfo{1, 2, 3, 4};
    }
    void subscriptionInfo()
    {
        QFETCH(std::optional<QString>, header);
        QFETCH(SubscriptionInfo, info);
        QCOMPARE(parseSubscriptionInfo(header), info);
    }

    // A user agent of one's own is trimmed and used as it is. Without one, or with only blanks,
    // the built-in text applies, with a "v" put before the version.
    void userAgent()
    {
        QCOMPARE(buildProfileUserAgent(QStringLiteral("1.2.3")), QStringLiteral("Quorvel/v1.2.3 clash-verge Platform/linux"));
        QCOMPARE(profileUserAgent(std::nullopt, QStringLiteral("1.2.3")), buildProfileUserAgent(QStringLiteral("1.2.3")));
        QCOMPARE(profileUserAgent(QStringLiteral("   "), QStringLiteral("1")), buildProfileUserAgent(QStringLiteral("1")));
        QCOMPARE(profileUserAgent(QStringLiteral(" mine/2 "), QStringLiteral("1")), QStringLiteral("mine/2"));
    }

    void downloadClientLimits()
    {
        // A large profile on a slow link is not cut off while data keeps
        // coming (tst_http_client shows how the two limits act); only 30 s
        // without data ends it early.
        const HttpClientOptions options = profileDownloadClientOptions({});
        QCOMPARE(options.idleLimit, std::chrono::milliseconds(30s));
        QVERIFY(options.timeLimit >= std::chrono::minutes(5));
    }

    // The label is taken from the first of these that is not blank: the profile's own, trimmed;
    // the file name the server gives; the id as text.
    void downloads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("expectedLabel"); // "#id" stands for the id in decimal
        QTest::addColumn<SubscriptionInfo>("info");
        QTest::newRow("headers") << "/sub" << "" << "home.yaml" << SubscriptionInfo{1, 2, 3, 4};
        QTest::newRow("own label kept, trimmed") << "/sub" << "  Mine " << "Mine" << SubscriptionInfo{1, 2, 3, 4};
        QTest::newRow("blank label") << "/sub" << "   " << "home.yaml" << SubscriptionInfo{1, 2, 3, 4};
        QTest::newRow("encoded file name") << "/utf8" << "" << QStringLiteral("测试.yaml") << SubscriptionInfo{};
        // With neither a label nor a file name, the id is what is left. The test fills it in, as
        // it is not known when the table is made.
        QTest::newRow("no headers") << "/plain" << "" << "#id" << SubscriptionInfo{};
        // Label and figures come from the answer at the end of the redirect, which is "/sub".
        QTest::newRow("redirect") << "/redirect" << "" << "home.yaml" << SubscriptionInfo{1, 2, 3, 4};
        QTest::newRow("fields separated by commas") << "/commas" << "L" << "L" << SubscriptionInfo{1, 2, 3, 4};
        QTest::newRow("comma inside a quoted name") << "/comma-name" << "" << "a, b.yaml" << SubscriptionInfo{};
        // The limit itself is still allowed; failuresKeepTheStoredFile has the row with one byte
        // more.
        QTest::newRow("body of exactly 16 MiB") << "/exactly-limit" << "L" << "L" << SubscriptionInfo{};
    }
    void downloads()
    {
        QFETCH(QString, path);
        QFETCH(QString, label);
        QFETCH(QString, expectedLabel);
        QFETCH(SubscriptionInfo, info);
        // Static, since Qt Test calls this function once per row: each row gets a new id and with
        // it a file of its own. The other tables count from different numbers.
        static qint64 nextId = 100;
        const qint64 id = ++nextId;
        writeAll(profileFile(id), kOldYaml);
        ProfileDownloader downloader(*m_client, files());
        // The index of the first request this row will make. With a redirect more than one
        // follows, so the last request would be the wrong one to look at.
        const qsizetype before = m_server->requests.size();
        const QDateTime start = QDateTime::currentDateTime();
        const Profile p = runTask(downloader.fetchProfile(subscription(id, path, label)), 60s);
        QCOMPARE(p.id, id);
        QCOMPARE(p.label, expectedLabel == u"#id" ? QString::number(id) : expectedLabel);
        // The information is set even when the server sent none; it then holds four zeros and is
        // not an empty optional.
        QCOMPARE(p.subscriptionInfo, std::optional<SubscriptionInfo>(info));
        // The second of slack tolerates a date that was stored without its milliseconds.
        QVERIFY(p.lastUpdateDate && *p.lastUpdateDate >= start.addSecs(-1));
        // The profile keeps the address it was given. For the redirect row that is "/redirect" and
        // not the place it led to.
        QCOMPARE(p.url, url(path));
        QCOMPARE(p.autoUpdateDuration, Duration(24h));
        const QByteArray saved = readAll(profileFile(id));
        // Only the beginning is compared, because the row of exactly 16 MiB has its long comment
        // after kValidYaml.
        QVERIFY(saved.startsWith(kValidYaml));
        QCOMPARE(m_server->requests.at(before).header("user-agent"), m_agent.toUtf8());
        QCOMPARE(tempFiles(), QStringList());
    }

    // A later change of the user agent applies to the next download.
    void userAgentIsReadPerDownload()
    {
        // Built before the agent changes, so this shows that neither the downloader nor the client
        // keeps a copy of it.
        ProfileDownloader downloader(*m_client, files());
        m_agent = QStringLiteral("custom/9");
        (void)runTask(downloader.fetchProfile(subscription(90, QStringLiteral("/plain"))), 60s);
        QCOMPARE(m_server->requests.last().header("user-agent"), QByteArray("custom/9"));
        // The member is shared by the whole class, so it goes back to its first value.
        m_agent = QStringLiteral("Quorvel/v1.0 clash-verge Platform/linux");
    }

    // Every way a download can go wrong leaves the stored file as it was.
    void failuresKeepTheStoredFile_data()
    {
        // The error column is a part of the expected message, not the whole of it.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::newRow("404") << "/missing" << Messages::format(QStringLiteral("serverAnsweredStatus"), {QStringLiteral("404")});
        QTest::newRow("not a configuration") << "/html" << "configuration is not a map";
        // An empty text is contained in every message, so this row only asks for some error and
        // leaves the parser's wording open.
        QTest::newRow("broken YAML") << "/broken" << "";
        QTest::newRow("empty body") << "/empty" << "empty configuration";
        QTest::newRow("repeated subscription-userinfo") << "/twice" << "more than once";
        QTest::newRow("repeated subscription-userinfo, other keys") << "/twice-disjoint" << "more than once";
        QTest::newRow("repeated content-disposition") << "/twice-disposition" << "more than once";
        QTest::newRow("above 16 MiB with a length") << "/huge" << "larger than 16 MiB";
        QTest::newRow("above 16 MiB without a length") << "/huge-stream" << "larger than 16 MiB";
    }
    void failuresKeepTheStoredFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        static qint64 nextId = 200;
        const qint64 id = ++nextId;
        writeAll(profileFile(id), kOldYaml);
        ProfileDownloader downloader(*m_client, files());
        const QString text = errorOf(downloader.fetchProfile(subscription(id, path)));
        // Has to come before the next check: for the row with an empty expectation, contains would
        // also be true if the download had succeeded.
        QVERIFY2(!text.isEmpty(), "the download should have failed");
        QVERIFY2(text.contains(error), qPrintable(text));
        // The answer is validated before it replaces anything, so the bytes on disk are still
        // those written above.
        QCOMPARE(readAll(profileFile(id)), kOldYaml);
        QCOMPARE(tempFiles(), QStringList());
    }

    void unreachableServer()
    {
        quint16 port = 0;
        {
            // Takes a free port from the system and gives it up again at the end of the block, so
            // nothing listens there and the connection is refused.
            HttpTestServer gone;
            QVERIFY(gone.start());
            port = gone.serverPort();
        }
        ProfileDownloader downloader(*m_client, files());
        Profile p = subscription(300, QStringLiteral("/sub"));
        p.url = QStringLiteral("http://127.0.0.1:%1/sub").arg(port);
        // The cause, as the network told it, naming the server.
        QCOMPARE(errorOf(downloader.fetchProfile(p)),
                 Messages::format(QStringLiteral("serverRefusedConnection"), {QStringLiteral("127.0.0.1:%1").arg(port)}));
        // There is no host to name here, so the general network message is expected in place of
        // the one about a refused connection.
        p.url = QStringLiteral("not a url at all");
        QCOMPARE(errorOf(downloader.fetchProfile(p)), Messages::text(QStringLiteral("unknownNetworkError")));
    }

    // Subscription URLs carry access tokens: neither logs nor errors show them.
    void tokensStayOutOfLogs()
    {
        LogCapture logs;
        ProfileDownloader downloader(*m_client, files());
        // Puts one secret in the query and one in the user information, the two places a
        // subscription URL can carry them besides its path.
        QUrl u = m_server->url(QStringLiteral("/missing"));
        u.setQuery(QStringLiteral("token=SECRET123"));
        u.setUserInfo(QStringLiteral("user:PASS456"));
        Profile p = subscription(301, QStringLiteral("/missing"));
        p.url = u.toString();
        const QString text = errorOf(downloader.fetchProfile(p));
        // Compared as a whole, so the error text cannot contain any part of the URL.
        QCOMPARE(text, Messages::format(QStringLiteral("serverAnsweredStatus"), {QStringLiteral("404")}));
        QVERIFY(logs.has(QStringLiteral("getFileResponseForUrl error")));
        // The path itself stays in the log line, which keeps it of use for finding the failing
        // address.
        QVERIFY(logs.has(QStringLiteral("/missing")));
        QVERIFY(!logs.has(QStringLiteral("SECRET123")));
        QVERIFY(!logs.has(QStringLiteral("PASS456")));
    }

    // Goes through the same validation as a download, but with bytes handed over directly: a
    // rejected text leaves the old file, an accepted one replaces it and sets the date.
    void saveProfileFileValidatesFirst()
    {
        ProfileDownloader downloader(*m_client, files());
        Profile p = newProfile(QStringLiteral("edited"));
        writeAll(profileFile(p.id), kOldYaml);
        // Plain text is valid YAML but not a map, so it is the core that turns it down.
        const QString rejected = errorOf(downloader.saveProfileFile(p, "just text"));
        QVERIFY(!rejected.isEmpty());
        QCOMPARE(readAll(profileFile(p.id)), kOldYaml);
        const Profile saved = runTask(downloader.saveProfileFile(p, kValidYaml), 60s);
        QVERIFY(saved.lastUpdateDate);
        QCOMPARE(saved.label, QStringLiteral("edited"));
        QCOMPARE(readAll(profileFile(p.id)), kValidYaml);
        // Missing folders are created.
        QDir(QFileInfo(profileFile(p.id)).absolutePath()).removeRecursively();
        (void)runTask(downloader.saveProfileFile(p, kValidYaml), 60s);
        QCOMPARE(readAll(profileFile(p.id)), kValidYaml);
        QCOMPARE(tempFiles(), QStringList());
    }

    // A real web server that keeps its subscription files compressed and
    // sends them so whatever was asked (nginx, "gzip_static always"), with
    // file names in the forms the standard allows: the profile is the
    // decoded file and its label the name meant; a small file that inflates
    // past the download limit fails as any large answer does.
    void nginxAnswers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("label"); // empty: the download fails
        QTest::addColumn<QString>("error");
        QTest::newRow("UTF-8 name with a language") << "/utf8-language/sub.yaml" << u"café.yaml"_s << QString();
        // The name is percent-encoded in ISO-8859-1, where é is the single byte E9. Read as UTF-8
        // that byte would be invalid.
        QTest::newRow("ISO-8859-1 name") << "/latin1-extended/sub.yaml" << u"café.yaml"_s << QString();
        QTest::newRow("plain name in Latin-1") << "/latin1-plain/sub.yaml" << u"café.yaml"_s << QString();
        // The header has both forms, and the extended one wins although it comes second.
        QTest::newRow("extended name over plain") << "/both/sub.yaml" << u"测试.yaml"_s << QString();
        // The file on the server is small and only its decoded form is too large, so the limit
        // must be applied to the inflated bytes and not to those received.
        QTest::newRow("inflates past 16 MiB") << "/bomb/sub.yaml" << QString() << "larger than 16 MiB";
    }
    void nginxAnswers()
    {
        QFETCH(QString, path);
        QFETCH(QString, label);
        QFETCH(QString, error);
        if (!NginxTestServer::available())
            QSKIP("nginx is not installed");
        // Files and server are set up once, by whichever row comes first; later rows find them
        // ready.
        if (!m_nginx) {
            m_nginx = std::make_unique<NginxTestServer>();
            // Only the .gz files are written. With gzip_static nginx looks for "sub.yaml.gz" when
            // "sub.yaml" is asked for, and "always" makes it send that even to a client that did
            // not ask for compression.
            const QByteArray gzipped = compressed(kValidYaml);
            for (const char *dir : {"utf8-language", "latin1-extended", "latin1-plain", "both"})
                writeAll(m_nginx->www() + u'/' + QLatin1String(dir) + QStringLiteral("/sub.yaml.gz"), gzipped);
            writeAll(m_nginx->www() + QStringLiteral("/bomb/sub.yaml.gz"), compressed(QByteArray(1024 * 1024, '#'), Compression::gzip, 17));
            // The quotes inside a header value are escaped twice, once for C++ and once for nginx,
            // whose own string is quoted as well. The byte E9 goes into the plain name unencoded.
            const QByteArray locations = "    gzip_static always;\n"
                "    location /utf8-language/ { add_header Content-Disposition \"attachment; filename*=utf-8'en'caf%C3%A9.yaml\"; }\n"
                "    location /latin1-extended/ { add_header Content-Disposition \"attachment; filename*=iso-8859-1''caf%E9.yaml\"; }\n"
                "    location /latin1-plain/ { add_header Content-Disposition \"attachment; filename=\\\"caf\xe9" ".yaml\\\"\"; }\n"
                "    location /both/ { add_header Content-Disposition "
                "\"attachment; filename=\\\"plain.yaml\\\"; filename*=UTF-8''%E6%B5%8B%E8%AF%95.yaml\"; }\n";
            QVERIFY2(m_nginx->start(locations), qPrintable(m_nginx->log()));
        }
        static qint64 nextId = 600;
        const qint64 id = ++nextId;
        writeAll(profileFile(id), kOldYaml);
        ProfileDownloader downloader(*m_client, files());
        Profile p = subscription(id, path);
        p.url = m_nginx->url(path);
        // A row without a label expects a failure: the error is checked, the old file must still
        // be there, and the rest is skipped.
        if (label.isEmpty()) {
            const QString text = errorOf(downloader.fetchProfile(p));
            QVERIFY2(text.contains(error), qPrintable(text));
            QCOMPARE(readAll(profileFile(id)), kOldYaml);
            return;
        }
        const Profile fetched = runTask(downloader.fetchProfile(p), 60s);
        QCOMPARE(fetched.label, label);
        // What is stored is the decoded text. Had the compressed bytes been kept, this comparison
        // would fail.
        QCOMPARE(readAll(profileFile(id)), kValidYaml);
    }

    // The path decides whether the update succeeds: "/sub" is valid, "/missing" gives a 404, and
    // "/html" arrives but is rejected by the core.
    void updateOneProfile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("progress");
        QTest::addColumn<bool>("isCurrent");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("current, with progress") << "/sub" << true << true << true;
        QTest::newRow("not current") << "/sub" << false << false << true;
        QTest::newRow("failure with progress") << "/missing" << true << true << false;
        QTest::newRow("failure without progress") << "/html" << false << false << false;
    }
    void updateOneProfile()
    {
        QFETCH(QString, path);
        QFETCH(bool, progress);
        QFETCH(bool, isCurrent);
        QFETCH(bool, succeeds);
        static qint64 nextId = 400;
        const qint64 id = ++nextId;
        writeAll(profileFile(id), kOldYaml);
        FakeState state;
        // Adding 1000 makes some other profile the current one, so the hook is set in both cases
        // and only the comparison of ids differs.
        state.current = isCurrent ? id : id + 1000;
        ProfileDownloader downloader(*m_client, files(), state.hooks());
        const Profile edited = subscription(id, path, QStringLiteral("edited label"));
        QString failure;
        // Caught here and not through errorOf, which takes only tasks that return a Profile.
        try {
            runTask(downloader.updateProfile(edited, progress), 60s);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        QCOMPARE(failure.isEmpty(), succeeds);
        // The mark is set only when progress is asked for, but it is cleared in every case, also
        // after a failure. Otherwise a profile could appear to be updating for good.
        QList<QPair<qint64, bool>> marks;
        if (progress)
            marks.append({id, true});
        marks.append({id, false});
        QCOMPARE(state.updating, marks);
        // The caller's edits are stored first, whatever happens next.
        QVERIFY(!state.puts.empty());
        QCOMPARE(state.puts.front(), edited);
        if (succeeds) {
            // The first put holds the edits, the second the downloaded result with its
            // subscription figures.
            QCOMPARE(state.puts.size(), size_t(2));
            QCOMPARE(state.puts.back().subscriptionInfo, std::optional<SubscriptionInfo>(SubscriptionInfo{1, 2, 3, 4}));
            // Only an update of the current profile is applied, and once; the others just have
            // their file replaced.
            QCOMPARE(state.applies, isCurrent ? 1 : 0);
            QCOMPARE(readAll(profileFile(id)), kValidYaml);
        } else {
            QCOMPARE(state.puts.size(), size_t(1));
            // After a failure the configuration in use is left alone, even for the current
            // profile, as there is no new file to apply.
            QCOMPARE(state.applies, 0);
            QCOMPARE(readAll(profileFile(id)), kOldYaml);
        }
    }

    // The limit is the profile's own 24 hours, and the rows lie one hour on either side of it. A
    // profile without a URL is not due even if it was never downloaded.
    void isDue_data()
    {
        QTest::addColumn<bool>("autoUpdate");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("hoursAgo"); // -1: never downloaded
        QTest::addColumn<bool>("due");
        QTest::newRow("23 hours of 24") << true << "http://x/" << 23 << false;
        QTest::newRow("25 hours of 24") << true << "http://x/" << 25 << true;
        QTest::newRow("never downloaded") << true << "http://x/" << -1 << true;
        QTest::newRow("automatic update off") << false << "http://x/" << 25 << false;
        QTest::newRow("no URL") << true << "" << -1 << false;
    }
    void isDue()
    {
        QFETCH(bool, autoUpdate);
        QFETCH(QString, url);
        QFETCH(int, hoursAgo);
        QFETCH(bool, due);
        const QDateTime now = QDateTime::currentDateTime();
        Profile p;
        p.autoUpdate = autoUpdate;
        p.url = url;
        p.autoUpdateDuration = 24h;
        // For -1 the date stays unset, which is how a profile looks before its first download.
        if (hoursAgo >= 0)
            p.lastUpdateDate = now.addSecs(-3600 * hoursAgo);
        QCOMPARE(ProfileDownloader::isDue(p, now), due);
    }

    // The pass updates what is due, one after another, and goes on after a failure.
    void automaticPass()
    {
        const QDateTime now = QDateTime::currentDateTime();
        // Each profile gets its id as a query and as a label. The server's routes ignore the
        // query.
        auto make = [&](qint64 id, const QString &path, int hoursAgo, bool autoUpdate = true) {
            Profile p = subscription(id, path + QStringLiteral("?p=%1").arg(id), QStringLiteral("P%1").arg(id));
            // url() would still give the server's address for an empty path, so the URL has to be
            // cleared to get a profile without one.
            if (path.isEmpty())
                p.url.clear();
            if (hoursAgo >= 0)
                p.lastUpdateDate = now.addSecs(-3600 * hoursAgo);
            p.autoUpdate = autoUpdate;
            return p;
        };
        FakeState state;
        // Due are 501 (25 hours old) and 505 and 506 (never downloaded). 502 has an hour to go,
        // 503 has updates turned off, and 504 has no URL.
        state.list = {make(501, "/sub", 25), make(502, "/sub", 23), make(503, "/sub", 25, false), make(504, "", -1),
                      make(505, "/missing", -1), make(506, "/plain", -1)};
        for (const auto &p : state.list)
            writeAll(profileFile(p.id), kOldYaml);
        ProfileDownloader downloader(*m_client, files(), state.hooks());
        LogCapture logs;
        runTask(downloader.autoUpdateProfiles(), 120s);
        QList<qint64> stored;
        for (const auto &p : state.puts)
            stored << p.id;
        // Two entries for each success, one before and one after the download, and a single one
        // for 505, whose download fails. 506 comes after it, so the failure did not end the pass.
        QCOMPARE(stored, (QList<qint64>{501, 501, 505, 506, 506}));
        QCOMPARE(readAll(profileFile(501)), kValidYaml);
        QCOMPARE(readAll(profileFile(502)), kOldYaml);
        QCOMPARE(readAll(profileFile(505)), kOldYaml);
        QCOMPARE(readAll(profileFile(506)), kValidYaml);
        // The pass runs without progress: the mark for 505 is cleared at the end but was not set
        // before.
        QVERIFY(state.updating.contains(qMakePair(qint64(505), false)));
        QVERIFY(!state.updating.contains(qMakePair(qint64(505), true)));
        // Nobody waits for the result of an automatic pass, so the reason for a failure goes to
        // the log.
        QVERIFY2(logs.has(QStringLiteral("warning ")
                          + Messages::format(QStringLiteral("serverAnsweredStatus"), {QStringLiteral("404")})),
                 qPrintable(logs.lines.join(u'\n')));
    }

    // The state has no profiles, so each pass ends without a download and only the timing is
    // tested. The clock is moved by hand, which makes 20 minutes pass at once.
    void automaticPassesRepeat()
    {
        FakeState state;
        ProfileDownloader downloader(*m_client, files(), state.hooks());
        ManualTimerSource clock;
        // The job keeps to the clock it is given, which is declared before it and so is destroyed
        // after it.
        ProfileAutoUpdateJob job(downloader, 20min, nullptr, &clock);
        QSignalSpy finished(&job, &ProfileAutoUpdateJob::passFinished);
        job.start();
        // One millisecond short of the interval: start alone must not cause a pass, and neither
        // must a timer that runs early.
        clock.advance(20min - 1ms);
        QCOMPARE(job.passCount(), 0);
        clock.advance(1ms);
        // The pass is a task of its own and may end only after the event loop has run, so the
        // count is polled.
        QTRY_COMPARE(job.passCount(), 1);
        // The next pass is armed when the previous one has ended.
        QCOMPARE(clock.pendingDelays(), std::vector<std::chrono::milliseconds>{20min});
        clock.advance(20min);
        QTRY_COMPARE(job.passCount(), 2);
        // Stopping also takes the armed timer away; with nothing pending, even 24 hours more bring
        // no further pass.
        job.stop();
        QCOMPARE(clock.pendingCount(), 0);
        clock.advance(24h);
        QCOMPARE(job.passCount(), 2);
        QCOMPARE(finished.size(), 2);
        QCOMPARE(kAutoUpdateInterval, std::chrono::minutes(20));
    }

    void addFromFile()
    {
        ProfileDownloader downloader(*m_client, files());
        FakePicker picker;
        FileDialogs dialogs(picker);
        // Cancelled picker: nothing.
        QVERIFY(!runTask(downloader.addProfileFromFile(dialogs)));

        const QString source = m_core->home.filePath(QStringLiteral("picked/config.yaml"));
        writeAll(source, kValidYaml);
        // The name the picker reports becomes the label, while the path is what gets read.
        picker.file = PickedFile{QStringLiteral("config.yaml"), source};
        const auto added = runTask(downloader.addProfileFromFile(dialogs), 60s);
        QVERIFY(added);
        QCOMPARE(added->label, QStringLiteral("config.yaml"));
        // Without a URL isDue says no, so a profile from a file is left out of the automatic pass
        // although autoUpdate is on.
        QCOMPARE(added->url, QString());
        QVERIFY(added->autoUpdate);
        QCOMPARE(added->autoUpdateDuration, Duration(24h));
        QCOMPARE(added->overwriteType, OverwriteType::standard);
        QVERIFY(added->lastUpdateDate);
        QCOMPARE(readAll(profileFile(added->id)), kValidYaml);

        // A file the core rejects gives the core's message and no file.
        writeAll(source, "<html>");
        // Caught by hand, since this task gives an optional profile and does not fit errorOf.
        QString failure;
        try {
            (void)runTask(downloader.addProfileFromFile(dialogs), 60s);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        QVERIFY2(failure.contains(QStringLiteral("configuration is not a map")), qPrintable(failure));

        // Files above 16 MiB are refused before anything is read into memory.
        writeAll(source, QByteArray(kMaxDownloadBytes + 1, '#'));
        // Emptied first, so the message of the case before cannot be taken for this one.
        failure.clear();
        try {
            (void)runTask(downloader.addProfileFromFile(dialogs), 60s);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        QVERIFY2(failure.contains(QStringLiteral("larger than 16 MiB")), qPrintable(failure));
    }

    void saveFileDialog()
    {
        FakePicker picker;
        const QString downloads = m_core->home.filePath(QStringLiteral("Downloads"));
        FileDialogs dialogs(picker, [downloads] { return std::optional<QString>(downloads); });
        // savePath is still empty, so the user cancels: nothing is saved, but the dialog was shown
        // with the folder and name checked next.
        QVERIFY(!runTask(dialogs.saveFile(QStringLiteral("export.yaml"), "x: 1\n")));
        QCOMPARE(picker.startDir, downloads);
        QCOMPARE(picker.suggestedName, QStringLiteral("export.yaml"));
        // Neither "out" nor "deeper" exists yet, so saving has to create the folders as well.
        picker.savePath = m_core->home.filePath(QStringLiteral("out/deeper/export.yaml"));
        QCOMPARE(runTask(dialogs.saveFile(QStringLiteral("export.yaml"), "x: 1\n")), picker.savePath);
        QCOMPARE(readAll(*picker.savePath), QByteArray("x: 1\n"));
    }

    // Only http and https addresses with a host are accepted. Any other content gives the same
    // message as an image without a code, so the user sees one text for all of these.
    void qrImages_data()
    {
        QTest::addColumn<QString>("content"); // "" : an image without a code; "!" : not an image
        QTest::addColumn<QString>("url");     // expected; empty: "Please upload a valid QR code"
        QTest::newRow("https subscription") << "https://example.org/sub?token=abc&flag=1" << "https://example.org/sub?token=abc&flag=1";
        QTest::newRow("http subscription") << "http://192.0.2.1:8080/s" << "http://192.0.2.1:8080/s";
        QTest::newRow("plain text") << "hello, world" << "";
        QTest::newRow("ftp subscription") << "ftp://example.org/sub" << "";
        QTest::newRow("other scheme") << "file:///etc/passwd" << "";
        QTest::newRow("no host") << "https://" << "";
        QTest::newRow("no code") << "" << "";
        QTest::newRow("not an image") << "!" << "";
    }
    void qrImages()
    {
        QFETCH(QString, content);
        QFETCH(QString, url);
        QTemporaryDir dir;
        QString path;
        if (content.isEmpty()) {
            // A proper PNG that is simply white: it loads well, and only the search for a code
            // finds nothing.
            QImage blank(120, 120, QImage::Format_Grayscale8);
            blank.fill(Qt::white);
            path = dir.filePath(QStringLiteral("blank.png"));
            QVERIFY(blank.save(path, "PNG"));
        } else if (content == u"!") {
            path = dir.filePath(QStringLiteral("fake.png"));
            writeAll(path, "not a png");
        } else {
            path = writeQrPng(dir.path(), content.toStdString());
            // Makes sure that the drawn code can be read at all. Otherwise a row that expects a
            // refusal would pass because of a bad picture and not because of its content.
            QCOMPARE(firstQrCodeText(QImage(path)), std::optional<QString>(content));
        }
        FakePicker picker;
        picker.image = path;
        FileDialogs dialogs(picker);
        if (!url.isEmpty()) {
            QCOMPARE(runTask(dialogs.scanQrImage()), std::optional<QString>(url));
            return;
        }
        QString failure;
        try {
            (void)runTask(dialogs.scanQrImage());
        } catch (const AppError &e) {
            failure = e.message();
        }
        // Compared with the message table and then with the literal English text, so a changed
        // entry in the table is noticed too.
        QCOMPARE(failure, Messages::text(QStringLiteral("pleaseUploadValidQrcode")));
        QCOMPARE(failure, QStringLiteral("Please upload a valid QR code"));
    }

    // A cancelled picker is no error: both the dialog and the downloader above it return an empty
    // optional and throw nothing.
    void qrPickerCancelled()
    {
        FakePicker picker;
        FileDialogs dialogs(picker);
        QVERIFY(!runTask(dialogs.scanQrImage()));
        ProfileDownloader downloader(*m_client, files());
        QVERIFY(!runTask(downloader.addProfileFromQrImage(dialogs)));
    }

    void addFromQrImage()
    {
        QTemporaryDir dir;
        FakePicker picker;
        // The code holds the address of the local server, so the scan is followed by a real
        // download through the "/sub" route.
        picker.image = writeQrPng(dir.path(), url(QStringLiteral("/sub?token=t1")).toStdString());
        FileDialogs dialogs(picker);
        ProfileDownloader downloader(*m_client, files());
        const auto added = runTask(downloader.addProfileFromQrImage(dialogs), 60s);
        QVERIFY(added);
        // A scanned profile starts without a label, so the file name from the server's header is
        // used.
        QCOMPARE(added->label, QStringLiteral("home.yaml"));
        // The query stays in the stored address, as later updates need the token in it.
        QCOMPARE(added->url, url(QStringLiteral("/sub?token=t1")));
        QCOMPARE(added->subscriptionInfo, std::optional<SubscriptionInfo>(SubscriptionInfo{1, 2, 3, 4}));
        QCOMPARE(readAll(profileFile(added->id)), kValidYaml);
    }
};

// The include below brings in the moc code for the Q_OBJECT class defined above, which has no
// header of its own.
QV_TEST_GUILESS_MAIN(TestProfileDownload)
#include "tst_profile_download.moc"
