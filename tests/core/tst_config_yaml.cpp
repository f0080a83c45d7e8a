// The configuration text: which texts are quoted and how, the block layout,
// reading the text back to the same data, and the digest.
#include "core/config_yaml.h"
#include "model/util_error.h"

#include "coro_test.h"
#include "model_print.h"

#include <QFile>
#include <QTest>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <regex>
#include "test_main.h"

using namespace qv;
using namespace qv::test;

namespace {

// Reads YAML back the way a 1.2 core-schema reader does: quoted scalars are
// texts, plain ones resolve to null, booleans and numbers.
Json readBack(const YAML::Node &node)
{
    // Each node kind maps to one JSON kind, and lists and maps recurse, so the reader goes as deep
    // as the text is nested.
    switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        return nullptr;
    case YAML::NodeType::Scalar: {
        const std::string &s = node.Scalar();
        // yaml-cpp tags a quoted scalar "!". This has to be tested before the plain forms: a
        // quoted "8080" must come back as text, while a plain 8080 falls through to the number
        // patterns below.
        if (node.Tag() == "!")
            return s;
        if (s == "null" || s == "~")
            return nullptr;
        if (s == "true" || s == "false")
            return s == "true";
        // Compiled once, on first use. The integer pattern is tried first because the real one
        // matches whole numbers too, and 7890 would then come back as a double.
        static const std::regex integer(R"([-+]?[0-9]+)");
        static const std::regex real(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
        // std::stoll throws for a number beyond signed 64 bits, so test data has to stay within
        // that range.
        if (std::regex_match(s, integer))
            return std::stoll(s);
        if (std::regex_match(s, real))
            return std::stod(s);
        return s;
    }
    case YAML::NodeType::Sequence: {
        Json out = Json::array();
        for (const auto &item : node)
            out.push_back(readBack(item));
        return out;
    }
    case YAML::NodeType::Map: {
        Json out = Json::object();
        // Keys are taken as plain text whatever their quoting, so a key written as "true" or
        // "8080" stays a string.
        for (const auto &kv : node)
            out[kv.first.Scalar()] = readBack(kv.second);
        return out;
    }
    }
    return nullptr;
}

// Parses one document; a text that is no valid YAML throws from YAML::Load and fails the calling
// test.
Json readBack(const std::string &text) { return readBack(YAML::Load(text)); }

// `depth` levels of maps and lists, alternating, each holding texts that
// need quoting in flow style; built top-down so no level is copied.
Json nested(int depth)
{
    // The root is level 1 and the loop adds depth - 1 more. For depth 3 that gives an object, a
    // list in it, and an object holding the leaf.
    Json root = Json::object();
    Json *level = &root;
    for (int i = 1; i < depth; ++i) {
        Json next = i % 2 ? Json::array() : Json::object();
        if (level->is_object()) {
            (*level)["a, b"] = "x: [y] {z} #w";
            // The sibling is inserted before the child's address is taken, since a later insertion
            // into the same container could move its elements and leave the pointer dangling.
            level = &((*level)["k"] = std::move(next));
        } else {
            level->push_back("- q");
            level->push_back(std::move(next));
            level = &level->back();
        }
    }
    *level = level->is_object() ? Json{{"leaf", 1}} : Json{"leaf", nullptr, true};
    return root;
}

// Returns the code of the AppError that encode throws, or an empty string when the map is
// accepted, so an unexpected success shows up as a mismatch. Exceptions of other types pass
// through.
std::string refusal(const Json &map)
{
    try {
        (void)CoreYamlEncoder::instance().encode(map);
    } catch (const AppError &e) {
        return e.code().toStdString();
    }
    return {};
}

QByteArray fixture(const QString &name)
{
    QFile f(qEnvironmentVariable("QUORVEL_FIXTURES") + QStringLiteral("/config/") + name);
    // An unreadable fixture yields no bytes, which makes the comparison in layout fail instead of
    // passing unnoticed.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace

class TestConfigYaml : public QObject {
    Q_OBJECT
private slots:
    void scalarQuoting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        auto row = [](const char *name, const char *text, const char *written) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(written);
        };
        row("keyword true", "true", R"("true")");
        row("keyword null", "null", R"("null")");
        row("tilde", "~", R"("~")");
        // readBack takes a plain yes for text, as it does 0x1F, 1_000, 12:30, .inf and the date.
        // For these rows only the expected spelling proves the quotes; the round trip would pass
        // without them.
        row("yaml 1.1 boolean", "yes", R"("yes")");
        row("port number", "8080", R"("8080")");
        row("negative", "-1", R"("-1")");
        row("float", "1.5", R"("1.5")");
        row("exponent", "1e5", R"("1e5")");
        row("hex", "0x1F", R"("0x1F")");
        row("digit groups", "1_000", R"("1_000")");
        row("base 60", "12:30", R"("12:30")");
        row("infinity", ".inf", R"(".inf")");
        row("date", "2024-01-31", R"("2024-01-31")");
        row("colon blank", "a: b", R"("a: b")");
        row("trailing colon", "key:", R"("key:")");
        row("empty", "", R"("")");
        row("leading blank", " lead", R"(" lead")");
        row("trailing blank", "trail ", R"("trail ")");
        row("comment marker", "a #b", R"("a #b")");
        // The input holds a real line break; the raw string on the right expects a backslash and
        // an n, which keeps the scalar on one line.
        row("line break", "line\nbreak", R"("line\nbreak")");
        row("tab", "a\tb", R"("a\tb")");
        row("double quote", "say \"hi\"", R"("say \"hi\"")");
        row("quote and backslash", "\"C:\\x\"", R"("\"C:\\x\"")");
        row("star", "*.lan", R"("*.lan")");
        row("bracket", "[a]", R"("[a]")");
        row("brace", "{a}", R"("{a}")");
        row("bang", "!tag", R"("!tag")");
        row("ampersand", "&a", R"("&a")");
        row("percent", "%x", R"("%x")");
        row("at", "@x", R"("@x")");
        row("backtick", "`x", R"("`x")");
        row("pipe", "|x", R"("|x")");
        row("single quote", "'x'", R"("'x'")");
        row("lone dash", "-", R"("-")");
        row("dash blank", "- x", R"("- x")");
        row("document marker", "---", R"("---")");
        row("question blank", "? x", R"("? x")");
        row("merge key", "<<", R"("<<")");
        // U+2028 counts as a line break in YAML 1.1, and \L is its escape inside double quotes.
        row("line separator", "a\u2028b", R"("a\Lb")");
        // From here on the texts must stay unquoted. Several are near misses of rows above: "-x"
        // against "- x", "a#b" against "a #b", and a colon that no blank follows.
        row("direct", "DIRECT", "DIRECT");
        row("rule line", "DOMAIN-SUFFIX,example.com,DIRECT", "DOMAIN-SUFFIX,example.com,DIRECT");
        row("composite rule", "AND,((DOMAIN,a.com),(NETWORK,udp)),REJECT", "AND,((DOMAIN,a.com),(NETWORK,udp)),REJECT");
        row("dash word", "-x", "-x");
        row("address", "1.1.1.1", "1.1.1.1");
        row("address and port", "0.0.0.0:1053", "0.0.0.0:1053");
        row("url", "https://doh.pub/dns-query", "https://doh.pub/dns-query");
        row("geosite", "geosite:cn", "geosite:cn");
        row("plus domain", "+.google.com", "+.google.com");
        row("inner hash", "a#b", "a#b");
        // A backslash is an escape only inside double quotes, so a plain scalar carries it
        // unchanged.
        row("backslash alone", "C:\\x", "C:\\x");
        row("non-ascii", "香港 01 🇭🇰", "香港 01 🇭🇰");
    }
    void scalarQuoting()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        const std::string utf8 = text.toStdString();
        QCOMPARE(QString::fromStdString(CoreYamlEncoder::scalarText(utf8)), written);
        // Every text reads back as itself, as a value and as a key.
        const Json map = {{utf8, utf8}};
        QCOMPARE_JSON(readBack(CoreYamlEncoder::instance().encode(map)), map);
    }

    void layout()
    {
        const Json map = Json::parse(R"({
            "mixed-port": 7890, "ipv6": false, "ratio": 0.5, "nothing": null, "empty-map": {}, "empty-list": [],
            "tun": {"enable": false, "dns-hijack": ["any:53"], "route-address": []},
            "proxies": [{"name": "n1", "port": 443, "alpn": ["h2", "http/1.1"]}, {"name": "n 2", "ws-opts": {"path": "/"}}],
            "nested": [["a", "b"], [], {}],
            "rules": ["MATCH,DIRECT"]
        })");
        const std::string text = CoreYamlEncoder::instance().encode(map);
        // The exact text is checked as well as the data, because many different layouts would read
        // back to the same map.
        QCOMPARE(QString::fromStdString(text), QString::fromUtf8(fixture(QStringLiteral("yaml_layout.yaml"))));
        QCOMPARE_JSON(readBack(text), map);
    }

    void documentEnds()
    {
        // An empty map has no block form, so it is written as {}; both documents end in exactly
        // one line break.
        QCOMPARE(CoreYamlEncoder::instance().encode(Json::object()), std::string("{}\n"));
        const std::string text = CoreYamlEncoder::instance().encode(Json{{"a", 1}});
        QCOMPARE(text, std::string("a: 1\n"));
    }

    // Deep levels are written in flow style, so no line is indented more
    // than the block levels allow and the text grows with the data, not
    // with the square of its depth.
    void deepNesting_data()
    {
        QTest::addColumn<int>("depth");
        QTest::newRow("below flow") << 20;
        QTest::newRow("flow below") << 40;
        QTest::newRow("deepest allowed") << kMaxJsonDepth;
    }
    void deepNesting()
    {
        QFETCH(int, depth);
        const Json map = nested(depth);
        const std::string text = CoreYamlEncoder::instance().encode(map);
        QCOMPARE_JSON(readBack(text), map);
        size_t widest = 0;
        // Walks the text line by line, measuring leading blanks: "    k: 1" counts 4. It relies on
        // the text ending in a line break, because without one find returns npos, end + 1 wraps to
        // 0 and the loop starts over.
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            widest = std::max(widest, text.find_first_not_of(' ', start) - start);
            start = end + 1;
        }
        QVERIFY2(widest <= 64, qPrintable(QString::number(widest)));
        // The bound is linear in depth: 6096 bytes for depth 20 and 8096 for depth 40.
        QVERIFY2(text.size() < size_t(depth) * 100 + 4096, qPrintable(QString::number(text.size())));
    }

    // Too deep or too large: a clear failure, no crash and no huge file.
    void boundsRefused()
    {
        // One level past the deepest row of deepNesting, so the two tests together pin the limit
        // from both sides.
        QCOMPARE(refusal(nested(kMaxJsonDepth + 1)), std::string("config_too_deep"));
        QCOMPARE(refusal(nested(20000)), std::string("config_too_deep"));
        // The value alone fills the limit, so the key, the colon and the line break push the text
        // past it.
        const Json large = {{"a", std::string(kMaxConfigTextBytes, 'x')}};
        QCOMPARE(refusal(large), std::string("config_too_large"));
    }

    void digest()
    {
        // The MD5 of empty input; together with the "abc" value below it fixes the algorithm and
        // the lowercase hex form.
        QCOMPARE(configDigest(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
        QCOMPARE(configDigest(QStringLiteral("mixed-port: 7890\n")), configDigest(std::string("mixed-port: 7890\n")));
        const Json a = {{"mode", "rule"}, {"port", 1}};
        const Json b = {{"mode", "rule"}, {"port", 1}};
        // Same members in another order: the digest covers the written text, so member order
        // counts even where the data means the same.
        const Json swapped = {{"port", 1}, {"mode", "rule"}};
        const auto &enc = CoreYamlEncoder::instance();
        QCOMPARE(configDigest(enc.encodeText(a)), configDigest(enc.encodeText(b)));
        QVERIFY(configDigest(enc.encodeText(a)) != configDigest(enc.encodeText(swapped)));
        QCOMPARE(configDigest(enc.encodeText(a)).size(), qsizetype(32));
        QCOMPARE(configDigest(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    }
};

QV_TEST_GUILESS_MAIN(TestConfigYaml)
#include "tst_config_yaml.moc"
