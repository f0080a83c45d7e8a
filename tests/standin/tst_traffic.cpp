// Real traffic through QuorvelCore on loopback: a local origin, the mixed port in all three
// dialects, rules and groups choosing DIRECT, REJECT or a second QuorvelCore as upstream node.
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "standin_support.h"
#include "test_main.h"

using namespace standin;

namespace {
const QByteArray kUpstreamYaml = "mixed-port: %PORT%\nauthentication: ['u:p']\nhosts: {'+.test': 127.0.0.1}\n"
                                 "rules:\n  - MATCH,DIRECT\n";
}

// The origin and both cores start once in initTestCase() and serve the tests that follow, which Qt
// Test runs in the order of declaration. A test that switches a group, the mode or the port
// therefore has to switch it back, or later tests meet a different core.
class TrafficTest : public QObject {
    Q_OBJECT

private:
    HttpServer http_;
    quint16 httpPort_ = 0;
    QTemporaryDir upHome_, home_;
    // Members are destroyed in reverse order, so both cores go before the home directories they
    // run in and before the origin they talk to.
    Core upstream_, core_;
    // Zero means not listening yet. closedPort_ is a number nothing listens on, so that dialling
    // it fails.
    quint16 upPort_ = 0, port_ = 0, closedPort_ = 0;

    // Sends GET /bytes/<n> to host through the mixed port; answers the body, empty when refused.
    QByteArray fetch(Via via, const QByteArray& host, int n)
    {
        // A refused tunnel and an empty answer look alike to the caller, so n has to be above 0
        // for the body's size to tell them apart.
        auto s = tunnel(port_, via, host, httpPort_);
        if (!s) return {};
        return bodyOf(getThrough(*s, "/bytes/" + QByteArray::number(n), host));
    }

    std::optional<Json> requestEvent(Core& core, const QByteArray& host)
    {
        return core.event("request", [&](const Json& d) {
            return d["metadata"]["host"] == host.toStdString() || d["metadata"]["destinationIP"] == host.toStdString();
        });
    }

    Json total(bool onlyProxy)
    {
        // The reply's data is itself JSON held in a string, hence the second parse. With onlyProxy
        // false, direct traffic is counted as well.
        return Json::parse(core_.call("getTotalTraffic", onlyProxy)["data"].get<std::string>());
    }

