// The control protocol of QuorvelCore, driven over its standard streams.
#include <QtTest>

#include "standin_support.h"
#include "test_main.h"

using namespace standin;

// The slots run in declaration order, and many of them share core_, which initTestCase sets up
// once, so what one slot changes is there for the next. proxiesReport, for example, counts on the
// nodes f1 and f2 that providers later replaces, so it has to come first. Slots that stop a core,
// feed it broken frames, start it with faults or need it uninitialised create their own local Core
// instead.
class ProtocolTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the directory and the HTTP server outlive the
    // core_ object that works with them.
    QTemporaryDir home_;
    HttpServer http_;
    Core core_;
    // Set by initTestCase before the configuration is built, because the URL of the remote
    // provider contains it.
    quint16 httpPort_ = 0;

    QString path(const QString& name) const { return home_.path() + "/" + name; }
    // QVERIFY returns from the function it stands in. When the file can't be opened the failure is
    // recorded, but only write ends and the calling slot goes on. The QFile destructor closes the
    // file, so its content is on disk before the caller sends the core a request about it.
    static void write(const QString& file, const QByteArray& text)
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

private slots:
    // Order matters here: the server must have its port before the YAML is put together, and the
    // provider files must exist before listen hands the core a configuration that names them.
    void initTestCase()
    {
        httpPort_ = http_.begin();
        // The header given with the file comes back in providers, where the four numbers are
        // expected as Upload 1, Download 2, Total 30 and Expire 40.
        http_.setFile("remote.yaml", "proxies:\n  - {name: r1, type: socks5, server: 127.0.0.1, port: 9}\n",
                      "subscription-userinfo: upload=1; download=2; total=30; expire=40\r\n");
        write(path("nodes.yaml"), "proxies:\n  - {name: f1, type: http, server: 127.0.0.1, port: 9}\n"
                                  "  - {name: f2, type: trojan, server: 127.0.0.1, port: 9}\n");
        // These two entries are the count of 2 that providers expects for the rule provider block.
        write(path("block.txt"), "+.blocked.test\nads.test\n");
        QVERIFY(core_.start());
        // The group Proxy names n1 and DIRECT itself and takes f1 and f2 from the provider local,
        // which gives the member order that proxiesReport checks. No group uses remote, so its
        // node r1 can be listed only on account of the provider.
        QByteArray yaml = "mixed-port: %PORT%\nlog-level: info\n"
                          "proxies:\n  - {name: n1, type: http, server: 127.0.0.1, port: 9}\n"
                          "proxy-providers:\n"
                          "  local: {type: file, path: nodes.yaml}\n"
                          "  remote: {type: http, url: 'http://127.0.0.1:" +
                          QByteArray::number(httpPort_) +
                          "/file/remote.yaml', path: remote.yaml}\n"
                          "rule-providers:\n  block: {type: file, behavior: domain, format: text, path: block.txt}\n"
                          "proxy-groups:\n  - {name: Proxy, type: select, proxies: [n1, DIRECT], use: [local]}\n"
                          "rules:\n  - RULE-SET,block,REJECT\n  - MATCH,Proxy\n";
        QVERIFY(core_.listen(home_.path(), yaml) != 0);
    }

    // The rows run from top to bottom against the one shared core, and later rows see what earlier
    // ones did. A code of 0 does not always mean that something was found: closing an unknown
    // connection answers 0 with false, and asking for an unknown provider answers 0 with an empty
    // string, while updating an unknown provider is an error.
    void methodTable_data()
    {
        QTest::addColumn<QString>("method");
        // This is parsed as JSON before it is sent, so a plain string argument needs its own
        // quotes inside the C++ literal, as in "\"local\"".
        QTest::addColumn<QString>("data");  // JSON of the request's data
        QTest::addColumn<int>("code");
        // Each value must match a branch in methodTable; a word that has none ends in QFAIL there.
        QTest::addColumn<QString>("kind");  // shape of the answer
        // Dumping a JSON string adds the quotes and any escapes, so the path is valid JSON for the
        // data column.
        const QString cfg = QString::fromStdString(Json(path("config.yaml").toStdString()).dump());
        // Dumps twice because these methods take their arguments as JSON text inside a JSON
        // string. The object {"mode":"script"} first becomes that text, then the string
        // "{\"mode\":\"script\"}", and the parse in methodTable removes only the outer layer.
        auto text = [](const Json& j) { return QString::fromStdString(Json(j.dump()).dump()); };
        QTest::newRow("initClash") << "initClash" << text({{"home-dir", home_.path().toStdString()}, {"version", 1}}) << 0 << "true";
        QTest::newRow("getIsInit") << "getIsInit" << "null" << 0 << "true";
        QTest::newRow("getCoreIdentity") << "getCoreIdentity" << "null" << 0 << "json-object";
        QTest::newRow("forceGc") << "forceGc" << "null" << 0 << "true";
        QTest::newRow("validateConfig ok") << "validateConfig" << cfg << 0 << "empty";
        QTest::newRow("validateConfig missing") << "validateConfig" << "\"/nonexistent/x.yaml\"" << -1 << "text";
        QTest::newRow("updateConfig") << "updateConfig" << text({{"log-level", "info"}, {"mode", "rule"}}) << 0 << "empty";
        QTest::newRow("updateConfig bad mode") << "updateConfig" << text({{"mode", "script"}}) << -1 << "text";
        QTest::newRow("getConfig") << "getConfig" << cfg << 0 << "object";
        QTest::newRow("getConfig missing") << "getConfig" << "\"/nonexistent/x.yaml\"" << -1 << "text";
        QTest::newRow("getProxies") << "getProxies" << "null" << 0 << "proxies";
        QTest::newRow("changeProxy") << "changeProxy" << text({{"group-name", "Proxy"}, {"proxy-name", "DIRECT"}}) << 0 << "empty";
        QTest::newRow("changeProxy unknown") << "changeProxy" << text({{"group-name", "Proxy"}, {"proxy-name", "zz"}}) << -1 << "text";
        QTest::newRow("getTraffic") << "getTraffic" << "true" << 0 << "traffic";
        QTest::newRow("getTotalTraffic") << "getTotalTraffic" << "false" << 0 << "traffic";
        QTest::newRow("resetTraffic") << "resetTraffic" << "null" << 0 << "true";
        QTest::newRow("getConnections") << "getConnections" << "null" << 0 << "connections";
        QTest::newRow("closeConnections") << "closeConnections" << "null" << 0 << "true";
        QTest::newRow("resetConnections") << "resetConnections" << "null" << 0 << "true";
        QTest::newRow("closeConnection unknown") << "closeConnection" << "\"no-such-id\"" << 0 << "false";
        QTest::newRow("getExternalProviders") << "getExternalProviders" << "null" << 0 << "json-array";
        QTest::newRow("getExternalProvider") << "getExternalProvider" << "\"local\"" << 0 << "provider";
        QTest::newRow("getExternalProvider unknown") << "getExternalProvider" << "\"zz\"" << 0 << "empty";
        QTest::newRow("updateExternalProvider") << "updateExternalProvider" << "\"local\"" << 0 << "empty";
        QTest::newRow("updateExternalProvider unknown") << "updateExternalProvider" << "\"zz\"" << -1 << "text";
        // The data is a YAML list that is never closed, so it can't be read. The provider has to
        // keep its old nodes after this refusal, since proxiesReport still expects f1 and f2.
        QTest::newRow("sideLoadExternalProvider bad") << "sideLoadExternalProvider" << text({{"providerName", "local"}, {"data", "[1"}}) << -1 << "text";
        QTest::newRow("updateGeoData") << "updateGeoData" << text({{"geo-type", "MMDB"}}) << -1 << "text";
        QTest::newRow("startLog") << "startLog" << "null" << 0 << "true";
        QTest::newRow("stopLog") << "stopLog" << "null" << 0 << "true";
        QTest::newRow("startListener") << "startListener" << "null" << 0 << "true";
        QTest::newRow("getCountryCode") << "getCountryCode" << "\"127.0.0.1\"" << 0 << "empty";
        QTest::newRow("getMemory") << "getMemory" << "null" << 0 << "decimal";
        QTest::newRow("deleteFile") << "deleteFile" << QString::fromStdString(Json(path("doomed").toStdString()).dump()) << 0 << "empty";
        QTest::newRow("setState") << "setState" << "\"{}\"" << 0 << "true";
        // A failure whose data is the boolean false; the other rows with code -1 carry a text with
        // the reason.
        QTest::newRow("startTun") << "startTun" << "null" << -1 << "false";
        QTest::newRow("stopTun") << "stopTun" << "null" << 0 << "true";
        QTest::newRow("getRunTime") << "getRunTime" << "null" << 0 << "decimal";
        QTest::newRow("updateDns") << "updateDns" << "\"{}\"" << 0 << "empty";
        QTest::newRow("getAndroidVpnOptions") << "getAndroidVpnOptions" << "null" << -1 << "text";
        QTest::newRow("getCurrentProfileName") << "getCurrentProfileName" << "null" << 0 << "empty";
        QTest::newRow("message") << "message" << "null" << -1 << "text";
        // Even a method the core does not know gets an answer that repeats its name and id,
        // because methodTable compares both for every row.
        QTest::newRow("unknown method") << "frobnicate" << "null" << -1 << "text";
        QTest::newRow("setupConfig") << "setupConfig" << text({{"selected-map", {{"Proxy", "f1"}}}, {"test-url", "http://127.0.0.1/"}}) << 0 << "empty";
        QTest::newRow("stopListener") << "stopListener" << "null" << 0 << "true";
    }

    // Sends the row's request, waits for the answer with the same id, checks what all answers
    // share (method, id and code) and then checks the data by the row's kind.
    void methodTable()
    {
        QFETCH(QString, method);
        QFETCH(QString, data);
        QFETCH(int, code);
        QFETCH(QString, kind);
        // Written afresh for every row, so that deleteFile has a file to remove and the check at
        // the end shows that the core removed it.
        write(path("doomed"), "x");
        const std::string id = core_.send(method.toStdString(), Json::parse(data.toStdString()));
        auto r = core_.reply(id);
        QVERIFY2(r.has_value(), "no answer");
        QCOMPARE(QString::fromStdString((*r)["method"]), method);
        QCOMPARE((*r)["id"].get<std::string>(), id);
        QCOMPARE((*r)["code"].get<int>(), code);
        const Json& d = (*r)["data"];
        // Several methods answer with JSON text inside a string, which needs a second parse. With
        // exceptions turned off, bad text gives a discarded value, for which is_object and
        // is_array are false. Data that is not a string gives null, so such an answer fails a
        // check instead of throwing.
        auto decoded = [&] { return d.is_string() ? Json::parse(d.get<std::string>(), nullptr, false) : Json(); };
        // The comparison is with a JSON boolean, so the string "true" would not pass.
        if (kind == "true" || kind == "false") QCOMPARE(d, Json(kind == "true"));
        else if (kind == "empty") QCOMPARE(d, Json(""));
        else if (kind == "text") QVERIFY(d.is_string() && !d.get<std::string>().empty());
        else if (kind == "object") QVERIFY(d.is_object());
        else if (kind == "json-object") QVERIFY(decoded().is_object());
        else if (kind == "json-array") QVERIFY(decoded().is_array());
        else if (kind == "decimal") QVERIFY(d.is_string() && QString::fromStdString(d).toLongLong() > 0);
        else if (kind == "traffic") {
            Json t = decoded();
            QVERIFY(t["up"].is_number_integer() && t["down"].is_number_integer());
        } else if (kind == "connections") {
            QVERIFY(decoded()["connections"].is_array());
        } else if (kind == "proxies") {
            // Unlike the traffic and connections answers, this data is a JSON object itself and
            // needs no second parse.
            QVERIFY(d["proxies"].is_object() && d["all"].is_array());
            // GLOBAL has to lead the list, and the loop after it makes sure that no listed name
            // lacks an entry in the proxies map.
            QCOMPARE(d["all"][0], Json("GLOBAL"));
            for (auto& name : d["all"]) QVERIFY(d["proxies"].contains(name.get<std::string>()));
        } else if (kind == "provider") {
            Json p = decoded();
            QCOMPARE(p["name"], Json("local"));
            QCOMPARE(p["type"], Json("Proxy"));
            QCOMPARE(p["vehicle-type"], Json("File"));
            // The two nodes of nodes.yaml, f1 and f2.
            QCOMPARE(p["count"], Json(2));
            QVERIFY(p["update-at"].is_string());
        } else {
            // Catches a misspelt kind in the table, which would otherwise pass without its data
            // having been looked at.
            QFAIL("unknown kind");
        }
        if (method == "deleteFile") QVERIFY(!QFile::exists(path("doomed")));
    }

    // Needs the provider local to hold the nodes from nodes.yaml still, so it must run before
    // providers loads other content into it.
    void proxiesReport()
    {
        core_.call("changeProxy", Json({{"group-name", "Proxy"}, {"proxy-name", "f2"}}).dump());
        Json d = core_.call("getProxies")["data"];
        const Json& proxy = d["proxies"]["Proxy"];
        QCOMPARE(proxy["type"], Json("Selector"));
        QCOMPARE(proxy["now"], Json("f2"));
        // The group's own members come first in the order of the configuration, then the nodes of
        // the provider it uses.
        QCOMPARE(proxy["all"], Json({"n1", "DIRECT", "f1", "f2"}));
        QCOMPARE(proxy["hidden"], Json(false));
        // The report has its own spelling of the types: trojan in the YAML is Trojan here, http is
        // Http, socks5 is Socks5 and select is Selector.
        QCOMPARE(d["proxies"]["f2"]["type"], Json("Trojan"));
        QCOMPARE(d["proxies"]["n1"]["type"], Json("Http"));
        QCOMPARE(d["proxies"]["r1"]["type"], Json("Socks5"));
        QCOMPARE(d["proxies"]["GLOBAL"]["type"], Json("Selector"));
        QCOMPARE(d["proxies"]["DIRECT"]["type"], Json("Direct"));
    }

    // The log line under test has level info, so it should arrive when streaming is on and the
    // level is info or debug. With the level at warning it is filtered out although streaming is
    // on, and after stopLog it is absent although the level would let it through.
    void logEvents_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<bool>("expectInfo");
        QTest::newRow("info, streaming") << "info" << true << true;
        QTest::newRow("debug, streaming") << "debug" << true << true;
        QTest::newRow("warning, streaming") << "warning" << true << false;
        QTest::newRow("info, stopped") << "info" << false << false;
    }

    void logEvents()
    {
        QFETCH(QString, level);
        QFETCH(bool, streaming);
        QFETCH(bool, expectInfo);
        QCOMPARE(core_.call("updateConfig", Json({{"log-level", level.toStdString()}}).dump())["data"], Json(""));
        core_.call(streaming ? "startLog" : "stopLog");
        // Drops events from earlier slots and rows, since an old "Proxy now uses n1" line would
        // make the row see a message that this change did not cause.
        core_.events.clear();
        // Events and answers share one ordered stream, so the log line precedes the answer.
        core_.call("changeProxy", Json({{"group-name", "Proxy"}, {"proxy-name", "n1"}}).dump());
        bool seen = false;
        for (auto& e : core_.events)
            if (e["type"] == "log" && e["data"]["LogLevel"] == "info" &&
                e["data"]["Payload"].get<std::string>().find("Proxy now uses n1") != std::string::npos)
                seen = true;
        QCOMPARE(seen, expectInfo);
        // Puts the shared core back to no streaming and level info, the state the next row and the
        // later slots start from.
        core_.call("stopLog");
        core_.call("updateConfig", Json({{"log-level", "info"}}).dump());
    }

    // An update that fails still reports both its start and its end: the events come as a pair,
    // and the second one carries the error and the type that was asked for. Skipped must be false,
    // which tells a failed attempt from one that was not made.
    void geoUpdateEvents()
    {
        // The updateGeoData row of methodTable ran on this same core, so its events must not be
        // taken for those of this request.
        core_.events.clear();
        Json r = core_.call("updateGeoData", Json({{"geo-type", "GEOIP"}, {"geo-name", "GeoIP.dat"}}).dump());
        QCOMPARE(r["code"], Json(-1));
        auto start = core_.event("geoUpdate", [](const Json& d) { return d["updating"] == true; });
        auto end = core_.event("geoUpdate", [](const Json& d) { return d["updating"] == false; });
        QVERIFY(start && end);
        QCOMPARE((*end)["type"], Json("GEOIP"));
        QCOMPARE((*end)["skipped"], Json(false));
        QVERIFY(!(*end)["error"].get<std::string>().empty());
    }

    // First-seen key order: a key given again keeps its first place and
    // takes the later value; a merge key fills in only what the map has not
    // set before it, and a key after it overrides the merged value in place.
    void getConfigKeepsOrder()
    {
        // In mid, b is set before the merge and stays 1, the merge adds a as 0 and c as 3, and the
        // later a turns the 0 into 2 without moving: b, a, c. The number in alpha is 2 to the
        // power 53 plus 1, which a double can't hold, so it arrives unchanged only if it is kept
        // as an integer.
        write(path("profile.yaml"), "zeta: 1\nrules:\n  - MATCH,DIRECT\nalpha: 9007199254740993\n"
                                    "mid: {b: 1, <<: {a: 0, b: 5, c: 3}, a: 2}\n"
                                    "quoted: '42'\nflag: true\nnothing: ~\nzeta: 3\n");
        Json r = core_.call("getConfig", path("profile.yaml").toStdString());
        QCOMPARE(r["code"], Json(0));
        // The key rules of the file is expected under the name rule in the answer, in the same
        // place.
        Json expected = Json::parse("{\"zeta\":3,\"rule\":[\"MATCH,DIRECT\"],\"alpha\":9007199254740993,"
                                    "\"mid\":{\"b\":1,\"a\":2,\"c\":3},"
                                    "\"quoted\":\"42\",\"flag\":true,\"nothing\":null}");
        // Comparing the dumped texts makes the order of the keys count as well as their values.
        QCOMPARE(r["data"].dump(), expected.dump());
    }

    // A request whose JSON names a key twice is read with the later value,
    // as before the decoder was made linear.
    void requestKeyGivenTwice()
    {
        // Written by hand as text, because a Json object would not be a sure way to send the same
        // key twice. The answer must come under second#2, the id given last.
        const std::string payload = R"({"method":"getIsInit","id":"first#1","data":null,"id":"second#2"})";
        // A frame is a length of four bytes, lowest byte first, followed by the payload. This
        // payload has 65 bytes, so the header is 41 00 00 00 in hex.
        QByteArray frame(4, '\0');
        for (int i = 0; i < 4; ++i) frame[i] = char((payload.size() >> (8 * i)) & 0xff);
        core_.writeRaw(frame + QByteArray::fromStdString(payload));
        auto r = core_.reply("second#2");
        QVERIFY(r);
        QCOMPARE((*r)["method"], Json("getIsInit"));
    }

    // A request nested deeper than 256 levels, in itself or in the JSON text
    // of its data, is answered with the reason (its id comes after the deep
    // part and is still read) and the core goes on serving; 256 levels are
    // read. The request is one level and the settings another.
    void deepRequests_data()
    {
        QTest::addColumn<QByteArray>("data");  // the request's "data", as JSON
        QTest::addColumn<bool>("refused");
        // The object counts as one level and the nested arrays as the rest, so settings(254) is
        // 255 levels deep.
        const auto settings = [](int levels) {
            return "{\"mode\":\"rule\",\"x\":" + QByteArray(levels, '[') + QByteArray(levels, ']') + "}";
        };
        // Makes a JSON string of the settings. Escaping the quotes is enough, as the text built
        // above contains no backslashes.
        const auto asText = [](QByteArray json) { return '"' + json.replace('"', "\\\"") + '"'; };
        QTest::newRow("100,000 levels as a value") << settings(100000) << true;
        QTest::newRow("100,000 levels in the settings text") << asText(settings(100000)) << true;
        // As a value the settings lie inside the request, and the levels add up: 1 for the
        // request, 1 for the settings object and 254 arrays make 256, the most that is read. One
        // array more makes 257.
        QTest::newRow("256 levels in all") << settings(254) << false;
        QTest::newRow("257 levels in all") << settings(255) << true;
        // As text the settings are measured apart from the request around them: 1 for the object
        // and 255 arrays make 256. This is why the same limit is reached with one array more than
        // in the rows that pass a value.
        QTest::newRow("256 levels in the settings text") << asText(settings(255)) << false;
        QTest::newRow("257 levels in the settings text") << asText(settings(256)) << true;
    }
    void deepRequests()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, refused);
        // Counting up the core's own sequence number gives every row a different id, so an answer
        // can't be mistaken for that of another row.
        const std::string id = "deep#" + std::to_string(++core_.seq);
        // The frame is put together from raw bytes, so the test never has to build the deep value
        // as a Json object. The id stands last on purpose: the core must get past the deep part to
        // answer under it.
        core_.writeRaw(frame("{\"method\":\"updateConfig\",\"data\":" + data + ",\"id\":\"" + QByteArray::fromStdString(id) + "\"}"));
        const auto r = core_.reply(id);
        QVERIFY(r);
        QCOMPARE((*r)["method"], Json("updateConfig"));
        QCOMPARE((*r)["code"], Json(refused ? -1 : 0));
        QCOMPARE((*r)["data"], Json(refused ? "the request nests deeper than 256 levels" : ""));
        // A further request and the process state show that the refusal did not end the core or
        // lose its place in the stream.
        QCOMPARE(core_.call("getIsInit")["data"], Json(true));
        QCOMPARE(core_.proc.state(), QProcess::Running);
    }

    // An updateConfig or a setupConfig whose port cannot be opened (another
    // program holds it, or it is below 1024 for a core that is not root, as
    // under the privileged helper) is refused with the reason, and the
    // configuration before it stays in force: its groups are the ones
    // listed, a later update that does not name that port is applied, and
    // the listener goes on serving where it was.
    void refusedConfigurationLeavesTheRunningOneInForce_data()
    {
        QTest::addColumn<bool>("privileged");
        QTest::addColumn<bool>("setup");
        QTest::newRow("update, port held by another program") << false << false;
        QTest::newRow("update, port below 1024") << true << false;
        QTest::newRow("set-up, port held by another program") << false << true;
        QTest::newRow("set-up, port below 1024") << true << true;
    }
    void refusedConfigurationLeavesTheRunningOneInForce()
    {
        QFETCH(bool, privileged);
        QFETCH(bool, setup);
        constexpr uid_t kNobody = 65534;
        QFile unprivileged(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
        // The file is opened only for the rows that need it. If it can't be read, or the first
        // unprivileged port is below 1024, port 81 might be open to everyone and the refusal could
        // not be provoked. A value of 0 skips the row, for example, and 1024 runs it.
        if (privileged && (!unprivileged.open(QIODevice::ReadOnly) || unprivileged.readAll().trimmed().toInt() < 1024))
            QSKIP("every user may open ports below 1024 on this machine");
        QTemporaryDir home;
        // QTemporaryDir makes a directory that only its owner can enter, so it must be handed to
        // the user the core runs as. An ordinary user can't give a directory away, so this slot
        // needs the privilege to do so.
        QCOMPARE(::chown(QFile::encodeName(home.path()).constData(), kNobody, kNobody), 0);
        Core core;
        QVERIFY(core.start({}, {}, kNobody));
        const quint16 port = core.listen(home.path(), "mixed-port: %PORT%\nmode: rule\n"
                                                      "proxy-groups:\n  - {name: Kept, type: select, proxies: [DIRECT]}\n");
        QVERIFY(port != 0);
        // Port 0 lets the system pick a free port. The server is a local of the slot, so it holds
        // that port until the end and the core can't get it in the meantime.
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        const int taken = privileged ? 81 : other.serverPort();
        // Both requests also ask for mode global, and the set-up replaces the group Kept with
        // Refused. If any part of a refused set-up were applied, the list of proxies below would
        // show it.
        const Json refused = setup
            ? core.setup(home.path(), QByteArray("mixed-port: ") + QByteArray::number(taken)
                                          + "\nmode: global\nproxy-groups:\n  - {name: Refused, type: select, proxies: [DIRECT]}\n")
            : core.call("updateConfig", Json({{"mixed-port", taken}, {"mode", "global"}}).dump());
        QCOMPARE(refused["code"], Json(-1));
        // The system's own messages for the two causes. Looking for them makes sure the request
        // was refused because of the port and not for something else in it.
        const std::string reason = privileged ? "Permission denied" : "Address already in use";
        QVERIFY2(refused["data"].get<std::string>().find(reason) != std::string::npos, refused.dump().c_str());
        const Json listed = core.call("getProxies")["data"];
        QVERIFY2(listed["proxies"].contains("Kept") && !listed["proxies"].contains("Refused"), listed.dump().c_str());
        // Neither update names a port, so both succeed only if the refused port was not kept among
        // the settings. The second one brings back the mode the core started with.
        for (const char* mode : {"global", "rule"}) {
            const Json later = core.call("updateConfig", Json({{"mode", mode}}).dump());
            QVERIFY2(later["code"] == Json(0) && later["data"] == Json(""), later.dump().c_str());
        }
        // Connects to the port of the first configuration, which must still accept connections
        // after the refusal and the two updates.
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(s.waitForConnected(kWaitMs));
    }

    // The fragment is the part of the message that points at the fault, such as the unknown name
    // itself, so a row fails if its file is rejected for another reason.
    void invalidConfigs_data()
    {
        QTest::addColumn<QByteArray>("yaml");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("yaml syntax") << QByteArray("a: [1, 2\n") << "yaml";
        QTest::newRow("unknown target") << QByteArray("rules:\n  - DOMAIN,a.test,Nowhere\n") << "Nowhere";
        QTest::newRow("unknown member") << QByteArray("proxy-groups:\n  - {name: G, type: select, proxies: [ghost]}\n") << "ghost";
        QTest::newRow("bad mode") << QByteArray("mode: sideways\n") << "mode";
        QTest::newRow("bad cidr") << QByteArray("rules:\n  - IP-CIDR,300.1.1.1/8,DIRECT\n") << "CIDR";
        QTest::newRow("bad group type") << QByteArray("proxy-groups:\n  - {name: G, type: magic, proxies: [DIRECT]}\n") << "magic";
        QTest::newRow("not a map") << QByteArray("- 1\n- 2\n") << "map";
        // Bytes that are no text are named, with where they are, before the
        // parser takes them for characters.
        QTest::newRow("a picture") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
                                   << "line 1, column 1: byte 0x89 is not UTF-8 text: the file is not a YAML configuration";
        QTest::newRow("a NUL in an escape") << QByteArray("mode: rule\nname: \"a\\\0\"\n", 23)
                                            << "line 2, column 10: control character U+0000 is not allowed";
        QTest::newRow("a lone continuation byte") << QByteArray("mode: r\xC3le\n") << "line 1, column 8: byte 0xC3";
        // 452 bytes whose aliases expand to a billion texts.
        QByteArray laughs = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
        // The list a holds nine texts, and each of the eight levels from b to i refers nine times
        // to the one below. Expanded, i alone would be 9 to the power 9, or 387,420,489 texts, so
        // the limit has to count expanded values; the size of the file says nothing.
        for (char level = 'b'; level <= 'i'; ++level) {
            // The alias of the level before: for b this is *a. It is written once when the list is
            // opened and eight more times in the loop.
            const QByteArray below = "*" + QByteArray(1, char(level - 1));
            laughs += QByteArray(1, level) + ": &" + QByteArray(1, level) + " [" + below;
            for (int i = 1; i < 9; ++i)
                laughs += ", " + below;
            laughs += "]\n";
        }
        QTest::newRow("billion laughs") << laughs << "too many values";
    }

    void invalidConfigs()
    {
        QFETCH(QByteArray, yaml);
        QFETCH(QString, fragment);
        write(path("bad.yaml"), yaml);
        Json r = core_.call("validateConfig", path("bad.yaml").toStdString());
        QVERIFY2(QString::fromStdString(r["data"].get<std::string>()).contains(fragment),
                 r["data"].get<std::string>().c_str());
    }

    // Anchors and merge keys used as profiles use them still read.
    void aliasesWithinBudget()
    {
        write(path("anchors.yaml"), "base: &base {type: http, server: 127.0.0.1, port: 1}\n"
                                    "proxies:\n  - {<<: *base, name: a}\n  - {<<: *base, name: b}\n"
                                    "proxy-groups:\n  - {name: G, type: select, proxies: [a, b]}\n"
                                    "rules:\n  - MATCH,G\n");
        Json r = core_.call("getConfig", path("anchors.yaml").toStdString());
        QCOMPARE(r["code"], Json(0));
        // The second proxy has no server of its own, so this value can only have come through the
        // merge of base.
        QCOMPARE(r["data"]["proxies"][1]["server"], Json("127.0.0.1"));
        QCOMPARE(core_.call("validateConfig", path("anchors.yaml").toStdString())["data"], Json(""));
    }

    // An expected answer of "" stands for success; the other rows give a part of the reason.
    void setupAnswers_data()
    {
        QTest::addColumn<QByteArray>("yaml");
        QTest::addColumn<QString>("answer");
        QTest::newRow("tun enabled") << QByteArray("tun: {enable: true}\n") << "tun_start_failed";
        QTest::newRow("empty") << QByteArray("# nothing\n") << "is empty";
        QTest::newRow("broken rule") << QByteArray("rules:\n  - DOMAIN,x\n") << "rules[0]";
        QTest::newRow("fine") << QByteArray("mode: direct\n") << "";
    }

    // Every row gets a new core and directory, so a refused configuration can't influence the next
    // row.
    void setupAnswers()
    {
        QFETCH(QByteArray, yaml);
        QFETCH(QString, answer);
        QTemporaryDir dir;
        Core core;
        QVERIFY(core.start());
        QCOMPARE(core.call("setupConfig", "{}")["code"], Json(-1));  // not initialised yet
        Json r = core.setup(dir.path(), yaml);
        QString got = QString::fromStdString(r["data"].get<std::string>());
        // The empty answer needs an exact comparison, because contains("") is true for every
        // string and would let an error pass as success.
        if (answer.isEmpty()) QCOMPARE(got, QString());
        else QVERIFY2(answer == "is empty" ? got.endsWith(answer) : got.contains(answer), qPrintable(got));
    }

    // Works on the shared core and leaves other nodes in remote and local. The slots after it
    // start their own cores, so they don't depend on the nodes it replaces.
    void providers()
    {
        Json list = Json::parse(core_.call("getExternalProviders")["data"].get<std::string>());
        // The list has the proxy providers in the order of the configuration and then the rule
        // provider.
        QCOMPARE(list.size(), size_t(3));
        QCOMPARE(list[0]["name"], Json("local"));
        QCOMPARE(list[1]["name"], Json("remote"));
        QCOMPARE(list[1]["vehicle-type"], Json("HTTP"));
        QCOMPARE(list[1]["count"], Json(1));
        QCOMPARE(list[1]["subscription-info"], Json::parse("{\"Upload\":1,\"Download\":2,\"Total\":30,\"Expire\":40}"));
        QCOMPARE(list[2]["name"], Json("block"));
        QCOMPARE(list[2]["type"], Json("Rule"));
        QCOMPARE(list[2]["count"], Json(2));

        // A new download replaces the nodes and announces itself with a loaded event.
        http_.setFile("remote.yaml", "proxies:\n  - {name: r1, type: socks5, server: 127.0.0.1, port: 9}\n"
                                     "  - {name: r2, type: ss, server: 127.0.0.1, port: 9}\n");
        // Only a loaded event caused by the update below may satisfy the check.
        core_.events.clear();
        QCOMPARE(core_.call("updateExternalProvider", "remote")["data"], Json(""));
        QVERIFY(core_.event("loaded", [](const Json& d) { return d == "remote"; }));
        Json p = Json::parse(core_.call("getExternalProvider", "remote")["data"].get<std::string>());
        QCOMPARE(p["count"], Json(2));

        // Side-loaded content feeds the groups that use the provider.
        QCOMPARE(core_.call("sideLoadExternalProvider",
                            Json({{"providerName", "local"},
                                  {"data", "proxies:\n  - {name: s1, type: http, server: 127.0.0.1, port: 9}\n"}})
                                .dump())["data"],
                 Json(""));
        QVERIFY(core_.event("loaded", [](const Json& d) { return d == "local"; }));
        Json proxies = core_.call("getProxies")["data"];
        // The side-loaded s1 takes the place of f1 and f2, while n1 and DIRECT stay because the
        // group names them itself.
        QCOMPARE(proxies["proxies"]["Proxy"]["all"], Json({"n1", "DIRECT", "s1"}));
    }

    void badFramesFromClient_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Builds only the length by hand, lowest byte first. 16 MiB + 1 is 16777217, or 01 00 00
        // 01 in hex.
        QByteArray tooLong(4, '\0');
        const quint32 n = kMaxFrame + 1;
        for (int i = 0; i < 4; ++i) tooLong[i] = char((n >> (8 * i)) & 0xff);
        QTest::newRow("length 0") << QByteArray(4, '\0');
        // The payload is sent in full, so the core must read past all n bytes to find the start of
        // the next frame.
        QTest::newRow("length 16 MiB + 1, payload skipped") << tooLong + QByteArray(int(n), '{');
        QTest::newRow("not JSON") << frame("{{{{");
        QTest::newRow("JSON array") << frame("[1,2,3]");
        QTest::newRow("no id") << frame("{\"method\":\"getIsInit\"}");
        QTest::newRow("method not text") << frame("{\"method\":7,\"id\":\"x#1\"}");
    }

    // Sends the bad bytes and then an ordinary request on the same stream. Its answer shows that
    // the core found the next frame boundary and is still running. The expected data is false
    // because this new core was never initialised.
    void badFramesFromClient()
    {
        QFETCH(QByteArray, bytes);
        Core core;
        QVERIFY(core.start());
        core.writeRaw(bytes);
        Json r = core.call("getIsInit");
        QCOMPARE(r["method"], Json("getIsInit"));
        QCOMPARE(r["data"], Json(false));
        QCOMPARE(core.proc.state(), QProcess::Running);
    }

    void stopping_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("end of input") << "eof" << 0;
        QTest::newRow("SIGTERM") << "sigterm" << 0;
        QTest::newRow("shutdown method") << "shutdown" << 0;
        QTest::newRow("crash method") << "crash" << 2;
    }

    void stopping()
    {
        QFETCH(QString, how);
        QFETCH(int, exitCode);
        QTemporaryDir dir;
        Core core;
        QVERIFY(core.start());
        // The core is given a listener first, so that each way of stopping is tried on a core that
        // is serving.
        QVERIFY(core.listen(dir.path(), "mixed-port: %PORT%\n") != 0);
        if (how == "eof") core.proc.closeWriteChannel();
        else if (how == "sigterm") core.proc.terminate();
        else QCOMPARE(core.call(how.toStdString())["data"], Json(true));
        // Starts at a value that no row expects, so a code that was never filled in can't pass.
        int code = -1;
        QVERIFY(core.finish(&code));
        QCOMPARE(code, exitCode);
        // The process has ended by now, so the crash event must be among what it sent before it
        // went.
        if (how == "crash") QVERIFY(core.event("crash", {}, 0));
    }

    void faultHangAndSlow()
    {
        Core core;
        // Faults are given as a list separated by commas, each with the method it applies to. Here
        // getProxies is never answered, and the answer to getTraffic is held back.
        QVERIFY(core.start("hang:getProxies,slow:getTraffic=300"));
        std::string hung = core.send("getProxies");
        std::string slow = core.send("getTraffic", true);
        std::string quick = core.send("getIsInit");
        QVERIFY(core.reply(quick));
        QVERIFY(!core.replies.count(slow));  // the slow answer comes after a later quick one
        QVERIFY(core.reply(slow));
        // A request that still hangs must not keep the core from ending normally when its input
        // closes.
        core.proc.closeWriteChannel();
        int code = -1;
        QVERIFY(core.finish(&code));
        QCOMPARE(code, 0);
        QVERIFY(!core.replies.count(hung));
    }

    void faultFrames_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<QString>("method");
        QTest::addColumn<qint64>("badLength");  // -1: a valid frame of exactly 16 MiB arrives
        QTest::newRow("length 0") << "badframe:0" << "getIsInit" << qint64(0);
        // The part after @ ties the bad frame to one method, which is why faultFrames can check
        // first that getIsInit is answered properly.
        QTest::newRow("length 16 MiB + 1 on one method") << "badframe:16777217@getProxies" << "getProxies"
                                                        << qint64(16777217);
        QTest::newRow("huge reply") << "huge:getProxies" << "getProxies" << qint64(-1);
    }

    void faultFrames()
    {
        QFETCH(QString, faults);
        QFETCH(QString, method);
        QFETCH(qint64, badLength);
        Core core;
        QVERIFY(core.start(faults));
        // Left out for the row whose fault hits getIsInit itself, as there would be no valid
        // answer to compare.
        if (method != "getIsInit") QCOMPARE(core.call("getIsInit")["data"], Json(false));  // others unaffected
        std::string id = core.send(method.toStdString());
        if (badLength >= 0) {
            // A frame with a bad length never becomes an answer, so waiting for the id would be of
            // no use; the sign to wait for is the length that the reader noted.
            QVERIFY(core.pump([&] { return core.badLength.has_value(); }));
            QCOMPARE(qint64(*core.badLength), badLength);
        } else {
            // The header has to be looked at while it is still in the buffer, before reply takes
            // the frame out.
            QVERIFY(core.pump([&] { return core.buffer.size() >= 4; }));
            QByteArray head = core.buffer.left(4);
            // The header of a frame with the largest allowed payload: 16777216 is 00 00 00 01 in
            // hex, lowest byte first.
            QCOMPARE(head, frame(QByteArray(int(kMaxFrame), 'x')).left(4));
            auto r = core.reply(id);
            QVERIFY(r.has_value());
            QCOMPARE((*r)["method"], Json("getProxies"));
            QCOMPARE(r->dump().size(), size_t(kMaxFrame));
        }
    }

    void faultDeepReply()
    {
        Core core;
        // The number is the depth of the answer: 3 gives the three nested arrays [[[]]].
        QVERIFY(core.start("deep:getIsInit=3"));
        QCOMPARE(core.call("getIsInit")["data"], Json::parse("[[[]]]"));
        QCOMPARE(core.call("getProxies")["code"], Json(0));  // others unaffected
    }

    // Without a number, exit-at-once ends with status 1. crash-after ends with status 2 like the
    // crash method in stopping, and it is the only row that expects a crash event.
    void faultExits_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("crashEvent");
        QTest::newRow("exit at once") << "exit-at-once" << 1 << false;
        QTest::newRow("exit at once with status") << "exit-at-once=7" << 7 << false;
        QTest::newRow("crash after 50 ms") << "crash-after=50" << 2 << true;
    }

    void faultExits()
    {
        QFETCH(QString, faults);
        QFETCH(int, exitCode);
        QFETCH(bool, crashEvent);
        Core core;
        QVERIFY(core.start(faults));
        int code = -1;
        QVERIFY(core.finish(&code));
        QCOMPARE(code, exitCode);
        // Compared with the expected flag, so a crash event from a core that merely exits fails
        // the row too.
        QCOMPARE(core.event("crash", {}, 0).has_value(), crashEvent);
    }

    void faultIgnoreSigterm()
    {
        Core core;
        QVERIFY(core.start("ignore-sigterm"));
        QVERIFY(core.reply(core.send("getIsInit")));  // the core is up and has installed its handlers
        core.proc.terminate();
        // An answer after the signal shows that the core outlived it. Closing its input is then
        // what ends it, with the usual status 0.
        QCOMPARE(core.call("getIsInit")["method"], Json("getIsInit"));
        core.proc.closeWriteChannel();
        int code = -1;
        QVERIFY(core.finish(&code));
        QCOMPARE(code, 0);
    }
};

// The class is defined in a .cpp file and uses Q_OBJECT, so the generated .moc file has to be
// included here after it.
QV_TEST_GUILESS_MAIN(ProtocolTest)
#include "tst_protocol.moc"
