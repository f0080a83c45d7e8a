#include "runner/screenshots/frame_probe.h"

#include "app/actions/proxies_action.h"
#include "app/actions/setup_action.h"
#include "app/actions/system_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "app/startup/runtime_areas.h"
#include "app/state/app_state_providers.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "desktop/tray.h"
#include "model/messages.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJSValue>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv {

// From the screenshot driver.
namespace shots {
QCoro::Task<> pauseFor(std::chrono::milliseconds time);
QString largeProfile(int nodes, int rules);
QCoro::Task<> addProfile(AppRuntime *runtime, QString yaml);
QObject *findByName(QObject *root, const QString &name);
QCoro::Task<> closeOpenSheets(QObject *root);
} // namespace shots

namespace {

using namespace std::chrono_literals;
using shots::pauseFor;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double monotonicSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The gaps between the window's frames, from its own signal (sent on the
// render thread when there is one, hence the lock).
class FrameMeter {
public:
    explicit FrameMeter(QQuickWindow *window)
    {
        m_clock.start();
        m_connection = QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [this] {
                const std::lock_guard lock(m_mutex);
                const qint64 now = m_clock.nsecsElapsed();
                // The drawing thread's own time for the frame, which the
                // machine's load does not lengthen: a program the renderer
                // compiles on the way shows in it.
                const double drawn = threadCpuMs();
                if (m_lastDrawn >= 0 && drawn - m_lastDrawn > m_longestDrawn)
                    m_longestDrawn = drawn - m_lastDrawn;
                m_lastDrawn = drawn;
                if (m_last >= 0 && now - m_last > m_longest) {
                    m_longest = now - m_last;
                    m_longestEnd = monotonicSeconds();
                }
                m_last = now;
                ++m_frames;
                if (m_times.size() < 40)
                    m_times.push_back(double(now - m_started) / 1e6);
            },
            Qt::DirectConnection);
    }
    ~FrameMeter() { QObject::disconnect(m_connection); }
    // Also the longest CPU time the UI thread spends between two ticks of a
    // 1 ms timer: its longest single step, which the machine's load does
    // not lengthen (waiting for a core is no CPU time).
    void watchSteps()
    {
        m_ticker = std::make_unique<QTimer>();
        m_ticker->setTimerType(Qt::PreciseTimer);
        m_ticker->setInterval(1);
        const bool clock = qEnvironmentVariableIsSet("QUORVEL_FRAME_PROBE_CLOCK");
        QObject::connect(m_ticker.get(), &QTimer::timeout, [this, clock] {
            const double now = threadCpuMs();
            if (now - m_lastTick > m_longestStep) {
                m_longestStep = now - m_lastTick;
                m_longestStepEnd = monotonicSeconds();
            }
            // Every long step, to find each one in a profile, not only the longest.
            if (clock && now - m_lastTick > 10)
                std::fprintf(stderr, "frame probe: a UI-thread step of %.1f ms CPU ended at %.4f s (monotonic)\n",
                             now - m_lastTick, monotonicSeconds());
            m_lastTick = now;
        });
        m_lastTick = threadCpuMs();
        m_ticker->start();
    }
    FrameMeter(const FrameMeter &) = delete;
    FrameMeter &operator=(const FrameMeter &) = delete;

