#pragma once
// The screenshot tool (quorvel_screenshots): the program itself over a
// temporary home, which after start-up shows every page at a compact, a
// laptop and a desktop width, light and dark, saves each as a PNG file and
// ends the program.

namespace qv {
class AppRuntime;
class RunnerHost;

// Before the program starts: the settings of a user past the disclaimer in
// the (temporary) home, unless some are there already.
void prepareScreenshotHome();
// After the controller ran: takes the pictures, then ends the program.
void startScreenshots(RunnerHost &host, AppRuntime &runtime);

} // namespace qv
