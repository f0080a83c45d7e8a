/*
 * Does the arithmetic of the proxies page: card and header sizes, row positions, scroll targets,
 * the look of a delay and the effect of a tap on a card. The functions keep no state.
 * buildListEntries stacks the list from the top down, and pinnedHeader relies on the order it
 * produces; computeSelectedProxyOffset gives a row offset to which the locate functions add their
 * own inset.
 */
#include "ui/pages/proxies/proxies_layout.h"

#include "model/l10n/msg.h"

#include <algorithm>
#include <cmath>

namespace qv::proxies {

// With bodyMedium 20, bodySmall 16 and labelSmall 16, min gives 64, shrink 84 (a second bodyMedium
// line) and expand 106 (a labelSmall line and 6 more).
double cardHeight(ProxyCardType type, const TextMetrics &m)
{
    switch (type) {
    case ProxyCardType::min:
        return m.bodyMedium + 16 + m.bodySmall + 8 + 4;
    case ProxyCardType::shrink:
        return 2 * m.bodyMedium + 16 + m.bodySmall + 8 + 4;
    case ProxyCardType::expand:
        break;
    }
    return 2 * m.bodyMedium + 16 + m.bodySmall + 8 + 4 + m.labelSmall + 6;
}

double headerHeight(double titleMedium, double bodyMedium) { return titleMedium + bodyMedium + 26; }

// For a content height of 48 and halfScale 1, standard gives the sizes 48 and 36, icon gives 40
// twice. The max calls keep a low header from yielding negative sizes.
std::optional<HeaderIcon> headerIcon(ProxiesIconStyle style, double headerHeight, double halfScale)
{
    const double content = std::max(0.0, headerHeight - 2 * headerVerticalInset);
    switch (style) {
    case ProxiesIconStyle::standard:
        return HeaderIcon{true, content, std::max(0.0, content - 2 * 6 * halfScale)};
    case ProxiesIconStyle::icon: {
        const double side = std::max(0.0, content - 8 * halfScale);
        return HeaderIcon{false, side, side};
    }
    case ProxiesIconStyle::none:
        break;
    }
    return std::nullopt;
}

// Profile 7 and group `Auto` give `7_proxiesTabList_Auto`; without a profile the key starts with
// `null`.
QString tabScrollKey(std::optional<qint64> profileId, const QString &group)
{
    const QString id = profileId ? QString::number(*profileId) : QStringLiteral("null");
    return id + QStringLiteral("_proxiesTabList_") + group;
}

// Index 0 also stands for no selection and for a selected proxy that isn't among those shown.
qsizetype selectedIndex(const std::vector<Proxy> &shown, const std::optional<QString> &selected)
{
    if (!selected)
        return 0;
    const auto it = std::find_if(shown.begin(), shown.end(), [&](const Proxy &p) { return p.name == *selected; });
    return it == shown.end() ? 0 : qsizetype(it - shown.begin());
}

// Index 7 in 3 columns is row 2; with cards 64 high that gives 2 * 64 + 8 = 136.
double computeSelectedProxyOffset(qsizetype index, qint64 columns, double cardHeight)
{
    // Fewer than one column counts as one, which also avoids a division by zero.
    const qint64 row = index / std::max<qint64>(columns, 1);
    // The first row gives -8: callers add their own inset.
    return double(row) * cardHeight + 8.0 * double(row - 1);
}

// No target when there is nothing to scroll. An offset of 136 becomes 152, or 100 if the extent
// ends there.
std::optional<double> tabLocateTarget(double selectedOffset, double maxExtent)
{
    if (maxExtent <= 0)
        return std::nullopt;
    return std::clamp(selectedOffset + 16, 0.0, maxExtent);
}

DelayTone delayTone(const std::optional<qint64> &delay)
{
    if (!delay)
        return DelayTone::untested;
    // Zero marks a test in progress, so it must be handled before the comparison below, where it
    // would pass as fast.
    if (*delay == 0)
        return DelayTone::running;
    if (*delay < 0)
        return DelayTone::failed;
    return *delay < 600 ? DelayTone::fast : DelayTone::slow;
}

QString delayText(const std::optional<qint64> &delay)
{
    switch (delayTone(delay)) {
    case DelayTone::fast:
    case DelayTone::slow:
        // The delay has a value here, as delayTone returns fast or slow only for a positive one.
        return msg::delayMilliseconds(QString::number(*delay));
    case DelayTone::failed:
        return msg::delayTimeout();
    case DelayTone::untested:
    case DelayTone::running:
        break;
    }
    return {};
}

quint32 delayRgb(DelayTone tone)
{
    switch (tone) {
    case DelayTone::failed: return 0xfff44336;
    case DelayTone::fast: return 0xff4caf50;
    case DelayTone::slow: return 0xffc57f0a;
    case DelayTone::untested:
    case DelayTone::running:
        break;
    }
    // Zero means no colour of its own; it can't be confused with the others, which are all fully
    // opaque.
    return 0;
}

CardTap decideCardTap(bool managed, GroupType groupType, const QString &groupName, const QString &proxyName,
                      const std::optional<QString> &storedChoice)
{
    // Decided before the group type is looked at: the choice goes to the group `Proxy`, whichever
    // group was tapped.
    if (managed)
        return {false, QStringLiteral("Proxy"), proxyName};
    const bool automatic = isAutoSelectGroupType(groupType);
    // A group that is neither automatic nor a Selector takes no choice: the first flag is set and
    // no proxy is named.
    if (!automatic && groupType != GroupType::Selector)
        return {true, groupName, {}};
    // Tapping an automatic group's fixed node again hands it back to the
    // automatic choice.
    if (automatic && storedChoice && *storedChoice == proxyName)
        return {false, groupName, QString()};
    return {false, groupName, proxyName};
}

std::vector<ListEntry> buildListEntries(const std::vector<Group> &groups, const OrderedSet<QString> &unfolded,
                                        qint64 columns, double cardHeight, double headerHeight)
{
    std::vector<ListEntry> out;
    double y = listInset;
    // Each entry starts where the one before ended, so the order of the add calls is the layout.
    const auto add = [&](ListEntry e) {
        e.offset = y;
        y += e.height;
        out.push_back(e);
    };
    const int cols = int(std::max<qint64>(columns, 1));
    for (int g = 0; g < int(groups.size()); ++g) {
        add({ListEntry::header, g, 0, 0, 0, headerHeight});
        add({ListEntry::gap, g, 0, 0, 0, listGap});
        if (!unfolded.contains(groups[size_t(g)].name))
            continue;
        const int n = int(groups[size_t(g)].all.size());
        // Seven proxies in 3 columns make rows starting at 0, 3 and 6 with 3, 3 and 1 cards. A
        // folded group adds just its header and gap.
        for (int first = 0; first < n; first += cols) {
            add({ListEntry::row, g, first, std::min(cols, n - first), 0, cardHeight});
            add({ListEntry::gap, g, 0, 0, 0, listGap});
        }
    }
    return out;
}

// Needs entries in ascending offset, since it stops at the first header below scrollY. Returns
// nothing while the first header is still below the top.
std::optional<PinnedHeader> pinnedHeader(const std::vector<ListEntry> &entries, double scrollY)
{
    const ListEntry *current = nullptr;
    const ListEntry *next = nullptr;
    for (const ListEntry &e : entries) {
        if (e.kind != ListEntry::header)
            continue;
        if (e.offset <= scrollY) {
            current = &e;
        } else {
            next = &e;
            break;
        }
    }
    if (!current)
        return std::nullopt;
    PinnedHeader pinned{current->group, 0};
    if (next) {
        // The next header pushes the pinned one up once it comes within one
        // header height and a gap of the top.
        const double room = next->offset - scrollY;
        const double needed = current->height + listGap;
        // If height and gap make 80 and the next header is 50 below the top, the shift is -30.
        if (room < needed)
            pinned.shift = room - needed;
    }
    return pinned;
}

// The visible range is p to p + v, the header's h to e. With p 100 and v 400, a header at 20 to 80
// gives 20, and one at 600 to 660 gives 660 - 400 + 24 = 284. One cut by an edge goes to the
// nearer side: 80 to 140 gives 80.
std::optional<double> headerIntoView(double p, double v, double h, double e, double maxExtent)
{
    if (h >= p && e <= p + v)
        return std::nullopt;
    double target = 0;
    if (e <= p)
        target = h;
    else if (h >= p + v)
        target = e - v + 24;
    else
        target = std::abs(e - p) < std::abs(p + v - h) ? h : e - v + 24;
    // The upper bound is raised to zero because std::clamp is undefined when it lies below the
    // lower one.
    return std::clamp(target, 0.0, std::max(maxExtent, 0.0));
}

// The 8 cancels the first row's -8, so with the header at 300 the first row gives 300 and the
// second, with cards 64 high, 372.
double listLocateTarget(double headerOffset, double selectedOffset, double maxExtent)
{
    return std::clamp(headerOffset + 8 + selectedOffset, 0.0, std::max(maxExtent, 0.0));
}

} // namespace qv::proxies