    // Called on the UI thread, as is report().
    void begin()
    {
        const std::lock_guard lock(m_mutex);
        m_threadCpuStart = threadCpuMs();
        m_lastTick = m_threadCpuStart;
        m_longestStep = 0;
        m_started = m_clock.nsecsElapsed();
        m_last = m_started; // a step that stalls before its first frame counts too
        m_longest = 0;
        m_longestDrawn = 0;
        m_frames = 0;
        m_times.clear();
        // For the renderer's compile counter beside the probe
        // (bench/frame_probe.sh with SHADERS=1): where a step starts.
        if (qEnvironmentVariableIsSet("QUORVEL_FRAME_PROBE_SHADERS"))
            std::fprintf(stderr, "frame probe: a step began\n");
    }
    void report(const char *step) const
    {
        const std::lock_guard lock(m_mutex);
        std::fprintf(stderr, "frame probe: %s: longest gap %.1f ms over %.0f ms, %d frames, UI thread %.0f ms CPU\n",
                     step, double(m_longest) / 1e6, double(m_clock.nsecsElapsed() - m_started) / 1e6, m_frames,
                     threadCpuMs() - m_threadCpuStart);
        std::fprintf(stderr, "frame probe: %s: longest frame of the drawing thread %.1f ms CPU\n", step, m_longestDrawn);
        if (m_ticker)
            std::fprintf(stderr, "frame probe: %s: longest UI-thread step %.1f ms CPU\n", step,
                         std::max(m_longestStep, threadCpuMs() - m_lastTick));
        if (qEnvironmentVariableIsSet("QUORVEL_FRAME_PROBE_CLOCK")) {
            std::fprintf(stderr, "frame probe: the longest gap ended at %.4f s (monotonic)\n", m_longestEnd);
            if (m_ticker)
                std::fprintf(stderr, "frame probe: the longest UI-thread step ended at %.4f s (monotonic)\n",
                             m_longestStepEnd);
        }
    }
    [[nodiscard]] int frames() const
    {
        const std::lock_guard lock(m_mutex);
        return m_frames;
    }
    // When the first frames came, in ms from the start of the step: what
    // drives them shows in their rhythm.
    void reportTimes() const
    {
        const std::lock_guard lock(m_mutex);
        QStringList times;
        for (const double t : m_times)
            times << QString::number(t, 'f', 0);
        std::fprintf(stderr, "frame probe: frames at %s ms\n", qPrintable(times.join(u' ')));
    }

private:
    mutable std::mutex m_mutex;
    QMetaObject::Connection m_connection;
    QElapsedTimer m_clock;
    qint64 m_started = 0;
    double m_threadCpuStart = 0;
    qint64 m_last = -1;
    qint64 m_longest = 0;
    double m_longestEnd = 0;
    double m_lastDrawn = -1;
    double m_longestDrawn = 0;
    int m_frames = 0;
    std::vector<double> m_times;
    std::unique_ptr<QTimer> m_ticker;
    double m_lastTick = 0;
    double m_longestStep = 0;
    double m_longestStepEnd = 0;
};

