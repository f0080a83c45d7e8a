#pragma once
// Why the core could not open its listeners: the core answers a refused
// listener start with false alone (its reason goes to its log), so the
// client looks at the ports it asked for itself.

#include "model/core_settings.h"

#include <optional>

namespace qv {

// The first of the core's listening ports (mixed, HTTP, SOCKS; 0 is none)
// that another program holds on the address the core would listen on
// (loopback, or every address with LAN access on). Only meaningful while
// the core's own listeners are closed, as after a refused start.
[[nodiscard]] std::optional<qint64> occupiedListenerPort(const PatchClashConfig &config);

// The same for a mixed port alone, as a running core would move to it.
[[nodiscard]] std::optional<qint64> occupiedMixedPort(qint64 mixedPort, bool allowLan);

} // namespace qv
