#pragma once
// The main window and the single running copy of the application.
//
// `SingleInstanceLock` holds "Quorvel.lock" in the home directory for the
// whole run and receives links that a second start hands over; a second start
// passes its links on (none: it asks for the window) and ends. `WindowManager` drives the one main window
// (show, hide, bounds, maximise) and turns the window's own events into
// signals; `WindowEventsHost` connects those events to the application (close
// button, saved size and position, render pause). `WindowExt` is the
// application's end of the "window_ext" channel on which the host announces
// that the system asked the application to quit.

#include "model/result.h"
#include "model/settings.h"
#include "platform/channels.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWindow>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace qv {

class OneShot;

inline constexpr QSize mainWindowDefaultSize{680, 580};
inline constexpr QSize mainWindowMinimumSize{380, 400};
inline constexpr int windowTitleStripHeight = 28;
inline constexpr auto kSingleInstanceLockName = "Quorvel.lock";
inline constexpr auto kWindowExtChannel = "window_ext";

// ---- single instance ---------------------------------------------------------

class SingleInstanceLock : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        acquired,      // this is the running copy
        heldElsewhere, // another copy runs: hand the links over and end
        failed,        // the lock file cannot be used at all: see errorText()
    };

    explicit SingleInstanceLock(QString homeDir, QObject *parent = nullptr);
    ~SingleInstanceLock() override;

    [[nodiscard]] static QString singleInstanceLockPath(const QString &homeDir);

    // Creates the home directory and the lock file when missing and takes an
    // exclusive lock without waiting. The lock stays held while this object
    // lives (the whole run); a crashed holder's lock is taken over.
    Outcome acquireSingleInstanceLock();
    [[nodiscard]] const QString &errorText() const { return m_error; }

    // The running copy listens for hand-overs on the socket of
    // handOverEndpoint (links_handover.h), in a directory it makes private.
    // False (with errorText) when the socket cannot be set up; the lock
    // itself stays held. Connections from another user are refused.
    bool startReceiving();

    // The user whose starts may hand links over: this process's user; tests
    // name another to play a foreign peer.
    void setTrustedUserId(uint uid) { m_trustedUid = uid; }

    // A second start: delivers `links` to the running copy, retrying the
    // connection until `limit` (the running copy may still be starting).
    // Succeeds once the running copy confirmed them. Nothing is sent unless
    // the socket's directory is private, the socket and the process behind
    // it belong to `trustedUid` (this process's user when none).
    static QCoro::Task<Result<void>> handOver(QString homeDir, QStringList links, std::chrono::milliseconds limit,
                                              std::optional<uint> trustedUid = std::nullopt);

signals:
    void linksReceived(const QStringList &links);
    // A second start without links: the user started the program again to
    // get at it, so the running copy shows and raises its window.
    void activationRequested();

private:
    void serve(QLocalSocket *socket);

    QString m_homeDir;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    QString m_error;
    uint m_trustedUid;
};

// ---- render pause ------------------------------------------------------------

// Qt Quick already stops producing frames for a window that is not exposed;
// the controller keeps the paused state (and its log lines) and asks for a
// fresh frame when rendering resumes.
class RenderPauseController {
public:
    static RenderPauseController &instance();

    void setWindow(QWindow *window) { m_window = window; }
    [[nodiscard]] bool paused() const { return m_paused; }
    void pauseRender();
    // Drops a pending pause first, so a quick hide and show never pauses.
    void resumeRender();
    // Pauses 5 s after the first call of a burst unless resumed before.
    void debounceRenderPause();

private:
    QPointer<QWindow> m_window;
    bool m_paused = false;
};

// ---- window ------------------------------------------------------------------

class WindowManager : public QObject {
    Q_OBJECT
public:
    explicit WindowManager(QWindow *window, QObject *parent = nullptr);
    ~WindowManager() override;

    [[nodiscard]] QWindow *window() const { return m_window; }

