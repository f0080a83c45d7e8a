import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material.impl
import Quorvel.Controls

// The application's drop-down menu of MenuItemSpec entries. `openAt(item)`
// shows it with its top-right corner 48 right of and 8 above the item's
// top-left corner (kept inside the window). A plain entry closes the menu
// and then runs its action; an entry with sub-entries opens its second level
// and the menu stays.
Popup {
    id: menu
    property list<QtObject> items
    // What the menu lists: `items`, or the entries of a CommonPopupBox.
    property var model: items
    property real menuWidth: 0
    // Height of every entry row; 0 for the rows' own.
    property real rowHeight: 0
    property Item anchorItem: null
    property point extraOffset: Qt.point(0, 0)

    parent: Overlay.overlay
    padding: 0
    modal: false
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // Escape reaches a popup only through the keyboard focus: the menu takes
    // it while open (and gives it back to what had it when it closes).
    focus: true
    width: menuWidth > 0 ? menuWidth : levels.implicitWidth
    height: levels.implicitHeight

    function openAt(item, offset) {
        anchorItem = item
        extraOffset = offset || Qt.point(0, 0)
        place()
        open()
    }
    function place() {
        if (!anchorItem || !parent)
            return
        const p = anchorItem.mapToItem(parent, extraOffset.x, extraOffset.y)
        x = Math.max(8, Math.min(p.x + 48 - width, parent.width - width - 8))
        y = Math.max(8, Math.min(p.y - 8, parent.height - height - 8))
    }
    onWidthChanged: place()
    onHeightChanged: place()
    onAboutToShow: {
        levels.showingSub = false
        closingAtOnce = false
    }
    // A chosen entry closes the menu, either level, before its action runs
    // and without the fade: a sheet the action opens pictures what lies
    // behind it as it appears, and a menu still fading would stay in that
    // picture for as long as the sheet is open.
    property bool closingAtOnce: false

    // The menu's vertical shift while it enters, in its own heights: it
    // comes down from 0.02 above its place as it grows and fades in.
    property real enterShift: 0
    enter: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 }
            NumberAnimation {
                property: "scale"; from: 0.9; to: 1; duration: 250
                easing.type: Easing.BezierSpline; easing.bezierCurve: [0.175, 0.885, 0.32, 1.275, 1, 1]
            }
            NumberAnimation {
                property: "enterShift"; from: -0.02; to: 0; duration: 250
                easing.type: Easing.BezierSpline; easing.bezierCurve: [0.175, 0.885, 0.32, 1.275, 1, 1]
            }
        }
    }
    readonly property Transition fadeOut: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 }
    }
    exit: closingAtOnce ? null : fadeOut
    transformOrigin: Popup.TopRight

    // An elevated card (12): the shadow is drawn from a copy of the card,
    // so a renderer without shader effects still draws the menu itself.
    background: Item {
        transform: Translate { y: menu.enterShift * menu.height }
        Rectangle {
            anchors.fill: parent
            color: Theme.surfaceContainer
            radius: 14
            layer.enabled: true
            layer.effect: ElevationEffect { elevation: 12 }
        }
        Rectangle {
            anchors.fill: parent
            color: Theme.surfaceContainer
            radius: 14
        }
    }
    contentItem: Item {
        transform: Translate { y: menu.enterShift * menu.height }
        clip: true
        PopupMenuList {
            id: levels
            width: parent.width
            items: menu.model
            radius: 14
            rowHeight: menu.rowHeight
            onChosen: entry => {
                menu.closingAtOnce = true
                menu.close()
                if (entry.action)
                    entry.action()
            }
        }
    }
}
