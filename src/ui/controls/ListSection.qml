import QtQuick
import Quorvel.Controls

// A titled section of grouped rows: each row that has a `position` property
// (CardListTile, ItemContainer, ListItem) learns its place in the group, so
// the group's outline rounds only its outer corners. A section without rows
// shows nothing, not even its title. `inset` keeps the group off the
// section's sides; the title starts where the rows' content starts.
Column {
    id: section
    property string title
    property real inset: 0
    default property alias rows: group.data
    readonly property int rowCount: group.positioned.length
    leftPadding: inset
    rightPadding: inset

    // Empty by having nothing to show, not by being hidden: a hidden section
    // would hide its rows too, and they could never be counted back in.
    ListHeader {
        visible: section.title !== "" && section.rowCount > 0
        width: parent.width - 2 * section.inset
        title: section.title
        leftPadding: 16
    }
    Column {
        id: group
        width: parent.width - 2 * section.inset
        property var positioned: []
        // The rows whose showing and hiding is followed.
        property var watched: []

        function place() {
            // A row's `visible` reads false while any ancestor is hidden (a
            // page not yet shown): count the rows once they can be seen.
            if (!group.visible)
                return
            const items = []
            for (let i = 0; i < children.length; ++i) {
                const item = children[i]
                // A row shown or hidden later (a bound account's rows in
                // place of the "bind" row) changes the group's ends.
                if (item.position !== undefined && watched.indexOf(item) < 0) {
                    watched.push(item)
                    item.visibleChanged.connect(group.placeLater)
                }
                if (item.visible && item.position !== undefined) {
                    item.width = Qt.binding(() => group.width)
                    items.push(item)
                }
            }
            for (let k = 0; k < items.length; ++k)
                items[k].position = ControlMath.itemPosition(k, items.length)
            positioned = items
        }
        // Later, not at once: a repeater adds its rows before their own
        // initial values are set, which would undo the place given here.
        function placeLater() {
            if (typeof group.place === "function") // not while the section goes
                Qt.callLater(group.place)
        }
        Component.onDestruction: {
            for (const item of watched)
                if (item)
                    item.visibleChanged.disconnect(group.placeLater)
        }
        onChildrenChanged: {
            const kept = []
            for (const item of watched) {
                if (item && Array.prototype.indexOf.call(children, item) >= 0)
                    kept.push(item)
                else if (item)
                    item.visibleChanged.disconnect(group.placeLater)
            }
            watched = kept
            placeLater()
        }
        onVisibleChanged: place()
        Component.onCompleted: place()
    }
}
