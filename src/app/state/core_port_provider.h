#pragma once
// The mixed port the core last accepted to listen on (a set-up or a settings
// push); none before the first. The system proxy points there, not at a port
// the settings name before the core has taken it.

#include "app/state/provider_container.h"

#include <optional>

namespace qv::state {

extern const StateProvider<std::optional<qint64>> coreMixedPortProvider;

} // namespace qv::state
