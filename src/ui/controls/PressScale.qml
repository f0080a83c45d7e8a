import QtQuick

// Its content, shrunk about its centre to 0.95 while a pointer is down on it
// and back to full size when the pointer lifts or the press is taken away
// (200 ms, ease-out). It watches without taking the press: buttons inside
// still get their taps.
Item {
    id: press
    default property alias content: holder.data
    readonly property bool pressed: point.active
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        objectName: "pressScaleContent"
        anchors.fill: parent
        scale: press.pressed ? 0.95 : 1
        Behavior on scale {
            NumberAnimation { duration: 200; easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
        }
    }
    // Above the content, so it sees a press before a button inside takes
    // it; a passive watcher, it leaves the press to that button.
    Item {
        anchors.fill: parent
        PointHandler {
            id: point
        }
    }
}
