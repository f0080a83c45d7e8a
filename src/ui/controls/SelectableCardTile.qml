import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// One choice among several drawn as a card: the card shows the selection,
// and a tap anywhere on it (or on its check box) asks `changed` for the
// opposite value; the owner decides and sets `value`.
Item {
    id: tile
    property bool value: false
    property string title
    signal changed(bool value)

    implicitWidth: card.implicitWidth + 32
    implicitHeight: card.implicitHeight + 8

    CommonCard {
        id: card
        x: 16
        y: 4
        width: tile.width - 32
        type: "filled"
        radius: 18
        selected: tile.value
        tapAction: () => tile.changed(!tile.value)
        Item {
            width: parent.width
            implicitWidth: label.implicitWidth + 16 + 24 + 16 + 16
            implicitHeight: Math.max(label.implicitHeight + 24, metrics.height + 32)
            FontMetrics { id: metrics; font.pixelSize: Theme.bodyMedium }
            Text {
                id: label
                x: 16
                width: parent.width - x - 16 - 24 - 16
                anchors.verticalCenter: parent.verticalCenter
                text: tile.title
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodyLarge
                color: Theme.onSurface
            }
            CheckBox {
                objectName: "selectableCardCheck"
                width: 24
                height: 24
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                padding: 0
                checked: tile.value
                onToggled: { checked = Qt.binding(() => tile.value); tile.changed(!tile.value) }
            }
        }
    }
}
