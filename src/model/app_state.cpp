#include "model/app_state.h"
#include "model/record_fields.h"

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

// The field declarations of the records in app_state.h.

namespace qv {

QV_FIELDS(ViewSize, field("width", &ViewSize::width), field("height", &ViewSize::height))
QV_TEXT_FIELDS(AppState, field("isInit", &AppState::isInit), field("backBlock", &AppState::backBlock),
          field("pageLabel", &AppState::pageLabel), field("packages", &AppState::packages),
          field("sortNum", &AppState::sortNum), field("viewSize", &AppState::viewSize),
          field("sideWidth", &AppState::sideWidth), field("delayMap", &AppState::delayMap),
          field("groups", &AppState::groups), field("checkIpNum", &AppState::checkIpNum),
          field("brightness", &AppState::brightness), field("runTime", &AppState::runTime),
          field("providers", &AppState::providers), field("localIp", &AppState::localIp),
          field("requests", &AppState::requests), field("version", &AppState::version),
          field("logs", &AppState::logs), field("traffics", &AppState::traffics),
          field("totalTraffic", &AppState::totalTraffic), field("realTunEnable", &AppState::realTunEnable),
          field("loading", &AppState::loading), field("systemUiOverlayStyle", &AppState::systemUiOverlayStyle),
          field("coreStatus", &AppState::coreStatus))

} // namespace qv
