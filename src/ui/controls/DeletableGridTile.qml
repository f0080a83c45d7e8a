import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// A tile of the editable grid with its close badge (24 × 24, 8 beyond the
// top-right corner). Pressing the badge shrinks the tile to 0.4 and fades it
// out over 300 ms, then emits `deleteRequested`.
Item {
    id: tile
    property bool showBadge: true
    property bool badgeEnabled: true
    default property alias content: body.data
    signal deleteRequested()

    Item {
        id: body
        anchors.fill: parent
        property real progress: 0
        scale: 1 - 0.6 * progress
        opacity: 1 - progress
        NumberAnimation on progress {
            id: shrink
            running: false
            from: 0
            to: 1
            duration: 300
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.42, 0, 1, 1, 1, 1]
            onFinished: tile.deleteRequested()
        }
    }
    AbstractButton {
        objectName: "closeBadge"
        ReturnKey.clicks: true
        visible: tile.showBadge
        enabled: tile.badgeEnabled
        x: parent.width - width + 8
        y: -8
        z: 2
        width: 24
        height: 24
        padding: 2
        contentItem: Icon { name: "close"; size: 20; color: Theme.onPrimary }
        background: Rectangle { radius: 12; color: parent.down ? ControlMath.darken(Theme.primary, 1) : Theme.primary }
        onClicked: {
            tile.showBadge = false
            shrink.start()
        }
    }
}
