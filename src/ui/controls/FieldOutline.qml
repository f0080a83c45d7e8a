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
                                   ? gapStart + 8 + Math.min(labelText.implicitWidth, labelText.width) * labelScale : gapStart

    // The outline is one rounded rectangle seen through three windows: left
    // of the gap, the gap and right of it. The gap's window shows only the
    // lower half: an antialiased edge spreads half a pixel past its line,
    // and a window drawn at a fractional place (a centred dialog, one that
    // grows) is cut at whole pixels, so a window starting just below the
    // top edge would still show a faint line through the label. Plain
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
    Item {
        width: outline.gapStart
        height: outline.height
        clip: true
        Edge {}
    }
    Item {
        objectName: "fieldOutlineGap"
        x: outline.gapStart
        y: Math.round(outline.height / 2)
        width: outline.gapEnd - outline.gapStart
        height: outline.height - y
        clip: true
        Edge { x: -outline.gapStart; y: -parent.y }
    }
    Item {
        x: outline.gapEnd
        width: Math.max(0, outline.width - x)
        height: outline.height
        clip: true
        Edge { x: -outline.gapEnd }
    }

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
