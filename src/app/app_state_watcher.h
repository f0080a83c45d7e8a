#pragma once
// The headless watcher that lives for the whole run: a changed settings
// document is saved 600 ms after the last change. (The shell adds the
// lifecycle and network reactions when it exists.)

#include "app/provider_container.h"
#include "model/settings.h"

#include <functional>

namespace qv::state {

class AppStateWatcher {
public:
    // `write` stores a settings document (the preference store's save).
    AppStateWatcher(Container &container, std::function<void(const Config &)> write);
    ~AppStateWatcher();

    // Saves the current settings once no further call came for 600 ms.
    void savePreferencesDebounced();

private:
    Container &m_container;
    std::function<void(const Config &)> m_write;
    Subscription m_config;
};

} // namespace qv::state