    Json connections() { return Json::parse(core_.call("getConnections")["data"].get<std::string>())["connections"]; }

private slots:
    void initTestCase()
    {
        // The origin and the second core come up first because their ports are written into the
        // configuration of the first one.
        httpPort_ = http_.begin();
        closedPort_ = freePort();
        QVERIFY(upstream_.start());
        upPort_ = upstream_.listen(upHome_.path(), kUpstreamYaml);
        QVERIFY(upPort_ != 0);
        QFile rules(home_.path() + "/ads.txt");
        QVERIFY(rules.open(QIODevice::WriteOnly));
        rules.write("+.ads.test\n");
        // Closing flushes the buffered line to disk. The file has to be complete before core_
        // loads the rule provider that names it.
        rules.close();
        const QByteArray up = QByteArray::number(upPort_), dead = QByteArray::number(closedPort_);
        const QByteArray testUrl = "http://127.0.0.1:" + QByteArray::number(httpPort_) + "/204";
        // The first matching rule wins, so MATCH stands last. With no-resolve, the IP-CIDR rule
        // looks only at targets given as an address and does not resolve names for its own sake.
        // The rule for not.test needs the origin's port to lie above 1024: the range 1-1024 then
        // fails, NOT turns that into a match, and AND holds together with the name.
        QByteArray yaml =
            "mixed-port: %PORT%\nmode: rule\nlog-level: info\nhosts: {'+.test': 127.0.0.1}\n"
            "proxies:\n"
            "  - {name: up-http, type: http, server: 127.0.0.1, port: " + up + ", username: u, password: p}\n"
            "  - {name: up-socks, type: socks5, server: 127.0.0.1, port: " + up + ", username: u, password: p}\n"
            "  - {name: up-badpass, type: http, server: 127.0.0.1, port: " + up + ", username: u, password: x}\n"
            "  - {name: dead, type: socks5, server: 127.0.0.1, port: " + dead + "}\n"
            "  - {name: vm, type: vmess, server: 127.0.0.1, port: " + dead + ", uuid: x}\n"
            "rule-providers:\n  ads: {type: file, behavior: domain, format: text, path: ads.txt}\n"
            "proxy-groups:\n"
            "  - {name: Proxy, type: select, proxies: [up-http, up-socks, DIRECT]}\n"
            "  - {name: Auto, type: url-test, proxies: [dead, up-http], url: '" + testUrl + "'}\n"
            "  - {name: Fall, type: fallback, proxies: [dead, up-socks], url: '" + testUrl + "'}\n"
            "  - {name: LB, type: load-balance, proxies: [up-http, up-socks]}\n"
            "  - {name: Chain, type: relay, proxies: [up-http, up-socks]}\n"
            "rules:\n"
            "  - DOMAIN,blocked.test,REJECT\n"
            "  - RULE-SET,ads,REJECT\n"
            "  - IP-CIDR,127.0.0.2/32,REJECT,no-resolve\n"
            "  - DOMAIN-SUFFIX,via-http.test,up-http\n"
            "  - DOMAIN-KEYWORD,socksy,up-socks\n"
            "  - DOMAIN-REGEX,^rx[0-9]+\\.test$,Proxy\n"
            "  - AND,((DOMAIN,and.test),(NETWORK,tcp)),up-socks\n"
            "  - AND,((DOMAIN,udp-only.test),(NETWORK,udp)),REJECT\n"
            "  - OR,((DOMAIN,or1.test),(DOMAIN,or2.test)),up-http\n"
            "  - AND,((NOT,((DST-PORT,1-1024))),(DOMAIN,not.test)),up-http\n"
            "  - DOMAIN,bad-pass.test,up-badpass\n"
            "  - DOMAIN,dead.test,dead\n"
            "  - DOMAIN,vm.test,vm\n"
            "  - DOMAIN,relay.test,Chain\n"
            "  - DOMAIN,auto.test,Auto\n"
            "  - DOMAIN,fall.test,Fall\n"
            "  - DOMAIN,lb.test,LB\n"
            "  - GEOIP,CN,REJECT\n"
            "  - MATCH,DIRECT\n";
        QVERIFY(core_.start());
        port_ = core_.listen(home_.path(), yaml);
        QVERIFY(port_ != 0);
        // The url-test and fallback groups check their members once after loading.
        for (const char* node : {"dead", "up-http", "up-socks"})
            QVERIFY(core_.event("delay", [&](const Json& d) { return d["name"] == node; }));
    }

