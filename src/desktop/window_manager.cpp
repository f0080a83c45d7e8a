/*
 * Keeps one running copy per home directory, passes links from a second start to the first over a
 * local socket, and drives the main window with its render pause. The start that gets the lock
 * calls startReceiving; a start that finds it held uses handOver, which sends newline-framed links
 * and waits for an acknowledgement. Listening depends on holding the lock, because it removes
 * whatever socket stands under the shared name. WindowManager turns window events and property
 * changes into signals, and WindowEventsHost carries these to the application hooks and the shared
 * RenderPauseController. WindowExt passes channel calls on to registered listeners.
 */
#include "desktop/window_manager.h"

#include "desktop/links_handover.h"
#include "desktop/native_background.h"
#include "model/one_shot.h"
#include "model/utils.h"
#include "storage/private_files.h"

#include "model/signal_wait.h"
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>
#include <QUrl>
#include <QMetaProperty>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace qv {

using namespace std::chrono_literals;

namespace {

// A hand-over is a few links; anything longer is not from a second start.
constexpr qsizetype kMaxHandOverBytes = 64 * 1024;
constexpr auto kHandOverServeLimit = 5s;
// The newline matters: handOver reads until it sees one, then compares the start of the reply with
// this text.
constexpr QByteArrayView kHandOverAck = "ok\n";

// One link per line: a URL with a scheme and nothing that could break the
// line framing.
bool isHandOverLink(const QString &text)
{
    // The limit counts UTF-16 units, so the UTF-8 line on the socket can be longer in bytes.
    if (text.isEmpty() || text.size() > 8192)
        return false;
    // A newline inside a link would be read as two lines, or even as the end of the list. Both the
    // sender and the receiver apply this test.
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return false;
    // A bare word such as "abc" parses as a relative URL, so validity alone is not enough; the
    // scheme is required too.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

} // namespace

// ---- single instance ---------------------------------------------------------

SingleInstanceLock::SingleInstanceLock(QString homeDir, QObject *parent)
    : QObject(parent), m_homeDir(std::move(homeDir)), m_trustedUid(currentUserId())
{
}

// Destroying m_lock releases the lock, since QLockFile unlocks in its destructor.
SingleInstanceLock::~SingleInstanceLock() = default;

QString SingleInstanceLock::singleInstanceLockPath(const QString &homeDir)
{
    return QDir(homeDir).filePath(QString::fromLatin1(kSingleInstanceLockName));
}

// Calling it again while the lock is held returns acquired without a new QLockFile, which would
// find the path already locked by this very process. Only the failed outcome comes with a text in
// m_error.
SingleInstanceLock::Outcome SingleInstanceLock::acquireSingleInstanceLock()
{
    m_error.clear();
    if (m_lock && m_lock->isLocked())
        return Outcome::acquired;
    const QString path = singleInstanceLockPath(m_homeDir);
    if (!QDir().mkpath(m_homeDir)) {
        m_error = QStringLiteral("Unable to create the directory %1 for the lock file %2").arg(m_homeDir, path);
        return Outcome::failed;
    }
    auto lock = std::make_unique<QLockFile>(path);
    // The lock is held for the whole run, however long: only a holder that no
    // longer runs makes it stale, never its age.
    lock->setStaleLockTime(0);
    // Zero means one attempt without waiting. The object is kept only on success; on the other
    // paths it ends with this function.
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        return Outcome::acquired;
    }
    switch (lock->error()) {
    case QLockFile::LockFailedError:
        // Another running holder is an expected outcome, not an error, so m_error stays empty.
        return Outcome::heldElsewhere;
    case QLockFile::PermissionError:
        m_error = QStringLiteral("No permission to create the lock file %1").arg(path);
        return Outcome::failed;
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        break;
    }
    m_error = QStringLiteral("Unable to create or lock the lock file %1").arg(path);
    return Outcome::failed;
}

