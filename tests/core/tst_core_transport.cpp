// The road to the core against the real stand-in QuorvelCore: start, requests
// and replies, events, framing limits, time limits, stop and kill, crashes,
// and the helper path through a relay double.
#include "core_test_support.h"

#include "core/core_text.h"
#include "core/geodata.h"
#include "model/utils.h"
#include "model/messages.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QtEndian>
#include <QTest>
#include "test_main.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

Q_DECLARE_METATYPE(qv::Json)

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

// Every event and reply in the order the test saw them.
struct SequenceListener : CoreEventListener {
    QStringList sequence;
    void onLog(const Log &l) override { sequence << "log " + l.payload; }
    void onCrash(const QString &m) override { sequence << "crash " + m; }
};

// Blocks of a megabyte or more that the main thread asks operator new for
// while counting is on: a reply of megabytes copied on the UI thread shows
// here (std::string and the JSON values allocate through operator new).
namespace {
std::atomic<bool> g_countLarge{false};
std::atomic<int> g_largeOnMain{0};
std::thread::id g_mainThread = std::this_thread::get_id();
constexpr std::size_t kLargeBlock = 1024 * 1024;
} // namespace

void *operator new(std::size_t size)
{
    if (size >= kLargeBlock && g_countLarge.load(std::memory_order_relaxed) && std::this_thread::get_id() == g_mainThread)
        g_largeOnMain.fetch_add(1);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

// The core's last answer is large enough to be decoded on a worker; five
// small log events follow it at once, then the core exits.
void lastAnswerRows()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<bool>("relay");
    QTest::newRow("just above the worker threshold") << "last-answer:getMemory=60000" << false;
    QTest::newRow("largest frame") << "last-answer:getMemory=16777216" << false;
    QTest::newRow("through the helper") << "last-answer:getMemory" << true;
}

// `text` as a JSON string, as the core writes a result that is itself JSON.
QByteArray quoted(const QByteArray &text) { return QByteArray::fromStdString(Json(text.toStdString()).dump()); }

class TestCoreTransport : public QObject {
    Q_OBJECT
private slots:
    void frameParser_data()
    {
        QTest::addColumn<QList<int>>("chunkSizes");
        QTest::newRow("whole") << QList<int>{};
        QTest::newRow("byte by byte") << QList<int>{1};
        QTest::newRow("split header") << QList<int>{2, 3, 7};
    }
    void frameParser()
    {
        QFETCH(QList<int>, chunkSizes);
        const QList<QByteArray> payloads{"{\"a\":1}", QByteArray(1000, 'x'), "z"};
        QByteArray stream;
        for (const auto &p : payloads)
            stream += encodeFrame(p);
        FrameParser parser;
        std::vector<QByteArray> out;
        qsizetype pos = 0, i = 0;
        while (pos < stream.size()) {
            const int n = chunkSizes.isEmpty() ? int(stream.size()) : chunkSizes[i++ % chunkSizes.size()];
            QCOMPARE(parser.feed(stream.mid(pos, n), out), FrameParser::Status::ok);
            pos += n;
        }
        QCOMPARE(out.size(), size_t(payloads.size()));
        for (int k = 0; k < payloads.size(); ++k)
            QCOMPARE(out[size_t(k)], payloads[k]);
        QCOMPARE(parser.buffered(), qsizetype(0));
    }

    void frameLengthLimits()
    {
        auto header = [](quint32 n) {
            QByteArray h(4, 0);
            qToLittleEndian<quint32>(n, h.data());
            return h;
        };
        std::vector<QByteArray> out;
        FrameParser p0;
        QCOMPARE(p0.feed(header(0), out), FrameParser::Status::badLength);
        FrameParser p1;
        QCOMPARE(p1.feed(header(kMaxFrameLength + 1), out), FrameParser::Status::badLength);
        FrameParser p2;
        QCOMPARE(p2.feed(header(kMaxFrameLength) + QByteArray(kMaxFrameLength, 'a'), out), FrameParser::Status::ok);
        QCOMPARE(out.back().size(), qsizetype(kMaxFrameLength));
    }

