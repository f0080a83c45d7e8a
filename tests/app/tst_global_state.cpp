// Safe runs and shown results with their failure display and loading flag,
// the user agent, the text-scale helpers and the logger's lines reaching the
// logs provider.
#include "app/startup/global_state.h"
#include "app/state/settings_providers.h"

#include "coro_test.h"
#include "log_capture.h"
#include "model_print.h"
#include "recording_dialogs.h"

#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::test;

// Runs actions that succeed, fail or throw through a GlobalState and checks what comes back, what
// is shown and what is logged, then checks the user agent and log forwarding. Each case builds its
// own GlobalState and calls initApp before it uses the container. In the run cases a
// RecordingDialogs takes the place of real dialogs, so a failure ends up as text in one of two
// lists: tips for silent runs, dialogs as "title|message" for the others. The logger is a single
// instance for the whole process, so its state outlives each case.
class TestGlobalState : public QObject {
    Q_OBJECT
private slots:
    // safeRun turns a thrown error into an empty optional, so the checks test for a missing value
    // and not for 0; a successful action gives its value, here 7.
    void safeRuns()
    {
        GlobalState g;
        g.initApp(14, Config{});
        auto dialogs = std::make_shared<RecordingDialogs>();
        g.setDialogs(dialogs);
        int ended = 0;
        // The silent flag keeps its default here, and the failure is expected in tips, so this
        // case also fixes that default.
        SafeRunOptions silent;
        silent.onEnd = [&] { ++ended; };
        std::function<QCoro::Task<int>()> failing = []() -> QCoro::Task<int> {
            throw AppError("x", "it broke");
            // Never reached, but the keyword makes the lambda a coroutine. Without it the throw
            // would leave the call itself, before there was a task to await.
            co_return 0;
        };
        QVERIFY(!runTask(g.safeRun<int>(failing, silent)));
        QCOMPARE(dialogs->tips, QStringList{"it broke"});
        // onEnd runs once even though the action threw.
        QCOMPARE(ended, 1);

        SafeRunOptions loud;
        loud.silent = false;
        QVERIFY(!runTask(g.safeRun<int>(failing, loud)));
        // Polled, since the dialog may be recorded after the run has returned. With no title set,
        // "tip" stands in the title's place.
        QTRY_COMPARE(dialogs->dialogs, QStringList{"tip|it broke"});

        std::function<QCoro::Task<int>()> fine = []() -> QCoro::Task<int> { co_return 7; };
        QCOMPARE(runTask(g.safeRun<int>(fine)).value_or(0), 7);

        // The loading flag is on while the action runs.
        bool seenLoading = false;
        // The coroutine reaches its captures through the closure, so the closure must outlive the
        // task; the named variable ensures that.
        std::function<QCoro::Task<int>()> watching = [&]() -> QCoro::Task<int> {
            seenLoading = g.container().read(state::loadingProvider(LoadingTag::profiles));
            co_return 1;
        };
        QCOMPARE(runTask(g.safeRunWithLoading<int>(watching, LoadingTag::profiles)).value_or(0), 1);
        QVERIFY(seenLoading);
    }

