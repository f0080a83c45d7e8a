import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// A small rounded chip. "action" chips emit `tapped`; "delete" chips carry a
// close mark and emit `deleted` (a tap anywhere on them deletes). An
// `iconName` puts that glyph before the label.
AbstractButton {
    id: chip
    property string label
    property string type: "action"
    property string iconName
    property real fontSize: Theme.labelLarge
    signal tapped()
    signal deleted()

    // Return and keypad Enter press it as Space does.
    ReturnKey.clicks: true
    hoverEnabled: true
    leftPadding: iconName !== "" ? 8 : 12
    rightPadding: type === "delete" ? 8 : 12
    topPadding: 6
    bottomPadding: 6
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(32, implicitContentHeight + topPadding + bottomPadding)
    onClicked: type === "delete" ? deleted() : tapped()

    // The keyboard's focus lays the pressed state's layer, as on the
    // shared button, and draws the outline in the label's colour: a chip in
    // a row of chips reads as the focused one at a glance.
    background: Rectangle {
        objectName: "chipBackground"
        radius: 8
        color: Theme.alpha(Theme.onSurface, chip.down || chip.visualFocus ? 26 : chip.hovered ? 15 : 0)
        border.width: 1
        border.color: chip.visualFocus ? Theme.onSurfaceVariant : Theme.outlineVariant
        // And the ring every button reached with Tab wears.
        FocusRing { shown: chip.visualFocus; radius: parent.radius }
    }
    contentItem: Row {
        spacing: 6
        Icon {
            visible: chip.iconName !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: chip.iconName
            size: 18
            color: Theme.primary
        }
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
