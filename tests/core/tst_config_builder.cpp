// The configuration builder: golden texts for the main kinds of profile and
// override, the exact key order, the rules for DNS, hosts, providers and
// added rules, the failures, and one build the stand-in core validates.
#include "core/config_builder.h"
#include "core/config_yaml.h"
#include "core/override_script.h"
#include "model/messages.h"

#include "core_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// Used only to form paths in the built text; tests with the fake environment do not need it to
// exist.
const QString kProfilesDir = QStringLiteral("/home/u/profiles");
// Pinned, so the expected texts do not change with the application's version.
const QString kUserAgent = QStringLiteral("Quorvel/v1.0.0 clash-verge Platform/linux");

QString fixturePath(const QString &name)
{
    return qEnvironmentVariable("QUORVEL_FIXTURES") + QStringLiteral("/config/builder/") + name;
}

QString readFixture(const QString &name)
{
    QFile f(fixturePath(name));
    // A missing fixture yields a marker text instead of an empty one, so the comparison fails and
    // shows which file was not found.
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing fixture %1>").arg(name);
    return QString::fromUtf8(f.readAll());
}

// Fixed settings, so the golden texts do not move with the defaults' ports.
PatchClashConfig settingsWith(const Json &changes = Json::object())
{
    // Starts from the defaults in JSON form, so a test can name its changes by the same keys the
    // settings use.
    Json j = toJson(PatchClashConfig{});
    j["mixed-port"] = 7890;
    // Null means the user chose no agent of their own, and the builder falls back to the default
    // one.
    j["global-ua"] = nullptr;
    // Two-element lists whose first item is a text become an object in this JSON library, so this
    // is a map from pattern to servers. One value holds two addresses, to be split on writing.
    j["dns"]["nameserver-policy"] = {{"geosite:cn", "https://doh.pub/dns-query"},
                                     {"+.corp.example", "10.0.0.1, 10.0.0.2"}};
    // Replaces whole top-level members and does not merge. A change to "dns", for example, would
    // also drop the nameserver policy set above.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        j[it.key()] = it.value();
    return fromJson<PatchClashConfig>(j);
}

// Parses lines into rules with ids counting from 1. A rule whose target merely reads "match" keeps
// its content; only a rule whose action is MATCH loses it.
std::vector<Rule> rulesOf(const QStringList &lines)
{
    std::vector<Rule> out;
    qint64 id = 1;
    for (const QString &l : lines) {
        Rule rule = parseRuleLine(l, id++);
        // As the rule editor stores it: a final rule has a target and no payload.
        if (rule.ruleAction == RuleAction::MATCH)
            rule.content.reset();
        out.push_back(rule);
    }
    return out;
}

// Builds an environment that works from memory: the given profile is returned for whatever id is
// asked, and scripts are looked up as "<id>.js" in the given directory.
ConfigBuilderEnvironment fakeEnvironment(Json profile, ConfigBuildSwitches switches = {}, QString scriptDir = {})
{
    ConfigBuilderEnvironment env;
    env.profilesDir = [] { return kProfilesDir; };
    env.scriptPath = [scriptDir](qint64 id) { return scriptDir + QStringLiteral("/%1.js").arg(id); };
    // A coroutine lambda reads its captures from the closure and not from its own frame, so the
    // closure has to outlive the task.
    env.profileConfig = [profile](qint64) -> QCoro::Task<Json> { co_return profile; };
    // Overrides whatever the caller's switches held, so the pinned agent reaches the built text in
    // these tests.
    switches.userAgent = kUserAgent;
    env.switches = [switches] { return switches; };
    env.controllerSecret = [] { return QStringLiteral("golden-secret"); };
    return env;
}

// Assembles by hand the state that the patch functions take, so a test can check the resulting map
// without a builder or a YAML text. The secret stays unset, which leaves the controller closed
// unless a test supplies one.
MakeRealProfileState stateFor(Json profile, PatchClashConfig settings = settingsWith())
{
    MakeRealProfileState s;
    s.profilesPath = kProfilesDir;
    s.profileId = 3;
    s.rawConfig = std::move(profile);
    s.realPatchConfig = settings;
    // The settings' TUN section has to pass through effectiveTun here, since these tests go round
    // the builder.
    s.realPatchConfig.tun = effectiveTun(settings.tun);
    s.defaultUA = kUserAgent;
    return s;
}

