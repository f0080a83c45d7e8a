#pragma once
// A D-Bus of the test's own: a dbus-daemon on a private socket, where any
// peer may own any name and send anywhere. Ends with the object.

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

namespace qv::test {

class PrivateBus {
public:
    PrivateBus()
    {
        m_socket = m_dir.filePath(QStringLiteral("bus"));
        if (!m_config.open())
            return;
        m_config.write("<busconfig><type>session</type><listen>unix:path=" + m_socket.toUtf8()
                       + "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        m_config.flush();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--nofork"), QStringLiteral("--config-file=") + m_config.fileName()});
        if (!m_daemon.waitForStarted(5000))
            return;
        m_started = QTest::qWaitFor([this] { return QFile::exists(m_socket); }, 10000);
    }
    ~PrivateBus()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(5000);
        }
    }
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // False when dbus-daemon is missing or did not come up.
    [[nodiscard]] bool started() const { return m_started; }
    [[nodiscard]] QString address() const { return QStringLiteral("unix:path=") + m_socket; }
    // Ends the daemon now; answers whether it ended within 5 s.
    bool stop()
    {
        m_daemon.terminate();
        return m_daemon.waitForFinished(5000);
    }

private:
    QTemporaryDir m_dir;
    QTemporaryFile m_config;
    QString m_socket;
    QProcess m_daemon;
    bool m_started = false;
};

} // namespace qv::test
