import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls

// `OutlinedTextField` for text of several lines: the same outline, label
// and hint; the resting label sits on the first line. The hint wraps over
// as many lines as it needs (Material's own placeholder is one line cut at
// its end) and the field is as high as it asks (`hintHeight`).
TextArea {
    id: area
    property string label: ""
    property string hint: ""
    property bool error: false
    readonly property Text labelItem: outline.labelItem
    readonly property string shownHint: outline.floating || label.length === 0 ? hint : ""
    readonly property real hintHeight: hintText.visible ? hintText.implicitHeight : 0
    // What the hint takes at this width, shown or not: a box sized by it
    // keeps its height when the first character hides the hint.
    readonly property real hintRoom: area.shownHint.length > 0 ? hintText.implicitHeight : 0

    font.pixelSize: Theme.bodyLarge
    color: enabled ? Theme.onSurface : Theme.alpha(Theme.onSurface, 97)
    placeholderText: ""
    placeholderTextColor: Theme.onSurfaceVariant
    implicitHeight: Math.max(contentHeight + topPadding + bottomPadding,
                             implicitBackgroundHeight + topInset + bottomInset,
                             hintHeight + topPadding + bottomPadding)
    selectionColor: Theme.primary
    selectedTextColor: Theme.onPrimary
    leftPadding: 16
    rightPadding: 16
    topInset: outline.floatRoom
    topPadding: topInset + 16
    bottomPadding: 16

    // Tab moves on through the form, as from a one-line field: none of
    // these fields (addresses, rule lists) takes a literal tab, and a text
    // area would keep the keyboard and put whitespace into its text.
    // Shift+Tab already leaves.
    Keys.onTabPressed: (event) => {
        const next = area.nextItemInFocusChain(true)
        if (next && next !== area)
            next.forceActiveFocus(Qt.TabFocusReason)
    }

    background: FieldOutline {
        id: outline
        label: area.label
        floating: area.activeFocus || area.length > 0 || area.preeditText.length > 0
        focused: area.activeFocus
        error: area.error
        restX: area.leftPadding
        restCentreY: 16 + Theme.bodyLargeHeight / 2
    }

    Text {
        id: hintText
        objectName: "fieldHint"
        x: area.leftPadding
        y: area.topPadding
        width: Math.max(0, area.width - area.leftPadding - area.rightPadding)
        visible: area.shownHint.length > 0 && area.length === 0 && area.preeditText.length === 0
        text: area.shownHint
        wrapMode: Text.Wrap
        font: area.font
        color: area.placeholderTextColor
    }
}
