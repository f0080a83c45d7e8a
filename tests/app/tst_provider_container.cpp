// The state container's semantics: sharing of family members, value
// comparison that keeps equal results quiet, scoped providers, lifetimes and
// rebuilding from current values.
#include "app/provider_container.h"

#include <QTest>

using namespace qv;
using namespace qv::state;

namespace {
const StateProvider<qint64> counterProvider{"counterProvider", [] { return qint64(0); }};
const StateProvider<std::vector<QString>> namesProvider{"namesProvider", [] { return std::vector<QString>{"a", "b"}; }};
const ComputedProvider<bool> isEvenProvider{"isEvenProvider", [](Ref &ref) { return ref.watch(counterProvider) % 2 == 0; }};
// Builds a new list on every change of the counter, equal in content.
const ComputedProvider<std::vector<QString>> upperNamesProvider{"upperNamesProvider", [](Ref &ref) {
    (void)ref.watch(counterProvider);
    std::vector<QString> out;
    for (const auto &n : ref.watch(namesProvider))
        out.push_back(n.toUpper());
    return out;
}};
const Family<qint64, StateProvider<std::vector<QString>>> groupsFamily{
    "proxyGroupsProvider", [](const QString &name, const qint64 &id) {
        return StateProvider<std::vector<QString>>(name, [id] { return std::vector<QString>{QString::number(id)}; },
                                                   Lifetime::autoDispose);
    }};
const ScopedProvider<qint64> ruleProvider{"ruleProvider", "Initialization RuleProvider error"};
const StateProvider<qint64> disposableProvider{"disposableProvider", [] { return qint64(7); }, Lifetime::autoDispose};
const ComputedProvider<qint64> doubledProvider{"doubledProvider", [](Ref &ref) { return ref.watch(disposableProvider) * 2; }};
} // namespace

class TestProviderContainer : public QObject {
    Q_OBJECT
private slots:
    void derivedValuesWakeOnlyOnRealChanges()
    {
        Container c;
        int evenWakes = 0, namesWakes = 0;
        auto s1 = c.listen(isEvenProvider, [&](const bool &) { ++evenWakes; });
        auto s2 = c.listen(upperNamesProvider, [&](const std::vector<QString> &) { ++namesWakes; });
        c.set(counterProvider, qint64(2)); // still even
        QCOMPARE(evenWakes, 0);
        c.set(counterProvider, qint64(3));
        QCOMPARE(evenWakes, 1);
        QCOMPARE(namesWakes, 0); // a new but equal list wakes nobody
        c.set(namesProvider, std::vector<QString>{"a", "c"});
        QCOMPARE(namesWakes, 1);
        QCOMPARE(c.read(upperNamesProvider), (std::vector<QString>{"A", "C"}));
        // An equal value set again changes nothing and recomputes nothing.
        const auto computed = c.computeCount();
        c.set(counterProvider, qint64(3));
        c.updateIfChanged(counterProvider, [](qint64 v) { return v; });
        QCOMPARE(c.computeCount(), computed);
    }

    void familiesShareMembersByArgument()
    {
        Container c;
        QCOMPARE(&groupsFamily(3), &groupsFamily(3));
        QVERIFY(&groupsFamily(3) != &groupsFamily(4));
        QCOMPARE(groupsFamily(3).name(), QString("proxyGroupsProvider(3)"));
        std::vector<QString> seen;
        auto a = c.listen(groupsFamily(3), [&](const std::vector<QString> &v) { seen = v; });
        auto b = c.listen(groupsFamily(3), [&](const std::vector<QString> &) {});
        c.set(groupsFamily(3), std::vector<QString>{"x"});
        QCOMPARE(seen, std::vector<QString>{"x"});
        QCOMPARE(c.read(groupsFamily(4)), std::vector<QString>{"4"});
    }

    void scopedProviderNeedsAnOverride()
    {
        Container outside;
        try {
            (void)outside.read(ruleProvider);
            QFAIL("reading must fail");
        } catch (const ProviderError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString("Initialization RuleProvider error"));
        }
        Container editor;
        editor.overrideWith<qint64>(ruleProvider, 42);
        QCOMPARE(editor.read(ruleProvider), qint64(42));
    }

    void lifetimes()
    {
        Container c;
        {
            auto sub = c.listen(doubledProvider, [](const qint64 &) {});
            QVERIFY(c.isAlive(doubledProvider));
            QVERIFY(c.isAlive(disposableProvider));
            c.set(disposableProvider, qint64(10));
            QCOMPARE(c.read(doubledProvider), qint64(20));
        }
        // Nobody watches: both go, and start again from their initial values.
        QVERIFY(!c.isAlive(doubledProvider));
        QVERIFY(!c.isAlive(disposableProvider));
        QCOMPARE(c.read(doubledProvider), qint64(14));
        QVERIFY(!c.isAlive(doubledProvider)); // a plain read keeps nothing alive
        // Kept-alive providers keep their value without watchers.
        c.set(counterProvider, qint64(5));
        QVERIFY(c.isAlive(counterProvider));
        QCOMPARE(c.read(counterProvider), qint64(5));
    }

    void rebuiltFromCurrentValues()
    {
        Container c;
        {
            auto sub = c.listen(isEvenProvider, [](const bool &) {});
            QVERIFY(c.read(isEvenProvider));
        }
        c.set(counterProvider, qint64(1)); // changes while nobody watches the derived value
        QVERIFY(!c.read(isEvenProvider));
    }

    void overridesSeedStartValues()
    {
        Container c;
        c.overrideWith<qint64>(counterProvider, 9);
        QCOMPARE(c.read(counterProvider), qint64(9));
        QVERIFY(!c.read(isEvenProvider));
    }
};

QTEST_GUILESS_MAIN(TestProviderContainer)
#include "tst_provider_container.moc"
