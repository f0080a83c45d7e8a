/*
 * Turns one connection record into the strings shown for it: a title, a one-line subtitle and the
 * labelled rows of a detail view. The subtitle and the detail rows draw on the same helpers for
 * byte amounts and the process name, so both write them alike. No state is kept, and the subtitle
 * gets the current time from its caller.
 */
#include "ui/pages/connections/tracker_texts.h"

#include "model/enum_traits.h"
#include "model/runtime.h"
#include "model/utils.h"
#include "ui/controls/relative_time.h"

namespace qv::ui {

namespace {

QString trafficAmountText(qint64 bytes) { return localTrafficShow(double(bytes)).show(); }

// "address:port", the address alone without a port, nothing without an address.
QString endpointText(const QString &address, const QString &port)
{
    if (address.isEmpty())
        return {};
    if (port.isEmpty())
        return address;
    return address + u':' + port;
}

QString processWithUid(const TrackerInfo &info)
{
    const auto &m = info.metadata;
    // "curl" with uid 1000 gives "curl(1000)". With no process name but a non-zero uid the text is
    // "(1000)", which is not empty, so the callers still show it.
    return m.uid == 0 ? m.process : QStringLiteral("%1(%2)").arg(m.process, QString::number(m.uid));
}

} // namespace

QString trackerTitle(const TrackerInfo &info) { return buildUrl(info); }

QString trackerProcessText(const TrackerInfo &info) { return processWithUid(info).trimmed(); }

QString trackerTrafficText(const TrackerInfo &info)
{
    return trafficAmountText(info.upload) + QStringLiteral(" ↑ ") + trafficAmountText(info.download) +
           QStringLiteral(" ↓");
}

QString trackerSubtitle(const TrackerInfo &info, const QDateTime &now)
{
    const QString process = trackerProcessText(info);
    QString text = relativeTimeText(info.start, now) + QStringLiteral(" · ");
    // Skipping an empty process also skips its separator, so two dots never stand side by side.
    if (!process.isEmpty())
        text += process + QStringLiteral(" · ");
    return text + trackerTrafficText(info);
}

std::vector<DetailRow> trackerDetailRows(const TrackerInfo &info)
{
    const auto &m = info.metadata;
    std::vector<DetailRow> rows;
    auto add = [&rows](const char *label, const QString &value) { rows.push_back({QString::fromLatin1(label), value}); };
    // Fields that may be missing go through this one; those added directly are listed even when
    // their text is empty.
    auto addIfAny = [&add](const char *label, const QString &value) {
        if (!value.isEmpty())
            add(label, value);
    };
    // An absolute local time, unlike the subtitle's age, so it does not go stale while shown.
    add("creationTime", info.start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    addIfAny("process", processWithUid(info));
    add("networkType", m.network);
    // Rule "DomainSuffix" with payload "example.com" reads "DomainSuffix(example.com)".
    add("rule", info.rulePayload.isEmpty() ? info.rule : QStringLiteral("%1(%2)").arg(info.rule, info.rulePayload));
    addIfAny("host", m.host);
    addIfAny("source", endpointText(m.sourceIP, m.sourcePort));
    addIfAny("destination", endpointText(m.destinationIP, m.destinationPort));
    add("upload", trafficAmountText(info.upload));
    add("download", trafficAmountText(info.download));
    QStringList geo;
    for (const auto &g : m.destinationGeoIP)
        geo << g;
    // No entries join to an empty string, which drops the row.
    addIfAny("destinationGeoIP", geo.join(u' '));
    addIfAny("destinationIPASN", m.destinationIPASN);
    if (m.dnsMode)
        add("dnsMode", enumName(*m.dnsMode));
    addIfAny("specialProxy", m.specialProxy);
    addIfAny("specialRules", m.specialRules);
    addIfAny("remoteDestination", m.remoteDestination);
    return rows;
}

} // namespace qv::ui
