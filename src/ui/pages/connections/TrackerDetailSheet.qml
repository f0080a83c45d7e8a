import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Connections

// Every known field of one connection, label left and value right, the
// proxy chains last as chips in their order; the fields are one text to
// select and copy.
SheetScaffold {
    id: sheet
    objectName: "trackerDetail"
    // The rows as one rich text (TrackerListModel.detailText).
    property string detailText: ""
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
            // Every label and value in one text: a drag selects across the
            // rows and copies them together.
            TextEdit {
                objectName: "trackerDetailText"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.RichText
                wrapMode: TextEdit.Wrap
                text: sheet.detailText
                font.pixelSize: Theme.bodyMedium
                color: Theme.onSurface
                selectionColor: Theme.primaryContainer
                selectedTextColor: Theme.onPrimaryContainer
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 6
                spacing: 20
                TextEdit {
                    Layout.alignment: Qt.AlignTop
                    readOnly: true
                    selectByMouse: true
                    text: qsTrId("proxyChains")
                    font.pixelSize: Theme.bodyMedium
                    color: Theme.onSurface
                    selectionColor: Theme.primaryContainer
                    selectedTextColor: Theme.onPrimaryContainer
                }
                // The chains in their order, wrapping, the lines at the end.
                Item {
                    Layout.fillWidth: true
                    implicitHeight: chainFlow.implicitHeight
                    Flow {
                        id: chainFlow
                        objectName: "trackerChains"
                        property real natural: 0
                        function measure() {
                            let w = 0
                            for (let i = 0; i < chainRepeater.count; ++i)
                                w += (chainRepeater.itemAt(i) ? chainRepeater.itemAt(i).width : 0) + (i > 0 ? spacing : 0)
                            natural = w
                        }
                        anchors.right: parent.right
                        width: Math.min(parent.width, natural)
                        spacing: 8
                        Repeater {
                            id: chainRepeater
                            model: sheet.chainNames
                            onItemAdded: chainFlow.measure()
                            onItemRemoved: chainFlow.measure()
                            delegate: CommonChip {
                                required property string modelData
                                label: modelData
                                onWidthChanged: chainFlow.measure()
                            }
                        }
                    }
                }
            }
            Item { Layout.preferredHeight: 12 }
        }
    }
}
