// The system proxy and DNS against the stand-in "networksetup" and "route"
// programs: the exact command lines they receive, failures reported as
// failures, and the user's own proxy settings and DNS servers kept safe
// across a stop and a crash.
#include "desktop/system_proxy.h"
#include "model/json.h"

#include "coro_test.h"
#include "full_disk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

using Lines = QList<QStringList>;

// The name holds blanks and slashes on purpose: it must travel as one argument and be matched
// whole when the DNS tests look up the service on en10.
const QString kUsb = QStringLiteral("USB 10/100/1000 LAN");

// Builds one expected log entry. The log keeps the program name first, so the option being run is
// at index 1, which the DNS tests read with value(1).
QStringList ns(QStringList arguments)
{
    arguments.prepend(QStringLiteral("networksetup"));
    return arguments;
}

Lines onLines(const QString &service, const QStringList &domains)
{
    return {
        ns({"-setwebproxy", service, "127.0.0.1", "7890"}),
        ns({"-setwebproxystate", service, "on"}),
        ns({"-setsecurewebproxy", service, "127.0.0.1", "7890"}),
        ns({"-setsecurewebproxystate", service, "on"}),
        ns({"-setsocksfirewallproxy", service, "127.0.0.1", "7890"}),
        ns({"-setsocksfirewallproxystate", service, "on"}),
        ns(QStringList{"-setproxybypassdomains", service} + (domains.isEmpty() ? QStringList{"Empty"} : domains)),
    };
}

// What is read of a service before its first change.
Lines readLines(const QString &service)
{
    // Order matters: proxyFailures takes the first four entries to end exactly at the PAC query.
    return {
        ns({"-getwebproxy", service}),
        ns({"-getsecurewebproxy", service}),
        ns({"-getsocksfirewallproxy", service}),
        ns({"-getautoproxyurl", service}),
        ns({"-getproxybypassdomains", service}),
    };
}

// Giving back a service on which nothing was set.
Lines restoreNothingLines(const QString &service)
{
    // Only the states go off; the addresses left behind by the set are not rewritten. The PAC
    // state is included although onLines never touches it.
    return {
        ns({"-setwebproxystate", service, "off"}),
        ns({"-setsecurewebproxystate", service, "off"}),
        ns({"-setsocksfirewallproxystate", service, "off"}),
        ns({"-setautoproxystate", service, "off"}),
        ns({"-setproxybypassdomains", service, "Empty"}),
    };
}

// A company proxy for web and secure web, a PAC address not in use, and a
// bypass list of its own.
Json companyProxy(Json service)
{
    // Text comparisons of dumped proxies depend on this key order: enabled, server, port. SOCKS is
    // left out, so a restore of this service has to mix a proxy of the user's with one that was
    // not set.
    const Json company{{"enabled", true}, {"server", "10.9.9.9"}, {"port", 3128}};
    service["webProxy"] = company;
    service["secureWebProxy"] = company;
    service["autoProxy"] = Json{{"enabled", false}, {"url", "http://wpad.corp.example/proxy.pac"}};
    service["bypassDomains"] = Json::array({"*.corp.example", "localhost"});
    return service;
}

// The listing comes first whenever the proxy controller has work to do; an expected log without it
// means that no command ran at all.
const QStringList kListing = ns({"-listallnetworkservices"});

Json service(const QString &name, const QString &device, bool enabled, QStringList dns = {})
{
    // Starting from an array makes a service without servers read as [] and not as null.
    Json servers = Json::array();
    for (const QString &server : dns)
        servers.push_back(server.toStdString());
    return Json{{"name", name.toStdString()}, {"device", device.toStdString()}, {"enabled", enabled},
                {"dnsServers", servers}};
}

// The proxy fixture: a header line, a disabled service between two enabled ones.
Json proxyServices(bool anyEnabled = true)
{
    // Bluetooth PAN stays disabled whatever anyEnabled says, so a command naming it in the log
    // fails the comparison. With anyEnabled false, no service is left to change.
    return Json::array({service("Wi-Fi", "en0", anyEnabled), service("Bluetooth PAN", "en3", false),
                        service("Thunderbolt Ethernet Slot 1", "en5", anyEnabled)});
}

