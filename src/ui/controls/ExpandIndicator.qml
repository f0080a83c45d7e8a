import QtQuick
import Quorvel.Controls

// The expand arrow: it points down, and turns half round about its centre
// while `expanded` (200 ms end to end on the fast-out-slow-in curve, back
// the same way). Made expanded, it starts turned.
Icon {
    id: indicator
    property bool expanded: false
    // The run, 0 (down) to 1 (half a turn), at a constant rate; the curve
    // shapes the turn, whichever way the run goes.
    property real progress: 0
    readonly property real turns: 0.5 * ControlMath.cubic(0.4, 0, 0.2, 1, progress)
    name: "expand_more"
    rotation: 360 * turns
    Component.onCompleted: {
        run.stop()
        progress = expanded ? 1 : 0
    }
    onExpandedChanged: {
        run.stop()
        run.to = expanded ? 1 : 0
        run.duration = 200 * Math.abs(run.to - progress)
        run.start()
    }
    NumberAnimation {
        id: run
        target: indicator
        property: "progress"
    }
}