    // Each row names a target, the rule expected to catch it and the path the connection should
    // take. Rows whose chains are empty stand for dials that fail: rules() checks only that no
    // body arrived and ends there.
    void rules_data()
    {
        QTest::addColumn<int>("via");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<bool>("reached");
        QTest::addColumn<QStringList>("chains");  // leaf first
        QTest::addColumn<QString>("rule");
        QTest::addColumn<bool>("upstream");      // the second core carried it
        const int c = int(Via::HttpConnect), s = int(Via::Socks5);
        QTest::newRow("MATCH direct, CONNECT") << c << QByteArray("plain.test") << true << QStringList{"DIRECT"} << "MATCH" << false;
        QTest::newRow("MATCH direct, SOCKS5") << s << QByteArray("plain.test") << true << QStringList{"DIRECT"} << "MATCH" << false;
        QTest::newRow("DOMAIN reject") << c << QByteArray("blocked.test") << false << QStringList{"REJECT"} << "DOMAIN" << false;
        QTest::newRow("RULE-SET reject") << s << QByteArray("x.ads.test") << false << QStringList{"REJECT"} << "RULE-SET" << false;
        // The target is sent as an address rather than a name, which is what lets a rule marked
        // no-resolve apply.
        QTest::newRow("IP-CIDR reject") << c << QByteArray("127.0.0.2") << false << QStringList{"REJECT"} << "IP-CIDR" << false;
        QTest::newRow("DOMAIN-SUFFIX http node") << c << QByteArray("a.via-http.test") << true << QStringList{"up-http"} << "DOMAIN-SUFFIX" << true;
        QTest::newRow("DOMAIN-KEYWORD socks node") << s << QByteArray("my-socksy.test") << true << QStringList{"up-socks"} << "DOMAIN-KEYWORD" << true;
        // Proxy is a selector that nobody has switched yet, so its first member up-http carries
        // the connection. Leaf first, the chain reads up-http, then Proxy.
        QTest::newRow("DOMAIN-REGEX selector") << c << QByteArray("rx42.test") << true << QStringList{"up-http", "Proxy"} << "DOMAIN-REGEX" << true;
        QTest::newRow("AND tcp") << s << QByteArray("and.test") << true << QStringList{"up-socks"} << "AND" << true;
        // The name matches but the network does not: the connection is TCP and the rule asks for
        // UDP. The AND fails as a whole and the search goes on down to MATCH.
        QTest::newRow("AND udp never on tcp") << c << QByteArray("udp-only.test") << true << QStringList{"DIRECT"} << "MATCH" << false;
        QTest::newRow("NOT inside AND") << s << QByteArray("not.test") << true << QStringList{"up-http"} << "AND" << true;
        QTest::newRow("OR") << c << QByteArray("or2.test") << true << QStringList{"up-http"} << "OR" << true;
        QTest::newRow("wrong upstream password") << c << QByteArray("bad-pass.test") << false << QStringList{} << "" << false;
        QTest::newRow("dead node") << s << QByteArray("dead.test") << false << QStringList{} << "" << false;
        QTest::newRow("vmess node not dialled") << c << QByteArray("vm.test") << false << QStringList{} << "" << false;
        QTest::newRow("relay not dialled") << c << QByteArray("relay.test") << false << QStringList{} << "" << false;
        // The first member of Auto points at the closed port, so the health check leaves up-http
        // as the only choice. The rule named is still DOMAIN, the one that led to the group.
        QTest::newRow("url-test picks the live node") << c << QByteArray("auto.test") << true << QStringList{"up-http", "Auto"} << "DOMAIN" << true;
        QTest::newRow("fallback skips the dead node") << s << QByteArray("fall.test") << true << QStringList{"up-socks", "Fall"} << "DOMAIN" << true;
    }

    void rules()
    {
        QFETCH(int, via);
        QFETCH(QByteArray, host);
        QFETCH(bool, reached);
        QFETCH(QStringList, chains);
        QFETCH(QString, rule);
        QFETCH(bool, upstream);
        // Several rows use the same host, plain.test for one, so records of earlier rows must be
        // gone before this row's request is looked up.
        core_.events.clear();
        upstream_.events.clear();
        QByteArray body = fetch(Via(via), host, 1000);
        // fetch() answers an empty body for a refused target, so a reached host gives 1000 bytes
        // and a refused one 0.
        QCOMPARE(body.size(), reached ? 1000 : 0);
        if (chains.isEmpty()) return;  // dial failures create no connection
        auto ev = requestEvent(core_, host);
        QVERIFY(ev.has_value());
        QStringList got;
        for (auto& c : (*ev)["chains"]) got << QString::fromStdString(c);
        QCOMPARE(got, chains);
        QCOMPARE(QString::fromStdString((*ev)["rule"]), rule);
        // The port is recorded as text, not as a number, and the comparison with a Json string
        // depends on it.
        QCOMPARE((*ev)["metadata"]["destinationPort"], Json(std::to_string(httpPort_)));
        // The record comes once the connection is over: it holds the answer's bytes.
        if (reached) QVERIFY((*ev)["download"].get<int64_t>() >= body.size());
        else QCOMPARE((*ev)["download"], Json(0));
        // Finding the host name in the second core's own records shows that the node carried the
        // connection and was given the name, not an address resolved by the first core.
        if (upstream) QVERIFY(requestEvent(upstream_, host).has_value());
    }

