import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Groups

// One row of the group form: the label on the left, the value or control
// right-aligned in the rest; a row with a tap action runs it on a tap.
Rectangle {
    id: row
    property string label
    property var tapAction: null
    // A destructive action (Delete) draws its label in the error colour.
    property bool destructive: false
    default property alias value: valueBox.data
    width: parent ? parent.width : 0
    implicitHeight: Theme.bodyLargeHeight + 24
    color: tap.containsMouse && tapAction ? Theme.alpha(Theme.onSurface, 12) : "transparent"

    MouseArea {
        id: tap
        anchors.fill: parent
        hoverEnabled: true
        enabled: row.tapAction !== null
        onClicked: row.tapAction()
    }
    Label {
        id: labelText
        objectName: "formRowLabel"
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: row.label
        color: row.destructive ? Theme.error : Theme.onSurface
        font.pixelSize: Theme.bodyLarge
    }
    Item {
        id: valueBox
        anchors.left: labelText.right
        anchors.leftMargin: 16
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.top: parent.top
        anchors.bottom: parent.bottom
    }
}
