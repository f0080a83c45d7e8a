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
        // As high as the rows, scrolling when the sheet is lower.
        width: parent.width
        height: parent.height > 0 ? Math.min(contentHeight, parent.height) : contentHeight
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
