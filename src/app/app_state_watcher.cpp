#include "app/app_state_watcher.h"

#include "app/settings_providers.h"
#include "model/utils.h"

namespace qv::state {

AppStateWatcher::AppStateWatcher(Container &container, std::function<void(const Config &)> write)
    : m_container(container), m_write(std::move(write))
{
    // The container only notifies when the new document differs from the old.
    m_config = m_container.listen(configProvider, [this](const Config &) { savePreferencesDebounced(); });
}

AppStateWatcher::~AppStateWatcher() { Debouncer::instance().cancel(FunctionTag::savePreferences); }

void AppStateWatcher::savePreferencesDebounced()
{
    Debouncer::instance().call(FunctionTag::savePreferences, [this] { m_write(m_container.read(configProvider)); });
}

} // namespace qv::state
