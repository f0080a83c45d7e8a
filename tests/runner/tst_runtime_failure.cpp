// The program's own objects (AppRuntime, as main() builds them) when one of
// them cannot be built: the start ends as a failed entry does, so the runner
// shows the start-up error page, with the failure and where it happened, and
// nothing half built is left running.
#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "desktop/window_manager.h"
#include "platform/channels.h"
#include "runner/plugins.h"
#include "storage/app_database.h"

#include "coro_test.h"
#include "core_test_support.h"
#include "program_under_test.h"
#include "runtime_options.h"
#include "../app/recording_dialogs.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include "test_main.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

QTemporaryDir &failureRoot()
{
    static QTemporaryDir dir;
    return dir;
}

// Before anything reads a platform path: the whole run lives in the
// temporary root.
void useFailureHome() { useProgramDirectoriesUnder(failureRoot().path()); }

} // namespace

class TestRuntimeFailure : public QObject {
    Q_OBJECT

private slots:
    // The host's window hooks fail while the areas are built.
    void failedBuildEndsOnTheErrorPage()
    {
        writePreferences(failureRoot().path(), settingsWithProfileOne());
        QWindow window;
        WindowManager windowManager(&window);
        AppRuntime::Options options = programRuntimeOptions(&windowManager, std::make_shared<RecordingDialogs>());
        options.setWindowEventHooks = [](WindowEventHooks) {
            throw AppError(QStringLiteral("window_gone"), QStringLiteral("The window is gone"));
        };
        auto runtime = std::make_unique<AppRuntime>(options);
        const AppEntryResult entry = runTask(runtime->start(), 30s);
        QVERIFY(!entry.ok);
        QVERIFY(!entry.container);
        QCOMPARE(entry.error, QStringLiteral("The window is gone"));
        QCOMPARE(entry.trace, QStringLiteral("start-up failed at: areas > cloud > core > system > jobs > watchers > window"));
        // Nothing of it runs on: no area, no controller, no core.
        QVERIFY(!runtime->coreArea());
        QVERIFY(!runtime->systemArea());
        QVERIFY(!runtime->watchersArea());
        runTask(runtime->runController(), 5s);
        QCOMPARE(liveCoreChildren(), 0);
        runtime.reset();
        AppDatabase::installInstance(nullptr);
    }
};

QV_TEST_REGISTER(TestRuntimeFailure, useFailureHome(); QApplication app(argc, argv);
                 app.setApplicationName(QStringLiteral("Quorvel"));)

#include "tst_runtime_failure.moc"
