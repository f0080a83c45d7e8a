// Waiting for a signal with a time limit, when the signal, the limit and the
// end of the waiting coroutine meet in one turn of the event loop.

#include "model/one_shot.h"
#include "model/signal_wait.h"

#include "coro_test.h"

#include <QtTest>
#include "test_main.h"

using namespace std::chrono_literals;
using qv::test::runTask;

namespace {

class Emitter : public QObject {
    Q_OBJECT
signals:
    void fired(int n);
};

struct Outcome {
    bool done = false;
    std::optional<bool> arrived;
    int resumed = 0;
};

// Awaits once and finishes, which destroys the awaiter with the frame.
QCoro::Task<> waitOnce(std::shared_ptr<qv::OneShot> shot, std::chrono::milliseconds limit,
                       std::shared_ptr<Outcome> out)
{
    auto waiting = qv::OneShot::wait(shot, limit);
    out->arrived = co_await std::move(waiting);
    ++out->resumed;
    out->done = true;
}

} // namespace

class TestSignalWait : public QObject {
    Q_OBJECT

private slots:
    // The shot completes in a timer due in the same turn as the wait's limit:
    // the queued delivery then arrives after the waiting coroutine finished.
    void completionAndLimitInOneTurn_data()
    {
        QTest::addColumn<bool>("completeFirst");
        QTest::newRow("completion before the limit") << true;
        QTest::newRow("limit before the completion") << false;
    }
    void completionAndLimitInOneTurn()
    {
        QFETCH(bool, completeFirst);
        for (int round = 0; round < 50; ++round) {
            auto shot = std::make_shared<qv::OneShot>();
            auto out = std::make_shared<Outcome>();
            QTimer completer;
            completer.setSingleShot(true);
            QObject::connect(&completer, &QTimer::timeout, shot.get(), &qv::OneShot::complete);
            if (completeFirst)
                completer.start(0);
            waitOnce(shot, 0ms, out);
            if (!completeFirst)
                completer.start(0);
            QTRY_VERIFY(out->done);
            // Whatever delivery is still queued runs now, against a finished wait.
            QTRY_VERIFY(shot->isComplete());
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            QCOMPARE(out->resumed, 1);
            QVERIFY(out->arrived.has_value());
        }
    }

    // Two emissions in a row resume the waiter once, with the first's value,
    // and the second finds the wait over.
    void secondEmissionFindsTheWaitOver()
    {
        Emitter emitter;
        int resumed = 0;
        std::optional<int> value;
        [](Emitter *e, int &resumed, std::optional<int> &value) -> QCoro::Task<> {
            auto waiting = qv::waitForSignal(e, &Emitter::fired, 5s);
            const auto got = co_await std::move(waiting);
            ++resumed;
            if (got)
                value = std::get<0>(*got);
        }(&emitter, resumed, value);
        emit emitter.fired(1);
        emit emitter.fired(2);
        QTRY_COMPARE(resumed, 1);
        QCoreApplication::processEvents();
        QCOMPARE(resumed, 1);
        QCOMPARE(value, std::optional<int>(1));
    }

    void limitWithoutSignalGivesNothing()
    {
        Emitter emitter;
        auto waiter = [](Emitter *e) -> QCoro::Task<bool> {
            auto waiting = qv::waitForSignal(e, &Emitter::fired, 1ms);
            const auto got = co_await std::move(waiting);
            co_return got.has_value();
        }(&emitter);
        QCOMPARE(runTask(std::move(waiter)), false);
        emit emitter.fired(3);
        QCoreApplication::processEvents();
    }
};

QV_TEST_GUILESS_MAIN(TestSignalWait)
#include "tst_signal_wait.moc"
