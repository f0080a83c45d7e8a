#include "core/core_transport.h"

#include "core/arrival_queue.h"
#include "core/core_text.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/off_thread.h"
#include "model/one_shot.h"
#include "model/utils.h"
#include "platform/helper_client.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroProcess>
#include <QDir>
#include <QStringDecoder>
#include <QTimerEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace qv {

namespace {
void transportLog(const QString &text, LogLevel level) { AppLogger::instance().log(text, level); }

// Whether a text from the core is decoded on a worker: 51,200 UTF-16 units
// or more once decoded.
bool decodeOnWorker(const QByteArray &utf8)
{
    // A character of one to four bytes takes one or two units, so the count
    // lies between a third of the bytes and all of them; only in between are
    // the units counted (for a reply of megabytes that walk alone would cost
    // the UI thread milliseconds).
    if (utf8.size() < kWorkerDecodeThreshold)
        return false;
    if (utf8.size() / 3 >= kWorkerDecodeThreshold)
        return true;
    qsizetype n = 0;
    for (const char c : utf8) {
        const auto b = quint8(c);
        if ((b & 0xC0) != 0x80)
            ++n;
        if (b >= 0xF0)
            ++n; // a surrogate pair
    }
    return n >= kWorkerDecodeThreshold;
}

Json parseCoreJson(const QByteArray &utf8) { return parseJson(utf8); }

// Most replies (every delay result) carry a plain value and are read
// directly; any other is parsed whole, its data taken out of the parsed text,
// not copied: for a list of thousands of connections it is megabytes.
ActionResult takeActionResult(const QByteArray &utf8)
{
    if (auto plain = readPlainReply(utf8))
        return std::move(*plain);
    Json json = parseJson(utf8);
    Json data;
    if (json.is_object())
        if (const auto it = json.find("data"); it != json.end())
            data = std::exchange(*it, nullptr);
    ActionResult result = fromJson<ActionResult>(json);
    result.data = std::move(data);
    return result;
}

// How a child ended: its exit status, or the signal that ended it.
QString coreEndText(int code, QProcess::ExitStatus status)
{
    if (status == QProcess::CrashExit)
        return QStringLiteral("Core process ended by signal %1 (%2)").arg(code).arg(QString::fromLocal8Bit(::strsignal(code)));
    return QStringLiteral("Core process exited with status %1").arg(code);
}

void logDropped(const QString &why)
{
    transportLog(QStringLiteral("Failed to parse transport data: ") + why, LogLevel::error);
}
} // namespace

QCoro::Task<Json> decodeCoreJson(QByteArray utf8)
{
    if (!decodeOnWorker(utf8))
        co_return parseCoreJson(utf8);
    auto decoding = runOffThread([utf8 = std::move(utf8)] { return parseCoreJson(utf8); });
    co_return co_await std::move(decoding);
}

QCoro::Task<ActionResult> decodeCoreReply(QByteArray utf8)
{
    if (!decodeOnWorker(utf8))
        co_return takeActionResult(utf8);
    auto decoding = runOffThread([utf8 = std::move(utf8)] { return takeActionResult(utf8); });
    co_return co_await std::move(decoding);
}

CoreEnvironment CoreEnvironment::besideApplication()
{
    CoreEnvironment env;
    const QString dir = QCoreApplication::applicationDirPath();
    env.corePath = QDir(dir).filePath(QStringLiteral("QuorvelCore"));
    env.assetsDir = QDir(dir).filePath(QStringLiteral("assets"));
    return env;
}

DesktopCoreTransport::DesktopCoreTransport(CoreEnvironment env, ChannelRegistry &registry, CoreEventHub &hub,
                                           QObject *parent)
    : QObject(parent), m_env(std::move(env)), m_registry(registry), m_hub(hub), m_ipc(new CoreIpcClient(registry, this)),
      m_arrivals(std::make_unique<ArrivalQueue>())
{
    transportInit();
}

DesktopCoreTransport::~DesktopCoreTransport()
{
    killProcessNow();
}

QCoro::Task<> DesktopCoreTransport::transportInit()
{
    // Requests in flight to a core that has gone will never be answered.
    m_ipc->setDisconnectCallback([this] { failPendingAfterArrivals(/*coreDone=*/true); });
    m_ipc->setMessageHandler([this](QByteArray bytes) { receiveCoreText(std::move(bytes)); });
    try {
        co_await m_ipc->startIpcServer();
    } catch (const std::exception &) {
        // Logged by the channel; requests will wait for a connection that never comes.
    }
}

void DesktopCoreTransport::emitCoreDone() { m_hub.addEvent(CoreEvent::coreDone()); }

