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
    // Tab goes through the rows as they are shown, whatever order the list
    // made or reused them in; a pooled row is out of its reach.
    Component.onCompleted: Frame.tabInIndexOrder(item)
    ListView.onPooled: item.visible = false
    ListView.onReused: {
        item.visible = true
        Frame.tabInIndexOrder(item)
    }
    // What the keyboard reaches in the row (the row, a chip, its trailing
    // button) is scrolled whole into sight, the rows after it made as the
    // list moves, so Tab goes on to them. A press leaves the list where it
    // is: the row must not slide from under the pointer.
    // (The row is no focus scope: its own activeFocus does not tell.)
    signal revealed()
    function holdsKeyboard() {
        const focused = item.Window.activeFocusItem
        if (!item.ListView.view || !item.visible || !focused || !focused.visualFocus)
            return false
        let inside = focused
        while (inside && inside !== item)
            inside = inside.parent
        return inside === item
    }
    function reveal() {
        if (!holdsKeyboard())
            return
        const view = item.ListView.view
        const before = view.contentY
        view.positionViewAtIndex(item.index, ListView.Contain)
        if (view.contentY !== before)
            item.revealed()
    }
    // The row the keyboard holds leaving the list hands the keyboard to the
    // row taking its place (the last row's when it was the last), rather
    // than let it fall out of the page. The row is numbered -1 by then.
    property int shownIndex: index
    onIndexChanged: {
        if (index >= 0)
            shownIndex = index
        Frame.tabInIndexOrder(item)
    }
    ListView.onRemove: {
        if (!holdsKeyboard())
            return
        const view = item.ListView.view
        const at = item.shownIndex
        Qt.callLater(() => {
            view.forceLayout()
            const heir = view.itemAtIndex(Math.min(at, view.count - 1))
            if (heir)
                heir.takeKeyboard()
        })
    }
    function takeKeyboard() {
        const chip = chipRow.itemAtIndex(0)
        ;(chip ? chip : item).forceActiveFocus(Qt.TabFocusReason)
    }
    Connections {
        target: item.Window.window
        // After the focus has settled: a control's visualFocus follows its
        // focus event.
        function onActiveFocusItemChanged() { revealLater.restart() }
    }
    // A timer of the row's own: it goes with the row, where a call queued
    // for later reached a row already destroyed.
    Timer {
        id: revealLater
        interval: 0
        onTriggered: item.reveal()
    }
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
                // A press beside the chips is the row's, as anywhere else on
                // it (it opens the details): a list that takes presses to
                // drag kept it. The chain is read on with the wheel and the
                // keys.
                interactive: false
                delegate: CommonChip {
                    id: chip
                    required property string modelData
                    required property int index
                    Component.onCompleted: Frame.tabInIndexOrder(chip)
                    onIndexChanged: Frame.tabInIndexOrder(chip)
                    onVisualFocusChanged: if (visualFocus) chipRow.positionViewAtIndex(index, ListView.Contain)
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
