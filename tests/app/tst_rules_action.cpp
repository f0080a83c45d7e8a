// The rule editors' application side over a real database: the checks of
// the rule page and the rule dialog, the awaited store, quick fill, the rule
// import (order, refusals, composite rules, file limits), and global rules
// switched off for one profile, down to the configuration the core runs.
#include "app/actions/rules_action.h"
#include "app/state/db_providers.h"
#include "app/state/profile_selectors.h"

#include "coro_test.h"
#include "model_print.h"

#include "core/config_builder.h"
#include "model/enum_traits.h"
#include "storage/daos.h"

#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::state;
using qv::test::runTask;

namespace {

// Runs the rule actions on a database file and a provider container that init() builds anew for
// each case and each data row. Results are checked in the returned value, in rows read back
// through the DAOs, or in provider lists. The actions are coroutines, and runTask drives one to
// its end before the next line runs; provider values follow the database later, so they are
// awaited with QTRY. A profile has to be stored before rules can be linked to it. linesOf turns
// rules into text lines, so one comparison covers both content and order.
QStringList linesOf(const std::vector<Rule> &rules)
{
    QStringList out;
    for (const Rule &r : rules)
        out << r.toLine();
    return out;
}

// Fills the fields directly instead of parsing a line, so a rule can hold a combination such as a
// MATCH that still has content.
Rule ruleOf(RuleAction type, std::optional<QString> content, std::optional<QString> target,
            std::optional<QString> provider = std::nullopt, std::optional<QString> subRule = std::nullopt)
{
    Rule r;
    r.ruleAction = type;
    r.content = std::move(content);
    r.ruleTarget = std::move(target);
    r.ruleProvider = std::move(provider);
    r.subRule = std::move(subRule);
    return r;
}

} // namespace

class TestRulesAction : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The providers are built from the container and the database, so they are declared last.
    // Members are destroyed in reverse order, which gives the same sequence as cleanup().
    std::unique_ptr<AppDatabase> m_db;
    std::unique_ptr<Container> m_c;
    std::unique_ptr<DbProviders> m_p;

    // Stores a profile and then waits until the profile list shows it, so code that looks the
    // profile up through the container finds it at once.
    void putProfile(qint64 id, OverwriteType type = OverwriteType::standard)
    {
        Profile p;
        p.id = id;
        p.label = QStringLiteral("P%1").arg(id);
        p.overwriteType = type;
        runTask(m_db->profiles().put(p));
        QTRY_VERIFY(findById(m_c->read(profilesProvider), id).has_value());
    }

