#include "model/app_state.h"

namespace qv {

AppState AppState::startup(std::optional<Brightness> brightness, qint64 version)
{
    AppState s;
    s.brightness = brightness;
    s.version = version;
    s.requests = std::make_shared<Holder<TrackerInfo>>(kRequestsBound);
    s.logs = std::make_shared<Holder<Log>>(kLogsBound);
    s.traffics = std::make_shared<Holder<Traffic>>(kTrafficsBound);
    return s;
}

} // namespace qv
