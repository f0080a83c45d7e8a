#pragma once
// Loads the interface shell into the main window once the application runs.

class QQmlEngine;
class QQuickItem;
class QString;

namespace qv {
class UiContext;
}

namespace qv::ui {

// Makes the compiled-in modules importable by `engine` (tests that load
// pages call it too) and the packaged fonts known.
void prepareEngine(QQmlEngine *engine);

// Installs `context` on `engine` and creates the shell's root under `parent`
// (filling it); none when the shell failed to load (the engine's warnings
// say why).
QQuickItem *loadShell(QQmlEngine *engine, QQuickItem *parent, UiContext *context);

// The start-up error page with the failure's text and trace under `parent`
// (filling it); it needs no application context.
QQuickItem *loadInitErrorPage(QQmlEngine *engine, QQuickItem *parent, const QString &error, const QString &trace);

} // namespace qv::ui
