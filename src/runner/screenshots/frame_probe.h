#pragma once
// The frame probe of the screenshot tool: the program itself, driven through
// one scene a user meets, timed by the window's own frames
// (QQuickWindow::frameSwapped). bench/frame_probe.sh runs it beside the bare
// window (build/bench/bare_window, which answers the same probe) and reads
// the lines it prints on standard error ("frame probe: ...").
//
//   QUORVEL_FRAME_PROBE=editor[,megabytes]  a configuration of that size
//       (default 5) opened in the code editor from the profile's edit page,
//       then scrolled, typed in, searched and jumped through; then the
//       profile's preview. Per step the longest gap between two frames,
//       while a small animation asks for a frame at every vertical blank,
//       and the longest CPU time the drawing thread spent on one frame.
//   QUORVEL_FRAME_PROBE=editor-flow[,megabytes]  the same with the
//       configuration in flow style (a node a line, the group's members on
//       one long line), in the window's start size (680 x 580).
//   QUORVEL_FRAME_PROBE=delays[,nodes]  a delay test of a group of that many
//       nodes (default 500) on the proxies page, answered by a loopback
//       listener: the UI thread's and the process's CPU time per result,
//       drawing included.
//   QUORVEL_FRAME_PROBE=idle[,seconds]  the dashboard with the proxy running,
//       left alone: frames drawn per second and CPU in % of one core over
//       that many seconds (default 20).
//   QUORVEL_FRAME_PROBE=quit[,key]  the profile's code editor and its
//       preview opened, then "frame probe: editor and preview open"; with
//       `key` the window's Ctrl+Q quits, otherwise the program waits for
//       its quit (SIGTERM). Nothing is timed: the program's exit status is
//       the result.
#include <QString>

class QQmlEngine;
class QQuickWindow;

namespace qv {
class AppRuntime;

void startFrameProbe(QQuickWindow *window, QQmlEngine *engine, AppRuntime &runtime, const QString &scene);

} // namespace qv
