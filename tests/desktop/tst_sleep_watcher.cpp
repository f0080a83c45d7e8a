// Sleep and wake from logind's signal, over a real bus of the test's own (a
// dbus-daemon on a private socket): the signal of the name's owner is
// reported; the same signal from another peer is not.
#include "desktop/sleep_watcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include "private_bus.h"
#include "test_main.h"

using namespace qv;

namespace {

bool sendSleep(QDBusConnection &bus, bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(SleepWatcher::kPath),
                                                     QString::fromLatin1(SleepWatcher::kInterface),
                                                     QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    return bus.send(signal);
}

} // namespace

class TestSleepWatcher : public QObject {
    Q_OBJECT
private slots:
    void onlyLogindIsHeard()
    {
        test::PrivateBus bus;
        if (!bus.started())
            QSKIP("dbus-daemon is not installed");
        const QString address = bus.address();

        QDBusConnection watched = QDBusConnection::connectToBus(address, QStringLiteral("watched"));
        QDBusConnection logind = QDBusConnection::connectToBus(address, QStringLiteral("logind"));
        QDBusConnection stranger = QDBusConnection::connectToBus(address, QStringLiteral("stranger"));
        QVERIFY(watched.isConnected() && logind.isConnected() && stranger.isConnected());
        QVERIFY(logind.registerService(QString::fromLatin1(SleepWatcher::kService)));

        {
            SleepWatcher watcher(watched);
            QVERIFY(watcher.watching());
            QSignalSpy changes(&watcher, &SleepWatcher::sleepChanged);

            // Another peer's signal first: were it heard, it would be the
            // first change recorded.
            QVERIFY(sendSleep(stranger, true));
            QVERIFY(sendSleep(logind, true));
            QTRY_COMPARE(changes.size(), 1);
            QCOMPARE(changes.at(0).at(0).toBool(), true);
            QVERIFY(sendSleep(stranger, false));
            QVERIFY(sendSleep(logind, false));
            QTRY_COMPARE(changes.size(), 2);
            QCOMPARE(changes.at(1).at(0).toBool(), false);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("watched"));
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
        QVERIFY(bus.stop());
    }

    void noBusNoWatching()
    {
        SleepWatcher watcher(QDBusConnection(QStringLiteral("nothing here")));
        QVERIFY(!watcher.watching());
    }
};

QV_TEST_GUILESS_MAIN(TestSleepWatcher)
#include "tst_sleep_watcher.moc"