// Must be called only while the lock is held. Once the server listens, further calls do nothing
// and return true; after a failure m_server stays unset, so a later call tries again.
bool SingleInstanceLock::startReceiving()
{
    if (m_server)
        return true;
    // handOver derives its endpoint from the same two inputs, which is how both starts meet
    // without exchanging a name. A change to either call must be made in both.
    const HandOverEndpoint endpoint = handOverEndpoint(m_homeDir, currentUserId());
    Result<void> ready = ensurePrivateDir(endpoint.dir);
    if (ready.isSuccess())
        ready = checkPrivateDir(endpoint.dir, currentUserId());
    if (!ready.isSuccess()) {
        m_error = QStringLiteral("Unable to listen for other starts: %1").arg(ready.message);
        return false;
    }
    // We hold the lock, so a socket left under this name belongs to a copy
    // that is gone.
    QLocalServer::removeServer(endpoint.socket);
    auto *server = new QLocalServer(this);
    // Has to be set before listen, which applies it when it creates the socket.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(endpoint.socket)) {
        m_error = QStringLiteral("Unable to listen for other starts on %1: %2").arg(endpoint.socket, server->errorString());
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        // Several connections may be waiting by the time this slot runs, so the queue is emptied.
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            // The peer gets no reply when it is refused, only a closed connection; handOver ends
            // its wait on that and reports that the link was not taken.
            if (const Result<void> peer = checkPeer(socket->socketDescriptor(), m_trustedUid); !peer.isSuccess()) {
                AppLogger::instance().log(QStringLiteral("Refused a hand-over: ") + peer.message, LogLevel::warning);
                socket->abort();
                socket->deleteLater();
                continue;
            }
            serve(socket);
        }
    });
    m_server = server;
    return true;
}

// Reads one list of links, answers it, and turns it into a signal. The socket deletes itself once
// disconnected, whether the sender closes it or one of the limits here aborts it.
void SingleInstanceLock::serve(QLocalSocket *socket)
{
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, &QLocalSocket::abort);
    // Started once and not restarted by incoming data, so it bounds the whole connection: a sender
    // that trickles a byte each second is still cut off after five seconds.
    deadline->start(kHandOverServeLimit);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Data may arrive in pieces, so the text read so far is shared across calls of the lambda and
    // lives as long as the connection does.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        if (buffer->size() > kMaxHandOverBytes) {
            socket->abort();
            return;
        }
        // The list ends with an empty line.
        const qsizetype end = buffer->startsWith('\n') ? 0 : buffer->indexOf("\n\n");
        // The end has not arrived yet; what was read stays in the buffer for the next readyRead.
        if (end < 0)
            return;
        // Example: "a:1\nb:2\n\n" has its end at 7, and the seven bytes before it split into two
        // links. A lone "\n" has its end at 0 and gives one empty line, which isHandOverLink
        // drops.
        QStringList links;
        for (const QByteArray &line : buffer->left(end).split('\n')) {
            const QString text = QString::fromUtf8(line);
            if (isHandOverLink(text))
                links << text;
        }
        // Anything received after the empty line is dropped along with the list.
        buffer->clear();
        // Answered and flushed before the signals, so the sender does not wait for what their
        // receivers do. The acknowledgement is sent even when no line was a usable link.
        socket->write(kHandOverAck.data(), kHandOverAck.size());
        socket->flush();
        // A list without usable links counts as a plain second start, which asks for the window
        // instead.
        if (!links.isEmpty())
            emit linksReceived(links);
        else
            emit activationRequested();
    });
}

