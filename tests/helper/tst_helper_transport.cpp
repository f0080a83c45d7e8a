// The core under the privileged helper, end to end: our plug-in on its
// channel talks to the real helper (root) over its socket, the helper runs
// the stand-in core from a signed bundle, and the transport and the set-up
// action work through it as they would on a user's machine. Also the
// plug-in's registration: install, status and removal of the helper.
#include "helper_test_support.h"
#include "program_under_test.h"
#include "scratch_helper.h"
#include "setup_test_support.h"

#include "app/watchers/core_sync_watcher.h"
#include "core/helper_registration.h"
#include "model/messages.h"
#include "platform/quorvel_plugin.h"

#include <QDirIterator>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;
using Request = qv::helperwire::Request;

namespace {
HelperSettings settingsFor(const TestBundle &bundle, const QString &installDir = {})
{
    HelperSettings s;
    s.socketPath = bundle.socketPath();
    s.bundlePath = bundle.app;
    s.installDir = installDir;
    s.unitDir = installDir + QStringLiteral("/units");
    s.useSystemd = false;
    s.expectedBuild = QStringLiteral("7");
    // We run as root, which the helper never serves: connect as nobody.
    s.connector = [](const QString &path) { return connectAs(path); };
    return s;
}

QVariant invoke(ChannelRegistry &registry, const QString &method, const QVariant &args = {})
{
    return runTask(registry.invoke(QString::fromLatin1(kAppleChannel), method, args), 60s);
}

// The helper running from a signed bundle, and a core layer whose plug-in
// reaches it.
struct HelperCore {
    HelperCore() : signed_(bundle.sign()), helper(bundle), listening(helper.waitListening())
    {
        registerQuorvelPlugin(f.registry, settingsFor(bundle));
    }
    [[nodiscard]] bool ready() const { return signed_ && listening; }
    DesktopCoreTransport &transport() { return f.facade->transport(); }
    TestBundle bundle;
    bool signed_;
    RunningHelper helper;
    bool listening;
    CoreFixture f;
};
// A user's own copy of the program over its own temporary root, with auto-run
// on profile 1 (everything DIRECT), reaching the helper of `bundle`.
struct UserProgram {
    UserProgram(uid_t uid, const TestBundle &bundle, bool tun) : port(freeLoopbackPort()), program(root.path())
    {
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        addDirectProfile(root.path());
        QJsonObject config = settingsWithProfileOne({{QStringLiteral("autoRun"), true}});
        config.insert(QStringLiteral("patchClashConfig"),
                      QJsonObject{{QStringLiteral("mixed-port"), port},
                                  {QStringLiteral("tun"), QJsonObject{{QStringLiteral("enable"), tun}}}});
        writePreferences(root.path(), config);
        writeNetsetupServices(root.path(), {QJsonObject{{QStringLiteral("name"), QStringLiteral("Wi-Fi")},
                                                        {QStringLiteral("device"), QStringLiteral("en0")},
                                                        {QStringLiteral("enabled"), true}}});
        const QString runtime = root.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        // Everything of the root is the user's, as a home is.
        QDirIterator files(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext())
            owned = ::lchown(QFile::encodeName(files.next()).constData(), uid, gid_t(uid)) == 0 && owned;
        owned = ::chown(QFile::encodeName(root.path()).constData(), uid, gid_t(uid)) == 0 && owned;
        program.setEnvironmentValue(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        program.setEnvironmentValue(QStringLiteral("QUORVEL_HELPER_SOCKET"), bundle.socketPath());
        program.setEnvironmentValue(QStringLiteral("QUORVEL_HELPER_BUILD"), QStringLiteral("7"));
        program.runAs(uid, gid_t(uid));
    }
    // True once the running proxy carries a request to `url` and back.
    bool carries(const QUrl &url) { return fetchThroughProxy(port, url).endsWith("through the core"); }

    QTemporaryDir root;
    int port;
    bool owned = true;
    ProgramRun program;
};
} // namespace

class TestHelperTransport : public QObject {
    Q_OBJECT
private slots:
    void coreRunsUnderTheHelper()
    {
        HelperCore h;
        QVERIFY(h.ready());
        auto &transport = h.transport();
        CoreFixture &f = h.f;
        RunningHelper &helper = h.helper;

        QCOMPARE(runTask(transport.queryTunStatus(), 20s), QStringLiteral("enabled"));
        runTask(transport.transportStart(), 30s);
        QVERIFY(!transport.hasProcess()); // no child of ours: the helper runs it
        QVERIFY(transport.ipc().helperMode() && transport.ipc().isConnected());
        QCOMPARE(helper.stagingDirectories().size(), 1);
        const auto answer = runTask(transport.coreInvoke(ActionMethod::getIsInit, nullptr, 10s), 20s);
        QVERIFY(answer.has_value());
        QCOMPARE(answer->method, ActionMethod::getIsInit);
        // A message above the frame limit is refused before it is sent; the
        // connection and its core stay.
        try {
            invoke(f.registry, QStringLiteral("tunSendCore"), QByteArray(16 * 1024 * 1024 + 1, 'x'));
            QFAIL("the oversized send was not refused");
        } catch (const ChannelError &e) {
            QCOMPARE(e.code(), QStringLiteral("core_unavailable"));
        }
        QVERIFY(runTask(transport.coreInvoke(ActionMethod::getIsInit, nullptr, 10s), 20s).has_value());
        // The program's own request of that size fails without waiting for
        // its time limit (a time-out has no answer at all).
        const auto refused = runTask(
            transport.coreInvoke(ActionMethod::validateConfig, std::string(16 * 1024 * 1024 + 64, 'x'), 60s), 20s);
        QVERIFY(refused.has_value());
        QCOMPARE(refused->code, ResultType::error);
        QCOMPARE(refused->data, Json(Messages::text(QStringLiteral("desktopCoreResponseFailed")).toStdString()));
        QVERIFY(runTask(transport.coreInvoke(ActionMethod::getIsInit, nullptr, 10s), 20s).has_value());
        QCOMPARE(f.listener.crashes.size(), size_t(0));

        QVERIFY(runTask(transport.transportStop(), 20s));
        QVERIFY(!transport.ipc().isConnected());
        QTRY_VERIFY(helper.stagingDirectories().isEmpty());
        QTRY_COMPARE(f.listener.crashes.size(), size_t(1)); // the disconnected frame, as from any helper

        // A second start through the same connection runs a new core.
        runTask(transport.transportStart(), 30s);
        QVERIFY(runTask(transport.coreInvoke(ActionMethod::getIsInit, nullptr, 10s), 20s).has_value());
        QVERIFY(runTask(transport.transportShutdown(), 20s));
        QTRY_VERIFY(helper.stagingDirectories().isEmpty());
    }

