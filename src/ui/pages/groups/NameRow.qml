import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Groups

// A row of the members and providers pages: a tonal button (remove or
// add), the name and its subtitle, trailing marks; the outer corners of
// the group round by `position`.
Rectangle {
    id: row
    property string name
    property string subtitle
    property string position: "middle"
    property string buttonIcon: "add"
    default property alias trailing: trailingRow.data
    signal buttonClicked()
    implicitHeight: Theme.bodyLargeHeight + (subtitle !== "" ? Theme.bodyMediumHeight : 0) + 24
    readonly property color surface: Theme.surfaceContainer
    readonly property bool roundsOneEnd: position === "start" || position === "end"
    // A row rounding only one end leaves its own fill to the shape below.
    color: roundsOneEnd ? "transparent" : surface
    radius: position === "startAndEnd" ? 14 : 0

    // The outer corners of the group round; the inner ones stay square.
    Rectangle {
        visible: row.roundsOneEnd
        anchors.fill: parent
        radius: 14
        color: row.surface
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            height: 14
            color: row.surface
            y: row.position === "start" ? parent.height - height : 0
        }
    }

    ToolButton {
        id: button
        objectName: "nameRowButton"
        ReturnKey.clicks: true
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        contentItem: Icon { name: row.buttonIcon; size: 18; color: Theme.onSecondaryContainer }
        background: Rectangle { radius: 20; color: Theme.secondaryContainer; implicitWidth: 36; implicitHeight: 36 }
        onClicked: row.buttonClicked()
    }
    Column {
        anchors.left: button.right
        anchors.leftMargin: 12
        anchors.right: trailingRow.left
        anchors.verticalCenter: parent.verticalCenter
        EmojiText {
            objectName: "rowName"
            width: parent.width
            plainText: row.name
            color: Theme.onSurface
            // Rows made by a list after the page joined the window do not
            // inherit the window's face: name it.
            font: Theme.textFace(Theme.bodyLarge)
        }
        Label {
            width: parent.width
            visible: row.subtitle !== ""
            text: row.subtitle
            color: Theme.onSurfaceVariant
            font: Theme.textFace(Theme.bodyMedium)
        }
    }
    Row {
        id: trailingRow
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
    }
}
