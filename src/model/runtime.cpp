#include "model/runtime.h"
#include "model/record_fields.h"

#include "model/utils.h"

namespace qv {

QString buildUrl(const TrackerInfo &info)
{
    QStringList hostParts;
    if (!info.metadata.host.isEmpty())
        hostParts << info.metadata.host;
    if (!info.metadata.destinationIP.isEmpty())
        hostParts << info.metadata.destinationIP;
    return info.metadata.network + QStringLiteral("://") + hostParts.join(u'/') + u':' + info.metadata.destinationPort;
}

QString nowStampTextForLog() { return nowStampText(); }

Log Log::appEntry(const QString &payload, LogLevel level)
{
    return Log{level, payload, nowStampText()};
}

static IpInfo readIpInfo(const Json &j, const char *ipKey, const char *countryKey)
{
    if (!j.is_object())
        throw formatError(QStringLiteral("invalid json"));
    const auto ip = j.find(ipKey);
    const auto cc = j.find(countryKey);
    if (ip == j.end() || cc == j.end() || !ip->is_string() || !cc->is_string())
        throw formatError(QStringLiteral("invalid json"));
    return IpInfo{toQString(ip->get<std::string>()), toQString(cc->get<std::string>())};
}

IpInfo IpInfo::fromIpCountry(const Json &j) { return readIpInfo(j, "ip", "country"); }
IpInfo IpInfo::fromIpCountryCode(const Json &j) { return readIpInfo(j, "ip", "country_code"); }
IpInfo IpInfo::fromQueryCountryCode(const Json &j) { return readIpInfo(j, "query", "countryCode"); }
IpInfo IpInfo::fromIpCc(const Json &j) { return readIpInfo(j, "ip", "cc"); }

GroupType readGroupTypeLeniently(const Json &j) { return parseGroupType(Codec<QString>::decode(j)); }

std::optional<Group> findGroupByName(const std::vector<Group> &groups, const QString &name)
{
    for (const auto &g : groups)
        if (g.name == name)
            return g;
    return std::nullopt;
}

std::vector<TrackerInfo> TrackerInfosState::filteredList() const
{
    const QString q1 = query.toLower().trimmed();
    const QString q2 = query.toLower();
    std::vector<TrackerInfo> out;
    out.reserve(trackerInfos.size());
    for (const auto &info : trackerInfos) {
        bool keywordsHold = true;
        for (const auto &k : keywords) {
            const bool inChains = std::find(info.chains.begin(), info.chains.end(), k) != info.chains.end();
            if (!inChains && info.metadata.process != k) {
                keywordsHold = false;
                break;
            }
        }
        if (!keywordsHold)
            continue;
        // Every text contains the empty query.
        if (query.isEmpty()) {
            out.push_back(info);
            continue;
        }
        QString chains;
        for (const auto &c : info.chains)
            chains += c;
        const auto &m = info.metadata;
        if (m.network.toLower().contains(q1) || m.host.toLower().contains(q1) || m.destinationIP.toLower().contains(q2) ||
            m.process.toLower().contains(q1) || chains.toLower().contains(q1))
            out.push_back(info);
    }
    return out;
}

std::vector<Log> LogsState::filteredList() const
{
    const QString q = query.toLower();
    std::vector<Log> out;
    for (const auto &log : logs) {
        const QString level = enumName(log.logLevel);
        bool keywordsHold = true;
        for (const auto &k : keywords)
            if (k != level) {
                keywordsHold = false;
                break;
            }
        if (keywordsHold && (log.payload.toLower().contains(q) || level.contains(q)))
            out.push_back(log);
    }
    return out;
}

} // namespace qv

// The field declarations of the records in runtime.h.

