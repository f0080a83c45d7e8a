/*
 * Loads the whole interface once and collects every QML complaint it hears of. It first compiles
 * the files of each module on their own, then loads the shell into a window and visits each
 * navigation page at three widths, running the event loop after each step. Compile errors, engine
 * warnings and QML log messages end up in one list, which is printed without repeats and decides
 * the exit code.
 */
#include "ui/self_test.h"

#include "app/startup/global_state.h"
#include "app/state/app_state_providers.h"
#include "app/state/provider_container.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "model/enum_traits.h"
#include "ui/controls/context.h"
#include "ui/qml_modules.h"
#include "ui/shell_loader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>

namespace qv::ui {

namespace {

// Lets bindings, loaders and the frames after a change run.
void settle(int milliseconds = 100)
{
    // Runs for the full time even when nothing is pending, since no single event tells that
    // bindings, loaders and frames are done.
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void compileModuleFiles(QQmlEngine &engine, QStringList &problems)
{
    for (const QString &uri : moduleUris()) {
        // Turns a URI into its resource directory: "Quorvel.Controls" becomes
        // ":/Quorvel/Controls". The iterator needs the ":/" form, and putting "qrc" in front of a
        // found path makes it the URL the engine loads.
        const QString dir = QStringLiteral(":/") + QString(uri).replace(u'.', u'/');
        QDirIterator files(dir, {QStringLiteral("*.qml")}, QDir::Files);
        while (files.hasNext()) {
            const QString file = files.next();
            QQmlComponent component(&engine, QUrl(QStringLiteral("qrc") + file), QQmlComponent::PreferSynchronous);
            for (const QQmlError &error : component.errors())
                problems << error.toString();
        }
    }
}

// Warnings of the QML type loader (a cyclic import, a missing qmldir) come
// as plain log messages, not through the engine.
QStringList *qmlLogProblems = nullptr;
QtMessageHandler previousHandler = nullptr;

// A message handler is a plain function, so its list and the previous handler are globals. A
// message counts when its category is a QML one or its text names a "qrc:/" file, and debug and
// info output is left out. Everything is still passed on to the previous handler.
void recordQmlLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QLatin1String category(context.category ? context.category : "");
    const bool fromQml = category.startsWith(QLatin1String("qt.qml")) || category == QLatin1String("qml")
                         || category == QLatin1String("js") || message.contains(QLatin1String("qrc:/"));
    if (qmlLogProblems && type != QtDebugMsg && type != QtInfoMsg && fromQml)
        *qmlLogProblems << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

int runSelfTest(QStringList *problemsOut)
{
    QStringList problems;
    qmlLogProblems = &problems;
    previousHandler = qInstallMessageHandler(recordQmlLog);
    state::Container container;
    GlobalState global;
    UiContext context(container, global);
    auto keepConfig = container.listen(state::configProvider, [](const Config &) {});
    {
        // The window and engine end with this block, while the message handler is still in place
        // and the context they use still exists, so complaints during teardown are recorded too.
        QQmlEngine engine;
        QObject::connect(&engine, &QQmlEngine::warnings, &engine, [&problems](const QList<QQmlError> &warnings) {
            for (const QQmlError &warning : warnings)
                problems << warning.toString();
        });
        prepareEngine(&engine);
        UiContext::install(&engine, &context);
        compileModuleFiles(engine, problems);

        QQuickWindow window;
        window.resize(1200, 800);
        QQuickItem *root = loadShell(&engine, window.contentItem(), &context);
        if (!root)
            problems << QStringLiteral("The shell did not load");
        window.show();
        for (const int width : {560, 800, 1200}) {
            window.resize(width, 800);
            settle();
            // Read again at each width, and copied so that setting the current page cannot change
            // the list being walked. With 5 pages in the list each time, this makes 15 visits.
            const NavigationState navigation = container.read(state::navigationStateProvider);
            for (const NavigationItem &item : navigation.navigationItems) {
                container.set(state::currentPageLabelProvider, item.label);
                settle();
            }
        }
        // The shell goes first, while its engine and context are still there for its bindings.
        delete root;
        UiContext::install(&engine, nullptr);
    }
    // The handler is put back before the pointer is cleared, and both before returning, because
    // the list it points to is local.
    qInstallMessageHandler(previousHandler);
    qmlLogProblems = nullptr;
    // The same warning can come up again at each width and page.
    problems.removeDuplicates();
    for (const QString &problem : problems)
        std::fprintf(stderr, "self-test: %s\n", qPrintable(problem));
    if (problemsOut)
        *problemsOut = problems;
    if (problems.isEmpty())
        std::fprintf(stderr, "self-test: every module and page loaded cleanly\n");
    return problems.isEmpty() ? 0 : 1;
}

} // namespace qv::ui
