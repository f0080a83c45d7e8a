import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// One line of text that, only when it does not fit, offers its full wording
// as a tooltip on a long press (or while the pointer rests on it).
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
    ToolTip {
        id: tip
        text: label.text
        visible: label.truncated && hover.hovered
        delay: 800
    }
}
