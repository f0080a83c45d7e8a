import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls

// The program's text field, Material 3's outlined one: `label` names the
// field and stays visible whatever it holds (inside the outline while the
// field is empty, floated into the outline once it is focused or filled);
// `hint` shows only while the floated label leaves the field empty (always
// in a field without a label);
// `error` draws the outline and label in the error colour. A leading icon
// is a child at the left with `leftPadding` making room for it.
TextField {
    id: field
    property string label: ""
    property string hint: ""
    property bool error: false
    readonly property Text labelItem: outline.labelItem

    font.pixelSize: Theme.bodyLarge
    // The small bullet: the toolkit's large circle made a password of a dozen
    // characters overflow the field, its first mark cut at the left edge.
    passwordCharacter: "\u2022"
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
    verticalAlignment: TextInput.AlignVCenter

    background: FieldOutline {
        id: outline
        label: field.label
        floating: field.activeFocus || field.length > 0 || field.preeditText.length > 0
        focused: field.activeFocus
        error: field.error
        restX: field.leftPadding
    }
}
