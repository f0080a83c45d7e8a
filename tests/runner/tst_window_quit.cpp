// Quitting with the code editor and the profile preview open: the program
// (the screenshot tool, which is the program with a driver that opens them)
// runs its exit sequence and ends with status 0, by the window's Ctrl+Q and
// by SIGTERM (a logout, the runner's termination request). The editor's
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
        QTest::addColumn<bool>("byKey");
        QTest::newRow("Ctrl+Q") << true;
        QTest::newRow("SIGTERM") << false;
    }
    void quitWithTheEditorOpenEndsWithStatusZero()
    {
        QFETCH(bool, byKey);
        QTemporaryDir root;
        ProgramRun program(root.path());
        program.setEnvironmentValue(QStringLiteral("QUORVEL_FRAME_PROBE"), byKey ? QStringLiteral("quit,key") : QStringLiteral("quit"));
        program.setEnvironmentValue(QStringLiteral("QUORVEL_SCREENSHOTS_DIR"), root.filePath(QStringLiteral("shots")));
        QVERIFY(program.start(QDir(qEnvironmentVariable("QUORVEL_BIN_DIR")).filePath(QStringLiteral("quorvel_screenshots"))));
        const QByteArray open = "frame probe: editor and preview open";
        QTRY_VERIFY_WITH_TIMEOUT(program.output().contains(open) || !program.running(), 90000);
        QVERIFY2(program.output().contains(open), program.output().constData());
        QVERIFY2(byKey ? program.waitForEnd() : program.quit(), program.output().constData());
        QCOMPARE(program.exitCode(), 0);
        // The whole sequence ran, not its watchdog's cut.
        QVERIFY2(program.output().contains("[APP] exit\n"), program.output().constData());
    }
};

QV_TEST_MAIN(TestWindowQuit)

#include "tst_window_quit.moc"
