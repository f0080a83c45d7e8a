#include "model/view_state.h"
#include "model/record_fields.h"

// The field declarations of the records in view_state.h.

namespace qv {

QV_FIELDS(SetupState, field("profileId", &SetupState::profileId),
          field("profileLastUpdateDate", &SetupState::profileLastUpdateDate),
          field("overwriteType", &SetupState::overwriteType), field("rules", &SetupState::rules),
          field("proxyGroups", &SetupState::proxyGroups), field("addedRules", &SetupState::addedRules),
          field("script", &SetupState::script), field("overrideDns", &SetupState::overrideDns),
          field("dns", &SetupState::dns))
QV_FIELDS(MakeRealProfileState, field("profilesPath", &MakeRealProfileState::profilesPath),
          field("profileId", &MakeRealProfileState::profileId), field("rawConfig", &MakeRealProfileState::rawConfig),
          field("realPatchConfig", &MakeRealProfileState::realPatchConfig),
          field("overrideDns", &MakeRealProfileState::overrideDns),
          field("appendSystemDns", &MakeRealProfileState::appendSystemDns),
          field("proxyGroups", &MakeRealProfileState::proxyGroups), field("rules", &MakeRealProfileState::rules),
          field("addedRules", &MakeRealProfileState::addedRules), field("defaultUA", &MakeRealProfileState::defaultUA))
QV_FIELDS(MigrationData, field("configMap", &MigrationData::configMap), field("rules", &MigrationData::rules),
          field("scripts", &MigrationData::scripts), field("profiles", &MigrationData::profiles),
          field("links", &MigrationData::links), field("proxyGroups", &MigrationData::proxyGroups))
QV_FIELDS(DashboardState, field("dashboardWidgets", &DashboardState::dashboardWidgets),
          field("contentWidth", &DashboardState::contentWidth))
QV_FIELDS(ProxyState, field("isStart", &ProxyState::isStart), field("systemProxy", &ProxyState::systemProxy),
          field("bassDomain", &ProxyState::bassDomain), field("port", &ProxyState::port))
QV_FIELDS(TrayState, field("mode", &TrayState::mode), field("port", &TrayState::port),
          field("autoLaunch", &TrayState::autoLaunch), field("systemProxy", &TrayState::systemProxy),
          field("tunEnable", &TrayState::tunEnable), field("isStart", &TrayState::isStart),
          field("locale", &TrayState::locale), field("brightness", &TrayState::brightness),
          field("groups", &TrayState::groups), field("selectedMap", &TrayState::selectedMap),
          field("showTrayTitle", &TrayState::showTrayTitle))
QV_FIELDS(TrayTitleState, field("traffic", &TrayTitleState::traffic),
          field("showTrayTitle", &TrayTitleState::showTrayTitle))
QV_FIELDS(NavigationState, field("pageLabel", &NavigationState::pageLabel),
          field("navigationItems", &NavigationState::navigationItems), field("viewMode", &NavigationState::viewMode),
          field("locale", &NavigationState::locale), field("currentIndex", &NavigationState::currentIndex))
QV_FIELDS(NavigationItemsState, field("value", &NavigationItemsState::value))
QV_FIELDS(MoreToolsSelectorState, field("navigationItems", &MoreToolsSelectorState::navigationItems))
QV_FIELDS(GroupsState, field("value", &GroupsState::value))
QV_FIELDS(ProxiesTabState, field("groups", &ProxiesTabState::groups),
          field("currentGroupName", &ProxiesTabState::currentGroupName),
          field("proxyCardType", &ProxiesTabState::proxyCardType), field("columns", &ProxiesTabState::columns))
QV_FIELDS(ProxiesListState, field("groups", &ProxiesListState::groups),
          field("currentUnfoldSet", &ProxiesListState::currentUnfoldSet),
          field("proxyCardType", &ProxiesListState::proxyCardType), field("columns", &ProxiesListState::columns))
QV_FIELDS(ProxiesListHeaderSelectorState, field("offset", &ProxiesListHeaderSelectorState::offset),
          field("currentIndex", &ProxiesListHeaderSelectorState::currentIndex))
QV_FIELDS(SelectedProxyState, field("proxyName", &SelectedProxyState::proxyName),
          field("group", &SelectedProxyState::group), field("testUrl", &SelectedProxyState::testUrl))
QV_FIELDS(ComputeGroupsState, field("proxiesData", &ComputeGroupsState::proxiesData),
          field("sortType", &ComputeGroupsState::sortType), field("delayMap", &ComputeGroupsState::delayMap),
          field("selectedMap", &ComputeGroupsState::selectedMap),
          field("defaultTestUrl", &ComputeGroupsState::defaultTestUrl))
QV_FIELDS(ProfilesState, field("profiles", &ProfilesState::profiles),
          field("currentProfileId", &ProfilesState::currentProfileId), field("columns", &ProfilesState::columns))
QV_FIELDS(NetworkDetectionState, field("isLoading", &NetworkDetectionState::isLoading),
          field("ipInfo", &NetworkDetectionState::ipInfo))
QV_TEXT_FIELDS(AppBarSearchState, field("onSearch", &AppBarSearchState::onSearch),
          field("autoAddSearch", &AppBarSearchState::autoAddSearch), field("query", &AppBarSearchState::query))
QV_TEXT_FIELDS(AppBarState, field("actions", &AppBarState::actions), field("searchState", &AppBarState::searchState),
          field("editState", &AppBarState::editState))
QV_TEXT_FIELDS(MessageActionState, field("label", &MessageActionState::label),
          field("onPressed", &MessageActionState::onPressed))
QV_TEXT_FIELDS(CommonMessage, field("id", &CommonMessage::id), field("text", &CommonMessage::text),
          field("duration", &CommonMessage::duration), field("actionState", &CommonMessage::actionState))

} // namespace qv
