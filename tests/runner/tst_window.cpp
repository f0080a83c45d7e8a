// The main window on the offscreen platform: its prepared size, the close
// button that only reports, the wait for it to come on the screen, the stored size and position that follow resizes
// and moves separately, the render pause, and "window_ext" listeners.

#include "desktop/window_manager.h"

#include "coro_test.h"
#include "log_capture.h"

#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include "test_main.h"

using namespace qv;

Q_DECLARE_METATYPE(WindowProps)

class TstWindow : public QObject {
    Q_OBJECT

private slots:
    void preparedSize_data();
    void preparedSize();
    void closeButtonOnlyReports();
    void storedSizeAndPosition();
    void renderPause();
    void windowExtListeners();
    void whenOnScreen();
    void afterNextFrame();
};

void TstWindow::preparedSize_data()
{
    QTest::addColumn<WindowProps>("stored");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("nothing stored") << WindowProps{} << QSize(680, 580);
    QTest::newRow("stored size") << WindowProps{900, 700, 10.0, 20.0} << QSize(900, 700);
    QTest::newRow("stored width 0") << WindowProps{0, 700, {}, {}} << QSize(680, 580);
    QTest::newRow("stored height 0") << WindowProps{900, 0, {}, {}} << QSize(680, 580);
}

void TstWindow::preparedSize()
{
    QFETCH(WindowProps, stored);
    QFETCH(QSize, expected);
    QWindow window;
    WindowManager manager(&window);
    manager.prepare(stored);
    QCOMPARE(window.size(), expected);
    QCOMPARE(window.minimumSize(), QSize(380, 400));
    QVERIFY(!window.isVisible());
}

void TstWindow::closeButtonOnlyReports()
{
    QWindow window;
    WindowManager manager(&window);
    manager.prepare({});
    manager.showWindow();
    QVERIFY(manager.isVisible());
    QSignalSpy close(&manager, &WindowManager::closeRequested);
    QVERIFY(!window.close());
    QCOMPARE(close.count(), 1);
    QVERIFY(manager.isVisible());
    manager.hideWindow();
    QVERIFY(!manager.isVisible());
}

void TstWindow::storedSizeAndPosition()
{
    QWindow window;
    WindowManager manager(&window);
    manager.prepare({});
    WindowProps stored{500, 450, 5.0, 6.0};
    int writes = 0;
    int closes = 0;
    WindowEventHooks hooks;
    hooks.windowProps = [&] { return stored; };
    hooks.setWindowProps = [&](const WindowProps &p) {
        stored = p;
        ++writes;
    };
    hooks.handleClose = [&] { ++closes; };
    WindowEventsHost host(&manager, hooks);

    window.resize(720, 610);
    QCOMPARE(stored, (WindowProps{720, 610, 5.0, 6.0}));
    window.setPosition(40, 30);
    QCOMPARE(stored, (WindowProps{720, 610, 30.0, 40.0}));

    // The same bounds again store nothing.
    const int before = writes;
    window.resize(720, 610);
    window.setPosition(40, 30);
    QCOMPARE(writes, before);

    manager.showWindow();
    window.close();
    QCOMPARE(closes, 1);
}

void TstWindow::renderPause()
{
    QWindow window;
    WindowManager manager(&window);
    auto &controller = RenderPauseController::instance();
    test::LogCapture log;

    // Hidden and shown again within 5 s: no pause.
    manager.hideWindow();
    QVERIFY(Throttler::instance().isPending(FunctionTag::renderPause));
    manager.showWindow();
    QVERIFY(!Throttler::instance().isPending(FunctionTag::renderPause));
    QVERIFY(!controller.paused());

    controller.pauseRender();
    controller.pauseRender();
    QVERIFY(controller.paused());
    controller.resumeRender();
    QVERIFY(!controller.paused());
    QCOMPARE(log.lines, (QStringList{QStringLiteral("info pause"), QStringLiteral("info resume")}));
}