// A speck in a corner that moves at every tick of the interface thread's
// animation driver, so the window asks for a frame at every vertical blank
// and a gap between frames is the time that thread could not draw. The bare
// window carries the same.
QQuickItem *addPacer(QQuickWindow *window, QQmlEngine *engine)
{
    QQmlComponent component(engine);
    component.setData("import QtQuick\n"
                      "Rectangle { width: 2; height: 2; z: 100000; color: \"#08808080\"\n"
                      "  NumberAnimation on x { from: 0; to: 1; duration: 1000; loops: Animation.Infinite }\n"
                      "}\n",
                      QUrl());
    auto *item = qobject_cast<QQuickItem *>(component.create());
    if (!item) {
        std::fprintf(stderr, "frame probe: no pacer: %s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    item->setParentItem(window->contentItem());
    return item;
}

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

QCoro::Task<> waitFor(std::function<bool()> done, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit.count())
        co_await pauseFor(10ms);
}

void sendKey(QQuickWindow *window, int key, const QString &text, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QGuiApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QGuiApplication::sendEvent(window, &release);
}

bool runMenuEntry(QObject *card, const char *entry)
{
    QObject *menuEntry = shots::findByName(card, QString::fromLatin1(entry));
    QJSValue action = menuEntry ? menuEntry->property("action").value<QJSValue>() : QJSValue();
    if (action.isCallable())
        action.call();
    return action.isCallable();
}

// A configuration as a large subscription has it: nodes with their fields,
// a group of them all, and many rules; one rare word near the top and one
// near the end, for the search to jump between. Written in block style
// (a node's fields on lines of their own), or as many subscriptions write
// it, in flow style: each of 1,000 nodes on one line and the group's 1,000
// members on one long line.
QString editorProfile(double megabytes, bool flow)
{
    const qint64 bytes = qint64(megabytes * 1024 * 1024);
    QString yaml = QStringLiteral("mixed-port: 17893\nmode: rule\nlog-level: info\nproxies:\n");
    if (flow) {
        QStringList names;
        for (int n = 0; n < 1000; ++n) {
            names << QStringLiteral("node-%1").arg(n, 4, 10, QLatin1Char('0'));
            yaml += QStringLiteral("  - {name: %1, type: direct, server: host-%2.example.net, port: %3, udp: true}\n")
                        .arg(names.back())
                        .arg(n)
                        .arg(10000 + n);
        }
        yaml += QStringLiteral("proxy-groups:\n  - {name: Proxy, type: select, proxies: [%1, DIRECT]}\nrules:\n")
                    .arg(names.join(QStringLiteral(", ")));
        yaml += QStringLiteral("  - DOMAIN-SUFFIX,seldomword.example,DIRECT\n");
        int r = 0;
        for (; yaml.size() < bytes / 2; ++r)
            yaml += QStringLiteral("  - DOMAIN-SUFFIX,site-%1.example,Proxy\n").arg(r);
        yaml += QStringLiteral("  - DOMAIN-KEYWORD,seldomword,Proxy\n");
        while (yaml.size() < bytes)
            yaml += QStringLiteral("  - DOMAIN-SUFFIX,site-%1.example,Proxy\n").arg(r++);
        return yaml + QStringLiteral("  - MATCH,Proxy\n");
    }
    QString members;
    int n = 0;
    for (; n < 3000; ++n) {
        yaml += QStringLiteral("  - name: node-%1\n    type: direct\n    udp: true # relay %2\n").arg(n).arg(n % 97);
        members += QStringLiteral("      - node-%1\n").arg(n);
    }
    yaml += QStringLiteral("proxy-groups:\n  - name: Proxy\n    type: select\n    proxies:\n") + members;
    yaml += QStringLiteral("rules:\n  - DOMAIN-SUFFIX,seldomword.example,DIRECT\n");
    int r = 0;
    for (; yaml.size() < bytes * 9 / 10; ++r)
        yaml += QStringLiteral("  - DOMAIN-SUFFIX,site-%1.example.com,Proxy\n  - IP-CIDR,10.%2.0.0/16,DIRECT,no-resolve\n")
                    .arg(r)
                    .arg(r % 256);
    yaml += QStringLiteral("  - DOMAIN-KEYWORD,seldomword,Proxy\n");
    while (yaml.size() < bytes)
        yaml += QStringLiteral("  - DOMAIN,host-%1.example.org,Proxy\n").arg(r++);
    return yaml + QStringLiteral("  - MATCH,Proxy\n");
}

// `flow`: the configuration in flow style, in the window's start size;
// otherwise in block style in a larger window.
QCoro::Task<> probeEditor(QPointer<QQuickWindow> window, QQmlEngine *engine, AppRuntime *runtime, double megabytes,
                          bool flow)
{
    auto &c = GlobalState::instance().container();
    co_await pauseFor(1500ms); // the core starts and the first state arrives
    auto adding = shots::addProfile(runtime, editorProfile(megabytes, flow));
    co_await std::move(adding);
    co_await pauseFor(3000ms); // the profile is applied and its groups arrive
    if (!window)
        co_return;
    if (!flow)
        window->resize(1000, 760);
    QObject *root = window->contentItem();
    c.set(state::currentPageLabelProvider, PageLabel::profiles);
    co_await pauseFor(1000ms);
    QObject *card = shots::findByName(root, QStringLiteral("profileCard"));
    addPacer(window, engine);
    FrameMeter meter(window);
    meter.watchSteps();
    co_await pauseFor(500ms);
    // The profile's edit page first, a sheet without the text: what opening
    // a sheet costs by itself.
    meter.begin();
    if (!card || !runMenuEntry(card, "editItem")) {
        std::fprintf(stderr, "frame probe: no profile to edit\n");
        co_return;
    }
    co_await pauseFor(1000ms);
    meter.report("open the edit page");
    QObject *page = shots::findByName(root, QStringLiteral("editProfilePage"));

    // Opening: from the Edit chip until the text is in place and painted.
    // The view is looked for only until found: a walk of the whole tree
    // every poll would be the probe's time counted as the program's.
    QPointer<QObject> view;
    const auto settled = [&](const QString &name) {
        if (!view || view->objectName() != name)
            view = shots::findByName(root, name);
        QObject *model = view ? view->property("model").value<QObject *>() : nullptr;
        return model && !view->property("loading").toBool() && !model->property("building").toBool()
            && !model->property("highlighting").toBool();
    };
    meter.begin();
    QMetaObject::invokeMethod(page, "openEditor");
    co_await waitFor([&] { return settled(QStringLiteral("codeEditorView")); }, 60s);
    co_await pauseFor(300ms);
    meter.report("open the editor");
    meter.reportTimes();
    QObject *editor = shots::findByName(root, QStringLiteral("codeEditorView"));
    auto *edit = qobject_cast<QQuickItem *>(shots::findByName(editor, QStringLiteral("codeEditorText")));
    if (!edit) {
        std::fprintf(stderr, "frame probe: no editor\n");
        co_return;
    }
    QQuickItem *flick = edit->parentItem()->parentItem();

    // Scrolling: as the scroll bar dragged from the top to the end, a
    // step every frame, and back to the top at once.
    meter.begin();
    const qreal bottom = flick->property("contentHeight").toReal() - flick->height();
    for (int i = 1; i <= 60; ++i) {
        flick->setProperty("contentY", bottom * i / 60);
        co_await pauseFor(16ms);
    }
    flick->setProperty("contentY", 0);
    co_await pauseFor(300ms);
    meter.report("scroll");

    // Typing: twenty characters in the middle of the text, one per 30 ms.
    QObject *model = editor->property("model").value<QObject *>();
    const int middle = model->property("revision").isValid() ? [&] {
        int length = 0;
        QMetaObject::invokeMethod(model, "textLength", Q_RETURN_ARG(int, length));
        return length / 2;
    }() : 0;
    QMetaObject::invokeMethod(editor, "revealMatch", Q_ARG(QVariant, middle), Q_ARG(QVariant, middle));
    edit->forceActiveFocus();
    co_await pauseFor(300ms);
    meter.begin();
    for (int i = 0; i < 20; ++i) {
        sendKey(window, Qt::Key_X, QStringLiteral("x"));
        co_await pauseFor(30ms);
    }
    co_await pauseFor(300ms);
    meter.report("type");

    // The same on the group's long line, in its middle.
    if (flow) {
        // The copy of the text is let go before typing: held, it would make
        // the first key copy the whole text, a cost the program never has.
        const qsizetype member = [&] {
            QString whole;
            QMetaObject::invokeMethod(model, "text", Q_RETURN_ARG(QString, whole));
            return whole.indexOf(QStringLiteral("node-0500, node-0501"));
        }();
        if (member >= 0) {
            QMetaObject::invokeMethod(editor, "revealMatch", Q_ARG(QVariant, int(member)), Q_ARG(QVariant, int(member)));
            edit->forceActiveFocus();
            co_await pauseFor(300ms);
            meter.begin();
            for (int i = 0; i < 20; ++i) {
                sendKey(window, Qt::Key_X, QStringLiteral("x"));
                co_await pauseFor(30ms);
            }
            co_await pauseFor(300ms);
            meter.report("type on the long line");
        }
    }

    // Searching: the word typed into the find field, one letter per 80 ms,
    // each letter searching the whole text again.
    QMetaObject::invokeMethod(editor, "showSearch");
    co_await pauseFor(300ms);
    meter.begin();
    for (const QChar letter : QStringLiteral("seldomword")) {
        sendKey(window, Qt::Key_A + (letter.unicode() - 'a'), QString(letter));
        co_await pauseFor(80ms);
    }
    co_await waitFor([&] { return model->property("matchCount").toInt() == 2; }, 10s);
    co_await pauseFor(300ms);
    meter.report("search");
    std::fprintf(stderr, "frame probe: matches %s\n", qPrintable(model->property("matchText").toString()));

    // Jumping: Enter in the find field goes to the next match (top and end
    // in turn), then Ctrl+End and Ctrl+Home in the text.
    meter.begin();
    for (int i = 0; i < 6; ++i) {
        sendKey(window, Qt::Key_Return, QStringLiteral("\r"));
        co_await pauseFor(150ms);
    }
    edit->forceActiveFocus();
    sendKey(window, Qt::Key_End, QString(), Qt::ControlModifier);
    co_await pauseFor(150ms);
    sendKey(window, Qt::Key_Home, QString(), Qt::ControlModifier);
    co_await pauseFor(300ms);
    meter.report("jump");

    auto closing = shots::closeOpenSheets(root);
    co_await std::move(closing);
    c.set(state::currentPageLabelProvider, PageLabel::profiles);
    co_await pauseFor(1000ms);

    // The preview: the configuration built as the core would run it.
    card = shots::findByName(root, QStringLiteral("profileCard"));
    meter.begin();
    if (card && runMenuEntry(card, "previewItem")) {
        co_await waitFor([&] { return settled(QStringLiteral("profilePreview")); }, 60s);
        co_await pauseFor(300ms);
        meter.report("open the preview");
    }
}

// Accepts and closes every connection on 127.0.0.1 on its own thread, so
// the delay tests' probes cost the interface nothing. The https URL makes
// the core's delay the time to open the tunnel.
class LoopbackSink {
public:
    // `silent`: holds every connection open and says nothing, so a probe
    // through it waits for its time limit.
    explicit LoopbackSink(bool silent = false)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(m_fd, 1024) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([fd = m_fd, silent, this] {
            for (;;) {
                const int client = ::accept(fd, nullptr, nullptr);
                if (client < 0)
                    return;
                if (silent)
                    m_held.push_back(client);
                else
                    ::close(client);
            }
        });
    }
    ~LoopbackSink()
    {
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        for (const int client : m_held)
            ::close(client);
    }
    [[nodiscard]] int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_held; // the accepting thread's until it is joined
    std::thread m_thread;
};

