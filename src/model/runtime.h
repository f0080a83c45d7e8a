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

struct Traffic {
    QV_RECORD(Traffic)
    Number up;
    Number down;
};

struct TrafficShow {
    QV_RECORD(TrafficShow)
    QString value;
    QString unit;

    [[nodiscard]] QString show() const { return value + unit; }
};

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

std::optional<Group> findGroupByName(const std::vector<Group> &groups, const QString &name);

struct FileInfo {
    QV_RECORD(FileInfo)
    qint64 size = 0;
    QDateTime lastModified;
};

// The list state of the connections and requests pages.
struct TrackerInfosState {
    QV_RECORD(TrackerInfosState)
    std::vector<TrackerInfo> trackerInfos;
    std::vector<QString> keywords;
    QString query;
    bool autoScrollToEnd = true;

    [[nodiscard]] std::vector<TrackerInfo> filteredList() const;
};

struct LogsState {
    QV_RECORD(LogsState)
    std::vector<Log> logs;
    std::vector<QString> keywords;
    QString query;
    bool autoScrollToEnd = true;

    [[nodiscard]] std::vector<Log> filteredList() const;
};

struct DelayState {
    QV_RECORD(DelayState)
    qint64 delay = 0; // 0 when there is no result
    bool group = false;
};

struct UpdatingMessage {
    QV_RECORD(UpdatingMessage)
    QString label;
    QString message;
};

// Icons are glyph names of the icon font; callbacks compare by identity.
struct IconButtonData {
    QV_RECORD(IconButtonData)
    QString icon;
    Callback<void()> onPressed;
};

struct Field {
    QV_RECORD(Field)
    QString label;
    QString value;
    Callback<std::optional<QString>(const QString &)> validator; // answers an error text or nothing
};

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

struct MenuItemSpec {
    QV_RECORD(MenuItemSpec)
    QString label;
    Callback<void()> onPressed;
    std::optional<QString> iconData;
    bool isWarning = false;
    std::vector<MenuItemSpec> subItems;
};

} // namespace qv
