#pragma once
// A hand-moved clock for Qt's animations: while it is alive every running
// animation of this thread (Qt Quick's property animations and behaviours
// included) moves only when the test calls `advance`, so a test can look
// at an animation at an exact moment of its run.

#include <QAbstractAnimation>
#include <QAnimationDriver>

namespace qv::test {

class AnimationClock : public QAnimationDriver {
public:
    AnimationClock()
    {
        // The time counts from the moment the animations start running.
        QObject::connect(this, &QAnimationDriver::started, this, [this] { m_elapsed = 0; });
        install();
    }
    ~AnimationClock() override { uninstall(); }
    AnimationClock(const AnimationClock &) = delete;
    AnimationClock &operator=(const AnimationClock &) = delete;

    // Moves every running animation `ms` milliseconds on.
    void advance(int ms)
    {
        m_elapsed += ms;
        QAnimationDriver::advance();
    }
    [[nodiscard]] qint64 elapsed() const override { return m_elapsed; }

private:
    qint64 m_elapsed = 0;
};

} // namespace qv::test