// `halfSilent`: every other node is an HTTP proxy that never answers, so
// half the results are time-outs and the test lasts their time limits.
QCoro::Task<> probeDelays(QPointer<QQuickWindow> window, AppRuntime *runtime, int nodes, bool halfSilent)
{
    auto &c = GlobalState::instance().container();
    LoopbackSink sink;
    LoopbackSink silent(true);
    state::updateAppSettings(c, [&sink](AppSettingProps app) {
        app.testUrl = QStringLiteral("https://127.0.0.1:%1/").arg(sink.port());
        return app;
    });
    co_await pauseFor(1500ms);
    QString profile = shots::largeProfile(nodes, 0);
    if (halfSilent)
        for (int n = 2; n <= nodes; n += 2)
            profile.replace(QStringLiteral("{name: node-%1, type: direct}").arg(n, 4, 10, QLatin1Char('0')),
                            QStringLiteral("{name: node-%1, type: http, server: 127.0.0.1, port: %2}")
                                .arg(n, 4, 10, QLatin1Char('0'))
                                .arg(silent.port()));
    auto adding = shots::addProfile(runtime, profile);
    co_await std::move(adding);
    co_await pauseFor(2500ms);
    if (!window || !runtime->coreArea())
        co_return;
    window->resize(1000, 760);
    c.set(state::currentPageLabelProvider, PageLabel::proxies);
    co_await pauseFor(1500ms);
    std::vector<Proxy> members;
    // On a loaded machine the groups may come late.
    co_await waitFor(
        [&] {
            members.clear();
            for (const Group &group : c.read(state::groupsProvider))
                if (group.name == QLatin1String("Proxy"))
                    for (const Proxy &proxy : group.all)
                        if (proxy.name != QLatin1String("DIRECT"))
                            members.push_back(proxy);
            return int(members.size()) == nodes;
        },
        30s);
    FrameMeter meter(window);
    // The page settles (QUORVEL_FRAME_PROBE_SETTLE seconds under a slow
    // profiler, where building the page's cards takes far longer).
    co_await pauseFor(qEnvironmentVariableIsSet("QUORVEL_FRAME_PROBE_SETTLE")
                          ? std::chrono::milliseconds(1000 * qEnvironmentVariableIntValue("QUORVEL_FRAME_PROBE_SETTLE"))
                          : std::chrono::milliseconds(3000));
    // The interface at rest over a while, to take away.
    const double restThread = threadCpuMs();
    const double restProcess = processCpuMs();
    QElapsedTimer clock;
    clock.start();
    co_await pauseFor(2000ms);
    const double restSpan = double(clock.elapsed());
    const double restThreadMs = threadCpuMs() - restThread;
    const double restProcessMs = processCpuMs() - restProcess;

    const double thread0 = threadCpuMs();
    const double process0 = processCpuMs();
    // A profiler outside (callgrind_control, perf) starts and stops on these.
    const bool marks = qEnvironmentVariableIsSet("QUORVEL_FRAME_PROBE_CLOCK");
    if (marks)
        std::fprintf(stderr, "frame probe: delay test starts at %.4f s (monotonic)\n", monotonicSeconds());
    meter.begin();
    clock.restart();
    auto testing = runtime->coreArea()->proxies->testGroupDelays(members, std::nullopt);
    co_await std::move(testing);
    co_await pauseFor(500ms); // the last results drawn
    if (marks)
        std::fprintf(stderr, "frame probe: delay test drawn at %.4f s (monotonic)\n", monotonicSeconds());
    const double span = double(clock.elapsed());
    const double threadMs = threadCpuMs() - thread0 - restThreadMs * span / restSpan;
    const double processMs = processCpuMs() - process0 - restProcessMs * span / restSpan;
    int measured = 0;
    int failed = 0;
    for (const auto &[url, names] : c.read(state::delayDataSourceProvider))
        for (const auto &[name, value] : names) {
            measured += value && *value != 0 ? 1 : 0;
            failed += value && *value < 0 ? 1 : 0;
        }
    const int results = int(members.size());
    std::fprintf(stderr,
                 "frame probe: delay results: %d of %d (%d failed) in %.0f ms, %d frames; per result: UI thread %.3f ms, "
                 "process %.3f ms (at rest: UI thread %.1f ms/s)\n",
                 measured, results, failed, span, meter.frames(), threadMs / std::max(1, results),
                 processMs / std::max(1, results), restThreadMs * 1000 / restSpan);
}

