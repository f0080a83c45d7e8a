// The program as a Linux desktop has it: the signed layout and an install
// made with `cmake --install` start offscreen and reach the interface; the
// installed desktop entry is valid and claims the link scheme; a start
// registers the program as the scheme's handler for the user (never over
// another program's), and a link opened through the desktop's URL handling
// reaches the running copy.
#include "program_under_test.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include "test_main.h"

using namespace qv::test;

namespace {

QString buildDir() { return QDir::cleanPath(qEnvironmentVariable("QUORVEL_BIN_DIR") + QStringLiteral("/..")); }

// Runs a command to its end; its standard output, or a failure.
QString run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env = programEnvironment({}),
            int *status = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    if (status)
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
}

QString schemeHandler(const QString &root)
{
    return run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                            QStringLiteral("x-scheme-handler/quorvel")},
               programEnvironment(root));
}

bool haveXdgUtils()
{
    return !QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
}

} // namespace

class TestInstalledProgram : public QObject {
    Q_OBJECT
private slots:
    void copiesStartAndShowTheInterface_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::newRow("signed layout") << false;
        QTest::newRow("cmake --install") << true;
    }

    void copiesStartAndShowTheInterface()
    {
        QFETCH(bool, installed);
        QTemporaryDir prefix;
        QString program = buildDir() + QStringLiteral("/Quorvel.app/Contents/MacOS/Quorvel");
        if (installed) {
            int status = -1;
            const QString out = run(QStringLiteral(QUORVEL_CMAKE_COMMAND),
                                    {QStringLiteral("--install"), buildDir(), QStringLiteral("--prefix"), prefix.path()},
                                    programEnvironment({}), &status);
            QVERIFY2(status == 0, qPrintable(out));
            program = prefix.path() + QStringLiteral("/bin/quorvel");
            const QString entry = prefix.path() + QStringLiteral("/share/applications/com.quorvel.client.desktop");
            QVERIFY(QFileInfo(prefix.path() + QStringLiteral("/share/icons/hicolor/256x256/apps/com.quorvel.client.png")).isFile());
            const QByteArray entryText = fileText(entry);
            QVERIFY2(entryText.contains("Exec=" + program.toUtf8() + " %u"), entryText.constData());
            QVERIFY(entryText.contains("MimeType=x-scheme-handler/quorvel;"));
            if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
                status = -1;
                const QString problems = run(QStringLiteral("desktop-file-validate"), {entry}, programEnvironment({}), &status);
                QVERIFY2(status == 0 && problems.isEmpty(), qPrintable(problems));
            }
        }
        QVERIFY(QFileInfo(program).isExecutable());

        QTemporaryDir home;
        writePreferences(home.path(), settingsWithProfileOne());
        ProgramRun quorvel(home.path());
        QVERIFY(quorvel.start(program));
        QTRY_VERIFY2_WITH_TIMEOUT(quorvel.output().contains("interface loaded"), quorvel.output().constData(), 30000);
        QVERIFY2(!quorvel.output().contains("init failed"), quorvel.output().constData());
        QVERIFY(quorvel.quit());
    }

    void aStartClaimsTheSchemeAndLinksReachTheRunningCopy()
    {
        if (!haveXdgUtils())
            QSKIP("xdg-utils is not installed (scripts/setup installs it)");
        QTemporaryDir home;
        writePreferences(home.path(), settingsWithProfileOne());
        ProgramRun quorvel(home.path());
        QVERIFY(quorvel.start());
        QTRY_VERIFY2_WITH_TIMEOUT(schemeHandler(home.path()) == u"com.quorvel.client.desktop",
                                  quorvel.output().constData(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(quorvel.output().contains("interface loaded"), 30000);

        // The desktop starts the program with the link; that start hands it
        // to the running copy and ends.
        // xdg-open asks the desktop's handlers only when it sees a display;
        // the programs it starts stay offscreen all the same.
        QProcessEnvironment desktop = programEnvironment(home.path());
        desktop.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
        int status = -1;
        const QString out = run(QStringLiteral("xdg-open"),
                                {QStringLiteral("quorvel://install-config?url=http%3A%2F%2F127.0.0.1%3A9%2Flinked.yaml")},
                                desktop, &status);
        QVERIFY2(status == 0, qPrintable(out));
        QTRY_VERIFY2_WITH_TIMEOUT(quorvel.output().contains("Do you want to pass http://127.0.0.1:9/linked.yaml"),
                                  quorvel.output().constData(), 30000);
        QVERIFY(quorvel.quit());

        // The next start finds its own registration and changes nothing.
        ProgramRun again(home.path());
        QVERIFY(again.start());
        QTRY_VERIFY_WITH_TIMEOUT(again.output().contains("interface loaded"), 30000);
        QVERIFY(!again.output().contains("now handles"));
        QVERIFY(again.quit());
    }

    void anotherProgramsHandlerIsKept()
    {
        if (!haveXdgUtils())
            QSKIP("xdg-utils is not installed (scripts/setup installs it)");
        QTemporaryDir home;
        writePreferences(home.path(), settingsWithProfileOne());
        writeFileUnder(home.path() + QStringLiteral("/data/applications/other.desktop"),
                       "[Desktop Entry]\nType=Application\nName=Other\nExec=true %u\nMimeType=x-scheme-handler/quorvel;\n");
        writeFileUnder(home.path() + QStringLiteral("/config/mimeapps.list"),
                       "[Default Applications]\nx-scheme-handler/quorvel=other.desktop\n");
        ProgramRun quorvel(home.path());
        QVERIFY(quorvel.start());
        QTRY_VERIFY2_WITH_TIMEOUT(quorvel.output().contains("left as it is"), quorvel.output().constData(), 30000);
        QCOMPARE(schemeHandler(home.path()), QStringLiteral("other.desktop"));
        QVERIFY(!QFile::exists(home.path() + QStringLiteral("/data/applications/com.quorvel.client.desktop")));
        QVERIFY(quorvel.quit());
    }
};

QV_TEST_GUILESS_MAIN(TestInstalledProgram)
#include "tst_installed_program.moc"
