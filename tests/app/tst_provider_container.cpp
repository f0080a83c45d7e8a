// The state container's semantics: sharing of family members, value
// comparison that keeps equal results quiet, scoped providers, lifetimes and
// rebuilding from current values.
#include "app/state/provider_container.h"

#include "coro_test.h"

#include <QTest>
#include <QTimer>
#include "test_main.h"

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
const ScopedProvider<qint64> scopedRuleProvider{"ruleProvider", "Initialization RuleProvider error"};
const StateProvider<qint64> disposableProvider{"disposableProvider", [] { return qint64(7); }, Lifetime::autoDispose};
// Jobs wait for their gate; the counter's value odd makes a job fail.
std::map<qint64, std::shared_ptr<OneShot>> gates;
QCoro::Task<qint64> gatedJob(qint64 n)
{
    auto gate = gates[n] = std::make_shared<OneShot>();
    auto waiting = OneShot::wait(gate);
    co_await std::move(waiting);
    if (n % 2)
        throw std::runtime_error("odd " + std::to_string(n));
    co_return n * 10;
}
const AsyncProvider<qint64> slowTimesTenProvider{"slowTimesTenProvider", [](Ref &ref) -> std::function<QCoro::Task<qint64>()> {
    const qint64 n = ref.watch(counterProvider);
    return [n] { return gatedJob(n); };
}};
QCoro::Task<qint64> awaitTimesTen(Container *c)
{
    auto f = c->future(slowTimesTenProvider);
    const qint64 value = co_await std::move(f);
    co_return value;
}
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
            (void)outside.read(scopedRuleProvider);
            QFAIL("reading must fail");
        } catch (const ProviderError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString("Initialization RuleProvider error"));
        }
        Container editor;
        editor.overrideWith<qint64>(scopedRuleProvider, 42);
        QCOMPARE(editor.read(scopedRuleProvider), qint64(42));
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

    // Loading until the newest job ends; a job overtaken by a newer one is
    // dropped; a failure keeps the last value; a value nobody watches any
    // more is not delivered.
    void asynchronousProviders()
    {
        gates.clear();
        Container c;
        std::vector<AsyncValue<qint64>> seen;
        auto sub = c.listen(slowTimesTenProvider, [&](const AsyncValue<qint64> &v) { seen.push_back(v); });
        QVERIFY(c.read(slowTimesTenProvider).loading);
        c.set(counterProvider, qint64(2));
        gates[2]->complete();
        gates[0]->complete(); // the older job finishes last: dropped
        QTRY_COMPARE(c.read(slowTimesTenProvider), AsyncValue<qint64>::data(20));
        QCoreApplication::processEvents();
        QCOMPARE(c.read(slowTimesTenProvider), AsyncValue<qint64>::data(20));

        c.set(counterProvider, qint64(3));
        QCOMPARE(c.read(slowTimesTenProvider).value, std::optional<qint64>(20)); // loading keeps the value
        gates[3]->complete();
        QTRY_VERIFY(c.read(slowTimesTenProvider).error.has_value());
        QCOMPARE(*c.read(slowTimesTenProvider).error, QString("odd 3"));
        QCOMPARE(c.read(slowTimesTenProvider).value, std::optional<qint64>(20));

        c.set(counterProvider, qint64(4));
        QTimer::singleShot(0, [] { gates[4]->complete(); });
        QCOMPARE(qv::test::runTask(awaitTimesTen(&c)), qint64(40));

        sub.cancel();
        c.set(counterProvider, qint64(6)); // nobody watches: no job starts
        QVERIFY(!c.isAlive(slowTimesTenProvider));
        QVERIFY(gates.count(6) == 0);
    }
};

QV_TEST_GUILESS_MAIN(TestProviderContainer)
#include "tst_provider_container.moc"
