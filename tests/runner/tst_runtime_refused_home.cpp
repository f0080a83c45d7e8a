// The program's own objects (AppRuntime, as main() builds them) with the
// stand-in network programs, over a home the user's system keeps read-only
// for a while: the system proxy follows the port the core listens on.
#include "app/actions/setup_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "app/startup/runtime_areas.h"
#include "desktop/window_manager.h"
#include "platform/channels.h"
#include "runner/plugins.h"
#include "storage/app_database.h"
#include "ui/controls/context.h"
#include "ui/pages/settings/core_settings_view_model.h"

#include "../app/recording_dialogs.h"
#include "coro_test.h"
#include "program_under_test.h"
#include "refused_folder.h"
#include "runtime_options.h"

#include <QApplication>
#include <QScopeGuard>
#include <QSettings>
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
};

QV_TEST_REGISTER(TestRuntimeRefusedHome, useRefusedRoot(); QApplication app(argc, argv);
                 app.setApplicationName(QStringLiteral("Quorvel"));)

#include "tst_runtime_refused_home.moc"
