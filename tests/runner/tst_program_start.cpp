// The real program started offscreen over a temporary home: with automatic
// start on it sets the system proxy (seen in the stand-in networksetup's
// state) and clears it again on SIGTERM; a current profile of a hundred
// thousand top-level keys carries traffic soon after the start; with
// damaged settings it stops on the start-up error and starts nothing.
#include "program_under_test.h"

#include "http_test_server.h"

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
        writeAutoRunPreferences(home.path(), port);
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

    // 100,000 top-level keys (1.3 MB, far inside the download limit): the
    // client reads the core's answer, builds and writes the configuration
    // in time that grows with the keys, so the proxy carries traffic some
    // seconds after the start. The wait below is generous for a loaded
    // machine; while the answer was copied one key at a time into a new
    // map, searching all keys before each, the start took over a minute.
    void wideProfileCarriesTrafficSoonAfterStart()
    {
        QTemporaryDir root;
        const int port = freePort();
        addDirectProfile(root.path());
        QByteArray wide;
        for (int i = 0; i < 100000; ++i)
            wide += "x-key-" + QByteArray::number(i) + ": " + QByteArray::number(i) + "\n";
        wide += "proxies: []\nproxy-groups: []\nrules:\n  - MATCH,DIRECT\n";
        writeFileUnder(programHomeUnder(root.path()) + QStringLiteral("/profiles/1.yaml"), wide);
        writePreferences(root.path(),
                         QStringLiteral(R"({"currentProfileId":1,"appSettingProps":{"disclaimerAccepted":true,"autoRun":true,)"
                                        R"("dashboardWidgets":[]},"patchClashConfig":{"mixed-port":%1}})")
                             .arg(port));
        HttpTestServer server([](const HttpTestRequest &) { return HttpTestReply::ok("through the core"); });
        QVERIFY(server.start());

        ProgramRun quorvel(root.path());
        QVERIFY(quorvel.start());
        QTRY_VERIFY2_WITH_TIMEOUT(fetchThroughProxy(port, server.url()).endsWith("through the core"),
                                  quorvel.output().constData(), 30000);
        QVERIFY(webProxyAt(root.path(), port));
        QVERIFY(quorvel.quit());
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
