import QtQuick

// One tile of a StaggeredGrid: spans `crossAxisCellCount` columns and is as
// tall as its child, or `mainAxisCellCount` column widths when that is set.
// The grid sets its position and width; the child should fill the tile.
Item {
    property int crossAxisCellCount: 1
    property real mainAxisCellCount: 0
    // The child's height at the tile's width (when mainAxisCellCount is 0).
    readonly property real contentHeight: children.length > 0 ? children[0].implicitHeight : 0
}
