import QtQuick

// Shows `first` or `second` (Components) with a short cross-fade between
// them.
Item {
    id: fade
    property Component first
    property Component second
    property bool showSecond: false
    property int duration: 250
    implicitWidth: Math.max(one.implicitWidth * one.opacity, two.implicitWidth * two.opacity)
    implicitHeight: showSecond ? two.implicitHeight : one.implicitHeight

    Loader {
        id: one
        anchors.fill: parent
        sourceComponent: fade.first
        opacity: fade.showSecond ? 0 : 1
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: fade.duration; easing.type: Easing.InOutQuad } }
    }
    Loader {
        id: two
        anchors.fill: parent
        sourceComponent: fade.second
        opacity: fade.showSecond ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: fade.duration; easing.type: Easing.InOutQuad } }
    }
}
