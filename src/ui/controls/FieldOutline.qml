import QtQuick
import Quorvel.Controls

// The outline and label of Material 3's outlined text field, drawn as the
// background of `OutlinedTextField`, `OutlinedTextArea` and `SuggestionBox`.
// The label rests inside the outline while the field is empty and not
// focused; once the field has focus or text it floats, at the small body
// size, into a gap of the outline's top edge, so a filled field still says
// what it holds. The field keeps `floatRoom` above the outline for it
// (its top inset), so nothing around the field, nor a clipping scroller,
// covers the floated label.
Item {
    id: outline
    objectName: "fieldOutline"
    property string label: ""
    property bool floating: false
    property bool focused: false
    property bool error: false
    // Where the resting label starts (after a leading icon, the field's
    // left padding) and the centre line it rests on.
    property real restX: 16
    property real restCentreY: height / 2
    readonly property Text labelItem: labelText
    readonly property real labelScale: Theme.bodySmall / Theme.bodyLarge
    // Half the floated label's height: the room a field keeps above the outline.
    readonly property real floatRoom: Math.ceil(labelText.implicitHeight * labelScale / 2)

    implicitWidth: 200
    implicitHeight: 56

    readonly property color tone: !enabled ? Theme.alpha(Theme.onSurface, 31)
                                  : error ? Theme.error
                                  : focused ? Theme.primary : Theme.outline
    readonly property real lineWidth: focused && enabled ? 2 : 1
    // The gap in the top edge: 4 either side of the floated label.
    readonly property real gapStart: 12
    readonly property real gapEnd: floating && label.length > 0
                                   ? Math.ceil(gapStart + 8 + Math.min(labelText.implicitWidth, labelText.width) * labelScale)
                                   : gapStart

    // The outline is one rounded rectangle seen through three windows side
    // by side: left of the gap, the gap and right of it. The windows share
    // their top and bottom, a pixel beyond the outline's so that no
    // antialiased edge is cut: a window is cut at whole pixels, and windows
    // of different heights at a fractional place (a centred dialog, one that
    // grows) were cut at different rows, so the bottom edge under the label
    // stood a row lower than beside it. The gap's window shows a rectangle
    // reaching above the window, whose top edge lies outside it: the label
    // has no line through it, and the bottom edge below the label is drawn
    // by the same rectangle geometry at the same place as the rest. The gap
    // is in whole pixels, so the three windows meet without a seam. Plain
    // rectangles antialias without an offscreen layer.
    component Edge: Rectangle {
        width: outline.width
        height: outline.height
        radius: 4
        color: "transparent"
        border.width: outline.lineWidth
        border.color: outline.tone
        antialiasing: true
    }
    component Window: Item {
        y: -1
        height: outline.height + 2
        clip: true
    }
    Window {
        x: -1
        width: outline.gapStart + 1
        Edge { x: 1; y: 1 }
    }
    Window {
        objectName: "fieldOutlineGap"
        x: outline.gapStart
        width: outline.gapEnd - outline.gapStart
        // Its top edge above the window, out of sight.
        Edge { x: -outline.gapStart; y: 1 - outline.hiddenTop; height: outline.height + outline.hiddenTop }
    }
    Window {
        x: outline.gapEnd
        width: Math.max(0, outline.width + 1 - x)
        Edge { x: -outline.gapEnd; y: 1 }
    }
    // How far above the outline the gap's rectangle starts: clear of the
    // window with its edge and the edge's antialiasing.
    readonly property real hiddenTop: 8

    Text {
        id: labelText
        objectName: "fieldLabel"
        visible: text.length > 0
        text: outline.label
        x: outline.floating ? outline.gapStart + 4 : outline.restX
        y: outline.floating ? -height * scale / 2 : outline.restCentreY - height / 2
        // Cut to the outline (less its corners) at the size it is drawn.
        width: Math.max(0, Math.min(implicitWidth, (outline.width - x - 16) / scale))
        scale: outline.floating ? outline.labelScale : 1
        transformOrigin: Item.TopLeft
        elide: Text.ElideRight
        font.pixelSize: Theme.bodyLarge
        color: !outline.enabled ? Theme.alpha(Theme.onSurface, 97)
               : outline.error ? Theme.error
               : outline.focused ? Theme.primary : Theme.onSurfaceVariant
        Behavior on y { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
    }
}
