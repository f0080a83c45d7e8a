#pragma once
// Running the built program Quorvel as a child process over a temporary
// home, with the stand-in network programs keeping their state in that home:
// its environment, its stored settings, the stand-in "networksetup" state
// (services and the command lines received) and its output.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace qv::test {

inline QString quorvelProgram()
{
    return qEnvironmentVariable("QUORVEL_BIN_DIR") + QStringLiteral("/Quorvel");
}

inline QProcessEnvironment environmentUnder(const QString &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
    env.insert(QStringLiteral("QUORVEL_NETSETUP_STATE"), root + QStringLiteral("/netsetup.json"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The stand-in never reaches the desktop's real proxy settings.
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString());
    return env;
}

// The program's home directory under `root`.
inline QString programHome(const QString &root)
{
    return root + QStringLiteral("/data/Quorvel");
}

inline void writeFileUnder(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

inline void writePreferences(const QString &root, const QString &configText)
{
    QJsonObject prefs;
    prefs.insert(QStringLiteral("version"), 1);
    prefs.insert(QStringLiteral("config"), configText);
    writeFileUnder(programHome(root) + QStringLiteral("/preferences.json"), QJsonDocument(prefs).toJson());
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

// The first network service's settings, as the stand-in keeps them.
inline QJsonObject firstService(const QString &root)
{
    return netsetupState(root).value(QStringLiteral("services")).toArray().first().toObject();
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
        m_process.setProcessEnvironment(environmentUnder(root));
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

    bool start()
    {
        m_process.start(quorvelProgram(), {});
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
