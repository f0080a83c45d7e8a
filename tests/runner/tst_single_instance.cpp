// One running copy per home directory: the lock, the hand-over of links from
// a second start, and a lock that cannot be used at all; against the real
// program where another process matters.

#include "desktop/links_handover.h"
#include "desktop/window_manager.h"
#include "storage/private_files.h"

#include "coro_test.h"
#include "file_modes.h"
#include "program_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include "test_main.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// The defaults describe a failed run: a program that never started or had to be killed leaves -1
// and CrashExit, so a caller expecting a normal end with 0 or 1 fails without a separate check.
struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString errors;
};

// Runs the real program to its end under the given root and collects what it wrote to its error
// output. It allows 10 s for the start and 20 s for the end; past either limit the program is
// killed and a default Run comes back.
Run runProgram(const QString &root, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(programEnvironment(root));
    process.start(programPath(), arguments);
    QSignalSpy finished(&process, &QProcess::finished);
    // The count is looked at first because wait() only notices a new signal, and a short run may
    // already be over. wait() also runs the event loop, so objects of this thread, such as the
    // lock in secondStartHandsOverLinks, keep getting their events while the program runs.
    if (!process.waitForStarted(10000) || (!finished.count() && !finished.wait(20000))) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    return {process.exitCode(), process.exitStatus(), QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

// The tests share only XDG_RUNTIME_DIR, set once in initTestCase. Each test function makes its own
// temporary directory, so the homes, and with them the locks, of two tests never meet.
class TstSingleInstance : public QObject {
    Q_OBJECT

    // The session's runtime directory for this test and the programs it starts.
    QTemporaryDir m_runtime;

private slots:
    void initTestCase();
    void handOverSocketIsPrivate_data();
    void handOverSocketIsPrivate();
    void foreignPeersAreRefused_data();
    void foreignPeersAreRefused();
    void failureToListenIsShown();
    void lockIsHeldOnce();
    void unusableLockIsAnError_data();
    void unusableLockIsAnError();
    void secondStartHandsOverLinks_data();
    void secondStartHandsOverLinks();
    void runningProgram();
};

// Qt Test runs this before the other functions and skips them if it fails. The directory is
// limited to its owner because one open to others is passed over for the socket, as
// handOverSocketIsPrivate checks.
void TstSingleInstance::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    QVERIFY(QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
}

void TstSingleInstance::handOverSocketIsPrivate_data()
{
    QTest::addColumn<int>("runtimeMode"); // of $XDG_RUNTIME_DIR; 0: not set
    QTest::addColumn<bool>("underRuntime");

    QTest::newRow("private runtime directory") << 0700 << true;
    QTest::newRow("runtime directory open to others") << 0755 << false;
    QTest::newRow("no runtime directory") << 0 << false;
}

// Sets up one kind of runtime directory, checks which place is chosen for the socket, then listens
// there and passes one link through it, with both ends in this process.
void TstSingleInstance::handOverSocketIsPrivate()
{
    QFETCH(int, runtimeMode);
    QFETCH(bool, underRuntime);
    QTemporaryDir dir;
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    setFileMode(runtime, runtimeMode);
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    if (runtimeMode)
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    else
        qunsetenv("XDG_RUNTIME_DIR");
    // A failing check returns from the function early, so the restoring is left to a guard.
    // Otherwise later tests would inherit a variable that is unset or names a deleted directory.
    auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", saved); });

    // Never the shared temporary directory, which anyone can write to.
    const QString home = programHomeUnder(dir.path());
    // The endpoint depends on the environment, so it has to be asked for after the variable is
    // changed.
    const HandOverEndpoint endpoint = handOverEndpoint(home, currentUserId());
    QCOMPARE(endpoint.dir.startsWith(runtime + u'/'), underRuntime);
    // With mode 0755 or no variable, the socket's directory is "run" inside the home directory.
    if (!underRuntime)
        QCOMPARE(endpoint.dir, home + QStringLiteral("/run"));

    SingleInstanceLock running(home);
    QCOMPARE(running.acquireSingleInstanceLock(), SingleInstanceLock::Outcome::acquired);
    QVERIFY2(running.startReceiving(), qPrintable(running.errorText()));
    QFileInfo socketDir(endpoint.dir);
    // Only the bits of group and others are kept: 0700 gives 0 here, while 0755 would leave the
    // read and execute bits of both and fail.
    QCOMPARE(int(socketDir.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                            | QFile::WriteOther | QFile::ExeOther)),
             0);
    QVERIFY(checkSocketOwner(endpoint.socket, currentUserId()).isSuccess());
    // The peer is this process's user.
    QSignalSpy received(&running, &SingleInstanceLock::linksReceived);
    const Result<void> handed =
        runTask(SingleInstanceLock::handOver(home, {QStringLiteral("quorvel://install-config?url=https%3A%2F%2Fa.b%2Fc")}, 5s));
    QVERIFY2(handed.isSuccess(), qPrintable(handed.message));
    // The signal may come only after handOver has finished, so the check is repeated while events
    // are processed.
    QTRY_COMPARE(received.count(), 1);
}

void TstSingleInstance::foreignPeersAreRefused_data()
{
    // The tests run under one account, so a foreign user is played by
    // expecting another user id at one end, or by opening the way in.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("code"); // of the second start's failure; empty: handed over

    QTest::newRow("same user") << QStringLiteral("same") << QString();
    // Here the refusal comes from the running copy, so the second start learns only that its link
    // was not taken. In the rows below it is the second start itself that refuses, hence the other
    // code.
    QTest::newRow("running copy expects another user") << QStringLiteral("server trusts another") << QStringLiteral("not_taken");
    QTest::newRow("second start expects another user") << QStringLiteral("client trusts another") << QStringLiteral("not_private");
    QTest::newRow("socket directory open to others") << QStringLiteral("open directory") << QStringLiteral("not_private");
    QTest::newRow("a file in the socket's place") << QStringLiteral("file for socket") << QStringLiteral("not_private");
}

// Each situation is brought about at a different moment: the running copy's expectation before it
// listens, changes to the directory or socket once it listens, and the second start's expectation
// in the call to handOver.
void TstSingleInstance::foreignPeersAreRefused()
{
    QFETCH(QString, situation);
    QFETCH(QString, code);
    QTemporaryDir dir;
    const QString home = programHomeUnder(dir.path());
    const uint me = currentUserId();
    // Any id other than our own will do, and no such account has to exist: 1000 becomes 2000.
    const uint stranger = me + 1000;
    SingleInstanceLock running(home);
    QCOMPARE(running.acquireSingleInstanceLock(), SingleInstanceLock::Outcome::acquired);
    if (situation == u"server trusts another")
        running.setTrustedUserId(stranger);
    QVERIFY(running.startReceiving());
    QSignalSpy received(&running, &SingleInstanceLock::linksReceived);
    const HandOverEndpoint endpoint = handOverEndpoint(home, me);
    // The mode is changed only after listening has begun, so the second start has to look at the
    // directory as it is now, not as it was set up.
    if (situation == u"open directory")
        setFileMode(endpoint.dir, 0755);
    if (situation == u"file for socket") {
        // Removing the path does not close the listening socket, but the path no longer leads to
        // it. The file put there belongs to the same user, so a check of the owner alone would let
        // it pass.
        QVERIFY(QFile::remove(endpoint.socket));
        QFile planted(endpoint.socket);
        QVERIFY(planted.open(QIODevice::WriteOnly));
    }

    const QString link = QStringLiteral("quorvel://install-config?url=https%3A%2F%2Fa.b%2Fc%3Ftoken%3Dsecret");
    // Without a value handOver falls back on its own expectation, which accepts this process's
    // user, as the first row shows.
    const std::optional<uint> expected = situation == u"client trusts another" ? std::optional<uint>(stranger) : std::nullopt;
    const Result<void> handed = runTask(SingleInstanceLock::handOver(home, {link}, 2s, expected), 10s);
    // A successful result carries an empty code, so one comparison covers both outcomes.
    QCOMPARE(handed.code, code);
    if (code.isEmpty()) {
        QTRY_COMPARE(received.count(), 1);
        return;
    }
    // Refused before anything was sent, or cut off by the running copy
    // before it read a byte.
    QCOMPARE(received.count(), 0);
}

void TstSingleInstance::failureToListenIsShown()
{
    QTemporaryDir dir;
    // Something in the place of the socket's directory.
    const HandOverEndpoint endpoint = handOverEndpoint(programHomeUnder(dir.path()), currentUserId());
    // The parent has to exist before a plain file can take the directory's name; if it is there
    // already, mkpath simply succeeds.
    QVERIFY(QDir().mkpath(QFileInfo(endpoint.dir).absolutePath()));
    QFile blocker(endpoint.dir);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QProcess program;
    program.setProcessEnvironment(programEnvironment(dir.path()));
    // With both channels merged, the ready line and the error message end up in one string,
    // whichever channel each was written to.
    program.setProcessChannelMode(QProcess::MergedChannels);
    QString output;
    connect(&program, &QProcess::readyRead, this, [&] { output += QString::fromUtf8(program.readAll()); });
    program.start(programPath(), {});
    // The program runs on, and says on its error output that links from
    // other starts will not arrive.
    QTRY_VERIFY_WITH_TIMEOUT(output.contains(QStringLiteral("runner ready")), 20000);
    // There is no waiting here: the message must have arrived by the time the ready line is seen.
    QVERIFY2(output.contains(QStringLiteral("Quorvel: Unable to listen for other starts")), qPrintable(output));
    QSignalSpy finished(&program, &QProcess::finished);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(finished.wait(10000));
}

// Covers two cases in turn: a lock file left by an ended process gives way, and a lock held by a
// live object does not, even within one process.
void TstSingleInstance::lockIsHeldOnce()
{
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));

    // A holder that crashed left its file behind: the lock is taken over.
    QProcess gone;
    // This command ends at once and so supplies a real process id that no longer belongs to a
    // running holder.
    gone.start(QStringLiteral("true"));
    QVERIFY(gone.waitForStarted(5000));
    const qint64 gonePid = gone.processId(); // reset once the process has ended
    QVERIFY(gone.waitForFinished(5000));
    QVERIFY(QDir().mkpath(home));
    QFile stale(SingleInstanceLock::singleInstanceLockPath(home));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    // The file holds the process id, the program's name and an empty third line; id 4711 gives
    // "4711", "true" and "".
    stale.write(QByteArray::number(gonePid) + "\ntrue\n\n");
    stale.close();

    SingleInstanceLock first(home);
    QCOMPARE(first.acquireSingleInstanceLock(), SingleInstanceLock::Outcome::acquired);
    QCOMPARE(SingleInstanceLock::singleInstanceLockPath(home), QDir(home).filePath(QStringLiteral("Quorvel.lock")));

    SingleInstanceLock second(home);
    // The first object must still be alive here, since it holds the lock. Being held elsewhere is
    // an ordinary outcome and leaves no error text, unlike the failure in unusableLockIsAnError.
    QCOMPARE(second.acquireSingleInstanceLock(), SingleInstanceLock::Outcome::heldElsewhere);
    QVERIFY(second.errorText().isEmpty());
}

