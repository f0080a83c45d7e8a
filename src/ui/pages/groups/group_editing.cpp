/*
 * Pure decisions behind the proxy-group form: each function works from its arguments alone and
 * returns a new value, so calls need no order and share no state. An absent optional list is read
 * as an empty one. Names are compared exactly, by a linear search, and results keep the order of
 * their input, because the position of a member in a group is part of what the user edits.
 */
#include "ui/pages/groups/group_editing.h"

#include "model/enum_traits.h"
#include "model/web_url.h"

#include <QEasingCurve>
#include <QUrl>

#include <algorithm>

namespace qv::groups {

bool numberFieldAccepts(const QString &text)
{
    // An empty text passes, so the field can be cleared. The comparison is with the ASCII digits,
    // so signs, spaces and the digits of other scripts are refused.
    return text.size() <= 10 && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

std::optional<qint64> numberFieldValue(const QString &text)
{
    // The empty text is tested apart because numberFieldAccepts takes it, while toLongLong would
    // turn it into 0 instead of null.
    if (text.isEmpty() || !numberFieldAccepts(text))
        return std::nullopt;
    return text.toLongLong(); // ten digits always fit in 64 bits
}

QString numberFieldText(const std::optional<qint64> &value)
{
    return value ? QString::number(*value) : QString();
}

static bool listHas(const std::vector<QString> &list, const QString &name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

std::vector<QString> withoutNames(const std::optional<std::vector<QString>> &list, const std::vector<QString> &marked)
{
    std::vector<QString> out;
    for (const QString &name : list.value_or(std::vector<QString>{}))
        if (!listHas(marked, name))
            out.push_back(name);
    return out;
}

std::vector<QString> withNames(const std::optional<std::vector<QString>> &list, const std::vector<QString> &marked)
{
    std::vector<QString> out = list.value_or(std::vector<QString>{});
    // Appended without a duplicate check; memberOffers and providerOffers already leave out the
    // names the group has.
    out.insert(out.end(), marked.begin(), marked.end());
    return out;
}

std::vector<QString> movedEntry(std::vector<QString> list, qsizetype from, qsizetype to)
{
    const auto n = qsizetype(list.size());
    // After this check `to` is at most n - 1, which is the list's size once the entry is taken
    // out, so the insert below stays in range.
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return list;
    QString moving = list[size_t(from)];
    // `to` counts in the finished list, so it needs no shift after the erase: [A, B, C] from 0 to
    // 2 becomes [B, C], then [B, C, A].
    list.erase(list.begin() + from);
    list.insert(list.begin() + to, moving);
    return list;
}

QString groupTypeName(GroupType type)
{
    return enumName(type);
}

QString groupTypeValue(GroupType type)
{
    // The enum's value is the index into the names, so both must keep the same order.
    return enumJsonNames<GroupType>().at(size_t(type));
}

QString memberSubtitle(const QString &name, const CustomOverwriteDate &date)
{
    // Nodes are searched first: a name borne by both a node and a group shows the node's type.
    for (const Proxy &p : date.proxies)
        if (p.name == name)
            return p.type;
    for (const ProxyGroup &g : date.proxyGroups)
        if (g.name == name)
            return groupTypeName(g.type);
    if (name == u"DIRECT" || name == u"REJECT")
        return name.toLower();
    return {};
}

bool groupIsValid(const ProxyGroup &group, const CustomOverwriteDate &date)
{
    // Not judged while the configuration is being read: every member of it
    // would look missing.
    if (date.loading)
        return true;
    const auto members = group.proxies.value_or(std::vector<QString>{});
    const auto use = group.use.value_or(std::vector<QString>{});
    // An empty list passes, so a group without members or providers is valid.
    return std::all_of(members.begin(), members.end(), [&](const QString &n) { return date.ruleTargets.contains(n); }) &&
           std::all_of(use.begin(), use.end(), [&](const QString &n) { return date.proxyProviders.contains(n); });
}

std::vector<Offer> memberOffers(const ProxyGroup &group, const CustomOverwriteDate &date)
{
    const auto members = group.proxies.value_or(std::vector<QString>{});
    const auto offered = [&](const QString &name) { return name != group.name && !listHas(members, name); };
    std::vector<Offer> out;
    for (const QString &name : {QStringLiteral("DIRECT"), QStringLiteral("REJECT")})
        if (offered(name))
            out.push_back({OfferKind::targets, name, name.toLower()});
    for (const ProxyGroup &g : date.proxyGroups)
        if (offered(g.name))
            out.push_back({OfferKind::groups, g.name, groupTypeValue(g.type)});
    for (const Proxy &p : date.proxies)
        if (offered(p.name))
            out.push_back({OfferKind::proxies, p.name, p.type});
    return out;
}

std::vector<Offer> providerOffers(const ProxyGroup &group, const std::vector<QString> &providers)
{
    const auto use = group.use.value_or(std::vector<QString>{});
    std::vector<Offer> out;
    for (const QString &name : providers)
        if (!listHas(use, name))
            out.push_back({OfferKind::providers, name, {}});
    return out;
}

QString iconRowText(const QString &icon)
{
    if (isWebUrl(icon))
        return QUrl(icon).host();
    if (icon.startsWith(u"data:", Qt::CaseInsensitive))
        return {};
    return icon;
}

PreviewLook previewLook(double progress)
{
    const double p = std::clamp(progress, 0.0, 1.0);
    const QEasingCurve opening(QEasingCurve::InOutQuad);
    const QEasingCurve reveal(QEasingCurve::OutBack);
    PreviewLook look;
    // At progress 0.3 the first part is half done: 0.3 / 0.6 = 0.5, eased to 0.5, a gap of 6.
    look.gap = 12.0 * opening.valueForProgress(std::min(p / 0.6, 1.0));
    // Stays 0 up to progress 0.6, and rises above 1 before settling there. The opacity is
    // therefore clamped, while the scale keeps the overshoot.
    const double late = reveal.valueForProgress(std::max(p - 0.6, 0.0) / 0.4);
    look.opacity = std::clamp(late, 0.0, 1.0);
    look.scale = 0.5 + 0.5 * late;
    return look;
}

} // namespace qv::groups
