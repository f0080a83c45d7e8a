#pragma once
// What the shared subscription line shows: the share of the quota used (a bar)
// and "<used> / <total> · <expiry>" below it; nothing without a quota.

#include "model/profile.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace qv::ui {

struct SubscriptionLine {
    bool visible = false;
    double progress = 0; // used / total, not clamped: above 1 when over quota
    QString text;
};

// `noExpiryText` stands for an expiry of 0; the catalogue's "infiniteTime"
// in the current language when not given.
[[nodiscard]] SubscriptionLine subscriptionLine(const std::optional<SubscriptionInfo> &info,
                                                const QString &noExpiryText);
[[nodiscard]] SubscriptionLine subscriptionLine(const std::optional<SubscriptionInfo> &info);

// The form view models hand to QML: {upload, download, total, expire}, or
// an invalid value without information; and back.
[[nodiscard]] QVariant subscriptionInfoValue(const std::optional<SubscriptionInfo> &info);
[[nodiscard]] std::optional<SubscriptionInfo> subscriptionInfoOf(const QVariant &value);

} // namespace qv::ui