void TstSingleInstance::unusableLockIsAnError_data()
{
    QTest::addColumn<QString>("obstacle"); // what stands where a directory is needed

    // In this row "data" becomes a directory and the file stands at the home's own path; in the
    // next the file stands one level higher, so the home cannot be created below it.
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

    SingleInstanceLock lock(programHomeUnder(dir.path()));
    QCOMPARE(lock.acquireSingleInstanceLock(), SingleInstanceLock::Outcome::failed);
    QVERIFY(lock.errorText().contains(QStringLiteral("Quorvel.lock")));

    // The program says why it does not start instead of ending as if another
    // copy were running.
    const Run run = runProgram(dir.path(), {});
    QCOMPARE(run.status, QProcess::NormalExit);
    // 1 differs both from the -1 of a run that did not finish and from the 0 of a second start
    // that handed over.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(QStringLiteral("Quorvel:")), qPrintable(run.errors));
}

void TstSingleInstance::secondStartHandsOverLinks_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("delivered");

    // A start without a link asks the running copy for its window instead.
    const QString link = QStringLiteral("quorvel://install-config?url=https%3A%2F%2Fexample.com%2Fsub%3Ftoken%3Da%26b");
    // The same list stands on both sides, so the link must arrive with its escapes, such as %3F
    // and %26, not decoded.
    QTest::newRow("install link") << QStringList{link} << QStringList{link};
    // The option is dropped, and both links arrive together in their original order.
    QTest::newRow("two links and an option")
        << QStringList{QStringLiteral("--verbose"), link, QStringLiteral("quorvel://other")}
        << QStringList{link, QStringLiteral("quorvel://other")};
    QTest::newRow("no link") << QStringList{} << QStringList{};
    // An address of another scheme counts as no link at all, so this start too asks for the
    // window.
    QTest::newRow("foreign scheme") << QStringList{QStringLiteral("https://example.com/")} << QStringList{};
}