QCoro::Task<> probeIdle(QPointer<QQuickWindow> window, AppRuntime *runtime, int seconds)
{
    auto &c = GlobalState::instance().container();
    co_await pauseFor(1500ms);
    auto adding = shots::addProfile(runtime, shots::largeProfile(1, 0));
    co_await std::move(adding);
    co_await pauseFor(2500ms);
    if (!window || !runtime->coreArea())
        co_return;
    c.set(state::currentPageLabelProvider, PageLabel::dashboard);
    auto starting = runtime->coreArea()->setup->setRunning(true);
    const Result<void> started = co_await std::move(starting);
    co_await waitFor([&] { return c.read(state::runTimeProvider).has_value(); }, 5s);
    if (!started.isSuccess() || !c.read(state::runTimeProvider)) {
        std::fprintf(stderr, "frame probe: the proxy did not start: %s\n", qPrintable(started.message));
        co_return;
    }
    // The start settles and the speed chart's 30 samples fill: a dashboard
    // left alone is in that state.
    co_await pauseFor(std::chrono::seconds(qEnvironmentVariableIsSet("QUORVEL_FRAME_PROBE_SETTLE")
                                               ? qEnvironmentVariableIntValue("QUORVEL_FRAME_PROBE_SETTLE")
                                               : 32));
    FrameMeter meter(window);
    meter.begin();
    const double process0 = processCpuMs();
    const double thread0 = threadCpuMs();
    co_await pauseFor(std::chrono::seconds(seconds));
    const double processMs = processCpuMs() - process0;
    const double threadMs = threadCpuMs() - thread0;
    std::fprintf(stderr,
                 "frame probe: idle dashboard, proxy running: %.2f frames/s, CPU %.2f %% of one core "
                 "(UI thread %.2f %%) over %d s\n",
                 meter.frames() / double(seconds), processMs / (10.0 * seconds), threadMs / (10.0 * seconds),
                 seconds);
    meter.reportTimes();
}

