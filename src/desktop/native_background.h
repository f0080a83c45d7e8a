#pragma once
// The colour the window system paints a window with before the program has
// drawn into it. An X server leaves a window without one (Qt's choice for
// windows drawn with OpenGL) showing whatever lay beneath, black on a bare
// desktop, until the first frame is swapped in; with software rendering the
// first frame of the shell takes a few hundred milliseconds. With the
// window's own colour there the user sees the window's surface at once and
// never a black or stale rectangle, also in the band a resize uncovers.

#include <QColor>

class QWindow;

namespace qv {

// Sets `color` as the native background of `window` (creating its native
// window when it has none yet). Does nothing on platforms that paint a
// window only from its own frames. False when it could not be set there.
bool setNativeBackground(QWindow *window, const QColor &color);

} // namespace qv
