import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Connections

// Every known field of one connection, label left and value right, the
// proxy chains last as chips; the values can be selected and copied.
SheetScaffold {
    id: sheet
    objectName: "trackerDetail"
    property var rows: []
    property var chainNames: []

    Flickable {
        // As high as the rows, scrolling when the sheet is lower. The sheet
        // takes its size from the implicit height, which only the rows make,
        // and which is never 0 (the two 12-high ends), not even before the
        // rows are first laid out: a body without an implicit height is
        // measured by its height instead, and this height follows the body
        // it would size, a loop.
        width: parent.width
        implicitHeight: Math.max(contentHeight, 24)
        height: parent.height > 0 ? Math.min(implicitHeight, parent.height) : implicitHeight
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBarWrapper {}

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0
            Item { Layout.preferredHeight: 12 }
            Repeater {
                model: sheet.rows
                delegate: RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                    spacing: 16
                    Text {
                        Layout.alignment: Qt.AlignTop
                        text: modelData.label
                        font.pixelSize: Theme.bodyMedium
                        color: Theme.onSurface
                    }
                    TextEdit {
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        horizontalAlignment: TextEdit.AlignRight
                        text: modelData.value
                        font.pixelSize: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                        selectionColor: Theme.primaryContainer
                        selectedTextColor: Theme.onPrimaryContainer
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 6
                spacing: 20
                Text {
                    Layout.alignment: Qt.AlignTop
                    text: qsTrId("proxyChains")
                    font.pixelSize: Theme.bodyMedium
                    color: Theme.onSurface
                }
                Flow {
                    Layout.fillWidth: true
                    layoutDirection: Qt.RightToLeft
                    spacing: 8
                    Repeater {
                        model: sheet.chainNames
                        delegate: CommonChip {
                            required property string modelData
                            label: modelData
                        }
                    }
                }
            }
            Item { Layout.preferredHeight: 12 }
        }
    }
}
