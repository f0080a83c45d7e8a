/*
 * Builds the bar share and text of a subscription's usage, and converts the subscription's figures
 * to and from a QVariant map. Both conversions use the same four keys, so a key must be changed in
 * both. Missing information becomes an invalid value and comes back as nullopt.
 */
#include "ui/controls/subscription_line.h"

#include "model/messages.h"
#include "model/utils.h"

#include <QDateTime>
#include <QVariantMap>

namespace qv::ui {

SubscriptionLine subscriptionLine(const std::optional<SubscriptionInfo> &info, const QString &noExpiryText)
{
    // Without a quota there is no share to show, and "x / 0B" would read as
    // an exhausted subscription.
    if (!info || info->total <= 0)
        return {};
    const qint64 used = info->upload + info->download;
    SubscriptionLine line;
    line.visible = true;
    // Converted before dividing, as whole numbers would drop the fraction: 3 used of 4 gives 0.75.
    line.progress = double(used) / double(info->total);
    // The expiry counts seconds since the epoch and is shown as a date in local time.
    const QString expiry = info->expire == 0
                               ? noExpiryText
                               : QDateTime::fromSecsSinceEpoch(info->expire).toString(QStringLiteral("yyyy-MM-dd"));
    line.text = localTrafficShow(double(used)).show() + QStringLiteral(" / ")
                + localTrafficShow(double(info->total)).show() + QStringLiteral(" · ") + expiry;
    return line;
}

SubscriptionLine subscriptionLine(const std::optional<SubscriptionInfo> &info)
{
    return subscriptionLine(info, Messages::text(QStringLiteral("infiniteTime")));
}

QVariant subscriptionInfoValue(const std::optional<SubscriptionInfo> &info)
{
    if (!info)
        return {};
    // Figures that are all 0 still fill four keys, so they come back as information, not as
    // nullopt.
    return QVariantMap{{QStringLiteral("upload"), info->upload},
                       {QStringLiteral("download"), info->download},
                       {QStringLiteral("total"), info->total},
                       {QStringLiteral("expire"), info->expire}};
}

std::optional<SubscriptionInfo> subscriptionInfoOf(const QVariant &value)
{
    const QVariantMap map = value.toMap();
    // A value that is invalid or holds no map also ends up here, as toMap then returns an empty
    // one.
    if (map.isEmpty())
        return std::nullopt;
    SubscriptionInfo info;
    // A missing key reads as 0; without `total`, subscriptionLine then stays hidden.
    info.upload = map.value(QStringLiteral("upload")).toLongLong();
    info.download = map.value(QStringLiteral("download")).toLongLong();
    info.total = map.value(QStringLiteral("total")).toLongLong();
    info.expire = map.value(QStringLiteral("expire")).toLongLong();
    return info;
}

} // namespace qv::ui
