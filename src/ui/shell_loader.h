#pragma once
// Loads the interface shell into the main window once the application runs.

class QQmlEngine;
class QQuickItem;

namespace qv {
class UiContext;
}

namespace qv::ui {

// Makes the compiled-in modules importable by `engine` (tests that load
// pages call it too).
void prepareEngine(QQmlEngine *engine);

// Installs `context` on `engine` and creates the shell's root under `parent`
// (filling it); none when the shell failed to load (the engine's warnings
// say why).
QQuickItem *loadShell(QQmlEngine *engine, QQuickItem *parent, UiContext *context);

} // namespace qv::ui
