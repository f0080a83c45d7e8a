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

    // Empty by showing nothing, never by hiding itself: a row reads as
    // hidden while any ancestor is, and would never be counted back in.
    ListHeader {
        visible: section.title !== "" && section.rowCount > 0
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
                if (!group.visible)
                    return
                const items = []
                for (let i = 0; i < children.length; ++i) {
                    const row = children[i]
                    row.width = Qt.binding(() => group.width)
                    if (row.visible && row.height > 0)
                        items.push(row)
                }
                shown = items
            }
            // Again once added rows have their initial sizes.
            onChildrenChanged: { count(); Qt.callLater(count) }
            onHeightChanged: count()
            onVisibleChanged: count()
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
