// Control messages, profiles, stored settings, run-time records and the
// application state record: reading rules, defaults, fall-backs, text forms.
#include "model/app_state.h"
#include "model/control.h"
#include "model/profile.h"
#include "model/result.h"
#include "model/runtime.h"
#include "model/settings.h"
#include "model/view_state.h"

#include "model_print.h"

#include <QTest>
#include "test_main.h"

#include <functional>
#include <map>

using namespace qv;


// Runs a reader and hands back the message of its DecodeError, so that a test can compare the
// wording. Other exceptions pass through and fail the test. The callers cast the result to void,
// as only the failure matters.
template <class F>
static QString failureOf(F &&f)
{
    try {
        f();
    } catch (const DecodeError &e) {
        return e.message();
    }
    // A marker instead of an empty text: the tests that expect a message cannot mistake a
    // successful read for a failure without wording.
    return QStringLiteral("<no failure>");
}

// Most tests here feed JSON to fromJson<T>() and check one of three outcomes: the value read, the
// default that took its place, or a DecodeError. Where a record is also written, reading the
// written form back must give an equal record, so a field added to one direction only would show
// up.
class TestRecords : public QObject {
    Q_OBJECT
private slots:
    void controlMessages()
    {
        const Json action = toJson(Action{ActionMethod::getProxies, nullptr, "getProxies#1abcd"});
        // Compared as text, which pins the order of the keys and shows that null data is written
        // out rather than left away.
        QCOMPARE(QString::fromUtf8(dumpJson(action)), QString(R"({"method":"getProxies","data":null,"id":"getProxies#1abcd"})"));

        const auto reply = fromJson<ActionResult>(js(R"({"method":"getTraffic","data":"x","id":"a"})"));
        // A reply without a code counts as success. The lines below add the other cases: -1 is an
        // error, and a number outside the known codes, 3, is refused with that number in the
        // message.
        QCOMPARE(reply.code, ResultType::success);
        QCOMPARE(fromJson<ActionResult>(js(R"({"method":"message","data":{},"id":"","code":-1})")).code, ResultType::error);
        // This message carries no id, so it answers no request and is taken as an event.
        QVERIFY(fromJson<ActionResult>(js(R"({"method":"message","data":{}})")).isEvent());
        QVERIFY(failureOf([] { (void)fromJson<ActionResult>(js(R"({"method":"message","code":3})")); }).contains("`3`"));
        QVERIFY(failureOf([] { (void)fromJson<ActionResult>(js(R"({"method":"noSuchMethod"})")); }).startsWith("`noSuchMethod` is not one of"));
        // The end of the core is reported as an event of the crash type, with a fixed text as its
        // data.
        QCOMPARE(CoreEvent::coreDone().type, CoreEventType::crash);
        QCOMPARE_JSON(CoreEvent::coreDone().data, Json("core done"));
        // Pins the number of methods, so adding one to the enumeration means changing 40 here.
        QCOMPARE(enumValues<ActionMethod>().size(), size_t(40));
        QCOMPARE(enumName(ActionMethod::getCurrentProfileName), QString("getCurrentProfileName"));
    }

    void replyRecords()
    {
        const auto d = fromJson<Delay>(js(R"({"name":"n","url":"u"})"));
        // A missing delay stays empty and is not read as 0, which would look like a measured
        // value.
        QVERIFY(!d.value);
        // A whole number written with a fraction part, 120.0, is accepted for an integer field.
        // With value_or(0) a missing value fails the comparison instead of being dereferenced.
        QCOMPARE(fromJson<Delay>(js(R"({"name":"n","url":"u","value":120.0})")).value.value_or(0), qint64(120));

        const auto p1 = fromJson<ExternalProvider>(js(R"({"name":"p","type":"Proxy","vehicle-type":"HTTP","count":3,"update-at":"2025-03-01T08:05:09.123456789+08:00"})"));
        QVERIFY(!p1.subscriptionInfo);
        // Two conversions at once: 08:05:09 at +08:00 is 00:05:09 UTC, and the nine digits of the
        // fraction are cut to milliseconds, .123456789 to 123.
        QCOMPARE(p1.updateAt.toUTC(), QDateTime(QDate(2025, 3, 1), QTime(0, 5, 9, 123), Qt::UTC));
        const auto p2 = fromJson<ExternalProvider>(js(R"({"name":"p","type":"Proxy","vehicle-type":"HTTP","count":3,"update-at":"2025-03-01T08:05:09Z","subscription-info":{"Upload":1}})"));
        // The capitalised key "Upload" is understood, and the three counters that are missing
        // become 0. Writing uses the lower-case names, as the next check shows.
        QCOMPARE(*p2.subscriptionInfo, (SubscriptionInfo{1, 0, 0, 0}));
        QCOMPARE_JSON(toJson(p2)["subscription-info"], js(R"({"upload":1,"download":0,"total":0,"expire":0})"));
        QVERIFY(failureOf([] { (void)fromJson<ExternalProvider>(js(R"({"name":"p","type":"Proxy","vehicle-type":"HTTP","count":3,"update-at":"yesterday"})")); }).startsWith("Invalid date format"));

        // The elements of a list are checked too: the number 1 among the names fails the whole
        // record rather than being skipped or turned into text.
        QVERIFY(failureOf([] { (void)fromJson<ProxiesData>(js(R"({"proxies":{},"all":["a",1]})")); }) != "<no failure>");
        QVERIFY(failureOf([] { (void)fromJson<ProxiesData>(js(R"({"all":[]})")); }) != "<no failure>");
        QCOMPARE(fromJson<ProxiesData>(js(R"({"proxies":{"a":{}},"all":["a"]})")).all, std::vector<QString>{"a"});
    }

    void profiles()
    {
        // The least a profile can be read from: an id and an update interval. Everything checked
        // below, apart from the interval, is a default.
        const auto p = fromJson<Profile>(js(R"({"id":5,"autoUpdateDuration":86400000000})"));
        QCOMPARE(p.label, QString());
        QCOMPARE(p.url, QString());
        QVERIFY(p.autoUpdate);
        QCOMPARE(p.overwriteType, OverwriteType::standard);
        QVERIFY(p.selectedMap.isEmpty() && p.unfoldSet.isEmpty());
        // The stored interval is in microseconds: 86,400,000,000 / 1,000,000 = 86,400 seconds,
        // which is 24 hours.
        QCOMPARE(p.autoUpdateDuration, Duration(std::chrono::hours(24)));
        // The JSON names no type; a profile whose URL is empty answers file.
        QCOMPARE(p.type(), ProfileType::file);

        // Fills in the fields the minimal profile left empty, so that the way to JSON and back
        // below has a date, a map, a set and a nested record to carry.
        Profile managed = p;
        managed.id = kManagedProfileId;
        managed.lastUpdateDate = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
        managed.selectedMap.insert("Proxy", "node");
        managed.unfoldSet.insert("Proxy");
        managed.subscriptionInfo = SubscriptionInfo{1, 2, 3, 4};
        const Json j = toJson(managed);
        // Counts the keys written for a profile. A field added to the written form changes this
        // number.
        QCOMPARE(j.size(), size_t(13));
        // Dates are written with three digits of milliseconds even when they are zero, and a UTC
        // time ends in Z.
        QCOMPARE_JSON(j["lastUpdateDate"], Json("2025-01-02T03:04:05.000Z"));
        QCOMPARE(fromJson<Profile>(j), managed);
        // An unknown overwrite type is not replaced by the default; the read fails and the message
        // lists the accepted names.
        QVERIFY(failureOf([] { (void)fromJson<Profile>(js(R"({"id":1,"autoUpdateDuration":1,"overwriteType":"x"})")); }).contains("standard, script, custom"));
        QVERIFY(failureOf([] { (void)fromJson<Profile>(js(R"({"id":1})")); }).contains("is not a subtype"));

        // The key joins its parts with underscores. When the first id is absent it is left out
        // together with its underscore, so the second link gives "17_custom" and not "_17_custom".
        QCOMPARE((ProfileRuleLink{3, 17, RuleScene::added, std::nullopt}).key(), QString("3_17_added"));
        QCOMPARE((ProfileRuleLink{std::nullopt, 17, RuleScene::custom, std::nullopt}).key(), QString("17_custom"));
        QVERIFY(!findById({}, 1));
    }

    // A required field that is absent or null fails as a type error naming
    // the JSON type the field expects, with the path of keys to it; what a
    // person is shown names both.
    void missingRequiredFields_data()
    {
        // Names the reader to use. It must be a key of the readers map in missingRequiredFields(),
        // whose at() throws for other names.
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("path");
        // An absent field and one that is null are both reported as Null, as the first two rows
        // show; only the expected type varies.
        const QString isNull = QStringLiteral("type 'Null' is not a subtype of type '%1'");
        QTest::newRow("integer") << "Profile" << R"({"autoUpdateDuration":1})" << isNull.arg("int") << "id";
        QTest::newRow("null duration") << "Profile" << R"({"id":1,"autoUpdateDuration":null})" << isNull.arg("int")
                                       << "autoUpdateDuration";
        QTest::newRow("text") << "Script" << R"({"id":1,"lastUpdateTime":"2024-01-02T03:04:05.000"})"
                              << isNull.arg("String") << "label";
        QTest::newRow("date") << "Script" << R"({"id":1,"label":"s"})" << isNull.arg("String") << "lastUpdateTime";
        // The path joins nested keys with dots. For an element of a list it adds the index in
        // brackets, as in "hotKeyActions[0].action" in the last row.
        QTest::newRow("nested record") << "Config" << R"({"davProps":{"uri":"https://dav.example","user":"u"}})"
                                       << isNull.arg("String") << "davProps.password";
        QTest::newRow("object read by its own reader")
            << "ProxiesData" << R"({"all":[]})" << isNull.arg("Map<String, dynamic>") << "proxies";
        QTest::newRow("list") << "ProxiesData" << R"({"proxies":{}})" << isNull.arg("List<dynamic>") << "all";
        // A missing enumeration value is worded differently: instead of a type it lists the names
        // that would be accepted.
        QTest::newRow("enumeration in a list")
            << "Config" << R"({"hotKeyActions":[{"key":4}]})"
            << "A value must be provided. Supported values: start, view, mode, proxy, tun" << "hotKeyActions[0].action";
    }
    void missingRequiredFields()
    {
        QFETCH(QString, record);
        QFETCH(QString, json);
        QFETCH(QString, message);
        QFETCH(QString, path);
        const Json j = Json::parse(json.toStdString());
        // Maps the record column to a call with the right type, as a template argument cannot be
        // chosen by a text at run time. The lambdas refer to j, which outlives them here.
        const std::map<QString, std::function<void()>> readers{
            {"Profile", [&] { (void)fromJson<Profile>(j); }},
            {"Script", [&] { (void)fromJson<Script>(j); }},
            {"Config", [&] { (void)fromJson<Config>(j); }},
            {"ProxiesData", [&] { (void)fromJson<ProxiesData>(j); }},
        };
        // Keeps the exception beyond its handler, because describeFailure() takes it as a pointer.
        // It stays null when nothing was thrown, and the QVERIFY after the handler then fails.
        std::exception_ptr caught;
        try {
            readers.at(record)();
        } catch (const DecodeError &e) {
            caught = std::current_exception();
            QCOMPARE(e.message(), message);
            QCOMPARE(e.path(), path);
        }
        QVERIFY(caught);
        // What is shown puts the path before the message, for example "id: type 'Null' is not a
        // subtype of type 'int'".
        QCOMPARE(describeFailure(caught).message, path + QStringLiteral(": ") + message);
    }

    // A free label is kept. A taken one gets a number in brackets, which goes up until the label
    // is free: with "Home" and "Home(1)" taken, "Home" becomes "Home(2)".
    void uniqueLabels_data()
    {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList{"Work"} << "Home" << "Home";
        QTest::newRow("taken once") << QStringList{"Home"} << "Home" << "Home(1)";
        QTest::newRow("taken twice") << QStringList{"Home", "Home(1)"} << "Home" << "Home(2)";
        // A label that already ends in a bracketed number is counted on from there and does not
        // become "Office(9)(1)".
        QTest::newRow("counts on") << QStringList{"Office(9)"} << "Office(9)" << "Office(10)";
        QTest::newRow("three digits") << QStringList{"Office(100)"} << "Office(100)" << "Office(101)";
        QTest::newRow("carries") << QStringList{"Office(199)"} << "Office(199)" << "Office(200)";
        // 18446744073709551615 is the largest unsigned 64-bit number. The next label must be one
        // higher and not wrap to 0, so the number cannot be held in a 64-bit integer. The row
        // after it goes further still, with a carry that runs through all digits and adds one.
        QTest::newRow("past 64 bits") << QStringList{"X(18446744073709551615)"} << "X(18446744073709551615)"
                                      << "X(18446744073709551616)";
        QTest::newRow("longer than any number") << QStringList{"X(99999999999999999999999)"}
                                                << "X(99999999999999999999999)" << "X(100000000000000000000000)";
        // A blank label with no clash comes back unchanged. In the next row the profile's id, 99,
        // stands in for the empty label; another profile is already called "99", so the answer is
        // "99(1)".
        QTest::newRow("blank free") << QStringList{} << "  " << "  ";
        QTest::newRow("blank, id taken") << QStringList{"99"} << "" << "99(1)";
    }
    void uniqueLabels()
    {
        QFETCH(QStringList, taken);
        QFETCH(QString, label);
        QFETCH(QString, expected);
        std::vector<Profile> profiles;
        // The other profiles get ids from 1 upwards, well below 99, the id of the profile being
        // named.
        qint64 id = 1;
        for (const auto &t : taken) {
            Profile p;
            p.id = id++;
            p.label = t;
            profiles.push_back(p);
        }
        Profile self;
        self.id = 99;
        self.label = label;
        profiles.push_back(self); // its own label never counts
        // The answer is optional. The marker makes a missing one show up as a plain mismatch.
        QCOMPARE(uniqueLabel(profiles, label, 99).value_or("<null>"), expected);
    }

    void settingsDefaults()
    {
        const auto c = fromJson<Config>(Json::object());
        // Reading an empty object must give the same as the defaults in the C++ type, so a default
        // changed in one place has to be changed in the other.
        QCOMPARE(c, Config{});
        QCOMPARE(c.themeProps.primaryColor.value_or(0), kDefaultPrimaryColor);
        QCOMPARE(fromJson<Config>(toJson(c)), c);
        const Json j = toJson(c);
        // Counts the top-level keys of the settings; a new one changes this number.
        QCOMPARE(j.size(), size_t(14));
        QCOMPARE_JSON(j["controllerSecret"], ""); // made by the application state, never by decoding
        // Settings without a value are still written, as null, instead of being left out. The same
        // holds for the locale and the window's top below.
        QVERIFY(j["davProps"].is_null());
        QVERIFY(j["appSettingProps"]["locale"].is_null());
        QVERIFY(j["windowProps"]["top"].is_null());

        // An empty theme object is not the same as none: with no "themeProps" the primary colour
        // is the default one, while an object without the colour means that none is set. The theme
        // mode falls back to dark.
        const auto emptyTheme = fromJson<Config>(js(R"({"themeProps":{}})"));
        QVERIFY(!emptyTheme.themeProps.primaryColor);
        QCOMPARE(emptyTheme.themeProps.themeMode, ThemeMode::dark);
    }

    void bypassListCoversOnlyPrivateRanges()
    {
        const auto &list = defaultBypassDomain();
        for (int n = 16; n <= 31; ++n)
            QVERIFY(std::find(list.begin(), list.end(), QString("172.%1.*").arg(n)) != list.end());
        QVERIFY(std::find(list.begin(), list.end(), QString("172.2*")) == list.end());
        QCOMPARE(list.back(), QString("192.168.*"));
    }

    // Shows how far a bad value reaches. Some are replaced alone, some reset the section they
    // stand in, and some make the whole read fail; the rows fix which is which.
    void settingsFallbacks_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("outcome"); // "ok:<check>" or "fail"
        // The theme goes back to its defaults as a whole, so the valid "pureBlack" is lost too,
        // but "overrideDns" outside it is kept.
        QTest::newRow("bad theme mode resets theme only") << R"({"themeProps":{"themeMode":"sepia","pureBlack":true},"overrideDns":true})" << "ok:theme-default";
        QTest::newRow("bad route mode fails") << R"({"networkProps":{"routeMode":"none"}})" << "fail";
        QTest::newRow("app settings string fails") << R"({"appSettingProps":"x"})" << "fail";
        // Compare the row before: a section that is not an object fails the read, while a wrong
        // value inside this section only resets it, including the valid "hidden".
        QTest::newRow("autoRun string resets app settings") << R"({"appSettingProps":{"autoRun":"yes","hidden":true}})" << "ok:app-default";
        // One unknown name replaces the whole list by the default one; the known "networkSpeed" is
        // not kept on its own. In the next row the value is no list at all, and then the complete
        // section is reset.
        QTest::newRow("unknown widget gives default list") << R"({"appSettingProps":{"dashboardWidgets":["networkSpeed","weather"]}})" << "ok:widgets-default";
        QTest::newRow("widgets not a list reset app settings") << R"({"appSettingProps":{"dashboardWidgets":"x","autoRun":true}})" << "ok:app-default";
        QTest::newRow("dav without password fails") << R"({"davProps":{"uri":"u","user":"x"}})" << "fail";
        QTest::newRow("dav default file name") << R"({"davProps":{"uri":"u","user":"x","password":"p"}})" << "ok:dav";
        // Null takes the default, 3. The fraction in the next row is cut and not rounded, so 2.7
        // gives 2.
        QTest::newRow("null dns generation") << R"({"nodeDnsDefaultsVersion":null})" << "ok:gen3";
        QTest::newRow("fractional dns generation") << R"({"nodeDnsDefaultsVersion":2.7})" << "ok:gen2";
        QTest::newRow("window with top only") << R"({"windowProps":{"top":10}})" << "ok:window";
        // Repeated modifiers are kept once, in the order of their first appearance: shift, shift,
        // alt becomes shift, alt.
        QTest::newRow("hotkey modifiers collapse") << R"({"hotKeyActions":[{"action":"mode","modifiers":["shift","shift","alt"]}]})" << "ok:hotkey";
        QTest::newRow("hotkey without action fails") << R"({"hotKeyActions":[{"modifiers":[]}]})" << "fail";
        QTest::newRow("hotkey null modifier fails") << R"({"hotKeyActions":[{"action":"tun","modifiers":[null]}]})" << "fail";
        QTest::newRow("controller secret not a text") << R"({"controllerSecret":7,"overrideDns":true})" << "ok:no-secret";
    }
    void settingsFallbacks()
    {
        QFETCH(QString, input);
        QFETCH(QString, outcome);
        const Json in = Json::parse(input.toStdString());
        if (outcome == "fail") {
            // Checks the type of the exception as well, and returns, since there is no record to
            // look at in such a row.
            QVERIFY_THROWS_EXCEPTION(DecodeError, fromJson<Config>(in));
            return;
        }
        // Each "ok:" outcome has its own branch below. A new tag needs one too, or its row checks
        // no more than that the read succeeds.
        const Config c = fromJson<Config>(in);
        if (outcome == "ok:theme-default") {
            QCOMPARE(c.themeProps, ThemeProps{});
            QVERIFY(c.overrideDns);
        } else if (outcome == "ok:app-default") {
            QCOMPARE(c.appSettingProps, AppSettingProps{});
        } else if (outcome == "ok:widgets-default") {
            QCOMPARE(c.appSettingProps.dashboardWidgets, defaultDashboardWidgets());
            QCOMPARE(defaultDashboardWidgets().size(), size_t(8));
        } else if (outcome == "ok:dav") {
            QCOMPARE(c.davProps->fileName, QString("backup.zip"));
        } else if (outcome == "ok:gen3") {
            QCOMPARE(c.nodeDnsDefaultsVersion, qint64(3));
        } else if (outcome == "ok:gen2") {
            QCOMPARE(c.nodeDnsDefaultsVersion, qint64(2));
        } else if (outcome == "ok:window") {
            // The position that is missing stays empty instead of becoming 0, so "not known" and
            // "at the edge" remain different.
            QCOMPARE(c.windowProps, (WindowProps{0, 0, 10.0, std::nullopt}));
        } else if (outcome == "ok:no-secret") {
            QCOMPARE(c.controllerSecret, QString());
            QVERIFY(c.overrideDns);
        } else if (outcome == "ok:hotkey") {
            QCOMPARE(c.hotKeyActions.at(0).modifiers.values(), (std::vector<KeyboardModifier>{KeyboardModifier::shift, KeyboardModifier::alt}));
            // Written back as a list in the same order, without the repeated entry.
            QCOMPARE_JSON(toJson(c)["hotKeyActions"][0]["modifiers"], js(R"(["shift","alt"])"));
        }
    }

    // Nesting deeper than any reader accepts fails as malformed text before a
    // value is built (brackets inside texts do not count), with no crash at
    // any depth.
    void jsonDepthBound_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("deepest accepted") << kMaxJsonDepth << true;
        QTest::newRow("one level more") << kMaxJsonDepth + 1 << false;
        // Far beyond the limit, at a depth where a reader that calls itself for each level could
        // run out of stack.
        QTest::newRow("100,000 levels") << 100000 << false;
    }
    void jsonDepthBound()
    {
        QFETCH(int, depth);
        QFETCH(bool, accepted);
        // The outer object is one level, so depth - 1 brackets give the wanted total. The text
        // under "t" holds five opening brackets and an escaped quote: counting those brackets, or
        // ending the text at that quote, would put the depth wrong and refuse the deepest accepted
        // row.
        const QByteArray text = "{\"t\":\"[[[{{\\\"\",\"a\":" + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + '}';
        if (accepted) {
            QCOMPARE_JSON(parseJson(text)["t"], Json("[[[{{\""));
        } else {
            // The message names the limit and not the depth found, so both refused rows give the
            // same text.
            QCOMPARE(failureOf([&] { (void)parseJson(text); }),
                     QStringLiteral("JSON nested deeper than %1 levels").arg(kMaxJsonDepth));
        }
    }

