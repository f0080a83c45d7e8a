// One running copy per home directory: the lock, the hand-over of links from
// a second start, and a lock that cannot be used at all; against the real
// program where another process matters.

#include "desktop/window_manager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include "test_main.h"

using namespace qv;

namespace {

QString programPath() { return QDir(qEnvironmentVariable("QUORVEL_BIN_DIR")).filePath(QStringLiteral("Quorvel")); }

// The program's home for a run whose data directories are under `root`.
QString homeUnder(const QString &root) { return root + QStringLiteral("/data/Quorvel"); }

QProcessEnvironment environmentUnder(const QString &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No system services of the machine running the tests.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + root + QStringLiteral("/no-bus"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quorvel.*.debug=true"));
    return env;
}

struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString errors;
};

Run runProgram(const QString &root, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environmentUnder(root));
    process.start(programPath(), arguments);
    QSignalSpy finished(&process, &QProcess::finished);
    if (!process.waitForStarted(10000) || (!finished.count() && !finished.wait(20000))) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    return {process.exitCode(), process.exitStatus(), QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

class TstSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void lockIsHeldOnce();
    void unusableLockIsAnError_data();
    void unusableLockIsAnError();
    void secondStartHandsOverLinks_data();
    void secondStartHandsOverLinks();
    void runningProgram();
};

void TstSingleInstance::lockIsHeldOnce()
{
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));

    // A holder that crashed left its file behind: the lock is taken over.
    QProcess gone;
    gone.start(QStringLiteral("true"));
    QVERIFY(gone.waitForStarted(5000));
    const qint64 gonePid = gone.processId(); // reset once the process has ended
    QVERIFY(gone.waitForFinished(5000));
    QVERIFY(QDir().mkpath(home));
    QFile stale(SingleInstanceLock::singleInstanceLockPath(home));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray::number(gonePid) + "\ntrue\n\n");
    stale.close();

    SingleInstanceLock first(home);
    QCOMPARE(first.acquireSingleInstanceLock(), SingleInstanceLock::Outcome::acquired);
    QCOMPARE(SingleInstanceLock::singleInstanceLockPath(home), QDir(home).filePath(QStringLiteral("Quorvel.lock")));

    SingleInstanceLock second(home);
    QCOMPARE(second.acquireSingleInstanceLock(), SingleInstanceLock::Outcome::heldElsewhere);
    QVERIFY(second.errorText().isEmpty());
}

void TstSingleInstance::unusableLockIsAnError_data()
{
    QTest::addColumn<QString>("obstacle"); // what stands where a directory is needed

    QTest::newRow("home is a file") << QStringLiteral("data/Quorvel");
    QTest::newRow("data directory is a file") << QStringLiteral("data");
}

void TstSingleInstance::unusableLockIsAnError()
{
    QFETCH(QString, obstacle);
    QTemporaryDir dir;
    QFile file(dir.filePath(obstacle));
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    SingleInstanceLock lock(homeUnder(dir.path()));
    QCOMPARE(lock.acquireSingleInstanceLock(), SingleInstanceLock::Outcome::failed);
    QVERIFY(lock.errorText().contains(QStringLiteral("Quorvel.lock")));

    // The program says why it does not start instead of ending as if another
    // copy were running.
    const Run run = runProgram(dir.path(), {});
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(QStringLiteral("Quorvel:")), qPrintable(run.errors));
}

void TstSingleInstance::secondStartHandsOverLinks_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("delivered");

    const QString link = QStringLiteral("quorvel://install-config?url=https%3A%2F%2Fexample.com%2Fsub%3Ftoken%3Da%26b");
    QTest::newRow("install link") << QStringList{link} << QStringList{link};
    QTest::newRow("two links and an option")
        << QStringList{QStringLiteral("--verbose"), link, QStringLiteral("quorvel://other")}
        << QStringList{link, QStringLiteral("quorvel://other")};
    QTest::newRow("no link") << QStringList{} << QStringList{};
    QTest::newRow("foreign scheme") << QStringList{QStringLiteral("https://example.com/")} << QStringList{};
}

void TstSingleInstance::secondStartHandsOverLinks()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, delivered);
    QTemporaryDir dir;

    SingleInstanceLock running(homeUnder(dir.path()));
    QCOMPARE(running.acquireSingleInstanceLock(), SingleInstanceLock::Outcome::acquired);
    QVERIFY(running.startReceiving());
    QSignalSpy received(&running, &SingleInstanceLock::linksReceived);

    const Run run = runProgram(dir.path(), arguments);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    if (delivered.isEmpty()) {
        QCOMPARE(received.count(), 0);
    } else {
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), delivered);
    }
}

void TstSingleInstance::runningProgram()
{
    QTemporaryDir dir;
    QProcess first;
    first.setProcessEnvironment(environmentUnder(dir.path()));
    first.setProcessChannelMode(QProcess::MergedChannels);
    QString output;
    connect(&first, &QProcess::readyRead, this, [&] { output += QString::fromUtf8(first.readAll()); });
    first.start(programPath(), {});
    QTRY_VERIFY_WITH_TIMEOUT(output.contains(QStringLiteral("runner ready")), 20000);
    QVERIFY(QFile::exists(SingleInstanceLock::singleInstanceLockPath(homeUnder(dir.path()))));

    // A second start of the real program reaches the first and ends.
    const Run second = runProgram(dir.path(), {QStringLiteral("quorvel://install-config?url=https%3A%2F%2Fa.b%2Fc")});
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(first.state(), QProcess::Running);
    // The link reached the running program's application layer.
    QTRY_VERIFY_WITH_TIMEOUT(output.contains(QStringLiteral("onAppLink: quorvel://install-config?url=https%3A%2F%2Fa.b%2Fc")),
                             20000);

    // A request to quit before the application layer exists still ends the
    // program, normally and with status 0.
    QSignalSpy finished(&first, &QProcess::finished);
    ::kill(pid_t(first.processId()), SIGTERM);
    QVERIFY(finished.wait(10000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(!QFile::exists(SingleInstanceLock::singleInstanceLockPath(homeUnder(dir.path()))));
}

QV_TEST_GUILESS_MAIN(TstSingleInstance)
#include "tst_single_instance.moc"
