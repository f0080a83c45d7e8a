// Which temporaries GCC 12 destroys twice when they live in the same full
// expression as a co_await (docs/architecture.md, "Coroutines and GCC 12").
// Every row counts constructions and destructions of a tracked object that
// travels through a QCoro task; a row marked `mishandled` is expected to fail
// on GCC 12 and to pass elsewhere, so a compiler that mends the fault turns
// those rows into unexpected passes and tells us the rule can go.
// The tracked object holds no heap memory, so a second destruction is only
// counted, never a heap corruption the sanitizer build would stop on.

#include "coro_test.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QTimer>
#include <QtTest>

#include <concepts>
#include <functional>
#include <memory>
#include <set>
#include "test_main.h"

using qv::test::runTask;

namespace {

struct Census {
    std::set<const void *> live;
    int constructed = 0;
    int destroyedTwice = 0;
};
Census census;

// A class with user-provided constructors: not an aggregate.
struct Tracked {
    int value = 1;
    Tracked() { born(); }
    Tracked(const Tracked &other) : value(other.value) { born(); }
    Tracked &operator=(const Tracked &) = default;
    ~Tracked()
    {
        if (census.live.erase(this) == 0)
            ++census.destroyedTwice;
    }

private:
    void born()
    {
        census.live.insert(this);
        ++census.constructed;
    }
};

// An aggregate whose member has a destructor, like our records.
struct Record {
    Tracked tracked;
    int n = 2;
};

const Tracked kSource;

QCoro::Task<> yieldOnce()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

int valueOf(int n) { return n; }
int valueOf(const Tracked &t) { return t.value; }
int valueOf(const Record &r) { return r.n; }
int valueOf(const std::shared_ptr<Tracked> &p) { return p->value; }
template <class F>
    requires std::invocable<F &>
int valueOf(F &f)
{
    return f();
}

// Receives its argument exactly as P says (by value or by reference) and
// keeps it across a suspension.
template <class P>
QCoro::Task<int> take(P p)
{
    co_await yieldOnce();
    co_return valueOf(p);
}
QCoro::Task<int> takeDefaultRecord(int k, Record r = {})
{
    co_await yieldOnce();
    co_return k + r.n;
}
// Not a coroutine: only forwards.
QCoro::Task<int> forwardTracked(const Tracked &t) { return take<Tracked>(t); }

Tracked makeTracked() { return kSource; }
Record makeRecord() { return Record{kSource, 3}; }
int recordN(const Record &r) { return r.n; }
int plus(const Record &r, int v) { return r.n + v; }

using Form = QCoro::Task<int> (*)();

// Forms GCC 12 handles.
QCoro::Task<int> classTemporary() { co_return co_await take<Tracked>(Tracked{}); }
QCoro::Task<int> classTemporaryToReference() { co_return co_await take<const Tracked &>(Tracked{}); }
QCoro::Task<int> classFromCall() { co_return co_await take<Tracked>(makeTracked()); }
QCoro::Task<int> recordFromCall() { co_return co_await take<Record>(makeRecord()); }
QCoro::Task<int> sharedFromCall() { co_return co_await take<std::shared_ptr<Tracked>>(std::make_shared<Tracked>()); }
QCoro::Task<int> forwardingFunction() { co_return co_await forwardTracked(Tracked{}); }
QCoro::Task<int> namedRecord()
{
    Record r{kSource, 2};
    co_return co_await take<Record>(r);
}
QCoro::Task<int> namedLambda()
{
    auto f = [t = kSource] { return t.value; };
    co_return co_await take<std::function<int()>>(f);
}
QCoro::Task<int> recordInPlainStatement()
{
    const int n = plus(Record{kSource, 2}, 1);
    co_await yieldOnce();
    co_return n;
}
QCoro::Task<int> taskInNamedLocal()
{
    auto task = take<Record>(Record{kSource, 2});
    co_return co_await std::move(task);
}

// Forms GCC 12 mishandles: an aggregate or a closure initialised in place
// anywhere in the full expression of the co_await.
QCoro::Task<int> recordInPlace() { co_return co_await take<Record>(Record{kSource, 2}); }
QCoro::Task<int> recordInPlaceToReference() { co_return co_await take<const Record &>({kSource, 2}); }
QCoro::Task<int> recordParenthesised() { co_return co_await take<Record>(Record(kSource, 2)); }
QCoro::Task<int> recordDefaultArgument() { co_return co_await takeDefaultRecord(1); }
QCoro::Task<int> recordInInnerCall() { co_return co_await take<int>(recordN(Record{kSource, 2})); }
QCoro::Task<int> recordBesideAwait()
{
    const int n = plus(Record{kSource, 2}, co_await take<int>(1));
    co_return n;
}
QCoro::Task<int> lambdaToFunction() { co_return co_await take<std::function<int()>>([t = kSource] { return t.value; }); }
QCoro::Task<int> lambdaToTemplate() { co_return co_await take([t = kSource] { return t.value; }); }
QCoro::Task<int> lambdaCoroutineCalledInPlace()
{
    co_return co_await [t = kSource]() -> QCoro::Task<int> {
        co_await yieldOnce();
        co_return t.value;
    }();
}

} // namespace

