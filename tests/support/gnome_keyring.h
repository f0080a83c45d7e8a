#pragma once
// GNOME Keyring as a desktop has it, on a bus of the test's own: its login
// keyring made (and unlocked) with a password, and lockable. No prompter
// answers on that bus, so every unlock prompt it raises ends as one the user
// dismissed; `prompts()` counts the prompts the program asked to be shown.
//
// QtDBus and libsecret take the session bus from the environment at their
// first use in the process: `start()` points the process at this bus, so it
// must come before anything in the process talks to a session bus; and that
// bus must then outlive every event the process handles (see
// `sharedGnomeKeyring()`).

#include "private_bus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace qv::test {

class GnomeKeyring {
public:
    GnomeKeyring() = default;
    // Ends the daemons without handling events: libsecret's connection
    // that sees its bus close while events are handled ends the process
    // (SIGTERM), so this is for the end of the test program only.
    ~GnomeKeyring()
    {
        for (QProcess *p : {&m_daemon, &m_monitor}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                p->waitForFinished(5000);
            }
        }
    }
    GnomeKeyring(const GnomeKeyring &) = delete;
    GnomeKeyring &operator=(const GnomeKeyring &) = delete;

    [[nodiscard]] static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()
            && !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()
            && !QStandardPaths::findExecutable(QStringLiteral("dbus-monitor")).isEmpty();
    }

    // The bus, the daemon (login keyring unlocked) and the prompt counter;
    // false when any of them did not come up.
    bool start()
    {
        if (!m_bus.started())
            return false;
        QDir(m_home.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(m_home.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
        if (!startDaemon())
            return false;
        m_monitor.setProcessChannelMode(QProcess::MergedChannels);
        m_monitor.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--address"), m_bus.address(),
                         QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Prompt',member='Prompt'")});
        if (!m_monitor.waitForStarted(5000))
            return false;
        // Watching once it has said it became a monitor.
        return QTest::qWaitFor(
            [this] {
                m_seen += m_monitor.readAll();
                return m_seen.contains("NameLost") || m_seen.contains("NameAcquired");
            },
            10000);
    }

    // How many unlock prompts were asked for so far.
    int prompts()
    {
        // What the monitor has printed by now: it is told before the
        // keyring answers, so a prompt already answered is counted.
        QTest::qWait(0);
        m_monitor.waitForReadyRead(200);
        m_seen += m_monitor.readAll();
        return int(m_seen.count("member=Prompt"));
    }

    // Locks the login keyring (its items stay).
    bool lock()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        call << QVariant::fromValue(
            QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
        return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
    }

    [[nodiscard]] QString address() const { return m_bus.address(); }

private:
    bool startDaemon()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
        env.remove(QStringLiteral("DISPLAY"));
        m_daemon.setProcessEnvironment(env);
        m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_daemon.waitForStarted(5000))
            return false;
        m_daemon.write("login password");
        m_daemon.closeWriteChannel();
        QDBusConnection session = QDBusConnection::sessionBus();
        return session.isConnected()
            && QTest::qWaitFor(
                   [&session] { return session.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")); },
                   10000);
    }

    PrivateBus m_bus;
    QTemporaryDir m_home;
    QProcess m_daemon;
    QProcess m_monitor;
    QByteArray m_seen;
};

namespace detail {
inline std::unique_ptr<GnomeKeyring> &sharedGnomeKeyringSlot()
{
    static std::unique_ptr<GnomeKeyring> keyring;
    return keyring;
}
} // namespace detail

// The one keyring of a test program (the session bus stays the one first
// met), started at the first call with its login keyring unlocked; null when
// it did not come up. The program's cleanupTestCase ends it with
// `endSharedGnomeKeyring()`, after which no events may be handled.
inline GnomeKeyring *sharedGnomeKeyring()
{
    auto &slot = detail::sharedGnomeKeyringSlot();
    if (!slot) {
        slot = std::make_unique<GnomeKeyring>();
        if (!slot->start()) {
            slot.reset();
            return nullptr;
        }
    }
    return slot.get();
}

inline void endSharedGnomeKeyring() { detail::sharedGnomeKeyringSlot().reset(); }

} // namespace qv::test