// Has two phases under one limit: connect, retrying while the other copy is not listening yet,
// then send and wait for the reply. The parameters are values because they must survive the
// suspensions. Failed ownership checks end it at once with their own code; running out of time
// gives "not_taken".
QCoro::Task<Result<void>> SingleInstanceLock::handOver(QString homeDir, QStringList links,
                                                       std::chrono::milliseconds limit, std::optional<uint> trustedUid)
{
    // trustedUid changes only whose directory, socket and process are accepted; the endpoint still
    // comes from the current user.
    const uint trusted = trustedUid.value_or(currentUserId());
    QElapsedTimer clock;
    clock.start();
    // Can turn negative once the limit has passed, so the users below compare with zero or clamp
    // it.
    auto remaining = [&clock, limit] { return limit - std::chrono::milliseconds(clock.elapsed()); };
    const auto notTaken = [] {
        return Result<void>::error(QStringLiteral("Quorvel is already running but did not take the link"),
                                   QStringLiteral("not_taken"));
    };

    QLocalSocket socket;
    for (;;) {
        if (remaining() <= 0ms)
            co_return notTaken();
        // Checked on every attempt: the running copy may create them now.
        // What exists must be ours; only what is missing is waited for.
        const HandOverEndpoint endpoint = handOverEndpoint(homeDir, currentUserId());
        // exists() follows links and is false for a dangling one. The isSymLink test makes such a
        // link count as present, so it is checked instead of waited for.
        bool present = QFileInfo(endpoint.dir).exists() || QFileInfo(endpoint.dir).isSymLink();
        if (present) {
            if (Result<void> dir = checkPrivateDir(endpoint.dir, trusted); !dir.isSuccess())
                co_return Result<void>::error(QStringLiteral("Refused to hand the link over: ") + dir.message, dir.code);
            const Result<void> owner = checkSocketOwner(endpoint.socket, trusted);
            // A missing socket only means that the other copy is not listening yet, so it leads to
            // another attempt; any other complaint is final.
            if (!owner.isSuccess() && owner.code != u"no_socket")
                co_return Result<void>::error(QStringLiteral("Refused to hand the link over: ") + owner.message, owner.code);
            present = owner.isSuccess();
        }
        if (present) {
            socket.connectToServer(endpoint.socket);
            // The connection may already be settled when connectToServer returns, so the state is
            // tested before each wait, and each wait gets only the time still left.
            while (socket.state() == QLocalSocket::ConnectingState && remaining() > 0ms) {
                auto change = waitForSignal(&socket, &QLocalSocket::stateChanged, remaining());
                co_await std::move(change);
            }
            if (socket.state() == QLocalSocket::ConnectedState)
                break;
            // Returns the socket to its unconnected state, so the next round can connect anew.
            socket.abort();
        }
        // The running copy may hold the lock but not listen yet.
        QTimer pause;
        pause.setSingleShot(true);
        // Waits 50 ms, or what is left if that is less: 20 ms left means a 20 ms pause. With
        // nothing left it waits 1 ms, and the head of the loop then gives up.
        pause.start(std::min<std::chrono::milliseconds>(50ms, std::max(remaining(), 1ms)));
        co_await pause;
    }
    // The socket file could have been swapped after the checks above; the
    // process that accepted the connection is what counts.
    if (Result<void> peer = checkPeer(socket.socketDescriptor(), trusted); !peer.isSuccess()) {
        socket.abort();
        co_return Result<void>::error(QStringLiteral("Refused to hand the link over: ") + peer.message, peer.code);
    }

    // A running copy that refuses us closes the connection without a word;
    // the wait for its answer must end then, not at the limit.
    connect(&socket, &QLocalSocket::disconnected, &socket, &QLocalSocket::readyRead);

    QByteArray payload;
    for (const QString &link : std::as_const(links))
        if (isHandOverLink(link))
            payload += link.toUtf8() + '\n';
    // The empty line that ends the list. Two links give "a:1\nb:2\n\n"; with no link left after
    // the filter, the payload is a lone "\n", which the receiver takes as a request for the
    // window.
    payload += '\n';
    socket.write(payload);

    QByteArray reply;
    while (!reply.contains('\n')) {
        // Bytes are read before the connection state is tested, so a reply followed at once by a
        // close still counts.
        if (socket.bytesAvailable()) {
            reply += socket.readAll();
            continue;
        }
        if (remaining() <= 0ms || socket.state() != QLocalSocket::ConnectedState)
            co_return notTaken();
        auto arrival = waitForSignal(&socket, &QLocalSocket::readyRead, remaining());
        co_await std::move(arrival);
    }
    socket.disconnectFromServer();
    if (!reply.startsWith(kHandOverAck))
        co_return notTaken();
    co_return Result<void>::success();
}

// ---- render pause ------------------------------------------------------------

RenderPauseController &RenderPauseController::instance()
{
    static RenderPauseController controller;
    return controller;
}

void RenderPauseController::pauseRender()
{
    if (m_paused)
        return;
    m_paused = true;
    AppLogger::instance().log(QStringLiteral("pause"));
}

// Undoes a pause whether it has happened or is still waiting, so it may be called at any time,
// paused or not.
void RenderPauseController::resumeRender()
{
    // Cancelled ahead of the m_paused test: a pause still waiting has not set the flag, and the
    // early return would leave it to take effect on a window already in use.
    Throttler::instance().cancel(FunctionTag::renderPause);
    if (!m_paused)
        return;
    m_paused = false;
    if (m_window)
        m_window->requestUpdate();
    AppLogger::instance().log(QStringLiteral("resume"));
}