void TstWindow::windowExtListeners()
{
    struct Recorder : WindowExtListener {
        QStringList *calls;
        QString name;
        void onShouldTerminate() override { *calls << name; }
    };
    QStringList calls;
    Recorder a, b;
    a.calls = b.calls = &calls;
    a.name = QStringLiteral("a");
    b.name = QStringLiteral("b");
    ChannelRegistry registry;
    WindowExt ext;
    ext.install(registry);
    ext.addListener(&a);
    ext.addListener(&b);

    QVariant answer = QStringLiteral("unset");
    auto call = [&](const QString &method) {
        bool done = false;
        QCoro::connect(registry.invoke(QString::fromLatin1(kWindowExtChannel), method), this, [&](QVariant v) {
            answer = v;
            done = true;
        });
        QVERIFY(done);
    };
    call(QStringLiteral("shouldTerminate"));
    QCOMPARE(calls, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(answer, QVariant());
    call(QStringLiteral("somethingElse"));
    QCOMPARE(calls.size(), 2);
    ext.removeListener(&a);
    call(QStringLiteral("shouldTerminate"));
    QCOMPARE(calls.last(), QStringLiteral("b"));
    QCOMPARE(calls.size(), 3);
}

// A hidden window is answered at once (the wait never runs into its limit)
// unless the first time on the screen is asked for; a shown one once it has
// been exposed and has handled that.
void TstWindow::whenOnScreen()
{
    using namespace std::chrono_literals;
    QWindow window;
    WindowManager manager(&window);
    manager.prepare({});
    test::runTask(manager.whenOnScreen(1h), 5s);
    QVERIFY(!window.isExposed());
    // Asked while hidden, the first time on the screen is waited for.
    auto first = manager.whenFirstOnScreen(1h);

    manager.showWindow();
    auto waiting = manager.whenOnScreen(1h);
    // Exposed several times in a row before the loop runs, as on X11: the
    // waiter is woken once.
    QExposeEvent again(QRegion(QRect(QPoint(), window.size())));
    QCoreApplication::sendEvent(&window, &again);
    QCoreApplication::sendEvent(&window, &again);
    test::runTask(std::move(waiting), 5s);
    test::runTask(std::move(first), 5s);
    QVERIFY(window.isExposed());
    // On the screen: answered at once from now on.
    test::runTask(manager.whenOnScreen(1h), 5s);
    QCoreApplication::processEvents();
}

// A step for after the next frame runs once that frame is on the screen,
// not on the turn it was asked on; a window that draws no frames (a plain
// window, or a hidden one) runs it on the next turn.
void TstWindow::afterNextFrame()
{
    QQuickWindow window;
    WindowManager manager(&window);
    manager.prepare({});
    QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);

    // Hidden: the next turn, no frame drawn.
    int ran = 0;
    manager.afterNextFrame([&] { ++ran; });
    QCOMPARE(ran, 0);
    QTRY_COMPARE(ran, 1);
    QCOMPARE(swapped.count(), 0);

    manager.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(swapped.count() > 0); // the first frame, whatever else it brings
    const int before = swapped.count();
    int framesWhenRun = -1;
    manager.afterNextFrame([&] { framesWhenRun = int(swapped.count()); });
    QCoreApplication::processEvents(); // a turn without a frame runs nothing
    QVERIFY(framesWhenRun == -1 || framesWhenRun > before);
    QTRY_VERIFY(framesWhenRun > before);
    // Once only, however many frames follow.
    const int seen = framesWhenRun;
    window.update();
    QTRY_VERIFY(swapped.count() > seen);
    QCOMPARE(framesWhenRun, seen);

    // A plain window has no frames to wait for.
    QWindow plain;
    WindowManager plainManager(&plain);
    plainManager.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    int plainRan = 0;
    plainManager.afterNextFrame([&] { ++plainRan; });
    QTRY_COMPARE(plainRan, 1);
}

QV_TEST_MAIN(TstWindow)
#include "tst_window.moc"
