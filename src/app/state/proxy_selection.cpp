#include "app/state/proxy_selection.h"

#include <QSet>

#include <cmath>

namespace qv {

std::vector<Group> stripSelections(const std::vector<Group> &groups)
{
    std::vector<Group> out = groups;
    for (auto &g : out) {
        g.now = QString();
        for (auto &p : g.all)
            p.now = QString();
    }
    return out;
}

GroupsState visibleGroups(const std::vector<Group> &groups, Mode mode, bool managedProfile)
{
    GroupsState state;
    if (mode == Mode::direct)
        return state;
    for (const auto &g : stripSelections(groups)) {
        if (mode == Mode::rule) {
            if (g.hidden.value_or(true) || g.name == u"GLOBAL")
                continue;
            if (managedProfile && g.name != u"Proxy")
                continue;
        }
        state.value.push_back(g);
    }
    return state;
}

GroupsState filterGroups(const GroupsState &state, const QString &text)
{
    if (text.isEmpty())
        return state;
    const QString needle = text.toLower();
    GroupsState out;
    for (const auto &g : state.value) {
        Group copy = g;
        copy.all.clear();
        for (const auto &p : g.all)
            if (p.name.toLower().contains(needle))
                copy.all.push_back(p);
        if (!copy.all.empty())
            out.value.push_back(std::move(copy));
    }
    return out;
}

qint64 proxiesColumns(double contentWidth, ProxiesLayout layout)
{
    const qint64 base = std::max<qint64>(2, qint64(std::ceil(contentWidth / 250)));
    switch (layout) {
    case ProxiesLayout::tight: return base + 1;
    case ProxiesLayout::standard: return base;
    case ProxiesLayout::loose: return base - 1;
    }
    return base;
}

QString selectedNameOf(const Group &group, const QString &stored)
{
    const QString now = group.now.value_or(QString());
    if (isAutoSelectGroupType(group.type))
        return now.isEmpty() ? stored : now;
    if (!stored.isEmpty())
        return stored;
    return now;
}

SelectedProxyState resolveSelectedProxy(const std::vector<Group> &groups,
                                        const OrderedMap<QString, QString> &selectedMap, const QString &groupName)
{
    SelectedProxyState state{groupName, false, std::nullopt};
    QSet<QString> visited;
    while (!state.proxyName.isEmpty()) {
        SelectedProxyState marked = state;
        marked.group = true;
        const auto group = findGroupByName(groups, state.proxyName);
        if (!group || visited.contains(group->name))
            return marked;
        visited.insert(group->name);
        const QString next = selectedNameOf(*group, selectedMap.value(group->name));
        if (next.isEmpty())
            return marked;
        state = SelectedProxyState{next, true, group->testUrl};
    }
    return state;
}

QString proxyDesc(const std::vector<Group> &groups, const OrderedMap<QString, QString> &selectedMap,
                  const Proxy &proxy)
{
    if (!groupTypeNames().contains(proxy.type) || !findGroupByName(groups, proxy.name))
        return proxy.type;
    const QString selected = resolveSelectedProxy(groups, selectedMap, proxy.name).proxyName;
    return proxy.type + u'(' + (selected.isEmpty() ? QStringLiteral("*") : selected) + u')';
}

QString firstNonBlank(const std::optional<QString> &a, const std::optional<QString> &b)
{
    for (const auto &t : {a, b})
        if (t && !t->trimmed().isEmpty())
            return t->trimmed();
    return QString();
}

} // namespace qv
