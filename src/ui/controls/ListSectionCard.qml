import QtQuick
import Quorvel.Controls

// A titled section whose rows each sit on a filled card of their own,
// 2 apart, the cards' corners rounded 4 and the group's outer corners 18
// (the developer page's options). Every visible child with a height is a
// row; a section without rows shows nothing, not even its title.
Column {
    id: sectionCard
    property string title
    default property alias rows: group.data
    readonly property int rowCount: group.shown.length

    ListHeader {
        visible: sectionCard.title !== "" && sectionCard.rowCount > 0
        width: parent.width
        title: sectionCard.title
    }
    Item {
        width: parent.width
        height: group.shown.length > 0 ? group.height : 0
        Repeater {
            model: group.shown
            delegate: CommonCard {
                required property var modelData
                required property int index
                readonly property bool first: index === 0
                readonly property bool last: index === group.shown.length - 1
                objectName: "sectionCardRow"
                z: -1
                type: "filled"
                // A card under its row, not a button of its own.
                disabledLook: false
                topRadius: first ? 18 : 4
                bottomRadius: last ? 18 : 4
                y: modelData.y
                width: parent.width
                height: modelData.height
            }
        }
        Column {
            id: group
            width: parent.width
            spacing: 2
            // The rows shown, in order.
            property var shown: []

            function collect() {
                // A row's `visible` reads false while any ancestor is
                // hidden (a page not yet shown): count once they can be seen.
                if (!group.visible)
                    return
                const items = []
                for (let i = 0; i < children.length; ++i) {
                    const item = children[i]
                    if (item.visible && item.implicitHeight > 0)
                        items.push(item)
                }
                for (let k = 0; k < items.length; ++k) {
                    const item = items[k]
                    item.width = Qt.binding(() => group.width)
                    if (item.overlayTopRadius !== undefined) {
                        item.overlayTopRadius = k === 0 ? 18 : 4
                        item.overlayBottomRadius = k === items.length - 1 ? 18 : 4
                    }
                }
                const same = items.length === shown.length && items.every((item, k) => item === shown[k])
                if (!same)
                    shown = items
            }
            // After every placement: a row shown or hidden later moves the
            // others and changes the group's ends.
            onPositioningComplete: collect()
            onVisibleChanged: collect()
            Component.onCompleted: collect()
        }
    }
}
