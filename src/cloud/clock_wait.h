#pragma once
// Waiting on the injected clock (model/timer_source.h), so that time limits
// of the cloud client move with a test's hand-moved clock.

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

namespace qv {

class OneShot;
class TimerSource;

// True when `done` completed before `limit` passed on `timers`' clock.
QCoro::Task<bool> waitOnClock(std::shared_ptr<OneShot> done, std::chrono::milliseconds limit, TimerSource &timers);
QCoro::Task<> sleepOnClock(std::chrono::milliseconds delay, TimerSource &timers);

} // namespace qv
