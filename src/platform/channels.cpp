/*
 * Routes calls and event streams between the application and the platform plug-ins within one
 * process. A call looks up the coroutine handler stored under its channel name and awaits it; a
 * missing handler becomes a ChannelError. Events flow the other way: a plug-in sends on a channel
 * object that the registry creates on first request, and values pass while that channel is
 * listening.
 */
#include "platform/channels.h"

namespace qv {

// The base is built before the members, so what() is composed as "code: message" before both
// strings are moved away.
ChannelError::ChannelError(QString code, QString message, QVariant details)
    : std::runtime_error((code + QStringLiteral(": ") + message).toStdString()), m_code(std::move(code)),
      m_message(std::move(message)), m_details(std::move(details))
{
}

EventChannel::EventChannel(QString name, QObject *parent) : QObject(parent), m_name(std::move(name)) {}

void EventChannel::listen()
{
    // Set before the hook runs, because send() drops whatever the hook sends while this is false.
    m_listening = true;
    if (m_onListen)
        m_onListen();
}

void EventChannel::cancel()
{
    if (!m_listening)
        return;
    m_listening = false;
    if (m_onCancel)
        m_onCancel();
}

void EventChannel::setListenHooks(std::function<void()> onListen, std::function<void()> onCancel)
{
    m_onListen = std::move(onListen);
    m_onCancel = std::move(onCancel);
    // A plug-in that registers its hooks after listen() still gets its start call here.
    if (m_listening && m_onListen)
        m_onListen();
}

void EventChannel::send(const QVariant &value)
{
    if (m_listening)
        emit event(value);
}

void EventChannel::sendError(const QString &code, const QString &message)
{
    if (m_listening)
        emit error(code, message);
}

ChannelRegistry &ChannelRegistry::instance()
{
    static ChannelRegistry *registry = new ChannelRegistry; // lives as long as the process
    return *registry;
}

void ChannelRegistry::setMethodHandler(const QString &channel, MethodHandler handler)
{
    if (handler)
        m_handlers.insert(channel, std::move(handler));
    else
        m_handlers.remove(channel);
}

QCoro::Task<QVariant> ChannelRegistry::invoke(QString channel, QString method, QVariant arguments)
{
    const auto it = m_handlers.constFind(channel);
    if (it == m_handlers.constEnd())
        throw ChannelError(QString::fromLatin1(kMissingPlugin),
                           QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channel));
    MethodHandler handler = *it; // a copy: the handler may be replaced while we wait
    co_return co_await handler(method, arguments);
}

EventChannel *ChannelRegistry::eventChannel(const QString &name)
{
    auto &slot = m_events[name];
    // Null on the first request, and again once the channel was deleted, since QPointer clears
    // itself.
    if (!slot)
        slot = new EventChannel(name, this);
    return slot;
}

void ChannelRegistry::clear()
{
    m_handlers.clear();
    for (auto &ch : m_events)
        if (ch)
            ch->deleteLater();
    m_events.clear();
}

} // namespace qv
