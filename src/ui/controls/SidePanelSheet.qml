import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel.Controls

// The wide layout's sheet: slides in from the right edge over a dimmed page
// (300 ms in, 200 ms out, decelerating), as wide as its content up to its
// limit (360 unless the caller gives one), as high as the window.
Drawer {
    id: sheet
    objectName: "sideSheet"
    property alias scope: scope
    property real maxWidth: 360
    signal finished(var result)
    property var result
    property bool done: false

    function finish(value) {
        if (done)
            return
        done = true
        result = value
        close()
    }

    // Popups open in the window's overlay, outside the shell's theme.
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.foreground: Theme.onSurface
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    edge: Qt.RightEdge
    modal: true
    dim: true
    interactive: false
    height: parent ? parent.height : 0
    width: Math.min(scope.implicitWidth > 0 ? scope.implicitWidth : maxWidth, maxWidth)
    Overlay.modal: Rectangle { color: Theme.alpha(Theme.scrim, 0x8A) }
    enter: Transition { SmoothedAnimation { velocity: -1; duration: 300; easing.type: Easing.OutCubic } }
    exit: Transition { SmoothedAnimation { velocity: -1; duration: 200 } }
    onClosed: {
        finished(result)
        destroy(300)
    }

    background: Rectangle { color: Theme.surface }

    contentItem: SheetScope {
        id: scope
        sheetType: Frame.SideSheet
        closeHandler: function (value) { sheet.finish(value) }
    }
}