// This process plays the running copy and the real program is the second start. Each start causes
// exactly one of the two signals, never both.
void TstSingleInstance::secondStartHandsOverLinks()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, delivered);
    QTemporaryDir dir;

    SingleInstanceLock running(programHomeUnder(dir.path()));
    QCOMPARE(running.acquireSingleInstanceLock(), SingleInstanceLock::Outcome::acquired);
    QVERIFY(running.startReceiving());
    QSignalSpy received(&running, &SingleInstanceLock::linksReceived);
    QSignalSpy activated(&running, &SingleInstanceLock::activationRequested);

    const Run run = runProgram(dir.path(), arguments);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    // The counts are read without waiting, so the request must have been taken in by the time the
    // second start has ended. For the row with two links that means no activation and one signal
    // carrying both.
    QCOMPARE(activated.count(), delivered.isEmpty() ? 1 : 0);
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
    first.setProcessEnvironment(programEnvironment(dir.path()));
    first.setProcessChannelMode(QProcess::MergedChannels);
    QString output;
    connect(&first, &QProcess::readyRead, this, [&] { output += QString::fromUtf8(first.readAll()); });
    first.start(programPath(), {});
    // The second start must not come before this line, or the first might not yet hold the lock
    // and be listening.
    QTRY_VERIFY_WITH_TIMEOUT(output.contains(QStringLiteral("runner ready")), 20000);
    QVERIFY(QFile::exists(SingleInstanceLock::singleInstanceLockPath(programHomeUnder(dir.path()))));

    // A second start of the real program reaches the first and ends.
    const Run second = runProgram(dir.path(), {QStringLiteral("quorvel://install-config?url=https%3A%2F%2Fa.b%2Fc")});
    // A second start that stayed up as a copy of its own would be killed by runProgram after its
    // limit and show -1 here.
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
    // A normal end removes the lock file; only a holder that crashed leaves one to be taken over,
    // as in lockIsHeldOnce.
    QVERIFY(!QFile::exists(SingleInstanceLock::singleInstanceLockPath(programHomeUnder(dir.path()))));
}

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it.
QV_TEST_GUILESS_MAIN(TstSingleInstance)
#include "tst_single_instance.moc"