void RenderPauseController::debounceRenderPause()
{
    // The tag must be the one resumeRender cancels; with another, a waiting pause could not be
    // called off.
    throttleCall(FunctionTag::renderPause, [this] { pauseRender(); }, 5s);
}

// ---- window ------------------------------------------------------------------

WindowManager::WindowManager(QWindow *window, QObject *parent)
    : QObject(parent), m_window(window), m_onScreen(std::make_shared<OneShot>())
{
    if (!window)
        return;
    // Expose and Close arrive as events, not as signals, so they have to be caught in eventFilter.
    window->installEventFilter(this);
    RenderPauseController::instance().setWindow(window);
    // activeChanged also fires when the window loses activity; only the gain is passed on.
    connect(window, &QWindow::activeChanged, this, [this] {
        if (m_window && m_window->isActive())
            emit focused();
    });
    // Leaving the minimized state counts as restored whatever comes next: minimized to maximized
    // emits it, normal to maximized does not.
    connect(window, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        if (state == Qt::WindowMinimized) {
            m_wasMinimized = true;
            emit minimized();
        } else if (m_wasMinimized) {
            m_wasMinimized = false;
            emit restored();
        }
    });
    // A Qt Quick window clears with its `color`; the window system's own
    // background follows it, so what shows before a frame is drawn (at the
    // first show, in a band a resize uncovers) is the same colour.
    const int colorIndex = window->metaObject()->indexOfProperty("color");
    // A plain QWindow has no such property; the index is then -1 and no colour is followed.
    if (colorIndex >= 0) {
        const QMetaProperty color = window->metaObject()->property(colorIndex);
        // Looked up by name at run time, so followWindowColor must stay known to the meta-object
        // under exactly this signature. After a rename the connection would just not be made,
        // without a compile error.
        const int follow = metaObject()->indexOfMethod("followWindowColor()");
        if (color.hasNotifySignal() && follow >= 0)
            connect(window, color.notifySignal(), this, metaObject()->method(follow));
    }
    // Each signal carries the whole rectangle as it is at that moment. A resize that changes both
    // width and height emits resized twice, and a diagonal move does the same with moved.
    const auto emitResized = [this] { emit resized(bounds()); };
    const auto emitMoved = [this] { emit moved(bounds()); };
    connect(window, &QWindow::widthChanged, this, emitResized);
    connect(window, &QWindow::heightChanged, this, emitResized);
    connect(window, &QWindow::xChanged, this, emitMoved);
    connect(window, &QWindow::yChanged, this, emitMoved);
}

WindowManager::~WindowManager()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void WindowManager::prepare(const WindowProps &stored)
{
    if (!m_window)
        return;
    // Both stored sides must be positive, or the default size is used as a whole; a width of 900
    // with a height of 0 does not keep the 900.
    const QSize size = stored.width > 0 && stored.height > 0 ? QSize(qRound(stored.width), qRound(stored.height))
                                                             : mainWindowDefaultSize;
    m_window->setMinimumSize(mainWindowMinimumSize);
    m_window->resize(size);
    m_window->setFlag(Qt::WindowMaximizeButtonHint, true);
    // From here on eventFilter turns a close into closeRequested, and the window stays until the
    // application decides.
    m_preventClose = true;
}

void WindowManager::showWindow()
{
    if (!m_window)
        return;
    // Also calls off a pause left waiting by a recent hide or minimize, which would otherwise
    // reach the window after it is back.
    RenderPauseController::instance().resumeRender();
    if (m_window->windowStates() & Qt::WindowMinimized)
        restore();
    // Without a handle there is no native window yet, so this is the first show. Later colour
    // changes arrive through followWindowColor.
    if (!m_window->handle())
        paintNativeBackground();
    m_window->show();
    // show() does nothing for a window that is already visible but covered, so it is also raised
    // and asked to become active.
    m_window->raise();
    m_window->requestActivate();
}

void WindowManager::paintNativeBackground()
{
    // A window without a "color" property yields an invalid colour, and the native background is
    // then left alone.
    const QColor color = m_window ? m_window->property("color").value<QColor>() : QColor();
    if (color.isValid())
        setNativeBackground(m_window, color);
}

void WindowManager::followWindowColor()
{
    // The native window is made at the first show, with the colour of then;
    // a change before it waits for it.
    if (m_window && m_window->handle())
        paintNativeBackground();
}

