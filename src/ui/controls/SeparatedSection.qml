import QtQuick
import Quorvel.Controls

// A settings-style section: a header with the title above rows separated by
// hairline dividers (which take no room). With no rows it shows nothing, not
// even its title; `compactHeader` pulls the header closer to what is above.
Column {
    id: section
    property string title
    property bool compactHeader: false
    property bool separated: true
    default property alias rows: group.data
    readonly property int rowCount: group.shown.length

    visible: rowCount > 0
    height: visible ? implicitHeight : 0

    ListHeader {
        visible: section.title !== ""
        width: parent.width
        title: section.title
        leftPadding: ShellConstants.sectionHeaderPadding.left
        topPadding: section.compactHeader ? 8 * Theme.halfScale : ShellConstants.sectionHeaderPadding.top
        rightPadding: ShellConstants.sectionHeaderPadding.right
        bottomPadding: ShellConstants.sectionHeaderPadding.bottom
    }
    Item {
        width: parent.width
        implicitHeight: group.implicitHeight
        Column {
            id: group
            width: parent.width
            property var shown: []
            function count() {
                const items = []
                for (let i = 0; i < children.length; ++i)
                    if (children[i].visible && children[i].height > 0)
                        items.push(children[i])
                shown = items
            }
            onChildrenChanged: count()
            onHeightChanged: count()
        }
        Repeater {
            model: section.separated ? Math.max(0, group.shown.length - 1) : 0
            delegate: Rectangle {
                required property int index
                width: parent.width
                height: 1
                y: group.shown[index + 1].y
                color: Theme.outlineVariant
            }
        }
    }
}