// Lists the keys in the order the map holds them, which is insertion order; the tests on key order
// depend on that.
QStringList keysOf(const Json &map)
{
    QStringList keys;
    for (auto it = map.begin(); it != map.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

// Returns the text of an exception of type E, or an empty text when nothing was thrown. Exceptions
// of other types pass through, so a wrong type does not look like the expected failure.
template <class E, class F>
QString failureOf(F &&f)
{
    try {
        f();
    } catch (const E &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// URLs inside raw JSON texts are written with "\/" escapes: moc would read
// a double slash there as the start of a comment and lose the test class.
const char *const kSmallProfile = R"({
  "proxies": [{"name": "n1", "type": "http", "server": "127.0.0.1", "port": 18080}],
  "proxy-groups": [{"name": "Proxy", "type": "select", "proxies": ["n1", "DIRECT"]}],
  "dns": {"enable": true, "nameserver": ["https:\/\/1.1.1.1/dns-query"]},
  "rules": ["DOMAIN,x.example,DIRECT", "MATCH,Proxy"]
})";

} // namespace

// The golden rows compare the complete built text, and the tests after them take one rule at a
// time, mainly on the patched map, where a failure is easier to place. The last test hands built
// texts to the core, because matching a fixture does not prove that the core accepts it.
class TestConfigBuilder : public QObject {
    Q_OBJECT
private slots:
    void golden_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("profile");      // the core's parsed map, JSON
        QTest::addColumn<QString>("settings");     // changes to the fixed settings, JSON
        // Carried as a plain int, so the enum needs no meta type declaration; golden() casts it
        // back.
        QTest::addColumn<int>("overwrite");        // OverwriteType
        QTest::addColumn<QStringList>("ruleLines"); // added rules (standard) or custom rules
        QTest::addColumn<QString>("groups");       // custom groups, JSON list
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("overrideDns");
        QTest::addColumn<bool>("appendSystemDns");
        const int standard = int(OverwriteType::standard);
        const int custom = int(OverwriteType::custom);
        const int script = int(OverwriteType::script);

        // The profile has no "tun" member, so the section must be created. The settings' partial
        // object replaces the default TUN settings as a whole.
        QTest::newRow("no tun section")
            << "no_tun.yaml" << kSmallProfile
            << R"({"tun": {"enable": true, "stack": "gvisor", "auto-route": false, "route-address": ["10.0.0.0/8"]}})"
            << standard << QStringList{} << "[]" << "" << false << false;
        // The profile already has mixed-port, as its very first key, where the other rows have it
        // added. This row also asks for the controller, which can open because fakeEnvironment
        // supplies a secret.
        QTest::newRow("mixed-port first")
            << "mixed_port_first.yaml"
            << R"({"mixed-port": 1080, "mode": "global", "log-level": "debug", "dns": {"enable": true}, "rules": []})"
            << R"({"mixed-port": 7777, "socks-port": 7891, "external-controller": "127.0.0.1:9090", "global-ua": "custom-ua"})"
            << standard << QStringList{} << "[]" << "" << false << false;
        // Covers the entries a path rule must tell apart: http with a URL, a local file, and http
        // without a URL, for which there is no text to digest into a path. The sniffer ports mix
        // numbers with a range written as text.
        QTest::newRow("http providers")
            << "providers.yaml"
            << R"({"proxy-providers": {"sub": {"type": "http", "url": "https:\/\/example.com/sub", "interval": 3600},
                                       "local": {"type": "file", "path": "./local.yaml"},
                                       "nourl": {"type": "http", "path": "./keep.yaml"}},
                  "rule-providers": {"ads": {"type": "http", "behavior": "domain", "url": "https:\/\/example.com/ads.yaml",
                                             "path": "./ads.yaml"}},
                  "sniffer": {"enable": true, "sniff": {"TLS": {"ports": [443, "8443-8444"]}, "HTTP": {"ports": [80]}}},
                  "dns": {"enable": true}, "rules": ["RULE-SET,ads,REJECT", "MATCH,DIRECT"]})"
            << "{}" << standard << QStringList{} << "[]" << "" << false << false;
        // The values take the shapes that splitValues tests one by one: a single address, a
        // semicolon list, one address with blanks round it, and a comma list.
        QTest::newRow("hosts")
            << "hosts.yaml" << R"({"hosts": {"x.example": "1.2.3.4"}, "dns": {"enable": true}, "rules": ["MATCH,DIRECT"]})"
            << R"({"hosts": {"a.example": "10.0.0.1", "b.example": "10.0.0.2;10.0.0.3", "c.example": " 10.0.0.4 ",
                             "d.example": "10.0.0.5, 10.0.0.6"}})"
            << standard << QStringList{} << "[]" << "" << false << false;
        QTest::newRow("dns kept, system dns appended")
            << "dns_kept.yaml" << kSmallProfile << "{}" << standard << QStringList{} << "[]" << "" << false << true;
        QTest::newRow("dns off in profile")
            << "dns_replaced.yaml" << R"({"dns": {"enable": false, "nameserver": ["9.9.9.9"]}, "rules": ["MATCH,DIRECT"]})"
            << "{}" << standard << QStringList{} << "[]" << "" << false << false;
        // Both DNS switches are on at once, so the fixture also settles how the override and the
        // appended system server combine.
        QTest::newRow("dns override on")
            << "dns_override.yaml" << kSmallProfile << "{}" << standard << QStringList{} << "[]" << "" << true << true;
        // The target "match" stands for the target of the profile's final rule, here Proxy. The
        // other two lines bring commas inside parentheses and a fourth field, which have to come
        // through whole.
        QTest::newRow("added rules with a match target")
            << "added_match.yaml" << kSmallProfile << "{}" << standard
            << QStringList{"DOMAIN-SUFFIX,example.com,match", "AND,((DOMAIN,a.com),(NETWORK,udp)),REJECT",
                           "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"}
            << "[]" << "" << false << false;
        // Without a MATCH line there is no target to borrow, so the word stays as it was written.
        QTest::newRow("added rules without a match line")
            << "added_no_match.yaml" << R"({"dns": {"enable": true}, "rules": ["DOMAIN,x.example,DIRECT"]})" << "{}"
            << standard << QStringList{"DOMAIN-SUFFIX,example.com,match"} << "[]" << "" << false << false;
        // In custom mode golden() stores the lines as the profile's replacement rules and not as
        // additions, so they bring their own final MATCH.
        QTest::newRow("custom rules and groups")
            << "custom.yaml" << kSmallProfile << "{}" << custom
            << QStringList{"OR,((DOMAIN,a.com),(DOMAIN,b.com)),Mine", "MATCH,Mine"}
            << R"([{"id": 5, "name": "Mine", "type": "url-test", "proxies": ["n1"], "url": "https:\/\/www.gstatic.com/generate_204", "interval": 300}])"
            << "" << false << false;
        QTest::newRow("custom without rules or groups")
            << "custom_empty.yaml" << kSmallProfile << "{}" << custom << QStringList{} << "[]" << "" << false << false;
        // The script changes a plain value, puts a rule in front and pushes into a nested list, so
        // changes at each of these depths have to come back out of the script engine.
        QTest::newRow("script override")
            << "script.yaml" << kSmallProfile << "{}" << script << QStringList{} << "[]"
            << "const main = (config) => {\n  config.mode = 'direct';\n  config.rules = ['DOMAIN,s.example,REJECT', ...config.rules];\n"
               "  config['proxy-groups'][0].proxies.push('REJECT');\n  return config;\n}"
            << false << false;
    }
    void golden()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, profile);
        QFETCH(QString, settings);
        QFETCH(int, overwrite);
        QFETCH(QStringList, ruleLines);
        QFETCH(QString, groups);
        QFETCH(QString, script);
        QFETCH(bool, overrideDns);
        QFETCH(bool, appendSystemDns);

        // Has to live until the end of the test, because the repeated build at the bottom reads
        // the script file again.
        QTemporaryDir scripts;
        SetupState setup;
        // Given a value because a setup without a profile id builds nothing; the fake environment
        // returns the same profile for any id.
        setup.profileId = 7;
        setup.overwriteType = OverwriteType(overwrite);
        // The same column feeds two members: rules and groups that take the place of the profile's
        // in custom mode, added rules otherwise.
        if (setup.overwriteType == OverwriteType::custom) {
            setup.rules = rulesOf(ruleLines);
            for (const Json &g : parseJson(groups))
                setup.proxyGroups.push_back(fromJson<ProxyGroup>(g));
        } else {
            setup.addedRules = rulesOf(ruleLines);
        }
        if (!script.isEmpty()) {
            // The id 11 is what ties the script to the file 11.js, through the scriptPath function
            // of fakeEnvironment.
            setup.script = Script{11, QStringLiteral("mine"), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)};
            // Local to this block, so the file is flushed and closed before the builder reads it.
            QFile f(scripts.filePath(QStringLiteral("11.js")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(script.toUtf8());
        }
        ConfigBuildSwitches switches;
        switches.overrideDns = overrideDns;
        switches.appendSystemDns = appendSystemDns;
        CoreConfigBuilder builder(fakeEnvironment(parseJson(profile), switches, scripts.path()));
        const ConfigText built = runTask(builder.buildCoreConfig(settingsWith(parseJson(settings)), setup));

        // Rewrites the fixture from the present output. The comparison below then reads back what
        // was just written, so a run in this mode proves nothing about the text; the changed
        // fixtures have to be compared by hand.
        if (qEnvironmentVariableIsSet("QUORVEL_WRITE_GOLDEN")) {
            QFile out(fixturePath(fixture));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(built.a.toUtf8());
        }
        QCOMPARE(built.a, readFixture(fixture));
        // The second half of the result is the digest of the first, so a caller can tell two texts
        // apart without comparing them.
        QCOMPARE(built.b, configDigest(built.a));
        // Equal inputs, equal text.
        QCOMPARE(runTask(builder.buildCoreConfig(settingsWith(parseJson(settings)), setup)), built);
    }

    void keyOrder()
    {
        const Json map = patchedCoreConfigMap(stateFor(Json::parse(kSmallProfile)));
        // The profile's four keys come first, in their own order, and the added ones follow in the
        // order in which they are set. Moving an assignment in the builder therefore changes the
        // text and its digest.
        QCOMPARE(keysOf(map),
                 (QStringList{"proxies", "proxy-groups", "dns", "rules", "external-controller", "external-ui",
                              "interface-name", "external-ui-url", "tcp-concurrent", "unified-delay", "ipv6",
                              "log-level", "port", "socks-port", "keep-alive-interval", "mixed-port", "redir-port",
                              "tproxy-port", "find-process-mode", "allow-lan", "mode", "tun", "geodata-loader",
                              "profile", "geox-url", "global-ua", "hosts"}));
        QCOMPARE(keysOf(map["tun"]),
                 (QStringList{"enable", "device", "dns-hijack", "stack", "route-address", "auto-route"}));
        QCOMPARE_JSON(map["geox-url"], writeGeoXUrl(defaultGeoXUrl()));
        // The profile has no "profile" member, so the map is created with this single entry.
        QCOMPARE_JSON(map["profile"], Json::parse(R"({"store-selected": false})"));

        // A profile's own TUN keys stay where they were; ours are updated in place.
        const Json withTun = patchedCoreConfigMap(
            stateFor(Json::parse(R"({"tun": {"mtu": 9000, "stack": "system", "enable": true}})")));
        // The three keys of the profile keep their places, and the four that were missing are
        // appended.
        QCOMPARE(keysOf(withTun["tun"]),
                 (QStringList{"mtu", "stack", "enable", "device", "dns-hijack", "route-address", "auto-route"}));
        // The profile asked for TUN with the system stack; the user's settings win on both values
        // even though the keys keep their places.
        QCOMPARE_JSON(withTun["tun"]["enable"], false);
        QCOMPARE_JSON(withTun["tun"]["stack"], "mixed");
    }

    // The controller opens only with a secret; the secret is written
    // whenever there is one, so a later switch-on finds it in the core.
    void externalController_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("written");
        QTest::newRow("off") << "" << "" << "";
        QTest::newRow("off with a secret") << "" << "s3cret" << "";
        QTest::newRow("on") << "127.0.0.1:9090" << "s3cret" << "127.0.0.1:9090";
        // An address alone is not enough: without a secret the controller is written as closed.
        QTest::newRow("on without a secret") << "127.0.0.1:9090" << "" << "";
    }
    void externalController()
    {
        QFETCH(QString, status);
        QFETCH(QString, secret);
        QFETCH(QString, written);
        // The profile itself tries to open the controller on every address with an empty secret.
        // Both values have to give way to the settings, whatever the row.
        MakeRealProfileState state = stateFor(Json::parse(R"({"secret": "", "external-controller": "0.0.0.0:9090"})"),
                                              settingsWith({{"external-controller", status.toStdString()}}));
        state.controllerSecret = secret;
        const Json map = patchedCoreConfigMap(state);
        QCOMPARE_JSON(map["external-controller"], written.toStdString());
        // Tests for the key and not just its value: the profile brought an empty "secret", so its
        // absence shows that it was removed.
        QCOMPARE(map.contains("secret"), !secret.isEmpty());
        if (!secret.isEmpty())
            QCOMPARE_JSON(map["secret"], secret.toStdString());
    }

    // The core's DNS server answers this machine only, whoever set it.
    void dnsListensOnLoopback_data()
    {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QString>("written"); // "-": no "listen" key
        // The column holds JSON text, quotes included, so that the last row can put a number where
        // a text belongs.
        QTest::newRow("all addresses") << R"("0.0.0.0:1053")" << "127.0.0.1:1053";
        // The port is what follows the closing bracket; the colons inside an IPv6 address must not
        // be taken for the separator.
        QTest::newRow("all IPv6 addresses") << R"("[::]:53")" << "127.0.0.1:53";
        QTest::newRow("port only") << R"(":5353")" << "127.0.0.1:5353";
        // A specific address is replaced just like the wildcard ones; only the port survives.
        QTest::newRow("a LAN address") << R"("192.168.1.2:53")" << "127.0.0.1:53";
        // With no port to keep, the key is removed and no port is invented.
        QTest::newRow("no port") << R"("0.0.0.0")" << "-";
        QTest::newRow("not a text") << "53" << "-";
    }
    void dnsListensOnLoopback()
    {
        QFETCH(QString, listen);
        QFETCH(QString, written);
        const Json profile = {{"dns", {{"enable", true}, {"listen", parseJson(listen)}}}};
        const Json dns = patchedCoreConfigMap(stateFor(profile))["dns"];
        if (written == u"-")
            QVERIFY(!dns.contains("listen"));
        else
            QCOMPARE_JSON(dns["listen"], written.toStdString());
        // The user's DNS section, whose default listens on every address.
        QCOMPARE(settingsWith().dns.listen, QStringLiteral("0.0.0.0:1053"));
        // An empty profile has no DNS section, so the user's is written instead, and the loopback
        // rule applies to it as well: port 1053 stays, the address changes.
        QCOMPARE_JSON(patchedCoreConfigMap(stateFor(Json::object()))["dns"]["listen"], "127.0.0.1:1053");
    }

    void systemDns_data()
    {
        QTest::addColumn<QString>("nameservers");
        QTest::addColumn<QString>("written");
        QTest::newRow("one doh server") << R"(["https:\/\/doh.pub/dns-query"])"
                                        << R"(["https:\/\/doh.pub/dns-query", "system:\/\/"])";
        // An entry that is already present is neither repeated nor moved, wherever it stands in
        // the list.
        QTest::newRow("already first") << R"(["system:\/\/", "8.8.8.8"])" << R"(["system:\/\/", "8.8.8.8"])";
        QTest::newRow("already last") << R"(["8.8.8.8", "system:\/\/"])" << R"(["8.8.8.8", "system:\/\/"])";
        // A null list is treated as a missing one and created, whereas a plain text there is an
        // error; see wrongShapes_data.
        QTest::newRow("absent") << "null" << R"(["system:\/\/"])";
    }
    void systemDns()
    {
        QFETCH(QString, nameservers);
        QFETCH(QString, written);
        Json profile = {{"dns", {{"enable", true}, {"nameserver", parseJson(nameservers)}}}};
        MakeRealProfileState state = stateFor(profile);
        state.appendSystemDns = true;
        QCOMPARE_JSON(patchedCoreConfigMap(state)["dns"]["nameserver"], parseJson(written));
    }

    void splitValues_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("written");
        // A single address stays a text, and two or more become a list. The expected column is
        // JSON, so the two forms cannot be confused.
        QTest::newRow("one address") << "1.2.3.4" << R"("1.2.3.4")";
        QTest::newRow("semicolon") << "1.2.3.4;5.6.7.8" << R"(["1.2.3.4", "5.6.7.8"])";
        QTest::newRow("comma and blank") << "1.2.3.4, 5.6.7.8" << R"(["1.2.3.4", "5.6.7.8"])";
        // Blanks are trimmed only from the parts of a split value. With no separator there is
        // nothing to split, and the text passes unchanged.
        QTest::newRow("blanks around one") << " 1.2.3.4 " << R"(" 1.2.3.4 ")";
        // Splitting leaves no parts at all, so the value is kept as it was and does not become an
        // empty list.
        QTest::newRow("separators only") << ";;" << R"(";;")";
    }
    void splitValues()
    {
        QFETCH(QString, value);
        QFETCH(QString, written);
        QCOMPARE_JSON(splitAddressValue(value), parseJson(written));
    }

    void providerPath()
    {
        // The file name is the digest of the URL, so the same URL maps to the same file, while the
        // profile id and the kind of provider keep equal URLs in separate directories.
        QCOMPARE(providerFilePath(kProfilesDir, 7, QStringLiteral("proxies"), QStringLiteral("https://example.com/sub")),
                 kProfilesDir + QStringLiteral("/providers/7/proxies/")
                     + configDigest(QStringLiteral("https://example.com/sub")));
        // A trailing slash on the directory must not be doubled, and the id -1, the managed
        // profile's, is written like any other.
        QCOMPARE(providerFilePath(kProfilesDir + u'/', -1, QStringLiteral("rules"), QStringLiteral("u")),
                 kProfilesDir + QStringLiteral("/providers/-1/rules/") + configDigest(QStringLiteral("u")));
    }

    void addedRules_data()
    {
        QTest::addColumn<QStringList>("profileRules");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("written");
        // Two MATCH lines, and the last decides, so "match" becomes Proxy and not First. The word
        // is recognised in either case, and the additions keep their order ahead of the profile's
        // rules.
        QTest::newRow("match target taken from the last MATCH")
            << QStringList{"MATCH,First", "DOMAIN,x.com,DIRECT", "MATCH,Proxy"}
            << QStringList{"DOMAIN-SUFFIX,example.com,match", "DOMAIN,y.com,MATCH", "DOMAIN,z.com,DIRECT"}
            << QStringList{"DOMAIN-SUFFIX,example.com,Proxy", "DOMAIN,y.com,Proxy", "DOMAIN,z.com,DIRECT",
                           "MATCH,First", "DOMAIN,x.com,DIRECT", "MATCH,Proxy"};
        QTest::newRow("no MATCH line keeps the target")
            << QStringList{"DOMAIN,x.com,DIRECT"} << QStringList{"DOMAIN-SUFFIX,example.com,match"}
            << QStringList{"DOMAIN-SUFFIX,example.com,match", "DOMAIN,x.com,DIRECT"};
        // The target of a composite rule is the part after its closing parenthesis; the commas
        // inside belong to the conditions and must not be counted.
        QTest::newRow("composite lines pass through")
            << QStringList{"AND,((DOMAIN,a.com),(NETWORK,udp)),REJECT", "MATCH,Proxy"}
            << QStringList{"NOT,((DOMAIN,b.com)),match"}
            << QStringList{"NOT,((DOMAIN,b.com)),Proxy", "AND,((DOMAIN,a.com),(NETWORK,udp)),REJECT", "MATCH,Proxy"};
        QTest::newRow("nothing added") << QStringList{"MATCH,Proxy"} << QStringList{} << QStringList{"MATCH,Proxy"};
    }
    void addedRules()
    {
        QFETCH(QStringList, profileRules);
        QFETCH(QStringList, added);
        QFETCH(QStringList, written);
        Json lines = Json::array();
        for (const auto &l : profileRules)
            lines.push_back(l.toStdString());
        MakeRealProfileState state = stateFor({{"rules", lines}});
        state.addedRules = rulesOf(added);
        Json expected = Json::array();
        for (const auto &l : written)
            expected.push_back(l.toStdString());
        QCOMPARE_JSON(patchedCoreConfigMap(state)["rules"], expected);
    }

    void wrongShapes_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("appendSystemDns");
        QTest::addColumn<QStringList>("addedRules");
        QTest::newRow("tun") << R"({"tun": "on"})" << false << QStringList{};
        QTest::newRow("hosts") << R"({"hosts": ["a"]})" << false << QStringList{};
        QTest::newRow("dns") << R"({"dns": 1})" << false << QStringList{};
        QTest::newRow("profile") << R"({"profile": true})" << false << QStringList{};
        // The error sits one level down: "sniffer" is a proper map, but the "sniff" inside it is a
        // list.
        QTest::newRow("sniff") << R"({"sniffer": {"sniff": ["TLS"]}})" << false << QStringList{};
        QTest::newRow("proxy providers") << R"({"proxy-providers": []})" << false << QStringList{};
        QTest::newRow("rule providers") << R"({"rule-providers": "x"})" << false << QStringList{};
        QTest::newRow("provider entry") << R"({"proxy-providers": {"p": 1}})" << false << QStringList{};
        QTest::newRow("provider url") << R"({"proxy-providers": {"p": {"type": "http", "url": 5}}})" << false
                                      << QStringList{};
        QTest::newRow("rules") << R"({"rules": "MATCH,DIRECT"})" << false << QStringList{};
        // A rule that is not a text is refused even though no rules are added, so the list is
        // checked in any case.
        QTest::newRow("rule line") << R"({"rules": ["MATCH,DIRECT", 7]})" << false << QStringList{};
        // The nameserver list is looked at when the system server is to be appended, so this row
        // needs that switch on.
        QTest::newRow("nameserver") << R"({"dns": {"enable": true, "nameserver": "1.1.1.1"}})" << true
                                    << QStringList{};
        QTest::newRow("not a map") << R"(["a"])" << false << QStringList{};
    }
    void wrongShapes()
    {
        QFETCH(QString, profile);
        QFETCH(bool, appendSystemDns);
        QFETCH(QStringList, addedRules);
        MakeRealProfileState state = stateFor(parseJson(profile));
        state.appendSystemDns = appendSystemDns;
        state.addedRules = rulesOf(addedRules);
        try {
            (void)runTask(computeRealConfig(state));
            QFAIL("a profile of the wrong shape was built");
        } catch (const DecodeError &e) {
            // A wrong shape is reported as Type, which callers can tell from the Format kind used
            // for unreadable content.
            QCOMPARE(e.kind(), DecodeError::Kind::Type);
        }
        // The caller's state is untouched.
        QCOMPARE_JSON(state.rawConfig, parseJson(profile));
    }

    void unreadableRuleLineWhileLookingForMatch()
    {
        MakeRealProfileState state = stateFor(Json::parse(R"({"rules": ["MATCH,Proxy", "BROKEN"]})"));
        // A "match" target makes the builder parse the profile's lines in search of the last
        // MATCH, and there it meets the one that cannot be read.
        state.addedRules = rulesOf({"DOMAIN,a.com,match"});
        QVERIFY(!failureOf<DecodeError>([&] { (void)patchCoreConfig(state); }).isEmpty());
        // With an ordinary target nobody needs the MATCH line, so the profile's lines pass through
        // unparsed: one added and two of its own make three.
        state.addedRules = rulesOf({"DOMAIN,a.com,DIRECT"});
        QCOMPARE(patchedCoreConfigMap(state)["rules"].size(), size_t(3));
    }

    void noCurrentProfile()
    {
        CoreConfigBuilder builder(fakeEnvironment(Json::object()));
        // A setup without a profile id is not an error; it gives two empty texts.
        QCOMPARE(runTask(builder.buildCoreConfig(settingsWith(), SetupState{})), (ConfigText{QString(), QString()}));
    }

    void managedProfile()
    {
        SetupState setup;
        setup.profileId = kManagedProfileId;
        // fakeEnvironment sets no managed profile source, which is what being signed out amounts
        // to here.
        CoreConfigBuilder signedOut(fakeEnvironment(Json::object()));
        try {
            (void)runTask(signedOut.buildCoreConfig(settingsWith(), setup));
            QFAIL("built a managed profile while signed out");
        } catch (const SessionUnavailableError &e) {
            QCOMPARE(e.code(), QStringLiteral("no_account_profile"));
            // People read a sentence, not the code.
            QCOMPARE(e.message(), Messages::text(QStringLiteral("quorvelNoAccountProfile")));
        }

        // Answers with a fixed profile in place of the account's. Its provider has no path, so a
        // path in the built text must come from the builder.
        struct Compiled final : ManagedProfileSource {
            QCoro::Task<std::optional<Json>> activeCompiledConfig() override
            {
                co_return Json::parse(R"({"proxy-providers": {"p": {"type": "http", "url": "https:\/\/e.example/p"}},
                                          "dns": {"enable": true}, "rules": ["MATCH,DIRECT"]})");
            }
        };
        // The ordinary profile is empty, so the provider and rules found below can only have come
        // from the managed source.
        ConfigBuilderEnvironment env = fakeEnvironment(Json::object());
        env.managedProfiles = std::make_shared<Compiled>();
        CoreConfigBuilder signedIn(env);
        // The user's own rule for profile -1 comes before the profile's.
        Rule own;
        own.ruleAction = RuleAction::DOMAIN;
        own.content = QStringLiteral("own.example");
        own.ruleTarget = QStringLiteral("DIRECT");
        setup.addedRules = {own};
        const ConfigText built = runTask(signedIn.buildCoreConfig(settingsWith(), setup));
        QVERIFY(built.a.contains(kProfilesDir + QStringLiteral("/providers/-1/proxies/")));
        QVERIFY(built.a.indexOf(QStringLiteral("own.example")) >= 0);
        // Position matters because the core takes the first rule that matches; placed after MATCH,
        // the user's rule would never apply.
        QVERIFY(built.a.indexOf(QStringLiteral("own.example")) < built.a.indexOf(QStringLiteral("MATCH,DIRECT")));

        // The managed-profile service's own entry gives the same text.
        ManagedProfileBuildInput input;
        // Directory, agent and secret repeat what fakeEnvironment supplies. A difference in one of
        // them would show up in the text and fail the final comparison.
        input.addedRules = {own};
        input.patchConfig = settingsWith();
        input.profilesPath = kProfilesDir;
        input.userAgent = kUserAgent;
        input.controllerSecret = QStringLiteral("golden-secret");
        const QString text = runTask(buildCoreConfigForProfile(
            input, Json::parse(R"({"proxy-providers": {"p": {"type": "http", "url": "https:\/\/e.example/p"}},
                                   "dns": {"enable": true}, "rules": ["MATCH,DIRECT"]})")));
        QCOMPARE(text, built.a);
    }

    void failuresPropagate()
    {
        SetupState setup;
        setup.profileId = 4;
        ConfigBuilderEnvironment env = fakeEnvironment(Json::object());
        env.profileConfig = [](qint64) -> QCoro::Task<Json> {
            throw AppError(QStringLiteral("core_error"), QStringLiteral("yaml: line 3: bad indentation"));
            // Never reached, but the co_return is what makes this lambda a coroutine, so the
            // exception travels inside the task and does not leave the call directly.
            co_return Json();
        };
        CoreConfigBuilder failingCore(env);
        // The core's message has to arrive word for word, since it tells the user which line of
        // the profile is wrong.
        QCOMPARE(failureOf<AppError>([&] { (void)runTask(failingCore.buildCoreConfig(settingsWith(), setup)); }),
                 QStringLiteral("yaml: line 3: bad indentation"));

        QTemporaryDir scripts;
        QFile f(scripts.filePath(QStringLiteral("11.js")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("function main(c) { throw new Error('boom'); }");
        // The file object lives until the end of the test, so it has to be closed here for the
        // text to be on disk before the script is read.
        f.close();
        setup.overwriteType = OverwriteType::script;
        setup.script = Script{11, QStringLiteral("s"), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)};
        CoreConfigBuilder failingScript(fakeEnvironment(Json::parse(kSmallProfile), {}, scripts.path()));
        // Only the start of the message is compared, which leaves room for whatever the script
        // engine adds after it.
        QVERIFY(failureOf<OverrideScriptError>([&] {
                    (void)runTask(failingScript.buildCoreConfig(settingsWith(), setup), 30s);
                }).startsWith(QStringLiteral("ERROR: boom")));

        // A script whose file is gone is no script; an empty one neither.
        setup.script = Script{12, QStringLiteral("gone"), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)};
        const ConfigText withoutScript = runTask(failingScript.buildCoreConfig(settingsWith(), setup));
        // The profile's own rule is still there, so the build went on without the script and did
        // not fail.
        QVERIFY(withoutScript.a.contains(QStringLiteral("MATCH,Proxy")));
    }

    void switchesFollowTheSetupStateWithoutProviders()
    {
        ConfigBuilderEnvironment env = fakeEnvironment(Json::parse(kSmallProfile));
        // With no switches function the builder takes the choices from the setup state, here the
        // DNS override set below.
        env.switches = {};
        CoreConfigBuilder builder(env);
        SetupState setup;
        setup.profileId = 1;
        setup.overrideDns = true;
        const ConfigText built = runTask(builder.buildCoreConfig(settingsWith(), setup));
        // The override replaced the profile's DNS section, so its server must be gone from the
        // text.
        QVERIFY(!built.a.contains(QStringLiteral("https://1.1.1.1/dns-query")));
        // No agent was pinned this time, so the application's own is written; only its beginning
        // is compared, because the version after it changes.
        QVERIFY(built.a.contains(QStringLiteral("global-ua: Quorvel/v")));
    }

    // The built text is a configuration the core itself accepts, composite
    // rules included.
    void coreValidatesBuiltConfig()
    {
        // Declared first and so destroyed last: the environment below keeps a reference to it
        // through its lambda.
        CoreFixture f;
        // An empty text is the facade's sign of success, here and in the validation calls below.
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        QDir().mkpath(f.home.filePath("home/profiles"));
        // The name has to agree with the profile id 7 set further down and with the directory
        // given to the environment.
        QFile profile(f.home.filePath("home/profiles/7.yaml"));
        QVERIFY(profile.open(QIODevice::WriteOnly));
        // The proxy name is not ASCII, so it has to survive the core's parser, the builder and the
        // YAML writer and still match where the group refers to it.
        profile.write(R"(proxies:
  - {name: "香港 01", type: http, server: 127.0.0.1, port: 18080}
  - {name: n2, type: socks5, server: 127.0.0.1, port: 18081}
proxy-groups:
  - {name: Proxy, type: select, proxies: ["香港 01", n2, DIRECT]}
dns:
  enable: true
  nameserver: [223.5.5.5]
rules:
  - AND,((DOMAIN,a.com),(NETWORK,udp)),REJECT
  - DOMAIN-SUFFIX,b.com,Proxy
  - MATCH,Proxy
)");
        // Closed before the core opens the file, or it could find the text incomplete.
        profile.close();

        ConfigBuilderEnvironment env = ConfigBuilderEnvironment::withFacade(
            *f.facade, [&] { return f.home.filePath("home/profiles"); }, [](qint64) { return QString(); });
        ConfigBuildSwitches switches;
        switches.appendSystemDns = true;
        env.switches = [switches] { return switches; };
        CoreConfigBuilder builder(env);

        SetupState setup;
        setup.profileId = 7;
        setup.addedRules = rulesOf({"DOMAIN-SUFFIX,example.com,match", "OR,((DOMAIN,c.com),(DOMAIN,d.com)),DIRECT"});
        PatchClashConfig settings = settingsWith({{"hosts", {{"h.example", "10.0.0.1;10.0.0.2"}}}});
        const ConfigText built = runTask(builder.buildCoreConfig(settings, setup), 30s);
        // One continuous text, so it checks the resolved target, the order of the additions and
        // that the profile's first rule follows them directly.
        QVERIFY(built.a.contains(QStringLiteral("  - DOMAIN-SUFFIX,example.com,Proxy\n"
                                                "  - OR,((DOMAIN,c.com),(DOMAIN,d.com)),DIRECT\n"
                                                "  - AND,((DOMAIN,a.com),(NETWORK,udp)),REJECT\n")));
        QCOMPARE(runTask(f.facade->coreValidateConfigText(built.a), 30s), QString());

        // Custom groups written with all their keys are accepted too.
        setup.overwriteType = OverwriteType::custom;
        // Both rules point to the group defined next. The core refuses a rule that names an
        // unknown group, so the two must be written together.
        setup.rules = rulesOf({"NOT,((DOMAIN,e.com)),Mine", "MATCH,Mine"});
        ProxyGroup group;
        group.name = QStringLiteral("Mine");
        group.id = 9;
        // Custom mode replaces groups and rules, not proxies, so these names still refer to the
        // entries in the profile file.
        group.proxies = std::vector<QString>{QStringLiteral("香港 01"), QStringLiteral("n2"), QStringLiteral("DIRECT")};
        setup.proxyGroups = {group};
        const ConfigText custom = runTask(builder.buildCoreConfig(settings, setup), 30s);
        QCOMPARE(runTask(f.facade->coreValidateConfigText(custom.a), 30s), QString());

        // And the core does notice a broken one, so the answer above means something.
        QVERIFY(!runTask(f.facade->coreValidateConfigText(
                             custom.a + QStringLiteral("  - DOMAIN,x.com,NoSuchGroup\n")),
                         30s)
                     .isEmpty());
    }
};

QV_TEST_GUILESS_MAIN(TestConfigBuilder)
#include "tst_config_builder.moc"
