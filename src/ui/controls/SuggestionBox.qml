import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel.Controls

// An editable field with a list of suggestions (Material's ComboBox). Its
// list opens in the window's overlay, where Material paints the list's
// background in the window's own (light) theme whatever the field's theme
// is: in a dark scheme the light entries then vanish on white. The list
// takes the scheme's colours here.
ComboBox {
    id: control
    editable: true
    popup.Material.foreground: Theme.onSurface
    popup.background: Rectangle {
        objectName: "suggestionListBackground"
        color: Theme.surfaceContainerHighest
        radius: 4
    }
}