    // A Result's failure, returned or thrown, is shown once at the top as a
    // safe run shows it, and comes back to the caller with its code. The log
    // line is the title, " ===> ", the error, ", " and what trace there is:
    // the exception's type, or that a result carried it, with the code.
    void resultRuns_data()
    {
        // Names and types here must match the QFETCH calls in resultRuns. The value 3 is also
        // used: it throws a std::runtime_error, which carries no code, so the code is expected
        // empty and the log line ends at the type name.
        QTest::addColumn<int>("outcome"); // 0 success, 1 returned failure, 2 thrown fault
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QStringList>("tips");
        QTest::addColumn<QStringList>("dialogs");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("logged");
        QTest::newRow("success") << 0 << true << QStringList() << QStringList() << QString() << QString();
        QTest::newRow("returned, silent") << 1 << true << QStringList{"refused"} << QStringList() << "core_error"
                                          << "warning Add ===> refused, Result (core_error)";
        QTest::newRow("returned, titled") << 1 << false << QStringList() << QStringList{"Add|refused"} << "core_error"
                                          << "warning Add ===> refused, Result (core_error)";
        QTest::newRow("thrown, silent") << 2 << true << QStringList{"it broke"} << QStringList() << "x"
                                        << "warning Add ===> it broke, qv::AppError (x)";
        QTest::newRow("thrown without a code") << 3 << true << QStringList{"plain"} << QStringList() << ""
                                               << "warning Add ===> plain, std::runtime_error";
    }
    void resultRuns()
    {
        QFETCH(int, outcome);
        QFETCH(bool, silent);
        QFETCH(QStringList, tips);
        QFETCH(QStringList, dialogs);
        QFETCH(QString, code);
        QFETCH(QString, logged);
        GlobalState g;
        g.initApp(14, Config{});
        LogCapture log;
        auto shown = std::make_shared<RecordingDialogs>();
        g.setDialogs(shown);
        SafeRunOptions options;
        options.silent = silent;
        options.title = QStringLiteral("Add");
        std::function<QCoro::Task<Result<void>>()> action = [outcome]() -> QCoro::Task<Result<void>> {
            if (outcome == 2)
                throw AppError("x", "it broke");
            if (outcome == 3)
                throw std::runtime_error("plain");
            if (outcome == 1)
                co_return Result<void>::error(QStringLiteral("refused"), QStringLiteral("core_error"));
            co_return Result<void>::success();
        };
        const Result<void> result = runTask(g.safeRunResult(action, options));
        QCOMPARE(result.isSuccess(), outcome == 0);
        QCOMPARE(result.code, code);
        // Waiting for the dialog first gives the tips check its meaning: a titled failure must not
        // show up there as well.
        QTRY_COMPARE(shown->dialogs, dialogs);
        QCOMPARE(shown->tips, tips);
        // Compared before showResult is called, so the single expected line belongs to the run
        // alone.
        QCOMPARE(log.lines, logged.isEmpty() ? QStringList() : QStringList{logged});

        // Showing a result the caller already has does the same.
        shown->tips.clear();
        // Both lists are emptied so that the next checks see only what showResult adds.
        shown->dialogs.clear();
        QCOMPARE(g.showResult(result, options), outcome == 0);
        QTRY_COMPARE(shown->dialogs, dialogs);
        QCOMPARE(shown->tips, tips);
    }

    void userAgent()
    {
        GlobalState g;
        g.packageVersion = "1.2.3";
        Config c;
        // A user agent of blanks counts as unset, so the default built from packageVersion is
        // used.
        c.patchClashConfig.globalUa = "   ";
        g.initApp(14, c);
        QCOMPARE(g.userAgent(), QString("Quorvel/v1.2.3 clash-verge Platform/linux"));
        // The new value is picked up by the next userAgent call, without another initApp.
        g.container().updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
            p.globalUa = "custom/1";
            return p;
        });
        QCOMPARE(g.userAgent(), QString("custom/1"));
    }

    void loggerReachesLogsOnceInitialised()
    {
        GlobalState g;
        auto &c = g.initApp(14, Config{});
        AppLogger::instance().log("before");
        QVERIFY(c.read(state::logsProvider)->isEmpty());
        g.setAppInitDone(true);
        AppLogger::instance().log("after", LogLevel::warning);
        // A size of 1 shows that "before" was dropped, not held back and delivered once the flag
        // was set.
        QCOMPARE(c.read(state::logsProvider)->size(), qsizetype(1));
        QCOMPARE(c.read(state::logsProvider)->first().payload, QString("[APP] after"));
        QCOMPARE(c.read(state::logsProvider)->first().logLevel, LogLevel::warning);
        // The logger lives on after g is destroyed, so the flag is cleared while g still exists.
        g.setAppInitDone(false);
    }
};

QV_TEST_GUILESS_MAIN(TestGlobalState)
#include "tst_global_state.moc"
