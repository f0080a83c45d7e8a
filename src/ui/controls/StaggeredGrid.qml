import QtQuick
import Quorvel.Controls

// Tiles of different sizes in `columns` columns, each dropped into the
// highest place where the columns it spans are free; as tall as its tallest
// column. The layout is computed in C++ (the tests check it there).
Item {
    id: grid
    property int columns: 2
    property real mainAxisSpacing: 0
    property real crossAxisSpacing: 0
    // Tile rectangles of the last layout, in tile order (the editable grid
    // measures them).
    property var rects: []

    implicitHeight: layoutHeight
    property real layoutHeight: 0

    function tiles() {
        const list = []
        for (let i = 0; i < children.length; ++i)
            if (children[i].crossAxisCellCount !== undefined && children[i].visible)
                list.push(children[i])
        return list
    }

    function relayout() {
        dirty = false
        const items = tiles()
        // Widths first, so the children's heights follow them.
        for (const item of items)
            item.width = ControlMath.tileWidth(width, columns, crossAxisSpacing, item.crossAxisCellCount)
        const specs = items.map(item => ({
            crossAxisCellCount: item.crossAxisCellCount,
            mainAxisCellCount: item.mainAxisCellCount > 0 ? item.mainAxisCellCount : null,
            height: item.contentHeight
        }))
        const placed = ControlMath.staggeredLayout(width, columns, mainAxisSpacing, crossAxisSpacing, specs)
        for (let i = 0; i < items.length; ++i) {
            const r = placed.rects[i]
            items[i].x = r.x
            items[i].y = r.y
            items[i].height = r.height
        }
        rects = placed.rects
        layoutHeight = placed.height
    }

    // One layout per change burst (children arriving, heights settling),
    // done before the next frame is drawn: a frame never shows the tiles
    // where an older width or older heights put them. The timer lays out
    // when no frame is coming (a hidden window).
    property bool dirty: false
    Timer {
        id: pending
        interval: 0
        onTriggered: if (grid.dirty) grid.relayout()
    }
    Connections {
        target: grid.Window.window
        function onAfterAnimating() {
            if (grid.dirty)
                grid.relayout()
        }
    }
    function schedule() {
        dirty = true
        pending.restart()
    }

    onWidthChanged: schedule()
    onColumnsChanged: schedule()
    onMainAxisSpacingChanged: schedule()
    onCrossAxisSpacingChanged: schedule()
    // Tiles whose size signals reach schedule(); each once, and let go when
    // the grid goes, so a tile torn down later does not call into it.
    property var watched: []
    // Item models of the repeaters inside: a moved row restacks the
    // repeater's tiles without any change of the children list.
    property var watchedModels: []
    function unwatch() {
        for (const item of watched) {
            item.contentHeightChanged.disconnect(grid.schedule)
            item.visibleChanged.disconnect(grid.schedule)
        }
        for (const model of watchedModels)
            if (model && model.rowsMoved)
                model.rowsMoved.disconnect(grid.schedule)
        watched = []
        watchedModels = []
    }
    onChildrenChanged: {
        unwatch()
        const list = []
        const models = []
        for (let i = 0; i < children.length; ++i) {
            const item = children[i]
            if (item.delegate !== undefined && item.itemAt !== undefined) {
                const model = item.model
                if (model && model.rowsMoved && models.indexOf(model) < 0) {
                    model.rowsMoved.connect(grid.schedule)
                    models.push(model)
                }
                continue
            }
            if (item.crossAxisCellCount === undefined)
                continue
            item.contentHeightChanged.connect(grid.schedule)
            item.visibleChanged.connect(grid.schedule)
            list.push(item)
        }
        watched = list
        watchedModels = models
        schedule()
    }
    Component.onCompleted: relayout()
    Component.onDestruction: unwatch()
}