namespace qv {

QV_FIELDS(Metadata, field("uid", &Metadata::uid), field("network", &Metadata::network),
          field("sourceIP", &Metadata::sourceIP), field("sourcePort", &Metadata::sourcePort),
          field("destinationIP", &Metadata::destinationIP), field("destinationPort", &Metadata::destinationPort),
          field("host", &Metadata::host), field("dnsMode", &Metadata::dnsMode), field("process", &Metadata::process),
          field("processPath", &Metadata::processPath), field("remoteDestination", &Metadata::remoteDestination),
          field("sourceGeoIP", &Metadata::sourceGeoIP), field("destinationGeoIP", &Metadata::destinationGeoIP),
          field("destinationIPASN", &Metadata::destinationIPASN), field("sourceIPASN", &Metadata::sourceIPASN),
          field("specialRules", &Metadata::specialRules), field("specialProxy", &Metadata::specialProxy))
QV_FIELDS(TrackerInfo, field("id", &TrackerInfo::id).required(), field("upload", &TrackerInfo::upload),
          field("download", &TrackerInfo::download), field("start", &TrackerInfo::start).required(),
          field("metadata", &TrackerInfo::metadata).required(), field("chains", &TrackerInfo::chains).required(),
          field("rule", &TrackerInfo::rule).required(), field("rulePayload", &TrackerInfo::rulePayload).required(),
          field("downloadSpeed", &TrackerInfo::downloadSpeed), field("uploadSpeed", &TrackerInfo::uploadSpeed))
QV_FIELDS(Log, field("logLevel", &Log::logLevel, "LogLevel"), field("payload", &Log::payload, "Payload"),
          field("dateTime", &Log::dateTime).ignoreInput(nowStampTextForLog))
QV_FIELDS(Traffic, field("up", &Traffic::up), field("down", &Traffic::down))
QV_FIELDS(TrafficShow, field("value", &TrafficShow::value), field("unit", &TrafficShow::unit))
QV_FIELDS(IpInfo, field("ip", &IpInfo::ip), field("countryCode", &IpInfo::countryCode))
QV_FIELDS(Group, field("type", &Group::type).required().decodeWith(readGroupTypeLeniently), field("all", &Group::all),
          field("now", &Group::now), field("hidden", &Group::hidden), field("testUrl", &Group::testUrl),
          field("icon", &Group::icon), field("name", &Group::name).required())
QV_FIELDS(FileInfo, field("size", &FileInfo::size), field("lastModified", &FileInfo::lastModified))
QV_FIELDS(TrackerInfosState, field("trackerInfos", &TrackerInfosState::trackerInfos),
          field("keywords", &TrackerInfosState::keywords), field("query", &TrackerInfosState::query),
          field("autoScrollToEnd", &TrackerInfosState::autoScrollToEnd))
QV_FIELDS(LogsState, field("logs", &LogsState::logs), field("keywords", &LogsState::keywords),
          field("query", &LogsState::query), field("autoScrollToEnd", &LogsState::autoScrollToEnd))
QV_FIELDS(DelayState, field("delay", &DelayState::delay), field("group", &DelayState::group))
QV_FIELDS(UpdatingMessage, field("label", &UpdatingMessage::label), field("message", &UpdatingMessage::message))
QV_TEXT_FIELDS(IconButtonData, field("icon", &IconButtonData::icon), field("onPressed", &IconButtonData::onPressed))
QV_TEXT_FIELDS(Field, field("label", &Field::label), field("value", &Field::value), field("validator", &Field::validator))
QV_FIELDS(NavigationItem, field("icon", &NavigationItem::icon), field("label", &NavigationItem::label),
          field("description", &NavigationItem::description), field("builder", &NavigationItem::builder),
          field("keep", &NavigationItem::keep), field("path", &NavigationItem::path),
          field("modes", &NavigationItem::modes))
QV_TEXT_FIELDS(MenuItemSpec, field("label", &MenuItemSpec::label), field("onPressed", &MenuItemSpec::onPressed),
          field("iconData", &MenuItemSpec::iconData), field("isWarning", &MenuItemSpec::isWarning),
          field("subItems", &MenuItemSpec::subItems))

} // namespace qv
