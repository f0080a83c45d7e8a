// The TUN service page's states from its view model, with the helper's
// answers and the actions' outcomes in the test's hands: the status line
// for each answer, busy while an action runs, a failure's text kept while
// the status shows the fresh answer, "Check status" beside an action, and a
// repair that tells an installation from a service it found ready;
// through the program's own plug-in, the cause a failed registration gave,
// and a removal with nothing installed that is done without the installer;
// on the page as the tools page opens it, each action's outcome under the
// status line, never the status a second time.
#include "coro_test.h"
#include "model/messages.h"
#include "model/one_shot.h"
#include "qml_harness.h"
#include "test_main.h"
#include "platform/quorvel_plugin.h"
#include "scratch_helper.h"
#include "ui/controls/theme_model.h"
#include "ui/pages/settings/tun_service_view_model.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace qv;
using namespace qv::test;

namespace {
void click(test::UiHarness &ui, QQuickItem *item)
{
    QTest::mouseClick(&ui.window, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// The visible texts under `root` that are drawn (a label's, not a button's).
QList<QQuickItem *> labelsIn(QQuickItem *root)
{
    QList<QQuickItem *> found;
    if (!root->isVisible())
        return found;
    if (root->inherits("QQuickText") && !root->property("text").toString().isEmpty())
        found << root;
    for (QQuickItem *child : root->childItems())
        found << labelsIn(child);
    return found;
}

// The page as the tools page opens it, as a side sheet at its place, and
// its view model.
void openPage(test::UiHarness &ui, QQuickItem *&view, TunServiceViewModel *&vm)
{
    QVERIFY2(ui.showToolsAt(1000), qPrintable(ui.warningText()));
    QVERIFY(QMetaObject::invokeMethod(ui.find("toolsPage"), "openView",
                                      Q_ARG(QVariant, QStringLiteral("qrc:/Quorvel/Pages/Settings/TunServiceView.qml")),
                                      Q_ARG(QVariant, 480)));
    QTRY_VERIFY((view = ui.find("tunServiceView")) && view->isVisible());
    QTRY_COMPARE(view->mapToScene(QPointF(view->width(), 0)).x(), 1000.0);
    vm = view->findChild<TunServiceViewModel *>();
}

// Answers the removal's dialog with "Confirm".
void confirmRemoval(test::UiHarness &ui)
{
    QPointer<QObject> question;
    QTRY_VERIFY((question = ui.find<QObject>("messageDialog")) && question->property("opened").toBool());
    QQuickItem *confirm = ui.find("messageDialogConfirm");
    QVERIFY(confirm);
    click(ui, confirm);
    QTRY_VERIFY(!question || !question->property("visible").toBool());
}

// A helper whose status answers and action outcomes the test sets; an
// action waits for `release` when it is given one.
struct FakeHelper {
    QString status = QStringLiteral("unavailable");
    bool statusFails = false;
    std::optional<QString> failure;
    std::shared_ptr<OneShot> release;
    bool removes = true; // false: a removal finds nothing installed
    std::optional<QString> becomes; // the status an action leaves
    int queries = 0;
    int actions = 0;

    TunServiceViewModel::Actions actionsFor()
    {
        TunServiceViewModel::Actions a;
        a.queryStatus = [this] { return query(this); };
        a.registerHelper = [this] { return act(this); };
        a.openSettings = [this] { return act(this); };
        a.removeService = [this] { return remove(this); };
        return a;
    }
    static QCoro::Task<bool> remove(FakeHelper *h)
    {
        auto acting = act(h);
        co_await std::move(acting);
        co_return h->removes;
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
        if (h->becomes)
            h->status = *h->becomes;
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
        // What the TUN switch says in the same case.
        QTest::newRow("held by another user") << "in_use" << false << "macosTunHelperInUse";
        QTest::newRow("client runs as root") << "root_not_served" << false << "macosTunRootNotServed";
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
        QTRY_COMPARE(helper.actions, 1);
        // Checking the status runs beside the action and does not wait for it.
        helper.status = QStringLiteral("requires_approval");
        vm.refresh();
        QTRY_COMPARE(vm.statusText(), Messages::text("macosTunApprovalRequired"));
        QVERIFY(vm.busy());

        helper.status = QStringLiteral("enabled");
        helper.release->complete();
        QTRY_VERIFY(!vm.busy());
        QCOMPARE(vm.error(), QStringLiteral("could not install"));
        QCOMPARE(vm.outcome(), vm.error());
        QVERIFY(vm.outcomeFailed());
        QCOMPARE(vm.statusText(), Messages::text("macosTunReady")); // queried after the action
        QCOMPARE(helper.queries, 4); // on opening, by the repair before it registers, "Check status", after it

        // The next action clears the error as it starts.
        helper.release.reset();
        helper.failure.reset();
        vm.openSettings();
        QVERIFY(vm.error().isEmpty());
        QTRY_VERIFY(!vm.busy());
        QCOMPARE(helper.actions, 2);
        QCOMPARE(helper.queries, 5);
    }

    // "Install or repair" asks for the status first and says what it found:
    // a service already ready is not claimed installed. The registration
    // runs either way (the plug-in leaves a ready helper running).
    void repairSaysWhetherItInstalled_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("queryFails");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("from nothing") << "unavailable" << false << "macosTunInstalled";
        QTest::newRow("another build") << "version_mismatch" << false << "macosTunInstalled";
        QTest::newRow("already ready") << "enabled" << false << "macosTunAlreadyRunning";
        // Nothing known of the state: not claimed ready.
        QTest::newRow("query fails") << "enabled" << true << "macosTunInstalled";
    }
    void repairSaysWhetherItInstalled()
    {
        QFETCH(QString, before);
        QFETCH(bool, queryFails);
        QFETCH(QString, outcome);
        FakeHelper helper;
        helper.status = before;
        helper.statusFails = queryFails;
        helper.becomes = QStringLiteral("enabled");
        TunServiceViewModel vm;
        vm.attach(nullptr, helper.actionsFor());
        QTRY_COMPARE(helper.queries, 1);
        helper.release = std::make_shared<OneShot>();
        vm.repair();
        QTRY_COMPARE(helper.actions, 1);
        QCOMPARE(helper.queries, 2); // asked afresh, before the registration
        QVERIFY(vm.outcome().isEmpty());
        helper.release->complete();
        QTRY_VERIFY(!vm.busy());
        QCOMPARE(helper.actions, 1);
        QCOMPARE(helper.queries, 3);
        QVERIFY(vm.error().isEmpty());
        QCOMPARE(vm.outcome(), Messages::text(outcome));
        QVERIFY(!vm.outcomeFailed());
    }

    // "Install or repair" and "Remove service" through the program's own
    // plug-in: the page shows the message and, under it, the cause given (a
    // build without the installer, or what the installer said as it failed).
    void repairShowsTheCauseTheRegistrationGave_data()
    {
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QString>("installer"); // the installer's script; empty: none in the bundle
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("installed"); // a helper was installed before
        QTest::newRow("no installer") << false << QString() << "macosTunServiceUnavailable" << "helper_not_bundled"
                                      << "tunHelperNotBundled" << false;
        const QString failing = QStringLiteral("#!/bin/sh\necho 'the helper did not start' >&2\nexit 1\n");
        QTest::newRow("installer fails") << false << failing
                                         << "macosTunRegistrationFailed"
                                         << "helper_registration_failed; HelperInstaller:1"
                                         << "the helper did not start" << false;
        QTest::newRow("removal fails") << true << failing << "macosTunRemovalFailed"
                                       << "helper_unregister_failed; HelperInstaller:1" << "the helper did not start"
                                       << true;
        // Nothing to remove: done, the installer (failing here) never runs.
        QTest::newRow("nothing installed") << true << failing << QString() << QString() << QString() << false;
    }
    void repairShowsTheCauseTheRegistrationGave()
    {
        QFETCH(bool, remove);
        QFETCH(QString, installer);
        QFETCH(QString, key);
        QFETCH(QString, details);
        QFETCH(QString, cause);
        QFETCH(bool, installed);
        if (!installer.isEmpty() && ::geteuid() != 0)
            QSKIP("the installer runs through pkexec unless the test runs as root");
        QTemporaryDir dir;
        const HelperSettings settings = scratchHelperSettings(dir); // nothing listens on its socket
        if (installer.isEmpty())
            cause = Messages::format(cause, {scratchInstallerPath(settings)});
        else
            QVERIFY(writeScratchInstaller(settings, installer.toUtf8()));
        if (installed)
            QVERIFY(markScratchHelperInstalled(settings));
        registerQuorvelPlugin(ChannelRegistry::instance(), settings);

        TunServiceViewModel vm;
        vm.attach(nullptr); // the application's actions
        QTRY_VERIFY(!vm.status().isEmpty());
        remove ? vm.remove() : vm.repair();
        QTRY_VERIFY_WITH_TIMEOUT(!vm.busy(), 20000);
        if (key.isEmpty())
            QCOMPARE(vm.error(), QString());
        else
            QCOMPARE(vm.error(), Messages::text(key) + QStringLiteral(" (") + details + QStringLiteral(")\n") + cause);
        QCOMPARE(vm.statusText(), Messages::text("macosTunNeedsSetup"));
    }

    // Run as root, whom the helper never serves: the page says so, and only
    // the explicit "Install or repair" runs the installer.
    void rootClientRunsTheInstallerOnlyWhenAsked()
    {
        if (::geteuid() != 0)
            QSKIP("the installer runs through pkexec unless the test runs as root");
        QTemporaryDir dir;
        HelperSettings settings = scratchHelperSettings(dir);
        settings.rootClient = true;
        const QString ran = dir.filePath(QStringLiteral("installer-ran"));
        QVERIFY(writeScratchInstaller(settings, "#!/bin/sh\necho \"$1\" >> '" + QFile::encodeName(ran) + "'\n"));
        registerQuorvelPlugin(ChannelRegistry::instance(), settings);

        TunServiceViewModel vm;
        vm.attach(nullptr); // the application's actions
        QTRY_COMPARE(vm.statusText(), Messages::text("macosTunRootNotServed"));
        QVERIFY(!QFileInfo::exists(ran));
        vm.repair();
        QTRY_VERIFY_WITH_TIMEOUT(!vm.busy(), 20000);
        QCOMPARE(vm.error(), Messages::text("macosTunRootNotServed"));
        QCOMPARE(vm.statusText(), Messages::text("macosTunRootNotServed"));
        // The status line already says the refusal; under it, what was done.
        QCOMPARE(vm.outcome(), Messages::text("macosTunInstalled"));
        QVERIFY(!vm.outcomeFailed());
        QFile record(ran);
        QVERIFY(record.open(QIODevice::ReadOnly));
        QCOMPARE(record.readAll(), QByteArray("install\n"));
    }

    // The page as the tools page opens it, the program's own plug-in behind
    // it: after "Install or repair", or "Remove service" confirmed in its
    // dialog, the line under the status tells the outcome (a failure in the
    // error colour), and no text stands twice on the page.
    void pageTellsEachOutcomeOnce_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("rootClient");
        QTest::addColumn<bool>("installed"); // a helper was installed before
        QTest::addColumn<QString>("refuses"); // what the installer refuses to do ("install", "remove")
        QTest::addColumn<QString>("status"); // the status line's key afterwards
        QTest::addColumn<QString>("outcome"); // the start of the line under it; empty: none
        QTest::addColumn<bool>("failed");
        // Installed and started for the users it serves, though not for
        // this client: the refusal once, in the status line, and under it
        // what was done.
        QTest::newRow("repair as root") << "tunRepairButton" << true << false << "remove" << "macosTunRootNotServed"
                                        << Messages::text("macosTunInstalled") << false;
        QTest::newRow("repair as root fails") << "tunRepairButton" << true << false << "install"
                                              << "macosTunRootNotServed"
                                              << Messages::text("macosTunRegistrationFailed") << true;
        QTest::newRow("removal done") << "tunRemoveButton" << false << true << QString() << "macosTunNeedsSetup"
                                      << Messages::text("macosTunRemoved") << false;
        QTest::newRow("removal fails") << "tunRemoveButton" << false << true << "remove" << "macosTunNeedsSetup"
                                       << Messages::text("macosTunRemovalFailed") << true;
        // Nothing installed: nothing claimed removed.
        QTest::newRow("nothing to remove") << "tunRemoveButton" << false << false << "remove" << "macosTunNeedsSetup"
                                           << Messages::text("macosTunNothingToRemove") << false;
        QTest::newRow("nothing to remove as root") << "tunRemoveButton" << true << false << "remove"
                                                   << "macosTunRootNotServed"
                                                   << Messages::text("macosTunNothingToRemove") << false;
    }
    void pageTellsEachOutcomeOnce()
    {
        QFETCH(QString, button);
        QFETCH(bool, rootClient);
        QFETCH(bool, installed);
        QFETCH(QString, refuses);
        QFETCH(QString, status);
        QFETCH(QString, outcome);
        QFETCH(bool, failed);
        if (::geteuid() != 0)
            QSKIP("the installer runs through pkexec unless the test runs as root");
        QTemporaryDir dir;
        HelperSettings settings = scratchHelperSettings(dir);
        settings.rootClient = rootClient;
        // Installs (a root client's status stays what it was) and removes,
        // or refuses one of them.
        QVERIFY(writeScratchInstaller(settings, "#!/bin/sh\n[ \"$1\" = '" + refuses.toUtf8()
                                                    + "' ] && { echo 'not done' >&2; exit 1; }\nexit 0\n"));
        if (installed)
            QVERIFY(markScratchHelperInstalled(settings));
        registerQuorvelPlugin(ChannelRegistry::instance(), settings);
        const auto restore = qScopeGuard([] { registerQuorvelPlugin(ChannelRegistry::instance(), HelperSettings::fromEnvironment()); });

        test::UiHarness ui;
        QQuickItem *view = nullptr;
        TunServiceViewModel *vm = nullptr;
        openPage(ui, view, vm);
        QVERIFY(vm && !QTest::currentTestFailed());
        bool ran = false;
        connect(vm, &TunServiceViewModel::changed, vm, [&] { ran = ran || vm->busy(); });
        QQuickItem *statusLine = ui.find("tunStatusText");
        QQuickItem *outcomeLine = ui.find("tunOutcomeText");
        QVERIFY(statusLine && outcomeLine);
        QTRY_COMPARE(statusLine->property("text").toString(), Messages::text(rootClient ? "macosTunRootNotServed" : "macosTunNeedsSetup"));
        QVERIFY(!outcomeLine->isVisible());

        QQuickItem *action = ui.find(button);
        QVERIFY(action);
        QTRY_VERIFY(action->isEnabled());
        click(ui, action);
        if (button == u"tunRemoveButton")
            confirmRemoval(ui);
        QTRY_VERIFY_WITH_TIMEOUT(ran && !vm->busy(), 20000);
        QVERIFY(action->isEnabled());
        QCOMPARE(statusLine->property("text").toString(), Messages::text(status));
        QCOMPARE(outcomeLine->isVisible(), !outcome.isEmpty());
        if (!outcome.isEmpty()) {
            QVERIFY2(outcomeLine->property("text").toString().startsWith(outcome),
                     qPrintable(outcomeLine->property("text").toString()));
            QVERIFY(!outcomeLine->property("text").toString().contains(statusLine->property("text").toString()));
            auto *theme = ui.engine.singletonInstance<ThemeModel *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
            QCOMPARE(outcomeLine->property("color").value<QColor>() == theme->error(), failed);
        }
        // Every text on the page once.
        QStringList texts;
        for (QQuickItem *label : labelsIn(view))
            texts << label->property("text").toString();
        QCOMPARE(texts.removeDuplicates(), qsizetype(0));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // What each action did is said under the status line, on the page, and
    // goes when the next one starts, "Check status" included; a failure's
    // text stays until the next action.
    void pageSaysWhatTheActionDidUntilTheNextStarts()
    {
        test::UiHarness ui;
        QQuickItem *view = nullptr;
        TunServiceViewModel *vm = nullptr;
        openPage(ui, view, vm);
        QVERIFY(vm && !QTest::currentTestFailed());
        QTRY_VERIFY(!vm->status().isEmpty()); // the program's own answer, before the test's helper takes over
        FakeHelper helper;
        helper.status = QStringLiteral("unavailable");
        vm->attach(nullptr, helper.actionsFor());
        QQuickItem *statusLine = ui.find("tunStatusText");
        QQuickItem *outcomeLine = ui.find("tunOutcomeText");
        QVERIFY(statusLine && outcomeLine);
        QTRY_COMPARE(helper.queries, 1);
        const auto press = [&](const char *name) {
            QQuickItem *button = ui.find(name);
            QTRY_VERIFY(button && button->isEnabled());
            click(ui, button);
            if (qstrcmp(name, "tunRemoveButton") == 0)
                confirmRemoval(ui);
        };
        const auto shows = [&](const char *statusKey, const QString &outcome) {
            QTRY_VERIFY(!vm->busy());
            QTRY_COMPARE(statusLine->property("text").toString(), Messages::text(statusKey));
            QTRY_COMPARE(outcomeLine->isVisible(), !outcome.isEmpty());
            if (!outcome.isEmpty())
                QCOMPARE(outcomeLine->property("text").toString(), outcome);
        };

        // Installed from nothing; over a ready service, found so.
        helper.becomes = QStringLiteral("enabled");
        press("tunRepairButton");
        shows("macosTunReady", Messages::text("macosTunInstalled"));
        press("tunRefreshButton");
        shows("macosTunReady", QString());
        press("tunRepairButton");
        shows("macosTunReady", Messages::text("macosTunAlreadyRunning"));

        helper.becomes.reset();
        helper.status = QStringLiteral("unavailable");
        press("tunRemoveButton");
        shows("macosTunNeedsSetup", Messages::text("macosTunRemoved"));
        helper.removes = false;
        press("tunRemoveButton");
        shows("macosTunNeedsSetup", Messages::text("macosTunNothingToRemove"));
        press("tunRefreshButton");
        shows("macosTunNeedsSetup", QString());

        // A failure is not news of what was done: it stays beside a fresh status.
        helper.failure = QStringLiteral("could not install");
        press("tunRepairButton");
        shows("macosTunNeedsSetup", QStringLiteral("could not install"));
        press("tunRefreshButton");
        QTRY_COMPARE(helper.queries, 12);
        shows("macosTunNeedsSetup", QStringLiteral("could not install"));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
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

QV_TEST_MAIN(TestTunService)
#include "tst_tun_service.moc"