    // Size from `stored` when both sides are above 0 (else 680 x 580),
    // minimum 380 x 400, maximisable, and the close button reported as
    // closeRequested() instead of closing. The stored position is not
    // applied. The window stays hidden.
    void prepare(const WindowProps &stored);

    // Restores a minimised window, shows it, raises and focuses it.
    void showWindow();
    void hideWindow();
    // Minimises the window (shown first when it is hidden): to the
    // background where no tray icon could bring a hidden window back.
    void minimizeWindow();

    [[nodiscard]] bool isVisible() const;
    // Completes once the window has first been on the screen (its first
    // frame drawn), whenever it is shown, or after `limit`. Work that can
    // wait for it (a question at the first start, asking the desktop about
    // links) then does not hold the first frame back.
    QCoro::Task<> whenFirstOnScreen(std::chrono::milliseconds limit);
    // The same for a window shown now: at once when it is hidden.
    QCoro::Task<> whenOnScreen(std::chrono::milliseconds limit);
    // Runs `job` once after the window has put its next frame on the
    // screen (a frame is asked for). A window that draws no frames (hidden,
    // not on the screen, or not a Qt Quick window) runs it on the next turn,
    // and so does one whose frame has not come within half a second.
    void afterNextFrame(std::function<void()> job);
    [[nodiscard]] bool isMinimized() const;
    [[nodiscard]] bool isMaximized() const;
    void maximize();
    void unmaximize();
    void restore();
    [[nodiscard]] bool isAlwaysOnTop() const;
    // Position and size of the window frame's content.
    [[nodiscard]] QRect bounds() const;
    void startDragging();
    // Without prevent-close the close button closes (hides) the window.
    void setPreventClose(bool prevent) { m_preventClose = prevent; }

signals:
    void closeRequested();
    void focused();
    void restored();
    void minimized();
    void resized(const QRect &bounds);
    void moved(const QRect &bounds);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void followWindowColor();

private:
    void paintNativeBackground();

    QPointer<QWindow> m_window;
    // Completed once the window has first been exposed and has drawn for it.
    // A one-shot, as the platform may expose the window several times in a
    // row and a waiter must be woken once.
    std::shared_ptr<OneShot> m_onScreen;
    bool m_preventClose = false;
    bool m_wasMinimized = false;
};

// What the events of the main window do in the application: each hook is
// supplied by the application layer (the stored window settings, the close
// handling and the debounced settings save).
struct WindowEventHooks {
    std::function<WindowProps()> windowProps;
    std::function<void(const WindowProps &)> setWindowProps;
    std::function<void()> handleClose;
    std::function<void()> savePreferencesDebounced;
};

// New window settings from the current ones; stored only when they differ.
void updateWindowProps(const WindowEventHooks &hooks, const std::function<WindowProps(WindowProps)> &update);

class WindowEventsHost : public QObject {
    Q_OBJECT
public:
    WindowEventsHost(WindowManager *manager, WindowEventHooks hooks, QObject *parent = nullptr);

private:
    QPointer<WindowManager> m_manager;
    WindowEventHooks m_hooks;
};

// ---- "window_ext" --------------------------------------------------------------

class WindowExtListener {
public:
    virtual ~WindowExtListener() = default;
    virtual void onShouldTerminate() {}
    virtual void onTaskbarCreated() {}
};

// Installs the application's handler for "window_ext": every listener, in the
// order they were added, hears "shouldTerminate"; the answer is always empty.
class WindowExt {
public:
    static WindowExt &instance();
    void install(ChannelRegistry &registry = ChannelRegistry::instance());
    void addListener(WindowExtListener *listener);
    void removeListener(WindowExtListener *listener);
    [[nodiscard]] qsizetype listenerCount() const { return qsizetype(m_listeners.size()); }

    QCoro::Task<QVariant> windowExtHandler(QString method, QVariant arguments);

private:
    std::vector<WindowExtListener *> m_listeners;
};

} // namespace qv