// How the quit of the quit scene comes: the window's Ctrl+Q, the tray
// menu's Exit, or from outside (SIGTERM, as a logout sends).
enum class QuitBy { key, tray, outside };

// Clicks the tray menu's Exit, as the user does.
bool runTrayExit(AppRuntime *runtime)
{
    SystemArea *system = runtime->systemArea();
    Tray *tray = system && system->system ? system->system->tray() : nullptr;
    QMenu *menu = tray ? tray->menu() : nullptr;
    if (!menu)
        return false;
    for (QAction *action : menu->actions()) {
        if (action->text() == Messages::text(QStringLiteral("exit"))) {
            action->trigger();
            return true;
        }
    }
    return false;
}

// The code editor and the preview open when the user quits: the profile's
// file in the editor over its edit page, the preview over that. The quit
// comes as `by` says; from outside, the scene only waits for it.
QCoro::Task<> probeQuit(QPointer<QQuickWindow> window, AppRuntime *runtime, QuitBy by)
{
    auto &c = GlobalState::instance().container();
    co_await pauseFor(1000ms); // the core starts and the first state arrives
    auto adding = shots::addProfile(runtime, shots::largeProfile(200, 2000));
    co_await std::move(adding);
    co_await pauseFor(1500ms);
    if (!window)
        co_return;
    QObject *root = window->contentItem();
    c.set(state::currentPageLabelProvider, PageLabel::profiles);
    co_await pauseFor(500ms);
    QObject *card = shots::findByName(root, QStringLiteral("profileCard"));
    if (!card || !runMenuEntry(card, "editItem")) {
        std::fprintf(stderr, "frame probe: no profile to edit\n");
        co_return;
    }
    co_await waitFor([&] { return shots::findByName(root, QStringLiteral("editProfilePage")) != nullptr; }, 20s);
    QMetaObject::invokeMethod(shots::findByName(root, QStringLiteral("editProfilePage")), "openEditor");
    const auto shown = [&](const QString &name) {
        QObject *view = shots::findByName(root, name);
        QObject *model = view ? view->property("model").value<QObject *>() : nullptr;
        return model && !view->property("loading").toBool() && !model->property("building").toBool();
    };
    co_await waitFor([&] { return shown(QStringLiteral("codeEditorView")); }, 30s);
    if (!runMenuEntry(card, "previewItem")) {
        std::fprintf(stderr, "frame probe: no preview\n");
        co_return;
    }
    co_await waitFor([&] { return shown(QStringLiteral("profilePreview")); }, 30s);
    const bool open = shown(QStringLiteral("codeEditorView")) && shown(QStringLiteral("profilePreview"));
    std::fprintf(stderr, "frame probe: %s\n", open ? "editor and preview open" : "editor or preview not open");
    if (by == QuitBy::outside || !open)
        co_return;
    if (by == QuitBy::tray) {
        if (!runTrayExit(runtime))
            std::fprintf(stderr, "frame probe: no tray Exit\n");
        co_return;
    }
    QObject *quit = shots::findByName(root, QStringLiteral("quitShortcut"));
    if (!quit || !QMetaObject::invokeMethod(quit, "activated"))
        std::fprintf(stderr, "frame probe: no Ctrl+Q\n");
}

