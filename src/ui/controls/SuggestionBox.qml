import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel.Controls

// An editable field with a list of suggestions (Material's ComboBox) in
// the outline of `OutlinedTextField`: `label` stays visible once the field
// is filled, `error` colours it. Its list opens in the window's overlay,
// where Material paints the list's background in the window's own (light)
// theme whatever the field's theme is: in a dark scheme the light entries
// then vanish on white. The list takes the scheme's colours here.
ComboBox {
    id: control
    property string label: ""
    property bool error: false
    readonly property Text labelItem: outline.labelItem
    editable: true
    // A chosen suggestion becomes the text, also the one at the current
    // index: a typed or given text leaves the index where it was (the first
    // entry), and choosing that entry changes no index and so no text.
    onActivated: index => editText = textAt(index)
    // A click on the text opens the list too, as one beside it or on the
    // arrow does: the text field takes the press for its cursor, and the
    // box alone would leave the list shut. A click while the list is open
    // shuts it (the box does that on the release itself).
    property bool openOnRelease: false
    Connections {
        target: control.contentItem
        ignoreUnknownSignals: true
        function onPressed() { control.openOnRelease = !control.popup.visible }
        function onReleased() {
            if (control.openOnRelease && !control.popup.visible)
                control.popup.open()
            control.openOnRelease = false
        }
        // Typing shuts the list: Enter then takes the typed text, not the
        // entry the list had marked.
        function onTextEdited() { control.popup.close() }
    }
    // The text stays open to typing while the list is shown (the style
    // makes it read-only whenever the box is down, the list open included).
    down: pressed
    font.pixelSize: Theme.bodyLarge
    topInset: outline.floatRoom
    bottomInset: 0
    topPadding: topInset + 8
    bottomPadding: 8
    leftPadding: 14
    rightPadding: 8 + (indicator ? indicator.width : 0)
    Material.foreground: Theme.onSurface
    popup.Material.foreground: Theme.onSurface
    popup.background: Rectangle {
        objectName: "suggestionListBackground"
        color: Theme.surfaceContainerHighest
        radius: 4
    }
    background: FieldOutline {
        id: outline
        label: control.label
        floating: control.activeFocus || control.editText.length > 0
        focused: control.activeFocus
        error: control.error
        restX: 16
    }
}
