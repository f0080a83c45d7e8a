import QtQuick
import Quorvel.Controls

// A titled section of grouped rows: each row that has a `position` property
// (CardListTile, ItemContainer, ListItem) learns its place in the group, so
// the group's outline rounds only its outer corners. A section without rows
// shows nothing, not even its title.
Column {
    id: section
    property string title
    default property alias rows: group.data
    readonly property int rowCount: group.positioned.length

    visible: rowCount > 0
    height: visible ? implicitHeight : 0

    ListHeader {
        visible: section.title !== ""
        width: parent.width
        title: section.title
    }
    Column {
        id: group
        width: parent.width
        property var positioned: []

        function place() {
            const items = []
            for (let i = 0; i < children.length; ++i) {
                const item = children[i]
                if (item.visible && item.position !== undefined) {
                    item.width = Qt.binding(() => group.width)
                    items.push(item)
                }
            }
            for (let k = 0; k < items.length; ++k)
                items[k].position = ControlMath.itemPosition(k, items.length)
            positioned = items
        }
        onChildrenChanged: place()
        Component.onCompleted: place()
    }
}