    void failuresAreLogged_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("vmess") << QByteArray("vm.test") << "type vmess is not supported";
        QTest::newRow("relay") << QByteArray("relay.test") << "relay";
        QTest::newRow("dead") << QByteArray("dead.test") << "dial dead";
    }

    // A failed dial leaves no connection record, so the log is where its reason shows. Each row
    // gives a piece of text that must appear in an error entry.
    void failuresAreLogged()
    {
        QFETCH(QByteArray, host);
        QFETCH(QString, fragment);
        // Logging has to be on before the request is made, since the entry is written while the
        // dial fails.
        core_.call("startLog");
        core_.events.clear();
        QVERIFY(fetch(Via::HttpConnect, host, 10).isEmpty());
        // The host is required in the text too. Otherwise an error about the same node from
        // another source, such as a group's health check, could pass for this one.
        auto log = core_.event("log", [&](const Json& d) {
            QString p = QString::fromStdString(d["Payload"]);
            return d["LogLevel"] == "error" && p.contains(fragment) && p.contains(QString::fromLatin1(host));
        });
        // Logging stops before the check, because a failing QVERIFY returns at once and would
        // leave it on for the tests after this one.
        core_.call("stopLog");
        QVERIFY(log.has_value());
    }

    void httpForward()
    {
        // Here the client sends a plain GET with the full URL to the mixed port instead of opening
        // a tunnel with CONNECT. A rejected host is then answered with an HTTP status, 403, which
        // the client can read.
        QByteArray r = forwardGet(port_, "http://plain.test:" + QByteArray::number(httpPort_) + "/bytes/5000");
        QVERIFY(r.startsWith("HTTP/1.1 200"));
        QCOMPARE(bodyOf(r).size(), 5000);
        r = forwardGet(port_, "http://blocked.test:" + QByteArray::number(httpPort_) + "/bytes/5");
        QVERIFY(r.startsWith("HTTP/1.1 403"));
    }

    void countersMatchBytes_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<bool>("proxied");
        QTest::newRow("direct") << QByteArray("plain.test") << false;
        QTest::newRow("through a node") << QByteArray("x.via-http.test") << true;
    }

    // Uploads 300000 bytes over one connection, downloads 700000 over another, and compares the
    // totals with these sizes. Both connections go to the same host, so they are either both
    // direct or both through a node.
    void countersMatchBytes()
    {
        QFETCH(QByteArray, host);
        QFETCH(bool, proxied);
        // The totals run on across tests, so they are set to zero before the bytes to be counted
        // are sent.
        core_.call("resetTraffic");
        const int upload = 300000, download = 700000;
        auto s = tunnel(port_, Via::Socks5, host, httpPort_);
        QVERIFY(s);
        s->write("POST /sink HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(upload) + "\r\n\r\n" +
                 QByteArray(upload, 'u'));
        // The origin answers with the number of body bytes it received, which shows that the whole
        // upload arrived before the totals are read.
        QCOMPARE(bodyOf(readToEnd(*s)), QByteArray::number(upload));
        QCOMPARE(fetch(Via::HttpConnect, host, download).size(), download);
        Json all = total(false), onlyProxy = total(true);
        // Payload plus a few hundred bytes of HTTP headers.
        QVERIFY(all["up"].get<int64_t>() >= upload && all["up"].get<int64_t>() < upload + 2000);
        QVERIFY(all["down"].get<int64_t>() >= download && all["down"].get<int64_t>() < download + 2000);
        // The total for all traffic is at least 300000 here. It equals the proxied total when
        // everything went through a node, and differs from it when the connections were direct and
        // the proxied total stays behind.
        QCOMPARE(onlyProxy["up"] == all["up"], proxied);
        QCOMPARE(onlyProxy["down"].get<int64_t>(), proxied ? all["down"].get<int64_t>() : 0);
    }

    // A transfer at a steady 2 MiB/s reads as about that speed at every
    // reading, however the readings fall against the core's own clock: the
    // speed covers the second before each reading.
    void steadyTransferReadsSteady()
    {
        constexpr int kStep = 20;                  // ms between the origin's writes
        // 1000 / 20 gives 50 writes a second, and 2097152 / 50 rounds down to 41943 bytes for each
        // of them.
        constexpr size_t kChunk = 2 * 1024 * 1024 / (1000 / kStep);
        std::atomic<bool> stop{false};
        int origin = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Port 0 in the zeroed address lets the system choose a free port. getsockname() then
        // writes the chosen one back into the same structure.
        QVERIFY(::bind(origin, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(origin, 1) == 0);
        QVERIFY(::getsockname(origin, reinterpret_cast<sockaddr*>(&a), &len) == 0);
        const quint16 originPort = ntohs(a.sin_port);
        // The origin writes a chunk every kStep ms, on its own clock.
        std::thread sender([&] {
            // Blocks until the core dials the origin. A negative result, as after the socket is
            // shut down, skips the loop and ends the thread.
            const int peer = ::accept(origin, nullptr, nullptr);
            const std::string chunk(kChunk, 'p');
            auto due = std::chrono::steady_clock::now();
            while (peer >= 0 && !stop) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without
                // it the SIGPIPE signal would by default end the test program.
                if (::send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
                // The next moment is counted from the previous due time, not from now, so the time
                // spent in send() and late wake-ups do not add up and slow the average rate.
                due += std::chrono::milliseconds(kStep);
                std::this_thread::sleep_until(due);
            }
            if (peer >= 0) ::close(peer);
        });
        // The client takes everything at once, through the mixed port.
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The structure still holds the loopback address, so changing the port is enough to aim it
        // at the core instead of the origin.
        a.sin_port = htons(port_);
        QVERIFY(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
        const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(originPort) + " HTTP/1.1\r\nHost: x\r\n\r\n";
        QVERIFY(::send(client, connect.data(), connect.size(), MSG_NOSIGNAL) == ssize_t(connect.size()));
        // Keeps the client's receive buffer empty, so that the origin's clock and not a slow
        // reader sets the speed. The answer to CONNECT is swallowed here as well.
        std::thread reader([&] {
            std::vector<char> buf(1 << 16);
            while (::recv(client, buf.data(), buf.size(), 0) > 0) {}
        });
        // Runs on every way out from here on, including a failed check. Declared after both
        // threads, it is destroyed before them, and a std::thread destroyed while still joinable
        // would end the program.
        const auto cleanup = qScopeGuard([&] {
            stop = true;
            ::shutdown(client, SHUT_RDWR);
            ::shutdown(origin, SHUT_RDWR);
            // The shutdowns above wake a thread blocked in accept(), send() or recv(), so the
            // joins can finish. The descriptors are closed only afterwards, so that no thread uses
            // a number already given to another file.
            sender.join();
            reader.join();
            ::close(client);
            ::close(origin);
        });
        // Serves both getTotalTraffic, which counts bytes since the last reset, and getTraffic,
        // which gives bytes per second. Both replies carry a "down" field inside a JSON string.
        const auto down = [&](const char* method) {
            return Json::parse(core_.call(method, false)["data"].get<std::string>())["down"].get<int64_t>();
        };
        // Once the first buffers have filled, every reading over the next
        // three seconds is near the rate the totals show for them.
        const int64_t warm = down("getTotalTraffic") + 2 * 1024 * 1024;
        // 2 MiB take about one second at this rate. Until then, the speed would still cover time
        // before the transfer began.
        QTRY_VERIFY_WITH_TIMEOUT(down("getTotalTraffic") >= warm, 20000);
        QElapsedTimer clock;
        clock.start();
        const int64_t from = down("getTotalTraffic");
        QList<int64_t> readings;
        // 6 MiB take about three seconds at 2 MiB/s. The limit of 30 seconds ends the loop when
        // the transfer stalls, and the check after it then fails.
        while (down("getTotalTraffic") < from + 6 * 1024 * 1024 && clock.elapsed() < 30000)
            readings << down("getTraffic");
        // Readings are held against what really moved, not the nominal 2 MiB/s, so a slow machine
        // does not fail the test. For example, 6291456 bytes in 3000 ms give 2097152 B/s, and
        // readings between about 1258291 and 3145728 pass.
        const double rate = double(down("getTotalTraffic") - from) * 1000 / double(clock.elapsed());
        // With no readings the loop below would pass without checking anything, so more than ten
        // are required.
        QVERIFY2(clock.elapsed() < 30000 && readings.size() > 10, qPrintable(QString::number(readings.size())));
        for (const int64_t r : readings)
            QVERIFY2(r > 0.6 * rate && r < 1.5 * rate, qPrintable(QStringLiteral("%1 B/s while the totals moved %2 B/s")
                                                                        .arg(r).arg(qint64(rate))));
    }

    void liveConnectionAndClose()
    {
        // Connections left from earlier tests are closed first, so that the entry found for
        // rx7.test is the one opened here.
        core_.call("closeConnections");
        auto s = tunnel(port_, Via::HttpConnect, "rx7.test", httpPort_);
        QVERIFY(s);
        s->write("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
        qint64 got = 0;
        while (got < 1 << 20 && s->waitForReadyRead(kWaitMs)) got += s->readAll().size();
        QVERIFY(got >= 1 << 20);
        Json list = connections();
        Json conn;
        for (auto& c : list)
            if (c["metadata"]["host"] == "rx7.test") conn = c;
        QVERIFY(conn.is_object());
        QCOMPARE(conn["metadata"]["network"], Json("tcp"));
        QCOMPARE(conn["metadata"]["destinationPort"], Json(std::to_string(httpPort_)));
        QCOMPARE(conn["chains"], Json({"up-http", "Proxy"}));
        QCOMPARE(conn["rule"], Json("DOMAIN-REGEX"));
        QCOMPARE(conn["rulePayload"], Json("^rx[0-9]+\\.test$"));
        // The core counts bytes as it passes them on, so its figure can be ahead of what the
        // client has read but not behind it. Both figures include the answer's headers.
        QVERIFY(conn["download"].get<int64_t>() >= got);
        QVERIFY(QDateTime::fromString(QString::fromStdString(conn["start"]), Qt::ISODateWithMs).isValid());
        QCOMPARE(core_.call("closeConnection", conn["id"])["data"], Json(true));
        // The transfer is cut: the client sees the end of the stream.
        while (s->state() == QAbstractSocket::ConnectedState) {
            // Bytes sent before the cut may still be waiting. They are read off until the socket
            // reports the end of the stream or a wait fails.
            s->readAll();
            if (!s->waitForReadyRead(kWaitMs)) break;
        }
        QCOMPARE(s->state(), QAbstractSocket::UnconnectedState);
        // The identifier is gone with the connection, so closing it again answers false rather
        // than true.
        QCOMPARE(core_.call("closeConnection", conn["id"])["data"], Json(false));
    }

    void selectorAndBalancer()
    {
        // An empty string in data means the change was accepted. The new choice applies to
        // connections opened afterwards, which the next request shows.
        QCOMPARE(core_.call("changeProxy", Json({{"group-name", "Proxy"}, {"proxy-name", "up-socks"}}).dump())["data"], Json(""));
        core_.events.clear();
        QCOMPARE(fetch(Via::HttpConnect, "rx1.test", 10).size(), 10);
        QCOMPARE((*requestEvent(core_, "rx1.test"))["chains"], Json({"up-socks", "Proxy"}));
        // Puts back the member the group had at the start, which rules() and
        // liveConnectionAndClose() rely on.
        core_.call("changeProxy", Json({{"group-name", "Proxy"}, {"proxy-name", "up-http"}}).dump());
        // Round robin: two connections in a row leave through different members.
        QCOMPARE(fetch(Via::HttpConnect, "lb.test", 10).size(), 10);
        auto a = requestEvent(core_, "lb.test");
        QCOMPARE(fetch(Via::HttpConnect, "lb.test", 10).size(), 10);
        auto b = requestEvent(core_, "lb.test");
        QVERIFY(a && b);
        QVERIFY((*a)["chains"][0] != (*b)["chains"][0]);
        Json groups = core_.call("getProxies")["data"]["proxies"];
        // Both groups should have moved past their first member, dead, to the second one, without
        // anybody choosing it.
        QCOMPARE(groups["Auto"]["now"], Json("up-http"));
        QCOMPARE(groups["Fall"]["now"], Json("up-socks"));
        QCOMPARE(groups["Chain"]["type"], Json("Relay"));
    }

    // The same host, which the rules reject, is asked for in each mode. Global and direct mode
    // pass over the rules, so it is reached there and refused only in rule mode.
    void modes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("reached");
        QTest::addColumn<Json>("chains");
        QTest::newRow("global") << "global" << true << Json({"up-socks", "GLOBAL"});
        QTest::newRow("direct") << "direct" << true << Json({"DIRECT"});
        QTest::newRow("rule") << "rule" << false << Json({"REJECT"});
    }

    void modes()
    {
        QFETCH(QString, mode);
        QFETCH(bool, reached);
        QFETCH(Json, chains);
        core_.call("changeProxy", Json({{"group-name", "GLOBAL"}, {"proxy-name", "up-socks"}}).dump());
        QCOMPARE(core_.call("updateConfig", Json({{"mode", mode.toStdString()}}).dump())["data"], Json(""));
        // Each row asks for blocked.test, so a record from the row before would otherwise answer
        // for this one.
        core_.events.clear();
        QCOMPARE(fetch(Via::Socks5, "blocked.test", 10).size(), reached ? 10 : 0);
        QCOMPARE((*requestEvent(core_, "blocked.test"))["chains"], chains);
        // Later tests expect rule mode, so it is set again after each row.
        core_.call("updateConfig", Json({{"mode", "rule"}}).dump());
    }

    void delays_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<bool>("ok");
        QTest::newRow("DIRECT to the local server") << "DIRECT" << "/204" << false << true;
        // The address answers with a body here instead of an empty 204, and the delay still counts
        // as measured.
        QTest::newRow("http node") << "up-http" << "/bytes/10" << false << true;
        QTest::newRow("socks5 node via group") << "Fall" << "/204" << false << true;
        QTest::newRow("DIRECT to a closed port") << "DIRECT" << "/" << true << false;
        QTest::newRow("dead node") << "dead" << "/204" << false << false;
        QTest::newRow("vmess node") << "vm" << "/204" << false << false;
        // A name that no node has gives the same -1 as a failed dial, not an error of another
        // shape.
        QTest::newRow("unknown name") << "nobody" << "/204" << false << false;
    }

    void delays()
    {
        QFETCH(QString, proxy);
        QFETCH(QString, path);
        QFETCH(bool, closedPort);
        QFETCH(bool, ok);
        const std::string url = "http://127.0.0.1:" + std::to_string(closedPort ? closedPort_ : httpPort_) + path.toStdString();
        Json r = core_.call("asyncTestDelay", Json({{"proxy-name", proxy.toStdString()}, {"test-url", url}}).dump());
        Json d = Json::parse(r["data"].get<std::string>());
        QCOMPARE(d["name"], Json(proxy.toStdString()));
        QCOMPARE(d["url"], Json(url));
        // A measured delay has to be above 0, so that it cannot be mistaken for a missing value. A
        // failure is exactly -1.
        if (ok) QVERIFY(d["value"].get<int>() > 0);
        else QCOMPARE(d["value"], Json(-1));
    }

    void upstreamAuthentication_data()
    {
        QTest::addColumn<int>("via");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("http, right") << int(Via::HttpConnect) << QByteArray("p") << true;
        QTest::newRow("http, wrong") << int(Via::HttpConnect) << QByteArray("q") << false;
        QTest::newRow("socks5, right") << int(Via::Socks5) << QByteArray("p") << true;
        QTest::newRow("socks5, wrong") << int(Via::Socks5) << QByteArray("q") << false;
    }

    void upstreamAuthentication()
    {
        QFETCH(int, via);
        QFETCH(QByteArray, password);
        QFETCH(bool, accepted);
        // Goes straight to the second core's port, since that is the one that demands a login. In
        // both dialects a wrong password must leave no tunnel at all.
        auto s = tunnel(upPort_, Via(via), "plain.test", httpPort_, "u", password);
        QCOMPARE(bool(s), accepted);
        if (s) QCOMPARE(bodyOf(getThrough(*s, "/bytes/3")), QByteArray("qqq"));
    }

    void stopListener()
    {
        QCOMPARE(core_.call("stopListener")["data"], Json(true));
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port_);
        QVERIFY(!s.waitForConnected(kWaitMs));
        // The listener has to come back on the same port, because fetch() goes on using port_.
        QCOMPARE(core_.call("startListener")["data"], Json(true));
        QCOMPARE(fetch(Via::Socks5, "plain.test", 10).size(), 10);
    }

    // A running listener moves only once its new port is open: a port
    // another program holds is refused with the reason while the old port
    // goes on serving, and the next change tries again. Switching LAN access
    // re-opens the same port (the old listener makes way first).
    void listenerMovesOnlyOnceTheNewPortIsOpen_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("port held by another program, then a free one") << "port";
        QTest::newRow("LAN access on and off") << "lan";
    }
    void listenerMovesOnlyOnceTheNewPortIsOpen()
    {
        QFETCH(QString, change);
        // The tests find the core through port_, which does not follow the changes made here. The
        // listener therefore has to be back on this port at the end.
        const quint16 home = port_;
        // True only if a tunnel opens and four bytes come back, which shows that the port carries
        // traffic and does not merely accept connections.
        const auto serves = [this](quint16 port) {
            auto s = tunnel(port, Via::HttpConnect, "plain.test", httpPort_);
            return s && bodyOf(getThrough(*s, "/bytes/4", "plain.test")).size() == 4;
        };
        if (change == u"port") {
            QTcpServer other;
            // The socket holds its port until the end of this block, so the core's attempt to open
            // the same one must fail.
            QVERIFY(other.listen(QHostAddress::LocalHost, 0));
            const Json refused = core_.call("updateConfig", Json({{"mixed-port", other.serverPort()}}).dump());
            QCOMPARE(refused["code"], Json(-1));
            QVERIFY2(refused["data"].get<std::string>().find("Address already in use") != std::string::npos,
                     refused.dump().c_str());
            QVERIFY(serves(home));
            // A refused change must not stop the core either: its run time still reads above zero.
            QVERIFY(std::stoll(core_.call("getRunTime")["data"].get<std::string>()) > 0);

            const quint16 next = freePort();
            QCOMPARE(core_.call("updateConfig", Json({{"mixed-port", next}}).dump())["data"], Json(""));
            QVERIFY(serves(next));
            QTcpSocket old;
            old.connectToHost(QHostAddress::LocalHost, home);
            // Once the new port serves, the old one has to be closed, so this connection attempt
            // fails.
            QVERIFY(!old.waitForConnected(kWaitMs));
        } else {
            QCOMPARE(core_.call("updateConfig", Json({{"allow-lan", true}}).dump())["data"], Json(""));
            QVERIFY(serves(home));
            QCOMPARE(core_.call("updateConfig", Json({{"allow-lan", false}}).dump())["data"], Json(""));
        }
        QCOMPARE(core_.call("updateConfig", Json({{"mixed-port", home}}).dump())["data"], Json(""));
        QVERIFY(serves(home));
    }
};

QV_TEST_GUILESS_MAIN(TrafficTest)
#include "tst_traffic.moc"
