#pragma once
// The entries of the navigation, always eight and in this order; each lists
// the view modes in which it is shown.

#include "model/runtime.h"

#include <vector>

namespace qv {

[[nodiscard]] std::vector<NavigationItem> buildToolNavigationItems(bool hasProxies, bool openLogs);

} // namespace qv
