import QtQuick
import Quorvel.Controls

// A title above a wrapping row of tiles (OptionTile).
Column {
    id: section
    property string title
    default property alias tiles: flow.data
    property real tileSpacing: 16
    spacing: 8
    Text {
        text: section.title
        font.pixelSize: Theme.titleSmall
        font.weight: Font.Medium
        color: Theme.onSurfaceVariant
    }
    Flow {
        id: flow
        objectName: "tileFlow"
        width: parent.width
        spacing: section.tileSpacing
    }
}
