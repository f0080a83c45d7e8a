// Quitting ends the program with status 0 after its exit sequence, by the
// window's Ctrl+Q, by the tray menu's Exit and by SIGTERM (a logout, the
// runner's termination request):
// - with the code editor and the profile preview open (the screenshot tool,
//   the program with a driver that opens them). The editor's document used
//   to be handed to a worker pool that no longer exists while the
//   application object is being torn down: a crash at every such quit;
// - with a core that does not stop, within the exit's deadline, leaving no
//   core behind.
#include "program_under_test.h"

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "test_main.h"

using namespace qv::test;

namespace {
// The pid of the program's stand-in core child; 0 while there is none.
qint64 coreChildOf(qint64 pid)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &child : children.readAll().split(' ')) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(child.trimmed())));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "QuorvelCore")
            return child.trimmed().toLongLong();
    }
    return 0;
}

// Whether the process still runs (gone, or ended and not yet reaped: no).
bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) != "Z";
}
} // namespace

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

    // A core that does not stop (SIGTERM ignored; also with no answer to
    // anything) holds the quit no longer than the exit's deadline: the
    // program ends with status 0, the system proxy is off again and no
    // core is left holding the mixed port.
    void quitWithACoreThatDoesNotStopEndsWithStatusZero_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::newRow("core ignores SIGTERM") << QStringLiteral("ignore-sigterm");
        QTest::newRow("core also answers nothing") << QStringLiteral("ignore-sigterm,hang:*");
    }
    void quitWithACoreThatDoesNotStopEndsWithStatusZero()
    {
        QFETCH(QString, faults);
        QTemporaryDir root;
        const int port = freePort();
        writeAutoRunPreferences(root.path(), port);
        ProgramRun program(root.path());
        program.setEnvironmentValue(QStringLiteral("QUORVEL_CORE_FAULTS"), faults);
        QVERIFY(program.start());
        // The core the program started (its child), once there.
        qint64 core = 0;
        QTRY_VERIFY2_WITH_TIMEOUT((core = coreChildOf(program.pid())) != 0, program.output().constData(), 30000);
        if (!faults.contains(u"hang")) // running, with the system proxy on
            QTRY_VERIFY_WITH_TIMEOUT(webProxyAt(root.path(), port), 30000);
        QVERIFY2(program.quit(), program.output().constData());
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(!webProxyEnabled(root.path()), program.output().constData());
        QVERIFY2(!alive(core), program.output().constData());
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(!probe.waitForConnected(2000));
    }
};

QV_TEST_MAIN(TestWindowQuit)

#include "tst_window_quit.moc"
