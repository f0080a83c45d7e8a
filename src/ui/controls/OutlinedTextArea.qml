import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls

// `OutlinedTextField` for text of several lines: the same outline, label
// and hint; the resting label sits on the first line.
TextArea {
    id: area
    property string label: ""
    property string hint: ""
    property bool error: false
    readonly property Text labelItem: outline.labelItem

    font.pixelSize: Theme.bodyLarge
    color: enabled ? Theme.onSurface : Theme.alpha(Theme.onSurface, 97)
    placeholderText: outline.floating || label.length === 0 ? hint : ""
    placeholderTextColor: Theme.onSurfaceVariant
    selectionColor: Theme.primary
    selectedTextColor: Theme.onPrimary
    leftPadding: 16
    rightPadding: 16
    topInset: outline.floatRoom
    topPadding: topInset + 16
    bottomPadding: 16

    background: FieldOutline {
        id: outline
        label: area.label
        floating: area.activeFocus || area.length > 0 || area.preeditText.length > 0
        focused: area.activeFocus
        error: area.error
        restX: area.leftPadding
        restCentreY: 16 + Theme.bodyLargeHeight / 2
    }
}
