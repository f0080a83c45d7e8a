#pragma once
// The interface's QML modules, compiled into the program.

#include <QStringList>

namespace qv::ui {

// Registers every module with the QML engine (once per process); call before
// loading the shell.
void importModules();
// The URIs of the modules, in the order they were declared (controls, shell,
// then the pages).
[[nodiscard]] QStringList moduleUris();

} // namespace qv::ui
