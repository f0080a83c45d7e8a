#pragma once
// The "net_label" plug-in: the name of the Wi-Fi network the machine is
// joined to, read from NetworkManager over the system D-Bus. Where there is
// no NetworkManager (or no Wi-Fi connection) there is no name. Reading the
// name needs no permission here, so the permission is always granted.

#include "platform/channels.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <chrono>
#include <optional>

namespace qv {

class NetLabelPlugin : public QObject {
    Q_OBJECT
public:
    // NetworkManager answers from memory; a bus that does not answer within
    // this time counts as "no name".
    static constexpr std::chrono::milliseconds kQueryLimit{2000};

    explicit NetLabelPlugin(QDBusConnection bus, QObject *parent = nullptr);

    // Installs the plug-in on "net_label" (system bus unless told otherwise).
    static NetLabelPlugin *registerWith(ChannelRegistry &registry,
                                        QDBusConnection bus = QDBusConnection::systemBus());

    // "getSsid", "checkPermission", "requestPermission".
    QCoro::Task<QVariant> handle(QString method, QVariant arguments);

    // The SSID of the first Wi-Fi device with an active access point.
    QCoro::Task<std::optional<QString>> currentSsid();

private:
    QCoro::Task<std::optional<QDBusMessage>> call(QDBusMessage message);
    QCoro::Task<QVariant> property(QString path, QString interface, QString name);

    QDBusConnection m_bus;
};

} // namespace qv
