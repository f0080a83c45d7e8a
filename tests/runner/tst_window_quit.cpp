// Quitting with the code editor and the profile preview open: the program
// (the screenshot tool, which is the program with a driver that opens them)
// runs its exit sequence and ends with status 0, by the window's Ctrl+Q, by
// the tray menu's Exit and by SIGTERM (a logout, the runner's termination
// request). The editor's
// document used to be handed to a worker pool that no longer exists while
// the application object is being torn down: a crash at every such quit.
#include "program_under_test.h"

#include <QTemporaryDir>
#include <QTest>

#include "test_main.h"

using namespace qv::test;

class TestWindowQuit : public QObject {
    Q_OBJECT
private slots:
    void quitWithTheEditorOpenEndsWithStatusZero_data()
    {
        // How the quit comes: a scene option of the program's, or none
        // when the test sends SIGTERM.
        QTest::addColumn<QString>("by");
        QTest::newRow("Ctrl+Q") << QStringLiteral("key");
        QTest::newRow("tray Exit") << QStringLiteral("tray");
        QTest::newRow("SIGTERM") << QString();
    }
    void quitWithTheEditorOpenEndsWithStatusZero()
    {
        QFETCH(QString, by);
        QTemporaryDir root;
        ProgramRun program(root.path());
        program.setEnvironmentValue(QStringLiteral("QUORVEL_FRAME_PROBE"), by.isEmpty() ? QStringLiteral("quit") : QStringLiteral("quit,") + by);
        program.setEnvironmentValue(QStringLiteral("QUORVEL_SCREENSHOTS_DIR"), root.filePath(QStringLiteral("shots")));
        QVERIFY(program.start(QDir(qEnvironmentVariable("QUORVEL_BIN_DIR")).filePath(QStringLiteral("quorvel_screenshots"))));
        const QByteArray open = "frame probe: editor and preview open";
        QTRY_VERIFY_WITH_TIMEOUT(program.output().contains(open) || !program.running(), 90000);
        QVERIFY2(program.output().contains(open), program.output().constData());
        QVERIFY2(by.isEmpty() ? program.quit() : program.waitForEnd(), program.output().constData());
        QCOMPARE(program.exitCode(), 0);
        // The whole sequence ran, not its watchdog's cut.
        QVERIFY2(program.output().contains("[APP] exit\n"), program.output().constData());
    }
};

QV_TEST_MAIN(TestWindowQuit)

#include "tst_window_quit.moc"
