import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material.impl
import Quorvel.Controls

// The application's drop-down menu of MenuItemSpec entries. `openAt(item)`
// shows it with its top-right corner 48 right of and 8 above the item's
// top-left corner, kept 8 inside the sheet or dialog the item lies in where
// it fits there, else inside the window. A plain entry closes the menu and
// then runs its action; an entry with sub-entries opens its second level and
// the menu stays.
Popup {
    id: menu
    property list<QtObject> items
    // What the menu lists: `items`, or the entries of a CommonPopupBox.
    property var model: items
    property real menuWidth: 0
    // Height of every entry row; 0 for the rows' own.
    property real rowHeight: 0
    property Item anchorItem: null
    readonly property PopupMenuList levels: levels
    property point extraOffset: Qt.point(0, 0)

    parent: Overlay.overlay
    padding: 0
    modal: false
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // Escape reaches a popup only through the keyboard focus: the menu takes
    // it while open and gives it back to what had it when it closes (a
    // dialog a chosen entry opens gives it back there in turn).
    focus: true
    FocusReturn.enabled: true
    // What had the focus when the menu opened, and whether a keyboard user
    // opened it: their menu starts with its first row focused and marked.
    property Item focusBefore: null
    property bool fromKeyboard: false
    property bool returnMarked: false
    width: menuWidth > 0 ? menuWidth : levels.implicitWidth
    height: levels.implicitHeight

    function openAt(item, offset) {
        anchorItem = item
        extraOffset = offset || Qt.point(0, 0)
        const focused = item && item.Window.window ? item.Window.window.activeFocusItem : null
        focusBefore = focused
        fromKeyboard = !!focused && focused.visualFocus === true
        returnMarked = fromKeyboard
        place()
        open()
    }
    // The popup (sheet, dialog) holding `item`: its item is a child of the
    // overlay the menu is in; none for the window's own pages.
    function holderOf(item) {
        for (let p = item; p; p = p.parent)
            if (p.parent === parent)
                return p
        return null
    }
    function place() {
        if (!anchorItem || !parent)
            return
        const p = anchorItem.mapToItem(parent, extraOffset.x, extraOffset.y)
        // A menu reaching past its sheet's edge lies over the dimmed page,
        // which its entries do not belong to: the sheet bounds it on each
        // side it fits between.
        let left = 0, right = parent.width, top = 0, bottom = parent.height
        const holder = holderOf(anchorItem)
        if (holder) {
            const l = Math.max(0, holder.x), r = Math.min(parent.width, holder.x + holder.width)
            if (r - l >= width + 16) {
                left = l
                right = r
            }
            const t = Math.max(0, holder.y), b = Math.min(parent.height, holder.y + holder.height)
            if (b - t >= height + 16) {
                top = t
                bottom = b
            }
        }
        x = Math.max(left + 8, Math.min(p.x + 48 - width, right - width - 8))
        y = Math.max(top + 8, Math.min(p.y - 8, bottom - height - 8))
    }
    onWidthChanged: place()
    onHeightChanged: place()
    // Open, it follows its control at every frame the window draws: a list
    // scrolled under it, a sheet moved by a resize, the window narrowed.
    Connections {
        target: menu.visible && menu.anchorItem ? menu.anchorItem.Window.window : null
        function onAfterAnimating() { menu.place() }
    }
    onAboutToShow: {
        levels.showingSub = false
        closingAtOnce = false
    }
    // Qt gives the popup the focus but none of its rows, so no key would
    // reach them; set once shown, and again should the popup's own focus
    // have taken it back by the time the entry has run.
    onVisibleChanged: if (visible) levels.takeFocus(fromKeyboard)
    onOpened: if (!levels.activeFocus) levels.takeFocus(fromKeyboard)
    // Whether the focus in the menu was last a keyboard user's: Qt has
    // taken it from the menu by the time an Escape closes it.
    Connections {
        target: menu.visible ? menu.contentItem.Window.window : null
        function onActiveFocusItemChanged() {
            const focused = menu.contentItem.Window.activeFocusItem
            if (focused && menu.menuHolds(focused))
                menu.returnMarked = focused.visualFocus === true
        }
    }
    // Qt leaves the focus on the window's content: the control that opened
    // the menu takes it back (marked for a keyboard user), unless what the
    // menu did gave it elsewhere.
    onClosed: {
        const w = focusBefore ? focusBefore.Window.window : null
        const now = w ? w.activeFocusItem : null
        if (w && focusBefore.visible && focusBefore.enabled && (!now || now === w.contentItem || menuHolds(now)))
            focusBefore.forceActiveFocus(returnMarked ? Qt.TabFocusReason : Qt.PopupFocusReason)
        focusBefore = null
    }
    function menuHolds(item) {
        for (let p = item; p; p = p.parent)
            if (p === contentItem || p === background)
                return true
        return false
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
            objectName: "menuList"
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
