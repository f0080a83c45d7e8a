// The host's own window when the program is started a second time (its
// early start ran once, before the window was made): the
// running copy (the host in this process, with its main window hidden to the
// background) is asked to show itself by a real second start of the program,
// and its window becomes visible again.
#include "runner/app_host.h"

#include "desktop/window_manager.h"
#include "program_under_test.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::test;

namespace {

QTemporaryDir &root()
{
    static QTemporaryDir dir;
    return dir;
}

QTemporaryDir &runtimeDir()
{
    static QTemporaryDir dir;
    return dir;
}

// Before the application object exists: this process and the second start
// share one temporary home and one private runtime directory.
void useTemporaryHome()
{
    const QProcessEnvironment env = programEnvironment(root().path());
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "QUORVEL_NETSETUP_STATE", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_CURRENT_DESKTOP"})
        qputenv(name, env.value(QString::fromLatin1(name)).toUtf8());
    QFile::setPermissions(runtimeDir().path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir().path()));
}

} // namespace

class TestRunningWindow : public QObject {
    Q_OBJECT

private slots:
    void secondStartShowsTheWindow()
    {
        auto *app = qobject_cast<QuorvelApplication *>(QCoreApplication::instance());
        QVERIFY(app);
        RunnerHost host(*app);
        // The early start runs once, before the window exists.
        int early = 0;
        bool windowBeforeEarly = false;
        host.setEarlyStart([&] {
            ++early;
            windowBeforeEarly = host.windowManager() != nullptr;
        });
        // Without an application entry the host shows its window itself.
        QCOMPARE(host.start({}, QUrl(QStringLiteral("qrc:/quorvel/runner/qml/Main.qml"))), std::nullopt);
        QVERIFY2(host.receivingError().isEmpty(), qPrintable(host.receivingError()));
        QCOMPARE(early, 1);
        QVERIFY(!windowBeforeEarly);
        WindowManager *window = host.windowManager();
        QVERIFY(window);
        QTRY_VERIFY(window->isVisible());
        window->hideWindow();
        QVERIFY(!window->isVisible());

        QProcess second;
        QProcessEnvironment env = programEnvironment(root().path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir().path());
        second.setProcessEnvironment(env);
        QSignalSpy finished(&second, &QProcess::finished);
        second.start(programPath(), {});
        QVERIFY(finished.wait(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY(window->isVisible());
    }
};

QV_TEST_REGISTER(TestRunningWindow, useTemporaryHome(); QuorvelApplication app(argc, argv);
                 app.setApplicationName(QStringLiteral("Quorvel"));)

#include "tst_running_window.moc"