// The DNS fixture: the primary service (on en10, name with blanks) comes after
// one on en1, whose device name is a prefix of it.
Json dnsServices(QStringList primaryDns)
{
    return Json::array({service("Wi-Fi", "en1", true, {"10.0.0.1"}), service(kUsb, "en10", true, primaryDns)});
}

} // namespace

// Runs the proxy and DNS controllers against programs that keep the whole system's settings in one
// JSON file. A test writes that file, lets a controller run its commands, then reads back both the
// resulting settings and the log of command lines. The file's path and the command that should
// fail reach the programs through environment variables, so these have to be set before a command
// starts. Every test and data row gets its own paths from init().
class TestSystemProxy : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Filled once in initTestCase() and shared by the tests; a test that needs another path
    // changes a copy.
    SystemPrograms m_programs;
    // Must match QUORVEL_NETSETUP_STATE for commands the controllers start. A test that moves it
    // has to pass the new path on to the child process itself.
    QString m_statePath;
    // Where the controllers save the user's settings; the proxy tests use it as well as the DNS
    // tests. init() only picks the name and does not create the directory.
    QString m_dnsDir;
    // Counts data rows as well as tests, because QtTest calls init() before each row. The first
    // run therefore uses netsetup-1.json and home-1.
    int m_round = 0;

    // Replaces the whole state, including the log, which starts empty again. A test can call it
    // midway to drop the commands of its preparation. The file is closed on return, so the content
    // is on disk before a command reads it.
    void writeState(Json services, const QString &routeInterface = QStringLiteral("en10"))
    {
        // An empty interface name becomes a null route, which stands for a machine without a
        // default route.
        Json route = routeInterface.isEmpty() ? Json()
                                              : Json{{"interface", routeInterface.toStdString()}, {"gateway", "192.168.1.1"}};
        const Json state{{"defaultRoute", route}, {"services", std::move(services)}, {"log", Json::array()}};
        QFile file(m_statePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(state.dump(2)));
    }
    // Compared as text: QtTest cannot print a JSON value.
    QString jsonText(const QString &path) { return QString::fromStdString(readJson(path).dump()); }
    // A missing file gives a null value, which jsonText() turns into the text "null". Tests use
    // that to show that nothing was saved.
    Json readJson(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Json();
        return Json::parse(file.readAll().toStdString());
    }
    // Gives the commands since the last writeState(), oldest first, each as program name followed
    // by its arguments. It needs a state file that already has a log.
    Lines logged()
    {
        Lines lines;
        const Json state = readJson(m_statePath);
        for (const Json &entry : state["log"]) {
            QStringList line;
            for (const Json &part : entry)
                line << QString::fromStdString(part.get<std::string>());
            lines << line;
        }
        return lines;
    }
    // An unknown service and a service without servers both give an empty list, so a test
    // expecting an empty list must be sure of the name.
    QStringList dnsOf(const QString &name)
    {
        QStringList servers;
        const Json state = readJson(m_statePath);
        for (const Json &s : state["services"]) {
            if (s["name"] == name.toStdString()) {
                for (const Json &server : s["dnsServers"])
                    servers << QString::fromStdString(server.get<std::string>());
            }
        }
        return servers;
    }
    // The expected content of the saved-DNS file. The real file is parsed and dumped again before
    // the comparison, so its spacing does not matter, but its keys and values do.
    QString savedDns(const QString &service, const QStringList &servers)
    {
        Json list = Json::array();
        for (const QString &s : servers)
            list.push_back(s.toStdString());
        const Json saved{{"services", Json::array({Json{{"service", service.toStdString()}, {"servers", list}}})}};
        return QString::fromStdString(saved.dump());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Never let the stand-ins reach the desktop's real proxy settings.
        qputenv("XDG_CURRENT_DESKTOP", "");
        const QDir bin(qEnvironmentVariable("QUORVEL_BIN_DIR"));
        m_programs = {bin.filePath(QStringLiteral("networksetup")), bin.filePath(QStringLiteral("route"))};
        QVERIFY2(QFile::exists(m_programs.networksetup), qPrintable(m_programs.networksetup));
        QVERIFY2(QFile::exists(m_programs.route), qPrintable(m_programs.route));
    }

    // Fresh paths per row keep one row's saved settings from looking like a pending restore in the
    // next.
    void init()
    {
        ++m_round;
        m_statePath = m_tmp.filePath(QStringLiteral("netsetup-%1.json").arg(m_round));
        m_dnsDir = m_tmp.filePath(QStringLiteral("home-%1").arg(m_round));
        qputenv("QUORVEL_NETSETUP_STATE", m_statePath.toLocal8Bit());
        // Rows that make a command fail leave this variable set, so it is cleared before the next
        // one.
        qunsetenv("QUORVEL_NETSETUP_FAIL");
    }

    void proxyCommands_data()
    {
        QTest::addColumn<bool>("enable");
        QTest::addColumn<QStringList>("domains");
        QTest::addColumn<bool>("anyEnabled");
        QTest::addColumn<Lines>("expected");
        const QStringList three{"localhost", "*.local", "10.0.0.0/8"};
        const QString tb = QStringLiteral("Thunderbolt Ethernet Slot 1");
        const Lines reads = readLines("Wi-Fi") + readLines(tb);
        // All services are read before the first one is changed. For two enabled services that is
        // 1 listing, 2 x 5 reads and 2 x 7 changes: 25 commands.
        QTest::newRow("set, three domains") << true << three << true
                                            << (Lines{kListing} + reads + onLines("Wi-Fi", three) + onLines(tb, three));
        QTest::newRow("set, no domains") << true << QStringList() << true
                                         << (Lines{kListing} + reads + onLines("Wi-Fi", {}) + onLines(tb, {}));
        // Nothing of ours was set: the settings are the user's, untouched.
        QTest::newRow("clear") << false << QStringList() << true << Lines{};
        // Having nothing to change counts as success: the listing runs, and the call still returns
        // true.
        QTest::newRow("set, no enabled service") << true << three << false << Lines{kListing};
        QTest::newRow("clear, no enabled service") << false << QStringList() << false << Lines{};
    }
    void proxyCommands()
    {
        QFETCH(bool, enable);
        QFETCH(QStringList, domains);
        QFETCH(bool, anyEnabled);
        QFETCH(Lines, expected);
        writeState(proxyServices(anyEnabled));
        SystemProxyMacos proxy(m_programs);
        const bool ok = enable ? runTask(proxy.setSystemProxy(7890, domains)) : runTask(proxy.disableSystemProxy());
        QVERIFY(ok);
        QCOMPARE(logged(), expected);
    }

    // The configuration directory is moved to an empty temporary one, so the first comparison sees
    // no settings file at all. The second part names only one program, which shows that each path
    // falls back to its default by itself.
    void programPathsAreSettings()
    {
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QCOMPARE(SystemPrograms::configured(), SystemPrograms::defaults());
        QDir().mkpath(config.filePath("Quorvel"));
        QFile ini(config.filePath("Quorvel/system-programs.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("networksetup=/opt/net/networksetup\n");
        // Closing writes out the buffered line; without it configured() could still read an empty
        // file.
        ini.close();
        const SystemPrograms programs = SystemPrograms::configured();
        QCOMPARE(programs.networksetup, QStringLiteral("/opt/net/networksetup"));
        QCOMPARE(programs.route, SystemPrograms::defaults().route); // unset: the default
        // The directory goes away with this test, so later tests must not be pointed at it.
        qunsetenv("XDG_CONFIG_HOME");
    }

    // Both tasks are created before either is waited for. The log must hold the complete set, 25
    // commands, and then the complete clear, 21: one listing and, for each of two services, 5
    // reads and 5 restoring commands. Unlike the set, the clear finishes one service before it
    // reads the next.
    void proxyChangesSerialised()
    {
        // The exit's clear can start while a set is still running its commands.
        writeState(proxyServices(true));
        SystemProxyMacos proxy(m_programs);
        auto set = proxy.setSystemProxy(7890, {});
        auto clear = proxy.disableSystemProxy();
        QVERIFY(runTask(std::move(set)));
        QVERIFY(runTask(std::move(clear)));
        const QString tb = QStringLiteral("Thunderbolt Ethernet Slot 1");
        QCOMPARE(logged(), (Lines{kListing} + readLines("Wi-Fi") + readLines(tb) + onLines("Wi-Fi", {}) + onLines(tb, {})
                            + Lines{kListing} + readLines("Wi-Fi") + restoreNothingLines("Wi-Fi") + readLines(tb)
                            + restoreNothingLines(tb)));
    }

    void proxyFailures_data()
    {
        QTest::addColumn<bool>("enable");
        QTest::addColumn<QString>("fail");
        QTest::addColumn<bool>("missingProgram");
        QTest::addColumn<Lines>("expected");
        const QString tb = QStringLiteral("Thunderbolt Ethernet Slot 1");
        QTest::newRow("set, listing fails") << true << "listallnetworkservices" << false << Lines{kListing};
        QTest::newRow("clear, listing fails") << false << "listallnetworkservices" << false << Lines{kListing};
        // The failing command is logged too, so the expected log ends with it: -setwebproxy, then
        // -setwebproxystate. Nothing after it may run, neither for Wi-Fi nor for the second
        // service.
        QTest::newRow("set, second command fails")
            << true << "setwebproxystate" << false
            << (Lines{kListing} + readLines("Wi-Fi") + readLines(tb) + onLines("Wi-Fi", {}).mid(0, 2));
        // What cannot be read cannot be given back: nothing is changed.
        QTest::newRow("set, a read fails") << true << "getautoproxyurl" << false
                                           << (Lines{kListing} + readLines("Wi-Fi").mid(0, 4));
        // No program runs, so nobody writes to the log; the failure has to come from the failed
        // start.
        QTest::newRow("set, program missing") << true << "" << true << Lines{};
    }
    void proxyFailures()
    {
        QFETCH(bool, enable);
        QFETCH(QString, fail);
        QFETCH(bool, missingProgram);
        QFETCH(Lines, expected);
        writeState(proxyServices());
        qputenv("QUORVEL_NETSETUP_FAIL", fail.toLocal8Bit());
        SystemPrograms programs = m_programs;
        if (missingProgram)
            programs.networksetup = m_tmp.filePath(QStringLiteral("no-such-program"));
        SystemProxyMacos proxy(programs, m_dnsDir);
        // A clear without a pending restore runs no command and succeeds, so it could not fail as
        // these rows want. A set is run first with no failure requested. The state is then written
        // anew to empty the log, and only after that is the failure switched on.
        if (!enable) {
            // Something of ours must be pending for a clear to run commands.
            qunsetenv("QUORVEL_NETSETUP_FAIL");
            QVERIFY(runTask(proxy.setSystemProxy(7890, {})));
            writeState(proxyServices());
            qputenv("QUORVEL_NETSETUP_FAIL", fail.toLocal8Bit());
        }
        const bool ok = enable ? runTask(proxy.setSystemProxy(7890, {})) : runTask(proxy.disableSystemProxy());
        QVERIFY(!ok);
        QCOMPARE(logged(), expected);
        if (!enable)
            QVERIFY(proxy.hasPendingRestore()); // tried again at the next clear
    }

    // The user's own settings come back exactly after a stop, and after a
    // crash (a new controller reading what the first one saved).
    void userProxySettingsRestored_data()
    {
        QTest::addColumn<bool>("crash");
        QTest::newRow("stop") << false;
        QTest::newRow("crash, then the next start") << true;
    }
    // The first service has settings of its own and the second has none, so one run covers both
    // ways of giving back. The two rows differ only in whether the clearing controller is the one
    // that did the set.
    void userProxySettingsRestored()
    {
        QFETCH(bool, crash);
        const QString tb = QStringLiteral("Thunderbolt Ethernet Slot 1");
        writeState(Json::array({companyProxy(service("Wi-Fi", "en0", true)), service(tb, "en5", true)}));
        // Taken before the set; these are the values the restore is measured against.
        const Json before = readJson(m_statePath)["services"];
        auto first = std::make_unique<SystemProxyMacos>(m_programs, m_dnsDir);
        QVERIFY(runTask(first->setSystemProxy(7890, {"localhost"})));
        const Json running = readJson(m_statePath)["services"];
        QCOMPARE(QString::fromStdString(running[0]["webProxy"].dump()),
                 QStringLiteral(R"({"enabled":true,"server":"127.0.0.1","port":7890})"));
        QVERIFY(QFile::exists(first->stateFilePath()));

        // The new controller never saw the set, so what it restores can only come from the saved
        // file. The first one is destroyed without a clear being called on it.
        if (crash)
            first = std::make_unique<SystemProxyMacos>(m_programs, m_dnsDir);
        QVERIFY(first->hasPendingRestore());
        QVERIFY(runTask(first->disableSystemProxy()));
        const Json after = readJson(m_statePath)["services"];
        // These are the keys companyProxy() fills. The PAC entry must keep its address although it
        // is switched off.
        for (const char *key : {"webProxy", "secureWebProxy", "autoProxy", "bypassDomains"})
            QCOMPARE(QString::fromStdString(after[0][key].dump()), QString::fromStdString(before[0][key].dump()));
        for (const char *key : {"webProxy", "secureWebProxy", "socksFirewallProxy"})
            QVERIFY2(!after[0][key]["enabled"].get<bool>() || after[0][key]["server"] == "10.9.9.9", key);
        for (const char *key : {"webProxy", "secureWebProxy", "socksFirewallProxy"})
            QVERIFY(!after[1][key]["enabled"].get<bool>());
        QCOMPARE(QString::fromStdString(after[1]["bypassDomains"].dump()), QStringLiteral("[]"));
        // The saved file has to go once it is used, or the next start would restore old settings
        // over newer ones.
        QVERIFY(!QFile::exists(first->stateFilePath()));
        QVERIFY(!first->hasPendingRestore());

        // Once given back, a further clear (the next start's) touches nothing.
        const qsizetype commands = logged().size();
        QVERIFY(runTask(SystemProxyMacos(m_programs, m_dnsDir).disableSystemProxy()));
        QCOMPARE(logged().size(), commands);
    }

    // A service the user pointed elsewhere while ours was set keeps the
    // user's newer choice; only services still pointing at us are restored.
    void userChangeWhileRunningKept()
    {
        const QString tb = QStringLiteral("Thunderbolt Ethernet Slot 1");
        writeState(Json::array({companyProxy(service("Wi-Fi", "en0", true)), service(tb, "en5", true)}));
        SystemProxyMacos proxy(m_programs, m_dnsDir);
        QVERIFY(runTask(proxy.setSystemProxy(7890, {})));

        // The change is made in the state file directly, as if by another program, so the
        // controller has no way to know of it except by reading the service again.
        Json state = readJson(m_statePath);
        const Json users{{"enabled", true}, {"server", "10.1.1.1"}, {"port", 8080}};
        for (const char *key : {"webProxy", "secureWebProxy", "socksFirewallProxy"})
            state["services"][0][key] = users;
        QFile file(m_statePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(state.dump()));
        // The next commands read this file while the QFile object is still alive, so it has to be
        // closed by hand.
        file.close();

        QVERIFY(runTask(proxy.disableSystemProxy()));
        const Json after = readJson(m_statePath)["services"];
        QCOMPARE(QString::fromStdString(after[0]["webProxy"].dump()), QString::fromStdString(users.dump()));
        QVERIFY(!after[1]["webProxy"]["enabled"].get<bool>());
        // This is the last restoring command of the last service, so the clear went on after
        // leaving Wi-Fi's proxies alone.
        QCOMPARE(logged().last(), ns({"-setproxybypassdomains", tb, "Empty"}));
    }

    void hostileBypassEntriesSkipped()
    {
        // Left out are, in turn, an entry that would read as an option, one with a blank, one with
        // a tab, one with a control character and an empty one. The two valid entries stay in
        // their order, wildcard included.
        const QStringList domains{"-setwebproxy", "a b", "tab\tname", QStringLiteral("ctl") + QChar(1) + u'x', "",
                                  "ok.example", "*.corp.example"};
        // Only the command line is built here; nothing is run, so no state file is needed.
        const ProcessCommand command = bypassCommand(QStringLiteral("networksetup"), QStringLiteral("Wi-Fi"), domains);
        QCOMPARE(command.arguments,
                 (QStringList{"-setproxybypassdomains", "Wi-Fi", "ok.example", "*.corp.example"}));
        // Nothing safe left: the list is cleared, not filled with the rest.
        QCOMPARE(bypassCommand(QStringLiteral("networksetup"), QStringLiteral("Wi-Fi"), {"-x"}).arguments,
                 (QStringList{"-setproxybypassdomains", "Wi-Fi", "Empty"}));
    }

    void primaryNetworkService_data()
    {
        QTest::addColumn<QString>("routeInterface");
        QTest::addColumn<QString>("expected"); // empty: absent
        QTest::newRow("name with blanks, device en10") << "en10" << kUsb;
        // Here en1 is the route's interface, and the later service on en10 must not be picked.
        // Together with the row above, this rules out prefix matches in both directions.
        QTest::newRow("device en1, not en10") << "en1" << "Wi-Fi";
        QTest::newRow("no service for the interface") << "en7" << "";
        QTest::newRow("no default route") << "" << "";
    }
    void primaryNetworkService()
    {
        QFETCH(QString, routeInterface);
        QFETCH(QString, expected);
        writeState(dnsServices({}), routeInterface);
        SystemDnsController dns(m_programs, m_dnsDir);
        const std::optional<QString> service = runTask(dns.primaryNetworkService());
        // Absent is folded into an empty string so that a single text column can hold every
        // expectation.
        QCOMPARE(service.value_or(QString()), expected);
    }

    void dnsSetAndRestore_data()
    {
        QTest::addColumn<QStringList>("userServers");
        QTest::addColumn<QStringList>("restoreArguments");
        // The IPv6 address shows that both families pass the check of the answer and come back in
        // the same order.
        QTest::newRow("two servers") << QStringList{"192.168.1.1", "2001:db8::53"}
                                     << QStringList{"192.168.1.1", "2001:db8::53"};
        // With no servers of the user's, the restore passes the word "Empty" to clear the list.
        QTest::newRow("none set") << QStringList() << QStringList{"Empty"};
    }
    void dnsSetAndRestore()
    {
        QFETCH(QStringList, userServers);
        QFETCH(QStringList, restoreArguments);
        writeState(dnsServices(userServers));
        SystemDnsController dns(m_programs, m_dnsDir);

        // The argument says whether to restore: false adds the resolver, true puts the user's
        // servers back.
        QVERIFY(runTask(dns.setSystemDnsServers(false)));
        const QStringList withResolver = userServers + QStringList{systemDnsResolver.toString()};
        QCOMPARE(dnsOf(kUsb), withResolver);
        QCOMPARE(logged().last(), ns(QStringList{"-setdnsservers", kUsb} + withResolver));
        // What is saved is the list without the resolver, under the name of the service it belongs
        // to.
        QCOMPARE(jsonText(dns.stateFilePath()), savedDns(kUsb, userServers));

        QVERIFY(runTask(dns.setSystemDnsServers(true)));
        QCOMPARE(dnsOf(kUsb), userServers);
        QCOMPARE(logged().last(), ns(QStringList{"-setdnsservers", kUsb} + restoreArguments));
        QVERIFY(!QFile::exists(dns.stateFilePath()));
        QCOMPARE(dnsOf("Wi-Fi"), QStringList{"10.0.0.1"});
    }

    // Nothing is changed unless the user's servers were saved first.
    void dnsNotChangedWhenNotSaved_data()
    {
        QTest::addColumn<QString>("stateDir");
        QTest::addColumn<QString>("fail");
        QTest::addColumn<bool>("savedLeft");
        // a-file is an ordinary file, so no directory can be made beneath it, whatever rights the
        // test runs with.
        QTest::newRow("directory cannot be created") << "a-file/home" << "" << false;
        // Here saving works and the command after it fails. The saved copy stays, since a failed
        // command is no proof that the system is unchanged.
        QTest::newRow("set command fails after saving") << "home" << "setdnsservers" << true;
    }
    void dnsNotChangedWhenNotSaved()
    {
        QFETCH(QString, stateDir);
        QFETCH(QString, fail);
        QFETCH(bool, savedLeft);
        writeState(dnsServices({"192.168.1.1"}));
        QFile blocker(m_tmp.filePath(QStringLiteral("a-file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("QUORVEL_NETSETUP_FAIL", fail.toLocal8Bit());
        SystemDnsController dns(m_programs, m_tmp.filePath(stateDir + QString::number(m_round)));

        QVERIFY(!runTask(dns.setSystemDnsServers(false)));
        QCOMPARE(dnsOf(kUsb), QStringList{"192.168.1.1"});
        // The set command may appear in the log only if the save came first, so one flag serves
        // both this check and the one on the saved file.
        const bool setRan = logged().last().value(1) == u"-setdnsservers";
        QCOMPARE(setRan, savedLeft);
        QCOMPARE(jsonText(dns.stateFilePath()), savedLeft ? savedDns(kUsb, {"192.168.1.1"}) : QStringLiteral("null"));
    }

    void dnsRestoredAfterRestart()
    {
        writeState(dnsServices({"192.168.1.1"}));
        {
            SystemDnsController before(m_programs, m_dnsDir);
            QVERIFY(runTask(before.setSystemDnsServers(false)));
        } // the application ends without restoring
        // This is what the crash leaves behind: the user's server followed by our resolver. Saving
        // this list as the user's own would make every later restore keep the resolver.
        const QStringList polluted{"192.168.1.1", systemDnsResolver.toString()};
        QCOMPARE(dnsOf(kUsb), polluted);

        SystemDnsController after(m_programs, m_dnsDir);
        // A new change sees the resolver already there and must not take it
        // for the user's own setting.
        const qsizetype before = logged().size();
        QVERIFY(runTask(after.setSystemDnsServers(false)));
        QCOMPARE(logged().size(), before + 3); // route, service order, read; nothing written
        // The value comes from the file the first controller saved, not from the servers just
        // read, which include the resolver.
        QCOMPARE(after.previousDnsServers(), std::optional<QStringList>(QStringList{"192.168.1.1"}));

        QVERIFY(runTask(after.setSystemDnsServers(true)));
        QCOMPARE(dnsOf(kUsb), QStringList{"192.168.1.1"});
        QVERIFY(!QFile::exists(after.stateFilePath()));
    }

    void malformedDnsAnswerNeverWritten_data()
    {
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<QString>("fail");
        // One bad line makes the whole answer invalid. Keeping just the valid address would save,
        // and later restore, a list the user never had.
        QTest::newRow("error text among the lines") << QStringList{"192.168.1.1", "** Error: The parameters were not valid."}
                                                    << "";
        QTest::newRow("short IPv4 form") << QStringList{"10.1"} << "";
        // The address itself is valid, so only the exit status tells that the answer cannot be
        // used.
        QTest::newRow("non-zero exit status") << QStringList{"192.168.1.1"} << "getdnsservers";
    }
    void malformedDnsAnswerNeverWritten()
    {
        QFETCH(QStringList, servers);
        QFETCH(QString, fail);
        writeState(dnsServices(servers));
        qputenv("QUORVEL_NETSETUP_FAIL", fail.toLocal8Bit());
        SystemDnsController dns(m_programs, m_dnsDir);

        QVERIFY(!runTask(dns.setSystemDnsServers(false)));
        // Nothing was saved, so the restore has nothing to do and counts as success.
        QVERIFY(runTask(dns.setSystemDnsServers(true)));
        // value(1) gives an empty string for an entry with fewer than two parts, so the loop needs
        // no length check.
        for (const QStringList &line : logged())
            QVERIFY2(line.value(1) != u"-setdnsservers", qPrintable(line.join(u' ')));
        QVERIFY(!QFile::exists(dns.stateFilePath()));
        QVERIFY(!dns.previousDnsServers());
    }

    // Three overlapping changes must run whole and in the order they were made. An apply takes
    // four commands and the restore one, since the saved file already names the service: 4 + 1 + 4
    // = 9. The second apply writes again only because the restore before it had removed the
    // resolver.
    void dnsChangesSerialised()
    {
        writeState(dnsServices({"192.168.1.1"}));
        SystemDnsController dns(m_programs, m_dnsDir);
        auto set1 = dns.setSystemDnsServers(false);
        auto restore = dns.setSystemDnsServers(true);
        auto set2 = dns.setSystemDnsServers(false);
        QVERIFY(runTask(std::move(set1)));
        QVERIFY(runTask(std::move(restore)));
        QVERIFY(runTask(std::move(set2)));

        const QStringList route{"route", "-n", "get", "default"};
        const Lines apply{route, ns({"-listnetworkserviceorder"}), ns({"-getdnsservers", kUsb}),
                          ns({"-setdnsservers", kUsb, "192.168.1.1", systemDnsResolver.toString()})};
        QCOMPARE(logged(), apply + Lines{ns({"-setdnsservers", kUsb, "192.168.1.1"})} + apply);
        QCOMPARE(jsonText(dns.stateFilePath()), savedDns(kUsb, {"192.168.1.1"}));
    }

    // The stand-in keeps its state in a file of its own: on a full disk (a
    // small tmpfs with 4 KiB left) a change fails and the old state stays
    // whole instead of being replaced by an empty file.
    void fullDiskKeepsTheStandInState()
    {
        FullDisk disk;
        if (!disk.mounted())
            QSKIP("cannot mount a small tmpfs here (needs root)");
        // init() has already put the old path into the environment, so the new one is given to the
        // child process further down. The next init() sets both again.
        m_statePath = disk.filePath(QStringLiteral("netsetup.json"));
        // The 24 KiB of notes make the state far larger than the 4 KiB left free, so a rewritten
        // copy cannot fit.
        Json state{{"defaultRoute", Json()}, {"services", proxyServices(true)}, {"log", Json::array()},
                   {"notes", std::string(24 * 1024, 'n')}};
        {
            // The inner block closes the file, so all of it is written before the disk is filled.
            QFile file(m_statePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(state.dump(2)));
        }
        const QByteArray before = [this] {
            QFile file(m_statePath);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QVERIFY(disk.fill(4096));
        // The program is started directly and not through a controller, so that its own exit
        // status can be checked.
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORVEL_NETSETUP_STATE"), m_statePath);
        run.setProcessEnvironment(env);
        run.start(m_programs.networksetup, {"-setwebproxy", "Wi-Fi", "127.0.0.1", "7890"});
        QVERIFY(run.waitForFinished(30000));
        // A crash would also count as not succeeding; asking for a normal exit with a non-zero
        // code shows the full disk was noticed and reported.
        QVERIFY(run.exitStatus() == QProcess::NormalExit && run.exitCode() != 0);
        QFile file(m_statePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    void deepStateFileIsRefusedAndKept()
    {
        // A stand-in state file that nests 100,000 levels (damaged, or put
        // there by someone) is refused as malformed, not read onto the
        // program's stack, and stays as it was; so does the client's own
        // saved-DNS file, from which nothing is restored.
        const QByteArray deep = "{\"defaultRoute\":null,\"log\":[],\"services\":[" + QByteArray(100000, '[') +
                                QByteArray(100000, ']') + "]}";
        for (const QString &path : {m_statePath, QDir(m_dnsDir).filePath(QStringLiteral("system_dns.json"))}) {
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(deep);
        }
        QProcess run;
        run.start(m_programs.networksetup, {"-setwebproxy", "Wi-Fi", "127.0.0.1", "7890"});
        QVERIFY(run.waitForFinished(30000));
        // Running out of stack would end the process by a signal, which NormalExit rules out.
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() != 0, qPrintable(QString::number(run.exitCode())));
        // The message ties the failure to the parser and not, for instance, to a file that could
        // not be opened.
        QVERIFY(run.readAllStandardError().contains("malformed state file"));
        QFile state(m_statePath);
        QVERIFY(state.open(QIODevice::ReadOnly));
        QCOMPARE(state.readAll(), deep);

        // The damaged file must read as nothing saved, and constructing the controller must not
        // bring the test down.
        SystemDnsController dns(m_programs, m_dnsDir);
        QVERIFY(!dns.previousDnsServers());
    }

    void commandTimeLimit()
    {
        // The command would take 30 seconds and the limit is 200 ms, so it can only end by the
        // limit. started must be true as well, which tells a timeout apart from a program that was
        // not found.
        const CommandResult result = runTask(runCommand({QStringLiteral("sleep"), {QStringLiteral("30")}}, 200ms));
        QVERIFY(result.started);
        QVERIFY(result.timedOut);
        QVERIFY(!result.ok());
    }
};

QV_TEST_GUILESS_MAIN(TestSystemProxy)
#include "tst_system_proxy.moc"
