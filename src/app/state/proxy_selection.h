#pragma once
// The pure computations behind the proxies page and the proxy actions: which
// groups are shown, how a search narrows them, which node a group has
// selected (also through nested groups), a node's description and the card
// columns.

#include "model/runtime.h"
#include "model/view_state.h"

namespace qv {

// Groups without their current selections, so a change of node alone
// compares equal.
std::vector<Group> stripSelections(const std::vector<Group> &groups);
// The groups the current outbound mode shows.
GroupsState visibleGroups(const std::vector<Group> &groups, Mode mode, bool managedProfile);
// Groups narrowed to the nodes whose name contains the text (case ignored).
GroupsState filterGroups(const GroupsState &state, const QString &text);
qint64 proxiesColumns(double contentWidth, ProxiesLayout layout);

// The node a group shows as selected: automatic groups their current member
// first, the others the stored choice first.
QString selectedNameOf(const Group &group, const QString &stored);
// Follows a selection through nested groups to the node traffic goes
// through; a loop of groups ends at the first group met twice.
SelectedProxyState resolveSelectedProxy(const std::vector<Group> &groups,
                                        const OrderedMap<QString, QString> &selectedMap, const QString &groupName);
// "Selector(node)" for a group, the type for a node.
QString proxyDesc(const std::vector<Group> &groups, const OrderedMap<QString, QString> &selectedMap,
                  const Proxy &proxy);
// The first of the texts that is present and not blank, trimmed.
QString firstNonBlank(const std::optional<QString> &a, const std::optional<QString> &b);

} // namespace qv
