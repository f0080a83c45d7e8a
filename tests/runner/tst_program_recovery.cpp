// The real program over a temporary home and the stand-in "networksetup",
// on a machine whose network service already uses a company proxy: the
// user's own proxy settings survive a start, a start and stop of the proxy
// and a quit; a crash with the proxy on is cleaned up by the next start even
// when that start fails; damaged preferences reach the corrupted-settings
// question instead of the error page; TUN without the helper starts the
// proxy without TUN and says why.
#include "program_under_test.h"
#include "storage/app_database.h"
#include "storage/daos.h"

#include "coro_test.h"
#include "http_test_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include "test_main.h"

using namespace qv::test;

namespace {

const QJsonObject kCompany{{QStringLiteral("enabled"), true},
                           {QStringLiteral("server"), QStringLiteral("10.9.9.9")},
                           {QStringLiteral("port"), 3128}};

// Wi-Fi with the company proxy for web and secure web and its bypass list.
void companyMachine(const QString &root)
{
    QJsonObject wifi{{QStringLiteral("name"), QStringLiteral("Wi-Fi")},
                     {QStringLiteral("device"), QStringLiteral("en0")},
                     {QStringLiteral("enabled"), true},
                     {QStringLiteral("webProxy"), kCompany},
                     {QStringLiteral("secureWebProxy"), kCompany},
                     {QStringLiteral("bypassDomains"), QJsonArray{QStringLiteral("*.corp.example")}}};
    writeNetsetupServices(root, QJsonArray{wifi});
}

bool companySettingsIntact(const QString &root)
{
    const QJsonObject wifi = firstService(root);
    const auto off = [&wifi](const char *key) {
        return !wifi.value(QLatin1String(key)).toObject().value(QStringLiteral("enabled")).toBool();
    };
    return wifi.value(QStringLiteral("webProxy")).toObject() == kCompany
           && wifi.value(QStringLiteral("secureWebProxy")).toObject() == kCompany && off("socksFirewallProxy")
           && wifi.value(QStringLiteral("bypassDomains")).toArray() == QJsonArray{QStringLiteral("*.corp.example")};
}

QString settingsText(bool disclaimerAccepted, bool autoRun, int port, bool tun = false)
{
    return QStringLiteral(R"({"currentProfileId":1,"appSettingProps":{"disclaimerAccepted":%1,"autoRun":%2,"dashboardWidgets":[]},)"
                          R"("networkProps":{"bypassDomain":["localhost","-setwebproxy","a b","ok.example"]},)"
                          R"("patchClashConfig":{"mixed-port":%3,"tun":{"enable":%4}}})")
        .arg(QLatin1String(disclaimerAccepted ? "true" : "false"), QLatin1String(autoRun ? "true" : "false"))
        .arg(port)
        .arg(QLatin1String(tun ? "true" : "false"));
}

QJsonObject storedConfig(const QString &root)
{
    QFile file(programHomeUnder(root) + QStringLiteral("/preferences.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("config")).toString();
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

class TestProgramRecovery : public QObject {
    Q_OBJECT
private slots:
    void userProxySettingsSurvive_data()
    {
        QTest::addColumn<bool>("autoRun");
        QTest::newRow("first start, disclaimer still open") << false;
        QTest::newRow("automatic start, then quit") << true;
    }
    void userProxySettingsSurvive()
    {
        QFETCH(bool, autoRun);
        QTemporaryDir root;
        companyMachine(root.path());
        const int port = freePort();
        writePreferences(root.path(), settingsText(autoRun, autoRun, port));
        ProgramRun quorvel(root.path());
        QVERIFY(quorvel.start());
        if (autoRun) {
            QTRY_VERIFY_WITH_TIMEOUT(webProxyAt(root.path(), port), 30000);
            // Hostile entries of the stored bypass list never reach the command.
            QTRY_VERIFY2(commandLines(root.path()).contains(QStringLiteral("networksetup -setproxybypassdomains Wi-Fi localhost ok.example")),
                         qPrintable(commandLines(root.path()).join(u'\n')));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(quorvel.output().contains("dialog: Disclaimer"), 30000);
            QVERIFY(companySettingsIntact(root.path()));
        }
        QVERIFY(quorvel.quit());
        QVERIFY2(companySettingsIntact(root.path()), quorvel.output().constData());
        if (!autoRun) {
            for (const QString &line : commandLines(root.path()))
                QVERIFY2(!line.startsWith(QStringLiteral("networksetup -set")), qPrintable(line));
        }
        QVERIFY(!QFile::exists(programHomeUnder(root.path()) + QStringLiteral("/system_proxy.json")));
    }

    void crashThenFailingStartRestoresTheNetwork()
    {
        QTemporaryDir root;
        companyMachine(root.path());
        const int port = freePort();
        writePreferences(root.path(), settingsText(true, true, port));
        {
            ProgramRun crashing(root.path());
            QVERIFY(crashing.start());
            QTRY_VERIFY_WITH_TIMEOUT(webProxyAt(root.path(), port), 30000);
            crashing.killHard();
        }
        QVERIFY(webProxyAt(root.path(), port)); // a dead port: the user cannot browse

        // The next start fails on damaged settings, and still gives the
        // user's settings back, before it ends on the error page.
        writePreferences(root.path(), QStringLiteral(R"({"currentProfileId":"first"})"));
        ProgramRun next(root.path());
        QVERIFY(next.start());
        QTRY_VERIFY_WITH_TIMEOUT(next.output().contains("init failed: "), 30000);
        QVERIFY2(companySettingsIntact(root.path()), next.output().constData());
    }

    void damagedPreferencesReachTheQuestion()
    {
        QTemporaryDir root;
        const QString home = programHomeUnder(root.path());
        writeFileUnder(home + QStringLiteral("/preferences.json"), "{\"config\": garbage");
        writeFileUnder(home + QStringLiteral("/profiles/1.yaml"), "proxies: []\n");
        ProgramRun quorvel(root.path());
        QVERIFY(quorvel.start());
        QTRY_VERIFY_WITH_TIMEOUT(quorvel.output().contains("The cache is corrupt. Do you want to clear it?"), 30000);
        QVERIFY2(!quorvel.output().contains("init failed"), quorvel.output().constData());
        // Unanswered, a quit changes nothing: the question comes again next time.
        QVERIFY(quorvel.quit());
        QFile prefs(home + QStringLiteral("/preferences.json"));
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        QCOMPARE(prefs.readAll(), QByteArray("{\"config\": garbage"));
        QVERIFY(QFile::exists(home + QStringLiteral("/profiles/1.yaml")));
    }

    void tunWithoutHelperStartsWithoutTun()
    {
        QTemporaryDir root;
        companyMachine(root.path());
        const int port = freePort();
        addDirectProfile(root.path());
        writePreferences(root.path(), settingsText(true, true, port, /*tun=*/true));
        HttpTestServer server([](const HttpTestRequest &) { return HttpTestReply::ok("through the core"); });
        QVERIFY(server.start());

        ProgramRun quorvel(root.path());
        QVERIFY(quorvel.start());
        QTRY_VERIFY_WITH_TIMEOUT(webProxyAt(root.path(), port), 40000);
        // Run as root (as CI does) the program is told the service does not
        // serve it, without asking; otherwise it finds no service to ask.
        const QByteArray switchedOff = geteuid() == 0
            ? "TUN switched off: The virtual network adapter service does not serve Quorvel run as the administrator"
            : "TUN switched off: The virtual network adapter service is unavailable";
        QVERIFY2(quorvel.output().contains(switchedOff), quorvel.output().constData());
        const QByteArray fetched = fetchThroughProxy(port, server.url());
        QVERIFY2(fetched.endsWith("through the core"), (fetched + "\n" + quorvel.output()).constData());
        QVERIFY(quorvel.quit());
        const QJsonObject tun = storedConfig(root.path()).value(QStringLiteral("patchClashConfig")).toObject()
                                    .value(QStringLiteral("tun")).toObject();
        QCOMPARE(tun.value(QStringLiteral("enable")).toBool(true), false);
        QVERIFY(companySettingsIntact(root.path()));
    }
};

QV_TEST_GUILESS_MAIN(TestProgramRecovery)
#include "tst_program_recovery.moc"
