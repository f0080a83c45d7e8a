// The program Quorvel: the host starts, the application layer's entry runs
// once the window exists, and the event loop runs until the application
// layer ends the process.

#include "app/actions/profiles_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/profile_wiring.h"
#include "app/startup/runtime_areas.h"
#include "desktop/link_scheme.h"
#include "model/app_state.h"
#include "model/utils.h"
#include "runner/app_host.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"
#include "ui/controls/context.h"
#include "ui/fonts.h"
#include "ui/self_test.h"
#include "ui/shell/dialog_presenter.h"
#include "ui/shell/file_picker.h"
#include "ui/shell_loader.h"

#ifdef QUORVEL_SCREENSHOT_TOOL
#include "runner/screenshots/screenshot_driver.h"
#endif

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>

namespace {

// The item of the main window that holds the pages and dialogs.
QQuickItem *appRoot(qv::RunnerHost &host)
{
    qv::WindowManager *window = host.windowManager();
    auto *quick = window ? qobject_cast<QQuickWindow *>(window->window()) : nullptr;
    // Items declared in the window are its QObject children, not its content item's.
    return quick ? quick->findChild<QQuickItem *>(QStringLiteral("appRoot")) : nullptr;
}

// Replaces the application by the start-up error page.
void showInitError(qv::RunnerHost &host, const qv::AppEntryResult &result)
{
    qv::WindowManager *window = host.windowManager();
    QQuickItem *root = appRoot(host);
    if (root)
        qv::ui::loadInitErrorPage(host.engine(), root, result.error, result.trace);
    if (window) {
        window->prepare(qv::WindowProps{});
        window->showWindow();
    }
}

// Opens the database on its worker while the window and the QML engine are
// made on this thread: loading the SQL driver, opening the file and checking
// (or, at a first start, writing) the schema then no longer hold up the
// start-up's read of the profiles. Statements run in the order they are
// asked for, so the settings' migration and that read still follow. A
// failure is left to that read, which reports it on the start-up error page.
QCoro::Task<> openDatabaseEarly()
{
    try {
        auto opening = qv::AppDatabase::instance().userVersion();
        co_await std::move(opening);
    } catch (...) {
    }
}

#ifndef QUORVEL_SCREENSHOT_TOOL
// Links clicked in a browser reach the program through the desktop. Asking
// the desktop runs a dozen short shell processes, so it waits for the
// window's first frame (or a few seconds, for a start without a window)
// instead of competing with the start-up; it only says in the log how it went.
QCoro::Task<> registerLinkSchemeSoon(qv::WindowManager *window)
{
    using namespace std::chrono_literals;
    if (window) {
        auto shown = window->whenFirstOnScreen(5s);
        co_await std::move(shown);
    } else {
        co_await QCoro::sleepFor(5s);
    }
    auto registering = qv::registerLinkScheme(qv::LinkSchemeSettings::forThisProgram());
    co_await std::move(registering);
}
#endif

// Tells the interface once the window's first frame is on the screen,
// whenever the window is first shown.
QCoro::Task<> noteFirstFrameWhenShown(qv::RunnerHost *host)
{
    QPointer<QQmlApplicationEngine> engine(host->engine());
    if (qv::WindowManager *window = host->windowManager()) {
        auto shown = window->whenFirstOnScreen(std::chrono::milliseconds(-1));
        co_await std::move(shown);
    }
    if (engine)
        qv::ui::noteFirstFrameShown(engine);
}

QCoro::Task<> startApplication(qv::RunnerHost *host, qv::AppRuntime *runtime)
{
    auto entry = runtime->start();
    const qv::AppEntryResult result = co_await std::move(entry);
    if (!result.ok) {
        showInitError(*host, result);
        co_return;
    }
    // The interface over the running application; it lives as long as the
    // host.
    auto *context = new qv::UiContext(qv::GlobalState::instance().container(), qv::GlobalState::instance(), runtime,
                                      host);
    QPointer<QQuickItem> shell;
    if (QQuickItem *root = appRoot(*host)) {
        shell = qv::ui::loadShell(host->engine(), root, context);
        if (shell) {
            qv::AppLogger::instance().log(QStringLiteral("interface loaded"));
            noteFirstFrameWhenShown(host);
        }
        if (qv::CoreArea *core = runtime->coreArea(); core && core->profiles) {
            auto dialogs = qv::QmlFilePicker::makeFileDialogs(
                host->engine(), root->window(), [] { return qv::AppPaths::instance().downloadsDirPath(); });
            core->profiles->profilesAction().setFileDialogs(dialogs);
            // The pages' exports save through the same dialogs; the action keeps them alive.
            context->container().setService<qv::FileDialogs>(dialogs.get());
        }
    }
    // The window starts hidden, and the controller shows it (or not, for a
    // silent launch) once the first page is built, so that the first frame
    // the user sees holds that page at the window's size; a page that takes
    // longer than this shows while it completes.
    if (shell) {
        auto building = qv::ui::whenPageShown(host->engine(), shell, std::chrono::seconds(3));
        if (!co_await std::move(building))
            qv::AppLogger::instance().log(QStringLiteral("first page not built in time"), qv::LogLevel::warning);
    }
    // No frame may come (the window is hidden): the controller runs on the
    // next turn instead.
    QTimer::singleShot(0, host, [host, runtime] {
        runtime->runController();
#ifdef QUORVEL_SCREENSHOT_TOOL
        qv::startScreenshots(*host, *runtime);
#endif
        if (!host->receivingError().isEmpty())
            qv::GlobalState::instance().showTipMessage(host->receivingError());
    });
}

} // namespace

