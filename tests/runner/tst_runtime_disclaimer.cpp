// The program's own objects (AppRuntime, as main() builds them) on a first
// start whose disclaimer the user refuses: the exit sequence runs to its end
// and start-up goes no further, so no core is started only to be destroyed
// with the process while it runs.
#include "app/actions/system_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/runtime_areas.h"
#include "app/state/settings_providers.h"
#include "desktop/window_manager.h"
#include "storage/app_database.h"

#include "coro_test.h"
#include "core_test_support.h"
#include "log_capture.h"
#include "model/messages.h"
#include "program_under_test.h"
#include "runtime_options.h"
#include "../app/recording_dialogs.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include "test_main.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

QTemporaryDir &firstStartRoot()
{
    static QTemporaryDir dir;
    return dir;
}

// Before anything reads a platform path: the whole run lives in the
// temporary root, where nothing has been stored yet.
void useFirstStartHome() { useProgramDirectoriesUnder(firstStartRoot().path()); }

// Every question is answered Exit.
class RefusingDialogs : public RecordingDialogs {
public:
    QCoro::Task<std::optional<bool>> showMessageDialog(QString title, QString message, bool) override
    {
        dialogs << title + u'|' + message;
        co_return false;
    }
};

} // namespace

class TestRuntimeDisclaimer : public QObject {
    Q_OBJECT

private slots:
    void refusedDisclaimerEndsBeforeAnyCore()
    {
        LogCapture log;
        QWindow window;
        WindowManager windowManager(&window);
        auto dialogs = std::make_shared<RefusingDialogs>();
        auto runtime = std::make_unique<AppRuntime>(programRuntimeOptions(&windowManager, dialogs));
        const AppEntryResult entry = runTask(runtime->start(), 30s);
        QVERIFY2(entry.ok, qPrintable(entry.error + u' ' + entry.trace));
        QVERIFY(!GlobalState::instance().container().read(state::appSettingProvider).disclaimerAccepted);

        // The sequence ends the process by leaving the running event loop;
        // a time limit ends it otherwise.
        QEventLoop loop;
        bool timedOut = false;
        QTimer::singleShot(0, &loop, [&] { runtime->runController(); });
        QTimer::singleShot(30s, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        loop.exec();
        QVERIFY(!timedOut);
        QCOMPARE(dialogs->dialogs.size(), qsizetype(1));
        QVERIFY(dialogs->dialogs.first().startsWith(Messages::text(QStringLiteral("disclaimer")) + u'|'));
        QVERIFY(runtime->systemArea()->system->hasExited());
        QVERIFY2(log.lines.contains(QStringLiteral("info exit")), qPrintable(log.lines.join(u'\n')));
        // What start-up would have done next, had it gone on: no core was
        // started, and none is left to end with this process.
        QCoreApplication::processEvents();
        QCOMPARE(liveCoreChildren(), 0);
        QVERIFY(!runtime->coreArea()->facade->coreIsConnected());
        QVERIFY2(!log.lines.join(u'\n').contains(QStringLiteral("init status")), qPrintable(log.lines.join(u'\n')));
        runtime.reset();
        AppDatabase::installInstance(nullptr);
    }
};

QV_TEST_REGISTER(TestRuntimeDisclaimer, useFirstStartHome(); QApplication app(argc, argv);
                 app.setApplicationName(QStringLiteral("Quorvel"));)

#include "tst_runtime_disclaimer.moc"
