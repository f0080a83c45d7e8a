// The rule import parser: plain lines and YAML lists, the limits, and the
// one message a rejected text gets.
#include "core/rule_import.h"

#include "model_print.h"

#include <QTest>

#include <set>
#include "test_main.h"

using namespace qv;

namespace {

// "TYPE|content|target" with the flags that are set.
QStringList describe(const std::vector<Rule> &rules)
{
    // Flags are written in a fixed order, src before no-resolve, and a missing field shows as
    // "<null>" so that it differs from an empty one.
    QStringList out;
    for (const Rule &r : rules) {
        QString s = coreName(r.ruleAction) + u'|' + r.content.value_or(QStringLiteral("<null>")) + u'|'
                    + r.ruleTarget.value_or(QStringLiteral("<null>"));
        if (r.src)
            s += QStringLiteral("|src");
        if (r.noResolve)
            s += QStringLiteral("|no-resolve");
        out << s;
    }
    return out;
}

// Returns an empty text if the import succeeds. An error of another kind gets a prefix, so it
// cannot match an expected message even when the wording is the same.
QString importFailure(const QString &text)
{
    try {
        (void)parseImportedRules(text);
    } catch (const DecodeError &e) {
        return e.kind() == DecodeError::Kind::Format ? e.message() : QStringLiteral("wrong kind: ") + e.message();
    }
    return {};
}

// Numbers the hosts so that the lines differ: n = 2 gives host0.example and host1.example, joined
// without a line break at the end. The limit tests rely on n lines being n rules.
QString manyLines(int n)
{
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << QStringLiteral("DOMAIN,host%1.example,DIRECT").arg(i);
    return lines.join(u'\n');
}

} // namespace