void WindowManager::hideWindow()
{
    RenderPauseController::instance().debounceRenderPause();
    if (m_window)
        m_window->hide();
}

// The resulting state change also emits minimized, whose handler in WindowEventsHost asks for the
// render pause again under the same tag.
void WindowManager::minimizeWindow()
{
    if (!m_window)
        return;
    RenderPauseController::instance().debounceRenderPause();
    m_window->showMinimized();
}

bool WindowManager::isVisible() const { return m_window && m_window->isVisible(); }

bool WindowManager::isMinimized() const { return m_window && (m_window->windowStates() & Qt::WindowMinimized); }

bool WindowManager::isMaximized() const { return m_window && (m_window->windowStates() & Qt::WindowMaximized); }

void WindowManager::maximize()
{
    // Only the two bits named here change, so other states such as full screen are kept. Minimized
    // is dropped because the window would otherwise stay out of sight.
    if (m_window)
        m_window->setWindowStates((m_window->windowStates() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

void WindowManager::unmaximize()
{
    if (m_window)
        m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMaximized);
}

// Clears the minimized bit alone, so a window that was maximized before comes back maximized.
void WindowManager::restore()
{
    if (m_window)
        m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
}

bool WindowManager::isAlwaysOnTop() const { return m_window && (m_window->flags() & Qt::WindowStaysOnTopHint); }

QRect WindowManager::bounds() const { return m_window ? m_window->geometry() : QRect(); }

void WindowManager::startDragging()
{
    // The window system carries out the drag; positions that the window reports meanwhile come
    // back as moved.
    if (m_window)
        m_window->startSystemMove();
}

// The outcome of the wait is not passed on, so a caller cannot tell the first exposure from the
// limit running out.
QCoro::Task<> WindowManager::whenFirstOnScreen(std::chrono::milliseconds limit)
{
    auto arrived = OneShot::wait(m_onScreen, limit);
    co_await std::move(arrived);
}

// Runs the job from the event loop, not within this call, on both paths. Destroying the manager
// first drops the job, as the timers and connections belong to it.
void WindowManager::afterNextFrame(std::function<void()> job)
{
    // Qt Quick's window says when a frame is on the screen (from its render
    // thread); a plain window has no such signal.
    const int swapped = m_window ? m_window->metaObject()->indexOfSignal("frameSwapped()") : -1;
    // A window that is not exposed may draw no frame at all, so the job just goes to the next turn
    // of the event loop.
    if (swapped < 0 || !m_window->isExposed()) {
        QTimer::singleShot(0, this, std::move(job));
        return;
    }
    // Whichever comes first, the frame or the limit, runs the job, once.
    auto *frame = new QTimer(this);
    auto *limit = new QTimer(this);
    frame->setSingleShot(true);
    // A zero interval: once a frame starts this timer, the job follows on the next turn of this
    // thread's event loop.
    frame->setInterval(0);
    limit->setSingleShot(true);
    limit->setInterval(500);
    // Stopping both timers keeps the other one from firing later. They are deleted later, not
    // here, because this runs inside the timeout of one of them.
    auto run = [frame, limit, job = std::move(job)]() mutable {
        frame->stop();
        limit->stop();
        frame->deleteLater();
        limit->deleteLater();
        if (job)
            std::exchange(job, nullptr)();
    };
    // Shared, not copied: with a copy for each connection, each would hold its own job, and
    // emptying one would not empty the other.
    auto shared = std::make_shared<decltype(run)>(std::move(run));
    connect(frame, &QTimer::timeout, this, [shared] { (*shared)(); });
    connect(limit, &QTimer::timeout, this, [shared] { (*shared)(); });
    // Connected through meta-methods because QWindow itself declares no frameSwapped. The queued
    // connection brings the start to the timer's own thread, where a QTimer must be started, and
    // the single shot ends the connection after one frame.
    connect(m_window, m_window->metaObject()->method(swapped), frame,
            frame->metaObject()->method(frame->metaObject()->indexOfSlot("start()")),
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    limit->start();
    // A frame even when nothing else changed.
    if (!QMetaObject::invokeMethod(m_window, "update"))
        m_window->requestUpdate();
}

QCoro::Task<> WindowManager::whenOnScreen(std::chrono::milliseconds limit)
{
    // A hidden window may not be exposed at all, and waiting for it would only use up the limit.
    if (!m_window || !m_window->isVisible())
        co_return;
    auto arrived = whenFirstOnScreen(limit);
    co_await std::move(arrived);
}

bool WindowManager::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed here and still goes on to the window. Exposures after the first
    // has been recorded change nothing.
    if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed() && !m_onScreen->isComplete()) {
        // The filter sees the event before the window does: completed on
        // the next turn, after the window has drawn for it.
        QMetaObject::invokeMethod(this, [shot = m_onScreen] { shot->complete(); }, Qt::QueuedConnection);
    }
    if (watched == m_window && event->type() == QEvent::Close && m_preventClose) {
        // Ignoring the event tells Qt that the close was refused, and returning true keeps it from
        // the window's own handler.
        event->ignore();
        emit closeRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// Reads, changes and writes back the stored properties in one synchronous step. Nothing happens
// unless both hooks are set, and an unchanged result is not written.
void updateWindowProps(const WindowEventHooks &hooks, const std::function<WindowProps(WindowProps)> &update)
{
    if (!hooks.windowProps || !hooks.setWindowProps)
        return;
    const WindowProps current = hooks.windowProps();
    const WindowProps next = update(current);
    if (next != current)
        hooks.setWindowProps(next);
}

WindowEventsHost::WindowEventsHost(WindowManager *manager, WindowEventHooks hooks, QObject *parent)
    : QObject(parent), m_manager(manager), m_hooks(std::move(hooks))
{
    if (!manager)
        return;
    connect(manager, &WindowManager::closeRequested, this, [this] {
        if (m_hooks.handleClose)
            m_hooks.handleClose();
    });
    connect(manager, &WindowManager::focused, this, [] {
        AppLogger::instance().log(QStringLiteral("focus"));
        RenderPauseController::instance().resumeRender();
    });
    connect(manager, &WindowManager::restored, this, [] {
        AppLogger::instance().log(QStringLiteral("restore"));
        RenderPauseController::instance().resumeRender();
    });
    connect(manager, &WindowManager::minimized, this, [this] {
        if (m_hooks.savePreferencesDebounced)
            m_hooks.savePreferencesDebounced();
        AppLogger::instance().log(QStringLiteral("minimize"));
        RenderPauseController::instance().debounceRenderPause();
    });
    // Touches only width and height, while the moved handler touches only top and left, so neither
    // overwrites what the other stored. Capturing the rectangle by reference works because the
    // update runs before updateWindowProps returns.
    connect(manager, &WindowManager::resized, this, [this](const QRect &b) {
        updateWindowProps(m_hooks, [&b](WindowProps p) {
            p.width = b.width();
            p.height = b.height();
            return p;
        });
    });
    connect(manager, &WindowManager::moved, this, [this](const QRect &b) {
        updateWindowProps(m_hooks, [&b](WindowProps p) {
            p.top = b.y();
            p.left = b.x();
            return p;
        });
    });
}

// ---- "window_ext" --------------------------------------------------------------

WindowExt &WindowExt::instance()
{
    static WindowExt ext;
    return ext;
}

void WindowExt::install(ChannelRegistry &registry)
{
    // The handler keeps a pointer to this object, so the object must live as long as the
    // registration does.
    registry.setMethodHandler(QString::fromLatin1(kWindowExtChannel),
                              [this](QString method, QVariant arguments) { return windowExtHandler(method, arguments); });
}

// Null and repeated listeners are ignored, so each one is called once per message. The list does
// not own them: a listener has to be removed before it is destroyed.
void WindowExt::addListener(WindowExtListener *listener)
{
    if (listener && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void WindowExt::removeListener(WindowExtListener *listener) { std::erase(m_listeners, listener); }

// Methods other than the two named below reach no listener and still get the same empty answer.
// The arguments are not used.
QCoro::Task<QVariant> WindowExt::windowExtHandler(QString method, QVariant)
{
    // A listener may remove itself (or another) while it runs.
    const std::vector<WindowExtListener *> listeners = m_listeners;
    for (WindowExtListener *listener : listeners) {
        // Looked up again in the live list, so a listener removed earlier in this round, and
        // perhaps already deleted, is not called. One added during the round waits for the next
        // message.
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
            continue;
        if (method == u"shouldTerminate")
            listener->onShouldTerminate();
        else if (method == u"taskbarCreated")
            listener->onTaskbarCreated();
    }
    co_return QVariant();
}

} // namespace qv
