#pragma once
// The small decisions of the shared widgets, as pure functions: the common
// card's colours, whether a drag on the segmented control went too far, the
// loading mark's outline. (A
// row's place in its group is `itemPositionOf` of model/enums.h.)

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace qv {
struct ColorScheme;
}

namespace qv::ui {

enum class CardType { plain, filled };
struct CardState {
    CardType type = CardType::plain;
    bool selected = false;
    bool warning = false;
    bool active = false; // hovered, focused or pressed
    // A card without a tap action is a disabled button: Material 3's
    // disabled colours (the on-surface colour at 38 % for its content, at
    // 12 % for a filled container, no container for a plain one) take the
    // place of the state's background, foreground and accent; the border
    // stays the state's.
    bool enabled = true;
};
struct CardColors {
    quint32 background = 0;
    quint32 foreground = 0;
    // Second lines (a description, a type): the foreground softened on a
    // plain card, and the full foreground on a selected or warning one,
    // whose container leaves no room for a softer text.
    quint32 secondaryForeground = 0;
    quint32 accent = 0;
    // The empty part of a bar drawn on the card (a quota used): the
    // secondary container, or on a selected card, which is that container
    // itself, its content colour thinned.
    quint32 track = 0;
    std::optional<quint32> border; // 1 wide, inside the shape; none: no border
};
[[nodiscard]] CardColors cardColors(const ColorScheme &scheme, const CardState &state);

// How far a row that leaves its list has gone at `t` (0..1 of the run):
// "normal" slides one width to the right over the whole run, fades out over
// its first 0.6 and collapses over 0.3..1.0; "resize" only collapses, over
// 0.2..1.0. Each phase runs on the fast-out-slow-in curve.
struct DismissLook {
    double offset = 0.0;   // of the row's width, to the right
    double opacity = 1.0;
    double sizeFactor = 1.0; // of the row's height
};
[[nodiscard]] DismissLook dismissLook(bool resize, double t);
// The growth of the row held in a reorderable list at `t` (0..1 of its
// lift): 1 + 0.02 on the ease-in-out curve, so a lifted row is 1.02.
[[nodiscard]] double reorderLiftScale(double t);
// The place row `index` of a reorderable list takes while the row at
// `from` is held over the place `to`: the held row takes `to`, the rows
// between step aside by one towards `from` to leave it free, the others
// keep theirs. Nothing held (`from` < 0) leaves every row in its place.
[[nodiscard]] int reorderSlot(int index, int from, int to);
// How far row `index` of `count` rows, each `step` high, is drawn from its
// own place meanwhile: the held row (`index` == `from`) by the pointer's
// `heldOffset`, kept within the list; the others by the places
// `reorderSlot` moves them.
[[nodiscard]] double reorderShift(int index, int from, int to, int count, double step, double heldOffset);
// y of the cubic Bezier curve from (0, 0) through (x1, y1) and (x2, y2) to
// (1, 1) at x = `t` (clamped to 0..1): the animation curves Cubic(x1, y1,
// x2, y2).
[[nodiscard]] double cubicCurve(double x1, double y1, double x2, double y2, double t);

// The two levels of a popup menu at `c` (0: the first shown, 1: the
// second), whichever way the run goes: the first fades linearly and moves
// left by (1 - its opacity) of its width; the second fades in on the
// ease-out curve Cubic(0, 0, 0.58, 1) and stands (1 - its opacity) of its
// width to the right.
struct CrossSlideLook {
    double firstOpacity = 1.0;
    double firstShift = 0.0; // of the level's width; negative: to the left
    double secondOpacity = 0.0;
    double secondShift = 1.0;
};
[[nodiscard]] CrossSlideLook crossSlideLook(double c);

// Whether a pointer at (dx, dy) from the centre of a control of half size
// (w, h) is more than 50 outside it (a drag there is abandoned).
[[nodiscard]] bool pointerTooFar(double dx, double dy, double halfWidth, double halfHeight);

// Boxes placed in runs, in their order: a run takes boxes while they fit
// `limit` (at least one each), runs stand `runSpacing` apart and each is
// moved within `boxWidth` by `align` (0 start, 1 centre, 2 end). `size` is
// the widest run by the runs' total height.
struct WrapPlacement {
    QList<QPointF> positions;
    QSizeF size;
};
[[nodiscard]] WrapPlacement wrapPlacement(const QList<QSizeF> &sizes, double limit, double spacing, double runSpacing,
                                          double boxWidth, int align);

} // namespace qv::ui
