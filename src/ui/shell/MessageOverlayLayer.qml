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
// model's.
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

    // The left edge of an open side sheet (the layer's width when none):
    // where the page beside it holds a card, the card lies there, at the
    // right of the page, and covers none of the sheet's rows.
    readonly property real sheetEdge: {
        const popups = T.Overlay.overlay
        let edge = layer.width
        if (!popups)
            return edge
        for (let i = 0; i < popups.children.length; ++i) {
            const child = popups.children[i]
            if (child.visible && child.background && child.background.objectName === "sideSheetBackground")
                edge = Math.min(edge, child.x)
        }
        return edge
    }
    // The narrowest card that still reads well beside a sheet.
    readonly property real besideSheet: sheetEdge - 24 >= 280 ? sheetEdge - 24 : layer.width - 24

    // The card's place at rest in the window while it is up, for the frames
    // of sheets and dialogs: where the card cannot lie beside a sheet (a
    // narrow window), the sheet's rows start below it instead of under it.
    // It is gone with the card, whatever took the card away.
    readonly property rect cardArea: {
        if (!card.shown || card.width <= 0)
            return Qt.rect(0, 0, 0, 0)
        const at = layer.mapToItem(null, host.x, host.y)
        return Qt.rect(at.x, at.y, card.width, card.height)
    }
    Binding {
        target: ShellConstants
        property: "noticeArea"
        value: layer.cardArea
    }
    Component.onDestruction: ShellConstants.noticeArea = Qt.rect(0, 0, 0, 0)

    Item {
        id: slot
        x: 12
        y: layer.topOffset + 8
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
                property string messageId: layer.overlay.currentId
                property real swipe: 0
                width: Math.min(slot.width, 500)
                height: Math.max(54, row.implicitHeight + 16)
                x: swipe
                visible: opacity > 0
                opacity: shown ? 1 - Math.min(0.6, Math.abs(swipe) / Math.max(1, width)) : 0
                Behavior on opacity { NumberAnimation { duration: 150 } }

                // A new notice fades in (the old one is gone by then).
                onMessageIdChanged: {
                    swipe = 0
                    if (messageId.length > 0)
                        fadeIn.restart()
                }
                NumberAnimation {
                    id: fadeIn
                    target: card
                    property: "scale"
                    from: 0.96
                    to: 1
                    duration: 300
                    easing.type: Easing.OutCubic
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
                        text: layer.overlay.currentText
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
                        visible: layer.overlay.currentActionLabel.length > 0
                        text: layer.overlay.currentActionLabel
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
