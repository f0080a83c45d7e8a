#pragma once
// The program's objects in the test process as main() prepares them: what
// the runner registers before the application layer starts, the dialogs,
// and the options the runtime is built with.

#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "platform/channels.h"
#include "runner/plugins.h"

#include <memory>

namespace qv::test {

inline AppRuntime::Options programRuntimeOptions(WindowManager *window, std::shared_ptr<DialogPresenter> dialogs)
{
    registerLoginItemChannel(ChannelRegistry::instance(), desktopLoginItemFacility());
    registerDynamicColorChannel(ChannelRegistry::instance());
    registerGeneratedPlugins(ChannelRegistry::instance());
    GlobalState::instance().setDialogs(std::move(dialogs));
    AppRuntime::Options options;
    options.programDir = qEnvironmentVariable("QUORVEL_BIN_DIR");
    options.expectedBridgeHash = QStringLiteral(QUORVEL_NATIVE_BRIDGE_HASH);
    options.window = window;
    return options;
}

} // namespace qv::test
