#pragma once
// What the start-up reads from the platform before the state container
// exists: the operating system's major version (the core's initialisation
// gets it), and through the runner's dynamic-colour channel the desktop's
// palette, its accent colour and whether it is light or dark.

#include "model/enums.h"

#include <QCoro/QCoroTask>
#include <QVariantMap>

#include <optional>

namespace qv {

class ChannelRegistry;

// The runner's dynamic-colour channel: "getCorePalette" answers a map of
// palette roles to ARGB colours, "getAccentColor" an ARGB colour,
// "getBrightness" "light" or "dark"; each answers nothing when the platform
// has no such colour.
inline constexpr auto kDynamicColorChannel = "dynamic_color";

struct PlatformAppearance {
    QVariantMap corePalette; // empty: the platform gives none
    std::optional<quint32> accentColor;
    std::optional<Brightness> brightness;
};

// The running system's major version: the OS version Qt reports, else the
// distribution's release number, else the kernel's major version; 0 when
// none can be read.
[[nodiscard]] qint64 operatingSystemMajorVersion();

// Asks the dynamic-colour channel; a method that is missing or fails leaves
// its value unset, so start-up goes on with the defaults.
QCoro::Task<PlatformAppearance> readPlatformAppearance(ChannelRegistry &registry);

} // namespace qv
