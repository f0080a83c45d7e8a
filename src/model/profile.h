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

struct ProfileRuleLink {
    QV_RECORD(ProfileRuleLink)
    std::optional<qint64> profileId; // null: the link belongs to no single profile
    qint64 ruleId = 0;
    std::optional<RuleScene> scene;
    std::optional<QString> order;

    // "3_17_added"; missing parts are left out.
    [[nodiscard]] QString key() const;
};

struct Script {
    QV_RECORD(Script)
    qint64 id = 0;
    QString label;
    QDateTime lastUpdateTime;
};

[[nodiscard]] std::optional<Profile> findById(const std::vector<Profile> &profiles, qint64 id);
[[nodiscard]] std::optional<Script> findScriptById(const std::vector<Script> &scripts, qint64 id);
// A label no other profile carries: "Home" -> "Home(1)" -> "Home(2)"; a
// trailing "(n)" counts on.
[[nodiscard]] std::optional<QString> uniqueLabel(const std::vector<Profile> &profiles,
                                                 const std::optional<QString> &label, qint64 id);

} // namespace qv
