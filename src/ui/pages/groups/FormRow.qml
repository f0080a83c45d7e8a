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
    implicitHeight: Math.max(Theme.bodyLargeHeight, labelText.height) + 24
    // What the value asks for (an inline field: its text or hint), at most
    // half the row; the label takes the rest and wraps between words when it
    // is longer, never narrower than its longest word (the value gives way).
    readonly property real valueWidth: {
        let wanted = 0
        for (let i = 0; i < valueBox.children.length; ++i)
            wanted = Math.max(wanted, valueBox.children[i].implicitWidth)
        return Math.min(wanted, (width - 48) / 2)
    }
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
        width: Math.min(implicitWidth, Math.max(ControlMath.longestWordWidth(text, font),
                                                row.width - 48 - row.valueWidth))
        wrapMode: Text.WordWrap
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
