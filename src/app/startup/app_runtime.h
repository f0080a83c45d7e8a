#pragma once
// The program's objects, built once the start-up entry has produced the state
// container: one area after another (runtime_areas.h), each joined to the
// areas before it, and the application controller that runs after the first
// frame. The areas end in the reverse of the order they were built in.

#include "app/startup/app_entry.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <memory>

namespace qv {

class WindowManager;
struct WindowEventHooks;
struct CloudArea;
struct CoreArea;
struct JobsArea;
struct SystemArea;
struct WatchersArea;

class AppRuntime {
public:
    struct Options {
        // None where there is no window manager.
        WindowManager *window = nullptr;
        QString expectedBridgeHash;
        QString coreBuildIdentity;
        // 0: read from the platform at start.
        qint64 osMajorVersion = 0;
        // Where the program's companions are (the core, its assets, the
        // native bridge); empty: beside this program.
        QString programDir;
        // Routes the interface's error reports to the controller's logger.
        std::function<void(std::function<void(QString error, QString trace)>)> installErrorHandler;
        // Connects the window's events (close, focus, moves and resizes) to
        // the application; empty where there is no window.
        std::function<void(WindowEventHooks)> setWindowEventHooks;
    };

    explicit AppRuntime(Options options);
    ~AppRuntime();
    AppRuntime(const AppRuntime &) = delete;
    AppRuntime &operator=(const AppRuntime &) = delete;

    // The entry, then every object; the result says whether the program can
    // run or must show the start-up error page.
    QCoro::Task<AppEntryResult> start();
    // After the first frame; once.
    QCoro::Task<> runController();
    // The normal exit sequence, started without waiting (quit requests).
    void requestExit();

    // The areas once built (none before `start` succeeded), for the tests
    // that drive the program's own objects.
    [[nodiscard]] CoreArea *coreArea() const;
    [[nodiscard]] SystemArea *systemArea() const;
    [[nodiscard]] CloudArea *cloudArea() const;
    [[nodiscard]] JobsArea *jobsArea() const;
    [[nodiscard]] WatchersArea *watchersArea() const;
    // The main window's manager; none where there is no window.
    [[nodiscard]] WindowManager *window() const { return m_options.window; }

private:
    // Builds the areas in order; `steps` names each as it is begun, so a
    // failure can say where it stopped.
    void build(state::Container &container, QStringList &steps);

    struct Parts;
    Options m_options;
    std::unique_ptr<Parts> m_parts;
};

} // namespace qv
