#include "core/core_ipc_client.h"

#include "model/utils.h"

#include <QCoro/QCoroTimer>

#include <csignal>

namespace qv {

namespace {
void ipcLog(const QString &text, LogLevel level) { AppLogger::instance().log(text, level); }
} // namespace

CoreIpcClient::CoreIpcClient(ChannelRegistry &registry, QObject *parent) : QObject(parent), m_registry(registry) {}

CoreIpcClient::~CoreIpcClient()
{
    QObject::disconnect(m_eventConnection);
    QObject::disconnect(m_eventErrorConnection);
    for (const auto &c : std::as_const(m_stdoutConnections))
        QObject::disconnect(c);
}

QCoro::Task<> CoreIpcClient::startIpcServer()
{
    try {
        m_events = m_registry.eventChannel(QString::fromLatin1(kCoreEventsChannel));
        m_eventConnection = connect(m_events, &EventChannel::event, this, &CoreIpcClient::handleEventFrame);
        m_eventErrorConnection = connect(m_events, &EventChannel::error, this, [](const QString &code, const QString &msg) {
            ipcLog(QStringLiteral("IPC error: ") + code + u' ' + msg, LogLevel::error);
        });
        m_events->listen();
    } catch (const std::exception &e) {
        ipcLog(QStringLiteral("Failed to start IPC server: ") + QString::fromUtf8(e.what()), LogLevel::error);
        throw;
    }
    auto waiting1 = OneShot::wait(m_ready);
    co_await std::move(waiting1);
}

void CoreIpcClient::handleEventFrame(const QVariant &value)
{
    const QByteArray frame = value.toByteArray();
    if (frame.isEmpty())
        return;
    const quint8 type = quint8(frame.at(0));
    switch (type) {
    case 0:
        ipcLog(QStringLiteral("IPC Ready"), LogLevel::info);
        m_ready->complete();
        break;
    case 1:
        ipcLog(QStringLiteral("IPC Connected"), LogLevel::info);
        m_connected->complete();
        break;
    case 2:
        ipcLog(QStringLiteral("IPC Disconnected"), LogLevel::info);
        ipcDisconnected();
        break;
    case 3:
        addMessage(frame.mid(1));
        break;
    case 4:
        ipcLog(QStringLiteral("IPC error: ") + QString::fromUtf8(frame.mid(1)), LogLevel::error);
        break;
    default:
        ipcLog(QStringLiteral("IPC unknown frame type: ") + QString::number(type), LogLevel::warning);
        break;
    }
}

void CoreIpcClient::ipcReset()
{
    ++m_generation;
    for (const auto &c : std::as_const(m_stdoutConnections))
        QObject::disconnect(c);
    m_stdoutConnections.clear();
    m_stdin.clear();
    m_parser.reset();
}

void CoreIpcClient::ipcAttachHelper()
{
    ipcReset();
    m_helperMode = true;
    m_connected = std::make_shared<OneShot>();
}

void CoreIpcClient::ipcAttachStdio(QProcess *process, ChildOutput *output)
{
    ipcReset();
    m_helperMode = false;
    const quint64 generation = m_generation;
    m_stdin = process;
    m_stdoutConnections << connect(output, &ChildOutput::received, this, [this, generation](const QByteArray &chunk) {
        parseStdoutChunk(generation, chunk);
    });
    // The output's end is a disconnect whether the child exits or closes
    // it and runs on. A crashed child reports its end up to three times
    // (the output, the error, the exit): the channel ends once per attachment.
    auto over = std::make_shared<bool>(false);
    auto ended = [this, generation, over] {
        if (generation != m_generation || *over)
            return;
        *over = true;
        ipcDisconnected();
    };
    m_stdoutConnections << connect(output, &ChildOutput::ended, this, ended);
    // What the child wrote before it exited is read first: its last answers
    // still reach their requests.
    QPointer<ChildOutput> reading(output);
    auto exited = [reading, ended] {
        if (reading)
            reading->drain();
        ended();
    };
    m_stdoutConnections << connect(process, &QProcess::finished, this, exited);
    m_stdoutConnections << connect(process, &QProcess::errorOccurred, this, [exited](QProcess::ProcessError error) {
        // Write errors are reported per request; only a crashed or unstartable child ends the channel.
        if (error == QProcess::Crashed || error == QProcess::FailedToStart)
            exited();
    });
    output->startReading();
    m_connected->complete();
}

void CoreIpcClient::parseStdoutChunk(quint64 generation, const QByteArray &chunk)
{
    if (generation != m_generation)
        return;
    std::vector<QByteArray> frames;
    const auto status = m_parser.feed(chunk, frames);
    for (auto &f : frames)
        addMessage(std::move(f));
    if (status == FrameParser::Status::badLength) {
        ipcLog(QStringLiteral("Core sent a frame of invalid length %1; stopping it").arg(m_parser.badLength()),
                LogLevel::error);
        if (m_stdin)
            m_stdin->terminate(); // SIGTERM
        // This attachment is finished: its exit must not report a second disconnect.
        ++m_generation;
        ipcDisconnected();
    }
}

void CoreIpcClient::addMessage(QByteArray payload)
{
    if (m_closed)
        return;
    if (m_messageHandler)
        m_messageHandler(std::move(payload));
    else
        m_heldMessages.push_back(std::move(payload));
}

void CoreIpcClient::setMessageHandler(std::function<void(QByteArray)> handler)
{
    m_messageHandler = std::move(handler);
    while (m_messageHandler && !m_heldMessages.empty()) {
        QByteArray m = std::move(m_heldMessages.front());
        m_heldMessages.pop_front();
        m_messageHandler(std::move(m));
    }
}

bool CoreIpcClient::ipcSend(const QByteArray &utf8)
{
    if (m_helperMode) {
        // The helper refuses a message the core could not take, and that
        // refusal says nothing of the core: such a message is not sent, and
        // its request fails at once without taking the core down.
        if (quint64(utf8.size()) > kMaxFrameLength) {
            ipcLog(QStringLiteral("core_unavailable: a core message of %1 bytes is beyond the frame limit; not sent")
                       .arg(utf8.size()),
                   LogLevel::warning);
            return false;
        }
        QPointer<CoreIpcClient> self(this);
        auto send = [](QPointer<CoreIpcClient> self, ChannelRegistry *registry, QByteArray bytes) -> QCoro::Task<> {
            bool ok = true;
            try {
                auto call = registry->invoke(QString::fromLatin1(kAppleChannel), QStringLiteral("tunSendCore"), bytes);
                auto bounded = awaitWithTimeout(std::move(call), std::chrono::seconds(5));
                const auto answered = co_await std::move(bounded);
                if (!answered) {
                    ipcLog(QStringLiteral("tunSendCore timed out"), LogLevel::warning);
                    ok = false;
                }
            } catch (const std::exception &e) {
                ipcLog(QStringLiteral("tunSendCore failed: ") + QString::fromUtf8(e.what()), LogLevel::warning);
                ok = false;
            }
            if (!ok && self)
                self->ipcDisconnected();
        };
        send(self, &m_registry, utf8);
        return true;
    }
    if (!m_stdin || m_stdin->state() != QProcess::Running)
        return true; // the request ends by its time limit, as with a core that does not answer
    // Length and payload go out in one write so frames never interleave.
    m_stdin->write(encodeFrame(utf8));
    return true;
}

void CoreIpcClient::ipcDisconnected()
{
    m_connected = std::make_shared<OneShot>();
    if (m_disconnectCallback)
        m_disconnectCallback();
}

void CoreIpcClient::renewConnectedSignal() { m_connected = std::make_shared<OneShot>(); }

QCoro::Task<> CoreIpcClient::ipcDispose()
{
    QObject::disconnect(m_eventConnection);
    QObject::disconnect(m_eventErrorConnection);
    if (m_events)
        m_events->cancel();
    m_events.clear();
    ipcReset();
    m_ready = std::make_shared<OneShot>();
    m_connected = std::make_shared<OneShot>();
    m_closed = true;
    m_heldMessages.clear();
    co_return;
}

} // namespace qv
