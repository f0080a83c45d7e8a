// Timers moved by hand, the debounced and throttled jobs on them (and once on
// the real event loop), and the retry loop.

#include "model/utils.h"

#include "coro_test.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>
#include "test_main.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using qv::test::runTask;

namespace {
// "tag:checkIp" or "text:checkIp".
qv::DebounceKey keyOf(const QString &text)
{
    // Splits at the first colon: "tag:checkIp" gives "tag" and "checkIp", and later colons would
    // stay in the name.
    const auto [kind, name] = std::pair{text.section(u':', 0, 0), text.section(u':', 1)};
    // The name after "tag" must be an enumerator of FunctionTag, as the lookup result is
    // dereferenced unchecked. Another kind gives a text key.
    if (kind == u"tag")
        return *qv::tryEnumFromName<qv::FunctionTag>(name);
    return name;
}
} // namespace

// Drives the debouncer and throttler on a manual clock, where time passes only through advance(),
// so window edges can be tested to the millisecond. Jobs append to local lists or counters, which
// the test compares after each step. The clock is declared before the object that uses it and so
// outlives it. One test runs the process-wide instances on real timers, and the retry tests run
// their coroutines on the real event loop through runTask.
class TestUtilJobs : public QObject {
    Q_OBJECT

private slots:
    void manualTimersFireInDueOrder()
    {
        qv::ManualTimerSource clock;
        const QDateTime startUtc = clock.nowUtc();
        QStringList fired;
        // Each handle owns its timer: dropping one stops the timer, so they are kept here until
        // the test ends.
        std::vector<std::unique_ptr<qv::TimerSource::Timer>> timers;
        // The name is captured by value, because the timer fires long after this call has
        // returned.
        auto start = [&](std::chrono::milliseconds delay, const QString &name) {
            timers.push_back(clock.startOneShot(delay, [&fired, &clock, name] {
                fired << u"%1@%2"_s.arg(name).arg(clock.now().count());
            }));
        };
        start(30ms, u"late"_s);
        start(10ms, u"first"_s);
        // Due at the same 10ms as "first" but started later, so it must fire after it.
        timers.push_back(clock.startOneShot(10ms, [&] {
            fired << u"second@%1"_s.arg(clock.now().count());
            start(5ms, u"nested"_s); // started by a firing timer, due within the same advance
        }));
        start(20ms, u"cancelled"_s);
        timers.back()->cancel();
        start(25ms, u"dropped"_s);
        // Destroying the handle must stop the timer just as cancel() does.
        timers.back().reset();

        clock.advance(9ms);
        QVERIFY(fired.isEmpty());
        // From 9ms to 25ms: the two timers due at 10 fire, and the nested one, started at 10 with
        // 5ms, fires at 15 in the same advance. now() reads the due time inside a callback, not
        // the end of the advance.
        clock.advance(16ms);
        QCOMPARE(fired, (QStringList{u"first@10"_s, u"second@10"_s, u"nested@15"_s}));
        QCOMPARE(clock.now(), 25ms);
        QCOMPARE(clock.nowUtc(), startUtc.addMSecs(25));
        // The delay is listed as 30ms although only 5ms are left.
        QCOMPARE(clock.pendingDelays(), std::vector<std::chrono::milliseconds>{30ms});
        QVERIFY(timers.front()->isActive());
        clock.advance(5ms);
        QCOMPARE(fired.last(), u"late@30"_s);
        QCOMPARE(clock.pendingCount(), 0);
    }

    // Each call restarts the wait. With calls at 0, 599 and 1198ms and the default delay, the job
    // is still waiting at 1797 and runs at 1798, which pins that default to 600ms.
    void debounceBurstRunsLastCallOnce()
    {
        qv::ManualTimerSource clock;
        qv::Debouncer debouncer(nullptr, &clock);
        QList<int> runs;
        for (int i = 1; i <= 3; ++i) {
            // The argument travels inside the callable.
            debouncer.call(qv::FunctionTag::updateGroups, [&runs, i] { runs.append(i); });
            if (i < 3)
                clock.advance(599ms);
        }
        clock.advance(599ms);
        QVERIFY(runs.isEmpty());
        clock.advance(1ms);
        QCOMPARE(runs, QList<int>{3});
        QCOMPARE(debouncer.pendingCount(), 0);
        // The job is spent after one run, however much time passes.
        clock.advance(1h);
        QCOMPARE(runs, QList<int>{3});
    }

