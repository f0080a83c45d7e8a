// The program's own objects (AppRuntime, as main() builds them) with the
// stand-in network programs, over a home the user's system keeps read-only
// for a while: the system proxy follows the port the core listens on.
#include "app/actions/setup_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "app/startup/runtime_areas.h"
#include "app/state/settings_providers.h"
#include "desktop/window_manager.h"
#include "platform/channels.h"
#include "runner/plugins.h"
#include "storage/app_database.h"
#include "ui/controls/context.h"
#include "ui/pages/settings/core_settings_view_model.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/util_jobs.h"

#include "../app/recording_dialogs.h"
#include "coro_test.h"
#include "program_under_test.h"
#include "refused_folder.h"
#include "runtime_options.h"

#include <QApplication>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include "test_main.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

QTemporaryDir &refusedRoot()
{
    static QTemporaryDir dir;
    return dir;
}

QString refusedHome() { return programHomeUnder(refusedRoot().path()); }

void useRefusedRoot() { useProgramDirectoriesUnder(refusedRoot().path()); }

} // namespace

class TestRuntimeRefusedHome : public QObject {
    Q_OBJECT
    QWindow m_window;
    WindowManager m_windowManager{&m_window};
    std::unique_ptr<AppRuntime> m_runtime;
    std::shared_ptr<RecordingDialogs> m_dialogs = std::make_shared<RecordingDialogs>();

    state::Container &c() { return GlobalState::instance().container(); }

private slots:
    void initTestCase()
    {
        const QString root = refusedRoot().path();
        // A port of its own: other programs on this machine may hold the default.
        QJsonObject settings = settingsWithProfileOne();
        settings.insert(QStringLiteral("patchClashConfig"), QJsonObject{{QStringLiteral("mixed-port"), freePort()}});
        writePreferences(root, settings);
        writeFileUnder(refusedHome() + QStringLiteral("/profiles/1.yaml"),
                       "mode: rule\nproxies: []\nrules:\n  - MATCH,DIRECT\n");
        Profile profile;
        profile.id = 1;
        profile.label = QStringLiteral("local");
        storeProfile(root, profile);
        // The stand-in network programs beside the program, as a setting.
        QSettings programs(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvel"),
                           QStringLiteral("system-programs"));
        const QDir bin(qEnvironmentVariable("QUORVEL_BIN_DIR"));
        programs.setValue(QStringLiteral("networksetup"), bin.filePath(QStringLiteral("networksetup")));
        programs.setValue(QStringLiteral("route"), bin.filePath(QStringLiteral("route")));
        programs.sync();

        m_runtime = std::make_unique<AppRuntime>(programRuntimeOptions(&m_windowManager, m_dialogs));
        const AppEntryResult entry = runTask(m_runtime->start(), 30s);
        QVERIFY2(entry.ok, qPrintable(entry.error + u' ' + entry.trace));
        runTask(m_runtime->runController(), 60s);
        QVERIFY(c().read(state::coreStatusProvider) == CoreStatus::connected);
    }

    void cleanupTestCase()
    {
        m_runtime.reset();
        AppDatabase::installInstance(nullptr);
    }

