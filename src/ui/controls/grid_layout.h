#pragma once
// The arithmetic of the tile grids: where the staggered grid puts its tiles,
// where the editable grid predicts them while a tile is dragged, and the
// order changes of a drag or a removal. Pure functions over plain values, so
// the tests and the QML items share one implementation.

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace qv::ui {

// Two heights (or widths) closer than this are level: sums of fractional
// strides must not split a row of tiles that the user sees as level.
inline constexpr double kGridTolerance = 1.0000000001;

struct GridTile {
    int crossAxisCellCount = 1;
    // Rows spanned in column-width units; none: the child's own height.
    std::optional<double> mainAxisCellCount;
    // The child's height at the tile's width (used without mainAxisCellCount).
    double childHeight = 0;
};

struct GridSlot {
    int column = 0;
    double offset = 0;
};

struct GridPlacement {
    QList<QRectF> rects; // one per tile, in tile order
    // The tallest column less one spacing: −mainSpacing for an empty grid,
    // so callers clamp it at 0.
    double height = 0;
};

// The column width plus one cross spacing.
[[nodiscard]] double gridStride(double width, int columns, double crossSpacing);
// The width of a tile of `span` columns (limited to the column count).
[[nodiscard]] double gridTileWidth(double width, int columns, double crossSpacing, int span);
// The highest place where `span` adjacent columns are free; ties go left.
[[nodiscard]] GridSlot bestGridSlot(const QList<double> &columnHeights, int span);
// Lays the tiles out in order, each at the best slot for its span: every
// tile rests on the top edge or on a tile above it in one of its columns.
[[nodiscard]] GridPlacement layoutStaggeredGrid(double width, int columns, double mainSpacing, double crossSpacing,
                                                const QList<GridTile> &tiles);

// Where each tile (indexed as `sizes`) will stand when shown in `order`,
// predicted on a skyline of the grid; tiles not in `order` keep no place
// (their entry is a default point).
[[nodiscard]] QList<QPointF> predictTilePlaces(QSizeF grid, const QList<QSizeF> &sizes, const QList<int> &order,
                                               double mainSpacing, double crossSpacing);

// The shown order after the dragged tile (at `targetPosition` in `order`)
// moves to `hoveredPosition`; the tiles in between shift by one.
[[nodiscard]] QList<int> orderAfterHover(const QList<int> &order, int targetPosition, int hoveredPosition);

// `list` with the entry at `from` taken out and put back at `to` (clamped).
template <class T>
[[nodiscard]] QList<T> movedEntry(QList<T> list, int from, int to)
{
    if (from < 0 || from >= list.size())
        return list;
    T entry = list.takeAt(from);
    to = std::clamp(to, 0, int(list.size()));
    list.insert(to, std::move(entry));
    return list;
}

} // namespace qv::ui
