import QtQuick
import Quorvel.Controls

// The check badge laid over a selected card.
Rectangle {
    implicitWidth: mark.size + 8
    implicitHeight: implicitWidth
    radius: width / 2
    color: Theme.inversePrimary
    Behavior on color { ColorAnimation { duration: 200 } }
    Icon {
        id: mark
        anchors.centerIn: parent
        name: "check"
        size: 16
        color: Theme.onSurface
    }
}