Q_DECLARE_METATYPE(Form)

class TestCoroutineTemporaries : public QObject {
    Q_OBJECT

private slots:
    void eachTemporaryIsDestroyedOnce_data()
    {
        QTest::addColumn<Form>("form");
        QTest::addColumn<bool>("mishandled");
        QTest::newRow("class temporary by value") << Form(classTemporary) << false;
        QTest::newRow("class temporary to const reference") << Form(classTemporaryToReference) << false;
        QTest::newRow("class returned by a call") << Form(classFromCall) << false;
        QTest::newRow("record returned by a call") << Form(recordFromCall) << false;
        QTest::newRow("shared_ptr returned by a call") << Form(sharedFromCall) << false;
        QTest::newRow("plain forwarding function") << Form(forwardingFunction) << false;
        QTest::newRow("named record") << Form(namedRecord) << false;
        QTest::newRow("named capturing lambda") << Form(namedLambda) << false;
        QTest::newRow("record in a plain statement") << Form(recordInPlainStatement) << false;
        QTest::newRow("task in a named local") << Form(taskInNamedLocal) << false;
        QTest::newRow("record in place") << Form(recordInPlace) << true;
        QTest::newRow("record in place to const reference") << Form(recordInPlaceToReference) << true;
        QTest::newRow("record parenthesised") << Form(recordParenthesised) << true;
        QTest::newRow("record as default argument") << Form(recordDefaultArgument) << true;
        QTest::newRow("record in an inner call") << Form(recordInInnerCall) << true;
        QTest::newRow("record beside the co_await") << Form(recordBesideAwait) << true;
        QTest::newRow("capturing lambda to std::function") << Form(lambdaToFunction) << true;
        QTest::newRow("capturing lambda to a template") << Form(lambdaToTemplate) << true;
        QTest::newRow("coroutine lambda called in place") << Form(lambdaCoroutineCalledInPlace) << true;
    }

    void eachTemporaryIsDestroyedOnce()
    {
        QFETCH(Form, form);
        QFETCH(bool, mishandled);
        const std::set<const void *> before = census.live;
        const int constructedBefore = census.constructed;
        census.destroyedTwice = 0;

        runTask(form());

        QVERIFY2(census.constructed > constructedBefore, "the form must build a tracked object");
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
        if (mishandled)
            QEXPECT_FAIL("", "GCC 12 destroys this temporary twice", Continue);
#else
        Q_UNUSED(mishandled);
#endif
        QCOMPARE(census.destroyedTwice, 0);
        QCOMPARE(census.live, before);
    }
};

QV_TEST_GUILESS_MAIN(TestCoroutineTemporaries)
#include "tst_coroutine_temporaries.moc"