QCoro::Task<QString> DesktopCoreTransport::queryTunStatus()
{
    auto call = m_registry.invoke(QString::fromLatin1(kAppleChannel), QStringLiteral("tunStatus"));
    // No answer in time: the helper cannot be used, the child path runs.
    auto bounded = awaitWithTimeout(std::move(call), std::chrono::seconds(10));
    const std::optional<QVariant> answer = co_await std::move(bounded);
    co_return !answer || answer->isNull() ? QStringLiteral("unavailable") : answer->toString();
}

QCoro::Task<bool> DesktopCoreTransport::isHelperCoreEnabled() { co_return (co_await queryTunStatus()) == u"enabled"; }

QCoro::Task<> DesktopCoreTransport::transportStart()
{
    auto guard = co_await m_lifecycle.acquire();
    co_await startLocked();
}

QCoro::Task<bool> DesktopCoreTransport::transportStop()
{
    auto guard = co_await m_lifecycle.acquire();
    co_return co_await stopLocked();
}

QCoro::Task<bool> DesktopCoreTransport::transportShutdown()
{
    {
        auto guard = co_await m_lifecycle.acquire();
        co_await stopLocked();
    }
    co_await m_ipc->ipcDispose();
    co_return true;
}

QString DesktopCoreTransport::coreHomeDir() const
{
    if (!m_helperHome.isEmpty())
        return m_helperHome;
    return m_env.homeDir ? m_env.homeDir() : QString();
}

QCoro::Task<> DesktopCoreTransport::waitCoreConnected()
{
    auto waiting1 = OneShot::wait(m_ipc->connectedSignal(), kConnectWait);
    if (!co_await std::move(waiting1))
        throw AppError(QStringLiteral("core_connection_failed"), Messages::text(QStringLiteral("desktopCoreConnectionFailed")));
}

QCoro::Task<> DesktopCoreTransport::startLocked()
{
    QPointer<DesktopCoreTransport> self(this);
    if (m_process)
        co_await stopLocked();
    const QString status = co_await queryTunStatus();
    if (!self)
        co_return;
    // The helper's one core is another user's already: no start is tried.
    m_helperHeldElsewhere = status == QLatin1String(kTunStatusInUse);
    if (status == u"enabled") {
        m_ipc->ipcAttachHelper();
        std::optional<QVariant> started;
        try {
            auto call = m_registry.invoke(QString::fromLatin1(kAppleChannel), QStringLiteral("tunStartCore"));
            auto bounded = awaitWithTimeout(std::move(call), std::chrono::seconds(10));
            started = co_await std::move(bounded);
            if (!started)
                throw AppError(QStringLiteral("timeout"), msg::helperCoreNotStarted());
        } catch (const ChannelError &e) {
            // The helper runs one core, and another user's program holds it:
            // that must not leave this user without a proxy, so the core runs
            // as our own child (without TUN, which needs the helper).
            if (e.code() != QLatin1String(kHelperInUse))
                throw;
            m_helperHeldElsewhere = true;
        }
        if (!self)
            co_return;
        if (!m_helperHeldElsewhere) {
            m_helperHome = started->toString();
            co_await waitCoreConnected();
            co_return;
        }
    }
    if (m_helperHeldElsewhere)
        transportLog(QStringLiteral("The privileged helper runs another user's core; the core runs as our own process"),
                     LogLevel::info);
    m_helperHome.clear();

    auto *process = new QProcess(this);
    process->setProgram(m_env.corePath);
    process->setArguments({QStringLiteral("--stdio")});
    // The core's answers come through a pipe of our own, whose end is seen
    // while the core still runs.
    auto *output = new ChildOutput(process);
    if (!output->isValid()) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        process->deleteLater();
        transportLog(QStringLiteral("Failed to start core process: ") + error, LogLevel::error);
        emitCoreDone();
        throw AppError(QStringLiteral("core_start_failed"), error);
    }
    process->setStandardOutputFile(QProcess::nullDevice());
    const int outputSide = output->childSide();
    process->setChildProcessModifier([outputSide] {
#ifdef Q_OS_LINUX
        // The core must never outlive the client, even when the client is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        ::dup2(outputSide, STDOUT_FILENO);
    });
    process->start(QIODevice::ReadWrite);
    output->closeChildSide();
    auto startWait = qCoro(process).waitForStarted(std::chrono::seconds(10));
    const bool started = co_await std::move(startWait);
    if (!self)
        co_return;
    if (!started) {
        const QString error = process->errorString();
        process->deleteLater();
        transportLog(QStringLiteral("Failed to start core process: ") + error, LogLevel::error);
        emitCoreDone();
        throw AppError(QStringLiteral("core_start_failed"), error);
    }
    m_process = process;
    // Every end of the core is in the log with its cause. An end nobody asked
    // for is an error the user may need to report; a stop logs its own
    // (terminateCoreProcess), since it drops this connection as soon as the
    // child's state turns to not running, just before this signal.
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
        if (m_process == process)
            transportLog(coreEndText(code, status) + QStringLiteral(" unexpectedly"), LogLevel::error);
    });
    m_ipc->ipcAttachStdio(process, output);
    // The core's own complaints belong in the application's log (and so on
    // the logs page), as they are. One decoder per child keeps a character
    // split across two reads whole.
    // One log line per line the core wrote: a read can hold several lines or
    // end inside one, and the line's own end is not part of what it says.
    auto decoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
    auto pending = std::make_shared<QString>();
    const auto logLines = [pending](bool all) {
        qsizetype start = 0;
        for (qsizetype end = pending->indexOf(u'\n'); end >= 0; end = pending->indexOf(u'\n', start)) {
            const QString line = pending->mid(start, end - start).trimmed();
            if (!line.isEmpty())
                transportLog(line, LogLevel::warning);
            start = end + 1;
        }
        pending->remove(0, start);
        if (all && !pending->trimmed().isEmpty())
            transportLog(pending->trimmed(), LogLevel::warning);
        if (all)
            pending->clear();
    };
    connect(process, &QProcess::readyReadStandardError, this, [process, decoder, pending, logLines] {
        pending->append(decoder->decode(process->readAllStandardError()));
        logLines(false);
    });
    connect(process, &QProcess::finished, this, [logLines] { logLines(true); });
    co_await waitCoreConnected();
}