private slots:
    void init()
    {
        // The file is named after the test function without the row's tag, and m_dir lasts for the
        // whole class. Rows of one data-driven test therefore open the same database file one
        // after another, and whatever a row stores is still there for the next.
        m_db = std::make_unique<AppDatabase>(
            m_dir.filePath(QStringLiteral("%1.sqlite").arg(QString::fromLatin1(QTest::currentTestFunction()))));
        m_c = std::make_unique<Container>();
        m_p = std::make_unique<DbProviders>(*m_c, *m_db);
    }
    void cleanup()
    {
        // The providers go first because they work on the container and the database, which must
        // outlive them.
        m_p.reset();
        m_c.reset();
        m_db.reset();
    }

    // Every type's form check: payload first (rule provider for RULE-SET,
    // none for MATCH), then the destination (sub-rule for SUB-RULE).
    void formChecks_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("withPayload");
        QTest::addColumn<bool>("withDestination");
        QTest::addColumn<QString>("error");
        // Walks the whole enum, so a newly added type gets its four rows without an edit here.
        // This relies on the values running from 0 without gaps.
        for (int i = 0; i < enumCount<RuleAction>(); ++i) {
            const auto type = RuleAction(i);
            const QByteArray name = enumName(type).toLatin1();
            const bool sub = type == RuleAction::SUB_RULE;
            // MATCH has no payload, so its "no payload" row expects no error at all.
            const QString payloadError = type == RuleAction::MATCH      ? QString()
                                         : type == RuleAction::RULE_SET ? QStringLiteral("proxyProvidersNotEmpty")
                                                                        : QStringLiteral("contentNotEmpty");
            const QString destinationError = sub ? QStringLiteral("subRuleNotEmpty") : QStringLiteral("splitStrategyNotEmpty");
            QTest::newRow(name + " complete") << i << true << true << QString();
            QTest::newRow(name + " no payload") << i << false << true << payloadError;
            QTest::newRow(name + " no destination") << i << true << false << destinationError;
            // With both parts missing the payload error is reported, not the destination's. MATCH
            // has no payload error and so falls through to splitStrategyNotEmpty.
            QTest::newRow(name + " empty") << i << false << false
                                           << (payloadError.isEmpty() ? destinationError : payloadError);
        }
    }
    void formChecks()
    {
        QFETCH(int, type);
        QFETCH(bool, withPayload);
        QFETCH(bool, withDestination);
        QFETCH(QString, error);
        const auto action = RuleAction(type);
        Rule rule;
        rule.ruleAction = action;
        // The fields a type does not use are filled, so only its own count.
        rule.content = action == RuleAction::RULE_SET ? QStringLiteral("x") : (withPayload ? QStringLiteral("a.com") : QString());
        // For RULE-SET the provider is the payload. Its "no payload" row has content "x" and an
        // empty provider, and must still fail with proxyProvidersNotEmpty, which a check of the
        // content would miss.
        rule.ruleProvider = action == RuleAction::RULE_SET ? (withPayload ? QStringLiteral("ads") : QString()) : QStringLiteral("p");
        rule.ruleTarget = action == RuleAction::SUB_RULE ? QStringLiteral("T") : (withDestination ? QStringLiteral("DIRECT") : QString());
        // SUB-RULE works the same way for the destination: its target is set to "T" in each row,
        // so only an empty subRule can cause subRuleNotEmpty.
        rule.subRule = action == RuleAction::SUB_RULE ? (withDestination ? QStringLiteral("s1") : QString()) : QStringLiteral("s");
        if (action != RuleAction::RULE_SET && action != RuleAction::MATCH && withPayload == false)
            rule.content.reset(); // absent counts as empty
        QCOMPARE(ruleFormError(rule), error);
    }

    // MATCH drops a content left from an earlier type, so the core reads
    // "MATCH,<target>".
    void matchStoresWithoutContent()
    {
        putProfile(1, OverwriteType::custom);
        // The leftover content does not make the form check fail. The rule passes through
        // ruleFormStored on its way to the store, and the line read back no longer holds left.com.
        Rule match = ruleOf(RuleAction::MATCH, QStringLiteral("left.com"), QStringLiteral("DIRECT"));
        match.id = 5;
        QCOMPARE(ruleFormError(match), QString());
        RulesAction action(*m_p);
        QVERIFY(runTask(action.store(RuleListKind::custom, 1, ruleFormStored(match))).isSuccess());
        QCOMPARE(linesOf(runTask(m_db->rules().customRules(1).get())), QStringList{"MATCH,DIRECT"});
    }

    void dialogChecks()
    {
        QCOMPARE(ruleDialogEmptyFields(QString(), QStringLiteral("DIRECT")), QStringList{"content"});
        QCOMPARE(ruleDialogEmptyFields(QStringLiteral("a.com"), QString()), QStringList{"ruleTarget"});
        // A single space counts as filled in this dialog; only a truly empty text is reported.
        QCOMPARE(ruleDialogEmptyFields(QStringLiteral(" "), QStringLiteral(" ")), QStringList{});
    }

    void targetLooks_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("matchValid");
        QTest::addColumn<bool>("withSets");
        QTest::addColumn<int>("look");
        // The target is compared without regard to case, so "direct" gets the same look as DIRECT.
        QTest::newRow("direct lower case") << "DOMAIN,a.com,direct" << false << false << int(RuleTargetLook::direct);
        QTest::newRow("reject") << "DOMAIN,a.com,Reject" << false << true << int(RuleTargetLook::reject);
        // MATCH as a target depends on the matchValid flag alone: this row sets it and gets a
        // plain look, while the next one clears it and gets invalid, even though sets are given
        // there.
        QTest::newRow("match in added list") << "DOMAIN,a.com,match" << true << false << int(RuleTargetLook::plain);
        QTest::newRow("match in custom list") << "DOMAIN,a.com,MATCH" << false << true << int(RuleTargetLook::invalid);
        QTest::newRow("known group") << "DOMAIN,a.com,Proxy" << false << true << int(RuleTargetLook::plain);
        // Without sets no group is known, so the same Proxy line that is plain in the row above
        // becomes invalid here.
        QTest::newRow("group without sets") << "DOMAIN,a.com,Proxy" << true << false << int(RuleTargetLook::invalid);
        QTest::newRow("known sub-rule") << "SUB-RULE,(NETWORK,tcp),s1" << false << true << int(RuleTargetLook::plain);
        // A sub-rule's destination is looked up among the sub-rules. DIRECT is a known target but
        // no sub-rule, so it is invalid in this place.
        QTest::newRow("unknown sub-rule") << "SUB-RULE,(NETWORK,tcp),DIRECT" << false << true << int(RuleTargetLook::invalid);
    }
    void targetLooks()
    {
        QFETCH(QString, line);
        QFETCH(bool, matchValid);
        QFETCH(bool, withSets);
        QFETCH(int, look);
        // An absent set and an empty one are different inputs; the rows without sets pass nullopt
        // for both.
        const auto targets = withSets ? std::optional<OrderedSet<QString>>(OrderedSet<QString>{"DIRECT", "REJECT", "Proxy"})
                                      : std::nullopt;
        const auto subs = withSets ? std::optional<OrderedSet<QString>>(OrderedSet<QString>{"s1"}) : std::nullopt;
        QCOMPARE(int(ruleTargetLook(parseRuleLine(line), matchValid, targets, subs)), look);
    }

    // A new rule goes first; an edited one keeps its place and key.
    void storeWaitsAndKeepsPlaces()
    {
        putProfile(1, OverwriteType::custom);
        // The list below is read through the provider, so it is attached before the first write
        // and the handle is kept until the case ends.
        auto feed = m_p->attachCustomRules(1);
        RulesAction action(*m_p);
        Rule a = parseRuleLine("DOMAIN,a.com,DIRECT", 1);
        Rule b = parseRuleLine("DOMAIN,b.com,DIRECT", 2);
        QVERIFY(runTask(action.store(RuleListKind::custom, 1, a)).isSuccess());
        QVERIFY(runTask(action.store(RuleListKind::custom, 1, b)).isSuccess());
        // b is stored after a and so comes first. The comparison is retried because the provider
        // catches up after store has already returned.
        QTRY_COMPARE(linesOf(m_c->read(profileCustomRulesProvider(1)).valueOr()),
                     (QStringList{"DOMAIN,b.com,DIRECT", "DOMAIN,a.com,DIRECT"}));
        // Index 1 is the a.com rule. It is taken from the list rather than reusing a, so the edit
        // carries the place the store gave it; if it were treated as new, c.com would come out
        // ahead of b.com.
        Rule edited = m_c->read(profileCustomRulesProvider(1)).valueOr().at(1);
        edited.content = QStringLiteral("c.com");
        QVERIFY(runTask(action.store(RuleListKind::custom, 1, edited)).isSuccess());
        QTRY_COMPARE(linesOf(m_c->read(profileCustomRulesProvider(1)).valueOr()),
                     (QStringList{"DOMAIN,b.com,DIRECT", "DOMAIN,c.com,DIRECT"}));
    }

    // A write that fails answers the failure instead of success.
    void storeReportsAFailedWrite()
    {
        RulesAction action(*m_p);
        // No profile 9: the link's foreign key refuses the write.
        const Result<void> stored = runTask(action.store(RuleListKind::custom, 9, parseRuleLine("DOMAIN,a.com,DIRECT", 3)));
        QVERIFY(!stored.isSuccess());
        QVERIFY(!stored.message.isEmpty());
    }

    // Quick fill copies the configuration's groups and rules in file order,
    // replacing what was stored.
    void quickFillCopiesInOrder()
    {
        putProfile(1, OverwriteType::custom);
        RulesAction action(*m_p);
        // This older rule must be gone after the quick fill, which shows that the list is replaced
        // and not extended.
        QVERIFY(runTask(action.store(RuleListKind::custom, 1, parseRuleLine("DOMAIN,old.com,DIRECT", 1))).isSuccess());
        ClashConfig config;
        // The names are deliberately out of alphabetical order: sorting by name would give Alpha,
        // Mid, Zeta and fail the comparison below.
        for (const char *name : {"Zeta", "Alpha", "Mid"}) {
            ProxyGroup g;
            g.name = QString::fromLatin1(name);
            g.proxies = std::vector<QString>{QStringLiteral("DIRECT")};
            config.proxyGroups.push_back(g);
        }
        config.rules = {parseRuleLine("DOMAIN-SUFFIX,z.com,Zeta"), parseRuleLine("AND,((DOMAIN,a.com),(NETWORK,udp)),Alpha"),
                        parseRuleLine("MATCH,Mid")};
        QVERIFY(runTask(action.quickFill(1, config)).isSuccess());
        QStringList groups;
        for (const auto &g : runTask(m_db->proxyGroups().groupsOf(1).get()))
            groups << g.name;
        QCOMPARE(groups, (QStringList{"Zeta", "Alpha", "Mid"}));
        QCOMPARE(linesOf(runTask(m_db->rules().customRules(1).get())),
                 (QStringList{"DOMAIN-SUFFIX,z.com,Zeta", "AND,((DOMAIN,a.com),(NETWORK,udp)),Alpha", "MATCH,Mid"}));
        auto counting = m_p->attachCustomRulesCount(1);
        // The fallback of -1 cannot be mistaken for a real count while the provider has no value
        // yet. The expected 3 are the configuration's rules, without old.com.
        QTRY_COMPARE(m_c->read(customRulesCountProvider(1)).valueOr(-1), qint64(3));
    }

    // Imported rules keep the text's order, come before the existing ones,
    // show in the attached list at once, and the next rule added goes first.
    void importKeepsOrderAndListsFollow()
    {
        putProfile(1);
        auto feed = m_p->attachAddedRules(1);
        ProfileAddedRules(*m_p, 1).put(parseRuleLine("DOMAIN,old.com,DIRECT", 1));
        // put() is not awaited, so the case waits for the old rule to arrive. Otherwise the import
        // could run before it and the expected order would mean nothing.
        QTRY_COMPARE(m_c->read(profileAddedRulesProvider(1)).valueOr().size(), size_t(1));
        RulesAction action(*m_p);
        const auto imported = runTask(action.importRules(
            QStringLiteral("DOMAIN-SUFFIX,a.com,DIRECT\nIP-CIDR,10.0.0.0/8,REJECT,no-resolve\n"
                           "AND,((DOMAIN,b.com),(NETWORK,tcp)),DIRECT\n"),
            1));
        QVERIFY(imported.isSuccess());
        // The result carries the number of rules imported; the line break at the end of the text
        // adds none.
        QCOMPARE(imported.data, std::optional<qsizetype>(3));
        const QStringList expected{"DOMAIN-SUFFIX,a.com,DIRECT", "IP-CIDR,10.0.0.0/8,REJECT,no-resolve",
                                   "AND,((DOMAIN,b.com),(NETWORK,tcp)),DIRECT", "DOMAIN,old.com,DIRECT"};
        QTRY_COMPARE(linesOf(m_c->read(profileAddedRulesProvider(1)).valueOr()), expected);
        ProfileAddedRules(*m_p, 1).put(parseRuleLine("DOMAIN,new.com,DIRECT", 50));
        // This put() is not awaited either, so the database is read again until the new rule
        // leads. value(0) gives an empty string for an empty list, where at(0) would abort the
        // run.
        QTRY_COMPARE(linesOf(runTask(m_db->rules().addedRules(1).get())).value(0), QString("DOMAIN,new.com,DIRECT"));
        // Behind the new rule, the four earlier ones keep their order.
        QCOMPARE(linesOf(runTask(m_db->rules().addedRules(1).get())).mid(1), expected);
    }

    void importRefusals_data()
    {
        QTest::addColumn<QString>("text");
        // The refused MATCH stands between two good lines, so an import that stored rules as it
        // went would leave a.com behind and fail the check for an empty list.
        QTest::newRow("match among good lines") << "DOMAIN,a.com,DIRECT\nMATCH,DIRECT\nDOMAIN,b.com,DIRECT";
        QTest::newRow("rule set") << "RULE-SET,ads,REJECT";
        QTest::newRow("sub-rule") << "SUB-RULE,(NETWORK,tcp),s1";
        // Types must be in upper case here, unlike the targets in targetLooks, where case is
        // ignored.
        QTest::newRow("lower-case type") << "domain,a.com,DIRECT";
        QTest::newRow("flag on a type without flags") << "DOMAIN,a.com,DIRECT,no-resolve";
        QTest::newRow("src twice") << "IP-CIDR,10.0.0.0/8,DIRECT,src,src";
        QTest::newRow("comments only") << "# one\n# two\n";
        // The text is valid YAML with a list of good rules, but under a key other than "rules", so
        // nothing is taken from it.
        QTest::newRow("yaml mapping without rules") << "rules-x:\n  - DOMAIN,a.com,DIRECT\n";
    }
    void importRefusals()
    {
        QFETCH(QString, text);
        RulesAction action(*m_p);
        // Passing nullopt instead of a profile id sends the import to the global rules, which need
        // no stored profile.
        QVERIFY(!runTask(action.importRules(text, std::nullopt)).isSuccess());
        QVERIFY(runTask(m_db->rules().globalRules().get()).empty());
    }

    void importYamlRulesMapping()
    {
        RulesAction action(*m_p);
        QVERIFY(runTask(action.importRules(QStringLiteral("rules:\n  - DOMAIN,y.com,DIRECT\n"), std::nullopt)).isSuccess());
        QCOMPARE(linesOf(runTask(m_db->rules().globalRules().get())), QStringList{"DOMAIN,y.com,DIRECT"});
    }

    void importFileLimits_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");
        const QByteArray line = "DOMAIN,a.com,DIRECT\n";
        QByteArray atLimit = line;
        // The rule line is 20 bytes long, so adding the limit minus 20 line breaks makes the total
        // exactly the limit. One more byte in the next row must turn acceptance into refusal,
        // which fixes the limit as inclusive.
        atLimit += QByteArray(int(kMaxRuleImportBytes) - line.size(), '\n');
        QTest::newRow("at the limit") << atLimit << true;
        QTest::newRow("one byte over") << (atLimit + "\n") << false;
        // The bytes 0xFF and 0xFE occur nowhere in UTF-8, so the file cannot be decoded although
        // the line is otherwise well formed.
        QTest::newRow("not UTF-8") << QByteArray("DOMAIN,\xff\xfe.com,DIRECT\n") << false;
    }
    void importFileLimits()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        const QString path = m_dir.filePath(QStringLiteral("import.txt"));
        QFile file(path);
        // The rows share one path, so the bytes of the row before have to be cut off. Otherwise a
        // short text would keep the tail of a longer one.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // Closing writes out what QFile still buffers; the reader opens the path anew and would
        // otherwise see a shorter file.
        file.close();
        QCOMPARE(readRuleImportFile(path).isSuccess(), accepted);
    }

    // A global rule switched off for one profile leaves that profile's
    // configuration and stays in the other's.
    void disabledGlobalRuleLeavesOneProfile()
    {
        putProfile(1);
        putProfile(2);
        RulesAction action(*m_p);
        QVERIFY(runTask(action.importRules(QStringLiteral("DOMAIN,g1.com,REJECT\nDOMAIN,g2.com,DIRECT"), std::nullopt))
                    .isSuccess());
        const auto global = runTask(m_db->rules().globalRules().get());
        QCOMPARE(global.size(), size_t(2));
        auto disabled = m_p->attachDisabledRuleIds(1);
        // The import keeps the order of the text, so index 0 is g1.com.
        ProfileDisabledRuleIds(*m_p, 1).disable(global.at(0).id);
        // disable() is not awaited. The configuration built below must already see the change, so
        // the case waits until profile 1 has one effective rule left out of two.
        QTRY_COMPARE(runTask(m_db->rules().effectiveRules(1).get()).size(), size_t(1));

        ConfigBuilderEnvironment env;
        env.profilesDir = [this] { return m_dir.path(); };
        env.scriptPath = [this](qint64 id) { return m_dir.filePath(QStringLiteral("%1.js").arg(id)); };
        // Each profile gets the same small configuration from memory, so no profile file is needed
        // and the two results can differ only through the stored rules.
        env.profileConfig = [](qint64) -> QCoro::Task<Json> {
            co_return parseJson(QByteArrayLiteral(R"({"proxies":[],"rules":["MATCH,DIRECT"]})"));
        };
        CoreConfigBuilder builder(env);
        // QFAIL returns from the lambda alone, but it marks the case as failed, so a message
        // raised during setup does not go unnoticed.
        const auto tip = [](const QString &text) { QFAIL(qPrintable(text)); };
        const QString one = runTask(applySetupState(*m_c, builder, 1, tip));
        const QString two = runTask(applySetupState(*m_c, builder, 2, tip));
        QVERIFY2(!one.contains(QStringLiteral("g1.com")) && one.contains(QStringLiteral("DOMAIN,g2.com,DIRECT")), qPrintable(one));
        // indexOf gives -1 for a missing text, which would pass the "less than" below, so the
        // presence of g1 is checked first. The next two lines then also prove that g2 and MATCH
        // are there, since -1 could not be greater than a found position.
        QVERIFY(two.indexOf(QStringLiteral("DOMAIN,g1.com,REJECT")) >= 0);
        QVERIFY(two.indexOf(QStringLiteral("DOMAIN,g1.com,REJECT")) < two.indexOf(QStringLiteral("DOMAIN,g2.com,DIRECT")));
        // Rules are tried from the top and MATCH takes everything, so a global rule placed after
        // the profile's own MATCH would never apply.
        QVERIFY(two.indexOf(QStringLiteral("DOMAIN,g2.com,DIRECT")) < two.indexOf(QStringLiteral("MATCH,DIRECT")));
    }
};

QV_TEST_MAIN(TestRulesAction)
#include "tst_rules_action.moc"