    void twoUsersRunTheirProxiesAtOnce()
    {
        // Two users' programs (not root, umask 077) against one helper. The
        // first user's core runs under the helper as the core's own user and
        // reads the configuration the program wrote. The helper's one core
        // is then held: the second user's program runs its own core, and,
        // asking for TUN, is told that another user holds the helper and
        // runs without TUN. Both carry traffic at once.
        TestBundle bundle;
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle);
        QVERIFY(helper.waitListening());
        HttpTestServer server([](const HttpTestRequest &) { return HttpTestReply::ok("through the core"); });
        QVERIFY(server.start());

        UserProgram first(kNobody, bundle, /*tun=*/false);
        QVERIFY(first.owned);
        QVERIFY(first.program.start());
        QTRY_VERIFY2_WITH_TIMEOUT(first.carries(server.url()), first.program.output().constData(), 40000);
        QCOMPARE(helper.stagingDirectories().size(), 1);
        const QFileInfo config(helper.coreHome + QStringLiteral("/65534/config.yaml"));
        QVERIFY(config.isFile());
        QCOMPARE(config.ownerId(), kNobody);

        constexpr uid_t kSecondUser = 24400;
        UserProgram second(kSecondUser, bundle, /*tun=*/true);
        QVERIFY(second.owned);
        QVERIFY(second.program.start());
        QTRY_VERIFY2_WITH_TIMEOUT(second.carries(server.url()), second.program.output().constData(), 40000);
        QVERIFY2(second.program.output().contains("TUN switched off: " + Messages::text(QStringLiteral("macosTunHelperInUse")).toUtf8()),
                 second.program.output().constData());
        QVERIFY(!QFileInfo::exists(helper.coreHome + QStringLiteral("/24400")));
        QCOMPARE(helper.stagingDirectories().size(), 1);
        QVERIFY(first.carries(server.url()));
        QVERIFY(second.carries(server.url()));

