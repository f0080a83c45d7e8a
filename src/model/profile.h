#pragma once
// Stored profiles, their subscription counters, rule links and override scripts.

#include "model/enums.h"
#include "model/record.h"

namespace qv {

struct SubscriptionInfo {
    QV_RECORD(SubscriptionInfo)
    qint64 upload = 0;
    qint64 download = 0;
    qint64 total = 0;
    qint64 expire = 0; // as the subscription reports it; 0 when none

    [[nodiscard]] QByteArray toJsonString() const;
    // From {"Upload": .., "Download": .., "Total": .., "Expire": ..}.
    static SubscriptionInfo fromHeaderMap(const Json &j);
};
QV_FIELDS(SubscriptionInfo, field("upload", &SubscriptionInfo::upload),
          field("download", &SubscriptionInfo::download), field("total", &SubscriptionInfo::total),
          field("expire", &SubscriptionInfo::expire))

inline constexpr qint64 kManagedProfileId = -1;

struct Profile {
    QV_RECORD(Profile)
    qint64 id = 0;
    QString label;
    std::optional<QString> currentGroupName;
    QString url; // empty for a profile from a file
    std::optional<QDateTime> lastUpdateDate;
    Duration autoUpdateDuration{0};
    std::optional<SubscriptionInfo> subscriptionInfo;
    bool autoUpdate = true;
    OrderedMap<QString, QString> selectedMap;
    OrderedSet<QString> unfoldSet;
    OverwriteType overwriteType = OverwriteType::standard;
    std::optional<qint64> scriptId;
    std::optional<qint64> order;

    [[nodiscard]] ProfileType type() const { return url.isEmpty() ? ProfileType::file : ProfileType::url; }
};
QV_FIELDS(Profile, field("id", &Profile::id).required(), field("label", &Profile::label),
          field("currentGroupName", &Profile::currentGroupName), field("url", &Profile::url),
          field("lastUpdateDate", &Profile::lastUpdateDate),
          field("autoUpdateDuration", &Profile::autoUpdateDuration).required(),
          field("subscriptionInfo", &Profile::subscriptionInfo), field("autoUpdate", &Profile::autoUpdate),
          field("selectedMap", &Profile::selectedMap), field("unfoldSet", &Profile::unfoldSet),
          field("overwriteType", &Profile::overwriteType), field("scriptId", &Profile::scriptId),
          field("order", &Profile::order))

struct ProfileRuleLink {
    QV_RECORD(ProfileRuleLink)
    std::optional<qint64> profileId; // null: the link belongs to no single profile
    qint64 ruleId = 0;
    std::optional<RuleScene> scene;
    std::optional<QString> order;

    // "3_17_added"; missing parts are left out.
    [[nodiscard]] QString key() const;
};
QV_FIELDS(ProfileRuleLink, field("profileId", &ProfileRuleLink::profileId),
          field("ruleId", &ProfileRuleLink::ruleId).required(), field("scene", &ProfileRuleLink::scene),
          field("order", &ProfileRuleLink::order))

struct Script {
    QV_RECORD(Script)
    qint64 id = 0;
    QString label;
    QDateTime lastUpdateTime;
};
QV_FIELDS(Script, field("id", &Script::id).required(), field("label", &Script::label).required(),
          field("lastUpdateTime", &Script::lastUpdateTime).required())

[[nodiscard]] std::optional<Profile> findById(const std::vector<Profile> &profiles, qint64 id);
[[nodiscard]] std::optional<Script> findScriptById(const std::vector<Script> &scripts, qint64 id);
// A label no other profile carries: "Home" -> "Home(1)" -> "Home(2)"; a
// trailing "(n)" counts on.
[[nodiscard]] std::optional<QString> uniqueLabel(const std::vector<Profile> &profiles,
                                                 const std::optional<QString> &label, qint64 id);

} // namespace qv
