import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// The tab layout's group list: one entry per group, the current one
// marked; a tap makes that group the current one (its tab is selected and
// the name stored) and closes the sheet.
SheetScaffold {
    id: sheet
    objectName: "proxyGroupSheet"
    property var model
    title: qsTrId("proxyGroup")

    // The sheet is as high as the rows (within its limits). Never 0: the
    // scaffold would take the height it gives back instead, a loop.
    Flickable {
        objectName: "proxyGroupList"
        readonly property int count: rows.count
        anchors.fill: parent
        implicitHeight: Math.max(1, column.implicitHeight)
        contentHeight: column.implicitHeight
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}
        Column {
            id: column
            width: parent.width
            Repeater {
                id: rows
                model: sheet.model.groupNames
                ListItem {
                    required property string modelData
                    required property int index
                    objectName: "proxyGroupEntry"
                    width: column.width
                    kind: "radio"
                    checked: index === sheet.model.currentIndex
                    title: modelData
                    onTapped: {
                        sheet.model.selectGroup(index)
                        sheet.back()
                    }
                }
            }
        }
    }
}