    // The home refuses writes while the user moves the running proxy's
    // mixed port: the core moves (a core setting keeps the user's choice)
    // and the system proxy moves with it, although the record of the user's
    // own proxy settings cannot take the new port yet. Once the home takes
    // writes again, the next change brings the record up to date.
    void systemProxyFollowsAPortTheHomeRefuses()
    {
        UiContext context(c(), GlobalState::instance(), m_runtime.get());
        CoreSettingsViewModel basic;
        basic.attach(&context);
        SetupAction *setup = m_runtime->coreArea()->setup.get();
        QVERIFY(runTask(setup->setRunning(true), 30s).isSuccess());
        const auto stop = qScopeGuard([setup] { runTask(setup->setRunning(false), 30s); });
        const QStringList ports = basic.portTexts();
        const int before = ports.at(0).toInt();
        QTRY_VERIFY_WITH_TIMEOUT(webProxyAt(refusedRoot().path(), before), 20000);
        const auto submit = [&basic, ports](int port) {
            QStringList texts = ports;
            texts[0] = QString::number(port);
            return basic.submitPorts(texts);
        };
        const auto listening = [](int port) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, quint16(port));
            return socket.waitForConnected(1000);
        };
        const auto recordedPort = [] {
            QFile file(refusedHome() + QStringLiteral("/system_proxy.json"));
            return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object().value("port").toInt()
                                                  : -1;
        };
        QCOMPARE(recordedPort(), before);
        const int moved = freePort();

        test::RefusedFolder refused(refusedHome());
        if (!refused.refused())
            QSKIP("this file system refuses no writes here (no immutable flag, and root ignores the mode)");
        const auto back = qScopeGuard([&] {
            refused.lift();
            submit(before);
        });
        QVERIFY(submit(moved));
        QTRY_VERIFY_WITH_TIMEOUT(listening(moved), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(webProxyAt(refusedRoot().path(), moved), 20000);
        QCOMPARE(recordedPort(), before);

        refused.lift();
        QVERIFY(submit(before));
        QTRY_VERIFY_WITH_TIMEOUT(listening(before), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(webProxyAt(refusedRoot().path(), before), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(recordedPort(), before, 20000);
        QVERIFY(submit(moved));
        QTRY_COMPARE_WITH_TIMEOUT(recordedPort(), moved, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(webProxyAt(refusedRoot().path(), moved), 20000);
    }

    // Another program holds the port the user moves the running proxy to,
    // and the home refuses writes. The system proxy never points at that
    // port, the settings keep the port the core listens on, and the user
    // reads one notice: which port is taken (no "could not be saved"
    // for a change that was not kept). The system proxy and the settings
    // hold the same when the setting changes past the dialog's check and
    // the core refuses it.
    void aTakenPortLeavesTheSystemProxyOnTheLiveOne()
    {
        UiContext context(c(), GlobalState::instance(), m_runtime.get());
        CoreSettingsViewModel basic;
        basic.attach(&context);
        SetupAction *setup = m_runtime->coreArea()->setup.get();
        QVERIFY(runTask(setup->setRunning(true), 30s).isSuccess());
        const auto stop = qScopeGuard([setup] { runTask(setup->setRunning(false), 30s); });
        const QStringList ports = basic.portTexts();
        const int live = ports.at(0).toInt();
        QTRY_VERIFY_WITH_TIMEOUT(webProxyAt(refusedRoot().path(), live), 20000);
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost));
        const int taken = other.serverPort();
        const QString busy = msg::portInUse(QString::number(taken));
        const QString notSaved = Messages::text(QStringLiteral("settingsNotSaved"));
        const auto mixedPort = [this] { return c().read(state::patchClashConfigProvider).mixedPort; };
        const auto pointedAtTaken = [taken] {
            for (const QString &line : commandLines(refusedRoot().path()))
                if (line.contains(QStringLiteral("-setwebproxy")) && line.endsWith(u' ' + QString::number(taken)))
                    return true;
            return false;
        };
        const auto settled = [] {
            return !Debouncer::instance().isPending(FunctionTag::savePreferences)
                   && !Debouncer::instance().isPending(FunctionTag::updateConfig);
        };

        test::RefusedFolder refused(refusedHome());
        if (!refused.refused())
            QSKIP("this file system refuses no writes here (no immutable flag, and root ignores the mode)");
        m_dialogs->tips.clear();

        // Through the ports dialog: refused at once, nothing written.
        QStringList texts = ports;
        texts[0] = QString::number(taken);
        QVERIFY(basic.submitPorts(texts));
        QCOMPARE(m_dialogs->tips, QStringList{busy});
        QCOMPARE(mixedPort(), qint64(live));
        QVERIFY(settled());

        // Past the dialog (the port taken after its check): the core refuses
        // it and the settings go back. The save of the refused port may be
        // named before the core answers; the taken port is the last word,
        // never followed by a refused save.
        m_dialogs->tips.clear();
        c().updateIfChanged(state::patchClashConfigProvider, [taken](PatchClashConfig p) {
            p.mixedPort = taken;
            return p;
        });
        QTRY_VERIFY_WITH_TIMEOUT(m_dialogs->tips.contains(busy), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(mixedPort(), qint64(live), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 20000);
        QCOMPARE(m_dialogs->tips.count(busy), 1);
        QCOMPARE(m_dialogs->tips.last(), busy);
        QVERIFY(m_dialogs->tips.count(notSaved) <= 1);
        QVERIFY(!pointedAtTaken());
        QVERIFY(webProxyAt(refusedRoot().path(), live));
    }
};

QV_TEST_REGISTER(TestRuntimeRefusedHome, useRefusedRoot(); QApplication app(argc, argv);
                 app.setApplicationName(QStringLiteral("Quorvel"));)

#include "tst_runtime_refused_home.moc"
