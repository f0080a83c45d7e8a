#pragma once
// Changes of the network settings that need a check before they are stored.

#include "model/result.h"

#include <QString>

#include <vector>

namespace qv {

namespace state {
class Container;
}

// Stores the edited bypass list of the system proxy. Refused, and nothing
// stored, when an entry could not reach the network-settings command as one
// plain value (empty, too long, beginning with "-", holding blanks or
// control characters); the message names the first such entry's fault.
[[nodiscard]] Result<void> updateBypassDomains(state::Container &container, const std::vector<QString> &domains);

} // namespace qv
