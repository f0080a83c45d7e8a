import QtQuick
import Quorvel.Controls

// The check badge laid over a selected card: it is given the whole card and
// keeps to the top right corner, so the card's content stays readable.
Item {
    Rectangle {
        objectName: "selectedBadge"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 6
        width: mark.size + 8
        height: width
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
}