        QVERIFY(second.program.quit());
        QVERIFY(first.program.quit());
        QTRY_VERIFY(helper.stagingDirectories().isEmpty());
    }

    void rootProgramIsToldAndLeavesTheHelperAlone()
    {
        // A user's program holds the helper's core. A program run as root
        // (which the helper never serves) asks for TUN: it is told so in the
        // user's words and runs without TUN; it installs nothing (which
        // would stop the helper under the user's core), and the user's
        // proxy goes on.
        TestBundle bundle;
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle);
        QVERIFY(helper.waitListening());
        HttpTestServer server([](const HttpTestRequest &) { return HttpTestReply::ok("through the core"); });
        QVERIFY(server.start());
        UserProgram user(kNobody, bundle, /*tun=*/false);
        QVERIFY(user.owned);
        QVERIFY(user.program.start());
        QTRY_VERIFY2_WITH_TIMEOUT(user.carries(server.url()), user.program.output().constData(), 40000);

        // The root program's copy of the application carries an installer
        // that only notes that it ran.
        QTemporaryDir scratch;
        const HelperSettings installed = scratchHelperSettings(scratch);
        const QString ran = scratch.filePath(QStringLiteral("installer-ran"));
        QVERIFY(writeScratchInstaller(installed, "#!/bin/sh\necho \"$@\" > '" + QFile::encodeName(ran) + "'\n"));
        UserProgram root(0, bundle, /*tun=*/true);
        root.program.setEnvironmentValue(QStringLiteral("QUORVEL_HELPER_BUNDLE"), installed.bundlePath);
        root.program.setEnvironmentValue(QStringLiteral("QUORVEL_HELPER_INSTALL_DIR"), installed.installDir);
        root.program.setEnvironmentValue(QStringLiteral("QUORVEL_HELPER_UNIT_DIR"), installed.unitDir);
        root.program.setEnvironmentValue(QStringLiteral("QUORVEL_HELPER_SYSTEMD"), QStringLiteral("0"));
        QVERIFY(root.program.start());
        QTRY_VERIFY2_WITH_TIMEOUT(root.carries(server.url()), root.program.output().constData(), 40000);
        QTRY_VERIFY2(root.program.output().contains(
                         "TUN switched off: " + Messages::text(QStringLiteral("macosTunRootNotServed")).toUtf8()),
                     root.program.output().constData());
        QVERIFY2(!QFileInfo::exists(ran), fileText(ran).constData());
        QVERIFY(user.carries(server.url()));
        QCOMPARE(helper.stagingDirectories().size(), 1);

