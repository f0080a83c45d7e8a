import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Dashboard

// A button of the account views with a glyph before its text: "text"
// (flat), "filled" or "tonal"; `busyIcon` shows a small spinner instead of
// the glyph.
Button {
    id: button
    property string iconName
    property string kind: "text"
    property bool busyIcon: false
    readonly property color textColor: !enabled ? Theme.alpha(Theme.onSurface, 97)
                                     : kind === "filled" ? Theme.onPrimary
                                     : kind === "tonal" ? Theme.onSecondaryContainer : Theme.primary
    flat: kind === "text"
    highlighted: kind === "filled"
    Material.background: kind === "tonal" ? Theme.secondaryContainer : kind === "filled" ? Theme.primary : "transparent"
    leftPadding: 12
    rightPadding: 16
    contentItem: Row {
        spacing: 8
        BusyIndicator {
            visible: button.busyIcon
            width: 18
            height: 18
            padding: 0
            anchors.verticalCenter: parent.verticalCenter
            running: visible
        }
        Icon {
            visible: !button.busyIcon && button.iconName.length > 0
            name: button.iconName
            size: 18
            color: button.textColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: button.text
            color: button.textColor
            font.pixelSize: Theme.labelLarge
            font.weight: Font.Medium
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