QCoro::Task<bool> DesktopCoreTransport::stopLocked()
{
    QPointer<DesktopCoreTransport> self(this);
    m_ipc->ipcReset();
    bool helperStopped = false;
    try {
        auto call = m_registry.invoke(QString::fromLatin1(kAppleChannel), QStringLiteral("tunStopCore"));
        auto bounded = awaitWithTimeout(std::move(call), std::chrono::seconds(5));
        const auto answered = co_await std::move(bounded);
        helperStopped = answered.has_value();
        if (!answered)
            transportLog(QStringLiteral("macOS helper stop failed: timed out"), LogLevel::warning);
    } catch (const std::exception &e) {
        transportLog(QStringLiteral("macOS helper stop failed: ") + QString::fromUtf8(e.what()), LogLevel::warning);
    }
    if (!self)
        co_return false;
    QProcess *process = std::exchange(m_process, nullptr);
    bool result = helperStopped;
    if (process) {
        const bool terminated = co_await terminateCoreProcess(process);
        result = terminated && helperStopped;
    }
    if (!self)
        co_return result;
    m_ipc->renewConnectedSignal();
    failPendingAfterArrivals(/*coreDone=*/false);
    co_return result;
}

QCoro::Task<bool> DesktopCoreTransport::terminateCoreProcess(QProcess *process)
{
    QPointer<QProcess> p(process);
    m_terminating = process;
    bool exited = process->state() == QProcess::NotRunning;
    if (!exited) {
        process->terminate();
        auto termWait = qCoro(process).waitForFinished(std::chrono::seconds(2));
        exited = co_await std::move(termWait);
        if (!exited && p && p->state() != QProcess::NotRunning) {
            p->kill();
            auto killWait = qCoro(p.data()).waitForFinished(std::chrono::seconds(2));
            exited = co_await std::move(killWait);
        }
        if (p && p->state() == QProcess::NotRunning)
            exited = true;
    }
    if (p) {
        if (p->state() == QProcess::NotRunning)
            transportLog(coreEndText(p->exitCode(), p->exitStatus()) + QStringLiteral(" after it was asked to stop"),
                         LogLevel::info);
        p->disconnect(this);
        p->deleteLater();
    }
    co_return exited;
}

void DesktopCoreTransport::killProcessNow()
{
    // A stop in progress waits for this child to end; SIGKILL ends that wait.
    if (m_terminating && m_terminating->state() != QProcess::NotRunning)
        m_terminating->kill();
    if (!m_process)
        return;
    QProcess *process = std::exchange(m_process, nullptr);
    m_ipc->ipcReset();
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(500); // the process is gone after SIGKILL; this only reaps it
    }
    process->deleteLater();
}

qsizetype DesktopCoreTransport::liveTimerCount() const
{
    return m_pendingByTimer.size();
}

QCoro::Task<std::optional<ActionResult>> DesktopCoreTransport::coreInvoke(ActionMethod method, Json data,
                                                                          std::optional<std::chrono::milliseconds> timeout)
{
    // Connected already (nearly always): no wait, no coroutine for it; a
    // group's delay test sends hundreds of requests.
    if (!m_ipc->isConnected()) {
        QPointer<DesktopCoreTransport> self(this);
        auto waiting2 = OneShot::wait(m_ipc->connectedSignal(), kConnectWait);
        if (!co_await std::move(waiting2)) {
            transportLog(QStringLiteral("Invoke pre ") + enumName(method) + QStringLiteral(" timeout not connected"), LogLevel::error);
            co_return std::nullopt;
        }
        if (!self)
            co_return std::nullopt;
    }
    co_return co_await transportInvoke(method, std::move(data), timeout.value_or(kDefaultRequestLimit));
}