    void startRequestsAndEvents()
    {
        CoreFixture f;
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        QVERIFY(f.facade->coreIsConnected());
        QVERIFY(f.facade->coreHasProcess());
        QVERIFY(runTask(f.facade->coreInit(1)));
        QVERIFY(runTask(f.facade->coreIsInit()));
        QVERIFY(QDir(f.home.filePath("home")).exists());
        const ProxiesData proxies = runTask(f.facade->coreGetProxies());
        QVERIFY(std::find(proxies.all.begin(), proxies.all.end(), QString("GLOBAL")) != proxies.all.end());
        QCOMPARE(runTask(f.facade->coreGetTraffic(false)), Traffic{});
        QVERIFY(runTask(f.facade->coreGetMemory()) > 0);

        // Log events reach the listener through the hub.
        f.facade->coreStartLog();
        (void)runTask(f.facade->coreValidateConfig(f.home.filePath("missing.yaml")));
        runTask(f.facade->coreUpdateGeoData(Json("MMDB")));
        QTRY_VERIFY(!f.listener.logs.empty());

        // Many requests at once are matched by id, and leave no timers behind.
        std::vector<QCoro::Task<bool>> tasks;
        for (int i = 0; i < 50; ++i)
            tasks.push_back(f.facade->coreIsInit());
        for (auto &t : tasks)
            QVERIFY(runTask(std::move(t)));
        QCOMPARE(f.facade->transport().pendingRequestCount(), qsizetype(0));
        QCOMPARE(f.facade->transport().liveTimerCount(), qsizetype(0));

        QVERIFY(runTask(f.facade->transport().transportStop()));
        QVERIFY(!f.facade->coreHasProcess());
        QCOMPARE(liveCoreChildren(), 0);
    }

    void unansweredRequests()
    {
        CoreFixture f(QStringLiteral("hang:getProxies,hang:validateConfig,hang:changeProxy"));
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        // A request that never gets its answer yields no value after its limit.
        const auto none = runTask(f.facade->transport().coreInvoke(ActionMethod::getProxies, nullptr, 300ms));
        QVERIFY(!none);
        QCOMPARE(f.facade->transport().pendingRequestCount(), qsizetype(0));

        // Stopping completes waiting requests with no value at once.
        auto waiting = f.facade->transport().coreInvoke(ActionMethod::validateConfig, Json("x"), 60s);
        auto changing = f.facade->coreChangeProxy(ChangeProxyParams{"GLOBAL", "DIRECT"});
        runTask(f.facade->coreStop(), 10s);
        QVERIFY(!runTask(std::move(waiting), 1s));
        // No answer is a failure, never a silent success.
        QCOMPARE(runTask(std::move(changing), 1s), Messages::text("desktopCoreResponseFailed"));
    }

    // A reply nested 100,000 deep is refused as it is read: the request gets
    // no value, the client and the core go on.
    void deepReplyIsRefused()
    {
        CoreFixture f(QStringLiteral("deep:getConfig=100000"));
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        const auto none = runTask(f.facade->transport().coreInvoke(ActionMethod::getConfig, "x", 2s), 30s);
        QVERIFY(!none);
        QVERIFY(runTask(f.facade->coreInit(1)));
    }

