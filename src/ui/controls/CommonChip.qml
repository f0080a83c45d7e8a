import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// A small rounded chip. "action" chips emit `tapped`; "delete" chips carry a
// close mark and emit `deleted` (a tap anywhere on them deletes).
AbstractButton {
    id: chip
    property string label
    property string type: "action"
    property real fontSize: Theme.labelLarge
    signal tapped()
    signal deleted()

    hoverEnabled: true
    leftPadding: 12
    rightPadding: type === "delete" ? 8 : 12
    topPadding: 6
    bottomPadding: 6
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(32, implicitContentHeight + topPadding + bottomPadding)
    onClicked: type === "delete" ? deleted() : tapped()

    background: Rectangle {
        radius: 8
        color: Theme.alpha(Theme.onSurface, chip.down ? 26 : chip.hovered ? 15 : 0)
        border.width: 1
        border.color: Theme.outlineVariant
    }
    contentItem: Row {
        spacing: 6
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.label
            font.pixelSize: chip.fontSize
            font.weight: Font.Medium
            color: Theme.onSurfaceVariant
        }
        Icon {
            visible: chip.type === "delete"
            anchors.verticalCenter: parent.verticalCenter
            name: "close"
            size: 18
        }
    }
}