    void debounceKeys_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // The numbers of the jobs that run, in order; the size also tells how many timers must be
        // pending.
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("equal texts share a timer") << "text:EditProxiesViewState_handleRealRemove"
                                                   << "text:EditProxiesViewState_handleRealRemove" << QList<int>{2};
        QTest::newRow("equal tags share a timer") << "tag:checkIp" << "tag:checkIp" << QList<int>{2};
        // A tag and a text with the same spelling are different keys, so both jobs run.
        QTest::newRow("tag and its name as text") << "tag:checkIp" << "text:checkIp" << QList<int>{1, 2};
        QTest::newRow("different texts") << "text:a" << "text:b" << QList<int>{1, 2};
    }
    void debounceKeys()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QList<int>, expected);
        qv::ManualTimerSource clock;
        qv::Debouncer debouncer(nullptr, &clock);
        QList<int> runs;
        debouncer.call(keyOf(first), [&] { runs.append(1); }, 30ms);
        // With an equal key this replaces the first job; with a different one both wait side by
        // side.
        debouncer.call(keyOf(second), [&] { runs.append(2); }, 30ms);
        QCOMPARE(debouncer.pendingCount(), expected.size());
        clock.advance(30ms);
        QCOMPARE(debouncer.pendingCount(), 0);
        QCOMPARE(runs, expected);
    }

    void debounceFailureFreesKey()
    {
        qv::ManualTimerSource clock;
        qv::Debouncer debouncer(nullptr, &clock);
        // Must come before the job runs. It also makes the test fail if the message never appears.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Debounced job failed: boom"));
        debouncer.call(u"k"_s, [] { throw std::runtime_error("boom"); }, 10ms);
        clock.advance(10ms);
        // The exception is logged and does not leave advance(), and the key is free for the next
        // call.
        QVERIFY(!debouncer.isPending(u"k"_s));
        bool ran = false;
        debouncer.call(u"k"_s, [&] { ran = true; }, 10ms);
        clock.advance(10ms);
        QVERIFY(ran);
    }

    void debounceCallUsesInstalledSource()
    {
        // The process-wide instance takes its timers from the source installed
        // at the time of the call.
        qv::ManualTimerSource clock;
        // Stays installed until the end of the test. Being declared after the clock, it is removed
        // before the clock is destroyed.
        qv::ScopedTimerSource installed(clock);
        int runs = 0;
        qv::debounceCall(qv::FunctionTag::autoLaunch, [&] { ++runs; }, 10ms);
        qv::debounceCall(qv::FunctionTag::autoLaunch, [&] { runs += 10; }, 10ms);
        QCOMPARE(clock.pendingCount(), 1);
        clock.advance(10ms);
        // The second call replaced the first; had both run, the sum would be 11.
        QCOMPARE(runs, 10);
    }

    void eventLoopSourceFires()
    {
        // Without an installed source the jobs run on real timers.
        QVERIFY(&qv::TimerSource::current() == &qv::TimerSource::system());
        int runs = 0;
        qv::debounceCall(qv::FunctionTag::autoLaunch, [&] { ++runs; }, 10ms);
        qv::debounceCall(qv::FunctionTag::autoLaunch, [&] { runs += 10; }, 10ms);
        // Waits on the event loop until the job has run. The jobs hold references to locals of
        // this test while the debouncer outlives it, so the test must not end earlier.
        QTRY_COMPARE(runs, 10);
        bool closed = false;
        qv::throttleCall(qv::FunctionTag::logs, [&] { closed = true; }, false, 10ms);
        QTRY_VERIFY(closed);
        QVERIFY(!qv::Throttler::instance().isPending(qv::FunctionTag::logs));
    }

    void throttleDropsCallsInsideWindow()
    {
        qv::ManualTimerSource clock;
        qv::Throttler throttler(nullptr, &clock);
        QList<int> runs;
        // The result tells whether the call was dropped: false means it opened a window, at whose
        // end the function runs.
        QCOMPARE(throttler.call(qv::FunctionTag::logs, [&] { runs.append(1); }, false, 50ms), false);
        QCOMPARE(throttler.call(qv::FunctionTag::logs, [&] { runs.append(2); }, false, 50ms), true);
        // Asking to run at once does not get past an open window.
        QCOMPARE(throttler.call(qv::FunctionTag::logs, [&] { runs.append(3); }, true, 50ms), true);
        // Another tag has its own window.
        clock.advance(10ms);
        QCOMPARE(throttler.call(qv::FunctionTag::requests, [&] { runs.append(4); }, false, 50ms), false);
        // The clock stands at 49ms. The logs window ends at 50, and the requests window, opened at
        // 10, ends at 60.
        clock.advance(39ms);
        QVERIFY(runs.isEmpty());
        QVERIFY(throttler.isPending(qv::FunctionTag::logs));
        clock.advance(1ms);
        QCOMPARE(runs, (QList<int>{1}));
        QVERIFY(!throttler.isPending(qv::FunctionTag::logs));
        clock.advance(10ms);
        QCOMPARE(runs, (QList<int>{1, 4}));
        // Once the window has closed, the next call opens a new one with its own length.
        QCOMPARE(throttler.call(qv::FunctionTag::logs, [&] { runs.append(5); }, false, 10ms), false);
        clock.advance(10ms);
        QCOMPARE(runs, (QList<int>{1, 4, 5}));
    }

    // With the fourth argument of call() true, the function runs at the start of the window
    // instead of the end, and closing the window at 50ms does not run it again.
    void throttleFireRunsAtOnceAndBlocks()
    {
        qv::ManualTimerSource clock;
        qv::Throttler throttler(nullptr, &clock);
        int runs = 0;
        QCOMPARE(throttler.call(qv::FunctionTag::renderPause, [&] { ++runs; }, true, 50ms), false);
        QCOMPARE(runs, 1);
        clock.advance(49ms);
        QCOMPARE(throttler.call(qv::FunctionTag::renderPause, [&] { ++runs; }, true, 50ms), true);
        clock.advance(1ms);
        QVERIFY(!throttler.isPending(qv::FunctionTag::renderPause));
        QCOMPARE(runs, 1);
        QCOMPARE(throttler.call(qv::FunctionTag::renderPause, [&] { ++runs; }, true, 50ms), false);
        QCOMPARE(runs, 2);
    }

    void throttleCancelFreesTagWithoutRunning()
    {
        qv::ManualTimerSource clock;
        qv::Throttler throttler(nullptr, &clock);
        QList<int> runs;
        throttler.call(qv::FunctionTag::renderPause, [&] { runs.append(1); }, false, 20ms);
        throttler.cancel(qv::FunctionTag::renderPause);
        QVERIFY(!throttler.isPending(qv::FunctionTag::renderPause));
        throttler.cancel(qv::FunctionTag::renderPause); // nothing pending: no effect
        // The new window lasts 40ms, longer than the cancelled 20ms one, so a surviving first
        // timer would have added a 1 to the list.
        QCOMPARE(throttler.call(qv::FunctionTag::renderPause, [&] { runs.append(2); }, false, 40ms), false);
        clock.advance(40ms);
        QCOMPARE(runs, QList<int>{2});
    }

    void throttleFailureFreesTag()
    {
        qv::ManualTimerSource clock;
        qv::Throttler throttler(nullptr, &clock);
        bool ran = false;
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Throttled job failed: boom"));
        // The flag is set before the throw, which proves the job ran and was not merely discarded.
        throttler.call(qv::FunctionTag::requests, [&] { ran = true; throw std::runtime_error("boom"); }, false, 10ms);
        clock.advance(10ms);
        QVERIFY(!throttler.isPending(qv::FunctionTag::requests));
        QVERIFY(ran);
        // A false result shows that the failed job did not leave its tag blocked.
        QCOMPARE(throttler.call(qv::FunctionTag::requests, [] {}, false, 10ms), false);
    }

    void throttleWindowStaysOpenWhileFunctionRuns()
    {
        qv::ManualTimerSource clock;
        qv::Throttler throttler(nullptr, &clock);
        std::optional<bool> innerDropped;
        throttler.call(qv::FunctionTag::logs, [&] {
            // Called from inside the running job: the tag is released only after the function
            // returns, so this call is dropped. Otherwise it would have opened a second window and
            // left a timer pending.
            innerDropped = throttler.call(qv::FunctionTag::logs, [] {}, false, 10ms);
        }, false, 10ms);
        clock.advance(10ms);
        QCOMPARE(innerDropped, std::optional<bool>(true));
        QVERIFY(!throttler.isPending(qv::FunctionTag::logs));
        QCOMPARE(clock.pendingCount(), 0);
    }

    void retryAsync_data()
    {
        QTest::addColumn<int>("maxAttempts");
        QTest::addColumn<int>("doneOnRun"); // retryIf is true before this run
        QTest::addColumn<int>("expectedRuns");
        // The condition would go on asking for more runs, so the limit of 3 ends the loop.
        QTest::newRow("always retried") << 3 << 99 << 3;
        QTest::newRow("done on second run") << 3 << 2 << 2;
        QTest::newRow("done at once") << 3 << 1 << 1;
        QTest::newRow("one attempt") << 1 << 99 << 1;
    }
    void retryAsync()
    {
        QFETCH(int, maxAttempts);
        QFETCH(int, doneOnRun);
        QFETCH(int, expectedRuns);
        constexpr auto delay = 30ms;
        int runs = 0;
        QElapsedTimer elapsed;
        elapsed.start();
        // The task lambda is a coroutine with a captured reference, so it must live until the
        // coroutine is finished; runTask completes inside this full expression, which keeps the
        // temporaries alive. The result is the run number: with doneOnRun 2, run 1 asks for a
        // retry (1 < 2) and run 2 does not.
        const int result = runTask(qv::retryAsync(
            [&runs]() -> QCoro::Task<int> {
                co_await QCoro::sleepFor(1ms);
                co_return ++runs;
            },
            [doneOnRun](int run) { return run < doneOnRun; }, maxAttempts, delay));
        QCOMPARE(runs, expectedRuns);
        QCOMPARE(result, expectedRuns);
        // One wait between consecutive runs.
        QVERIFY(elapsed.elapsed() >= (expectedRuns - 1) * delay.count());
    }

    void retryAsyncFailures()
    {
        int runs = 0;
        auto task = [&runs]() -> QCoro::Task<int> { co_return ++runs; };
        try {
            // With zero attempts the task is never started and there is no result to return, so an
            // AppError is thrown.
            runTask(qv::retryAsync(task, [](int) { return true; }, 0));
            QFAIL("no attempt must fail");
        } catch (const qv::AppError &e) {
            QCOMPARE(e.code(), u"retry_error"_s);
            QCOMPARE(e.message(), u"retry error"_s);
        }
        QCOMPARE(runs, 0);

        // The co_return after the throw is never reached, but it makes the lambda a coroutine, so
        // the exception travels through the task instead of leaving the call directly.
        auto failing = [&runs]() -> QCoro::Task<int> {
            ++runs;
            throw std::runtime_error("down");
            co_return 0;
        };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(qv::retryAsync(failing, [](int) { return true; })));
        // Only a returned value is put to the retry condition; an exception ends the loop after
        // the first run, even though the condition would say yes.
        QCOMPARE(runs, 1);
    }
};

QV_TEST_GUILESS_MAIN(TestUtilJobs)
#include "tst_util_jobs.moc"
