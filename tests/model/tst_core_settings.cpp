// Reading and writing the user's core settings: defaults, key order, the
// fall-backs of damaged nested sections and the reading errors people see.
#include "model/core_settings.h"
#include "model/control.h"

#include "model_print.h"

#include <QTest>
#include "test_main.h"

using namespace qv;


class TestCoreSettings : public QObject {
    Q_OBJECT
private slots:
    void emptyObjectIsTheDefault()
    {
        const auto p = fromJson<PatchClashConfig>(Json::object());
        QCOMPARE(p, PatchClashConfig{});
        const Json j = toJson(p);
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it)
            keys.push_back(it.key());
        const std::vector<std::string> expected{
            "mixed-port", "socks-port", "port", "redir-port", "tproxy-port", "mode", "allow-lan", "log-level",
            "ipv6", "find-process-mode", "keep-alive-interval", "unified-delay", "tcp-concurrent", "tun", "dns",
            "geox-url", "geodata-loader", "global-ua", "external-controller", "hosts", "geo-auto-update",
            "geo-update-interval"};
        QCOMPARE(keys, expected);
        QCOMPARE_JSON(j["mixed-port"], Json(7890));
        QCOMPARE_JSON(j["mode"], Json("rule"));
        QCOMPARE_JSON(j["log-level"], Json("error"));
        QCOMPARE_JSON(j["find-process-mode"], Json("always"));
        QCOMPARE_JSON(j["keep-alive-interval"], Json(30));
        QCOMPARE_JSON(j["geodata-loader"], Json("memconservative"));
        QCOMPARE_JSON(j["external-controller"], Json(""));
        QCOMPARE_JSON(j["geo-update-interval"], Json(24));
        QVERIFY(j["global-ua"].is_null());
        QCOMPARE_JSON(j["dns"]["enhanced-mode"], Json("fake-ip"));
        QCOMPARE(j["geox-url"].begin().key(), std::string("mmdb"));
        // Writing and reading back gives the same record.
        QCOMPARE(fromJson<PatchClashConfig>(j), p);
    }

    void defaultListShapes()
    {
        const Dns d;
        QCOMPARE(d.defaultNameserver.size(), size_t(4));
        QVERIFY(d.defaultNameserver[0].startsWith("tcp://"));
        QVERIFY(d.defaultNameserver[1].startsWith("tcp://"));
        QCOMPARE(d.defaultNameserver[2], QString(d.defaultNameserver[0]).replace("tcp://", "https://") + "/dns-query");
        QCOMPARE(d.defaultNameserver[3], QString("system"));
        QCOMPARE(d.nameserverPolicy.keys().back(), QString("geosite:cn"));
        QCOMPARE(d.proxyServerNameserver[0], d.defaultNameserver[2]);
        QCOMPARE(d.proxyServerNameserver[1], d.nameserver[0]);
    }

    void reading_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("check");
        QTest::newRow("strict process mode reads as always") << R"({"find-process-mode":"strict"})" << "fpm-always";
        QTest::newRow("off process mode") << R"({"find-process-mode":"off"})" << "fpm-off";
        QTest::newRow("policy with a list resets dns only") << R"({"dns":{"nameserver-policy":{"geosite:cn":["a","b"]}},"mixed-port":1})" << "dns-default";
        QTest::newRow("unknown tun stack resets tun") << R"({"tun":{"stack":"lwip","enable":true}})" << "tun-default";
        QTest::newRow("geoip alias") << R"({"geox-url":{"geoip":"x"}})" << "geo";
        QTest::newRow("open controller") << R"({"external-controller":"127.0.0.1:9090"})" << "controller-open";
        QTest::newRow("fractional port") << R"({"mixed-port":7891.9})" << "port-7891";
    }
    void reading()
    {
        QFETCH(QString, input);
        QFETCH(QString, check);
        const auto p = fromJson<PatchClashConfig>(Json::parse(input.toStdString()));
        if (check == "fpm-always")
            QCOMPARE(p.findProcessMode, FindProcessMode::always);
        else if (check == "fpm-off")
            QCOMPARE(p.findProcessMode, FindProcessMode::off);
        else if (check == "dns-default") {
            QCOMPARE(p.dns, Dns{});
            QCOMPARE(p.mixedPort, qint64(1));
        } else if (check == "tun-default")
            QCOMPARE(p.tun, Tun{});
        else if (check == "geo") {
            QCOMPARE(p.geoXUrl, (GeoXUrl{{GeoResource::GEOIP, "x"}}));
            QCOMPARE_JSON(toJson(p)["geox-url"], js(R"({"geo-ip":"x"})"));
        } else if (check == "controller-open")
            QCOMPARE(p.externalController, ExternalControllerStatus::open);
        else if (check == "port-7891")
            QCOMPARE(p.mixedPort, qint64(7891));
    }

    void readingErrors_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown mode") << R"({"mode":"script"})"
                                      << "`script` is not one of the supported values: rule, global, direct";
        QTest::newRow("tun not an object") << R"({"tun":"yes"})" << "type 'String' is not a subtype of type 'Map<String, dynamic>'";
        QTest::newRow("upper-case geo key") << R"({"geox-url":{"GEOIP":"x"}})" << "Invalid geo resource (GEOIP)";
        QTest::newRow("other controller address") << R"({"external-controller":"0.0.0.0:9090"})"
                                                  << "`0.0.0.0:9090` is not one of the supported values: , 127.0.0.1:9090";
        QTest::newRow("string where bool") << R"({"allow-lan":"yes"})" << "type 'String' is not a subtype of type 'bool'";
        QTest::newRow("number in host map") << R"({"hosts":{"a":1}})" << "type 'int' is not a subtype of type 'String'";
    }
    void readingErrors()
    {
        QFETCH(QString, input);
        QFETCH(QString, message);
        try {
            (void)fromJson<PatchClashConfig>(Json::parse(input.toStdString()));
            QFAIL("reading should fail");
        } catch (const DecodeError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void effectiveTunIgnoresRouteMode()
    {
        Tun t;
        t.routeAddress = {"10.0.0.0/8", "192.168.0.0/16"};
        for (RouteMode m : enumValues<RouteMode>()) {
            const Tun e = effectiveTun(t, m);
            QVERIFY(e.autoRoute);
            QVERIFY(e.routeAddress.empty());
            QCOMPARE(e.device, t.device);
        }
    }

    void equalityAndHash()
    {
        Dns a, b;
        std::swap(b.nameserver[0], b.nameserver[1]);
        QVERIFY(a != b);
        Dns c;
        c.nameserver = std::vector<QString>(a.nameserver.begin(), a.nameserver.end());
        QCOMPARE(a, c);
        QCOMPARE(hashOf(a), hashOf(c));
        // Maps compare by content, whatever their insertion order.
        PatchClashConfig p1, p2;
        p1.hosts = {{"a", "1"}, {"b", "2"}};
        p2.hosts = {{"b", "2"}, {"a", "1"}};
        QCOMPARE(p1, p2);
        QCOMPARE(hashOf(p1), hashOf(p2));
    }

    void textForm()
    {
        QVERIFY(toText(Tun{}).startsWith("Tun(enable: false, device: Quorvel, autoRoute: false, stack: TunStack.mixed, "
                                          "dnsHijack: [any:53], routeAddress: [])"));
        QVERIFY(toText(PatchClashConfig{}).startsWith("PatchClashConfig(mixedPort: 7890, "));
        QVERIFY(toText(FallbackFilter{}).startsWith("FallbackFilter(geoip: true, geoipCode: CN"));
    }

    void updateParamsFromSettings()
    {
        PatchClashConfig p;
        p.tun.routeAddress = {"1.0.0.0/8"};
        const Json j = toJson(UpdateParams::fromPatch(p));
        QCOMPARE_JSON(j["external-controller"], Json(""));
        QCOMPARE_JSON(j["tun"]["auto-route"], Json(true));
        QCOMPARE_JSON(j["tun"]["route-address"], Json::array());
        QCOMPARE(j.begin().key(), std::string("tun"));
    }
};

QV_TEST_GUILESS_MAIN(TestCoreSettings)
#include "tst_core_settings.moc"