    void connections()
    {
        // Holds the fields the test relies on and leaves the rest to defaults. Note the difference
        // below: a missing upload count is 0, but a missing speed stays empty.
        const char *minimal = R"({"id":"c1","start":"2025-03-01T08:05:09Z","metadata":{},"chains":["DIRECT"],"rule":"Match","rulePayload":""})";
        const auto t = fromJson<TrackerInfo>(js(minimal));
        QCOMPARE(t.upload, qint64(0));
        QVERIFY(!t.downloadSpeed);
        QCOMPARE(t.metadata, Metadata{});
        QVERIFY(!t.metadata.dnsMode);
        Json noRule = js(minimal);
        // Taking one key out of an otherwise readable record shows that it is the rule that is
        // required.
        noRule.erase("rule");
        QVERIFY_THROWS_EXCEPTION(DecodeError, fromJson<TrackerInfo>(noRule));
        QCOMPARE(fromJson<Metadata>(js(R"({"dnsMode":"fake-ip"})")).dnsMode, DnsMode::fakeIp);
        // Only the spelling used in JSON, "fake-ip", is read; the name of the C++ value is
        // refused.
        QVERIFY_THROWS_EXCEPTION(DecodeError, fromJson<Metadata>(js(R"({"dnsMode":"fakeIp"})")));
        QCOMPARE(fromJson<TrackerInfo>(toJson(t)), t);

        TrackerInfo u = t;
        u.metadata.network = "tcp";
        u.metadata.host = "example.org";
        u.metadata.destinationIP = "192.0.2.7";
        u.metadata.destinationPort = "443";
        QCOMPARE(buildUrl(u), QString("tcp://example.org/192.0.2.7:443"));
        u.metadata.host.clear();
        QCOMPARE(buildUrl(u), QString("tcp://192.0.2.7:443"));
    }

