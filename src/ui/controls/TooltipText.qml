import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// One line of text that, only when it does not fit, offers its full wording
// as a tooltip on a long press (for a moment) or while the pointer rests on it.
Text {
    id: label
    elide: Text.ElideRight
    maximumLineCount: 1
    color: Theme.onSurface
    font.pixelSize: Theme.bodyMedium

    HoverHandler {
        id: hover
        enabled: label.truncated
    }
    TapHandler {
        enabled: label.truncated
        grabPermissions: PointerHandler.CanTakeOverFromAnything | PointerHandler.ApprovesTakeOverByAnything
        onLongPressed: tip.open()
    }
    // One a long press opened goes after a moment by itself: a touch
    // leaves no pointer behind that could close it.
    ToolTip {
        id: tip
        objectName: "tooltipTip"
        text: label.text
        visible: label.truncated && hover.hovered
        delay: 800
        timeout: hover.hovered ? -1 : 1500
    }
}
