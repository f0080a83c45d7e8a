#pragma once
// The program's host: the application object, the delegate that turns every
// request to quit into a notice for the application layer, and the start-up
// that takes the single-instance lock, creates the main window and registers
// the plug-ins.

#include "desktop/links.h"
#include "desktop/window_manager.h"
#include "platform/channels.h"
#include "runner/plugins.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QQmlApplicationEngine;
class QQmlEngine;
class QQuickWindow;
class QSocketNotifier;

namespace qv {

// The application object. Quitting is never done here: a quit request (from
// the platform, the QML engine or QCoreApplication::quit) becomes
// terminationRequested(); the application layer ends the process with
// QCoreApplication::exit().
class QuorvelApplication : public QApplication {
    Q_OBJECT
public:
    QuorvelApplication(int &argc, char **argv);

signals:
    void terminationRequested();

protected:
    bool event(QEvent *event) override;
};

// SIGTERM, SIGINT and SIGHUP (log-out, Ctrl-C, a closed terminal) as
// requested(), delivered on the event loop.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void requested();

private:
    QSocketNotifier *m_notifier = nullptr;
};

class AppDelegate : public QObject {
    Q_OBJECT
public:
    enum class TerminateReply { terminateNow, terminateCancel };
    using Exit = std::function<void(int status)>;

    // The application layer's exit sequence ends the process within 3 s; a
    // process still running this long after a quit request ends itself.
    static constexpr std::chrono::milliseconds kFallbackExit{5000};

    explicit AppDelegate(Exit exit = {}, std::chrono::milliseconds fallback = kFallbackExit, QObject *parent = nullptr);

    // Closing the window never quits.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

    // Hands the request to the window extension and cancels it. When there
    // is nobody to hand it to (before the plug-ins or the application layer
    // are ready) the process ends at once with status 0; otherwise it ends
    // with status 0 after the fallback time unless the application layer
    // ended it first.
    TerminateReply applicationShouldTerminate();

    [[nodiscard]] bool fallbackArmed() const { return m_fallback.isActive(); }

private:
    QCoro::Task<> notify(QPointer<class WindowExtPlugin> plugin);
    void exitNow(const QString &reason);

    Exit m_exit;
    QTimer m_fallback;
};

// The arguments that are links for this application (scheme "quorvel").
[[nodiscard]] QStringList linkArguments(const QStringList &arguments);

// Start-up of the program, in the order the window needs: single-instance
// lock (or hand-over to the running copy), the main window with its QML
// root, the login-item channel, the plug-ins, then the application layer.
class RunnerHost : public QObject {
    Q_OBJECT
public:
    explicit RunnerHost(QuorvelApplication &app, QObject *parent = nullptr);
    ~RunnerHost() override;

    // The application layer starts here, once the window and the plug-ins
    // exist; without one the window is simply shown.
    void setAppEntry(std::function<void(RunnerHost &)> entry) { m_entry = std::move(entry); }
    // Runs in the copy that holds the lock once its home is secured and an
    // interrupted restore settled, before the window is created: work that
    // can go on beside the window's creation (on other threads) starts here.
    void setEarlyStart(std::function<void()> early) { m_early = std::move(early); }
    // Runs once the QML engine exists, before the main window is loaded
    // into it: work for the engine's own threads (its type loader) starts
    // here, beside the window's creation.
    void setEngineStart(std::function<void(QQmlEngine *)> start) { m_engineStart = std::move(start); }
    void setExtraPlugins(ExtraPlugins extra) { m_extra = std::move(extra); }

    // Nothing when the event loop should run (the program, or a hand-over
    // that ends the loop with its status); else the status to exit with.
    std::optional<int> start(const QStringList &arguments, const QUrl &rootQml);

    // Replaces what the window's events do (until then the close button
    // hides the window); call from the application entry.
    void setWindowEventHooks(WindowEventHooks hooks);

    [[nodiscard]] SingleInstanceLock *singleInstance() const { return m_lock.get(); }
    // Why links from other starts cannot be received; empty when they can.
    [[nodiscard]] const QString &receivingError() const { return m_receivingError; }
    [[nodiscard]] WindowManager *windowManager() const { return m_window.get(); }
    [[nodiscard]] QQmlApplicationEngine *engine() const { return m_engine.get(); }
    [[nodiscard]] AppDelegate *delegate() const { return m_delegate.get(); }

private:
    QCoro::Task<> handOverAndExit(QString homeDir, QStringList links);
    bool createWindow(const QUrl &rootQml);

    QuorvelApplication &m_app;
    std::function<void(RunnerHost &)> m_entry;
    std::function<void()> m_early;
    std::function<void(QQmlEngine *)> m_engineStart;
    ExtraPlugins m_extra;
    std::unique_ptr<SingleInstanceLock> m_lock;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<TerminationSignals> m_signals;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<WindowManager> m_window;
    std::unique_ptr<WindowEventsHost> m_events;
    QString m_receivingError;
};

} // namespace qv
