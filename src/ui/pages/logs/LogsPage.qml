import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Connections
import Quorvel.Pages.Logs

// The log history, newest at the top, filtered by text and by level chips,
// following new lines while the user stays at the top; the app bar's
// action exports the whole history.
CommonScaffold {
    id: page
    objectName: "logsPage"
    title: qsTrId("logs")
    isLoading: vm.exporting
    searchState: SearchState {
        autoAddSearch: true
        onSearch: text => vm.search(text)
    }
    onKeywordsUpdate: keywords => vm.setKeywords(keywords)
    scrollTarget: list
    actions: [
        ToolButton {
            objectName: "exportLogs"
            ReturnKey.clicks: true
            enabled: !vm.exporting
            contentItem: Icon { name: "save_as"; color: Theme.onSurfaceVariant }
            onClicked: vm.exportLogs()
        }
    ]
    floatingActionButton: Component {
        AutoScrollButton {
            on: vm.autoScrollToEnd
            onToggled: vm.toggleAutoScroll()
        }
    }

    LogsViewModel {
        id: vm
    }

    // The newest line is the first row: following means going to the top.
    ScrollToEndBox {
        id: follow
        objectName: "followBox"
        view: list
        reversed: true
        autoScrollToEnd: vm.autoScrollToEnd
        count: vm.model.count
    }
    Connections {
        target: vm.model
        function onRowsInserted() { follow.itemsChanged() }
        function onModelReset() { follow.itemsChanged() }
    }

    NullStatus {
        kind: "log"
        anchors.fill: parent
        visible: vm.model.count === 0
        label: Msg.args(qsTrId("nullTip"), [qsTrId("logs")])
    }

    ListView {
        id: list
        objectName: "logsList"
        anchors.fill: parent
        visible: vm.model.count > 0
        model: vm.model
        clip: true
        reuseItems: true
        bottomMargin: page.fabRoom
        ScrollBar.vertical: ScrollBarWrapper {}
        // A scroll by hand stops following.
        onMovementStarted: vm.autoScrollToEnd = false
        delegate: Item {
            id: row
            required property string payload
            required property string level
            required property string dateTime
            required property int index
            width: ListView.view.width
            implicitHeight: column.implicitHeight + 8

            // A hairline between entries, taking no room.
            Rectangle {
                objectName: "logDivider"
                visible: row.index > 0
                width: parent.width
                height: 1
                color: Theme.outlineVariant
            }

            ColumnLayout {
                id: column
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.topMargin: 4
                anchors.bottomMargin: 4
                spacing: 16
                TextEdit {
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    text: row.payload
                    font.pixelSize: Theme.bodyLarge
                    selectionColor: Theme.primaryContainer
                    selectedTextColor: Theme.onPrimaryContainer
                    color: row.level === "debug" ? Theme.onSurfaceVariant
                         : row.level === "warning" ? Theme.tertiary
                         : row.level === "error" ? Theme.error
                         : row.level === "silent" ? Theme.outline
                         : Theme.onSurface
                }
                RowLayout {
                    Layout.fillWidth: true
                    CommonChip {
                        objectName: "logLevelChip"
                        label: row.level
                        onTapped: page.addKeyword(row.level)
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        text: row.dateTime
                        font.pixelSize: Theme.bodySmall
                        color: Theme.alpha(Theme.onSurface, 204)
                    }
                }
            }
        }
    }
}
