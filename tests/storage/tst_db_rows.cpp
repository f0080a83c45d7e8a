// The mapping between the stored records and their database rows is written
// field by field; these checks make every field of every stored record a
// decision: it reaches a column and reads back, or it is listed here as not
// stored. A field added to a record without that decision fails here.
#include "storage/db_rows.h"

#include "model_print.h"

#include <QTest>

#include <chrono>
#include "test_main.h"

using namespace qv;

namespace {

// The row a companion writes, read back through the column encodings.
template <class Raw>
Raw rowOf(const Companion<Raw> &companion)
{
    Raw row{};
    std::apply([&](const auto &...c) { ((row.*(c.member) = companion.get(c.member).value()), ...); },
               Table<Raw>::columns());
    return row;
}

// `sample` sets every field (every key of the record's JSON form, which names
// each declared field) away from its default. Written to a row and read back,
// each field must come back as the sample has it, unless `notStored` names
// it, in which case it must come back at its default.
template <class R, class ToRow, class FromRow>
void checkEveryFieldIsDecided(const R &sample, ToRow toRow, FromRow fromRow, const QStringList &notStored)
{
    const QString type = QString::fromLatin1(R::typeName.data(), qsizetype(R::typeName.size()));
    const Json baseJson = toJson(R{});
    const Json sampleJson = toJson(sample);
    const Json roundJson = toJson(fromRow(rowOf(toRow(sample))));
    QStringList names;
    for (auto it = baseJson.begin(); it != baseJson.end(); ++it) {
        const QString name = QString::fromStdString(it.key());
        names << name;
        const QString what = type + u'.' + name;
        const auto says = [&](const char *text) { return (what + QLatin1String(text)).toUtf8(); };
        QVERIFY2(sampleJson.at(it.key()) != it.value(), says(" is at its default in the sample; set it there").constData());
        if (notStored.contains(name)) {
            QVERIFY2(roundJson.at(it.key()) == it.value(), says(" is listed as not stored but comes back").constData());
            continue;
        }
        QVERIFY2(roundJson.at(it.key()) == sampleJson.at(it.key()),
                 says(" does not come back from its row: map it in db_rows.cpp or list it as not stored").constData());
    }
    for (const QString &name : notStored)
        QVERIFY2(names.contains(name), qPrintable(type + u'.' + name + QStringLiteral(" is listed but not a field")));
}

const QDateTime kWholeSecond = QDateTime::fromSecsSinceEpoch(1700000000); // the columns keep seconds only

Profile profileSample()
{
    Profile p;
    p.id = 7;
    p.label = QStringLiteral("Home");
    p.currentGroupName = QStringLiteral("Proxy");
    p.url = QStringLiteral("https://example.com/sub");
    p.lastUpdateDate = kWholeSecond;
    p.autoUpdateDuration = std::chrono::minutes(90);
    p.subscriptionInfo = SubscriptionInfo{1, 2, 3, 4};
    p.autoUpdate = false;
    p.selectedMap.insert(QStringLiteral("Proxy"), QStringLiteral("node-1"));
    p.unfoldSet.insert(QStringLiteral("Proxy"));
    p.overwriteType = OverwriteType::script;
    p.scriptId = 3;
    p.order = 2;
    return p;
}

Rule ruleSample()
{
    Rule r;
    r.id = 9;
    r.ruleAction = RuleAction::IP_CIDR;
    r.content = QStringLiteral("10.0.0.0/8");
    r.ruleTarget = QStringLiteral("DIRECT");
    r.ruleProvider = QStringLiteral("private");
    r.subRule = QStringLiteral("sub");
    r.noResolve = true;
    r.src = true;
    r.order = QStringLiteral("a0");
    return r;
}

ProxyGroup groupSample()
{
    ProxyGroup g;
    g.profileId = 1;
    g.id = 5;
    g.name = QStringLiteral("Auto");
    g.type = GroupType::URLTest;
    g.proxies = std::vector<QString>{QStringLiteral("A")};
    g.use = std::vector<QString>{QStringLiteral("provider")};
    g.url = QStringLiteral("https://example.com/generate_204");
    g.interval = 300;
    g.timeout = 5000;
    g.maxFailedTimes = 3;
    g.lazy = true;
    g.disableUDP = true;
    g.filter = QStringLiteral("HK");
    g.excludeFilter = QStringLiteral("test");
    g.excludeType = QStringLiteral("Direct");
    g.expectedStatus = QStringLiteral("204");
    g.includeAll = true;
    g.includeAllProxies = true;
    g.includeAllProviders = true;
    g.hidden = true;
    g.icon = QStringLiteral("https://example.com/icon.png");
    g.order = QStringLiteral("a0");
    return g;
}

} // namespace

class TestDbRows : public QObject {
    Q_OBJECT
private slots:
    void profileFieldsAreStored()
    {
        checkEveryFieldIsDecided(profileSample(), [](const Profile &p) { return toCompanion(p); }, profileFromRow, {});
    }

    void scriptFieldsAreStored()
    {
        checkEveryFieldIsDecided(Script{4, QStringLiteral("Fix"), kWholeSecond},
                                 [](const Script &s) { return toCompanion(s); }, scriptFromRow, {});
    }

    void ruleFieldsAreStored()
    {
        // A rule's order is that of the link placing it in a profile's list.
        checkEveryFieldIsDecided(
            ruleSample(), [](const Rule &r) { return toCompanion(r); },
            [](const RawRule &row) { return ruleFromRow(row, std::nullopt); }, {QStringLiteral("order")});
    }

    void ruleLinkFieldsAreStored()
    {
        checkEveryFieldIsDecided(ProfileRuleLink{3, 17, RuleScene::added, QStringLiteral("a1")},
                                 [](const ProfileRuleLink &l) { return toCompanion(l); }, linkFromRow, {});
    }

    void proxyGroupFieldsAreStored()
    {
        checkEveryFieldIsDecided(groupSample(), [](const ProxyGroup &g) { return toCompanion(g); },
                                 proxyGroupFromRow, {});
    }
};

QV_TEST_GUILESS_MAIN(TestDbRows)
#include "tst_db_rows.moc"
