#pragma once
// The host's plug-ins on the channel registry, and their registration in a
// fixed order: our platform plug-in, the Wi-Fi name and the window
// extension (with the hotkeys, tray and window management of other parts at
// their places); plus the login-item channel that the window creates before
// them. Incoming links go straight to the application's link stream
// (`IncomingLinks`).

#include "desktop/launch_at_login.h" // kLoginItemChannel
#include "platform/channels.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace qv {


// ---- window extension -------------------------------------------------------------

// The host's end of "window_ext": tells the application layer that the
// system asked the application to quit.
class WindowExtPlugin : public QObject {
    Q_OBJECT
public:
    // None until registered.
    static WindowExtPlugin *instance();
    static void registerWith(ChannelRegistry &registry);
    // Drops the shared instance (a re-registration starts from scratch).
    static void unregister();

    // Raises "shouldTerminate" in the application layer. False when the
    // application layer has not installed its handler yet.
    QCoro::Task<bool> notifyShouldTerminate();

private:
    explicit WindowExtPlugin(ChannelRegistry &registry);
    ChannelRegistry &m_registry;
};

// ---- login item --------------------------------------------------------------------

// The system facility that registers the application to open at login.
struct LoginItemFacility {
    std::function<bool()> isEnabled;
    std::function<QCoro::Task<>(bool)> setEnabled;
};

// The facility over the XDG autostart entry of this executable.
LoginItemFacility desktopLoginItemFacility();

// "launchAtStartupIsEnabled" answers the facility's state;
// "launchAtStartupSetEnabled" takes {"setEnabledValue": bool} and answers
// nothing; any other argument changes nothing.
void registerLoginItemChannel(ChannelRegistry &registry, LoginItemFacility facility);

// ---- dynamic colour ----------------------------------------------------------------

// The desktop's colours on "dynamic_color" ("getCorePalette",
// "getAccentColor", "getBrightness"), read from the application's palette
// and colour scheme; nothing where there is no window system.
void registerDynamicColorChannel(ChannelRegistry &registry);

// ---- registration ------------------------------------------------------------------

// Plug-ins that other parts of the program provide (global hotkeys, the tray,
// window management), registered at their place in the order when given.
struct ExtraPlugins {
    std::function<void(ChannelRegistry &)> globalHotkeys;
    std::function<void(ChannelRegistry &)> trayIcon;
    std::function<void(ChannelRegistry &)> windowManagement;
};

// Registers every plug-in in the fixed order; answers their registrar keys
// in that order.
QStringList registerGeneratedPlugins(ChannelRegistry &registry, const ExtraPlugins &extra = {});

} // namespace qv
