#include "runner/net_label_plugin.h"

#include "model/signal_wait.h"
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPointer>

#include <memory>

namespace qv {

using namespace std::chrono_literals;

namespace {

const QString kNmService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNmPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kNmDevice = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kNmWireless = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kNmAccessPoint = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
constexpr uint kWifiDeviceType = 2; // NM_DEVICE_TYPE_WIFI
// The permission answer "granted".
constexpr int kGranted = 0;

QPointer<NetLabelPlugin> &registeredPlugin()
{
    static QPointer<NetLabelPlugin> slot;
    return slot;
}

} // namespace

NetLabelPlugin::NetLabelPlugin(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus)) {}

NetLabelPlugin *NetLabelPlugin::registerWith(ChannelRegistry &registry, QDBusConnection bus)
{
    delete registeredPlugin().data();
    auto *plugin = new NetLabelPlugin(std::move(bus), &registry);
    registeredPlugin() = plugin;
    registry.setMethodHandler(QStringLiteral("net_label"),
                              [plugin](QString method, QVariant arguments) { return plugin->handle(method, arguments); });
    return plugin;
}

QCoro::Task<QVariant> NetLabelPlugin::handle(QString method, QVariant)
{
    if (method == u"getSsid") {
        auto query = currentSsid();
        const std::optional<QString> name = co_await std::move(query);
        co_return name ? QVariant(*name) : QVariant();
    }
    if (method == u"checkPermission" || method == u"requestPermission")
        co_return QVariant(kGranted);
    throw ChannelError(QStringLiteral("not_implemented"), QStringLiteral("Method %1 is not implemented").arg(method));
}

QCoro::Task<std::optional<QDBusMessage>> NetLabelPlugin::call(QDBusMessage message)
{
    if (!m_bus.isConnected())
        co_return std::nullopt;
    QDBusPendingCall pending = m_bus.asyncCall(message, int(kQueryLimit.count()));
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(pending);
    if (!watcher->isFinished()) {
        // The bus ends the call at kQueryLimit; the extra margin only guards
        // against a bus that never reports back.
        auto finished = waitForSignal(watcher.get(), &QDBusPendingCallWatcher::finished, kQueryLimit + 500ms);
        co_await std::move(finished);
    }
    if (!watcher->isFinished() || watcher->isError())
        co_return std::nullopt;
    co_return watcher->reply();
}

QCoro::Task<QVariant> NetLabelPlugin::property(QString path, QString interface, QString name)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(kNmService, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("Get"));
    message << interface << name;
    auto calling = call(message);
    const std::optional<QDBusMessage> reply = co_await std::move(calling);
    if (!reply || reply->arguments().isEmpty())
        co_return QVariant();
    co_return reply->arguments().constFirst().value<QDBusVariant>().variant();
}

QCoro::Task<std::optional<QString>> NetLabelPlugin::currentSsid()
{
    const QDBusMessage listing = QDBusMessage::createMethodCall(kNmService, kNmPath, kNmService,
                                                                QStringLiteral("GetDevices"));
    auto calling = call(listing);
    const std::optional<QDBusMessage> reply = co_await std::move(calling);
    if (!reply || reply->arguments().isEmpty())
        co_return std::nullopt;
    const auto devices = qdbus_cast<QList<QDBusObjectPath>>(reply->arguments().constFirst());
    for (const QDBusObjectPath &device : devices) {
        auto typeQuery = property(device.path(), kNmDevice, QStringLiteral("DeviceType"));
        const QVariant type = co_await std::move(typeQuery);
        if (type.toUInt() != kWifiDeviceType)
            continue;
        auto apQuery = property(device.path(), kNmWireless, QStringLiteral("ActiveAccessPoint"));
        const QVariant accessPoint = co_await std::move(apQuery);
        const QString apPath = accessPoint.value<QDBusObjectPath>().path();
        if (apPath.isEmpty() || apPath == u"/")
            continue;
        auto ssidQuery = property(apPath, kNmAccessPoint, QStringLiteral("Ssid"));
        const QVariant ssid = co_await std::move(ssidQuery);
        const QString name = QString::fromUtf8(ssid.toByteArray());
        if (!name.isEmpty())
            co_return name;
    }
    co_return std::nullopt;
}

} // namespace qv
