#pragma once
// What the client learns at run time and shows: connections, log lines,
// traffic, the public IP, groups as the core reports them, and the small
// records the pages share.

#include "model/control.h"
#include "model/enums.h"
#include "model/record.h"
#include "model/result.h"

namespace qv {

struct Metadata {
    QV_RECORD(Metadata)
    qint64 uid = 0;
    QString network;
    QString sourceIP;
    QString sourcePort;
    QString destinationIP;
    QString destinationPort;
    QString host;
    std::optional<DnsMode> dnsMode;
    QString process;
    QString processPath;
    QString remoteDestination;
    std::vector<QString> sourceGeoIP;
    std::vector<QString> destinationGeoIP;
    QString destinationIPASN;
    QString sourceIPASN;
    QString specialRules;
    QString specialProxy;
};
QV_FIELDS(Metadata, field("uid", &Metadata::uid), field("network", &Metadata::network),
          field("sourceIP", &Metadata::sourceIP), field("sourcePort", &Metadata::sourcePort),
          field("destinationIP", &Metadata::destinationIP), field("destinationPort", &Metadata::destinationPort),
          field("host", &Metadata::host), field("dnsMode", &Metadata::dnsMode), field("process", &Metadata::process),
          field("processPath", &Metadata::processPath), field("remoteDestination", &Metadata::remoteDestination),
          field("sourceGeoIP", &Metadata::sourceGeoIP), field("destinationGeoIP", &Metadata::destinationGeoIP),
          field("destinationIPASN", &Metadata::destinationIPASN), field("sourceIPASN", &Metadata::sourceIPASN),
          field("specialRules", &Metadata::specialRules), field("specialProxy", &Metadata::specialProxy))

// One connection.
struct TrackerInfo {
    QV_RECORD(TrackerInfo)
    QString id;
    qint64 upload = 0;
    qint64 download = 0;
    QDateTime start;
    Metadata metadata;
    std::vector<QString> chains;
    QString rule;
    QString rulePayload;
    std::optional<qint64> downloadSpeed;
    std::optional<qint64> uploadSpeed;
};
QV_FIELDS(TrackerInfo, field("id", &TrackerInfo::id).required(), field("upload", &TrackerInfo::upload),
          field("download", &TrackerInfo::download), field("start", &TrackerInfo::start).required(),
          field("metadata", &TrackerInfo::metadata).required(), field("chains", &TrackerInfo::chains).required(),
          field("rule", &TrackerInfo::rule).required(), field("rulePayload", &TrackerInfo::rulePayload).required(),
          field("downloadSpeed", &TrackerInfo::downloadSpeed), field("uploadSpeed", &TrackerInfo::uploadSpeed))

// "tcp://example.org/192.0.2.7:443": the one-line description of a connection.
QString buildUrl(const TrackerInfo &info);

QString nowStampTextForLog(); // forwards to nowStampText

// A core log line; "dateTime" is the local time of receipt, never the input's.
struct Log {
    QV_RECORD(Log)
    LogLevel logLevel = LogLevel::info;
    QString payload;
    QString dateTime;

    static Log appEntry(const QString &payload, LogLevel level = LogLevel::info);
};
QV_FIELDS(Log, field("logLevel", &Log::logLevel, "LogLevel"), field("payload", &Log::payload, "Payload"),
          field("dateTime", &Log::dateTime).ignoreInput(nowStampTextForLog))

struct Traffic {
    QV_RECORD(Traffic)
    Number up;
    Number down;
};
QV_FIELDS(Traffic, field("up", &Traffic::up), field("down", &Traffic::down))

struct TrafficShow {
    QV_RECORD(TrafficShow)
    QString value;
    QString unit;

    [[nodiscard]] QString show() const { return value + unit; }
};
QV_FIELDS(TrafficShow, field("value", &TrafficShow::value), field("unit", &TrafficShow::unit))

struct IpInfo {
    QV_RECORD(IpInfo)
    QString ip;
    QString countryCode;

