#pragma once
// Loads the interface shell into the main window once the application runs.

#include "model/enums.h"

#include <QCoro/QCoroTask>

#include <chrono>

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

// Starts compiling the shell's types and those of the first page, `firstPage`,
// on the engine's type loader thread, while this thread goes on with the
// start; loadShell then finds them compiled.
void startLoadingShell(QQmlEngine *engine, PageLabel firstPage);

// Installs `context` on `engine` and creates the shell's root under `parent`
// (filling it, at the size of `parent`'s window while the hidden window has
// not laid it out yet), with the application's view size set to that size
// first; none when the shell failed to load (the engine's warnings say why).
QQuickItem *loadShell(QQmlEngine *engine, QQuickItem *parent, UiContext *context);

// Completes once the current page of `shell` (what loadShell made) is built,
// so that a window shown then draws its first frame with the page in it;
// false when `limit` passed first. The pages are built asynchronously; the
// first one is finished here at once (for at most `limit`), not over frames.
QCoro::Task<bool> whenPageShown(QQmlEngine *engine, QQuickItem *shell, std::chrono::milliseconds limit);

// The main window's first frame is on the screen (`Frame.firstFrameShown`):
// what the first view left out of that frame is drawn from then on.
void noteFirstFrameShown(QQmlEngine *engine);

// The start-up error page with the failure's text and trace under `parent`
// (filling it); it needs no application context.
QQuickItem *loadInitErrorPage(QQmlEngine *engine, QQuickItem *parent, const QString &error, const QString &trace);

} // namespace qv::ui
