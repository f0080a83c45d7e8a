// The program's keychain store against a real Secret Service: GNOME Keyring
// on a bus of the test's own. No prompter answers on that bus, so every
// unlock prompt of the locked keyring ends as one the user dismissed.
#include "model/util_error.h"
#include "platform/secret_store.h"

#include "coro_test.h"
#include "private_bus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "test_main.h"

using namespace qv;

class TestSecretStore : public QObject {
    Q_OBJECT
private slots:
    // A locked keyring whose unlock is dismissed answers a read of what it
    // holds as if it held nothing, takes no write and "removes" without
    // removing. The store tells the refused read from an empty one, refuses
    // the write, and stays the system keychain it is (no fall-back to memory).
    void dismissedUnlock()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            QSKIP("gnome-keyring-daemon is not installed");
        test::PrivateBus bus;
        if (!bus.started())
            QSKIP("dbus-daemon is not installed");
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("run")));
        QVERIFY(QFile::setPermissions(home.filePath(QStringLiteral("run")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // QtDBus and libsecret take the session bus from the environment at
        // their first use: this one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());

        QProcess keyring;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        env.remove(QStringLiteral("DISPLAY"));
        keyring.setProcessEnvironment(env);
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        QVERIFY(keyring.waitForStarted());
        const auto stop = qScopeGuard([&keyring] {
            keyring.terminate();
            keyring.waitForFinished(5000);
        });
        keyring.write("login password"); // the login keyring is made with it, unlocked
        keyring.closeWriteChannel();
        QDBusConnection session = QDBusConnection::sessionBus();
        QVERIFY(session.isConnected());
        QTRY_VERIFY(session.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")));

        KeychainSecretStore store(QStringLiteral("com.quorvel.test"));
        test::runTask(store.write(QStringLiteral("kept"), QStringLiteral("secret")));
        QCOMPARE(test::runTask(store.read(QStringLiteral("kept"))), std::optional<QString>(QStringLiteral("secret")));
        QCOMPARE(test::runTask(store.read(QStringLiteral("never"))), std::optional<QString>());
        QVERIFY(store.isPersistent());

        QDBusMessage lock = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        lock << QVariant::fromValue(
            QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
        const QDBusMessage locked = session.call(lock);
        QVERIFY2(locked.type() == QDBusMessage::ReplyMessage, qPrintable(locked.errorMessage()));

        QVERIFY_THROWS_EXCEPTION(AppError, test::runTask(store.read(QStringLiteral("kept"))));
        QCOMPARE(test::runTask(store.read(QStringLiteral("never"))), std::optional<QString>());
        QVERIFY_THROWS_EXCEPTION(AppError, test::runTask(store.write(QStringLiteral("kept"), QStringLiteral("other"))));
        QVERIFY(store.isPersistent());
        // The removal answers done; the entry is still there, still refused.
        test::runTask(store.remove(QStringLiteral("kept")));
        QVERIFY_THROWS_EXCEPTION(AppError, test::runTask(store.read(QStringLiteral("kept"))));
    }
};

QV_TEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secret_store.moc"
