import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Templates as T
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Shell

// The notice card above every page, dialog and sheet: at most one at a
// time, at the right below the page's top bar; a swipe either way or its
// action button takes it away. What is shown and for how long is the overlay
// model's. A notice comes and goes by a fade-through (300 ms: what was
// there fades out, then the new notice fades in, growing to its size).
//
// Over an open sheet the card neither covers the sheet's rows nor moves
// them: it lies beside a side sheet where the page there has room for it,
// else above the sheet over the dimmed page, else over the sheet's own top
// bar (its title and buttons).
//
// The card lives in a popup of its own, stacked above every other popup of
// the window, as large as the card at rest: it is drawn over an open dialog
// and takes presses on the card even then, while presses beside it reach
// whatever lies below (a dialog, its barrier, the page).
Item {
    id: layer
    required property MessageOverlay overlay
    // Below the page's top bar (and the title strip when there is one).
    property real topOffset: 56

    // The open sheets where they come to rest (not where a sliding sheet is
    // now: the card does not follow the slide), as their left and top edges.
    readonly property var sheets: {
        const popups = T.Overlay.overlay
        const found = []
        if (!popups)
            return found
        for (let i = 0; i < popups.children.length; ++i) {
            const child = popups.children[i]
            if (!child.visible || !child.background)
                continue
            if (child.background.objectName === "sideSheetBackground")
                found.push({ "left": popups.width - child.width, "top": 0 })
            else if (child.background.objectName === "bottomSheetBackground")
                found.push({ "left": 0, "top": popups.height - child.height })
        }
        return found
    }
    // The left edge of an open side sheet (the layer's width when none):
    // where the page beside it holds a card, the card lies there, at the
    // right of the page.
    readonly property real sheetEdge: {
        let edge = layer.width
        for (let i = 0; i < sheets.length; ++i)
            if (sheets[i].top === 0 && sheets[i].left > 0)
                edge = Math.min(edge, sheets[i].left)
        return edge
    }
    // The narrowest card that still reads well beside a sheet.
    readonly property real besideSheet: sheetEdge - 24 >= 280 ? sheetEdge - 24 : layer.width - 24
    // The card's top: below the page's bar, unless the card would lie over
    // a sheet there. Then above the sheet, where the dimmed page has room
    // for it, else over the sheet's top bar.
    readonly property real cardTop: {
        const below = layer.topOffset + 8
        const right = slot.x + slot.width
        let top = below
        for (let i = 0; i < sheets.length; ++i) {
            const sheet = sheets[i]
            if (right <= sheet.left || sheet.top >= below + card.height + 8)
                continue
            const above = sheet.top - card.height - 8
            top = Math.min(top, above >= 8 ? above : sheet.top + 4)
        }
        return top
    }

    Item {
        id: slot
        x: 12
        y: layer.cardTop
        width: Math.max(0, layer.besideSheet)
        height: card.shown ? card.height : 0
        Behavior on height { NumberAnimation { duration: 100; easing.type: Easing.Linear } }
    }

    Popup {
        id: host
        objectName: "overlayHost"
        // Other popups keep the default 0.
        z: 1000
        modal: false
        dim: false
        focus: false
        closePolicy: Popup.NoAutoClose
        padding: 0
        enter: Transition {}
        exit: Transition {}
        background: Item {}
        x: slot.x + slot.width - card.width
        y: slot.y
        width: card.width
        height: card.height
        visible: card.shown || card.opacity > 0
        // Popups open in the window's overlay, outside the shell's theme.
        Material.theme: Theme.dark ? Material.Dark : Material.Light
        Material.foreground: Theme.onSurface
        Material.primary: Theme.primary
        Material.accent: Theme.primary

        contentItem: Item {
            Item {
                id: card
                objectName: "overlayCard"
                readonly property bool shown: layer.overlay.showing
                // The notice on the card: the model's current one once the
                // one before has faded out.
                property string messageId
                property string text
                property string actionLabel
                property real swipe: 0
                // The fade-through's part of the opacity.
                property real fade: 0
                width: Math.min(slot.width, 500)
                height: Math.max(54, row.implicitHeight + 16)
                x: swipe
                visible: opacity > 0
                opacity: messageId.length > 0 ? fade * (1 - Math.min(0.6, Math.abs(swipe) / Math.max(1, width))) : 0

                function takeCurrent() {
                    swipe = 0
                    messageId = layer.overlay.currentId
                    text = layer.overlay.currentText
                    actionLabel = layer.overlay.currentActionLabel
                }
                // Whatever the model shows next, the card goes through: the
                // old notice fades out in the first 90 ms, the new one fades
                // in and grows from 92 % in the other 210 ms.
                property string coming
                function follow() {
                    if (layer.overlay.currentId === coming)
                        return
                    coming = layer.overlay.currentId
                    through.restart()
                }
                Connections {
                    target: layer.overlay
                    function onCurrentChanged() { card.follow() }
                }
                Component.onCompleted: follow()
                SequentialAnimation {
                    id: through
                    NumberAnimation {
                        target: card
                        property: "fade"
                        to: 0
                        duration: 90
                        easing.type: Easing.Bezier
                        easing.bezierCurve: [0.4, 0, 1, 1, 1, 1]
                    }
                    ScriptAction { script: card.takeCurrent() }
                    ParallelAnimation {
                        NumberAnimation {
                            target: card
                            property: "fade"
                            from: 0
                            to: 1
                            duration: 210
                            easing.type: Easing.Bezier
                            easing.bezierCurve: [0, 0, 0.2, 1, 1, 1]
                        }
                        NumberAnimation {
                            target: card
                            property: "scale"
                            from: 0.92
                            to: 1
                            duration: 210
                            easing.type: Easing.Bezier
                            easing.bezierCurve: [0, 0, 0.2, 1, 1, 1]
                        }
                    }
                }

                // The shadow is drawn from a copy of the card, so a renderer
                // without shader effects still draws the card itself.
                Rectangle {
                    anchors.fill: parent
                    radius: 14
                    color: Theme.surfaceContainerHigh
                    layer.enabled: true
                    layer.effect: ElevationEffect { elevation: 10 }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 14
                    color: Theme.surfaceContainerHigh
                }

                RowLayout {
                    id: row
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    anchors.topMargin: 8
                    anchors.bottomMargin: 8
                    spacing: 16
                    Label {
                        objectName: "overlayText"
                        Layout.fillWidth: true
                        // Broken between words only: Japanese may otherwise
                        // break between any two characters ("保存できませんで
                        // / した").
                        text: ControlMath.wholeWords(card.text)
                        color: Theme.onSurfaceVariant
                        font.pixelSize: Theme.labelLarge
                        font.weight: Font.Medium
                        wrapMode: Text.Wrap
                        // A notice that tells what to do later (a keyring
                        // refusal) runs to four lines beside a sheet in some
                        // languages; only a runaway text (a core's log line)
                        // is cut.
                        maximumLineCount: 6
                        elide: Text.ElideRight
                    }
                    TonalButton {
                        objectName: "overlayAction"
                        visible: card.actionLabel.length > 0
                        text: card.actionLabel
                        compact: true
                        onClicked: layer.overlay.pressAction(card.messageId)
                    }
                }

                // Swiped past 40 % of its width it leaves that way and is dismissed.
                DragHandler {
                    id: drag
                    target: null
                    yAxis.enabled: false
                    onTranslationChanged: if (active) card.swipe = translation.x
                    onActiveChanged: {
                        if (active)
                            return
                        if (Math.abs(card.swipe) > card.width * 0.4) {
                            away.to = card.swipe > 0 ? card.width + 24 : -(card.width + 24)
                            away.restart()
                        } else {
                            back.restart()
                        }
                    }
                }
                NumberAnimation {
                    id: away
                    target: card
                    property: "swipe"
                    duration: 200
                    onFinished: layer.overlay.dismissMessage(card.messageId)
                }
                NumberAnimation {
                    id: back
                    target: card
                    property: "swipe"
                    to: 0
                    duration: 200
                }
            }
        }
    }
}
