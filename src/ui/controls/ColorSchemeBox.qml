import QtQuick
import QtQuick.Shapes
import Quorvel.Controls

// A round preview of the colour scheme made from `seed` (transparent: the
// default seed): its primary container on the left half, secondary and
// tertiary containers on the right quarters, a primary dot in the middle; a
// check mark when `selected`.
Item {
    id: box
    property color seed: "transparent"
    property bool selected: false
    readonly property var colors: ControlMath.schemePreview(seed, Theme.dark)
    implicitWidth: 56
    implicitHeight: 56

    component Slice: ShapePath {
        id: slice
        property real from: 0
        property real sweep: 90
        strokeColor: "transparent"
        startX: box.width / 2
        startY: box.height / 2
        PathAngleArc {
            centerX: box.width / 2
            centerY: box.height / 2
            radiusX: box.width / 2
            radiusY: box.height / 2
            startAngle: slice.from
            sweepAngle: slice.sweep
            moveToStart: false
        }
        PathLine { x: box.width / 2; y: box.height / 2 }
    }
    Shape {
        anchors.fill: parent
        layer.enabled: true
        layer.samples: 4
        Slice { from: 90; sweep: 180; fillColor: box.colors[0] }
        Slice { from: 270; sweep: 90; fillColor: box.colors[1] }
        Slice { from: 0; sweep: 90; fillColor: box.colors[2] }
    }
    Rectangle {
        anchors.centerIn: parent
        width: parent.width * 0.36
        height: width
        radius: width / 2
        color: box.colors[3]
        Icon {
            anchors.centerIn: parent
            visible: box.selected
            name: "check"
            size: parent.width * 0.8
            color: Theme.onPrimary
        }
    }
}
