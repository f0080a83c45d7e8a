#include "runner/app_host.h"

#include "cloud/build_config.h"
#include "desktop/tray.h"

#include "model/utils.h"
#include "storage/app_paths.h"
#include "storage/backup_archive.h"
#include "storage/private_files.h"

#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace qv {

using namespace std::chrono_literals;

namespace {

// The time a second start gives the running copy to take its links.
constexpr auto kHandOverLimit = 5s;

void printError(const QString &text) { std::fprintf(stderr, "Quorvel: %s\n", qPrintable(text)); }

} // namespace

// ---- application ---------------------------------------------------------------

QuorvelApplication::QuorvelApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Quorvel"));
    setApplicationDisplayName(QStringLiteral("Quorvel"));
    setDesktopFileName(QStringLiteral("com.quorvel.client"));
    setApplicationVersion(EmbeddedBuildSettings::builtIn().applicationVersion);
    setWindowIcon(QIcon(QString::fromLatin1(kAppIconPath)));
    setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

bool QuorvelApplication::event(QEvent *event)
{
    if (event->type() == QEvent::Quit) {
        event->ignore();
        emit terminationRequested();
        return true;
    }
    return QApplication::event(event);
}

// ---- signals ---------------------------------------------------------------------

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe calls here; a full pipe already has a wake-up.
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(signalPipe[1], bytes, sizeof bytes) > 0) {
        }
        emit requested();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

// ---- delegate ----------------------------------------------------------------------

AppDelegate::AppDelegate(Exit exit, std::chrono::milliseconds fallback, QObject *parent)
    : QObject(parent), m_exit(exit ? std::move(exit) : Exit([](int status) { QCoreApplication::exit(status); }))
{
    m_fallback.setSingleShot(true);
    m_fallback.setInterval(fallback);
    connect(&m_fallback, &QTimer::timeout, this,
            [this] { exitNow(QStringLiteral("the application did not end within the time limit")); });
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    QPointer<WindowExtPlugin> plugin = WindowExtPlugin::instance();
    if (!plugin) {
        exitNow(QStringLiteral("the window extension is not registered"));
        return TerminateReply::terminateCancel;
    }
    if (!m_fallback.isActive())
        m_fallback.start();
    notify(plugin);
    return TerminateReply::terminateCancel;
}

QCoro::Task<> AppDelegate::notify(QPointer<WindowExtPlugin> plugin)
{
    QPointer<AppDelegate> self(this);
    bool delivered = false;
    try {
        auto notice = plugin->notifyShouldTerminate();
        delivered = co_await std::move(notice);
    } catch (const std::exception &e) {
        // The fallback still ends the process.
        AppLogger::instance().log(QStringLiteral("shouldTerminate failed: %1").arg(QString::fromUtf8(e.what())),
                                  LogLevel::warning);
        co_return;
    }
    if (self && !delivered)
        exitNow(QStringLiteral("the application layer is not ready"));
}

void AppDelegate::exitNow(const QString &reason)
{
    m_fallback.stop();
    AppLogger::instance().log(QStringLiteral("quit: %1").arg(reason));
    m_exit(0);
}

// ---- links --------------------------------------------------------------------------

QStringList linkArguments(const QStringList &arguments)
{
    QStringList links;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments.at(i), QUrl::StrictMode);
        if (url.isValid() && url.scheme().compare(QLatin1String(kLinkScheme), Qt::CaseInsensitive) == 0)
            links << arguments.at(i);
    }
    return links;
}

// ---- start-up -----------------------------------------------------------------------

RunnerHost::RunnerHost(QuorvelApplication &app, QObject *parent) : QObject(parent), m_app(app) {}

RunnerHost::~RunnerHost() = default;

