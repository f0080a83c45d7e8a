import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel.Controls

// The compact layout's sheet: rises from the bottom edge over a dimmed page,
// at most 9/16 of the window high unless it controls its own scrolling (then
// the whole window), as high as the window and square when it holds a page,
// otherwise with top corners rounded 28.
Drawer {
    id: sheet
    objectName: "bottomSheet"
    property alias scope: scope
    property bool scrollControlled: false
    signal finished(var result)
    property var result
    property bool done: false

    // The user's close (a press outside, Escape, a swipe down): the guards
    // inside are asked first; one that refuses keeps the sheet and its
    // edits. `finish` is the presenters' close, after any question.
    function requestClose() {
        if (opened && Frame.mayPop(scope))
            finish(undefined)
    }

    readonly property OutsidePressWatch outsidePress: OutsidePressWatch {
        popup: sheet
        onPressed: sheet.requestClose()
    }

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
    edge: Qt.BottomEdge
    modal: true
    dim: true
    // Qt's own drag and close policy would close past the guards: the swipe
    // below and `requestClose` take their place.
    interactive: false
    closePolicy: Popup.NoAutoClose
    width: parent ? parent.width : 0
    height: Frame.bottomSheetHeight(parent ? parent.height : 0,
                                    scope.implicitHeight > 0 ? scope.implicitHeight : implicitHeight,
                                    scrollControlled, scope.sheetType === Frame.Page)
    // The blurred page behind is on the screen (`SheetBarrier.settled`).
    property bool backdropSettled: false
    Overlay.modal: SheetBarrier {
        popup: sheet
        // Closing, the dim goes down with the sheet over the blurred page.
        scrim: Theme.alpha(Theme.scrim, popupClosing ? Math.round(97 * sheet.position) : 97)
        holdsWhileClosing: true
        onSettledChanged: if (sheet) sheet.backdropSettled = settled
        Component.onCompleted: sheet.backdropSettled = settled
    }
    onClosed: {
        finished(result)
        destroy(300)
    }

    background: Rectangle {
        objectName: "bottomSheetBackground"
        color: Theme.surfaceContainerLow
        // A sheet as high as the window holding a page is square, as a page is.
        radius: sheet.scope.sheetType === Frame.Page ? 0 : 28
        antialiasing: true
        // A swipe down over the sheet's free areas (the drag handle, the
        // bar) follows the finger; let go past a quarter of the height it
        // asks to close, else the sheet returns.
        DragHandler {
            id: swipe
            objectName: "bottomSheetSwipe"
            target: null
            xAxis.enabled: false
            onTranslationChanged: if (active) sheet.position = Math.max(0, 1 - Math.max(0, translation.y) / Math.max(1, sheet.height))
            onActiveChanged: {
                if (active)
                    return
                if (translation.y > sheet.height / 4)
                    sheet.requestClose()
                if (!sheet.done)
                    sheet.position = 1
            }
        }
        // Only the top corners are round.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 28
            color: parent.color
        }
    }

    contentItem: SheetScope {
        id: scope
        sheetType: Frame.BottomSheet
        closeHandler: function (value) { sheet.finish(value) }
        backdropSettled: sheet.backdropSettled
        Shortcut {
            enabled: sheet.opened
            sequences: [StandardKey.Cancel, StandardKey.Back]
            onActivated: sheet.requestClose()
        }
    }
}
