import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel.Controls

// Secondary content of wide windows: a sheet that slides in from the right
// edge over a dimmed page, as tall as the window and as wide as its content
// (at most `maxWidth`). No drag handle; a tap on the dimmed page closes it
// without a result. `finished` reports the result once it has closed.
Popup {
    id: sheet
    property Component content
    property real maxWidth: 360
    property color sheetColor: Theme.surface
    property var result: undefined
    property real progress: 0
    // The barrier's dimming runs on its own curve (Cubic(0.25, 0.1, 0.25, 1)).
    property real dimProgress: 0
    readonly property Item contentItemLoaded: loader.item
    // The sheet presenters put a SheetScope here; callers find the content
    // and its close through it.
    readonly property Item scope: loader.item
    // The blurred page behind is on the screen (`SheetBarrier.settled`).
    property bool backdropSettled: false
    signal finished(var result)

    parent: Overlay.overlay
    // Popups open in the window's overlay, outside the shell's theme.
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.foreground: Theme.onSurface
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    modal: true
    dim: true
    // Escape is the stack's (below): it leaves a pushed page first. A press
    // outside closes through the guards too (`requestClose`). The sheet
    // takes the keyboard focus as it opens.
    closePolicy: Popup.NoAutoClose
    focus: true
    padding: 0
    height: parent ? parent.height : 0
    // A page (its body fills what it is given, its implicit width is only
    // its bar's) takes the whole `maxWidth`; so does content that asks for
    // no width at all (a page opened as an adaptive sheet), which would
    // otherwise be a sliver at the window's edge; other content as much as
    // it asks for, at most `maxWidth`.
    property bool holdsPage: false
    readonly property real askedWidth: loader.item ? loader.item.implicitWidth : 0
    // Never wider than the window (a caller may ask for all of it).
    width: Math.min(parent ? parent.width : 0,
                    holdsPage || !(askedWidth > 0) ? maxWidth : Math.min(maxWidth, askedWidth))
    x: (parent ? parent.width : 0) - width * progress
    y: 0

    // Closes with `value` as the result (the presenters' close: whoever
    // calls it has already answered the content's questions).
    function dismiss(value) {
        result = value
        close()
    }
    // The user's close (a press outside, Escape, the window's back): the
    // guards of every page in the sheet are asked first; one that refuses
    // keeps the sheet and its edits.
    function requestClose() {
        if (opened && Frame.mayPop(pages))
            dismiss(undefined)
    }

    readonly property OutsidePressWatch outsidePress: OutsidePressWatch {
        popup: sheet
        onPressed: sheet.requestClose()
    }

    Overlay.modal: SheetBarrier {
        popup: sheet
        scrim: Theme.alpha(Theme.scrim, Math.round(138 * sheet.dimProgress))
        // The blur comes in with the sheet; on the way out it stays whole
        // under the sliding sheet (whose closing curve leaves late) and only
        // the dim fades, so no frame shows the sheet over the sharp page.
        strength: popupClosing ? sheet.closingStrength : sheet.progress
        holdsWhileClosing: true
        // Also while the sheet is being taken apart, its id already gone.
        onSettledChanged: if (sheet) sheet.backdropSettled = settled
        Component.onCompleted: sheet.backdropSettled = settled
    }

    enter: Transition {
        NumberAnimation {
            property: "progress"; from: 0; to: 1; duration: 300
            easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0, 1, 1, 1]
        }
        NumberAnimation {
            property: "dimProgress"; from: 0; to: 1; duration: 300
            easing.type: Easing.BezierSpline; easing.bezierCurve: [0.25, 0.1, 0.25, 1, 1, 1]
        }
    }
    // Closing runs the same curves backwards in time: a value of 1 - t
    // through the curve is the mirrored curve over t.
    exit: Transition {
        NumberAnimation {
            property: "progress"; from: 1; to: 0; duration: 200
            easing.type: Easing.BezierSpline; easing.bezierCurve: [1, 0, 1, 1, 1, 1]
        }
        NumberAnimation {
            property: "dimProgress"; from: 1; to: 0; duration: 200
            easing.type: Easing.BezierSpline; easing.bezierCurve: [0.75, 0, 0.75, 0.9, 1, 1]
        }
    }

    // Named for the notice card, which keeps beside the sheet.
    background: Rectangle { objectName: "sideSheetBackground"; color: sheet.sheetColor }
    // Pages the content opens (`Sheets.showSheetPage`) are pushed over it
    // inside the sheet, with their back arrow; they fill the sheet.
    contentItem: StackView {
        id: pages
        objectName: "sideSheetStack"
        // Pages pushed here are in a side sheet (`SheetScope.inSideSheet`).
        readonly property bool holdsSideSheet: true
        // Assistive technology reads the sheet as a dialog of its own.
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTrId("dialogLabel")
        initialItem: Loader {
            id: loader
            active: sheet.visible || sheet.opened
            sourceComponent: sheet.content
        }
        // Escape leaves a page pushed inside first, then the sheet.
        Shortcut {
            sequences: [StandardKey.Cancel, StandardKey.Back]
            onActivated: {
                if (pages.depth > 1) {
                    if (Frame.mayPop(pages.currentItem))
                        pages.pop()
                } else {
                    sheet.requestClose()
                }
            }
        }
    }

    // Closed while still sliding in, the blur stays as strong as it had
    // come, rather than jumping whole.
    property real closingStrength: 1
    onAboutToHide: closingStrength = progress
    onAboutToShow: result = undefined
    onClosed: finished(result)
}
