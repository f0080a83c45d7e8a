// The start-up after the first frame: the order of its steps, what decides
// between starting the proxy and only applying the profile, the managed
// profile vanishing during the restore, and the disclaimer.
#include "app/startup/app_controller.h"
#include "app/state/app_state_providers.h"
#include "app/state/settings_providers.h"

#include "coro_test.h"
#include "model/one_shot.h"

#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::test;
using namespace qv::state;

namespace {
class AnsweringDialogs : public DialogPresenter {
public:
    std::optional<bool> answer;
    int shown = 0;
    QStringList tips;
    void showTipMessage(const QString &text) override { tips << text; }
    QCoro::Task<std::optional<bool>> showMessageDialog(QString, QString, bool) override
    {
        ++shown;
        std::optional<bool> a = answer;
        co_return a;
    }
    QCoro::Task<std::optional<QString>> showOptionsDialog(QStringList, QString current) override { co_return current; }
};

struct Fixture {
    GlobalState global;
    std::shared_ptr<AnsweringDialogs> dialogs = std::make_shared<AnsweringDialogs>();
    QStringList calls;
    std::function<void()> onRestoreManaged;

    explicit Fixture(Config config)
    {
        global.initApp(14, config);
        global.setDialogs(dialogs);
    }
    state::Container &c() { return global.container(); }

    AppControllerHooks::Step step(const QString &name)
    {
        return [this, name]() -> QCoro::Task<> {
            calls << name;
            co_return;
        };
    }

    AppControllerHooks hooks()
    {
        AppControllerHooks h;
        h.installErrorHandler = [this](auto) { calls << QStringLiteral("errorHandler"); };
        h.updateTray = step(QStringLiteral("tray"));
        h.autoUpdateProfiles = step(QStringLiteral("autoUpdate"));
        h.setLaunchAtLogin = [this](bool on) { calls << QStringLiteral("launchAtLogin=%1").arg(on); };
        h.showWindow = [this] { calls << QStringLiteral("show"); };
        h.hideWindow = [this] { calls << QStringLiteral("hide"); };
        h.checkPreferencesCache = step(QStringLiteral("prefsCheck"));
        h.restoreSession = step(QStringLiteral("session"));
        h.restoreManagedProfile = [this]() -> QCoro::Task<> {
            calls << QStringLiteral("managed");
            if (onRestoreManaged)
                onRestoreManaged();
            co_return;
        };
        h.connectCore = [this]() -> QCoro::Task<Result<void>> {
            calls << QStringLiteral("connect");
            co_return Result<void>::error("no core"); // shown, and init follows anyway
        };
        h.initCore = step(QStringLiteral("initCore"));
        h.setRunning = [this](bool start, bool afterRestart) -> QCoro::Task<Result<void>> {
            calls << QStringLiteral("setRunning=%1,%2").arg(start).arg(afterRestart);
            co_return Result<void>::success();
        };
        h.applyProfile = [this](bool force) -> QCoro::Task<Result<void>> {
            calls << QStringLiteral("apply=%1").arg(force);
            co_return Result<void>::success();
        };
        h.closeConnections = step(QStringLiteral("closeConnections"));
        h.backgroundSync = [this](bool force) { calls << QStringLiteral("sync=%1").arg(force); };
        h.refreshPermissions = [this] { calls << QStringLiteral("permissions"); };
        h.exit = step(QStringLiteral("exit"));
        return h;
    }
};

Config configWith(bool silent, bool autoRun, bool accepted = true)
{
    Config config;
    config.appSettingProps.silentLaunch = silent;
    config.appSettingProps.autoRun = autoRun;
    config.appSettingProps.disclaimerAccepted = accepted;
    return config;
}
} // namespace

