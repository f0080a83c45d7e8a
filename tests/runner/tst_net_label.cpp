// The Wi-Fi name from NetworkManager: a private D-Bus daemon carries a small
// NetworkManager of the test's own (an Ethernet device and a Wi-Fi device
// with an access point), and the plug-in reads the name through it.

#include "runner/net_label_plugin.h"

#include "coro_test.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTest>
#include "test_main.h"

using namespace qv;

namespace {

const QString kDevices = QStringLiteral("/org/freedesktop/NetworkManager/Devices/");

// QtDBus exports an adaptor through its parent object, under the interface named in Q_CLASSINFO.
// The public slot becomes the D-Bus method, so its name and return type are part of the protocol.
class Manager : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
public:
    explicit Manager(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    QList<QDBusObjectPath> devices;
public slots:
    QList<QDBusObjectPath> GetDevices() { return devices; }
};

class Device : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device")
    Q_PROPERTY(uint DeviceType MEMBER type)
public:
    explicit Device(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    uint type = 0;
};

class Wireless : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device.Wireless")
    Q_PROPERTY(QDBusObjectPath ActiveAccessPoint MEMBER accessPoint)
public:
    explicit Wireless(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    // The path "/" is how NetworkManager says that no access point is active; the first half of
    // the Wi-Fi test relies on this default.
    QDBusObjectPath accessPoint{QStringLiteral("/")};
};

class AccessPoint : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.AccessPoint")
    Q_PROPERTY(QByteArray Ssid MEMBER ssid)
public:
    explicit AccessPoint(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    // An SSID travels as raw bytes, not as a D-Bus string, so turning it into text is left to the
    // reader.
    QByteArray ssid;
};

} // namespace

class TstNetLabel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void wifiNameFromNetworkManager();
    void noNetworkManager();

private:
    std::optional<QString> ssidOver(const QString &connectionName);

    QProcess m_daemon;
    QString m_address;
};

void TstNetLabel::initTestCase()
{
    // With --nofork the daemon stays this QProcess's own child, so cleanupTestCase() can end it;
    // the address is printed on standard output.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--print-address=1"), QStringLiteral("--nofork")});
    if (!m_daemon.waitForStarted(5000))
        QSKIP("dbus-daemon is not available");
    // The address may arrive in pieces, so reading goes on until the newline, or until nothing
    // more comes within five seconds.
    while (!m_address.contains(u'\n') && m_daemon.waitForReadyRead(5000))
        m_address += QString::fromUtf8(m_daemon.readAllStandardOutput());
    m_address = m_address.trimmed();
    QVERIFY(!m_address.isEmpty());
}

void TstNetLabel::cleanupTestCase()
{
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
}

// Qt keeps connections by name and returns the existing one when a name is used again, so each
// call passes a fresh name to get a client of its own.
std::optional<QString> TstNetLabel::ssidOver(const QString &connectionName)
{
    NetLabelPlugin plugin(QDBusConnection::connectToBus(m_address, connectionName));
    return test::runTask(plugin.currentSsid());
}

// The fake's objects live in this thread and answer only while its event loop runs, so a blocking
// D-Bus call from here would wait in vain.
void TstNetLabel::wifiNameFromNetworkManager()
{
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("fake-network-manager"));
    QVERIFY(bus.isConnected());

    QObject root, ethernet, wifi, accessPoint;
    auto *manager = new Manager(&root);
    // The Ethernet device comes first, so the plug-in has to pass over it to find the Wi-Fi one.
    manager->devices = {QDBusObjectPath(kDevices + u'1'), QDBusObjectPath(kDevices + u'2')};
    (new Device(&ethernet))->type = 1;
    (new Device(&wifi))->type = 2;
    auto *wireless = new Wireless(&wifi);
    (new AccessPoint(&accessPoint))->ssid = QByteArrayLiteral("Caf\xc3\xa9 Wi-Fi");
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/NetworkManager"), &root));
    QVERIFY(bus.registerObject(kDevices + u'1', &ethernet));
    QVERIFY(bus.registerObject(kDevices + u'2', &wifi));
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/NetworkManager/AccessPoint/7"), &accessPoint));
    // The name is claimed last, so a client that sees the service also finds its objects.
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.NetworkManager")));

    // Wi-Fi hardware that is not connected: no name.
    QCOMPARE(ssidOver(QStringLiteral("plugin-1")), std::nullopt);

    // Setting the member sends no change signal; the next ssidOver() builds a new plug-in, which
    // reads the current value.
    wireless->accessPoint = QDBusObjectPath(QStringLiteral("/org/freedesktop/NetworkManager/AccessPoint/7"));
    // The bytes c3 a9 are UTF-8 for the one character U+00E9; decoding byte by byte would give
    // two.
    QCOMPARE(ssidOver(QStringLiteral("plugin-2")), std::optional<QString>(QStringLiteral("Caf\u00e9 Wi-Fi")));

    // The daemon is shared with noNetworkManager(), which needs a bus where nobody holds this
    // name.
    bus.unregisterService(QStringLiteral("org.freedesktop.NetworkManager"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-network-manager"));
}

void TstNetLabel::noNetworkManager()
{
    // A bus without NetworkManager, and no bus at all.
    QCOMPARE(ssidOver(QStringLiteral("plugin-3")), std::nullopt);
    NetLabelPlugin unreachable(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                             QStringLiteral("no-bus")));
    QCOMPARE(test::runTask(unreachable.currentSsid()), std::nullopt);
}

QV_TEST_GUILESS_MAIN(TstNetLabel)
#include "tst_net_label.moc"
