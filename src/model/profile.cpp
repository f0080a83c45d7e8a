/*
 * Reads and writes subscription counters as JSON, builds the keys of rule links and searches lists
 * of profiles and scripts. The searches scan the vectors the caller passes and leave them
 * unchanged. Finding a free label repeats such a scan, counting up until no other profile
 * collides. The tables at the end pair the record members with their field names.
 */
#include "model/profile.h"
#include "model/record_fields.h"

#include <QRegularExpression>

namespace qv {

QByteArray SubscriptionInfo::toJsonString() const { return dumpJson(toJson(*this)); }

// Reads capitalised keys, unlike the lower-case names in the field table below, so a counter added
// to the record needs an entry in both places. A missing or null counter reads as 0, while one
// that does not decode fails the whole call.
SubscriptionInfo SubscriptionInfo::fromHeaderMap(const Json &j)
{
    if (!j.is_object())
        throw typeError("Map<String, dynamic>", j);
    auto read = [&](const char *key) -> qint64 {
        const auto it = j.find(key);
        if (it == j.end() || it->is_null())
            return 0;
        try {
            return Codec<qint64>::decode(*it);
        } catch (const DecodeError &e) {
            // The codec sees only the value, so the key is added here to tell which counter
            // failed.
            throw e.nested(QString::fromLatin1(key));
        }
    };
    SubscriptionInfo s;
    s.upload = read("Upload");
    s.download = read("Download");
    s.total = read("Total");
    s.expire = read("Expire");
    return s;
}

// Rule 17 alone gives "17", and with profile 3 but no scene "3_17". The order member takes no
// part, so moving a link keeps its key.
QString ProfileRuleLink::key() const
{
    QStringList parts;
    if (profileId)
        parts << QString::number(*profileId);
    parts << QString::number(ruleId);
    if (scene)
        parts << enumName(*scene);
    return parts.join(u'_');
}

// Returns a copy of the first match, so changing the result does not change the list.
std::optional<Profile> findById(const std::vector<Profile> &profiles, qint64 id)
{
    for (const auto &p : profiles)
        if (p.id == id)
            return p;
    return std::nullopt;
}

std::optional<Script> findScriptById(const std::vector<Script> &scripts, qint64 id)
{
    for (const auto &s : scripts)
        if (s.id == id)
            return s;
    return std::nullopt;
}

// Compares the trimmed text but returns the candidate itself: a free " Home " keeps its spaces,
// and an absent label stays absent when the id as text is free. The profile with this id is
// skipped, so it may keep its own label. Each later round raises the count, so a finite list ends
// the loop.
std::optional<QString> uniqueLabel(const std::vector<Profile> &profiles, const std::optional<QString> &label, qint64 id)
{
    static const QRegularExpression counted(QStringLiteral(R"(\(([0-9]+)\)$)"));
    std::optional<QString> candidate = label;
    for (;;) {
        QString effective = candidate ? candidate->trimmed() : QString();
        if (effective.isEmpty())
            effective = QString::number(id);
        bool taken = false;
        for (const auto &p : profiles)
            if (p.id != id && p.label == effective) {
                taken = true;
                break;
            }
        if (!taken)
            return candidate;
        const auto m = counted.match(effective);
        if (m.hasMatch()) {
            // One is added to the count as text: a count may be longer than
            // any integer type (a label is the user's or a server's text).
            QString next = m.captured(1);
            // Carries from the right: "199" becomes "200", while "99" turns into "00" and then
            // gets a leading 1, giving "100".
            qsizetype at = next.size() - 1;
            for (; at >= 0 && next[at] == u'9'; --at)
                next[at] = u'0';
            if (at >= 0)
                next[at] = QChar(next[at].unicode() + 1);
            else
                next.prepend(u'1');
            candidate = effective.left(m.capturedStart(0)) + u'(' + next + u')';
        } else {
            candidate = effective + QStringLiteral("(1)");
        }
    }
}

} // namespace qv

// The field declarations of the records in profile.h.

namespace qv {

QV_FIELDS(SubscriptionInfo, field("upload", &SubscriptionInfo::upload),
          field("download", &SubscriptionInfo::download), field("total", &SubscriptionInfo::total),
          field("expire", &SubscriptionInfo::expire))
QV_FIELDS(Profile, field("id", &Profile::id).required(), field("label", &Profile::label),
          field("currentGroupName", &Profile::currentGroupName), field("url", &Profile::url),
          field("lastUpdateDate", &Profile::lastUpdateDate),
          field("autoUpdateDuration", &Profile::autoUpdateDuration).required(),
          field("subscriptionInfo", &Profile::subscriptionInfo), field("autoUpdate", &Profile::autoUpdate),
          field("selectedMap", &Profile::selectedMap), field("unfoldSet", &Profile::unfoldSet),
          field("overwriteType", &Profile::overwriteType), field("scriptId", &Profile::scriptId),
          field("order", &Profile::order))
QV_FIELDS(ProfileRuleLink, field("profileId", &ProfileRuleLink::profileId),
          field("ruleId", &ProfileRuleLink::ruleId).required(), field("scene", &ProfileRuleLink::scene),
          field("order", &ProfileRuleLink::order))
QV_FIELDS(Script, field("id", &Script::id).required(), field("label", &Script::label).required(),
          field("lastUpdateTime", &Script::lastUpdateTime).required())

} // namespace qv
