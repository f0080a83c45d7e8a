import QtQuick

// Shrinks its content to 0.95 while pressed (200 ms, ease-out).
Item {
    id: press
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        anchors.fill: parent
        scale: tap.pressed ? 0.95 : 1
        Behavior on scale {
            NumberAnimation { duration: 200; easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
        }
    }
    TapHandler {
        id: tap
        grabPermissions: PointerHandler.ApprovesTakeOverByAnything
    }
}
