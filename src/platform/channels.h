#pragma once
// In-process method and event channels between the application layer and the
// platform plug-ins. A method channel is a named set of coroutine handlers; an
// event channel is a named stream of values that a plug-in feeds once someone
// listens.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <stdexcept>

namespace qv {

// A failed channel call: the plug-in's error code, message and details.
// "missing_plugin" when no handler is registered for the channel.
class ChannelError : public std::runtime_error {
public:
    ChannelError(QString code, QString message = {}, QVariant details = {});
    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const QVariant &details() const { return m_details; }

private:
    QString m_code;
    QString m_message;
    QVariant m_details;
};

inline constexpr auto kMissingPlugin = "missing_plugin";
inline constexpr auto kAppleChannel = "com.quorvel.client/apple";
inline constexpr auto kCoreEventsChannel = "com.quorvel.client/core_events";

using MethodHandler = std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)>;

class EventChannel : public QObject {
    Q_OBJECT
public:
    explicit EventChannel(QString name, QObject *parent = nullptr);
    [[nodiscard]] const QString &name() const { return m_name; }

    // Listener side: connect to `event` first, then listen(); the plug-in's
    // listen hook runs and may send at once.
    void listen();
    void cancel();
    [[nodiscard]] bool isListening() const { return m_listening; }

    // Plug-in side.
    void setListenHooks(std::function<void()> onListen, std::function<void()> onCancel = {});
    // Values sent while nobody listens are dropped, as the platform does.
    void send(const QVariant &value);
    void sendError(const QString &code, const QString &message);

signals:
    void event(const QVariant &value);
    void error(const QString &code, const QString &message);

private:
    QString m_name;
    bool m_listening = false;
    std::function<void()> m_onListen;
    std::function<void()> m_onCancel;
};

class ChannelRegistry : public QObject {
    Q_OBJECT
public:
    static ChannelRegistry &instance();

    // An empty handler removes the channel's handler.
    void setMethodHandler(const QString &channel, MethodHandler handler);
    [[nodiscard]] bool hasMethodHandler(const QString &channel) const { return m_handlers.contains(channel); }
    // Fails with ChannelError(kMissingPlugin) when nothing handles `channel`.
    QCoro::Task<QVariant> invoke(QString channel, QString method, QVariant arguments = {});
    EventChannel *eventChannel(const QString &name);
    // Drops every handler and event channel (tests, and the plug-ins' re-registration).
    void clear();

private:
    QHash<QString, MethodHandler> m_handlers;
    QHash<QString, QPointer<EventChannel>> m_events;
};

} // namespace qv
