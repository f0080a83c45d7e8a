import QtQuick
import Quorvel.Controls

// The staggered grid in edit mode: tiles wiggle, can be dragged to another
// place (the others slide out of the way, the dropped tile springs into its
// slot) and removed with their close badge. `tiles` is taken once, at the
// start: entries {crossAxisCellCount, mainAxisCellCount (optional), ...}
// handed to `delegate` as `tile`. After every change of the working list
// `updated` is emitted; `state.tiles` holds it in the user's order and
// `state.whenIdle(...)` (C++: `waitIdle`) waits for a running animation.
Item {
    id: editable
    property var tiles: []
    property int columns: 2
    property real mainAxisSpacing: 16
    property real crossAxisSpacing: 16
    property Component delegate
    readonly property EditableGridState state: gridState
    readonly property int slideDuration: 300
    property real wiggle: 0
    property real slideProgress: 0
    signal updated()

    implicitHeight: grid.implicitHeight

    EditableGridState {
        id: gridState
        mainAxisSpacing: editable.mainAxisSpacing
        crossAxisSpacing: editable.crossAxisSpacing
        onUpdated: editable.updated()
        onLayoutRequested: editable.slide()
    }
    Component.onCompleted: gridState.reset(tiles)

    function slots() {
        const list = []
        for (let i = 0; i < grid.children.length; ++i)
            if (grid.children[i].slotIndex !== undefined)
                list[grid.children[i].slotIndex] = grid.children[i]
        return list
    }
    // Slides every tile to where the shown order puts it.
    function slide() {
        const all = slots()
        const sizes = all.map(s => Qt.size(s.width, s.height))
        const places = gridState.places(Qt.size(grid.width, grid.height), sizes)
        for (let k = 0; k < all.length; ++k) {
            const s = all[k]
            s.shiftFrom = Qt.point(s.shift.x, s.shift.y)
            s.shiftTo = gridState.order.indexOf(k) >= 0 ? Qt.point(places[k].x - s.x, places[k].y - s.y) : s.shift
        }
        slider.restart()
    }
    NumberAnimation {
        id: slider
        target: editable
        property: "slideProgress"
        from: 0
        to: 1
        duration: editable.slideDuration
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.4, 0, 0.2, 1, 1, 1]
        onFinished: if (!gridState.dropping) gridState.animationFinished()
    }
    // Back and forth, 120 ms each way, on the ease-in-out curve (the same
    // both ways: it is symmetric).
    SequentialAnimation on wiggle {
        loops: Animation.Infinite
        NumberAnimation {
            from: -0.012; to: 0.012; duration: 120
            easing.type: Easing.BezierSpline; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
        }
        NumberAnimation {
            from: 0.012; to: -0.012; duration: 120
            easing.type: Easing.BezierSpline; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
        }
    }

    // The tile under a point, where the tiles are shown now.
    function tileAt(x, y) {
        const all = slots()
        for (let k = 0; k < all.length; ++k) {
            const s = all[k]
            const left = s.x + s.shift.x
            const top = s.y + s.shift.y
            if (k !== gridState.dragIndex && x >= left && x < left + s.width && y >= top && y < top + s.height)
                return k
        }
        return -1
    }
    Timer {
        // The order follows the last tile hovered for 300 ms.
        id: hoverStep
        property int tile: -1
        interval: 300
        onTriggered: gridState.hover(tile)
    }

    StaggeredGrid {
        id: grid
        width: parent.width
        columns: editable.columns
        mainAxisSpacing: editable.mainAxisSpacing
        crossAxisSpacing: editable.crossAxisSpacing
        enabled: !gridState.dropping

        Repeater {
            model: gridState.tiles
            delegate: StaggeredGridTile {
                id: slot
                required property var modelData
                required property int index
                readonly property int slotIndex: index
                property point shift: Qt.point(shiftFrom.x + (shiftTo.x - shiftFrom.x) * editable.slideProgress,
                                               shiftFrom.y + (shiftTo.y - shiftFrom.y) * editable.slideProgress)
                property point shiftFrom: Qt.point(0, 0)
                property point shiftTo: Qt.point(0, 0)
                readonly property real wiggleFactor: 0.7 + 0.3 * Math.random()
                readonly property bool dragged: gridState.dragIndex === index
                crossAxisCellCount: modelData.crossAxisCellCount || 1
                mainAxisCellCount: modelData.mainAxisCellCount || 0

                DeletableGridTile {
                    objectName: "editableTile_" + slot.index
                    width: slot.width
                    height: slot.height
                    implicitHeight: body.implicitHeight
                    opacity: slot.dragged ? 0.6 : 1
                    badgeEnabled: !gridState.dropping && !slot.dragged
                    showBadge: !slot.dragged
                    transform: Translate { x: slot.shift.x; y: slot.shift.y }
                    rotation: slot.dragged ? 0 : editable.wiggle * slot.wiggleFactor * 180 / Math.PI
                    onDeleteRequested: gridState.remove(slot.index)

                    Loader {
                        id: body
                        anchors.fill: parent
                        sourceComponent: editable.delegate
                        property var tile: slot.modelData
                        property int index: slot.index
                    }
                    // The tile's handle: it takes every press and hover, so
                    // nothing inside the tile reacts while editing.
                    MouseArea {
                        anchors.fill: parent
                        hoverEnabled: true
                        drag.target: proxy
                        drag.threshold: 4
                        onPressed: mouse => {
                            const p = mapToItem(editable, 0, 0)
                            proxy.x = p.x
                            proxy.y = p.y
                            proxy.width = slot.width
                            proxy.height = slot.height
                            proxy.tile = slot.modelData
                        }
                        drag.onActiveChanged: {
                            if (drag.active) {
                                gridState.startDrag(slot.index)
                                proxy.visible = true
                            } else {
                                editable.drop()
                            }
                        }
                    }
                }
            }
        }
    }

    // The dragged tile, following the pointer and springing into its slot
    // when dropped.
    CommonCard {
        id: proxy
        objectName: "dragProxy"
        property var tile
        visible: false
        z: 10
        Loader {
            anchors.fill: parent
            sourceComponent: editable.delegate
            property var tile: proxy.tile
            property int index: gridState.dragIndex
        }
        // It shows the tile as it is and takes no input.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
        }
        onXChanged: editable.hovered()
        onYChanged: editable.hovered()
    }
    function hovered() {
        if (!proxy.visible || gridState.dropping)
            return
        const t = tileAt(proxy.x + proxy.width / 2, proxy.y + proxy.height / 2)
        if (t >= 0 && t !== hoverStep.tile) {
            hoverStep.tile = t
            hoverStep.restart()
        }
    }
    function drop() {
        hoverStep.stop()
        hoverStep.tile = -1
        const dragged = gridState.dragIndex
        gridState.endDrag()
        if (!gridState.dropping) {
            proxy.visible = false
            return
        }
        const all = slots()
        const s = all[dragged]
        springX.to = s.x + s.shiftTo.x
        springY.to = s.y + s.shiftTo.y
        if (slider.running)
            springX.to = s.x + s.shiftTo.x
        landing.restart()
    }
    ParallelAnimation {
        id: landing
        // Stiffness 100 and damping 10 (mass 1): it carries the tile a
        // little past its slot before it settles. SpringAnimation steps every
        // 16 ms (v += spring * d - damping * v), so spring = 100 * 0.016 and
        // damping = 10 * 0.016.
        SpringAnimation { id: springX; target: proxy; property: "x"; spring: 1.6; damping: 0.16; mass: 1; epsilon: 0.5 }
        SpringAnimation { id: springY; target: proxy; property: "y"; spring: 1.6; damping: 0.16; mass: 1; epsilon: 0.5 }
        onFinished: {
            proxy.visible = false
            editable.slideProgress = 0
            gridState.animationFinished()
        }
    }
}
