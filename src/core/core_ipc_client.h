#pragma once
// The byte pipe to the proxy core. A child core speaks length-prefixed frames
// on its standard streams; a core under the privileged helper is reached with
// "tunSendCore" and answers as typed event frames on the core events channel.

#include "core/child_output.h"
#include "core/frame_parser.h"
#include "model/one_shot.h"
#include "platform/channels.h"

#include <QPointer>
#include <QProcess>

#include <deque>
#include <functional>

namespace qv {

class CoreIpcClient : public QObject {
    Q_OBJECT
public:
    explicit CoreIpcClient(ChannelRegistry &registry, QObject *parent = nullptr);
    ~CoreIpcClient() override;

    // Subscribes to the event channel and waits for its ready frame.
    QCoro::Task<> startIpcServer();
    void ipcReset();
    void ipcAttachHelper();
    // `output` carries the child's standard output.
    void ipcAttachStdio(QProcess *process, ChildOutput *output);
    // False when the message is refused without being sent (beyond the
    // helper's frame limit): its request can fail at once.
    [[nodiscard]] bool ipcSend(const QByteArray &utf8);
    void ipcDisconnected();
    void renewConnectedSignal();
    QCoro::Task<> ipcDispose();

    // Payloads that arrive before a handler is set are held for it.
    void setMessageHandler(std::function<void(QByteArray)> handler);
    void setDisconnectCallback(std::function<void()> callback) { m_disconnectCallback = std::move(callback); }

    [[nodiscard]] std::shared_ptr<OneShot> connectedSignal() const { return m_connected; }
    [[nodiscard]] std::shared_ptr<OneShot> readySignal() const { return m_ready; }
    [[nodiscard]] bool isConnected() const { return m_connected->isComplete(); }
    [[nodiscard]] bool helperMode() const { return m_helperMode; }
    [[nodiscard]] quint64 generation() const { return m_generation; }

    // One event-channel value (exposed for the helper path's tests).
    void handleEventFrame(const QVariant &value);

private:
    void parseStdoutChunk(quint64 generation, const QByteArray &chunk);
    void addMessage(QByteArray payload);

    ChannelRegistry &m_registry;
    QPointer<EventChannel> m_events;
    QMetaObject::Connection m_eventConnection;
    QMetaObject::Connection m_eventErrorConnection;
    QList<QMetaObject::Connection> m_stdoutConnections;
    QPointer<QProcess> m_stdin;
    bool m_helperMode = false;
    quint64 m_generation = 0;
    FrameParser m_parser;
    std::shared_ptr<OneShot> m_connected = std::make_shared<OneShot>();
    std::shared_ptr<OneShot> m_ready = std::make_shared<OneShot>();
    std::function<void()> m_disconnectCallback;
    std::function<void(QByteArray)> m_messageHandler;
    std::deque<QByteArray> m_heldMessages;
    bool m_closed = false;
};

} // namespace qv
