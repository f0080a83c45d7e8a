// The real program started offscreen over a temporary home: with automatic
// start on it sets the system proxy (seen in the stand-in networksetup's
// state) and clears it again on SIGTERM; with damaged settings it stops on
// the start-up error and starts nothing.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include "test_main.h"

namespace {
QString program()
{
    return qEnvironmentVariable("QUORVEL_BIN_DIR") + QStringLiteral("/Quorvel");
}

QProcessEnvironment environmentUnder(const QString &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
    env.insert(QStringLiteral("QUORVEL_NETSETUP_STATE"), root + QStringLiteral("/netsetup.json"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

void writePreferences(const QString &root, const QString &configText)
{
    QDir().mkpath(root + QStringLiteral("/data/Quorvel"));
    QJsonObject prefs;
    prefs.insert(QStringLiteral("version"), 1);
    prefs.insert(QStringLiteral("config"), configText);
    QFile file(root + QStringLiteral("/data/Quorvel/preferences.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(prefs).toJson());
}

// The command lines the stand-in network programs received, oldest first.
QStringList commandLines(const QString &root)
{
    QFile file(root + QStringLiteral("/netsetup.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QJsonValue &entry : QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("log")).toArray()) {
        QStringList parts;
        for (const QJsonValue &part : entry.toArray())
            parts << part.toString();
        lines << parts.join(u' ');
    }
    return lines;
}

// Whether the first network service has its web proxy on.
bool webProxyEnabled(const QString &root)
{
    QFile file(root + QStringLiteral("/netsetup.json"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonArray services = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("services")).toArray();
    return !services.isEmpty()
           && services.first().toObject().value(QStringLiteral("webProxy")).toObject().value(QStringLiteral("enabled")).toBool();
}
} // namespace

class TestProgramStart : public QObject {
    Q_OBJECT
private slots:
    void autoRunSetsAndClearsSystemProxy()
    {
        QTemporaryDir home;
        writePreferences(home.path(), QStringLiteral(R"({"appSettingProps":{"disclaimerAccepted":true,"autoRun":true,"dashboardWidgets":[]}})"));
        QProcess quorvel;
        quorvel.setProcessEnvironment(environmentUnder(home.path()));
        quorvel.setProcessChannelMode(QProcess::MergedChannels);
        quorvel.start(program(), {});
        QVERIFY(quorvel.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(webProxyEnabled(home.path()), 30000);

        QSignalSpy finished(&quorvel, &QProcess::finished);
        ::kill(pid_t(quorvel.processId()), SIGTERM);
        QVERIFY(finished.wait(15000));
        QCOMPARE(quorvel.exitStatus(), QProcess::NormalExit);
        QVERIFY2(!webProxyEnabled(home.path()), quorvel.readAll().constData());
        // The exact command lines: set on the one service, then off again.
        const QStringList lines = commandLines(home.path());
        const qsizetype set = lines.indexOf(QStringLiteral("networksetup -setwebproxy Wi-Fi 127.0.0.1 7890"));
        const qsizetype off = lines.lastIndexOf(QStringLiteral("networksetup -setwebproxystate Wi-Fi off"));
        QVERIFY2(set >= 0 && off > set, qPrintable(lines.join(u'\n')));
    }

    void damagedSettingsStopOnTheErrorPage()
    {
        QTemporaryDir home;
        writePreferences(home.path(), QStringLiteral(R"({"currentProfileId":"first"})"));
        QProcess quorvel;
        quorvel.setProcessEnvironment(environmentUnder(home.path()));
        quorvel.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        connect(&quorvel, &QProcess::readyRead, this, [&] { output += quorvel.readAll(); });
        quorvel.start(program(), {});
        QVERIFY(quorvel.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(output.contains("init failed: Local data is damaged. A reset is required to fix this issue."),
                                 30000);
        QVERIFY(!output.contains("IPC Ready")); // the core never started
        quorvel.kill();
        quorvel.waitForFinished(5000);
    }
};

QV_TEST_GUILESS_MAIN(TestProgramStart)
#include "tst_program_start.moc"
