import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Connections

// The core's open connections, refreshed every second while shown, with
// search, keyword chips, close one and close all.
CommonScaffold {
    id: page
    objectName: "connectionsPage"
    title: qsTrId("connections")
    searchState: SearchState {
        autoAddSearch: true
        onSearch: text => vm.search(text)
    }
    onKeywordsUpdate: keywords => vm.setKeywords(keywords)
    scrollTarget: list

    actions: [
        ToolButton {
            objectName: "closeAllConnections"
            ReturnKey.clicks: true
            contentItem: Icon { name: "delete_sweep"; color: Theme.onSurfaceVariant }
            onClicked: vm.closeAll()
        }
    ]

    // A kept page behind another one, or in a hidden or minimised window,
    // stops asking the core for connections.
    ConnectionsViewModel {
        id: vm
        active: page.visible && page.Window.visibility !== Window.Hidden
                && page.Window.visibility !== Window.Minimized
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Text {
            objectName: "connectionsError"
            visible: vm.error.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 4
            text: vm.error
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: Theme.bodySmall
            color: Theme.error
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            NullStatus {
                kind: "connection"
                anchors.fill: parent
                visible: vm.model.count === 0
                label: Msg.args(qsTrId("nullTip"), [qsTrId("connections")])
            }

            ListView {
                id: list
                objectName: "connectionsList"
                anchors.fill: parent
                visible: vm.model.count > 0
                model: vm.model
                clip: true
                reuseItems: true
                // No current row: the list would hand its current row the focus
                // whenever rows arrive or leave above it, taking it from the chip
                // the keyboard is on.
                currentIndex: -1
                ScrollBar.vertical: ScrollBarWrapper {}
                delegate: TrackerInfoItem {
                    id: row
                    listModel: vm.model
                    detailTitle: Msg.args(qsTrId("details"), [qsTrId("connection")])
                    onKeyword: text => page.addKeyword(text)
                    trailing: Component {
                        ToolButton {
                            objectName: "closeConnection"
                            ReturnKey.clicks: true
                            contentItem: Icon { name: "block"; size: 20 }
                            onClicked: vm.closeConnection(row.trackerId)
                        }
                    }
                }
            }
        }
    }
}