    void connectionFilter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("keywords");
        QTest::addColumn<QStringList>("kept"); // hosts, in list order
        // The query is " foo ". Trimmed to "foo" it finds the host foo.com; as typed, with both
        // blanks, it finds the address of the second connection.
        QTest::newRow("host by the trimmed query, address by the raw one")
            << " foo " << QStringList{} << QStringList{"foo.com", "bar.com"};
        // The blanks are removed and case is ignored: "  CURL " becomes "curl" and matches the
        // process "cUrl".
        QTest::newRow("upper case with blanks, process in mixed case")
            << "  CURL " << QStringList{} << QStringList{"foo.com"};
        QTest::newRow("address never by a trimmed query") << " 1.1.1.1" << QStringList{} << QStringList{};
        // The chains are joined without separator before matching.
        QTest::newRow("end of one chain and start of the next") << "xyn" << QStringList{} << QStringList{"foo.com"};
        QTest::newRow("chain keyword") << "" << QStringList{"Proxy"} << QStringList{"foo.com"};
        // All keywords must fit the same connection, each by a chain or by the process. "Proxy"
        // with "wget" finds nothing, as the two belong to different connections.
        QTest::newRow("chain and its process") << "" << QStringList{"Proxy", "cUrl"} << QStringList{"foo.com"};
        QTest::newRow("chain and another's process") << "" << QStringList{"Proxy", "wget"} << QStringList{};
        QTest::newRow("keyword compared exactly") << "" << QStringList{"proxy"} << QStringList{};
    }
    void connectionFilter()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, keywords);
        QFETCH(QStringList, kept);
        // Builds a connection from just the fields that the filter rows look at.
        auto make = [](QString host, QString ip, std::vector<QString> chains, QString process) {
            TrackerInfo t;
            t.metadata.host = host;
            t.metadata.destinationIP = ip;
            t.metadata.network = "tcp";
            t.chains = chains;
            t.metadata.process = process;
            return t;
        };
        TrackerInfosState s;
        // The second address is " foo ", blanks included, solely to tell a match on the raw query
        // from one on the trimmed query.
        s.trackerInfos = {make("foo.com", "1.1.1.1", {"Proxy", "n1"}, "cUrl"), make("bar.com", " foo ", {"DIRECT"}, "wget")};
        s.query = query;
        s.keywords.assign(keywords.begin(), keywords.end());
        QStringList hosts;
        for (const TrackerInfo &t : s.filteredList())
            hosts << t.metadata.host;
        QCOMPARE(hosts, kept);
    }

    void logs()
    {
        const auto l = fromJson<Log>(js(R"({"LogLevel":"warning","dateTime":"ignored"})"));
        QCOMPARE(l.logLevel, LogLevel::warning);
        QCOMPARE(l.payload, QString());
        // The time in the JSON is not taken over; the record gets a text of its own, 19 characters
        // long.
        QCOMPARE(l.dateTime.size(), 19);
        QVERIFY(l.dateTime != "ignored");
        QCOMPARE(toText(Log{LogLevel::info, "p", "d"}), QString("Log(logLevel: LogLevel.info, payload: p, dateTime: d)"));

        LogsState s;
        s.logs = {Log{LogLevel::warning, "a", ""}, Log{LogLevel::info, "b", ""}, Log{LogLevel::warning, "c", ""}};
        s.keywords = {"warning"};
        QCOMPARE(s.filteredList().size(), size_t(2));
        // A log must match all keywords, and it has a single level, so asking for two levels
        // leaves nothing.
        s.keywords = {"warning", "info"};
        QVERIFY(s.filteredList().empty());
        s.keywords.clear();
        // The query also looks at the level, ignoring case: "INF" finds the one log of level info,
        // although its payload is just "b".
        s.query = "INF";
        QCOMPARE(s.filteredList().size(), size_t(1));
    }

    void groupsAndIp()
    {
        // Reading accepts "URLTest" as well as the lower-case "selector", but not any spelling:
        // "load_balance" is refused below.
        QCOMPARE(fromJson<Group>(js(R"({"type":"URLTest","name":"g"})")).type, GroupType::URLTest);
        QCOMPARE(fromJson<Group>(js(R"({"type":"selector","name":"g"})")).type, GroupType::Selector);
        QVERIFY_THROWS_EXCEPTION(DecodeError, fromJson<Group>(js(R"({"type":"load_balance","name":"g"})")));
        Group g = fromJson<Group>(js(R"({"type":"Fallback","name":"g","all":[{"name":"a","type":"ss"}]})"));
        // Whatever spelling was read, the type is written in the form used for JSON: "Fallback"
        // comes back as "fallback".
        QCOMPARE_JSON(toJson(g)["type"], Json("fallback"));
        // The written object keeps the order in which its keys were added, and the type comes
        // first.
        QCOMPARE(toJson(g).begin().key(), std::string("type"));

        const Json cc = js(R"({"ip":"192.0.2.1","country_code":"NL"})");
        QCOMPARE(IpInfo::fromIpCountryCode(cc), (IpInfo{"192.0.2.1", "NL"}));
        // Each reader knows the key names of one kind of answer. This one wants "cc", so an object
        // with "country_code" is refused, and so is a "cc" that is a number.
        QCOMPARE(failureOf([&] { (void)IpInfo::fromIpCc(cc); }), QString("invalid json"));
        QCOMPARE(failureOf([] { (void)IpInfo::fromIpCc(js(R"({"ip":"x","cc":1})")); }), QString("invalid json"));
        QCOMPARE(IpInfo::fromQueryCountryCode(js(R"({"query":"q","countryCode":"DE"})")).countryCode, QString("DE"));
    }

    void enumsAndPositions()
    {
        // An enumeration value has up to three text forms: the name in JSON ("url-test"), the text
        // with its type ("GroupType.URLTest") and the bare name.
        QCOMPARE(enumJsonName(DnsMode::redirHost), QString("redir-host"));
        QCOMPARE(enumText(GroupType::URLTest), QString("GroupType.URLTest"));
        QCOMPARE(enumJsonName(GroupType::URLTest), QString("url-test"));
        // The underscore is there because delete is a C++ keyword; it must not reach the name.
        QCOMPARE(enumName(ChipType::delete_), QString("delete"));
        QCOMPARE(dashboardWidgetColumns(DashboardWidget::outboundModeV2), 8);
        QCOMPARE(dashboardWidgetPlatforms(DashboardWidget::vpnButton), std::vector<SupportPlatform>{SupportPlatform::Android});
        const std::vector<int> three{1, 2, 3};
        QCOMPARE(itemPositionOf(0, three, QSet<int>{}), ItemPosition::start);
        QCOMPARE(itemPositionOf(2, three, QSet<int>{}), ItemPosition::end);
        // The set takes items out of the row before positions are given. Without 1 and 3 the item
        // 2 stands alone and is start and end at once. An item that is itself taken out, as in the
        // next line, answers middle.
        QCOMPARE(itemPositionOf(1, three, QSet<int>{1, 3}), ItemPosition::startAndEnd);
        QCOMPARE(itemPositionOf(0, three, QSet<int>{1}), ItemPosition::middle);
    }

    void viewStateAndAppState()
    {
        SetupState a, b;
        // The rules are parsed separately, so the two states are equal by content and not by
        // sharing. Equal states must also have equal hashes, or a hash-based lookup would miss
        // them.
        a.rules = {parseRuleLine("MATCH,DIRECT", 1)};
        b.rules = {parseRuleLine("MATCH,DIRECT", 1)};
        QCOMPARE(a, b);
        QCOMPARE(hashOf(a), hashOf(b));
        VM3<std::vector<QString>, qint64, bool> v1{{"x"}, 1, true}, v2{{"x"}, 1, true};
        QCOMPARE(v1, v2);
        // The text names the types int and String, not the C++ types qint64 and QString.
        QCOMPARE((VM2<qint64, QString>{1, "x"}.toText()), QString("VM2<int, String>(a: 1, b: x)"));
        QCOMPARE(CommonMessage{}.duration, Duration(std::chrono::seconds(3)));

        const AppState s1 = AppState::startup(Brightness::dark, 14);
        const AppState s2 = AppState::startup(Brightness::dark, 14);
        // Two startups with the same arguments still differ, while a copy equals its source:
        // something made afresh at each startup takes part in the comparison.
        QVERIFY(!(s1 == s2));
        AppState s3 = s2;
        QCOMPARE(s3, s2);
        // s1 is const and the result is ignored, so the list behind the pointer changes in place.
        // Of the 31 samples, 0 to 30, it keeps the newest 30, and the first one left is 1.
        for (int i = 0; i < 31; ++i)
            s1.traffics->withAdded(Traffic{qint64(i), qint64(i)});
        QCOMPARE(s1.traffics->size(), qsizetype(30));
        QCOMPARE(s1.traffics->first().up.toInt(), qint64(1));
        QVERIFY(toText(s1).startsWith("AppState(isInit: false"));
    }
};

QV_TEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
