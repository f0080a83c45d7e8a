// The set-up and core actions against the real stand-in core: starting and
// stopping the proxy with its run time and traffic, the skip of an unchanged
// configuration, TUN failures, and start/stop/restart never overlapping.
// (The debounced settings push is exercised through the sync watcher.)
#include "setup_test_support.h"
#include "refused_folder.h"

#include "app/state/db_providers.h"
#include "app/state/profile_selectors.h"
#include "core/helper_registration.h"
#include "model/messages.h"

#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::test;

class TestSetupAction : public QObject {
    Q_OBJECT
private slots:
    void startShowsRunTimeAndTrafficThenStopResets()
    {
        AppFixture f({}, false); // the core as our own child process
        QVERIFY(f.connect());
        QCOMPARE(f.c().read(state::coreStatusProvider), CoreStatus::connected);

        runTask(f.setup->setRunning(true), 20s);
        QVERIFY(f.c().read(state::isStartProvider));
        QVERIFY(f.setup->hasTicker());
        QVERIFY(QFile::exists(f.core.home.filePath("home/config.yaml")));

        const QByteArray body(3 * 1024 * 1024, 'x');
        HttpTestServer origin([&](const HttpTestRequest &) { return HttpTestReply::ok(body); });
        QVERIFY(origin.start());
        QVERIFY(downloadThroughProxy(f.mixedPort(), origin.url("/big")) > body.size());

        // The ticker brings the run time and the core's counters.
        QTRY_VERIFY_WITH_TIMEOUT(f.c().read(state::totalTrafficProvider).down.toDouble() >= body.size(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(f.c().read(state::runTimeProvider).value_or(0) >= 1000, 5000);
        QVERIFY(f.c().read(state::trafficsProvider)->size() >= 1);

        const qint64 ipChecks = f.c().read(state::checkIpNumProvider);
        runTask(f.setup->setRunning(false), 10s);
        QVERIFY(!f.c().read(state::isStartProvider));
        QVERIFY(!f.setup->hasTicker());
        QCOMPARE(f.c().read(state::totalTrafficProvider), Traffic{});
        QVERIFY(f.c().read(state::trafficsProvider)->isEmpty());
        QCOMPARE(f.c().read(state::checkIpNumProvider), ipChecks + 1);
        // The listeners are closed.
        QCOMPARE(downloadThroughProxy(f.mixedPort(), origin.url("/big"), 2s), qint64(-1));
    }

    void unchangedConfigurationIsNotReappliedUnlessForced()
    {
        AppFixture f;
        QVERIFY(f.connect());
        runTask(f.setup->applyProfile(), 10s);
        QCOMPARE(f.sent("setupConfig"), 1);
        QVERIFY(f.global.lastConfigDigest.has_value());

        runTask(f.setup->applyProfile(), 10s); // same digest
        QCOMPARE(f.sent("setupConfig"), 1);
        runTask(f.setup->applyProfile({}, true), 10s); // forced
        QCOMPARE(f.sent("setupConfig"), 2);

        f.setup->changeMode(Mode::global); // a new configuration
        runTask(f.setup->applyProfile(), 10s);
        QCOMPARE(f.sent("setupConfig"), 3);

        // Before start-up has finished a start does nothing.
        f.c().set(state::initProvider, false);
        runTask(f.setup->setRunning(true), 10s);
        QCOMPARE(f.sent("setupConfig"), 3);
        QVERIFY(!f.c().read(state::isStartProvider));
        QVERIFY(f.dialogs->tips.isEmpty());
    }

    // A settings push leaves the core running the configuration a set-up
    // would build now: the apply after the next frame sends nothing, and a
    // real change after it is sent once.
    void applyAfterASettingsPushSendsNothing()
    {
        AppFixture f;
        QVERIFY(f.connect());
        QVERIFY(runTask(f.setup->applyProfile(), 10s).isSuccess());
        QCOMPARE(f.sent("setupConfig"), 1);
        f.c().updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
            p.logLevel = LogLevel::debug;
            return p;
        });
        const Result<void> pushed = runTask(f.setup->updateConfig(f.c().read(state::updateParamsProvider)), 20s);
        QVERIFY2(pushed.isSuccess(), qPrintable(pushed.message));
        QCOMPARE(f.sent("updateConfig"), 1);
        QVERIFY(f.global.lastConfigDigest.has_value());

        // The same configuration: the pass after the frame, and the same
        // pass awaited here.
        f.setup->applyProfileAfterFrame();
        QVERIFY(runTask(f.setup->applyProfile(), 10s).isSuccess());
        QCOMPARE(f.sent("setupConfig"), 1);
        // A new one is sent once, the unchanged pass before it having sent
        // nothing.
        f.setup->changeMode(Mode::global);
        f.setup->applyProfileAfterFrame();
        QTRY_COMPARE_WITH_TIMEOUT(f.sent("setupConfig"), 2, 10000);
        QVERIFY(runTask(f.setup->applyProfile(), 10s).isSuccess());
        QCOMPARE(f.sent("setupConfig"), 2);
        QVERIFY(f.dialogs->tips.isEmpty());

        // Two passes of one new configuration, both past their check while
        // another holds the lock (a rewrite after a settings push): the core
        // is given it once.
        f.setup->changeMode(Mode::direct);
        std::optional<AsyncLock::Guard> held(runTask(f.managed.lock().acquire()));
        auto first = f.setup->applyProfile();
        auto second = f.setup->applyProfile();
        QTRY_COMPARE_WITH_TIMEOUT(f.managed.lock().waiting(), std::size_t(2), 10000);
        held.reset();
        QVERIFY(runTask(std::move(first), 10s).isSuccess());
        QVERIFY(runTask(std::move(second), 10s).isSuccess());
        QCOMPARE(f.sent("setupConfig"), 3);
    }

