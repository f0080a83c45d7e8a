import QtQuick
import Quorvel.Controls

// A glyph of the Material Icons font, named by its ligature ("menu",
// "space_dashboard"); the names are those of the icon table in docs/ui.md.
Text {
    property string name
    property real size: 24
    text: name
    color: Theme.onSurfaceVariant
    font.family: Theme.iconFont
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    width: size
    height: size
    renderType: Text.QtRendering
}