class TestAppController : public QObject {
    Q_OBJECT
private slots:
    void stepOrder_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("autoRun");
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("proxy");
        QTest::newRow("shown, applied only") << false << false << "show" << "apply=1";
        QTest::newRow("silent, still connects and starts") << true << true << "hide" << "setRunning=1,1";
    }
    void stepOrder()
    {
        QFETCH(bool, silent);
        QFETCH(bool, autoRun);
        QFETCH(QString, window);
        QFETCH(QString, proxy);
        Fixture f(configWith(silent, autoRun));
        AppController controller(f.c(), f.global, f.hooks());
        runTask(controller.init(), 5s);
        const QStringList expected{QStringLiteral("errorHandler"), QStringLiteral("tray"), QStringLiteral("autoUpdate"),
                                   QStringLiteral("launchAtLogin=0"), window, QStringLiteral("prefsCheck"),
                                   QStringLiteral("session"), QStringLiteral("managed"), QStringLiteral("connect"),
                                   QStringLiteral("initCore"), proxy, QStringLiteral("sync=1"),
                                   QStringLiteral("permissions")};
        QCOMPARE(f.calls, expected);
        // Start-up is the top of the core's connection: it shows the failure.
        QCOMPARE(f.dialogs->tips, QStringList{"no core"});
        QVERIFY(f.c().read(initProvider));
        QVERIFY(f.global.appInitDone());

        // Once per process.
        f.calls.clear();
        runTask(controller.init(), 5s);
        QVERIFY(f.calls.isEmpty());
    }

    void runningProxyRestartsWhateverAutoRun()
    {
        Fixture f(configWith(false, false));
        f.c().set(runTimeProvider, std::optional<qint64>(1000));
        AppController controller(f.c(), f.global, f.hooks());
        runTask(controller.initStatus(), 5s);
        QCOMPARE(f.calls, QStringList{QStringLiteral("setRunning=1,1")});

        f.calls.clear();
        f.global.initStatusPending = false;
        runTask(controller.initStatus(), 5s);
        QVERIFY(f.calls.isEmpty());
    }

    void managedProfileGoneStopsProxy()
    {
        Config config = configWith(false, true);
        config.currentProfileId = -1;
        Fixture f(config);
        Group group;
        group.name = QStringLiteral("GLOBAL");
        f.c().set(groupsProvider, std::vector<Group>{group});
        f.onRestoreManaged = [&f] { f.c().set(currentProfileIdProvider, std::optional<qint64>()); };
        AppController controller(f.c(), f.global, f.hooks());
        runTask(controller.init(), 5s);
        const qsizetype at = f.calls.indexOf(QStringLiteral("initCore"));
        QCOMPARE(f.calls.mid(at + 1, 2), (QStringList{QStringLiteral("setRunning=0,0"), QStringLiteral("closeConnections")}));
        QVERIFY(!f.calls.contains(QStringLiteral("apply=1")));
        QVERIFY(f.c().read(groupsProvider).empty());
        QVERIFY(f.c().read(initProvider));
    }

    void disclaimer_data()
    {
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::addColumn<bool>("exits");
        QTest::newRow("agree") << std::optional<bool>(true) << false;
        QTest::newRow("exit") << std::optional<bool>(false) << true;
        QTest::newRow("no answer") << std::optional<bool>() << true;
    }
    void disclaimer()
    {
        QFETCH(std::optional<bool>, answer);
        QFETCH(bool, exits);
        Fixture f(configWith(false, false, false));
        f.dialogs->answer = answer;
        AppController controller(f.c(), f.global, f.hooks());
        runTask(controller.init(), 5s);
        QCOMPARE(f.dialogs->shown, 1);
        QCOMPARE(f.c().read(appSettingProvider).disclaimerAccepted, !exits);
        // The exit sequence ends start-up: nothing after it starts (a core
        // started now would be destroyed running as the process ends).
        if (exits)
            QCOMPARE(f.calls.mid(f.calls.indexOf(QStringLiteral("prefsCheck"))),
                     (QStringList{QStringLiteral("prefsCheck"), QStringLiteral("exit")}));
        else
            QVERIFY(!f.calls.contains(QStringLiteral("exit")) && f.calls.contains(QStringLiteral("connect")));
        QCOMPARE(f.c().read(initProvider), !exits);

        // Accepted once: never asked again.
        if (!exits) {
            AppController later(f.c(), f.global, f.hooks());
            runTask(later.checkDisclaimer(), 5s);
            QCOMPARE(f.dialogs->shown, 1);
        }
    }

    // A settings check that ran the exit sequence (the user set the damaged
    // store aside) ends start-up there too: no question, no core.
    void exitFromTheSettingsCheckEndsStartUp()
    {
        Fixture f(configWith(false, true, false));
        bool exited = false;
        AppControllerHooks h = f.hooks();
        h.checkPreferencesCache = [&f, &exited]() -> QCoro::Task<> {
            f.calls << QStringLiteral("prefsCheck");
            exited = true;
            co_return;
        };
        h.exited = [&exited] { return exited; };
        AppController controller(f.c(), f.global, h);
        runTask(controller.init(), 5s);
        QCOMPARE(f.calls.last(), QStringLiteral("prefsCheck"));
        QCOMPARE(f.dialogs->shown, 0);
        QVERIFY(!f.c().read(initProvider));
    }

    // The steps after the window's wait for its first frame: the frame does
    // not share the processor with the core's start or the proxy's set-up,
    // and they still all run, in their order, once it is drawn.
    void laterStepsWaitForTheFirstFrame()
    {
        Fixture f(configWith(false, true));
        auto onScreen = std::make_shared<OneShot>();
        AppControllerHooks h = f.hooks();
        h.windowOnScreen = [&f, onScreen]() -> QCoro::Task<> {
            f.calls << QStringLiteral("onScreen");
            auto waiting = OneShot::wait(onScreen);
            co_await std::move(waiting);
        };
        AppController controller(f.c(), f.global, h);
        auto starting = controller.init();
        QCoreApplication::processEvents();
        const QStringList beforeFrame{QStringLiteral("errorHandler"), QStringLiteral("tray"),
                                      QStringLiteral("autoUpdate"), QStringLiteral("launchAtLogin=0"),
                                      QStringLiteral("show"), QStringLiteral("onScreen")};
        QCOMPARE(f.calls, beforeFrame);
        QVERIFY(!f.c().read(initProvider));
        onScreen->complete();
        runTask(std::move(starting), 5s);
        QCOMPARE(f.calls.mid(beforeFrame.size()),
                 (QStringList{QStringLiteral("prefsCheck"), QStringLiteral("session"),
                              QStringLiteral("managed"), QStringLiteral("connect"), QStringLiteral("initCore"),
                              QStringLiteral("setRunning=1,1"), QStringLiteral("sync=1"),
                              QStringLiteral("permissions")}));
        QVERIFY(f.c().read(initProvider));
        QVERIFY(f.global.appInitDone());
    }

    // The question waits until the window is on the screen, so its dialog
    // does not hold back the first frame of a first start.
    void disclaimerWaitsForTheWindow()
    {
        Fixture f(configWith(false, false, false));
        f.dialogs->answer = true;
        auto onScreen = std::make_shared<OneShot>();
        AppControllerHooks h = f.hooks();
        h.windowOnScreen = [onScreen]() -> QCoro::Task<> {
            auto waiting = OneShot::wait(onScreen);
            co_await std::move(waiting);
        };
        AppController controller(f.c(), f.global, h);
        auto asking = controller.checkDisclaimer();
        QCoreApplication::processEvents();
        QCOMPARE(f.dialogs->shown, 0);
        onScreen->complete();
        runTask(std::move(asking), 5s);
        QCOMPARE(f.dialogs->shown, 1);
        QVERIFY(f.c().read(appSettingProvider).disclaimerAccepted);
    }
};

QV_TEST_GUILESS_MAIN(TestAppController)
#include "tst_app_controller.moc"
