// The TUN service page's states from its view model, with the helper's
// answers and the actions' outcomes in the test's hands: the status line
// for each answer, busy while an action runs, a failure's text kept while
// the status shows the fresh answer, and "Check status" beside an action.
#include "coro_test.h"
#include "model/messages.h"
#include "model/one_shot.h"
#include "test_main.h"
#include "ui/pages/settings/tun_service_view_model.h"

#include <QTest>

using namespace qv;
using namespace qv::test;

namespace {
// A helper whose status answers and action outcomes the test sets; an
// action waits for `release` when it is given one.
struct FakeHelper {
    QString status = QStringLiteral("unavailable");
    bool statusFails = false;
    std::optional<QString> failure;
    std::shared_ptr<OneShot> release;
    int queries = 0;
    int actions = 0;

    TunServiceViewModel::Actions actionsFor()
    {
        TunServiceViewModel::Actions a;
        a.queryStatus = [this] { return query(this); };
        a.registerHelper = [this] { return act(this); };
        a.openSettings = [this] { return act(this); };
        a.removeService = [this] { return act(this); };
        return a;
    }
    static QCoro::Task<QString> query(FakeHelper *h)
    {
        ++h->queries;
        if (h->statusFails)
            throw std::runtime_error("no answer");
        co_return QString(h->status);
    }
    static QCoro::Task<> act(FakeHelper *h)
    {
        ++h->actions;
        if (h->release) {
            auto waiting = OneShot::wait(h->release);
            co_await std::move(waiting);
        }
        if (h->failure)
            throw std::runtime_error(h->failure->toStdString());
    }
};
} // namespace

class TestTunService : public QObject {
    Q_OBJECT
private slots:
    void statusLine_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("key");
        QTest::newRow("enabled") << "enabled" << false << "macosTunReady";
        QTest::newRow("requires approval") << "requires_approval" << false << "macosTunApprovalRequired";
        QTest::newRow("unavailable") << "unavailable" << false << "macosTunNeedsSetup";
        QTest::newRow("another build") << "version_mismatch" << false << "macosTunNeedsSetup";
        QTest::newRow("query fails") << "enabled" << true << "macosTunNeedsSetup";
    }
    void statusLine()
    {
        QFETCH(QString, answer);
        QFETCH(bool, fails);
        QFETCH(QString, key);
        QCOMPARE(tunServiceStatusKey(std::nullopt), QStringLiteral("macosTunNeedsSetup"));
        FakeHelper helper;
        helper.status = answer;
        helper.statusFails = fails;
        TunServiceViewModel vm;
        vm.attach(nullptr, helper.actionsFor()); // the page's one query on opening
        QTRY_COMPARE(helper.queries, 1);
        QCOMPARE(vm.statusText(), Messages::text(key));
        QVERIFY(!vm.busy());
        QVERIFY(vm.error().isEmpty());
    }

    void failedActionKeepsItsTextBesideAFreshStatus()
    {
        FakeHelper helper;
        TunServiceViewModel vm;
        vm.attach(nullptr, helper.actionsFor());
        QTRY_COMPARE(helper.queries, 1);

        helper.release = std::make_shared<OneShot>();
        helper.failure = QStringLiteral("could not install");
        vm.repair();
        QVERIFY(vm.busy());
        vm.openSettings(); // one action at a time
        vm.remove();
        QCOMPARE(helper.actions, 1);
        // Checking the status runs beside the action and does not wait for it.
        helper.status = QStringLiteral("requires_approval");
        vm.refresh();
        QTRY_COMPARE(vm.statusText(), Messages::text("macosTunApprovalRequired"));
        QVERIFY(vm.busy());

        helper.status = QStringLiteral("enabled");
        helper.release->complete();
        QTRY_VERIFY(!vm.busy());
        QCOMPARE(vm.error(), QStringLiteral("could not install"));
        QCOMPARE(vm.statusText(), Messages::text("macosTunReady")); // queried after the action
        QCOMPARE(helper.queries, 3);

        // The next action clears the error as it starts.
        helper.release.reset();
        helper.failure.reset();
        vm.openSettings();
        QVERIFY(vm.error().isEmpty());
        QTRY_VERIFY(!vm.busy());
        QCOMPARE(helper.actions, 2);
        QCOMPARE(helper.queries, 4);
    }

    void closedPageIgnoresLateAnswers()
    {
        FakeHelper helper;
        helper.release = std::make_shared<OneShot>();
        auto vm = std::make_unique<TunServiceViewModel>();
        vm->attach(nullptr, helper.actionsFor());
        vm->remove();
        QVERIFY(vm->busy());
        vm.reset(); // the page closes while the removal runs
        helper.release->complete();
        QTRY_COMPARE(helper.actions, 1);
        QCoreApplication::processEvents();
        QCOMPARE(helper.queries, 1); // no status query after the page closed
    }
};

QV_TEST_GUILESS_MAIN(TestTunService)
#include "tst_tun_service.moc"