    void coreThatDiesEndsWaitingRequests()
    {
        CoreFixture f(QStringLiteral("hang:getProxies,crash-after=500"));
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        // The request's own limit is far away: the core's end must answer it.
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!runTask(f.facade->transport().coreInvoke(ActionMethod::getProxies, nullptr, 120s), 30s));
        QVERIFY(timer.elapsed() < 30000);
        QCOMPARE(f.facade->transport().pendingRequestCount(), qsizetype(0));
    }

    // A reply of megabytes (here 8 MB of connection data the worker then
    // fails to read) goes from the frame to the decoding worker without the
    // UI thread allocating a block of its size: it is moved, never copied.
    void largeReplyIsMovedNotCopied()
    {
        CoreFixture f(QStringLiteral("huge:getConnections=8000000"));
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        QVERIFY(runTask(f.facade->coreInit(1)));
        g_largeOnMain = 0;
        g_countLarge = true;
        QString failure;
        try {
            (void)runTask(f.facade->coreGetConnections(), 30s);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        g_countLarge = false;
        QVERIFY(!failure.isEmpty()); // the padding is no list of connections
        QCOMPARE(g_largeOnMain.load(), 0);
    }

    // Every end of the core is logged with its cause: an exit nobody asked
    // for as an error with the status or the signal, a stop as such.
    void coreEndsAreLoggedWithTheirCause()
    {
        std::vector<Log> logs;
        AppLogger::instance().setSink([&logs](const Log &l) { logs.push_back(l); });
        auto logged = [&logs](const QString &text, LogLevel level) {
            return std::any_of(logs.begin(), logs.end(),
                               [&](const Log &l) { return l.payload.contains(text) && l.logLevel == level; });
        };
        {
            CoreFixture f(QStringLiteral("exit-at-once=3"));
            (void)runTask(f.facade->coreStart());
            QTRY_VERIFY(logged(QStringLiteral("Core process exited with status 3 unexpectedly"), LogLevel::error));
        }
        {
            CoreFixture f;
            QCOMPARE(runTask(f.facade->coreStart()), QString());
            ::kill(pid_t(f.facade->transport().processId()), SIGKILL);
            QTRY_VERIFY(logged(QStringLiteral("Core process ended by signal 9"), LogLevel::error));
        }
        {
            CoreFixture f;
            QCOMPARE(runTask(f.facade->coreStart()), QString());
            QVERIFY(!runTask(f.facade->coreIsInit())); // answering: its signal handlers are in place
            QVERIFY(runTask(f.facade->transport().transportStop()));
            QVERIFY(logged(QStringLiteral("Core process exited with status 0 after it was asked to stop"), LogLevel::info));
        }
        AppLogger::instance().setSink({});
    }

    // What the core writes on its standard error reaches the log one line
    // per line it wrote, without the line's end and without empty entries,
    // however the reads cut it.
    void coreErrorOutputIsLoggedLineByLine()
    {
        std::vector<Log> logs;
        AppLogger::instance().setSink([&logs](const Log &l) { logs.push_back(l); });
        {
            CoreFixture f(QStringLiteral("bogus-one,bogus-two"));
            QCOMPARE(runTask(f.facade->coreStart()), QString());
            QTRY_VERIFY(std::count_if(logs.begin(), logs.end(), [](const Log &l) {
                            return l.payload.contains(QStringLiteral("fault switch"));
                        }) == 2);
        }
        AppLogger::instance().setSink({});
        QStringList lines;
        for (const Log &l : logs) {
            if (l.payload.contains(QStringLiteral("fault switch")))
                lines << l.payload;
            QVERIFY2(!l.payload.endsWith(u'\n') && l.payload != QStringLiteral("[APP] "), qPrintable(l.payload));
        }
        QCOMPARE(lines, (QStringList{QStringLiteral("[APP] ignoring unknown or malformed fault switch \"bogus-one\""),
                                     QStringLiteral("[APP] ignoring unknown or malformed fault switch \"bogus-two\"")}));
    }

    void missingReplyIsNotSuccess()
    {
        CoreFixture f(QStringLiteral("slow:validateConfig=100000"));
        // The transport's stop while the request waits gives no value.
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        auto validate = f.facade->coreValidateConfigText(QStringLiteral("mixed-port: 7890\n"));
        QTimer::singleShot(300, f.facade.get(), [&] { f.facade->coreStop(); });
        QCOMPARE(runTask(std::move(validate), 10s), Messages::text("desktopCoreResponseFailed"));
        QVERIFY(QDir(f.home.filePath("tmp")).entryList(QDir::Files).isEmpty());
    }

    void badFramesEndTheCore_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::newRow("length 0") << "badframe:0@getIsInit";
        QTest::newRow("length 16 MiB + 1") << "badframe:16777217@getIsInit";
    }
    void badFramesEndTheCore()
    {
        QFETCH(QString, faults);
        CoreFixture f(faults);
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        QVERIFY(!runTask(f.facade->transport().coreInvoke(ActionMethod::getIsInit, nullptr, 1s)));
        QTRY_COMPARE(f.listener.crashes.size(), size_t(1));
        QCOMPARE(f.listener.crashes.front(), QString("core done"));
        QVERIFY(!f.facade->coreIsConnected());
        QTRY_COMPARE(liveCoreChildren(), 0);
    }

    void largestFrameIsAccepted()
    {
        CoreFixture f(QStringLiteral("huge:getMemory"));
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        const auto reply = runTask(f.facade->transport().coreInvoke(ActionMethod::getMemory, nullptr, 20s), 30s);
        QVERIFY(reply);
        QVERIFY(f.listener.crashes.empty());
    }

    void lastAnswerAndEventsInWrittenOrder_data() { lastAnswerRows(); }
    void lastAnswerAndEventsInWrittenOrder()
    {
        QFETCH(QString, faults);
        QFETCH(bool, relay);
        SequenceListener seen; // outlives the fixture's hub
        CoreFixture f(faults, relay);
        f.hub.addListener(&seen);
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        auto asking = [](CoreFacade *facade, QStringList *seen) -> QCoro::Task<> {
            auto memory = facade->coreGetMemory();
            *seen << (co_await std::move(memory) > 0 ? "reply" : "no reply");
        };
        runTask(asking(f.facade.get(), &seen.sequence), 30s);
        QStringList expected{"reply"};
        for (int i = 1; i <= 5; ++i)
            expected << QStringLiteral("log last words %1").arg(i);
        expected << "crash core done";
        QTRY_COMPARE_WITH_TIMEOUT(seen.sequence.size(), expected.size(), 10000);
        QCOMPARE(seen.sequence, expected);
    }

    void lastAnswerCompletesItsRequest_data() { lastAnswerRows(); }
    void lastAnswerCompletesItsRequest()
    {
        QFETCH(QString, faults);
        QFETCH(bool, relay);
        CoreFixture f(faults, relay);
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        // The core exits as soon as the reply is written, mostly before the
        // client has decoded it; the reply still answers the request.
        QVERIFY(runTask(f.facade->coreGetMemory(), 30s) > 0);
        QTRY_COMPARE(f.listener.crashes.size(), size_t(1));
        QCOMPARE(f.listener.crashes.front(), QString("core done"));
        QVERIFY(!f.facade->coreIsConnected());
        QCOMPARE(f.facade->transport().pendingRequestCount(), qsizetype(0));
        QCOMPARE(f.facade->transport().liveTimerCount(), qsizetype(0));
    }

    void coreThatIgnoresSigtermIsKilled()
    {
        CoreFixture f(QStringLiteral("ignore-sigterm"));
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        QVERIFY(runTask(f.facade->coreIsInit()) == false);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(runTask(f.facade->transport().transportStop(), 10s));
        QVERIFY(timer.elapsed() >= 1900); // waited for SIGTERM, then SIGKILL
        QCOMPARE(liveCoreChildren(), 0);
    }

    // A killed child reports both an error and its exit; the session ends
    // once. A new core's answer comes after anything the old end queued.
    void killedCoreReportsItsEndOnce()
    {
        CoreFixture f;
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        QVERIFY(!runTask(f.facade->coreIsInit())); // answering: its signal handlers are in place
        ::kill(pid_t(f.facade->transport().processId()), SIGKILL);
        QTRY_COMPARE(f.listener.crashes.size(), size_t(1));
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        QVERIFY(!runTask(f.facade->coreIsInit()));
        QCOMPARE(f.listener.crashes.size(), size_t(1));
    }

    void coreThatExitsEmitsCrash()
    {
        CoreFixture f(QStringLiteral("exit-at-once"));
        (void)runTask(f.facade->coreStart());
        QTRY_VERIFY(!f.listener.crashes.empty());
        QCOMPARE(f.listener.crashes.front(), QString("core done"));
    }

    void missingExecutableFailsWithText()
    {
        CoreFixture f;
        CoreEnvironment env = f.facade->transport().environment();
        env.corePath = f.home.filePath("no-such-core");
        CoreFacade facade(env, f.registry, f.hub);
        const QString failure = runTask(facade.coreStart());
        QVERIFY(!failure.isEmpty());
        QTRY_VERIFY(!f.listener.crashes.empty());
    }

    void overlappingStartsLeaveOneChild()
    {
        CoreFixture f;
        auto a = f.facade->coreStart();
        auto b = f.facade->coreStart();
        auto c = f.facade->coreStart();
        QCOMPARE(runTask(std::move(a)), QString());
        QCOMPARE(runTask(std::move(b)), QString());
        QCOMPARE(runTask(std::move(c)), QString());
        QTRY_COMPARE(liveCoreChildren(), 1);
        QVERIFY(runTask(f.facade->coreIsInit()) == false);
        runTask(f.facade->coreStop());
        QCOMPARE(liveCoreChildren(), 0);
    }

    void helperPathThroughRelay()
    {
        CoreFixture f({}, /*relay=*/true);
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        QVERIFY(!f.facade->coreHasProcess()); // the helper runs it, not us
        QVERIFY(f.facade->transport().ipc().helperMode());
        QVERIFY(runTask(f.facade->coreInit(1)));
        QVERIFY(runTask(f.facade->coreIsInit()));
        QVERIFY(f.relayPlugin->calls.contains("tunSendCore"));
        QVERIFY(!f.relayPlugin->calls.contains("--stdio"));
        runTask(f.facade->coreStop());
        QVERIFY(f.relayPlugin->calls.contains("tunStopCore"));
        QTRY_VERIFY(!f.listener.crashes.empty()); // the disconnected frame
    }

    void profileConfigReplies()
    {
        CoreFixture f;
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        QDir().mkpath(f.home.filePath("home/profiles"));
        QFile profile(f.home.filePath("home/profiles/7.yaml"));
        QVERIFY(profile.open(QIODevice::WriteOnly));
        profile.write("mixed-port: 7890\nproxies:\n  - {name: n1, type: http, server: 127.0.0.1, port: 1}\n"
                      "proxy-groups:\n  - {name: Proxy, type: select, proxies: [n1]}\nrules:\n  - MATCH,Proxy\n");
        profile.close();
        const Json map = runTask(f.facade->getProfileConfig(7));
        QVERIFY(!map.contains("rule"));
        QCOMPARE_JSON(map["rules"], Json::parse(R"(["MATCH,Proxy"])"));
        QCOMPARE(map.value("mixed-port", 0), 7890);
        QCOMPARE(map["proxy-groups"][0].value("proxies", Json()).size(), size_t(1));
        const ClashConfig config = runTask(f.facade->getCurrentClashConfig(7));
        QCOMPARE(config.proxyTypeMap.value("n1"), QString("http"));
        QCOMPARE(config.proxyTypeMap.value("Proxy"), QString("Selector"));
        // An error reply fails the operation with the core's text.
        bool failed = false;
        try {
            (void)runTask(f.facade->getProfileConfig(8));
        } catch (const AppError &e) {
            failed = !e.message().isEmpty();
        }
        QVERIFY(failed);
        // Replies that cannot be read are dropped without harm.
        runTask(f.facade->transport().receiveCoreText(R"({"method":"getIsInit","data":true,"id":"x","code":2})"));
        runTask(f.facade->transport().receiveCoreText("not json"));
        runTask(f.facade->transport().receiveCoreText(R"({"method":"getIsInit","data":true,"id":"unknown"})"));
        QVERIFY(runTask(f.facade->coreInit(1)));
    }

    void resetsAreCoalesced()
    {
        CoreFixture f(QStringLiteral("slow:getIsInit=300"), /*relay=*/true);
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        std::vector<QCoro::Task<>> calls;
        for (int i = 0; i < 10; ++i)
            calls.push_back(f.facade->coreResetConnectionsCoalesced());
        for (auto &c : calls)
            runTask(std::move(c));
        QCOMPARE(f.relayPlugin->sentMethods.count("resetConnections"), 0); // not initialised yet
        QVERIFY(runTask(f.facade->coreInit(1)));
        f.relayPlugin->sentMethods.clear();
        calls.clear();
        for (int i = 0; i < 10; ++i)
            calls.push_back(f.facade->coreResetConnectionsCoalesced());
        for (auto &c : calls)
            runTask(std::move(c));
        // One reset in progress, and exactly one more for the burst behind it.
        QCOMPARE(f.relayPlugin->sentMethods.count("resetConnections"), 2);
        runTask(f.facade->coreStop());
    }

    // A reply the reset cannot read (text where a bool belongs) ends its
    // round in the log, not the run: every later reset runs and finishes.
    void unreadableResetReplyEndsItsRound()
    {
        QStringList logs;
        AppLogger::instance().setSink([&logs](const Log &l) { logs << l.payload; });
        const auto unset = qScopeGuard([] { AppLogger::instance().setSink({}); });
        CoreFixture f(QStringLiteral("huge:getIsInit=300"));
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        for (int round = 1; round <= 2; ++round) {
            runTask(f.facade->coreResetConnectionsCoalesced(), 10s);
            QCOMPARE(logs.filter(QStringLiteral("resetting the core's connections failed: getIsInit")).size(), round);
        }
        runTask(f.facade->coreStop());
    }

    // A core that closes its output and runs on can answer nothing more:
    // the channel reports it gone at once (the crash event), and the
    // request waiting for its answer ends then, not at its limit.
    void closedOutputWhileRunningIsADisconnect()
    {
        CoreFixture f(QStringLiteral("close-output:getIsInit"));
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        QVERIFY(!runTask(f.facade->coreIsInit(), 10s));
        QTRY_VERIFY(!f.listener.crashes.empty());
        QVERIFY(!f.facade->transport().ipc().isConnected());
        QCOMPARE(liveCoreChildren(), 1); // still running
        runTask(f.facade->coreStop());
        QCOMPARE(liveCoreChildren(), 0);
    }

    void eventFrames()
    {
        ChannelRegistry registry;
        registerQuorvelPlugin(registry);
        CoreIpcClient ipc(registry);
        std::vector<QByteArray> messages;
        ipc.setMessageHandler([&](QByteArray m) { messages.push_back(m); });
        int disconnects = 0;
        ipc.setDisconnectCallback([&] { ++disconnects; });
        runTask(ipc.startIpcServer(), 2s);
        ipc.handleEventFrame(QByteArray());
        ipc.handleEventFrame(coreEventFrame(CoreFrameType::data));
        ipc.handleEventFrame(coreEventFrame(CoreFrameType::data, "{}"));
        ipc.handleEventFrame(QByteArray(1, char(7)));
        ipc.handleEventFrame(coreEventFrame(CoreFrameType::connected));
        QVERIFY(ipc.isConnected());
        ipc.handleEventFrame(coreEventFrame(CoreFrameType::disconnected));
        QVERIFY(!ipc.isConnected());
        QCOMPARE(disconnects, 1);
        QCOMPARE(messages, (std::vector<QByteArray>{QByteArray(), "{}"}));
    }

    // Work done on a worker that fails comes back with its own error, in
    // the log and to the caller: a home that cannot be made, a large reply
    // the client cannot read (a whole reply nested too deep, a proxy list
    // or a provider list that is no JSON). None reads "std::exception".
    void workerFailuresKeepTheirCause_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("failure");
        QTest::newRow("geodata") << QString() << "init" << "Failed to initialize geo data: Cannot create"
                                 << "Cannot create";
        QTest::newRow("whole reply") << "deep:getConfig=100000" << "config"
                                     << "Failed to parse transport data: JSON nested deeper than 256 levels" << QString();
        QTest::newRow("proxies") << "huge:getProxies=100000" << "proxies" << QString() << "syntax error";
        QTest::newRow("providers") << "huge:getExternalProviders=100000" << "providers" << QString() << "syntax error";
    }
    void workerFailuresKeepTheirCause()
    {
        QFETCH(QString, faults);
        QFETCH(QString, operation);
        QFETCH(QString, logged);
        QFETCH(QString, failure);
        QStringList logs;
        AppLogger::instance().setSink([&logs](const Log &l) { logs << l.payload; });
        CoreFixture f(faults);
        QString error;
        try {
            if (operation == u"init") {
                // The home's place is taken by a file: no folder can be made there.
                QFile blocker(f.home.filePath(QStringLiteral("home")));
                QVERIFY(blocker.open(QIODevice::WriteOnly));
                blocker.close();
                (void)runTask(f.facade->coreInit(1));
            } else {
                QCOMPARE(runTask(f.facade->coreStart()), QString());
                if (operation == u"config")
                    QVERIFY(!runTask(f.facade->transport().coreInvoke(ActionMethod::getConfig, "x", 2s), 30s));
                else if (operation == u"proxies")
                    (void)runTask(f.facade->coreGetProxies(), 30s);
                else
                    (void)runTask(f.facade->coreGetExternalProviders(), 30s);
            }
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        AppLogger::instance().setSink({});
        if (!failure.isEmpty())
            QVERIFY2(error.contains(failure), qPrintable(error));
        if (!logged.isEmpty())
            QVERIFY2(logs.filter(logged).size() == 1, qPrintable(logs.join(u'\n')));
        QVERIFY(!error.contains(QStringLiteral("std::exception")));
        QVERIFY(logs.filter(QStringLiteral("std::exception")).isEmpty());
    }

    // Every text from the core goes through decodeCoreReply. A reply of
    // plain values (every delay result) is read directly, anything else by
    // the full JSON reader; either way the caller gets what the full reader
    // makes of the text, and a text that is no reply the full reader's error.
    void repliesReadDirectlyOrWhole_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("direct");
        const QByteArray delay = R"({"method":"asyncTestDelay","data":)"
                                 + quoted("{\"name\":\"node-0001\",\"url\":\"https://127.0.0.1:9/\",\"value\":12}")
                                 + R"(,"id":"asyncTestDelay#1734450000000000abcd","code":0})";
        QTest::newRow("a delay result") << delay << true;
        QTest::newRow("members in another order, spaced")
            << QByteArray(" {\n\t\"code\" : -1 , \"id\":\"getIsInit#1x\",\"data\" : true,\"method\":\"getIsInit\"} \r\n") << true;
        QTest::newRow("no code, no id") << QByteArray(R"({"method":"getMemory","data":"1234"})") << true;
        QTest::newRow("whole numbers") << QByteArray(R"({"method":"getMemory","data":18446744073709551615,"id":"a"})") << true;
        QTest::newRow("a negative one") << QByteArray(R"({"method":"getMemory","data":-9223372036854775808,"id":"a"})") << true;
        QTest::newRow("null and false") << QByteArray(R"({"method":"forceGc","data":null,"id":"a","code":0})") << true;
        QTest::newRow("escapes and UTF-8") << QByteArray("{\"method\":\"validateConfig\",\"data\":\"a\\\"b\\\\c\\/d\\n\\t\\r\\b\\f \xe2\x82\xac \xf0\x9f\x9a\x80\",\"id\":\"x\"}") << true;
        QTest::newRow("an empty object") << QByteArray("{}") << false;
        QTest::newRow("an event") << QByteArray(R"({"method":"message","data":{"type":"log","data":{"LogLevel":"info","Payload":"x"}},"id":""})") << false;
        QTest::newRow("a list") << QByteArray(R"({"method":"getProxies","data":[1,2],"id":"a"})") << false;
        QTest::newRow("a \\u escape") << QByteArray(R"({"method":"getMemory","data":"\u00e9","id":"a"})") << false;
        QTest::newRow("a fraction") << QByteArray(R"({"method":"getMemory","data":1.5,"id":"a"})") << false;
        QTest::newRow("an exponent") << QByteArray(R"({"method":"getMemory","data":1e3,"id":"a"})") << false;
        QTest::newRow("beyond 64 bits") << QByteArray(R"({"method":"getMemory","data":18446744073709551616,"id":"a"})") << false;
        QTest::newRow("an unknown member") << QByteArray(R"({"method":"getMemory","data":"1","id":"a","extra":1})") << false;
        QTest::newRow("a repeated member") << QByteArray(R"({"method":"getMemory","data":"1","data":"2","id":"a"})") << false;
        QTest::newRow("a null id") << QByteArray(R"({"method":"getMemory","data":"1","id":null})") << false;
        QTest::newRow("a code of 2") << QByteArray(R"({"method":"getMemory","data":"1","id":"a","code":2})") << false;
        QTest::newRow("an unknown method") << QByteArray(R"({"method":"fly","data":"1","id":"a"})") << false;
        QTest::newRow("no method") << QByteArray(R"({"data":"1","id":"a"})") << false;
        QTest::newRow("cut short") << delay.left(delay.size() - 12) << false;
        QTest::newRow("cut inside an escape") << delay.left(delay.indexOf('\\') + 1) << false;
        QTest::newRow("trailing bytes") << delay + "}" << false;
        QTest::newRow("a leading zero") << QByteArray(R"({"method":"getMemory","data":012,"id":"a"})") << false;
        QTest::newRow("a raw control character") << QByteArray("{\"method\":\"getMemory\",\"data\":\"a\x01\",\"id\":\"a\"}") << false;
        QTest::newRow("not UTF-8") << QByteArray("{\"method\":\"getMemory\",\"data\":\"\xc3\x28\",\"id\":\"a\"}") << false;
        QTest::newRow("a surrogate in UTF-8") << QByteArray("{\"method\":\"getMemory\",\"data\":\"\xed\xa0\x80\",\"id\":\"a\"}") << false;
        QTest::newRow("nested too deep") << QByteArray(R"({"method":"getMemory","data":)") + QByteArray(100000, '[') << false;
        QTest::newRow("no JSON") << QByteArray("true") << false;
    }
    void repliesReadDirectlyOrWhole()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, direct);
        QCOMPARE(readPlainReply(text).has_value(), direct);
        // What the full reader makes of it.
        std::optional<ActionResult> expected;
        QString expectedError;
        try {
            Json json = parseJson(text);
            Json data;
            if (json.is_object())
                if (const auto it = json.find("data"); it != json.end())
                    data = std::exchange(*it, nullptr);
            expected = fromJson<ActionResult>(json);
            expected->data = std::move(data);
        } catch (const std::exception &e) {
            expectedError = QString::fromUtf8(e.what());
        }
        std::optional<ActionResult> got;
        QString error;
        try {
            got = runTask(decodeCoreReply(text));
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        QCOMPARE(error, expectedError);
        QCOMPARE(got.has_value(), expected.has_value());
        if (got) {
            QCOMPARE(got->method, expected->method);
            QCOMPARE(got->id, expected->id);
            QCOMPARE(got->code, expected->code);
            QVERIFY(got->data == expected->data);
            QCOMPARE(int(got->data.type()), int(expected->data.type())); // 5 stays unsigned, -5 signed
        }
    }

    // Requests are written without a document, byte for byte as the document
    // writer wrote them; texts that are not UTF-8 and values other than
    // plain ones go through the document writer itself.
    void requestsWrittenAsTheDocumentWriter_data()
    {
        QTest::addColumn<Json>("data");
        QTest::newRow("none") << Json(nullptr);
        QTest::newRow("true") << Json(true);
        QTest::newRow("false") << Json(false);
        QTest::newRow("a natural") << Json(quint64(18446744073709551615ULL));
        QTest::newRow("a negative") << Json(qint64(-9223372036854775807LL - 1));
        QTest::newRow("a path") << Json("/home/u/.local/share/Quorvel/profiles/12.yaml");
        QTest::newRow("every escape") << Json(std::string("q\" b\\ s/ \b\f\n\r\t \x01\x1f\x7f", 19)); // and a NUL
        QTest::newRow("UTF-8") << Json("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x80");
        QTest::newRow("not UTF-8") << Json("a\xc3\x28 \xed\xa0\x80 \xff");
        QTest::newRow("an object") << Json{{"proxy-name", "a"}, {"timeout", 5000}};
        QTest::newRow("a list") << Json::array({1, "a"});
        QTest::newRow("a fraction") << Json(0.5);
    }
    void requestsWrittenAsTheDocumentWriter()
    {
        QFETCH(Json, data);
        const QString id = QStringLiteral("asyncTestDelay#1734450000000000abcd");
        QCOMPARE(writeRequest(ActionMethod::asyncTestDelay, data, id),
                 dumpJson(toJson(Action{ActionMethod::asyncTestDelay, data, id})));
        if (!data.is_string())
            return;
        const QString text = QString::fromUtf8(data.get<std::string>());
        QCOMPARE(delayRequestData(text, text, 5000),
                 Json(dumpJson(Json{{"proxy-name", text.toStdString()}, {"timeout", 5000}, {"test-url", text.toStdString()}}).toStdString()));
    }

    // A delay test's result through the helper's path, the core's reply as
    // a relay passes it on: the core's own, and replies of other shapes.
    // The delay is read directly or by the full reader; a reply the client
    // cannot read fails the test with the reader's error, never as a result.
    void delayResultsOfEveryShape_data()
    {
        QTest::addColumn<QByteArray>("data"); // the reply's "data"; empty: the core's own reply
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("value"); // -2: no value
        QTest::addColumn<QString>("failure");
        QTest::newRow("the core's own") << QByteArray() << "node-é 1" << qint64(-1) << QString();
        QTest::newRow("a measured node") << quoted(R"({"name":"a","url":"u","value":42})") << "a" << qint64(42) << QString();
        QTest::newRow("another order, spaced") << quoted("{ \"value\" : 7 , \"url\":\"u\", \"name\":\"b\\\"c\" }") << "b\"c" << qint64(7) << QString();
        QTest::newRow("a null value") << quoted(R"({"name":"a","url":"u","value":null})") << "a" << qint64(-2) << QString();
        QTest::newRow("no value") << quoted(R"({"name":"a","url":"u"})") << "a" << qint64(-2) << QString();
        QTest::newRow("a \\u escape") << quoted(R"({"name":"caf\u00e9","url":"u","value":3})") << "café" << qint64(3) << QString();
        QTest::newRow("a fraction") << quoted(R"({"name":"a","url":"u","value":12.7})") << "a" << qint64(12) << QString();
        QTest::newRow("an unknown member") << quoted(R"({"name":"a","url":"u","value":5,"extra":[1]})") << "a" << qint64(5) << QString();
        QTest::newRow("no url") << quoted(R"({"name":"a","value":5})") << QString() << qint64(0) << "url";
        QTest::newRow("a name of a number") << quoted(R"({"name":1,"url":"u","value":5})") << QString() << qint64(0) << "name";
        QTest::newRow("a text value") << quoted(R"({"name":"a","url":"u","value":"5"})") << QString() << qint64(0) << "value";
        QTest::newRow("cut short") << quoted("{\"name\":\"a\",\"url\":\"u\",\"val") << QString() << qint64(0) << "syntax error";
        QTest::newRow("a list") << quoted("[1,2]") << QString() << qint64(0) << "not a subtype of type 'Map";
        QTest::newRow("nested too deep") << quoted(QByteArray(5000, '[')) << QString() << qint64(0) << "nested deeper";
        QTest::newRow("no text") << QByteArray("17") << QString() << qint64(0) << "asyncTestDelay: ";
    }
    void delayResultsOfEveryShape()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, name);
        QFETCH(qint64, value);
        QFETCH(QString, failure);
        CoreFixture f({}, /*relay=*/true);
        if (!data.isEmpty())
            f.relayPlugin->rewriteReply = [data](const QByteArray &frame) {
                const Json reply = Json::parse(frame.toStdString());
                if (reply.value("method", "") != "asyncTestDelay")
                    return frame;
                QByteArray text = R"({"method":"asyncTestDelay","data":)" + data + R"(,"id":)";
                appendJsonString(text, reply.at("id").get<std::string>());
                return text + R"(,"code":0})";
            };
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        QVERIFY(runTask(f.facade->coreInit(1)));
        std::optional<Delay> delay;
        QString error;
        try {
            delay = runTask(f.facade->coreAsyncTestDelay(QStringLiteral("node-é 1"), QStringLiteral("https://127.0.0.1:9/")), 10s);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        QVERIFY(f.relayPlugin->sentMethods.contains(QStringLiteral("asyncTestDelay")));
        if (!failure.isEmpty()) {
            QVERIFY2(!delay && error.contains(failure), qPrintable(error));
            return;
        }
        QVERIFY2(delay, qPrintable(error));
        QCOMPARE(delay->name, name);
        QCOMPARE(delay->value.value_or(-2), value);
    }

    void geodataInstall()
    {
        QTemporaryDir dir;
        const QString assets = dir.filePath("assets/data");
        QDir().mkpath(assets);
        for (const auto &name : geoDataFileNames()) {
            QFile file(QDir(assets).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("asset " + name.toUtf8());
        }
        const QString home = dir.filePath("home/deeper");
        QDir().mkpath(home);
        QFile kept(QDir(home).filePath("GEOIP.dat"));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write("downloaded by the core");
        kept.close();
        runTask(initGeoData(home, dir.filePath("assets")));
        for (const auto &name : geoDataFileNames()) {
            QFile f(QDir(home).filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), name == "GEOIP.dat" ? QByteArray("downloaded by the core") : "asset " + name.toUtf8());
        }
        QCOMPARE(geoResourceUpdatingKey(GeoResource::GEOIP), QString("geo_resource_GEOIP"));
    }
};

QV_TEST_GUILESS_MAIN(TestCoreTransport)
#include "tst_core_transport.moc"
