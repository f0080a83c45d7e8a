import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Connections

// One connection as a list row: destination, age/process/traffic, and the
// proxy chain as chips (a tap hands the chain to the page as a keyword).
// A tap elsewhere opens the detail sheet.
ItemDelegate {
    id: item
    objectName: "trackerRow"
    ReturnKey.clicks: true
    required property string trackerId
    required property string title
    required property string subtitle
    required property var chains
    required property int index
    // The model the detail sheet reads the connection's fields from.
    property var listModel
    property string detailTitle
    property Component trailing: null
    signal keyword(string text)

    width: ListView.view ? ListView.view.width : implicitWidth
    leftPadding: 16
    rightPadding: 16
    topPadding: 4
    bottomPadding: 4
    // The sheet's component is not made in this row: the sheet outlives the
    // row when newer rows push it out of the list or a refresh removes it.
    onClicked: Sheets.showSheetPage(item, Sheets.lastingComponent(Qt.resolvedUrl("TrackerDetailSheet.qml")), {
        properties: { title: item.detailTitle, chainNames: listModel.chains(trackerId),
                      detailText: listModel.detailText(trackerId, Theme.onSurface, Theme.onSurfaceVariant) }
    })

    // Rows are divided by a hairline above every row but the first, so a
    // row's chips read as its own, not the next row's.
    Rectangle {
        objectName: "trackerDivider"
        parent: item
        visible: item.index > 0
        width: item.width
        height: 1
        color: Theme.outlineVariant
    }

    contentItem: ColumnLayout {
        spacing: 0
        Text {
            objectName: "trackerTitle"
            Layout.fillWidth: true
            text: item.title
            elide: Text.ElideRight
            font.pixelSize: Theme.bodyLarge
            color: Theme.onSurface
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 6
            text: item.subtitle
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            font.pixelSize: Theme.bodyMedium
            color: Theme.onSurfaceVariant
        }
        // The chips' row: as high on both pages, the trailing button (the
        // connections page's close) kept to it, so the chips keep the same
        // room above the next row's divider wherever they are.
        RowLayout {
            id: chipLine
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.preferredHeight: Theme.bodySmallHeight + 20
            Layout.maximumHeight: Layout.preferredHeight
            spacing: 8
            ListView {
                id: chipRow
                objectName: "trackerChips"
                Layout.fillWidth: true
                Layout.fillHeight: true
                orientation: ListView.Horizontal
                spacing: 6
                clip: true
                model: item.chains
                boundsBehavior: Flickable.StopAtBounds
                // A chain longer than the row is read on with the wheel
                // held with Shift.
                SidewaysWheel { view: chipRow }
                delegate: CommonChip {
                    required property string modelData
                    y: (ListView.view.height - height) / 2
                    label: modelData
                    fontSize: Theme.bodySmall
                    implicitHeight: Theme.bodySmallHeight + 16
                    onTapped: item.keyword(modelData)
                }
            }
            Loader {
                active: item.trailing !== null
                visible: active
                sourceComponent: item.trailing
                Layout.preferredHeight: chipLine.Layout.preferredHeight
                Layout.maximumHeight: chipLine.Layout.preferredHeight
                Layout.alignment: Qt.AlignVCenter
            }
        }
    }
}