QCoro::Task<> runProbe(QPointer<QQuickWindow> window, QQmlEngine *engine, AppRuntime *runtime, QString scene)
{
    const QStringList parts = scene.split(u',');
    const QString name = parts.value(0);
    if (name == QLatin1String("editor") || name == QLatin1String("editor-flow")) {
        auto probing = probeEditor(window, engine, runtime, parts.size() > 1 ? parts[1].toDouble() : 5.0,
                                   name == QLatin1String("editor-flow"));
        co_await std::move(probing);
    } else if (name == QLatin1String("delays")) {
        auto probing = probeDelays(window, runtime, parts.size() > 1 && !parts[1].isEmpty() ? parts[1].toInt() : 500,
                                   parts.contains(QLatin1String("half")));
        co_await std::move(probing);
    } else if (name == QLatin1String("idle")) {
        auto probing = probeIdle(window, runtime, parts.size() > 1 ? parts[1].toInt() : 20);
        co_await std::move(probing);
    } else if (name == QLatin1String("quit")) {
        // The scene's quit ends the program, not the probe.
        const QuitBy by = parts.contains(QLatin1String("key"))    ? QuitBy::key
                          : parts.contains(QLatin1String("tray")) ? QuitBy::tray
                                                                  : QuitBy::outside;
        auto probing = probeQuit(window, runtime, by);
        co_await std::move(probing);
        co_return;
    } else {
        std::fprintf(stderr, "frame probe: no scene %s\n", qPrintable(name));
    }
    std::fprintf(stderr, "frame probe: done\n");
    runtime->requestExit();
}

} // namespace

void startFrameProbe(QQuickWindow *window, QQmlEngine *engine, AppRuntime &runtime, const QString &scene)
{
    runProbe(window, engine, &runtime, scene);
}

} // namespace qv