    // One reader per response shape of the public IP services; each fails
    // with "invalid json" so the caller can try the next service.
    static IpInfo fromIpCountry(const Json &j);
    static IpInfo fromIpCountryCode(const Json &j);
    static IpInfo fromQueryCountryCode(const Json &j);
    static IpInfo fromIpCc(const Json &j);
};
QV_FIELDS(IpInfo, field("ip", &IpInfo::ip), field("countryCode", &IpInfo::countryCode))

GroupType readGroupTypeLeniently(const Json &j);

// A proxy group of the running configuration, as the core reports it.
struct Group {
    QV_RECORD(Group)
    GroupType type = GroupType::Selector;
    std::vector<Proxy> all;
    std::optional<QString> now;
    std::optional<bool> hidden;
    std::optional<QString> testUrl;
    QString icon;
    QString name;
};
QV_FIELDS(Group, field("type", &Group::type).required().decodeWith(readGroupTypeLeniently), field("all", &Group::all),
          field("now", &Group::now), field("hidden", &Group::hidden), field("testUrl", &Group::testUrl),
          field("icon", &Group::icon), field("name", &Group::name).required())

std::optional<Group> findGroupByName(const std::vector<Group> &groups, const QString &name);

struct FileInfo {
    QV_RECORD(FileInfo)
    qint64 size = 0;
    QDateTime lastModified;
};
QV_FIELDS(FileInfo, field("size", &FileInfo::size), field("lastModified", &FileInfo::lastModified))

// The list state of the connections and requests pages.
struct TrackerInfosState {
    QV_RECORD(TrackerInfosState)
    std::vector<TrackerInfo> trackerInfos;
    std::vector<QString> keywords;
    QString query;
    bool autoScrollToEnd = true;

    [[nodiscard]] std::vector<TrackerInfo> filteredList() const;
};
QV_FIELDS(TrackerInfosState, field("trackerInfos", &TrackerInfosState::trackerInfos),
          field("keywords", &TrackerInfosState::keywords), field("query", &TrackerInfosState::query),
          field("autoScrollToEnd", &TrackerInfosState::autoScrollToEnd))

struct LogsState {
    QV_RECORD(LogsState)
    std::vector<Log> logs;
    std::vector<QString> keywords;
    QString query;
    bool autoScrollToEnd = true;

    [[nodiscard]] std::vector<Log> filteredList() const;
};
QV_FIELDS(LogsState, field("logs", &LogsState::logs), field("keywords", &LogsState::keywords),
          field("query", &LogsState::query), field("autoScrollToEnd", &LogsState::autoScrollToEnd))

struct DelayState {
    QV_RECORD(DelayState)
    qint64 delay = 0; // 0 when there is no result
    bool group = false;
};
QV_FIELDS(DelayState, field("delay", &DelayState::delay), field("group", &DelayState::group))

struct UpdatingMessage {
    QV_RECORD(UpdatingMessage)
    QString label;
    QString message;
};
QV_FIELDS(UpdatingMessage, field("label", &UpdatingMessage::label), field("message", &UpdatingMessage::message))

// Icons are glyph names of the icon font; callbacks compare by identity.
struct IconButtonData {
    QV_RECORD(IconButtonData)
    QString icon;
    Callback<void()> onPressed;
};
QV_FIELDS(IconButtonData, field("icon", &IconButtonData::icon), field("onPressed", &IconButtonData::onPressed))

struct Field {
    QV_RECORD(Field)
    QString label;
    QString value;
    Callback<std::optional<QString>(const QString &)> validator; // answers an error text or nothing
};
QV_FIELDS(Field, field("label", &Field::label), field("value", &Field::value), field("validator", &Field::validator))

// A navigation entry. The page is built from its QML component (`builder`,
// the component's URL).
struct NavigationItem {
    QV_RECORD(NavigationItem)
    QString icon;
    PageLabel label = PageLabel::dashboard;
    std::optional<QString> description;
    QString builder;
    bool keep = true;
    std::optional<QString> path;
    std::vector<NavigationItemMode> modes;
};
QV_FIELDS(NavigationItem, field("icon", &NavigationItem::icon), field("label", &NavigationItem::label),
          field("description", &NavigationItem::description), field("builder", &NavigationItem::builder),
          field("keep", &NavigationItem::keep), field("path", &NavigationItem::path),
          field("modes", &NavigationItem::modes))

struct MenuItemSpec {
    QV_RECORD(MenuItemSpec)
    QString label;
    Callback<void()> onPressed;
    std::optional<QString> iconData;
    bool isWarning = false;
    std::vector<MenuItemSpec> subItems;
};
QV_FIELDS(MenuItemSpec, field("label", &MenuItemSpec::label), field("onPressed", &MenuItemSpec::onPressed),
          field("iconData", &MenuItemSpec::iconData), field("isWarning", &MenuItemSpec::isWarning),
          field("subItems", &MenuItemSpec::subItems))

} // namespace qv
