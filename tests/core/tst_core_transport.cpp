// The road to the core against the real stand-in QuorvelCore: start, requests
// and replies, events, framing limits, time limits, stop and kill, crashes,
// and the helper path through a relay double.
#include "core_test_support.h"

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