std::optional<int> RunnerHost::start(const QStringList &arguments, const QUrl &rootQml)
{
    QString home;
    try {
        home = AppPaths::instance().homeDirPath();
    } catch (const std::exception &e) {
        printError(QString::fromUtf8(e.what()));
        return 1;
    }

    m_lock = std::make_unique<SingleInstanceLock>(home);
    switch (m_lock->acquireSingleInstanceLock()) {
    case SingleInstanceLock::Outcome::failed:
        // Not a second copy: the user must learn why nothing starts.
        printError(m_lock->errorText());
        return 1;
    case SingleInstanceLock::Outcome::heldElsewhere: {
        // Without links the hand-over still goes: it brings the running
        // copy's window forward, which may be hidden with no tray to reach it.
        const QStringList links = linkArguments(arguments);
        // The hand-over needs the event loop; it ends the loop itself.
        QTimer::singleShot(0, this, [this, home, links] { handOverAndExit(home, links); });
        return std::nullopt;
    }
    case SingleInstanceLock::Outcome::acquired:
        break;
    }
    // Only the copy that holds the lock touches the home: a second start
    // must not sweep files the running copy is validating.
    if (const Result<void> secured = secureHomeAtStart(home, AppPaths::instance().validationDirPath());
        !secured.isSuccess()) {
        AppLogger::instance().log(secured.message, LogLevel::warning);
        printError(secured.message);
    }
    // Before anything opens the database: a restore cut off by a crash is
    // undone or finished, so files and rows agree.
    if (const Result<void> recovered = recoverInterruptedRestore(home); !recovered.isSuccess()) {
        AppLogger::instance().log(recovered.message, LogLevel::warning);
        printError(recovered.message);
    }

    if (m_early)
        m_early();

    m_delegate = std::make_unique<AppDelegate>();
    m_signals = std::make_unique<TerminationSignals>();
    connect(m_signals.get(), &TerminationSignals::requested, m_delegate.get(),
            [this] { m_delegate->applicationShouldTerminate(); });
    connect(&m_app, &QuorvelApplication::terminationRequested, m_delegate.get(),
            [this] { m_delegate->applicationShouldTerminate(); });

    if (!createWindow(rootQml))
        return 1;

    registerLoginItemChannel(ChannelRegistry::instance(), desktopLoginItemFacility());
    registerDynamicColorChannel(ChannelRegistry::instance());
    registerGeneratedPlugins(ChannelRegistry::instance(), m_extra);

    if (!m_lock->startReceiving()) {
        // The program still works, but links from the browser or a second
        // start would be lost without a word: say so here and in the window.
        m_receivingError = m_lock->errorText();
        AppLogger::instance().log(m_receivingError, LogLevel::warning);
        printError(m_receivingError);
    }
    // Links of this start and of later starts; the stream keeps them until
    // the application listens.
    connect(m_lock.get(), &SingleInstanceLock::linksReceived, this, [](const QStringList &links) {
        for (const QString &link : links)
            IncomingLinks::instance().deliver(link);
    });
    for (const QString &link : linkArguments(arguments))
        IncomingLinks::instance().deliver(link);
    connect(m_lock.get(), &SingleInstanceLock::activationRequested, this, [this] {
        if (m_window)
            m_window->showWindow();
    });

    if (m_entry) {
        m_entry(*this);
    } else {
        m_window->prepare(WindowProps{});
        m_window->showWindow();
    }
    AppLogger::instance().log(QStringLiteral("runner ready"));
    return std::nullopt;
}

QCoro::Task<> RunnerHost::handOverAndExit(QString homeDir, QStringList links)
{
    auto handing = SingleInstanceLock::handOver(homeDir, links, kHandOverLimit);
    const Result<void> delivered = co_await std::move(handing);
    if (!delivered.isSuccess())
        printError(delivered.message);
    QCoreApplication::exit(delivered.isSuccess() ? 0 : 1);
}

void RunnerHost::setWindowEventHooks(WindowEventHooks hooks)
{
    if (!m_window)
        return;
    m_events.reset();
    m_events = std::make_unique<WindowEventsHost>(m_window.get(), std::move(hooks));
}

bool RunnerHost::createWindow(const QUrl &rootQml)
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    m_engine = std::make_unique<QQmlApplicationEngine>();
    // The window's own type is compiled first: the window is then made (the
    // GL driver loaded) while the type loader goes on with what the hook
    // asks for, instead of the window's type waiting behind it.
    std::unique_ptr<QQmlComponent> windowType;
    if (m_engineStart) {
        windowType = std::make_unique<QQmlComponent>(m_engine.get(), rootQml);
        m_engineStart(m_engine.get());
    }
    m_engine->load(rootQml);
    const auto roots = m_engine->rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.constFirst());
    if (!window) {
        printError(QStringLiteral("The main window could not be created from %1").arg(rootQml.toString()));
        return false;
    }
    m_window = std::make_unique<WindowManager>(window);
    // Until the application layer connects its own handling, the close
    // button hides the window (the default of "minimise on exit").
    WindowEventHooks hooks;
    hooks.handleClose = [this] { m_window->hideWindow(); };
    m_events = std::make_unique<WindowEventsHost>(m_window.get(), std::move(hooks));
    return true;
}

} // namespace qv