void DesktopCoreTransport::coreSend(ActionMethod method, Json data)
{
    transportInvoke(method, std::move(data), kDefaultRequestLimit);
}

QCoro::Task<std::optional<ActionResult>> DesktopCoreTransport::transportInvoke(ActionMethod method, Json data,
                                                                               std::chrono::milliseconds limit)
{
    QPointer<DesktopCoreTransport> self(this);
    const QString id = enumName(method) + u'#' + randomIdText();
    auto pending = std::make_shared<Pending>();
    // A timer of the transport's own rather than a timer object per request:
    // a delay test of a large group sends hundreds.
    pending->timerId = startTimer(limit);
    m_pendingByTimer.insert(pending->timerId, id);
    m_pending.insert(id, pending);

    const QByteArray text = writeRequest(method, data, id);
    bool connected = m_ipc->isConnected();
    if (!connected) {
        auto waiting3 = OneShot::wait(m_ipc->connectedSignal(), limit);
        connected = co_await std::move(waiting3);
    }
    if (connected && self && !pending->done->isComplete() && !m_ipc->ipcSend(text)) {
        // Refused before it was sent ("core_unavailable" in the log): the
        // core never sees it and runs on; the caller hears it at once.
        finishPending(id, ActionResult{method, Json(Messages::text(QStringLiteral("desktopCoreResponseFailed")).toStdString()),
                                       id, ResultType::error});
    }
    auto waiting4 = OneShot::wait(pending->done);
    co_await std::move(waiting4);
    co_return std::move(pending->value);
}

void DesktopCoreTransport::finishPending(const QString &id, std::optional<ActionResult> value)
{
    const auto pending = m_pending.take(id);
    if (!pending || pending->done->isComplete())
        return;
    if (pending->timerId) {
        // The reply came: its timer goes too, so a busy ticker leaves no timers behind.
        killTimer(pending->timerId);
        m_pendingByTimer.remove(pending->timerId);
        pending->timerId = 0;
    }
    pending->value = std::move(value);
    pending->done->complete();
}

void DesktopCoreTransport::timerEvent(QTimerEvent *event)
{
    const auto request = m_pendingByTimer.constFind(event->timerId());
    if (request == m_pendingByTimer.constEnd()) {
        QObject::timerEvent(event);
        return;
    }
    const QString id = *request; // finishing drops the entry
    finishPending(id, std::nullopt); // the request's time is up
}

void DesktopCoreTransport::failPendingAfterArrivals(bool coreDone)
{
    // Only the requests waiting now: one sent after this point is not this end's.
    const QStringList waiting = m_pending.keys();
    m_arrivals->push([this, waiting, coreDone] {
        // A failed request resumes its caller at once, which may end this transport.
        QPointer<DesktopCoreTransport> self(this);
        for (const auto &id : waiting) {
            if (!self)
                return;
            finishPending(id, std::nullopt);
        }
        if (self && coreDone)
            emitCoreDone();
    });
}

QCoro::Task<> DesktopCoreTransport::receiveCoreText(QByteArray utf8)
{
    QPointer<DesktopCoreTransport> self(this);
    const ArrivalQueue::Ticket ticket = m_arrivals->reserve();
    ArrivalQueue::Effect effect;
    try {
        auto decoding = decodeCoreReply(std::move(utf8));
        // Held by pointer: the effect is copyable, the reply (megabytes of
        // connections) is moved along from here to its requester, never copied.
        auto result = std::make_shared<ActionResult>(co_await std::move(decoding));
        effect = [this, result] { routeActionResult(std::move(*result)); };
    } catch (const std::exception &e) {
        effect = [error = QString::fromUtf8(e.what())] { logDropped(error); };
    } catch (...) {
        effect = [] { logDropped(QStringLiteral("unknown failure")); };
    }
    // Every place is filled, or the texts behind it would wait for ever.
    if (self)
        m_arrivals->fill(ticket, std::move(effect));
}

void DesktopCoreTransport::routeActionResult(ActionResult &&result)
{
    if (!result.id)
        return;
    if (result.id->isEmpty()) {
        try {
            m_hub.addEvent(fromJson<CoreEvent>(result.data));
        } catch (const std::exception &e) {
            logDropped(QString::fromUtf8(e.what()));
        }
        return;
    }
    const QString id = *result.id;
    finishPending(id, std::move(result));
}

} // namespace qv
