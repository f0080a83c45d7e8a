// The public IP check: the race of two workers over the sources, its time
// limit, cancellation, and answers from local servers (fast, slow, failing,
// malformed).
#include "http_test_server.h"
#include "log_capture.h"

#include "net/ip_check.h"
#include "model/utils.h"

#include "coro_test.h"

#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// One item of a synthetic race: answers `value` (or fails) after `delayMs`.
struct Step {
    // Zero skips the timer altogether, so the step runs to its end without ever suspending.
    int delayMs = 0;
    // Left empty with fails false, the step ends normally but has nothing to offer, which the race
    // must treat differently from a usable answer.
    std::optional<int> value;
    bool fails = false;
};

// Start order of the steps. Each running step holds it by shared_ptr, so one that is still waiting
// when the race is over has a live list to refer to.
struct Recorder {
    QList<int> started;
};

// All parameters are taken by value: a coroutine copies them into its frame, while a reference
// could dangle once the step has suspended on its timer.
QCoro::Task<std::optional<int>> runStep(std::shared_ptr<Recorder> rec, int index, Step step)
{
    // Noted before the first suspension, so the list shows what was asked, including steps that
    // are cut short and never give a result.
    rec->started << index;
    if (step.delayMs > 0) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(step.delayMs);
        co_await timer;
    }
    // Checked after the wait, so a step can also fail late: {5, {}, true} throws after 5 ms.
    if (step.fails)
        throw std::runtime_error("step failed");
    co_return step.value;
}

// A plain callable, not a coroutine itself: operator() copies rec and the chosen step into
// runStep's frame, so the functor need not outlive the tasks it starts.
struct StepCall {
    std::shared_ptr<Recorder> rec;
    std::vector<Step> steps;
    QCoro::Task<std::optional<int>> operator()(int index) const { return runStep(rec, index, steps[size_t(index)]); }
};

// The delay holds back the server's reply. The tests use 5 s for a source that has to lose, far
// longer than the check they run should take.
HttpTestReply json(const QByteArray &body, std::chrono::milliseconds delay = 0ms)
{
    auto r = HttpTestReply::ok(body, {{"Content-Type", "application/json"}});
    r.delay = delay;
    return r;
}

using qv::test::LogCapture;

} // namespace

// Qt Test stores table columns as QVariant-like data, so types without a built-in meta type must
// be declared before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(std::vector<Step>)
Q_DECLARE_METATYPE(std::optional<int>)

class TestIpCheck : public QObject {
    Q_OBJECT
private slots:
    // Each step reads {delay in ms, value, fails}. With two workers, the started column shows how
    // far the race got before it was decided.
    void race_data()
    {
        QTest::addColumn<std::vector<Step>>("steps");
        QTest::addColumn<std::optional<int>>("winner");
        QTest::addColumn<QList<int>>("started");
        QTest::newRow("empty") << std::vector<Step>{} << std::optional<int>() << QList<int>{};
        // Items 0 and 1 start together and item 0 answers after 10 ms. Items 2 and 3 would answer
        // without delay, so their absence from the started list shows they were not held in
        // reserve and quietly run.
        QTest::newRow("first answers, second is cut short, rest never asked")
            << std::vector<Step>{{10, 1}, {2000, 2}, {0, 3}, {0, 4}} << std::optional<int>(1) << QList<int>{0, 1};
        // Item 0 fails without delay and frees a worker. Item 1 then blocks one worker for 2000
        // ms, while the other gets 3 from item 2 after 20 ms.
        QTest::newRow("failure at once, slow second, third wins")
            << std::vector<Step>{{0, {}, true}, {2000, 2}, {20, 3}} << std::optional<int>(3) << QList<int>{0, 1, 2};
        // An empty value and an exception count alike here: neither ends the race, so all three
        // items are started and the result is empty.
        QTest::newRow("all absent") << std::vector<Step>{{0, {}}, {5, {}, true}, {0, {}}} << std::optional<int>()
                                    << QList<int>{0, 1, 2};
        QTest::newRow("single item") << std::vector<Step>{{0, 7}} << std::optional<int>(7) << QList<int>{0};
    }
    void race()
    {
        QFETCH(std::vector<Step>, steps);
        QFETCH(std::optional<int>, winner);
        QFETCH(QList<int>, started);
        auto rec = std::make_shared<Recorder>();
        std::vector<int> items;
        // The items are simply 0 to n-1, so the numbers in the recorder are positions in steps.
        for (int i = 0; i < int(steps.size()); ++i)
            items.push_back(i);
        std::function<QCoro::Task<std::optional<int>>(int)> fn = StepCall{rec, steps};
        // The 10 s limit is well above what any row needs, so it is the answers that decide the
        // result and not the clock.
        QCOMPARE(runTask(firstNonNull<int, int>(items, fn, 10s)), winner);
        QCOMPARE(rec->started, started);
    }

