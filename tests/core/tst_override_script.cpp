// The override script runner: what `main` may return, how failures read,
// and that a script which never returns is stopped without blocking the
// interface thread.
#include "core/override_script.h"

#include "coro_test.h"
#include "model_print.h"

#include <QTest>
#include <QTimer>
#include "test_main.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// Has no proxy-providers on purpose: the tests can then see where the runner supplies an empty map
// for it.
const Json kProfile = Json::parse(R"({"mode": "rule", "proxies": [{"name": "香港 01", "type": "http"}],
                                     "rules": ["MATCH,DIRECT"]})");

// Takes the map by value, so the shared kProfile stays as it is; a proxy-providers value already
// in the map would be overwritten.
Json withEmptyProviders(Json map)
{
    map["proxy-providers"] = Json::object();
    return map;
}

// Returns an empty text when the script succeeds. The callers compare against a non-empty start,
// so an unexpected success fails their check.
QString scriptFailure(const QString &script, std::chrono::milliseconds limit = kOverrideScriptLimit)
{
    try {
        (void)runTask(runOverrideScript(script, kProfile, limit), 30s);
    } catch (const OverrideScriptError &e) {
        return e.text();
    }
    return {};
}

} // namespace

// The _data functions pair a script with its JSON result or with the start of its error text; the
// remaining tests cover the time limit and the blocking entry point.
class TestOverrideScript : public QObject {
    Q_OBJECT
private slots:
    void results_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected"); // JSON
        // Serves two kinds of row: scripts that hand the profile back, and scripts whose return
        // value cannot be used, where the runner falls back to the profile instead of failing.
        const QString unchanged = QString::fromStdString(withEmptyProviders(kProfile).dump());
        QTest::newRow("template") << QString::fromLatin1(kOverrideScriptTemplate) << unchanged;
        QTest::newRow("mode set")
            << "function main(config) { config.mode = 'global'; return config; }"
            << QString::fromStdString(withEmptyProviders(Json::parse(
                   R"({"mode": "global", "proxies": [{"name": "香港 01", "type": "http"}], "rules": ["MATCH,DIRECT"]})"))
                                          .dump());
        // main is a const arrow function here, so the runner has to find it by name in the
        // script's scope and not just as a property of the global object.
        QTest::newRow("rules prepended")
            << "const main = (c) => { c.rules.unshift('AND,((DOMAIN,a.com),(NETWORK,udp)),REJECT'); return c; }"
            << QString::fromStdString(withEmptyProviders(Json::parse(
                   R"({"mode": "rule", "proxies": [{"name": "香港 01", "type": "http"}],
                       "rules": ["AND,((DOMAIN,a.com),(NETWORK,udp)),REJECT", "MATCH,DIRECT"]})"))
                                          .dump());
        // The result has no proxy-providers, so the empty map is not added to a map the script
        // built itself. With b before a, the row also pins the key order.
        QTest::newRow("new map") << "const main = () => ({b: 1, a: [true, null, 'x']})"
                                 << R"({"b": 1, "a": [true, null, "x"]})";
        QTest::newRow("number") << "function main(c) { return 42; }" << unchanged;
        QTest::newRow("nothing") << "function main(c) { }" << unchanged;
        // An array is an object to JavaScript's typeof, so lists need a check of their own.
        QTest::newRow("list") << "function main(c) { return [c]; }" << unchanged;
        // JSON.stringify turns a promise into {}, so this row makes sure that a promise does not
        // replace the profile with an empty map.
        QTest::newRow("promise") << "function main(c) { return Promise.resolve(c); }" << unchanged;
        // Without a console object this call would be a ReferenceError, and the run would fail.
        QTest::newRow("console") << "function main(c) { console.log('seen', c.mode); return c; }" << unchanged;
        // Whatever reads back as a JSON object counts, whatever its prototype:
        // own enumerable fields only, toJSON honoured.
        QTest::newRow("class instance")
            << "class Cfg { constructor(c) { this.mode = 'direct'; this.rules = c.rules; } get hidden() { return 1; } }\n"
               "function main(c) { return new Cfg(c); }"
            << R"({"mode": "direct", "rules": ["MATCH,DIRECT"]})";
        // inherited sits on the prototype and is not an own field, so it does not reach the
        // result.
        QTest::newRow("Object.create with a prototype")
            << "function main(c) { const o = Object.create({inherited: true}); o.mode = c.mode; return o; }"
            << R"({"mode": "rule"})";
        // Such an object has no Object.prototype, so a test by instanceof or constructor would
        // wrongly refuse it.
        QTest::newRow("Object.create(null)")
            << "function main(c) { const o = Object.create(null); o.rules = []; return o; }" << R"({"rules": []})";
        QTest::newRow("toJSON") << "function main(c) { return {toJSON() { return {mode: 'global'}; }}; }"
                                << R"({"mode": "global"})";
        // A cycle cannot be written as JSON. The run falls back to the profile, and the self field
        // the script set on its argument does not show in that fallback.
        QTest::newRow("cyclic") << "function main(c) { c.self = c; return c; }" << unchanged;
        // A Date has a toJSON that gives a text, so what reads back is not an object.
        QTest::newRow("date") << "function main(c) { return new Date(0); }" << unchanged;
        QTest::newRow("toJSON giving a list") << "function main(c) { return {toJSON() { return [1]; }}; }"
                                              << unchanged;
    }
    void results()
    {
        QFETCH(QString, script);
        // Parsed and dumped again before the text comparison, so blanks inside the literals do not
        // matter, while the order of their keys does.
        QFETCH(QString, expected);
        const Json out = runTask(runOverrideScript(script, kProfile));
        QCOMPARE_JSON(out, parseJson(expected));
        // Key order is the script's, so the text the builder writes follows it.
        QCOMPARE(QString::fromStdString(out.dump()), QString::fromStdString(parseJson(expected).dump()));
    }

    void providersKeepTheirValue()
    {
        Json profile = kProfile;
        profile["proxy-providers"] = {{"p", {{"type", "file"}}}};
        const Json out = runTask(runOverrideScript(QString::fromLatin1(kOverrideScriptTemplate), profile));
        QCOMPARE_JSON(out, profile);
        // A null counts as missing and is replaced by an empty map, while the filled map above
        // came through unchanged.
        profile["proxy-providers"] = nullptr;
        QCOMPARE_JSON(runTask(runOverrideScript(QString::fromLatin1(kOverrideScriptTemplate), profile))["proxy-providers"],
                      Json::object());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("script");
        // Just the start of the text is fixed, because the wording of the engine's own errors and
        // the positions after "at" are not pinned here.
        QTest::addColumn<QString>("start");
        QTest::newRow("throws") << "function main(c) { throw new Error('boom'); }" << "ERROR: boom \n  at ";
        // A thrown text is not an Error object and brings no stack of its own, yet the message
        // must still have the "at" part.
        QTest::newRow("throws a text") << "function main(c) { throw 'plain'; }" << "ERROR: plain \n  at ";
        QTest::newRow("syntax") << "function main(c) { return c;" << "ERROR: ";
        // A missing main is an error, unlike a main that returns nothing, which gives the profile
        // back.
        QTest::newRow("no main") << "const other = 1;" << "ERROR: ";
        QTest::newRow("type error") << "function main(c) { return c.missing.deeper; }" << "ERROR: ";
    }
    void failures()
    {
        QFETCH(QString, script);
        QFETCH(QString, start);
        const QString text = scriptFailure(script);
        QVERIFY2(text.startsWith(start), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral(" \n  at ")), qPrintable(text));
    }

    // An endless script is interrupted once its limit passes; meanwhile the
    // calling thread keeps serving its events.
    void endlessScriptIsInterrupted()
    {
        // Counts timer events on the calling thread. They need its event loop, so the count would
        // stay at 0 if the run blocked that thread.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(10);
        // The limit shows up in the message in seconds: 300 ms reads as "0.3 seconds".
        const QString text = scriptFailure(QStringLiteral("function main(c) { for (;;) {} }"), 300ms);
        QVERIFY2(text.startsWith(QStringLiteral("ERROR: Script timed out after 0.3 seconds \n  at ")), qPrintable(text));
        // About 30 ticks fit into 300 ms, but one is enough, so that a slow machine does not fail
        // the test.
        QVERIFY(ticks > 0);
        // The engine of the stopped run is gone; the next run starts clean.
        QCOMPARE_JSON(runTask(runOverrideScript(QString::fromLatin1(kOverrideScriptTemplate), kProfile)),
                      withEmptyProviders(kProfile));
    }

    void blockingEvaluationWithoutLimit()
    {
        // Returns the value directly, without a task to wait for. The profile holds one rule,
        // hence n is 1.
        QCOMPARE_JSON(evaluateOverrideScript(QStringLiteral("const main = c => ({n: c.rules.length})"), kProfile),
                      Json::parse(R"({"n": 1})"));
        ScriptInterrupter stopped;
        // Interrupted before the evaluation starts: the request has to be remembered, or the
        // endless script below would hang the test.
        stopped.interrupt(QStringLiteral("stopped"));
        try {
            (void)evaluateOverrideScript(QStringLiteral("function main(c) { for (;;) {} }"), kProfile, &stopped);
            QFAIL("an interrupted run answered");
        } catch (const OverrideScriptError &e) {
            QVERIFY2(e.text().startsWith(QStringLiteral("ERROR: stopped \n  at ")), qPrintable(e.text()));
        }
    }
};

QV_TEST_GUILESS_MAIN(TestOverrideScript)
#include "tst_override_script.moc"
