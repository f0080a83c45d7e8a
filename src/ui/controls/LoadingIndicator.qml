import QtQuick
import Quorvel.Controls

// The program's waiting mark: a rounded star in the primary colour whose
// points swing between 3 and 9 (ease in-out, 1 s each way) while it turns
// once every 3 s. It moves only while shown and `running`; a still mark costs
// no frames.
Item {
    id: indicator
    property bool running: true
    property real padding: 0
    property real points: 3
    readonly property real side: {
        const w = width > 0 ? width : NaN, h = height > 0 ? height : NaN
        const s = isNaN(w) && isNaN(h) ? 32 : isNaN(w) ? h : isNaN(h) ? w : Math.min(w, h)
        return Math.max(0, s - 2 * padding)
    }
    implicitWidth: 32
    implicitHeight: 32

    SequentialAnimation on points {
        running: indicator.visible && indicator.running
        loops: Animation.Infinite
        NumberAnimation { from: 3; to: 9; duration: 1000; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 9; to: 3; duration: 1000; easing.type: Easing.InOutQuad }
    }

    // Painted into an image (StarMark): a shape needs a multisampled layer
    // to be smooth, and a software renderer compiles half a dozen programs
    // for that layer before it draws the first frame that holds the mark
    // (the dashboard's first frame does).
    StarMark {
        width: indicator.side
        height: indicator.side
        anchors.centerIn: parent
        points: indicator.points
        color: Theme.primary
        RotationAnimation on rotation {
            running: indicator.visible && indicator.running
            loops: Animation.Infinite
            from: 0
            to: 360
            duration: 3000
        }
    }
}
