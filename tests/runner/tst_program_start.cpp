// The real program started offscreen over a temporary home: with automatic
// start on it sets the system proxy (seen in the stand-in networksetup's
// state) and clears it again on SIGTERM; with damaged settings it stops on
// the start-up error and starts nothing.
#include "program_under_test.h"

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

namespace {
using qv::test::programPath;
using qv::test::webProxyEnabled;
using qv::test::writePreferences;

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

} // namespace

class TestProgramStart : public QObject {
    Q_OBJECT
private slots:
    void autoRunSetsAndClearsSystemProxy()
    {
        QTemporaryDir home;
        writePreferences(home.path(), QStringLiteral(R"({"appSettingProps":{"disclaimerAccepted":true,"autoRun":true,"dashboardWidgets":[]}})"));
        QProcess quorvel;
        quorvel.setProcessEnvironment(qv::test::programEnvironment(home.path()));
        quorvel.setProcessChannelMode(QProcess::MergedChannels);
        quorvel.start(programPath(), {});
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
        quorvel.setProcessEnvironment(qv::test::programEnvironment(home.path()));
        quorvel.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        connect(&quorvel, &QProcess::readyRead, this, [&] { output += quorvel.readAll(); });
        quorvel.start(programPath(), {});
        QVERIFY(quorvel.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(output.contains("init failed: Local data is damaged. A reset is required to fix this issue."),
                                 30000);
        QVERIFY(!output.contains("IPC Ready")); // the core never started
        quorvel.kill();
        quorvel.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestProgramStart)
#include "tst_program_start.moc"
