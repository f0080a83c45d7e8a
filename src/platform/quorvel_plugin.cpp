#include "platform/quorvel_plugin.h"

#include "platform/credential_methods.h"

namespace qv {

QByteArray coreEventFrame(CoreFrameType type, const QByteArray &payload)
{
    QByteArray frame;
    frame.reserve(payload.size() + 1);
    frame.append(char(type));
    frame.append(payload);
    return frame;
}

void registerQuorvelPlugin(ChannelRegistry &registry)
{
    registry.setMethodHandler(QString::fromLatin1(kAppleChannel), [](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
        if (isCredentialMethod(method)) {
            auto answering = handleCredentialMethod(method, arguments);
            co_return co_await std::move(answering);
        }
        if (method == u"tunStatus")
            co_return QStringLiteral("unavailable");
        if (method == u"tunStopCore")
            co_return QVariant();
        if (method == u"tunStartCore" || method == u"tunSendCore")
            throw ChannelError(QStringLiteral("helper_unavailable"),
                               QStringLiteral("The privileged helper is not installed on this system"));
        throw ChannelError(QStringLiteral("not_implemented"), QStringLiteral("Method %1 is not implemented").arg(method));
    });
    EventChannel *events = registry.eventChannel(QString::fromLatin1(kCoreEventsChannel));
    events->setListenHooks([events] { events->send(coreEventFrame(CoreFrameType::ready)); });
}

} // namespace qv
