// The real program over a temporary home with the stand-in core, for what
// only its own wiring shows: a missing profile file is downloaded again from
// a loopback server before the proxy starts, "append system DNS" reaches
// config.yaml, the core's error output lands in the application's log, and
// the login item follows the setting through the login-item channel.
#include "coro_test.h"
#include "http_test_server.h"
#include "program_under_test.h"

#include <QJsonArray>
#include <QJsonObject>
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

constexpr auto kProfileText = "mode: rule\nproxies: []\nrules:\n  - MATCH,DIRECT\n";

// The program, its output collected; ended with SIGTERM (the exit sequence).
struct Program {
    QProcess process;
    QByteArray output;

    Program(const QString &root, const QList<QPair<QString, QString>> &extraEnv = {})
    {
        QProcessEnvironment env = programEnvironment(root);
        for (const auto &[key, value] : extraEnv)
            env.insert(key, value);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, &process, [this] { output += process.readAll(); });
        process.start(programPath(), {});
    }
    ~Program()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        QSignalSpy finished(&process, &QProcess::finished);
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!finished.wait(15000))
            process.kill();
    }
};

} // namespace

class TestProgramWiring : public QObject {
    Q_OBJECT
private slots:
    // The profile file is gone (a cleaned folder, a restored backup): the
    // start-up set-up downloads it again, and automatic start then runs.
    // The core's complaints about its environment reach the program's log
    // at warning level.
    void missingProfileFileIsDownloadedAgainAtStart()
    {
        QTemporaryDir root;
        HttpTestServer server([](const HttpTestRequest &) { return HttpTestReply::ok(kProfileText); });
        QVERIFY(server.start());
        QJsonObject app;
        app.insert(QStringLiteral("autoRun"), true);
        writePreferences(root.path(), settingsWithProfileOne(app));
        Profile profile;
        profile.id = 1;
        profile.label = QStringLiteral("subscription");
        profile.url = server.url(QStringLiteral("/sub.yaml")).toString();
        storeProfile(root.path(), profile);
        const QString file = programHomeUnder(root.path()) + QStringLiteral("/profiles/1.yaml");
        QVERIFY(!QFile::exists(file));

        Program quorvel(root.path(), {{QStringLiteral("QUORVEL_CORE_FAULTS"), QStringLiteral("no-such-switch")}});
        QVERIFY(quorvel.process.waitForStarted(10000));
        QTRY_VERIFY2_WITH_TIMEOUT(webProxyEnabled(root.path()), quorvel.output.constData(), 30000);
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(fileText(file), QByteArray(kProfileText));
        QVERIFY2(quorvel.output.contains("[APP] ignoring unknown or malformed fault switch \"no-such-switch\""),
                 quorvel.output.constData());
    }

    // "Append system DNS" is read by the configuration the program writes,
    // and the login item is written by the runner's facility when the setting
    // asks for it.
    void appendSystemDnsAndLoginItem()
    {
        QTemporaryDir root;
        QJsonObject app;
        app.insert(QStringLiteral("autoLaunch"), true);
        QJsonObject config = settingsWithProfileOne(app);
        QJsonObject network;
        network.insert(QStringLiteral("appendSystemDns"), true);
        config.insert(QStringLiteral("networkProps"), network);
        writePreferences(root.path(), config);
        Profile profile;
        profile.id = 1;
        profile.label = QStringLiteral("local");
        storeProfile(root.path(), profile);
        QDir().mkpath(programHomeUnder(root.path()) + QStringLiteral("/profiles"));
        QFile file(programHomeUnder(root.path()) + QStringLiteral("/profiles/1.yaml"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kProfileText);
        file.close();

        Program quorvel(root.path());
        QVERIFY(quorvel.process.waitForStarted(10000));
        const QString configYaml = programHomeUnder(root.path()) + QStringLiteral("/config.yaml");
        QTRY_VERIFY2_WITH_TIMEOUT(fileText(configYaml).contains("system://"), quorvel.output.constData(), 30000);
        const QString entry = root.path() + QStringLiteral("/config/autostart/Quorvel.desktop");
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(entry), quorvel.output.constData(), 30000);
        QVERIFY(fileText(entry).contains("Exec="));
    }
};

QV_TEST_GUILESS_MAIN(TestProgramWiring)
#include "tst_program_wiring.moc"
