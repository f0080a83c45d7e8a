import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Settings

// The privileged helper that TUN mode needs: its state, and installing or
// repairing, approving, checking and removing it.
CommonScaffold {
    id: view
    objectName: "tunServiceView"
    title: qsTrId("macosTunService")

    TunServiceViewModel { id: vm }

    function confirmRemove() {
        Dialogs.message(view, {
            title: qsTrId("macosTunRemove"),
            message: qsTrId("macosTunRemoveDescription"),
            confirmText: qsTrId("confirm"),
            cancelText: qsTrId("cancel")
        }, answer => { if (answer === true) vm.remove() })
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 40
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}

        Column {
            id: column
            x: 20
            y: 20
            width: flick.width - 40
            spacing: 0

            Label {
                width: parent.width
                wrapMode: Text.Wrap
                text: qsTrId("macosTunServiceDescription")
                color: Theme.onSurfaceVariant
                font.pixelSize: Theme.bodyMedium
            }
            Item { width: 1; height: 16 }
            Label {
                objectName: "tunStatusText"
                width: parent.width
                wrapMode: Text.Wrap
                text: vm.statusText
                color: Theme.onSurface
                font.pixelSize: Theme.bodyLarge
            }
            Item { width: 1; height: 12; visible: vm.error !== "" }
            Label {
                objectName: "tunErrorText"
                visible: vm.error !== ""
                width: parent.width
                wrapMode: Text.Wrap
                text: vm.error
                color: Theme.error
                font.pixelSize: Theme.bodyMedium
            }
            Item { width: 1; height: 16 }
            Column {
                width: parent.width
                spacing: 8
                FilledButton {
                    objectName: "tunRepairButton"
                    // Text in the scheme's on-primary colour: Material's white is unreadable on a light primary.
                    Material.foreground: Theme.onPrimary
                    enabled: !vm.busy
                    text: qsTrId("macosTunRepair")
                    onClicked: vm.repair()
                }
                Button {
                    objectName: "tunOpenSettingsButton"
                    flat: true
                    enabled: !vm.busy
                    text: qsTrId("macosTunOpenSettings")
                    onClicked: vm.openSettings()
                }
                Button {
                    objectName: "tunRefreshButton"
                    flat: true
                    enabled: !vm.busy
                    text: qsTrId("macosTunRefresh")
                    onClicked: vm.refresh()
                }
                Button {
                    objectName: "tunRemoveButton"
                    flat: true
                    enabled: !vm.busy
                    text: qsTrId("macosTunRemove")
                    onClicked: view.confirmRemove()
                }
            }
            Item { width: 1; height: 8; visible: vm.busy }
            ProgressBar {
                visible: vm.busy
                indeterminate: true
                width: parent.width
            }
        }
    }
}