int main(int argc, char *argv[])
{
    // Everything the program and its core create (settings, database,
    // profiles, configuration, downloads) holds tokens or passwords: no
    // access for group or others, whatever the session's umask.
    ::umask(S_IRWXG | S_IRWXO);
    const bool selfTest = std::any_of(argv + 1, argv + argc, [](const char *a) { return std::strcmp(a, "--self-test") == 0; });
    if (selfTest) {
        // Nothing of the user's is touched: no home, no core, no window shown.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return qv::ui::runSelfTest();
    }
    qv::ui::skipWebFontCopies();
    qv::QuorvelApplication app(argc, argv);
#ifdef QUORVEL_SCREENSHOT_TOOL
    qv::prepareScreenshotHome();
#endif
    qv::RunnerHost host(app);
    host.setEarlyStart([] { openDatabaseEarly(); });
    // The shell and the page a start opens are compiled on the type loader's
    // thread while the window is made and the start reads the settings and
    // the database.
    host.setEngineStart([](QQmlEngine *engine) { qv::ui::startLoadingShell(engine, qv::AppState{}.pageLabel); });
    std::unique_ptr<qv::AppRuntime> runtime;
    host.setAppEntry([&runtime](qv::RunnerHost &h) {
#ifndef QUORVEL_SCREENSHOT_TOOL
        registerLinkSchemeSoon(h.windowManager());
#endif
        qv::AppRuntime::Options options;
        options.window = h.windowManager();
        options.expectedBridgeHash = QStringLiteral(QUORVEL_NATIVE_BRIDGE_HASH);
        options.coreBuildIdentity = QStringLiteral(QUORVEL_CORE_BUILD_IDENTITY);
        QQmlApplicationEngine *engine = h.engine();
        options.installErrorHandler = [engine](std::function<void(QString, QString)> report) {
            QObject::connect(engine, &QQmlEngine::warnings, engine, [report](const QList<QQmlError> &errors) {
                for (const QQmlError &error : errors)
                    report(error.description(), error.url().toString() + u':' + QString::number(error.line()));
            });
        };
        options.setWindowEventHooks = [&h](qv::WindowEventHooks hooks) { h.setWindowEventHooks(std::move(hooks)); };
        // Start-up already asks questions (damaged settings, the disclaimer),
        // so the dialogs exist before the shell does; they draw with the
        // interface's modules.
        if (QQuickItem *root = appRoot(h)) {
            qv::ui::prepareEngine(engine);
            qv::GlobalState::instance().setDialogs(
                std::make_shared<qv::QmlDialogPresenter>(engine, root, h.windowManager()));
        }
        runtime = std::make_unique<qv::AppRuntime>(std::move(options));
        startApplication(&h, runtime.get());
    });
    if (const auto status = host.start(app.arguments(), QUrl(QStringLiteral("qrc:/quorvel/runner/qml/Main.qml"))))
        return *status;
    const int status = app.exec();
    // The database closes on its worker while Qt's SQL drivers still exist;
    // left to static destruction it would outlive them.
    runtime.reset();
    qv::AppDatabase::installInstance(nullptr);
    return status;
}
