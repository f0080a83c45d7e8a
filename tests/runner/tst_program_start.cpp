// The real program started offscreen over a temporary home: with automatic
// start on it sets the system proxy (seen in the stand-in networksetup's
// state) and clears it again on SIGTERM; with damaged settings it stops on
// the start-up error and starts nothing.
#include "program_under_test.h"

#include <QTemporaryDir>
#include "test_main.h"

using namespace qv::test;

class TestProgramStart : public QObject {
    Q_OBJECT
private slots:
    void autoRunSetsAndClearsSystemProxy()
    {
        QTemporaryDir home;
        const int port = freePort();
        writePreferences(home.path(), QStringLiteral(R"({"appSettingProps":{"disclaimerAccepted":true,"autoRun":true,"dashboardWidgets":[]},)"
                                                     R"("patchClashConfig":{"mixed-port":%1}})")
                                          .arg(port));
        ProgramRun quorvel(home.path());
        QVERIFY(quorvel.start());
        QTRY_VERIFY_WITH_TIMEOUT(webProxyAt(home.path(), port), 30000);

        QVERIFY(quorvel.quit());
        QVERIFY2(!firstService(home.path()).value(QStringLiteral("webProxy")).toObject().value(QStringLiteral("enabled")).toBool(),
                 quorvel.output().constData());
        // The exact command lines: set on the one service, then off again.
        const QStringList lines = commandLines(home.path());
        const qsizetype set = lines.indexOf(QStringLiteral("networksetup -setwebproxy Wi-Fi 127.0.0.1 %1").arg(port));
        const qsizetype off = lines.lastIndexOf(QStringLiteral("networksetup -setwebproxystate Wi-Fi off"));
        QVERIFY2(set >= 0 && off > set, qPrintable(lines.join(u'\n')));
    }

    void damagedSettingsStopOnTheErrorPage()
    {
        QTemporaryDir home;
        writePreferences(home.path(), QStringLiteral(R"({"currentProfileId":"first"})"));
        ProgramRun quorvel(home.path());
        QVERIFY(quorvel.start());
        QTRY_VERIFY_WITH_TIMEOUT(
            quorvel.output().contains("init failed: Local data is damaged. A reset is required to fix this issue."), 30000);
        QVERIFY(!quorvel.output().contains("IPC Ready")); // the core never started
    }
};

QV_TEST_GUILESS_MAIN(TestProgramStart)
#include "tst_program_start.moc"
