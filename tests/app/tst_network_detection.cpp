// The public-IP check of the dashboard: a newer check supersedes an older
// one, an unchanged stopped proxy is not checked again, and an empty answer
// ends the loading state after two seconds.
#include "app/watchers/network_detection.h"

#include "coro_test.h"
#include "model_print.h"

#include <QCoro/QCoroTimer>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::state;
using namespace std::chrono_literals;

namespace {
// Answers after `delay` with `ip`, or with no data when ip is empty.
NetworkDetection::Check fakeCheck(int *calls, std::vector<std::pair<std::chrono::milliseconds, QString>> answers)
{
    // The closure holds its own copy of the answers but only a pointer to the counter, so the
    // test's int has to outlive every check. The delay and address are copied into the coroutine,
    // and nothing captured is read after the wait.
    return [calls, answers](std::shared_ptr<CancelToken>) -> QCoro::Task<Result<IpInfo>> {
        // The counter picks the answer and then goes up, before the wait: of two answers the first
        // call gets index 0 and the second index 1. The remainder wraps round, so a list of one
        // serves every call.
        const auto [delay, ip] = answers.at(size_t((*calls)++) % answers.size());
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(delay);
        co_await timer;
        if (ip.isEmpty())
            co_return Result<IpInfo>{}; // no address, no failure
        co_return Result<IpInfo>::success(IpInfo{ip, "NL"});
    };
}
} // namespace

// Each test builds its own container and detection around the fake check, then judges by the state
// in networkDetectionProvider, by the number of calls, or by both.
class TestNetworkDetection : public QObject {
    Q_OBJECT
private slots:
    void newerCheckWins()
    {
        Container c;
        c.set(initProvider, true);
        // Declared before the detection, so it is destroyed after it and the fake never counts
        // into a dead variable.
        int calls = 0;
        NetworkDetection detection(c, fakeCheck(&calls, {{400ms, "192.0.2.1"}, {50ms, "192.0.2.2"}}));
        // Both checks are started before either is waited for, so the slow one is still open when
        // the fast one answers.
        auto first = detection.checkIp();
        auto second = detection.checkIp();
        test::runTask(std::move(second));
        test::runTask(std::move(first));
        QCOMPARE(c.read(networkDetectionProvider).ipInfo->ip, QString("192.0.2.2"));
        QVERIFY(!c.read(networkDetectionProvider).isLoading);
    }

    void stoppedProxyIsNotCheckedAgain()
    {
        Container c;
        c.set(initProvider, true);
        int calls = 0;
        NetworkDetection detection(c, fakeCheck(&calls, {{10ms, "192.0.2.1"}}));
        test::runTask(detection.checkIp());
        test::runTask(detection.checkIp());
        QCOMPARE(calls, 1);
        // A run time with a value counts as a started proxy, which makes the next check reach the
        // fake again.
        c.set(runTimeProvider, std::optional<qint64>(1000)); // the proxy started
        test::runTask(detection.checkIp());
        QCOMPARE(calls, 2);
    }

    void notBeforeInit()
    {
        Container c;
        int calls = 0;
        NetworkDetection detection(c, fakeCheck(&calls, {{10ms, "x"}}));
        test::runTask(detection.checkIp());
        QCOMPARE(calls, 0);
    }

    void emptyAnswerEndsLoadingLater()
    {
        Container c;
        c.set(initProvider, true);
        int calls = 0;
        NetworkDetection detection(c, fakeCheck(&calls, {{10ms, ""}}));
        test::runTask(detection.checkIp());
        // The finished task must leave loading on; only a later step ends it. The 4000 ms below is
        // an upper limit, as the macro returns once the condition holds.
        QVERIFY(c.read(networkDetectionProvider).isLoading);
        QTRY_VERIFY_WITH_TIMEOUT(!c.read(networkDetectionProvider).isLoading, 4000);
        QVERIFY(!c.read(networkDetectionProvider).ipInfo);
    }

    void debouncedChecks()
    {
        Container c;
        c.set(initProvider, true);
        int calls = 0;
        NetworkDetection detection(c, fakeCheck(&calls, {{10ms, "192.0.2.9"}}));
        // The calls follow each other without a return to the event loop, so they fall into one
        // debounce period and must end in a single check.
        for (int i = 0; i < 5; ++i)
            detection.checkDebounced();
        QTRY_VERIFY(c.read(networkDetectionProvider).ipInfo.has_value());
        QCOMPARE(calls, 1);
    }
};

QV_TEST_GUILESS_MAIN(TestNetworkDetection)
#include "tst_network_detection.moc"