        QVERIFY(root.program.quit());
        QVERIFY(user.program.quit());
        QVERIFY(!QFileInfo::exists(ran));
    }

    void heldHelperIsReportedAndNeedsNoRepair()
    {
        // Another connection owns the helper's core: the status says so
        // (the TUN service page shows it as the switch does), nothing is
        // registered or installed for it, and the owner's core runs on.
        TestBundle bundle;
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle);
        QVERIFY(helper.waitListening());
        auto owner = std::make_unique<Client>(helper.socket);
        QCOMPARE(owner->call(Request::startCore, "7"), QByteArray(""));
        ChannelRegistry registry;
        registerQuorvelPlugin(registry, settingsFor(bundle)); // its bundle has no installer
        TunHelperClient client(registry);
        QCOMPARE(runTask(client.tunStatus(), 20s), QStringLiteral("in_use"));
        QCOMPARE(runTask(client.authorizeCore(), 20s), AuthorizeCode::none);
        try {
            runTask(client.registerHelper(), 60s);
            QFAIL("the registration passed");
        } catch (const HelperRegistrationError &e) {
            QCOMPARE(e.text(), Messages::text(QStringLiteral("macosTunHelperInUse")));
        }
        QCOMPARE(owner->call(Request::sendCore, R"({"method":"getIsInit","data":null,"id":"getIsInit#1"})"),
                 QByteArray(""));
        QCOMPARE(owner->stopped, 0);
        QCOMPARE(helper.stagingDirectories().size(), 1);

        owner.reset(); // the owner goes: the helper is free for us
        QTRY_COMPARE_WITH_TIMEOUT(runTask(client.tunStatus(), 20s), QStringLiteral("enabled"), 10000);
    }

    void clientFilesReachTheConfinedCore()
    {
        // Under the helper the core may use only its confined home: the
        // client initialises it there, hands it copies of its own files to
        // read, and deletes its own files itself.
        HelperCore h;
        QVERIFY(h.ready());
        auto &transport = h.transport();
        CoreFixture &f = h.f;
        runTask(transport.transportStart(), 30s);
        const QString confined = QString::fromUtf8(h.helper.probeAnswer().split('\0').last());
        QCOMPARE(transport.helperCoreHome(), confined);
        QCOMPARE(transport.coreHomeDir(), confined);
        QVERIFY(runTask(f.facade->coreInit(1), 20s));

        const QString own = f.home.filePath(QStringLiteral("home/profiles/5.yaml"));
        QVERIFY(QDir().mkpath(QFileInfo(own).absolutePath()));
        {
            QFile file(own);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mixed-port: 7899\nproxies: []\n");
        }
        QCOMPARE(runTask(f.facade->coreValidateConfig(own), 20s), QString());
        QCOMPARE(runTask(f.facade->getProfileConfig(5), 20s).value("mixed-port", 0), 7899);
        QCOMPARE(QDir(confined).entryList({QStringLiteral("temp*")}, QDir::Files), QStringList()); // copies gone
        QCOMPARE(runTask(f.facade->coreDeleteFile(own), 20s), QString());
        QVERIFY(!QFileInfo::exists(own));
        QVERIFY(runTask(transport.transportShutdown(), 20s));
    }

    void helperRefusalFailsTheStart()
    {
        // A helper of another build refuses; the channel call fails with its code.
        TestBundle bundle;
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle);
        QVERIFY(helper.waitListening());
        ChannelRegistry registry;
        HelperSettings settings = settingsFor(bundle);
        settings.expectedBuild = QStringLiteral("8");
        registerQuorvelPlugin(registry, settings);
        QCOMPARE(invoke(registry, QStringLiteral("tunStatus")).toString(), QStringLiteral("version_mismatch"));
        try {
            invoke(registry, QStringLiteral("tunStartCore"));
            QFAIL("the start did not fail");
        } catch (const ChannelError &e) {
            QCOMPARE(e.code(), QStringLiteral("helper_version_mismatch"));
        }
        try {
            invoke(registry, QStringLiteral("tunSendCore"), QByteArray("{}"));
            QFAIL("the send did not fail");
        } catch (const ChannelError &e) {
            QCOMPARE(e.code(), QStringLiteral("core_unavailable"));
        }
        QVERIFY(invoke(registry, QStringLiteral("tunStopCore")).isNull()); // harmless
    }

    void tunStartFailureSwitchesTunOff()
    {
        TestBundle bundle;
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle);
        QVERIFY(helper.waitListening());
        AppFixture f({}, false);
        registerQuorvelPlugin(f.core.registry, settingsFor(bundle));
        QVERIFY(f.connect());
        QVERIFY(!f.core.facade->transport().hasProcess());
        f.c().updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
            p.tun.enable = true;
            return p;
        });
        // The stand-in core answers "tun_start_failed": TUN goes off with the message.
        QCOMPARE(runTask(f.setup->setRunning(true), 30s).message, Messages::text("desktopTunStartFailed"));
        QVERIFY(!f.c().read(state::patchClashConfigProvider).tun.enable);
        QVERIFY(!f.c().read(state::realTunEnableProvider));
        QVERIFY(!f.c().read(state::isStartProvider));
        // The next start runs without TUN, still under the helper.
        QVERIFY(runTask(f.setup->setRunning(true), 30s).isSuccess());
        QVERIFY(f.c().read(state::isStartProvider));
        QVERIFY(!f.core.facade->transport().hasProcess());
        QCOMPARE(helper.stagingDirectories().size(), 1);
    }

    void helperStoppedUnderTheProxyIsShown()
    {
        // The helper stops under a running proxy (as an installer run by
        // someone else stops it): the proxy stops, and the user is told in
        // their own words rather than left with a bare "Disconnected".
        TestBundle bundle;
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle);
        QVERIFY(helper.waitListening());
        AppFixture f({}, false);
        registerQuorvelPlugin(f.core.registry, settingsFor(bundle));
        QVERIFY(f.connect());
        QVERIFY(!f.core.facade->transport().hasProcess()); // the helper runs the core
        CoreSyncWatcherState watcher(f.c(), f.global, *f.core.facade, *f.setup, f.core.hub);
        QVERIFY(runTask(f.setup->setRunning(true), 30s).isSuccess());
        QVERIFY(f.dialogs->tips.isEmpty());

        helper.process.terminate();
        QVERIFY(helper.process.waitForFinished(10000));
        QTRY_COMPARE_WITH_TIMEOUT(f.c().read(state::coreStatusProvider), CoreStatus::disconnected, 10000);
        QTRY_COMPARE(f.dialogs->tips, QStringList{Messages::text(QStringLiteral("coreStoppedUnexpectedly"))});
        QVERIFY(!f.c().read(state::isStartProvider));
    }

    void registrationInstallsAndRemoves()
    {
        TestBundle bundle;
        QDir().mkpath(bundle.app + QStringLiteral("/Contents/Resources"));
        const QString installer = bundle.app + QStringLiteral("/Contents/Resources/tun-helper-install");
        QVERIFY(QFile::copy(qEnvironmentVariable("QUORVEL_HELPER_INSTALLER"), installer));
        QVERIFY(bundle.sign());
        QTemporaryDir install;
        ::chmod(QFile::encodeName(install.path()).constData(), 0755);
        ChannelRegistry registry;
        registerQuorvelPlugin(registry, settingsFor(bundle, install.path()));
        TunHelperClient client(registry);

        QCOMPARE(runTask(client.tunStatus(), 20s), QStringLiteral("unavailable"));
        QCOMPARE(runTask(client.authorizeCore(), 60s), AuthorizeCode::success);
        QCOMPARE(runTask(client.tunStatus(), 20s), QStringLiteral("enabled"));
        QVERIFY(QFileInfo(install.filePath(QStringLiteral("Quorvel.app/Contents/Library/LaunchServices/"
                                                            "com.quorvel.client.tun-helper")))
                    .isExecutable());
        QCOMPARE(runTask(client.authorizeCore(), 60s), AuthorizeCode::none);
        // "Install or repair" over the ready helper leaves it running: the
        // installer, which would stop it and start another, does not run.
        const auto startedPid = [&] {
            QFile pid(install.filePath(QStringLiteral("com.quorvel.client.tun-helper.pid")));
            return pid.open(QIODevice::ReadOnly) ? pid.readAll() : QByteArray();
        };
        const QByteArray running = startedPid();
        QVERIFY(!running.isEmpty());
        runTask(client.registerHelper(), 60s);
        QCOMPARE(startedPid(), running);
        QCOMPARE(runTask(client.tunStatus(), 20s), QStringLiteral("enabled"));

        runTask(client.unregisterHelper(), 60s);
        QCOMPARE(runTask(client.tunStatus(), 20s), QStringLiteral("unavailable"));
        QVERIFY(!QFileInfo::exists(bundle.socketPath()));
        QVERIFY(!QFileInfo::exists(install.filePath(QStringLiteral("Quorvel.app"))));
    }

    void registrationOutcomes()
    {
        // A build without the helper has nothing to register: the service is
        // unavailable. An installer that fails reports its exit code.
        TestBundle bundle;
        QVERIFY(bundle.sign());
        QTemporaryDir install;
        ChannelRegistry registry;
        registerQuorvelPlugin(registry, settingsFor(bundle, install.path()));
        TunHelperClient client(registry);
        try {
            runTask(client.registerHelper(), 60s);
            QFAIL("the registration did not fail");
        } catch (const HelperRegistrationError &e) {
            QVERIFY2(e.key() == QStringLiteral("macosTunServiceUnavailable"), qPrintable(e.text()));
        }

        QDir().mkpath(bundle.app + QStringLiteral("/Contents/Resources"));
        QVERIFY(QFile::copy(qEnvironmentVariable("QUORVEL_HELPER_INSTALLER"),
                            bundle.app + QStringLiteral("/Contents/Resources/tun-helper-install")));
        QVERIFY(QFile::remove(bundle.helperPath())); // nothing to start
        try {
            runTask(client.registerHelper(), 60s);
            QFAIL("the registration did not fail");
        } catch (const HelperRegistrationError &e) {
            QCOMPARE(e.key(), QStringLiteral("macosTunRegistrationFailed"));
            QVERIFY2(e.text().endsWith(QStringLiteral(" (helper_registration_failed; HelperInstaller:1)")),
                     qPrintable(e.text()));
        }
    }
};

QV_TEST_GUILESS_MAIN(TestHelperTransport)
#include "tst_helper_transport.moc"
