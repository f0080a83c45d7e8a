import QtQuick
import Quorvel.Controls

// An arrow that turns half round when `expanded` (200 ms, fast-out-slow-in).
Icon {
    property bool expanded: false
    name: "expand_more"
    rotation: expanded ? 180 : 0
    Behavior on rotation {
        NumberAnimation { duration: 200; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.4, 0, 0.2, 1, 1, 1] }
    }
}
