// The frame clock of the start-up tools: a library loaded into any Qt Quick
// program with LD_PRELOAD (the program as built, an older build of it, the
// bare window), so the same clock times them all without a line of their
// own. It watches the application's events for the first exposure of a
// Qt Quick window and then times that window's frames by its frameSwapped
// signal: the moment a rendered frame has reached the window, which is what
// the user sees (and not the render loop's log line, which under an X server
// also stands for an empty first pass).
//
// QUORVEL_FRAME_CLOCK=first prints one line at the first frame, =every a
// line at every frame, on the standard error:
//   frame clock: frame <n> at <CLOCK_REALTIME ns> cpu <ms>
// where cpu is the process's CPU time (user + system, all threads) until
// then. LD_PRELOAD is taken out of the environment at once, so the
// program's children (the core, helpers, shell commands) run without it.
#include <QCoreApplication>
#include <QEvent>
#include <QQuickWindow>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/resource.h>

namespace {

bool everyFrame = false;

long long realtimeNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long long cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (static_cast<long long>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

class FrameClock : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && !m_window) {
            if (auto *window = qobject_cast<QQuickWindow *>(watched)) {
                m_window = window;
                // Emitted on the render thread as the frame is swapped in.
                QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] { swapped(); },
                                 Qt::DirectConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void swapped()
    {
        const long long at = realtimeNs();
        const int n = ++m_frames;
        if (n > 1 && !everyFrame)
            return;
        std::fprintf(stderr, "frame clock: frame %d at %lld cpu %lld\n", n, at, cpuMs());
        std::fflush(stderr);
    }

    QQuickWindow *m_window = nullptr;
    std::atomic<int> m_frames{0};
};

void install()
{
    // Lives as long as the application object.
    QCoreApplication::instance()->installEventFilter(new FrameClock(QCoreApplication::instance()));
}

__attribute__((constructor)) void loaded()
{
    const char *mode = std::getenv("QUORVEL_FRAME_CLOCK");
    unsetenv("LD_PRELOAD");
    if (!mode || !*mode)
        return;
    everyFrame = std::strcmp(mode, "every") == 0;
    qAddPreRoutine(install);
}

} // namespace
