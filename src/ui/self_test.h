#pragma once
// `Quorvel --self-test`: every QML file of every module compiles, and the
// shell with each of its pages loads offscreen at a compact, a laptop and a
// desktop width, without one QML warning or error.

#include <QStringList>

namespace qv::ui {

// 0 when everything loaded cleanly; otherwise 1, with each problem printed.
int runSelfTest(QStringList *problems = nullptr);

} // namespace qv::ui
