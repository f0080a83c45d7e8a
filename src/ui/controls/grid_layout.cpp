/*
 * Places tiles in two ways that share no state. layoutStaggeredGrid keeps one height per column,
 * asks bestGridSlot for the topmost run of free columns and then raises those columns.
 * predictTilePlaces takes tiles of any pixel size, so it keeps a skyline of segments instead, asks
 * bestSkylinePlace for a spot and splices the tile's lower edge into the skyline. Both settle a
 * tile before looking at the next, so the order of the tiles decides the result.
 */
#include "ui/controls/grid_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::ui {

namespace {

bool gridLevel(double a, double b)
{
    return std::abs(a - b) < kGridTolerance;
}

// A skyline segment: the stretch from the previous segment's right edge
// (0 for the first) to `right`, free from height `top` down.
struct SkySegment {
    double right;
    double top;
};

// Tries each segment's top as a height and walks from the left, joining neighbouring segments that
// are free at that height until they are wide enough. The answer has an infinite y when nothing
// fits, which callers must test before using it.
QPointF bestSkylinePlace(const QList<SkySegment> &sky, double width, double gridWidth)
{
    QPointF best(0, std::numeric_limits<double>::infinity());
    for (const SkySegment &candidate : sky) {
        const double h = candidate.top;
        if (!(h < best.y()) || gridLevel(h, best.y()))
            continue;
        double x = 0;
        double covered = 0;
        for (qsizetype j = 0; covered < width && j < sky.size(); ++j) {
            // x only moves right, so once the tile overruns the right edge no later segment can
            // help.
            if (x + width > gridWidth && !gridLevel(x + width, gridWidth))
                break;
            if (sky[j].top < h || gridLevel(sky[j].top, h)) {
                covered = sky[j].right - x;
                if (covered > width || gridLevel(covered, width))
                    best = QPointF(x, h);
            } else {
                // This segment is still occupied at height h, so the stretch starts anew at its
                // right edge.
                x = sky[j].right;
                covered = 0;
            }
        }
    }
    return best;
}

} // namespace

double gridStride(double width, int columns, double crossSpacing)
{
    // The added spacing stands for the one missing after the last column: width 320, 3 columns and
    // spacing 10 give 330 / 3 = 110, so columns 100 wide start at 0, 110 and 220.
    return (width + crossSpacing) / std::max(1, columns);
}

double gridTileWidth(double width, int columns, double crossSpacing, int span)
{
    const int c = std::clamp(span, 1, std::max(1, columns));
    return c * gridStride(width, columns, crossSpacing) - crossSpacing;
}

GridSlot bestGridSlot(const QList<double> &columnHeights, int span)
{
    const int n = int(columnHeights.size());
    GridSlot best{0, std::numeric_limits<double>::infinity()};
    if (n == 0)
        return {0, 0};
    span = std::clamp(span, 1, n);
    for (int i = 0; i < n; ++i) {
        const double h = columnHeights[i];
        // Only a clearly higher place replaces the best one. Heights {100, 0, 0} with span 2 first
        // give column 0 at 100, then column 1 at 0; the third height is level with that and is
        // skipped.
        if (h > best.offset || std::abs(best.offset - h) < kGridTolerance)
            continue;
        int start = 0;
        int run = 0;
        for (int j = 0; j < n && run < span && n - start >= span; ++j) {
            const double other = columnHeights[j];
            if (other < h || std::abs(other - h) < kGridTolerance) {
                if (++run == span)
                    best = {start, h};
            } else {
                start = j + 1;
                run = 0;
            }
        }
    }
    return best;
}

GridPlacement layoutStaggeredGrid(double width, int columns, double mainSpacing, double crossSpacing,
                                  const QList<GridTile> &tiles)
{
    const int n = std::max(1, columns);
    const double stride = gridStride(width, n, crossSpacing);
    QList<double> heights(n, 0.0);
    GridPlacement placement;
    placement.rects.reserve(tiles.size());
    for (const GridTile &tile : tiles) {
        const int c = std::clamp(tile.crossAxisCellCount, 1, n);
        const double tileWidth = c * stride - crossSpacing;
        // A spanned height includes the spacings between its rows: 2 cells at stride 110 and
        // spacing 10 make 210.
        const double tileHeight =
            tile.mainAxisCellCount ? *tile.mainAxisCellCount * stride - mainSpacing : tile.childHeight;
        const GridSlot slot = bestGridSlot(heights, c);
        placement.rects.append(QRectF(slot.column * stride, slot.offset, tileWidth, tileHeight));
        // All spanned columns end level, so a gap left above the tile in a shorter column is
        // closed to later tiles.
        for (int k = slot.column; k < slot.column + c; ++k)
            heights[k] = slot.offset + tileHeight + mainSpacing;
    }
    placement.height = *std::max_element(heights.cbegin(), heights.cend()) - mainSpacing;
    return placement;
}

QList<QPointF> predictTilePlaces(QSizeF grid, const QList<QSizeF> &sizes, const QList<int> &order, double mainSpacing,
                                 double crossSpacing)
{
    QList<QPointF> places(sizes.size());
    QList<SkySegment> sky{{grid.width(), 0}};
    for (int k : order) {
        if (k < 0 || k >= sizes.size())
            continue;
        const QSizeF size = sizes[k];
        const QPointF place = bestSkylinePlace(sky, size.width(), grid.width());
        if (std::isinf(place.y()))
            continue; // wider than the grid: nowhere to go
        // Clipping to the grid keeps the skyline's last right edge at the grid's width, which the
        // searches below rely on to find a segment.
        const double right = std::min(place.x() + size.width() + crossSpacing, grid.width());
        const double bottom = std::min(place.y() + size.height() + mainSpacing, grid.height());
        places[k] = place;
        auto firstAtOrRightOf = [&sky](double x) {
            return qsizetype(std::find_if(sky.cbegin(), sky.cend(), [x](const SkySegment &s) { return s.right >= x; }) -
                             sky.cbegin());
        };
        const qsizetype a = firstAtOrRightOf(place.x());
        qsizetype b = firstAtOrRightOf(right);
        // place.x() is 0 or some segment's right edge, so this cut applies only at x = 0, where
        // the first segment shrinks to zero width.
        if (a != b && a < sky.size() && sky[a].right != place.x())
            sky[a] = {place.x(), sky[a].top};
        if (b < sky.size() && sky[b].right == right) {
            sky[b] = {right, bottom};
        } else {
            sky.insert(b, {right, bottom});
        }
        // Segments strictly between a and b lie wholly under the tile. With spacing 0, a tile 300
        // wide and 20 high at (0, 80) turns {100, 50}, {200, 80}, {300, 0} into {0, 50}, {300,
        // 100}.
        const qsizetype from = std::min(a + 1, b);
        if (from < b)
            sky.remove(from, b - from);
    }
    return places;
}

QList<int> orderAfterHover(const QList<int> &order, int targetPosition, int hoveredPosition)
{
    const int n = int(order.size());
    // movedEntry would clamp a bad target position, so it is refused here and the order stays
    // unchanged.
    if (targetPosition < 0 || targetPosition >= n || hoveredPosition < 0 || hoveredPosition >= n ||
        targetPosition == hoveredPosition)
        return order;
    return movedEntry(order, targetPosition, hoveredPosition);
}

} // namespace qv::ui
