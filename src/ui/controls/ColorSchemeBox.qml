import QtQuick
import Quorvel.Controls

// A round preview of the colour scheme made from `seed` (an invalid colour:
// the default seed): its primary, secondary and tertiary containers in three
// slices around a primary dot; a check mark when `selected`.
Item {
    id: box
    property color seed: "transparent"
    property bool selected: false
    readonly property var colors: { Theme.dark; return ControlMath.schemePreview(seed) }
    implicitWidth: 56
    implicitHeight: 56

    Rectangle {
        id: disc
        anchors.fill: parent
        radius: width / 2
        color: box.colors[0]
        clip: true
        Rectangle {
            x: disc.width / 2
            width: disc.width / 2
            height: disc.height / 2
            color: box.colors[1]
        }
        Rectangle {
            x: disc.width / 2
            y: disc.height / 2
            width: disc.width / 2
            height: disc.height / 2
            color: box.colors[2]
        }
        layer.enabled: true
        layer.samples: 4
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