    // Both workers are held for 3000 ms against a limit of 100 ms: the race ends empty, although
    // both items were started and would have had a value later.
    void raceTimeLimit()
    {
        auto rec = std::make_shared<Recorder>();
        std::function<QCoro::Task<std::optional<int>>(int)> fn = StepCall{rec, {{3000, 1}, {3000, 2}}};
        QCOMPARE(runTask(firstNonNull<int, int>({0, 1}, fn, 100ms)), std::optional<int>());
        QCOMPARE(rec->started, (QList<int>{0, 1}));
    }

    // The checks go by position, so a source that is added, removed or moved needs the lists of
    // paths, schemes and countries changed with it.
    void defaultSources()
    {
        const auto sources = defaultIpSources();
        QCOMPARE(sources.size(), size_t(7));
        const QStringList paths{"/", "/", "/json", "/json", "/json", "/geoip", "/json"};
        for (size_t i = 0; i < sources.size(); ++i) {
            // Only the source at index 4 is asked over plain http.
            QCOMPARE(sources[i].url.scheme(), i == 4 ? QStringLiteral("http") : QStringLiteral("https"));
            QCOMPARE(sources[i].url.path(), paths[qsizetype(i)]);
        }
        // Each reader takes its own fields.
        const Json answer = Json::parse(R"({"ip":"1.2.3.4","country_code":"DE","cc":"FR","query":"5.6.7.8",
                                          "countryCode":"NL","country":"SE"})");
        // Every key in the sample answer has its own value (country_code DE, cc FR, countryCode
        // NL, country SE), so each entry tells which key that source's reader took.
        const QStringList countries{"DE", "FR", "DE", "FR", "NL", "DE", "SE"};
        for (size_t i = 0; i < sources.size(); ++i)
            QCOMPARE(sources[i].parse(answer).countryCode, countries[qsizetype(i)]);
        QCOMPARE(sources[4].parse(answer).ip, QStringLiteral("5.6.7.8"));
    }

    // Source 1 answers at once: it wins, source 2 (asked at the same time) is
    // cancelled, the others are never asked.
    void fastSourceWins()
    {
        HttpTestServer fast([](const HttpTestRequest &) { return json(R"({"ip":"203.0.113.7","country_code":"DE"})"); });
        HttpTestServer slow([](const HttpTestRequest &) { return json(R"({"ip":"x","cc":"y"})", 5s); });
        HttpTestServer unused([](const HttpTestRequest &) { return json(R"({"ip":"x","country_code":"y"})"); });
        QVERIFY(fast.start() && slow.start() && unused.start());
        std::vector<IpSource> sources{{fast.url(), &IpInfo::fromIpCountryCode},
                                      {slow.url(), &IpInfo::fromIpCc},
                                      {unused.url(), &IpInfo::fromIpCountryCode},
                                      {unused.url(), &IpInfo::fromIpCountryCode}};
        HttpClient client(ipCheckClientOptions());
        // Kept in a variable because its state is checked after the run.
        auto token = std::make_shared<CancelToken>();
        const Result<IpInfo> r = runTask(checkIp(client, token, sources));
        QVERIFY(r.isSuccess());
        QCOMPARE(r.data, std::optional<IpInfo>(IpInfo{"203.0.113.7", "DE"}));
        QCOMPARE(r.message, QString());
        // A won check leaves its token cancelled. As an already cancelled token makes checkIp
        // return at once with an error, every check needs a fresh one.
        QVERIFY(token->isCancelled());
        // The server learns of the dropped connection through the event loop, which may be after
        // checkIp has returned, so the count is polled.
        QTRY_COMPARE(slow.abandoned, 1);
        QCOMPARE(slow.answered, 0);
        QCOMPARE(unused.requests.size(), 0);
        QCOMPARE(fast.requests[0].header("user-agent"), QByteArray(kIpCheckUserAgent));
    }

    // Source 1 fails at once, source 2 is slow, source 3 answers and wins
    // while source 2 is still running.
    void laterSourceWinsWhileSlowOneRuns()
    {
        HttpTestServer failing([](const HttpTestRequest &) { return HttpTestReply::status_(503); });
        HttpTestServer slow([](const HttpTestRequest &) { return json(R"({"ip":"x","cc":"y"})", 5s); });
        HttpTestServer third([](const HttpTestRequest &) { return json(R"({"query":"198.51.100.1","countryCode":"JP"})"); });
        QVERIFY(failing.start() && slow.start() && third.start());
        // Each reader has to fit the body of its server: the third answers with query and
        // countryCode, which only fromQueryCountryCode of these three would look for.
        std::vector<IpSource> sources{{failing.url(), &IpInfo::fromIpCountryCode},
                                      {slow.url(), &IpInfo::fromIpCc},
                                      {third.url(QStringLiteral("/json")), &IpInfo::fromQueryCountryCode}};
        HttpClient client(ipCheckClientOptions());
        LogCapture logs;
        const Result<IpInfo> r = runTask(checkIp(client, std::make_shared<CancelToken>(), sources));
        QCOMPARE(r.data, std::optional<IpInfo>(IpInfo{"198.51.100.1", "JP"}));
        QVERIFY2(logs.lines.isEmpty(), qPrintable(logs.lines.join(u'\n'))); // a loser of a won race is no news
        // Nothing was answered, so the result did not wait for the 5 s of the slow source.
        QCOMPARE(slow.answered, 0);
        QTRY_COMPARE(slow.abandoned, 1);
    }

    // A body that arrives but cannot be used gives a warning. An empty body, a 204 or an error
    // status is only an info line, so the "x" sent with status 500 is not reported as bad JSON.
    void unusableAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logged");
        QTest::newRow("field missing") << QByteArray(R"({"ip":"1.2.3.4"})") << 200 << "warning checkIp error invalid json";
        QTest::newRow("field not a text") << QByteArray(R"({"ip":"1.2.3.4","country_code":7})") << 200
                                          << "warning checkIp error invalid json";
        QTest::newRow("not an object") << QByteArray("[1,2]") << 200 << "warning checkIp error invalid json";
        QTest::newRow("not JSON") << QByteArray("<html>") << 200 << "warning checkIp error";
        QTest::newRow("empty body") << QByteArray() << 200 << "info checkIp data empty";
        QTest::newRow("no content") << QByteArray() << 204 << "info checkIp data empty";
        QTest::newRow("server error") << QByteArray("x") << 500 << "info checkIp data empty";
    }
    // An unusable answer is logged and gives nothing (the race then asks the
    // next source, see laterSourceWinsWhileSlowOneRuns).
    void unusableAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, logged);
        // The handler refers to the row's variables, which are declared before the server and so
        // outlive it.
        HttpTestServer bad([&](const HttpTestRequest &) {
            auto r = json(body);
            r.status = status;
            return r;
        });
        QVERIFY(bad.start());
        HttpClient client(ipCheckClientOptions());
        LogCapture logs;
        // Asks one source directly, without the race, so the log line is the one for that source
        // and not a summary of the check.
        const auto none = runTask(askIpSource(client, {bad.url(), &IpInfo::fromIpCountryCode}, std::make_shared<CancelToken>()));
        QVERIFY(!none);
        QVERIFY2(logs.has(logged), qPrintable(logs.lines.join(u'\n')));
    }

    // Every source fails: success without data as soon as the last one
    // failed, and one log line for the check, not one per service.
    void allSourcesFail()
    {
        // An empty object is valid JSON without the two fields, so each source fails in its reader
        // and not in the network.
        HttpTestServer broken([](const HttpTestRequest &) { return json("{}"); });
        QVERIFY(broken.start());
        std::vector<IpSource> sources;
        for (int i = 0; i < 7; ++i)
            sources.push_back({broken.url(), &IpInfo::fromIpCountryCode});
        HttpClient client(ipCheckClientOptions());
        LogCapture logs;
        // The check may take 60 s but runTask is given only 30 s, so an end brought about by the
        // check's own limit would come too late to pass.
        const Result<IpInfo> r = runTask(checkIp(client, std::make_shared<CancelToken>(), sources, 60s), 30s);
        QVERIFY(r.isSuccess());
        QVERIFY(!r.data);
        QCOMPARE(broken.requests.size(), 7);
        // Seven failures make one line: the first reason in full and the other six as a number.
        QCOMPARE(logs.lines, QStringList{"warning checkIp error invalid json (and 6 other services failed)"});
    }

    // Nothing within the limit: success without data, requests aborted.
    void timeLimit()
    {
        HttpTestServer slow([](const HttpTestRequest &) { return json(R"({"ip":"x","country_code":"y"})", 5s); });
        QVERIFY(slow.start());
        std::vector<IpSource> sources(3, IpSource{slow.url(), &IpInfo::fromIpCountryCode});
        HttpClient client(ipCheckClientOptions());
        auto token = std::make_shared<CancelToken>();
        // The limit of 200 ms passes while the two workers wait for answers due after 5 s, so the
        // third source is still untouched.
        const Result<IpInfo> r = runTask(checkIp(client, token, sources, 200ms));
        QVERIFY(r.isSuccess());
        QVERIFY(!r.data);
        QVERIFY(token->isCancelled());
        QTRY_COMPARE(slow.abandoned, 2);
        QCOMPARE(slow.requests.size(), 2); // the third was never started
    }

    // Covers both moments of a cancellation: before the check starts, when no request may leave,
    // and during it, when the two running requests must be dropped.
    void cancelledByTheCaller()
    {
        HttpTestServer slow([](const HttpTestRequest &) { return json(R"({"ip":"x","country_code":"y"})", 5s); });
        QVERIFY(slow.start());
        std::vector<IpSource> sources(3, IpSource{slow.url(), &IpInfo::fromIpCountryCode});
        HttpClient client(ipCheckClientOptions());
        LogCapture logs;

        auto early = std::make_shared<CancelToken>();
        early->cancel();
        const Result<IpInfo> none = runTask(checkIp(client, early, sources));
        QVERIFY(!none.isSuccess());
        QCOMPARE(none.message, QStringLiteral("cancelled"));
        QVERIFY(!none.data);
        QCOMPARE(slow.requests.size(), 0);

        auto token = std::make_shared<CancelToken>();
        // The token is the timer's context object, so the call is dropped if the token is gone
        // first. It fires inside runTask's event loop, while both requests wait for their 5 s.
        QTimer::singleShot(100ms, token.get(), &CancelToken::cancel);
        const Result<IpInfo> r = runTask(checkIp(client, token, sources));
        // Cancelling is an error with a text, while reaching the time limit is a success without
        // data; callers can tell the two apart.
        QCOMPARE(r, Result<IpInfo>::error(QStringLiteral("cancelled")));
        QTRY_COMPARE(slow.abandoned, 2);
        // Aborts caused by the caller are not warnings.
        QVERIFY(!logs.has(QStringLiteral("checkIp error")));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its generated moc code has to be included after
// the class.
QV_TEST_GUILESS_MAIN(TestIpCheck)
#include "tst_ip_check.moc"
