#pragma once
// The built program run as a child process over a temporary root
// (program_test_support.h): its stored settings, the stand-in networksetup's
// state (services and the command lines received) and one run's output.

#include "model/profile.h"
#include "storage/app_database.h"
#include "storage/daos.h"

#include "coro_test.h"
#include "program_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <grp.h>
#include <unistd.h>

namespace qv::test {

// A port nothing listens on now, so programs started side by side (and any
// other copy on this machine) do not meet on the default mixed port.
inline int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline void writeFileUnder(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The stored settings: `configText` is the JSON text of the Config.
inline void writePreferences(const QString &root, const QString &configText)
{
    QJsonObject prefs;
    prefs.insert(QStringLiteral("version"), 1);
    prefs.insert(QStringLiteral("config"), configText);
    writeFileUnder(programHomeUnder(root) + QStringLiteral("/preferences.json"), QJsonDocument(prefs).toJson());
}

inline void writePreferences(const QString &root, const QJsonObject &config)
{
    writePreferences(root, QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
}

// Settings of a user past the disclaimer with automatic start on, the
// mixed port at `port`.
inline void writeAutoRunPreferences(const QString &root, int port)
{
    writePreferences(root, QStringLiteral(R"({"appSettingProps":{"disclaimerAccepted":true,"autoRun":true,"dashboardWidgets":[]},)"
                                          R"("patchClashConfig":{"mixed-port":%1}})")
                               .arg(port));
}

// Settings of a user past the disclaimer whose current profile is 1; `app`
// adds to the app settings.
inline QJsonObject settingsWithProfileOne(QJsonObject app = {})
{
    app.insert(QStringLiteral("disclaimerAccepted"), true);
    app.insert(QStringLiteral("dashboardWidgets"), QJsonArray());
    QJsonObject config;
    config.insert(QStringLiteral("appSettingProps"), app);
    config.insert(QStringLiteral("currentProfileId"), 1);
    return config;
}

// A stored profile, as an earlier run left it.
inline void storeProfile(const QString &root, const Profile &profile)
{
    using namespace std::chrono_literals;
    AppDatabase db(programHomeUnder(root) + QStringLiteral("/database.sqlite"));
    runTask(db.profiles().put(profile), 10s);
    runTask(db.close(), 10s);
}

// Profile 1 in the database, whose file sends everything DIRECT.
inline void addDirectProfile(const QString &root)
{
    Profile profile;
    profile.id = 1;
    profile.label = QStringLiteral("Direct");
    storeProfile(root, profile);
    writeFileUnder(programHomeUnder(root) + QStringLiteral("/profiles/1.yaml"),
                   "proxies: []\nproxy-groups: []\nrules:\n  - MATCH,DIRECT\n");
}

// One request through the mixed port to a local server of this thread (so
// the event loop must run while waiting); the whole answer.
inline QByteArray fetchThroughProxy(int port, const QUrl &url)
{
    QTcpSocket socket;
    QByteArray reply;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { reply += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    socket.write("GET " + url.toEncoded() + " HTTP/1.1\r\nHost: " + url.authority().toUtf8()
                 + "\r\nConnection: close\r\n\r\n");
    // A reply cut short by the time limit fails the caller's comparison.
    (void)QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10000);
    return reply;
}

inline QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QJsonObject netsetupState(const QString &root)
{
    QFile file(root + QStringLiteral("/netsetup.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The stand-in's services (and an empty log), with a default route via en0.
inline void writeNetsetupServices(const QString &root, const QJsonArray &services)
{
    QJsonObject state;
    state.insert(QStringLiteral("defaultRoute"),
                 QJsonObject{{QStringLiteral("interface"), QStringLiteral("en0")},
                             {QStringLiteral("gateway"), QStringLiteral("192.168.1.1")}});
    state.insert(QStringLiteral("services"), services);
    state.insert(QStringLiteral("log"), QJsonArray());
    writeFileUnder(root + QStringLiteral("/netsetup.json"), QJsonDocument(state).toJson());
}

// The first network service's settings, as the stand-in keeps them
// (empty while the stand-in has no state or no service).
inline QJsonObject firstService(const QString &root)
{
    return netsetupState(root).value(QStringLiteral("services")).toArray().at(0).toObject();
}

// Whether the first network service has its web proxy on.
inline bool webProxyEnabled(const QString &root)
{
    return firstService(root).value(QStringLiteral("webProxy")).toObject().value(QStringLiteral("enabled")).toBool();
}

// The command lines the stand-in network programs received, oldest first.
inline QStringList commandLines(const QString &root)
{
    QStringList lines;
    for (const QJsonValue &entry : netsetupState(root).value(QStringLiteral("log")).toArray()) {
        QStringList parts;
        for (const QJsonValue &part : entry.toArray())
            parts << part.toString();
        lines << parts.join(u' ');
    }
    return lines;
}

// Whether the first network service's web proxy points at 127.0.0.1:port.
inline bool webProxyAt(const QString &root, int port)
{
    const QJsonObject web = firstService(root).value(QStringLiteral("webProxy")).toObject();
    return web.value(QStringLiteral("enabled")).toBool() && web.value(QStringLiteral("server")).toString() == u"127.0.0.1"
           && web.value(QStringLiteral("port")).toInt() == port;
}

// One run of the program, its standard output and error collected.
class ProgramRun {
public:
    explicit ProgramRun(const QString &root)
    {
        m_process.setProcessEnvironment(programEnvironment(root));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, &m_process, [this] { m_output += m_process.readAll(); });
    }
    ~ProgramRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void setEnvironmentValue(const QString &name, const QString &value)
    {
        QProcessEnvironment env = m_process.processEnvironment();
        env.insert(name, value);
        m_process.setProcessEnvironment(env);
    }
    // Runs the program as another user, whose only group is `gid`.
    void runAs(uid_t uid, gid_t gid)
    {
        m_process.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(99);
        });
    }
    // The built program, or another copy of it (the signed layout's, an
    // installed one) with `arguments`.
    bool start(const QString &program = programPath(), const QStringList &arguments = {})
    {
        m_process.start(program, arguments);
        return m_process.waitForStarted(10000);
    }
    [[nodiscard]] const QByteArray &output() const { return m_output; }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    // SIGTERM, then the program's own exit sequence; true when it ended normally in time.
    bool quit()
    {
        QSignalSpy finished(&m_process, &QProcess::finished);
        ::kill(pid_t(m_process.processId()), SIGTERM);
        return (m_process.state() == QProcess::NotRunning || finished.wait(15000))
               && m_process.exitStatus() == QProcess::NormalExit;
    }
    // The end the program reaches by itself (its window's Ctrl+Q); true
    // when it ended normally in time.
    bool waitForEnd(int ms = 15000)
    {
        return (m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms))
               && m_process.exitStatus() == QProcess::NormalExit;
    }
    [[nodiscard]] int exitCode() const { return m_process.exitCode(); }
    [[nodiscard]] bool running() const { return m_process.state() != QProcess::NotRunning; }
    // A crash: nothing of the program runs any more.
    void killHard()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace qv::test
