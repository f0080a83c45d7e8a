#include "model/runtime.h"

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