// Accepted texts are compared in the short form of describe(), rejected ones by the message from
// importFailure(); the last tests cover single entries and the two size limits.
class TestRuleImport : public QObject {
    Q_OBJECT
private slots:
    void accepted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rules");
        QTest::newRow("plain lines with a comment")
            << "DOMAIN,a.example,DIRECT\n# a note\n  DOMAIN-SUFFIX,b.example,Proxy  \n"
            << QStringList{"DOMAIN|a.example|DIRECT", "DOMAIN-SUFFIX|b.example|Proxy"};
        QTest::newRow("rules section")
            << "rules:\n  - DOMAIN,a.example,DIRECT\n  - IP-CIDR,10.0.0.0/8,REJECT\n"
            << QStringList{"DOMAIN|a.example|DIRECT", "IP-CIDR|10.0.0.0/8|REJECT"};
        // The leading marker is allowed because the rest is a YAML list; before plain lines the
        // same marker is rejected, as a row of rejected_data shows. The quotes and the comment
        // after the first rule are YAML syntax and do not reach the rule.
        QTest::newRow("bare list with comments and marker")
            << "---\n- DOMAIN,a.example,DIRECT # why\n\n# skipped\n- 'DOMAIN,b.example,DIRECT'\n"
            << QStringList{"DOMAIN|a.example|DIRECT", "DOMAIN|b.example|DIRECT"};
        // The quotes keep the commas inside one element; without them YAML would split each rule
        // into its parts.
        QTest::newRow("bracketed quoted list")
            << R"(["DOMAIN,a.example,DIRECT", 'GEOIP,CN,DIRECT'])"
            << QStringList{"DOMAIN|a.example|DIRECT", "GEOIP|CN|DIRECT"};
        QTest::newRow("no-resolve") << "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"
                                    << QStringList{"IP-CIDR|10.0.0.0/8|DIRECT|no-resolve"};
        QTest::newRow("both flags") << "GEOIP,CN,DIRECT,src,no-resolve"
                                    << QStringList{"GEOIP|CN|DIRECT|src|no-resolve"};
        QTest::newRow("blanks around parts") << "DOMAIN , a.example , DIRECT"
                                             << QStringList{"DOMAIN|a.example|DIRECT"};
        // Commas inside brackets do not separate parts, so this line has three: AND, the whole
        // bracketed payload, and REJECT.
        QTest::newRow("composite rule")
            << "AND,((DOMAIN,a.example),(NETWORK,udp)),REJECT"
            << QStringList{"AND|((DOMAIN,a.example),(NETWORK,udp))|REJECT"};
        QTest::newRow("composite rule in a list")
            << "rules:\n- OR,((DOMAIN,a.com),(NOT,((NETWORK,udp)))),Proxy\n- NOT,((GEOIP,CN)),DIRECT"
            << QStringList{"OR|((DOMAIN,a.com),(NOT,((NETWORK,udp))))|Proxy", "NOT|((GEOIP,CN))|DIRECT"};
        QTest::newRow("windows line ends") << "DOMAIN,a.example,DIRECT\r\nDOMAIN,b.example,DIRECT\r\n"
                                           << QStringList{"DOMAIN|a.example|DIRECT", "DOMAIN|b.example|DIRECT"};
    }
    void accepted()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, rules);
        const std::vector<Rule> parsed = parseImportedRules(text);
        QCOMPARE(describe(parsed), rules);
        // A set drops repeated ids, so comparing its size with the number of rules shows that the
        // ids are unique within one import.
        std::set<qint64> ids;
        for (const Rule &r : parsed) {
            QVERIFY(r.id > 0);
            ids.insert(r.id);
            // An imported rule leaves these fields unset; rules that would need a provider or a
            // sub-rule are rejected as unsupported.
            QVERIFY(!r.ruleProvider && !r.subRule && !r.order);
        }
        QCOMPARE(ids.size(), parsed.size());
    }

    // A payload with commas and brackets must be written back exactly as it was read, or saving an
    // imported rule would change its meaning.
    void compositeSurvivesAsLine()
    {
        const QString line = QStringLiteral("AND,((DOMAIN,a.com),(NETWORK,udp)),REJECT");
        const auto rules = parseImportedRules(line);
        QCOMPARE(rules.size(), size_t(1));
        QCOMPARE(rules[0].toLine(), line);
    }

    void rejected_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "  \n# only a comment\n" << "Expected a nonempty rules list";
        // A key without a value is null in YAML and gets the same message as an empty list.
        QTest::newRow("map without rules") << "rules:\n" << "Expected a nonempty rules list";
        QTest::newRow("empty list") << "[]" << "Expected a nonempty rules list";
        QTest::newRow("other map") << "rules: 3" << "Expected a nonempty rules list";
        // YAML reads 42 as a number, and an element that is not text is refused instead of being
        // converted.
        QTest::newRow("number element") << "- 42" << "Expected a rule string";
        QTest::newRow("nested list") << "- [DOMAIN, a, DIRECT]" << "Expected a rule string";
        QTest::newRow("boolean element") << "- true" << "Expected a rule string";
        // Here YAML yields three texts. The first, "DOMAIN", is text but not a complete rule,
        // hence this message and not the one about rule strings.
        QTest::newRow("unquoted bracketed list") << "[DOMAIN,a.example,DIRECT]" << "Invalid rule";
        QTest::newRow("no-resolve twice") << "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve,no-resolve" << "Invalid rule flags";
        QTest::newRow("flag on a domain") << "DOMAIN,a.example,DIRECT,src" << "Invalid rule flags";
        QTest::newRow("unknown flag") << "IP-CIDR,10.0.0.0/8,DIRECT,fast" << "Invalid rule flags";
        // Two parts are too few, whatever the type. With a third part, as in the next row, the
        // line gets as far as the type check and fails there.
        QTest::newRow("match with two parts") << "MATCH,DIRECT" << "Invalid rule";
        QTest::newRow("match with three parts") << "MATCH,x,DIRECT" << "Unsupported added rule";
        QTest::newRow("rule set") << "RULE-SET,provider,DIRECT" << "Unsupported added rule";
        QTest::newRow("sub rule") << "SUB-RULE,(NETWORK,tcp),sub" << "Unsupported added rule";
        // Type names are matched with their case, so "domain" is an unknown type.
        QTest::newRow("lower-case type") << "domain,a.example,DIRECT" << "Unsupported added rule";
        // The payload opens with a closing bracket, which takes the depth from 0 to -1. That is
        // reported as unbalanced although the brackets cancel out in number.
        QTest::newRow("close before open") << "AND,)(DOMAIN,a.com),REJECT" << "Unbalanced rule";
        // The depth goes to 2, falls back to 1 after a.com and stays there. The last comma is thus
        // still inside a bracket, and REJECT does not become a part of its own.
        QTest::newRow("unclosed") << "AND,((DOMAIN,a.com),REJECT" << "Invalid rule";
        QTest::newRow("stray close in a payload") << "PROCESS-NAME,app),DIRECT" << "Unbalanced rule";
        QTest::newRow("open in the target") << "rules:\n- MATCH,(DIRECT" << "Invalid rule";
        QTest::newRow("empty part") << "DOMAIN,,DIRECT" << "Invalid rule";
        // Without a list item or a rules key the text is taken line by line, so the marker itself
        // is read as a rule and fails.
        QTest::newRow("marker as a plain line") << "---\nDOMAIN,a.example,DIRECT" << "Invalid rule";
        // The import is all or nothing: the valid first line is not returned when the second one
        // is incomplete.
        QTest::newRow("one bad line fails all") << "DOMAIN,a.example,DIRECT\nDOMAIN,b.example" << "Invalid rule";
        // The three dots end the first YAML document, so the second list would open another.
        QTest::newRow("two documents") << "- DOMAIN,a.example,DIRECT\n...\n- DOMAIN,b.example,DIRECT"
                                       << "Only expected one document.";
    }
    void rejected()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QCOMPARE(importFailure(text), message);
    }

    void yamlReaderMessagePassesThrough()
    {
        const QString message = importFailure(QStringLiteral("- [unclosed"));
        QVERIFY(!message.isEmpty());
        // The reader's wording is not fixed here; it is enough that the text is not one of the
        // parser's own "Expected ..." messages.
        QVERIFY2(!message.startsWith(u"Expected"), qPrintable(message));
    }

    void entryKinds()
    {
        QCOMPARE(describe({parseImportedRuleEntry(Json("DOMAIN,a.example,DIRECT"))}),
                 QStringList{"DOMAIN|a.example|DIRECT"});
        // Covers the JSON kinds other than text; the empty list and the empty map are refused as
        // elements too.
        for (const Json &bad : {Json(1), Json(nullptr), Json::array(), Json::object(), Json(true)}) {
            try {
                (void)parseImportedRuleEntry(bad);
                QFAIL("accepted a non-text element");
            } catch (const DecodeError &e) {
                QCOMPARE(e.message(), QStringLiteral("Expected a rule string"));
            }
        }
    }

    void limits()
    {
        QCOMPARE(parseImportedRules(manyLines(10000)).size(), size_t(10000));
        // The count limit is inclusive: 10000 rules pass, and one more is refused with the same
        // message as an empty text.
        QCOMPARE(importFailure(manyLines(10001)), QStringLiteral("Expected a nonempty rules list"));
        // The prefix serves the first line and the replacement the others, so each line becomes a
        // list item and the limit is tested on the YAML path too.
        QCOMPARE(parseImportedRules(QStringLiteral("- ") + manyLines(10000).replace(u'\n', QStringLiteral("\n- ")))
                     .size(),
                 size_t(10000));
        QCOMPARE(importFailure(QStringLiteral("- ") + manyLines(10001).replace(u'\n', QStringLiteral("\n- "))),
                 QStringLiteral("Expected a nonempty rules list"));

        // Counted before trimming: blanks alone can make a text too large.
        const QString line = QStringLiteral("DOMAIN,a.example,DIRECT");
        // The line has 23 characters, so the blanks fill the text up to exactly the limit, which
        // must still be accepted.
        QString exact = line + QString(kMaxRuleImportChars - line.size(), u' ');
        QCOMPARE(parseImportedRules(exact).size(), size_t(1));
        exact += u' ';
        // Pins the limit itself: one character over it is 1048577, so kMaxRuleImportChars has to
        // be 1048576.
        QCOMPARE(exact.size(), qsizetype(1048577));
        QCOMPARE(importFailure(exact), QStringLiteral("Import too large"));
    }
};

QV_TEST_GUILESS_MAIN(TestRuleImport)
#include "tst_rule_import.moc"
