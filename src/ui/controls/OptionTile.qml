import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// A selectable tile of a TitledSection: an icon above a label.
CommonCard {
    id: tile
    property string label
    property string iconName
    radius: 12
    implicitWidth: Math.max(96, column.implicitWidth + 24)
    implicitHeight: column.implicitHeight + 24
    Column {
        id: column
        anchors.centerIn: parent
        spacing: 6
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: tile.iconName
            visible: tile.iconName !== ""
            color: tile.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: tile.label
            font.pixelSize: Theme.labelLarge
            color: tile.foreground
        }
    }
}
