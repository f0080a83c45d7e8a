// The managed-profile compiler: the YAML of both fixture payloads against
// golden files (tests/fixtures/managed/*.yaml), the full core configuration
// built from them loading in the stand-in core, and the naming, ordering,
// expiry, grouping, probe and statistics rules on small profiles.

#include "cloud/managed_config_compiler.h"
#include "cloud/managed_profile_schema.h"

#include "core/config_builder.h"
#include "model/profile_config.h"

#include "core_test_support.h"
#include "profile_signing.h"
#include "test_main.h"

#include <QFile>
#include <QTest>
#include <QUrl>

using namespace qv;

namespace {

// Runs the managed-profile compiler at a fixed time and compares its configuration, statistics and
// exceptions with expected values. The helpers build small node lists and flatten the resulting
// JSON into string lists, so an ordering rule can be checked with one comparison. The fixture
// tests pass signed-profile samples through decoding and then compilation, while the others fill
// in a profile by hand. The time is a constant because expiry depends on it, and a real clock
// would change the expected output.
const QDateTime kCompileNow = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
const QUrl kCompileProbe(QStringLiteral("https://probe.example.com/generate_204"));

// Builds a node without an expiry time. The host is derived from the id, so a node can still be
// identified by its server after the compiler has changed a duplicate display name. Tests that
// depend on order or region override the default weight and region.
ManagedNode compilerSsNode(const QString &id, const QString &name, qint64 weight = 100, const QString &region = QStringLiteral("EU"))
{
    ManagedNode node;
    node.id = id;
    node.displayName = name;
    node.region = region;
    node.host = id + QStringLiteral(".example.net");
    node.port = 8388;
    node.weight = weight;
    node.settings = ShadowsocksNode{QStringLiteral("aes-128-gcm"), QStringLiteral("pw")};
    return node;
}

// Works on both list shapes in the compiled configuration: top-level proxies and groups are
// objects with a name, while a group's members are plain strings.
QStringList compiledNames(const Json &list)
{
    QStringList out;
    for (const Json &item : list)
        out.append(toQString(item.is_string() ? item.get<std::string>() : item["name"].get<std::string>()));
    return out;
}

QStringList compiledIssueCodes(const ManagedNodeStats &stats)
{
    // Indexed by the numeric value of the issue code, so the order here must match the enum. A
    // code added to the enum needs an entry too, or the lookup reads past the end.
    static const char *const names[] = {"rejectedPayloadNode", "expiredNode", "unsupportedProtocol", "emptyGroup",
                                        "unknownGroupNode"};
    QStringList out;
    for (const ManagedCompilationIssue &issue : stats.issues)
        out.append(QLatin1String(names[int(issue.code)]));
    return out;
}

// Returns an empty string when the file can't be opened, so a missing golden file or an unset
// QUORVEL_FIXTURES shows up as a text mismatch rather than a file error.
QString readManagedGolden(const QString &name)
{
    QFile file(qEnvironmentVariable("QUORVEL_FIXTURES") + QStringLiteral("/managed/") + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot with the same base name. The tests share no members, so they can run alone or in any order.
class TestManagedConfigCompiler : public QObject {
    Q_OBJECT

private slots:
    void goldens_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("golden");
        QTest::addColumn<QByteArray>("stats");
        // The counts must add up: 7 supplied less 2 rejected gives 5 parsed, and 1 expired leaves
        // 4 compiled.
        QTest::newRow("schema 1: groups, preset, every kind")
            << QStringLiteral("schema1.json") << QStringLiteral("schema1.yaml")
            << QByteArray(R"({"supplied_nodes":7,"parsed_nodes":5,"compiled_nodes":4,"rejected_nodes":2,"expired_nodes":1,)"
                          R"("rejection_categories":{"notObject":1,"unsupportedProtocol":1,"invalidFields":0,"unsupportedByClient":0}})");
        QTest::newRow("schema 2: own rules, region groups")
            << QStringLiteral("schema2.json") << QStringLiteral("schema2.yaml")
            << QByteArray(R"({"supplied_nodes":4,"parsed_nodes":4,"compiled_nodes":4,"rejected_nodes":0,"expired_nodes":0,)"
                          R"("rejection_categories":{"notObject":0,"unsupportedProtocol":0,"invalidFields":0,"unsupportedByClient":0}})");
    }

    void goldens()
    {
        QFETCH(QString, payload);
        QFETCH(QString, golden);
        QFETCH(QByteArray, stats);
        // Decoding reports rejected nodes separately from the profile, so they must be handed to
        // the compiler for the supplied and rejected counts to include them.
        const ManagedProfileDecoding decoded = ManagedProfile::fromJson(test::managedFixture(payload));
        const CompiledManagedConfig compiled =
            compileManagedConfig(kCompileNow, decoded.profile, kCompileProbe, decoded.rejectedNodes);
        QCOMPARE(compiled.yaml, readManagedGolden(golden));
        QCOMPARE(qint64(compiled.config["proxies"].size()), compiled.stats.compiled);
        // Both sides go through the same JSON writer, so the spacing of the expected literal
        // doesn't matter.
        QCOMPARE(QString::fromUtf8(dumpJson(compiled.stats.toJson())), QString::fromUtf8(dumpJson(parseJson(stats))));
    }

    // With the user's settings laid over it, as the managed-profile service
    // renders a candidate, the compiled profile is one the core accepts.
    void compiledProfilesLoadInTheCore()
    {
        test::CoreFixture core;
        QCOMPARE(test::runTask(core.facade->coreStart()), QString());
        for (const QString &fixture : {QStringLiteral("schema1.json"), QStringLiteral("schema2.json")}) {
            const ManagedProfileDecoding decoded = ManagedProfile::fromJson(test::managedFixture(fixture));
            CompiledManagedConfig compiled =
                compileManagedConfig(kCompileNow, decoded.profile, kCompileProbe, decoded.rejectedNodes);
            ManagedProfileBuildInput input;
            input.profilesPath = core.home.filePath(QStringLiteral("home/profiles"));
            input.userAgent = QStringLiteral("Quorvel/test");
            input.addedRules = {parseRuleLine(QStringLiteral("DOMAIN-SUFFIX,example.com,match"))};
            // The configuration is moved out, so compiled.config must not be read after this call.
            // That is also why compiled isn't const here.
            auto building = buildCoreConfigForProfile(std::move(input), std::move(compiled.config));
            const QString text = test::runTask(std::move(building));
            // The user's own rule goes first and takes the profile's final target.
            QVERIFY(text.contains(QStringLiteral("rules:\n  - DOMAIN-SUFFIX,example.com,Proxy\n")));
            // An empty string means the core accepted the text.
            QCOMPARE(test::runTask(core.facade->coreValidateConfigText(text)), QString());
        }
        // The core does refuse what the compiler must never write.
        QCOMPARE(test::runTask(core.facade->coreValidateConfigText(QStringLiteral(
                     "proxies:\n  - {name: Proxy, type: ss, server: a.example, port: 1}\n"
                     "proxy-groups:\n  - {name: Proxy, type: select, proxies: [DIRECT]}\n"))).isEmpty(),
                 false);
    }

    void namesAreUniqueAndOrdered()
    {
        ManagedProfile profile;
        // Supplied out of order on purpose: the weights are 10, 20, 5, 100 and 100, and the two
        // Tie nodes have ids in reverse order.
        profile.nodes = {compilerSsNode(QStringLiteral("b"), QStringLiteral("Same"), 10),
                         compilerSsNode(QStringLiteral("a"), QStringLiteral("Same"), 20),
                         compilerSsNode(QStringLiteral("d"), QStringLiteral("GLOBAL"), 5),
                         compilerSsNode(QStringLiteral("z"), QStringLiteral("Tie"), 100),
                         compilerSsNode(QStringLiteral("y"), QStringLiteral("Tie"), 100)};
        profile.groups = {ManagedGroup{QStringLiteral("g"), QStringLiteral("Same"), ManagedGroupStrategy::select,
                                       {QStringLiteral("a"), QStringLiteral("b")}}};
        const CompiledManagedConfig compiled = compileManagedConfig(kCompileNow, profile, kCompileProbe, {});
        // Nodes are sorted by descending weight, and suffixes are given in that order: id a with
        // weight 20 keeps Same, and id b with weight 10 becomes Same · 2. GLOBAL is taken by a
        // built-in group, so even the only node with that name gets a suffix. The extra
        // parentheses keep the macro from splitting the list at its commas.
        QCOMPARE(compiledNames(compiled.config["proxies"]),
                 (QStringList{"Tie", "Tie · 2", "Same", "Same · 2", "GLOBAL · 2"}));
        // Groups share one set of names with nodes, so the group called Same comes third after the
        // two nodes.
        QCOMPARE(compiledNames(compiled.config["proxy-groups"]), (QStringList{"Automatic", "Same · 3", "Proxy", "GLOBAL"}));
        // Equal weights fall back to the id, so y comes before z although z was supplied first.
        QCOMPARE(QString::fromStdString(compiled.config["proxies"][0]["server"].get<std::string>()),
                 QStringLiteral("y.example.net"));
        // Index 2 is Proxy, which offers the nodes first, then the profile's own group, then
        // Automatic and DIRECT.
        QCOMPARE(compiledNames(compiled.config["proxy-groups"][2]["proxies"]),
                 (QStringList{"Tie", "Tie · 2", "Same", "Same · 2", "GLOBAL · 2", "Same · 3", "Automatic", "DIRECT"}));
    }

    void expiryAndEmptyGroups()
    {
        ManagedProfile profile;
        ManagedNode ending = compilerSsNode(QStringLiteral("ending"), QStringLiteral("Ending"));
        // The end time is exclusive: a node ending exactly now is already expired, while one
        // ending a second later stays.
        ending.enabledUntil = kCompileNow;
        ManagedNode staying = compilerSsNode(QStringLiteral("staying"), QStringLiteral("Staying"));
        staying.enabledUntil = kCompileNow.addSecs(1);
        profile.nodes = {ending, staying};
        // One member has expired and the other never existed, so the group has nothing left and is
        // dropped.
        profile.groups = {ManagedGroup{QStringLiteral("g"), QStringLiteral("Old"), ManagedGroupStrategy::urlTest,
                                       {QStringLiteral("ending"), QStringLiteral("never")}}};
        const CompiledManagedConfig compiled = compileManagedConfig(kCompileNow, profile, kCompileProbe, {});
        QCOMPARE(compiledNames(compiled.config["proxies"]), QStringList{QStringLiteral("Staying")});
        QCOMPARE(compiledNames(compiled.config["proxy-groups"]), (QStringList{"Automatic", "Proxy", "GLOBAL"}));
        QCOMPARE(compiledNames(compiled.config["proxy-groups"][1]["proxies"]), (QStringList{"Staying", "Automatic", "DIRECT"}));
        // Both members are reported as unknown, since an expired node can no longer be found by
        // the group, and the empty group is reported after them.
        QCOMPARE(compiledIssueCodes(compiled.stats), (QStringList{"expiredNode", "unknownGroupNode", "unknownGroupNode", "emptyGroup"}));
    }

    void regionGroupsOnlyAcrossRegions()
    {
        ManagedProfile profile;
        profile.nodes = {compilerSsNode(QStringLiteral("a"), QStringLiteral("A"), 100, QStringLiteral("EU"))};
        QCOMPARE(compiledNames(compileManagedConfig(kCompileNow, profile, kCompileProbe, {}).config["proxy-groups"]),
                 (QStringList{"Automatic", "Proxy", "GLOBAL"}));
        // A second region makes the region groups appear. US comes before EU although it was
        // supplied later, in line with its node's greater weight.
        profile.nodes.append(compilerSsNode(QStringLiteral("b"), QStringLiteral("B"), 200, QStringLiteral("US")));
        const Json groups = compileManagedConfig(kCompileNow, profile, kCompileProbe, {}).config["proxy-groups"];
        QCOMPARE(compiledNames(groups), (QStringList{"Automatic", "US", "EU", "Proxy", "GLOBAL"}));
        QVERIFY(groups[1]["type"] == "select");
        // Region groups are manual selections, so they carry no probe address, unlike Automatic.
        QVERIFY(!groups[1].contains("url"));
    }

    void nothingUsable()
    {
        ManagedProfile profile;
        ManagedNode ended = compilerSsNode(QStringLiteral("a"), QStringLiteral("A"));
        ended.enabledUntil = kCompileNow.addDays(-1);
        profile.nodes = {ended};
        // Together with the expired node in the profile this makes 2 supplied and 0 compiled.
        const QList<ManagedRejectedNode> rejected{{QStringLiteral("x"), QStringLiteral("port"), ManagedNodeRejection::invalidFields}};
        try {
            (void)compileManagedConfig(kCompileNow, profile, kCompileProbe, rejected);
            QFAIL("compiled");
        } catch (const MihomoCompilationException &e) {
            QCOMPARE(e.code(), QStringLiteral("no_compatible_nodes"));
            QCOMPARE(e.message(), QStringLiteral("MihomoCompilationException(no_compatible_nodes): No compatible and "
                                                 "currently authorized nodes remain"));
            // The statistics are optional on the exception, so this check must come before they
            // are dereferenced.
            QVERIFY(e.stats());
            QCOMPARE(e.stats()->supplied, qint64(2));
            QCOMPARE(e.stats()->compiled, qint64(0));
            QCOMPARE(compiledIssueCodes(*e.stats()), (QStringList{"rejectedPayloadNode", "expiredNode"}));
        }
    }

    void probes_data()
    {
        QTest::addColumn<QUrl>("probe");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << kCompileProbe << true;
        // QUrl lowercases the scheme while parsing, so this row is accepted like the first.
        QTest::newRow("scheme in capitals") << QUrl(QStringLiteral("HTTPS://probe.example.com/")) << true;
        QTest::newRow("http") << QUrl(QStringLiteral("http://probe.example.com/")) << false;
        QTest::newRow("user info") << QUrl(QStringLiteral("https://me@probe.example.com/")) << false;
        QTest::newRow("fragment") << QUrl(QStringLiteral("https://probe.example.com/#x")) << false;
        QTest::newRow("no host") << QUrl(QStringLiteral("https:///path")) << false;
        const QString base = QStringLiteral("https://probe.example.com/");
        // The base has 26 characters, so 2022 letters of padding reach the limit of 2048 exactly,
        // and the next row goes one over.
        QTest::newRow("2048 characters") << QUrl(base + QString(2048 - base.size(), QLatin1Char('p'))) << true;
        QTest::newRow("2049 characters") << QUrl(base + QString(2049 - base.size(), QLatin1Char('p'))) << false;
    }

    void probes()
    {
        QFETCH(QUrl, probe);
        QFETCH(bool, accepted);
        ManagedProfile profile;
        profile.nodes = {compilerSsNode(QStringLiteral("a"), QStringLiteral("A"))};
        try {
            const CompiledManagedConfig compiled = compileManagedConfig(kCompileNow, profile, probe, {});
            // Reached only when compilation succeeds, so a row expected to be refused fails here.
            // The check in the handler covers the opposite case.
            QVERIFY(accepted);
            QCOMPARE(QString::fromStdString(compiled.config["proxy-groups"][0]["url"].get<std::string>()),
                     probe.toString(QUrl::FullyEncoded));
        } catch (const MihomoCompilationException &e) {
            QVERIFY(!accepted);
            QCOMPARE(e.code(), QStringLiteral("invalid_probe_uri"));
            QCOMPARE(e.text(), QStringLiteral("The health probe must be a bounded HTTPS URL"));
            // A refused probe carries no statistics, unlike the failure with no usable nodes.
            QVERIFY(!e.stats());
        }
    }

    void statisticsAreBounded()
    {
        ManagedNodeStats stats;
        stats.supplied = 6000;
        stats.compiled = -3;
        // These issues have no rejection category, and the last check expects them to be counted
        // under invalidFields.
        stats.issues = QList<ManagedCompilationIssue>(6001, {MihomoCompilationIssueCode::rejectedPayloadNode, std::nullopt});
        const Json json = stats.toJson();
        QVERIFY(json["supplied_nodes"] == 5000);
        // More rejections than supplied nodes, 6001 against 6000, must give zero and not a
        // negative count.
        QVERIFY(json["parsed_nodes"] == 0);
        QVERIFY(json["compiled_nodes"] == 0);
        QVERIFY(json["rejected_nodes"] == 5000);
        QVERIFY(json["rejection_categories"]["invalidFields"] == 5000);
    }
};

QV_TEST_MAIN(TestManagedConfigCompiler)
#include "tst_managed_config_compiler.moc"
