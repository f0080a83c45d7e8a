// Rule lines: parsing and writing every rule type, flags, composite rules,
// and the profile-configuration records built from them.
#include "model/profile_config.h"

#include "model_print.h"

#include <QTest>
#include "test_main.h"

using namespace qv;

// Exercises the round trip between rule text, Rule records and JSON. Most tests feed a line to
// parseRuleLine, look at the fields it filled and compare toLine() with the expected text; the
// later ones read whole profiles and groups through fromJson and toJson. Qt Test runs a slot
// ending in _data first and then calls the slot of the same name once per row, so a pair shares
// its column names and types. The tests keep no state between them, and failures are expected as
// DecodeError.
class TestRuleLines : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("action");
        // Row values cannot be an empty optional, so the text "<null>" stands for one; parse()
        // uses the same text as its value_or fallback.
        QTest::addColumn<QString>("content");   // "<null>" for none
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("src");
        QTest::addColumn<bool>("noResolve");
        QTest::addColumn<QString>("written");
        QTest::newRow("blanks trimmed") << "DOMAIN-SUFFIX, cn , Proxy" << "DOMAIN_SUFFIX" << "cn" << "Proxy" << false << false << "DOMAIN-SUFFIX,cn,Proxy";
        QTest::newRow("no-resolve kept") << "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve" << "IP_CIDR" << "10.0.0.0/8" << "DIRECT" << false << true << "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve";
        QTest::newRow("src and no-resolve") << "IP-CIDR6,::1/128,DIRECT,src,no-resolve" << "IP_CIDR6" << "::1/128" << "DIRECT" << true << true << "IP-CIDR6,::1/128,DIRECT,src,no-resolve";
        // The parser records the flag even for a type that takes none, but toLine() leaves it out,
        // so this line does not come back unchanged.
        QTest::newRow("flag on a type without flags") << "DOMAIN,lan,DIRECT,no-resolve" << "DOMAIN" << "lan" << "DIRECT" << false << true << "DOMAIN,lan,DIRECT";
        // A flag counts only when it follows the comma directly. With the blank it is an ordinary
        // part, and since the last such part is the target, "no-resolve" becomes the target and
        // DIRECT drops out of the written line.
        QTest::newRow("blank before flag") << "IP-CIDR,10.0.0.0/8,DIRECT, no-resolve" << "IP_CIDR" << "10.0.0.0/8" << "no-resolve" << false << false << "IP-CIDR,10.0.0.0/8,no-resolve";
        // A rule set's name goes to ruleProvider, and content stays empty.
        QTest::newRow("rule set") << "RULE-SET,private,DIRECT" << "RULE_SET" << "<null>" << "DIRECT" << false << false << "RULE-SET,private,DIRECT";
        // With two parts, the second is both the payload and the last one, so DIRECT fills content
        // and target and is written twice.
        QTest::newRow("match") << "MATCH,DIRECT" << "MATCH" << "DIRECT" << "DIRECT" << false << false << "MATCH,DIRECT,DIRECT";
        QTest::newRow("lower-case type") << "domain,lan,DIRECT" << "DOMAIN" << "lan" << "DIRECT" << false << false << "DOMAIN,lan,DIRECT";
        // A type that is not known falls back to DOMAIN instead of failing, and the written line
        // then carries that type.
        QTest::newRow("unknown type") << "FOO,x,DIRECT" << "DOMAIN" << "x" << "DIRECT" << false << false << "DOMAIN,x,DIRECT";
        // Commas inside parentheses do not split, so the whole condition list arrives as one
        // payload.
        QTest::newRow("composite and") << "AND,((DOMAIN,a.com),(NETWORK,udp)),REJECT" << "AND" << "((DOMAIN,a.com),(NETWORK,udp))" << "REJECT" << false << false << "AND,((DOMAIN,a.com),(NETWORK,udp)),REJECT";
        QTest::newRow("composite not") << "NOT,((DST-PORT,443)),DIRECT" << "NOT" << "((DST-PORT,443))" << "DIRECT" << false << false << "NOT,((DST-PORT,443)),DIRECT";
        // The src and no-resolve settings belong to the outer rule; a flag inside the condition
        // list stays part of the payload text and leaves both false.
        QTest::newRow("composite or with src inside") << "OR,((SRC-IP-CIDR,10.0.0.1/32),(IP-CIDR,1.1.1.1/32,no-resolve)),Proxy" << "OR" << "((SRC-IP-CIDR,10.0.0.1/32),(IP-CIDR,1.1.1.1/32,no-resolve))" << "Proxy" << false << false << "OR,((SRC-IP-CIDR,10.0.0.1/32),(IP-CIDR,1.1.1.1/32,no-resolve)),Proxy";
        QTest::newRow("geoip") << "GEOIP,CN,DIRECT,no-resolve" << "GEOIP" << "CN" << "DIRECT" << false << true << "GEOIP,CN,DIRECT,no-resolve";
        QTest::newRow("process name") << "PROCESS-NAME,curl,REJECT" << "PROCESS_NAME" << "curl" << "REJECT" << false << false << "PROCESS-NAME,curl,REJECT";
    }
    void parse()
    {
        QFETCH(QString, line);
        QFETCH(QString, action);
        QFETCH(QString, content);
        QFETCH(QString, target);
        QFETCH(bool, src);
        QFETCH(bool, noResolve);
        QFETCH(QString, written);
        const Rule r = parseRuleLine(line, 7);
        QCOMPARE(r.id, qint64(7));
        QCOMPARE(enumName(r.ruleAction), action);
        const auto payload = r.ruleAction == RuleAction::RULE_SET ? r.ruleProvider : r.content;
        // For the rule-set row only the presence of the provider is checked here; its name is
        // covered by the written line further down.
        if (content == "<null>") {
            QVERIFY(!r.content);
            QVERIFY(r.ruleProvider);
        } else {
            QCOMPARE(payload.value_or("<null>"), content);
        }
        QCOMPARE(r.ruleTarget.value_or("<null>"), target);
        QCOMPARE(r.src, src);
        QCOMPARE(r.noResolve, noResolve);
        QCOMPARE(r.toLine(), written);
        // Parsing leaves the order empty, as a single line says nothing of its place among other
        // rules.
        QVERIFY(!r.order);
    }

    void everyTypeRoundTrips()
    {
        // Walking the enum covers a new rule type without a change here, provided its written form
        // is also read back.
        for (RuleAction a : enumValues<RuleAction>()) {
            // SUB_RULE gets a condition in parentheses and a sub-rule name; the other types,
            // composite ones included, get a plain payload and target.
            const QString line = coreName(a) + (a == RuleAction::SUB_RULE ? ",(NETWORK,tcp),sub" : ",payload,Target");
            const Rule r = parseRuleLine(line);
            QCOMPARE(r.ruleAction, a);
            QCOMPARE(r.toLine(), line);
        }
        // These counts are fixed on purpose: adding a rule type, or offering one more in the
        // dialog, must be matched here.
        QCOMPARE(enumValues<RuleAction>().size(), size_t(33));
        QCOMPARE(dialogRuleTypes().size(), size_t(30));
    }

    // For SUB-RULE the last part names the sub-rule, so it lands in subRule and ruleTarget stays
    // empty.
    void subRuleKeepsItsCondition()
    {
        const Rule r = parseRuleLine("SUB-RULE,(NETWORK,tcp),sub");
        QCOMPARE(r.subRule.value_or(""), QString("sub"));
        QVERIFY(!r.ruleTarget);
        QCOMPARE(r.content.value_or(""), QString("(NETWORK,tcp)"));
    }

    void emptyLineAndShortLines()
    {
        // An empty line is not an error: it yields the default record, DOMAIN to DIRECT without a
        // payload.
        const Rule empty = parseRuleLine("", 1);
        QCOMPARE(empty.ruleAction, RuleAction::DOMAIN);
        QCOMPARE(empty.ruleTarget.value_or(""), QString("DIRECT"));
        QVERIFY(!empty.content);
        // A type alone leaves no second part to read, which is reported as a Range error. QFAIL
        // returns from the test, so reaching it never runs the handler.
        try {
            (void)parseRuleLine("MATCH");
            QFAIL("one part must fail");
        } catch (const DecodeError &e) {
            QCOMPARE(e.kind(), DecodeError::Kind::Range);
        }
        // Two empty parts and a flag leave nothing that could be a type or target.
        try {
            (void)parseRuleLine(",,src");
            QFAIL("no part must fail");
        } catch (const DecodeError &e) {
            QCOMPARE(e.message(), QString("No element"));
        }
    }

    // The splitter gives no parts for these lines (the rule import refuses
    // them as "Unbalanced rule" or, left open, "Invalid rule"); a composite rule read from a profile fails
    // rather than guess where its conditions end.
    void unbalancedLinesAreRefused_data()
    {
        QTest::addColumn<QString>("line");
        // The depth falls below zero at the first parenthesis, before anything was opened.
        QTest::newRow("close before open") << "AND,)(DOMAIN,a.com),REJECT";
        // Two parentheses open and one closes, so the depth ends at 1.
        QTest::newRow("unclosed") << "AND,((DOMAIN,a.com),REJECT";
        // SUB-RULE carries a condition too, so it is held to the same balance as the composite
        // types.
        QTest::newRow("unclosed sub-rule") << "SUB-RULE,(NETWORK,tcp,sub";
    }

    // Any other rule is split at every comma, as the core does, so a lone
    // parenthesis in its payload or target is plain text.
    void unbalancedOrdinaryRulesSplitAtEveryComma_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("target");
        QTest::newRow("stray close in a payload") << "PROCESS-NAME,app),DIRECT" << "app)" << "DIRECT";
        // The C++ literal doubles the backslash; the rule text holds one backslash before the
        // parenthesis.
        QTest::newRow("escaped open in a regex") << "DOMAIN-REGEX,^a\\(b,Proxy" << "^a\\(b" << "Proxy";
        QTest::newRow("open in the target") << "DOMAIN,a.com,(Proxy" << "a.com" << "(Proxy";
    }
    void unbalancedOrdinaryRulesSplitAtEveryComma()
    {
        QFETCH(QString, line);
        QFETCH(QString, content);
        QFETCH(QString, target);
        // The splitter that respects parentheses refuses the line, yet parseRuleLine accepts it,
        // because for these types it splits at the commas alone.
        QVERIFY(!splitRuleLine(line));
        const Rule rule = parseRuleLine(line);
        QCOMPARE(rule.content, content);
        QCOMPARE(rule.ruleTarget, target);
        QCOMPARE(rule.toLine(), line);
    }
    void unbalancedLinesAreRefused()
    {
        QFETCH(QString, line);
        QVERIFY(!splitRuleLine(line));
        // Caught by hand because both the kind and the full message, which quotes the line, are
        // checked.
        try {
            (void)parseRuleLine(line);
            QFAIL("an unbalanced line must fail");
        } catch (const DecodeError &e) {
            QCOMPARE(e.kind(), DecodeError::Kind::Format);
            QCOMPARE(e.message(), "Unbalanced parentheses in rule line: " + line);
        }
    }

    // A MATCH built in code has no content, so its line has two fields instead of an empty or
    // "null" one in the middle.
    void absentPartsAreNotWrittenAsNull()
    {
        Rule r;
        r.ruleAction = RuleAction::MATCH;
        r.ruleTarget = "DIRECT";
        QCOMPARE(r.toLine(), QString("MATCH,DIRECT"));
        r.ruleTarget.reset();
        QVERIFY(!r.toLine().contains("null"));
    }

    // Both possible payload fields and both possible last fields are filled, so whichever pair a
    // type writes is present and the flags at the end depend on hasParams() alone.
    void flagsOnlyWhereAllowed()
    {
        for (RuleAction a : enumValues<RuleAction>()) {
            Rule r;
            r.ruleAction = a;
            r.content = "c";
            r.ruleProvider = "c";
            r.ruleTarget = "t";
            r.subRule = "t";
            r.src = r.noResolve = true;
            QCOMPARE(r.toLine().endsWith(",src,no-resolve"), hasParams(a));
        }
    }

    void clashConfigFromProfile()
    {
        const Json profile = Json::parse(R"({
            "proxies": [{"name": "n1", "type": "ss"}],
            "proxy-groups": [{"name": "Proxy", "type": "select", "proxies": ["n1"]},
                             {"name": "Auto", "type": "url-test", "proxies": ["n1"], "interval": 300.0}],
            "rules": ["MATCH,DIRECT"],
            "proxy-providers": {"b": {}, "a": {}},
            "rule-providers": {"r": {}},
            "sub-rules": {"s": []}
        })");
        // The providers come out in the order of the document, b before a, and the interval 300.0
        // is read as the integer 300.
        const auto c = fromJson<ClashConfig>(profile);
        QCOMPARE(c.rules.size(), size_t(1));
        QCOMPARE(c.rules[0].ruleAction, RuleAction::MATCH);
        QCOMPARE(*c.rules[0].content, QString("DIRECT"));
        QCOMPARE(c.proxyProviders, (std::vector<QString>{"b", "a"}));
        QCOMPARE(c.subRules, (std::vector<QString>{"s"}));
        QCOMPARE(c.proxyGroups[1].type, GroupType::URLTest);
        QCOMPARE(c.proxyGroups[1].interval.value_or(0), qint64(300));
        // The JSON groups carry no id, so reading them must hand out positive ids that differ from
        // each other.
        QVERIFY(c.proxyGroups[0].id > 0);
        QVERIFY(c.proxyGroups[0].id != c.proxyGroups[1].id);
        // Missing sections are read as empty lists, not as an error.
        QVERIFY(fromJson<ClashConfig>(Json::object()).rules.empty());
        // A group type the core does not have fails the whole profile.
        Json bad = profile;
        bad["proxy-groups"][0]["type"] = "smart";
        QVERIFY_THROWS_EXCEPTION(DecodeError, fromJson<ClashConfig>(bad));
    }

    // Both the enum name and the hyphenated spelling are accepted; the underscore form is not.
    void parseGroupTypeTable()
    {
        QCOMPARE(parseGroupType("URLTest"), GroupType::URLTest);
        QCOMPARE(parseGroupType("url-test"), GroupType::URLTest);
        QCOMPARE(parseGroupType("LoadBalance"), GroupType::LoadBalance);
        QCOMPARE(parseGroupType("Selector"), GroupType::Selector);
        QVERIFY_THROWS_EXCEPTION(DecodeError, parseGroupType("url_test"));
        QCOMPARE(groupTypeNames(), (QStringList{"Selector", "URLTest", "Fallback", "LoadBalance", "Relay"}));
        QVERIFY(isAutoSelectGroupType(GroupType::Fallback));
        QVERIFY(!isAutoSelectGroupType(GroupType::LoadBalance));
    }

    void emptyGroupJson()
    {
        const Json j = toJson(ProxyGroup::empty());
        // Absent values are still written as keys with null: id, name and type hold values and the
        // other 19 are null, which makes 22.
        QCOMPARE(j.size(), size_t(22));
        QCOMPARE_JSON(j["id"], Json(-1));
        QCOMPARE_JSON(j["name"], Json(""));
        QCOMPARE_JSON(j["type"], Json("select"));
        int nulls = 0;
        for (const auto &v : j)
            nulls += v.is_null();
        QCOMPARE(nulls, 19);
        try {
            (void)fromJson<ProxyGroup>(Json::parse(R"({"name":"x"})"));
            QFAIL("missing type must fail");
        } catch (const DecodeError &e) {
            QCOMPARE(e.message(), QString("A value must be provided. Supported values: select, url-test, fallback, load-balance, relay"));
        }
    }

    void storedRuleJson()
    {
        // The stored form uses the enum name with an underscore, unlike the hyphen in a rule line,
        // and must read back equal to the original, id included.
        Rule r = parseRuleLine("DOMAIN-SUFFIX,a.com,Proxy", 42);
        const Json j = toJson(r);
        QCOMPARE_JSON(j["ruleAction"], Json("DOMAIN_SUFFIX"));
        QCOMPARE(j.size(), size_t(9));
        QCOMPARE(fromJson<Rule>(j), r);
        // A stored rule without an id is given a fresh positive one.
        QVERIFY(fromJson<Rule>(Json::parse(R"({"ruleAction":"MATCH"})")).id > 0);
    }
};

// The moc file included below is needed because the Q_OBJECT class is declared in this source file
// and not in a header.
QV_TEST_GUILESS_MAIN(TestRuleLines)
#include "tst_rule_lines.moc"
