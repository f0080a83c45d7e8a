import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Profiles

// Every stored profile as a card; tapping one makes it current. The bar
// updates all profiles or opens the reorder sheet, the floating button the
// add sheet.
CommonScaffold {
    id: page
    objectName: "profilesPage"
    title: qsTrId("profiles")
    isLoading: vm.loading
    scrollTarget: scroller

    ProfilesViewModel {
        id: vm
        objectName: "profilesViewModel"
        onUpdateAllFailed: failures => Dialogs.failureList(page, failures, null)
    }

    actions: [
        ToolButton {
            ReturnKey.clicks: true
            visible: vm.count > 0
            objectName: "updateAllButton"
            contentItem: Icon { name: "sync"; color: Theme.onSurfaceVariant }
            onClicked: vm.updateAll()
        },
        ToolButton {
            ReturnKey.clicks: true
            visible: vm.count > 0
            objectName: "sortButton"
            contentItem: Icon { name: "sort"; size: 26; color: Theme.onSurfaceVariant }
            onClicked: Sheets.showSheet(page, reorderSheet, {}, null)
        }
    ]

    floatingActionButton: Component {
        RoundButton {
            objectName: "addProfileButton"
            ReturnKey.clicks: true
            Material.background: Theme.primaryContainer
            Material.foreground: Theme.onPrimaryContainer
            radius: Theme.fabRadius
            // Reached with Tab: the ring, as on every other button.
            FocusRing { shown: parent.visualFocus; radius: parent.radius }
            leftPadding: 16
            rightPadding: 20
            contentItem: Row {
                spacing: 8
                Icon { name: "add"; color: Theme.onPrimaryContainer; anchors.verticalCenter: parent.verticalCenter }
                Label {
                    text: qsTrId("addProfile")
                    color: Theme.onPrimaryContainer
                    font.pixelSize: Theme.labelLarge
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            onClicked: Sheets.showSheetPage(page, addSheet, {}, null)
        }
    }

    ProfileSheets {
        id: profileSheets
        viewModel: vm
    }

    Component {
        id: addSheet
        AddProfileSheet { viewModel: vm }
    }
    Component {
        id: reorderSheet
        ReorderProfilesSheet { viewModel: vm }
    }

    NullStatus {
        kind: "profile"
        anchors.fill: parent
        visible: vm.count === 0
        label: qsTrId("nullProfileDesc")
    }

    Flickable {
        id: scroller
        objectName: "profilesScroller"
        anchors.fill: parent
        visible: vm.count > 0
        contentWidth: width
        contentHeight: grid.layoutHeight + 16 + 88
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}

        StaggeredGrid {
            id: grid
            x: 16
            y: 16
            width: scroller.width - 32
            height: layoutHeight
            columns: vm.columns
            readonly property real gap: 14 * Math.min(1, 1 + (Theme.textScale - 1) / 2)
            mainAxisSpacing: gap
            crossAxisSpacing: gap

            Repeater {
                model: vm.profiles
                delegate: StaggeredGridTile {
                    id: tile
                    required property string profileId
                    required property string label
                    required property bool isUrl
                    required property var lastUpdate
                    required property var subscription
                    required property bool updating
                    crossAxisCellCount: 1
                    ProfileCard {
                        width: tile.width
                        viewModel: vm
                        sheets: profileSheets
                        profileId: tile.profileId
                        label: tile.label
                        isUrl: tile.isUrl
                        lastUpdate: tile.lastUpdate
                        subscription: tile.subscription
                        updating: tile.updating
                        onContentHeightChanged: grid.schedule()
                    }
                }
            }
        }
    }
}
