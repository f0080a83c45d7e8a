#pragma once
// The arithmetic and decisions of the proxies page, without QML: card
// heights, where the selected card lies, the delay badge, what a tap on a
// card changes, and the item sequence of the list layout with its pinned
// header and the jump that brings a folded or unfolded header into view.

#include "model/runtime.h"
#include "model/view_state.h"

#include <optional>
#include <vector>

namespace qv::proxies {

// Line heights of the medium body, small body and small label styles.
struct TextMetrics {
    double bodyMedium = 20;
    double bodySmall = 16;
    double labelSmall = 16;
};

// The fixed height of a card, so offsets can be computed without layout.
double cardHeight(ProxyCardType type, const TextMetrics &m);
// A list header: one title-medium and one body-medium line, and padding.
double headerHeight(double titleMedium, double bodyMedium);

// The group icon at the start of a list header, by the icon style: none, the
// image inside a filled square frame (`framed`) as tall as the header's
// content, or the bare image a little smaller. `box` is the room it takes,
// `image` the image's side; the header's 12 above and below are not content.
// The frame's padding and the bare image's reduction follow the text scale
// at half strength (`halfScale`).
struct HeaderIcon {
    bool framed = false;
    double box = 0;
    double image = 0;
    bool operator==(const HeaderIcon &) const = default;
};
inline constexpr double headerVerticalInset = 12;
inline constexpr double headerIconGap = 16; // between the icon and the name
std::optional<HeaderIcon> headerIcon(ProxiesIconStyle style, double headerHeight, double halfScale);

// The key under which the tab layout keeps a group's scroll position, per
// profile: "<profile id>_proxiesTabList_<group>".
QString tabScrollKey(std::optional<qint64> profileId, const QString &group);

// Position of the selected proxy among the shown ones, 0 when none matches.
qsizetype selectedIndex(const std::vector<Proxy> &shown, const std::optional<QString> &selected);
// Offset of the row of that proxy in a grid with 8 between rows.
double computeSelectedProxyOffset(qsizetype index, qint64 columns, double cardHeight);
// Where the tab layout's locate scrolls to; none when everything fits.
std::optional<double> tabLocateTarget(double selectedOffset, double maxExtent);

// The badge of a delay value: none never tested, 0 running, > 0 measured,
// < 0 failed.
enum class DelayTone { untested, running, fast, slow, failed };
DelayTone delayTone(const std::optional<qint64> &delay);
QString delayText(const std::optional<qint64> &delay);
// The badge's fixed colours: red failed, green below 600 ms, amber from
// 600 on; 0 for the badges without text.
quint32 delayRgb(DelayTone tone);

// What a tap on a card does.
struct CardTap {
    bool refused = false;    // a load-balance or relay group: nothing changes
    QString groupName;       // the group whose node changes
    QString proxyName;       // empty: release an automatic group's fixed choice
};
// `managed`: the current profile is the cloud's managed one, whose taps go
// to its "Proxy" group whatever the card belongs to.
CardTap decideCardTap(bool managed, GroupType groupType, const QString &groupName, const QString &proxyName,
                      const std::optional<QString> &storedChoice);

// ---- the list layout ----------------------------------------------------------

struct ListEntry {
    enum Kind { header, gap, row };
    Kind kind = gap;
    int group = 0;     // index into the groups
    int first = 0;     // row: index of its first member
    int count = 0;     // row: members in it
    double offset = 0; // from the top of the content (the top inset included)
    double height = 0;
};
inline constexpr double listInset = 16;
inline constexpr double listGap = 8;

// For each group its header and a gap; an unfolded group's members in rows
// of `columns`, each followed by a gap.
std::vector<ListEntry> buildListEntries(const std::vector<Group> &groups, const OrderedSet<QString> &unfolded,
                                        qint64 columns, double cardHeight, double headerHeight);

// The header drawn over the top of the list and how far it is pushed up by
// the next one; none above the first header.
struct PinnedHeader {
    int group = 0;
    double shift = 0; // <= 0
};
std::optional<PinnedHeader> pinnedHeader(const std::vector<ListEntry> &entries, double scrollY);

// The jump that brings a header into view before it folds; none when it is
// wholly visible. P scroll offset, V viewport height, H/E header top/bottom.
std::optional<double> headerIntoView(double p, double v, double h, double e, double maxExtent);
// Where a header's locate scrolls: header + 8 + the selected card's offset.
double listLocateTarget(double headerOffset, double selectedOffset, double maxExtent);

} // namespace qv::proxies
