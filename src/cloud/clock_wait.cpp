/*
 * Races a completion signal against a timer on the supplied clock, and builds a plain delay from
 * that same wait by giving it a signal that nobody completes.
 */
#include "cloud/clock_wait.h"

#include "model/one_shot.h"
#include "model/timer_source.h"

namespace qv {

QCoro::Task<bool> waitOnClock(std::shared_ptr<OneShot> done, std::chrono::milliseconds limit, TimerSource &timers)
{
    if (done->isComplete())
        co_return true;
    auto either = std::make_shared<OneShot>();
    QObject::connect(done.get(), &OneShot::completed, either.get(), &OneShot::complete);
    auto timer = timers.startOneShot(limit, [either] { either->complete(); });
    auto waiting = OneShot::wait(either);
    co_await std::move(waiting);
    // Timer and signal both complete `either`, so the answer is read from `done`.
    co_return done->isComplete();
}

QCoro::Task<> sleepOnClock(std::chrono::milliseconds delay, TimerSource &timers)
{
    auto never = std::make_shared<OneShot>();
    auto waiting = waitOnClock(never, delay, timers);
    co_await std::move(waiting);
}

} // namespace qv