    void tunStartFailureSwitchesTunOff()
    {
        AppFixture f; // the helper reports "enabled"
        QVERIFY(f.connect());
        f.c().updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
            p.tun.enable = true;
            return p;
        });
        // The failure is the caller's to show; the action shows nothing.
        QCOMPARE(runTask(f.setup->setRunning(true), 20s).message, Messages::text("desktopTunStartFailed"));
        QVERIFY(f.dialogs->tips.isEmpty());
        QVERIFY(!f.c().read(state::patchClashConfigProvider).tun.enable);
        QVERIFY(!f.c().read(state::realTunEnableProvider));
        QVERIFY(!f.c().read(state::isStartProvider));
        QVERIFY(!f.global.lastConfigDigest);
        QCOMPARE(f.sent("startListener"), 0);

        // The next start runs without TUN.
        QVERIFY(runTask(f.setup->setRunning(true), 20s).isSuccess());
        QVERIFY(f.c().read(state::isStartProvider));
    }

    // A refused listener start names TUN by the setting as it stands when
    // the refusal comes, not as it stood when the start was asked.
    void refusedListenerReadsTunAfterTheAnswer_data()
    {
        QTest::addColumn<bool>("tunBefore");
        QTest::addColumn<bool>("tunAfter");
        QTest::addColumn<QString>("message");
        QTest::newRow("switched on meanwhile") << false << true << "desktopTunStartFailed";
        QTest::newRow("switched off meanwhile") << true << false << "desktopCoreResponseFailed";
    }
    void refusedListenerReadsTunAfterTheAnswer()
    {
        QFETCH(bool, tunBefore);
        QFETCH(bool, tunAfter);
        QFETCH(QString, message);
        AppFixture f;
        // Connected but not initialised: the core answers the listener
        // start with false.
        QVERIFY(runTask(f.coreAction->connectCore(), 20s).isSuccess());
        const auto setTun = [&f](bool on) {
            f.c().updateIfChanged(state::patchClashConfigProvider, [on](PatchClashConfig p) {
                p.tun.enable = on;
                return p;
            });
        };
        setTun(tunBefore);
        auto starting = f.setup->startListening(); // the request is out, its answer not yet in
        QCOMPARE(f.sent("startListener"), 1);
        setTun(tunAfter);
        QCOMPARE(runTask(std::move(starting), 10s).message, Messages::text(message));
        // Either way the listeners are cleaned up and TUN is off.
        QVERIFY(!f.c().read(state::patchClashConfigProvider).tun.enable);
        QVERIFY(!f.setup->hasTicker());
    }

    void unavailableHelperStartsWithoutTun()
    {
        AppFixture f({}, false); // today's plug-in: no helper
        QVERIFY(f.connect());
        f.c().updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
            p.tun.enable = true;
            return p;
        });
        const Result<void> started = runTask(f.setup->setRunning(true), 20s);
        QVERIFY2(started.isSuccess(), qPrintable(started.message));
        QVERIFY(f.c().read(state::isStartProvider));
        QVERIFY(!f.c().read(state::patchClashConfigProvider).tun.enable);
        QVERIFY(!f.c().read(state::realTunEnableProvider));
        // Not a failure of the start, but the user learns why TUN is off: in
        // a dialog, with the details the message asks to send on below it.
        QVERIFY(f.dialogs->tips.isEmpty());
        QCOMPARE(f.dialogs->dialogs.size(), 1);
        const QString shown = f.dialogs->dialogs.first();
        QVERIFY2(shown.startsWith(Messages::text("tip") + u'|' + Messages::text("macosTunServiceUnavailable") + u' '),
                 qPrintable(shown));
        QVERIFY2(shown.contains(u'\n') && !shown.endsWith(u'\n'), qPrintable(shown));
    }

    void startStopAndRestartNeverOverlap()
    {
        AppFixture f; // not connected yet
        f.c().set(state::initProvider, true);
        auto collect = [](QCoro::Task<Result<void>> t, int &done) -> QCoro::Task<> {
            const Result<void> r = co_await std::move(t);
            if (r.isSuccess())
                ++done;
        };
        int done = 0;
        bool restarted = true;
        auto ensure = [](CoreAction &a, bool &out, int &d) -> QCoro::Task<> {
            auto t = a.ensureConnected();
            const Result<bool> r = co_await std::move(t);
            out = r.data.value_or(true);
            if (r.isSuccess())
                ++d;
        };
        // The start button twice, a check of the connection and a stop, all
        // before the first start has got anywhere.
        auto a = collect(f.setup->setRunning(true), done);
        auto b = collect(f.setup->setRunning(true), done);
        auto c = ensure(*f.coreAction, restarted, done);
        auto d = collect(f.setup->setRunning(false), done);
        QTRY_COMPARE_WITH_TIMEOUT(done, 4, 30000);

        // One core, one start (which restarted the core and started the
        // proxy), then the stop; the connection check found the core up.
        QCOMPARE(int(f.core.relayPlugin->calls.count("tunStartCore")), 1);
        QCOMPARE(f.sentOf({"setupConfig", "startListener", "stopListener"}),
                 (QStringList{"setupConfig", "startListener", "stopListener"}));
        QVERIFY(!restarted);
        QCOMPARE(f.coreAction->gate().bodiesRun(LifecycleGate::Op::start), 1);
        QVERIFY(!f.c().read(state::isStartProvider));
        QVERIFY(f.dialogs->tips.isEmpty());

        // A restart while running carries the proxy over to the new core.
        runTask(f.setup->setRunning(true), 20s);
        int restarts = 0;
        auto r1 = collect(f.coreAction->restart(), restarts);
        auto r2 = collect(f.coreAction->restart(), restarts);
        QTRY_COMPARE_WITH_TIMEOUT(restarts, 2, 30000);
        QCOMPARE(int(f.core.relayPlugin->calls.count("tunStartCore")), 2);
        QVERIFY(f.c().read(state::isStartProvider));
        QCOMPARE(f.c().read(state::coreStatusProvider), CoreStatus::connected);
    }

    // A URL profile whose file went missing is downloaded again before the
    // set-up; when that fails the pass answers the failure (never throws) and
    // a later start works once the file can be had.
    void missingProfileFileIsDownloadedAgain()
    {
        AppFixture f;
        QVERIFY(f.connect());
        f.c().updateIfChanged(state::profilesProvider, [](std::vector<Profile> all) {
            all[0].url = QStringLiteral("http://127.0.0.1:9/one.yaml");
            return all;
        });
        const QString file = f.core.home.filePath("home/profiles/1.yaml");
        QVERIFY(QFile::remove(file));

        const Result<void> failed = runTask(f.setup->setRunning(true), 20s);
        QCOMPARE(failed.message, QStringLiteral("no download here"));
        QCOMPARE(f.fetchedIds, QList<qint64>{1});
        QCOMPARE(f.sent("setupConfig"), 0); // the core never saw a missing file
        QVERIFY(!f.c().read(state::isStartProvider));

        Profile downloaded = *f.c().read(state::currentProfileProvider);
        downloaded.label = QStringLiteral("downloaded");
        f.fetched = downloaded;
        QVERIFY(runTask(f.setup->setRunning(true), 20s).isSuccess());
        QVERIFY(f.c().read(state::isStartProvider));
        QCOMPARE(f.putProfiles.size(), size_t(1));
        QCOMPARE(f.putProfiles.front().label, QStringLiteral("downloaded"));
    }

    // A configuration the core refuses while the proxy runs stops the proxy
    // everywhere: the window, the run time and the core's listeners agree.
    // No groups fetch follows it, so the groups count as settled.
    void refusedConfigurationStopsTheRunningProxy()
    {
        AppFixture f({}, false);
        QVERIFY(f.connect());
        QVERIFY(runTask(f.setup->setRunning(true), 20s).isSuccess());
        QVERIFY(!f.c().read(state::groupsSettledProvider)); // the fetch here is a stand-in
        HttpTestServer origin([](const HttpTestRequest &) { return HttpTestReply::ok("hello"); });
        QVERIFY(origin.start());
        QVERIFY(downloadThroughProxy(f.mixedPort(), origin.url("/")) > 0);

        f.writeProfile(1, "mode: rule\nproxies: []\nrules:\n  - MATCH,Auto\n");
        const Result<void> applied = runTask(f.setup->applyProfile({}, true), 20s);
        QVERIFY(!applied.isSuccess());
        QVERIFY2(applied.message.contains("Auto"), qPrintable(applied.message));
        QVERIFY(!f.c().read(state::isStartProvider));
        QVERIFY(!f.setup->hasTicker());
        QVERIFY(!f.global.lastConfigDigest);
        QVERIFY(f.c().read(state::groupsSettledProvider));
        QCOMPARE(downloadThroughProxy(f.mixedPort(), origin.url("/"), 2s), qint64(-1));

        // Once the profile is mended, a start runs it.
        f.writeProfile(1, kDirectProfile);
        QVERIFY(runTask(f.setup->setRunning(true), 20s).isSuccess());
        QVERIFY(downloadThroughProxy(f.mixedPort(), origin.url("/")) > 0);
    }

    // A configuration that cannot be written never reaches the core: the
    // running proxy goes on carrying traffic with the one it has, and the
    // failure names the file.
    void unwrittenConfigurationKeepsTheRunningProxy()
    {
        AppFixture f({}, false);
        QVERIFY(f.connect());
        QVERIFY(runTask(f.setup->setRunning(true), 20s).isSuccess());
        HttpTestServer origin([](const HttpTestRequest &) { return HttpTestReply::ok("hello"); });
        QVERIFY(origin.start());
        QVERIFY(downloadThroughProxy(f.mixedPort(), origin.url("/")) > 0);
        f.writeProfile(1, QByteArray(kDirectProfile) + "# changed\n");
        test::RefusedFolder refused(f.core.home.filePath("home"));
        if (!refused.refused())
            QSKIP("this file system refuses no writes here (no immutable flag, and root ignores the mode)");
        const Result<void> applied = runTask(f.setup->applyProfile({}, true), 20s);
        QVERIFY(!applied.isSuccess());
        QVERIFY2(applied.message.contains(QStringLiteral("config.yaml")), qPrintable(applied.message));
        QVERIFY(f.c().read(state::isStartProvider));
        QVERIFY(f.setup->hasTicker());
        QVERIFY(downloadThroughProxy(f.mixedPort(), origin.url("/")) > 0);

        refused.lift();
        QVERIFY(runTask(f.setup->applyProfile({}, true), 20s).isSuccess());
        QVERIFY(downloadThroughProxy(f.mixedPort(), origin.url("/")) > 0);
    }

    // The custom override's stored groups reach the core as it reads them
    // (no database fields, no empty keys); a rule left naming a group that
    // the custom groups replaced is named before the core is asked.
    void customGroupsAreWrittenAsTheCoreReadsThem()
    {
        auto stored = std::make_shared<SetupState>();
        SetupActionHooks hooks;
        hooks.setupState = [stored](qint64 id) {
            return [](std::shared_ptr<SetupState> state, qint64 profileId) -> QCoro::Task<SetupState> {
                SetupState copy = *state;
                copy.profileId = profileId;
                co_return copy;
            }(stored, id);
        };
        AppFixture f({}, true, hooks);
        f.writeProfile(1, "mode: rule\nproxies: []\nproxy-groups:\n  - name: Auto\n    type: select\n"
                          "    proxies: [DIRECT]\nrules:\n  - DOMAIN,a.example,Auto\n  - MATCH,DIRECT\n");
        QVERIFY(f.connect());
        ProxyGroup mine; // as the database hands it over
        mine.profileId = 1;
        mine.id = 42;
        mine.order = QStringLiteral("a0");
        mine.name = QStringLiteral("Mine");
        mine.proxies = std::vector<QString>{QStringLiteral("DIRECT")};
        stored->overwriteType = OverwriteType::custom;
        stored->proxyGroups = {mine};
        stored->rules = {parseRuleLine(QStringLiteral("DOMAIN,a.example,Mine"), 1),
                         parseRuleLine(QStringLiteral("MATCH,Mine"), 2)};
        const Result<void> applied = runTask(f.setup->applyProfile({}, true), 20s);
        QVERIFY2(applied.isSuccess(), qPrintable(applied.message));
        QFile config(f.core.home.filePath("home/config.yaml"));
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(config.readAll());
        QVERIFY2(!text.contains(QStringLiteral("null")), qPrintable(text));
        for (const char *key : {"profileId:", " id:", "order:", "Auto"})
            QVERIFY2(!text.contains(QLatin1String(key)), key);
        QVERIFY(text.contains(QStringLiteral("- name: Mine")));

        // Only the groups are custom: the profile's rule still names Auto.
        stored->rules.clear();
        const int sent = f.sent("setupConfig");
        const Result<void> refused = runTask(f.setup->applyProfile({}, true), 20s);
        QCOMPARE(refused.message, Messages::format("ruleTargetMissing", {"DOMAIN,a.example,Auto", "Auto"}));
        QCOMPARE(f.sent("setupConfig"), sent);
    }

    // A port changed by the settings push is what config.yaml says too.
    void changedPortIsWrittenToTheRunningConfiguration()
    {
        AppFixture f({}, false);
        QVERIFY(f.connect());
        QVERIFY(runTask(f.setup->setRunning(true), 20s).isSuccess());
        // Kept as the program keeps it (its settings document watches it).
        auto kept = f.c().listen(state::patchClashConfigProvider, [](const PatchClashConfig &) {});
        const qint64 port = freeLoopbackPort();
        f.c().updateIfChanged(state::patchClashConfigProvider, [port](PatchClashConfig p) {
            p.mixedPort = port;
            return p;
        });
        const Result<void> pushed = runTask(f.setup->updateConfig(f.c().read(state::updateParamsProvider)), 20s);
        QVERIFY2(pushed.isSuccess(), qPrintable(pushed.message));

        HttpTestServer origin([](const HttpTestRequest &) { return HttpTestReply::ok("hello"); });
        QVERIFY(origin.start());
        QVERIFY(downloadThroughProxy(quint16(port), origin.url("/")) > 0);
        QFile config(f.core.home.filePath("home/config.yaml"));
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QByteArray text = config.readAll();
        QVERIFY2(text.contains("mixed-port: " + QByteArray::number(port) + "\n"), text.constData());
    }

    // The settings push rewrites config.yaml after waiting for the profile's
    // state; a switch to another profile whose set-up writes the file
    // meanwhile leaves the file and its digest to that set-up.
    void rewriteAfterAProfileSwitchLeavesTheNewConfiguration()
    {
        struct Held {
            std::shared_ptr<OneShot> gate;
            bool reached = false;
        };
        auto held = std::make_shared<Held>();
        SetupActionHooks hooks;
        hooks.setupState = [held](qint64 id) {
            return [](std::shared_ptr<Held> h, qint64 profileId) -> QCoro::Task<SetupState> {
                if (profileId == 1 && h->gate) {
                    h->reached = true;
                    auto waiting = OneShot::wait(h->gate);
                    co_await std::move(waiting);
                }
                SetupState state;
                state.profileId = profileId;
                co_return state;
            }(held, id);
        };
        AppFixture f({}, false, hooks);
        f.writeProfile(2, "mode: rule\nproxies: []\nrules:\n  - DOMAIN,two.example,DIRECT\n  - MATCH,DIRECT\n");
        QVERIFY(f.connect());
        QVERIFY(runTask(f.setup->setRunning(true), 20s).isSuccess());
        auto kept = f.c().listen(state::patchClashConfigProvider, [](const PatchClashConfig &) {});

        held->gate = std::make_shared<OneShot>();
        f.c().updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
            p.logLevel = LogLevel::debug;
            return p;
        });
        auto pushing = f.setup->updateConfig(f.c().read(state::updateParamsProvider));
        QTRY_VERIFY_WITH_TIMEOUT(held->reached, 10000);
        f.c().set(state::currentProfileIdProvider, std::optional<qint64>(2));
        QVERIFY(runTask(f.setup->applyProfile({}, true), 20s).isSuccess());
        const std::optional<QString> digest = f.global.lastConfigDigest;
        QVERIFY(digest);
        const auto configText = [&f] {
            QFile config(f.core.home.filePath("home/config.yaml"));
            return config.open(QIODevice::ReadOnly) ? config.readAll() : QByteArray();
        };
        QVERIFY(configText().contains("two.example"));

        held->gate->complete();
        QVERIFY(runTask(std::move(pushing), 20s).isSuccess());
        QVERIFY(configText().contains("two.example"));
        QCOMPARE(f.global.lastConfigDigest, digest);
    }

    void globalModeMakesGlobalTheCurrentGroup()
    {
        AppFixture f;
        f.setup->changeMode(Mode::rule);
        QVERIFY(f.currentGroupNames.isEmpty());
        f.setup->changeMode(Mode::global);
        QCOMPARE(f.currentGroupNames, QStringList{"GLOBAL"});
        QCOMPARE(f.c().read(state::patchClashConfigProvider).mode, Mode::global);
    }

    // The settings the builder reads reach config.yaml: "system://" joins the
    // nameservers while "append system DNS" is on.
    void appendSystemDnsReachesTheConfiguration()
    {
        AppFixture f;
        QVERIFY(f.connect());
        f.c().updateIfChanged(state::networkSettingProvider, [](NetworkProps p) {
            p.appendSystemDns = true;
            return p;
        });
        QVERIFY(runTask(f.setup->applyProfile(), 10s).isSuccess());
        QFile config(f.core.home.filePath("home/config.yaml"));
        QVERIFY(config.open(QIODevice::ReadOnly));
        QVERIFY2(config.readAll().contains("system://"), "system:// is not among the nameservers");
    }

    // The account's profile is current while nobody is signed in, whether
    // its record is gone or still listed (in memory or in the database):
    // Connect answers why nothing runs and the core is given nothing: the
    // account's profile while signed out, or no profile chosen at all (as
    // after signing out, with the account's profile still listed).
    void accountProfileWhileSignedOutStartsNothing_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<QString>("said");
        const QString signIn = QStringLiteral("quorvelNoAccountProfile");
        QTest::newRow("no record") << QString() << true << signIn;
        QTest::newRow("listed") << QStringLiteral("listed") << true << signIn;
        QTest::newRow("stored") << QStringLiteral("stored") << true << signIn;
        QTest::newRow("listed, none chosen") << QStringLiteral("listed") << false << QStringLiteral("noCurrentProfile");
    }

    void accountProfileWhileSignedOutStartsNothing()
    {
        QFETCH(QString, record);
        QFETCH(bool, chosen);
        const std::optional<qint64> current = chosen ? std::optional<qint64>(kManagedProfileId) : std::nullopt;
        QFETCH(QString, said);
        AppFixture f;
        QTemporaryDir dir;
        std::unique_ptr<AppDatabase> db;
        std::unique_ptr<state::DbProviders> providers;
        Profile managed;
        managed.id = kManagedProfileId;
        managed.label = QStringLiteral("account");
        if (record == u"listed") {
            f.c().updateIfChanged(state::profilesProvider, [managed](std::vector<Profile> all) {
                all.push_back(managed);
                return all;
            });
        } else if (record == u"stored") {
            db = std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("database.sqlite")));
            for (const Profile &p : f.c().read(state::profilesProvider))
                runTask(db->profiles().put(p));
            runTask(db->profiles().put(managed));
            providers = std::make_unique<state::DbProviders>(f.c(), *db);
            f.c().setService<state::DbProviders>(providers.get());
            QTRY_COMPARE(f.c().read(state::profilesProvider).size(), size_t(3));
        }
        QVERIFY(f.connect());
        f.c().set(state::currentProfileIdProvider, current);
        QVERIFY(f.c().read(state::quorvelAuthActionProvider).phase != QuorvelAuthPhase::signedIn);

        const Result<void> started = runTask(f.setup->setRunning(true), 20s);
        QCOMPARE(started.message, Messages::text(said));
        QCOMPARE(f.sent("setupConfig"), 0);
        QCOMPARE(f.sent("startListener"), 0);
        QVERIFY(!f.c().read(state::isStartProvider));
        QVERIFY(!f.setup->hasTicker());
        QVERIFY(!QFile::exists(f.core.home.filePath("home/config.yaml")));
        QCOMPARE(f.c().read(state::currentProfileIdProvider), current);
        f.c().setService<state::DbProviders>(nullptr);
    }

    void missingCollaboratorFailsWhenBuilt_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"fetchProfile", "putProfile", "updateGroups", "updateCurrentGroupName", "managedProfiles"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void missingCollaboratorFailsWhenBuilt()
    {
        QFETCH(QString, name);
        AppFixture f;
        SetupCollaborators required = f.collaborators();
        if (name == u"fetchProfile")
            required.fetchProfile = {};
        else if (name == u"putProfile")
            required.putProfile = {};
        else if (name == u"updateGroups")
            required.updateGroups = {};
        else if (name == u"updateCurrentGroupName")
            required.updateCurrentGroupName = {};
        else
            required.managedProfiles = nullptr;
        try {
            SetupAction action(f.c(), f.global, *f.coreAction, std::move(required));
            QFAIL("built without a required collaborator");
        } catch (const AppError &e) {
            QCOMPARE(e.code(), QStringLiteral("missing_collaborator"));
            QVERIFY2(QString::fromUtf8(e.what()).contains(name), e.what());
        }
    }

    // The preview (and the profile editors) show what the profile and the
    // stored settings build: TUN as the user set it (off here), not as it
    // runs now (on). (The stand-in core has no TUN, so a stored "on" would
    // not stay: the set-up switches it off when the core refuses it.)
    void previewUsesTheStoredTunSwitch()
    {
        AppFixture f;
        QTemporaryDir dir;
        AppDatabase db(dir.filePath(QStringLiteral("database.sqlite")));
        Profile p;
        p.id = 1;
        p.label = QStringLiteral("P1");
        runTask(db.profiles().put(p));
        state::DbProviders providers(f.c(), db);
        f.c().setService<state::DbProviders>(&providers);
        QTRY_COMPARE(f.c().read(state::profilesProvider).size(), size_t(1));
        QVERIFY(f.connect());
        QVERIFY(!f.c().read(state::patchClashConfigProvider).tun.enable);
        f.c().set(state::realTunEnableProvider, true);
        QStringList tips;
        const QString text = runTask(
            state::applySetupState(f.c(), f.setup->configBuild(), 1, [&tips](const QString &t) { tips << t; }), 10s);
        QVERIFY2(tips.isEmpty(), qPrintable(tips.join(u'\n')));
        const qsizetype tun = text.indexOf(QStringLiteral("\ntun:\n"));
        QVERIFY2(tun >= 0, qPrintable(text));
        const qsizetype enable = text.indexOf(QStringLiteral("enable: "), tun);
        QVERIFY(enable > tun);
        QCOMPARE(text.mid(enable, text.indexOf(u'\n', enable) - enable), QStringLiteral("enable: false"));
        f.c().setService<state::DbProviders>(nullptr);
    }
};

QV_TEST_GUILESS_MAIN(TestSetupAction)
#include "tst_setup_action.moc"
