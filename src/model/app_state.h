#pragma once
// The application's run-time state as one record, built once at start-up;
// its fields are the start values of the application-state providers.

#include "model/runtime.h"
#include "model/util_holder.h"
#include "model/view_state.h"

#include <memory>

namespace qv {

struct ViewSize {
    QV_RECORD(ViewSize)
    double width = 0;
    double height = 0;
};

// Bounded lists are shared by pointer: they compare by identity.
using RequestsHolder = std::shared_ptr<Holder<TrackerInfo>>;
using LogsHolder = std::shared_ptr<Holder<Log>>;
using TrafficsHolder = std::shared_ptr<Holder<Traffic>>;

inline constexpr qsizetype kRequestsBound = 1000;
inline constexpr qsizetype kLogsBound = 1000;
inline constexpr qsizetype kTrafficsBound = 30;

struct AppState {
    QV_RECORD(AppState)
    bool isInit = false;
    bool backBlock = false;
    PageLabel pageLabel = PageLabel::dashboard;
    std::vector<Json> packages; // installed applications; never filled on this platform
    qint64 sortNum = 0;
    ViewSize viewSize;
    double sideWidth = 0;
    DelayMap delayMap;
    std::vector<Group> groups;
    qint64 checkIpNum = 0;
    std::optional<Brightness> brightness;
    std::optional<qint64> runTime;
    std::vector<ExternalProvider> providers;
    std::optional<QString> localIp;
    RequestsHolder requests;
    qint64 version = 0;
    LogsHolder logs;
    TrafficsHolder traffics;
    Traffic totalTraffic;
    bool realTunEnable = false;
    bool loading = false;
    Json systemUiOverlayStyle = Json::object(); // every property unset
    CoreStatus coreStatus = CoreStatus::connecting;

    // The start-up record, with fresh bounded lists of their bounds.
    static AppState startup(std::optional<Brightness> brightness, qint64 version);
};

} // namespace qv
