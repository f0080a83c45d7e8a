import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Profiles

// One profile: its name, the subscription line and the time of the last
// update; a spinner replaces the menu button while it is being updated.
CommonCard {
    id: card
    objectName: "profileCard"
    property var viewModel
    // The page's sheet opener (ProfileSheets): what the menu opens outlives
    // the card.
    property var sheets
    property string profileId
    property string label
    property bool isUrl: false
    property var lastUpdate
    // {upload, download, total, expire}, or nothing.
    property var subscription
    property bool updating: false
    readonly property real contentHeight: implicitHeight

    type: "plain"
    selected: viewModel.currentId === profileId
    tapAction: () => viewModel.select(profileId)
    selectWidget: Component { SelectedBadge {} }

    // Rebuilt every minute so "Just now" moves on by itself.
    property int tick: 0
    Timer { interval: 60000; repeat: true; running: true; onTriggered: card.tick++ }

    // A layout's implicit height is its own to compute: the padding lives
    // on an item around it.
    Item {
        width: parent ? parent.width : implicitWidth
        implicitWidth: row.implicitWidth
        // At least the menu button under the selected badge (which reaches
        // 30 down from the card's top, 18 below where the row starts).
        implicitHeight: Math.max(textColumn.implicitHeight, 40 + 20) + 24
        RowLayout {
            id: row
            anchors.fill: parent
            anchors.topMargin: 12
            anchors.bottomMargin: 12
            spacing: 8

            ColumnLayout {
                id: textColumn
                Layout.fillWidth: true
                Layout.leftMargin: 16
                spacing: 0
                TooltipText {
                    Layout.fillWidth: true
                    text: card.label
                    font.pixelSize: Theme.titleMedium
                    color: Theme.onSurface
                }
                Item { Layout.preferredHeight: 8 }
                SubscriptionInfoLine {
                    Layout.fillWidth: true
                    info: card.isUrl ? card.subscription : undefined
                    trackColor: card.colors.track
                }
                Label {
                    objectName: "lastUpdateLabel"
                    Layout.fillWidth: true
                    text: {
                        card.tick
                        if (!card.lastUpdate)
                            return ""
                        // Through qsTrId, so the text follows a language switch.
                        const ago = ControlMath.relativeTime(card.lastUpdate)
                        if (ago.key === "")
                            return ""
                        return ago.count === 0 ? qsTrId(ago.key) : qsTrId(ago.key, ago.count)
                    }
                    elide: Text.ElideRight
                    font.pixelSize: Theme.labelMedium
                    color: Theme.alpha(Theme.onSurface, card.isUrl ? 153 : 204)
                }
            }

            Item {
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                Layout.rightMargin: 16
                // Below the selected badge in the top right corner.
                Layout.alignment: Qt.AlignBottom
                BusyIndicator {
                    anchors.fill: parent
                    visible: card.updating
                    running: visible
                }
                ToolButton {
                    id: menuButton
                    objectName: "profileMenuButton"
                    ReturnKey.clicks: true
                    anchors.fill: parent
                    visible: !card.updating
                    contentItem: Icon { name: "more_vert"; color: Theme.onSurfaceVariant }
                    onClicked: menu.openAt(menuButton)
                }
            }
        }
    }

    // At least 200 wide, as wide as its widest entry.
    CommonPopupMenu {
        id: menu
        model: card.isUrl ? [editItem, previewItem, syncItem, moreUrl, deleteItem]
                          : [editItem, previewItem, moreFile, deleteItem]
    }
    MenuItemSpec {
        id: editItem; objectName: "editItem"; label: qsTrId("edit"); icon: "edit"
        action: () => card.sheets.openEdit(card.profileId)
    }
    MenuItemSpec {
        id: previewItem; objectName: "previewItem"; label: qsTrId("preview"); icon: "visibility"
        action: () => card.sheets.openPreview(card.profileId, card.label)
    }
    function openOverride() {
        card.sheets.openOverride(card.profileId, card.label)
    }
    MenuItemSpec { id: syncItem; label: qsTrId("sync"); icon: "sync"; action: () => card.viewModel.sync(card.profileId) }
    MenuItemSpec {
        id: moreUrl; label: qsTrId("more"); icon: "more_horiz"
        MenuItemSpec { label: qsTrId("override"); icon: "extension"; action: () => card.openOverride() }
        MenuItemSpec { label: qsTrId("copyLink"); icon: "content_copy"; action: () => card.viewModel.copyLink(card.profileId) }
        MenuItemSpec { objectName: "exportItem"; label: qsTrId("exportFile"); icon: "file_upload"; action: () => card.viewModel.exportFile(card.profileId) }
    }
    MenuItemSpec {
        id: moreFile; label: qsTrId("more"); icon: "more_horiz"
        MenuItemSpec { label: qsTrId("override"); icon: "extension"; action: () => card.openOverride() }
        MenuItemSpec { objectName: "exportItem"; label: qsTrId("exportFile"); icon: "file_upload"; action: () => card.viewModel.exportFile(card.profileId) }
    }
    MenuItemSpec {
        id: deleteItem; objectName: "deleteItem"; label: qsTrId("delete"); icon: "delete"; destructive: true
        action: () => card.viewModel.remove(card.profileId)
    }
}
