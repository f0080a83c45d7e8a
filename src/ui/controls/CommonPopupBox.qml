import QtQuick
import Quorvel.Controls

// Wraps the control that opens a popup menu: `open()` shows `items` anchored
// next to the box; `isOpen` follows the menu.
Item {
    id: box
    property list<QtObject> items
    property real menuWidth: 0
    default property alias target: holder.data
    readonly property bool isOpen: popupMenu.visible
    readonly property CommonPopupMenu menu: popupMenu

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    function open(extraOffset) {
        popupMenu.openAt(box, extraOffset)
    }

    Item {
        id: holder
        anchors.fill: parent
    }
    CommonPopupMenu {
        id: popupMenu
        model: box.items
        menuWidth: box.menuWidth
    }
}
