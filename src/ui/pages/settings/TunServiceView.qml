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

    component ActionButton: TextButton {
        width: parent.width
        enabled: !vm.busy
    }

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
            // The last action's outcome: its failure in the error colour, or
            // the word of what it did.
            Item { width: 1; height: 12; visible: vm.outcome !== "" }
            Label {
                objectName: "tunOutcomeText"
                visible: vm.outcome !== ""
                width: parent.width
                wrapMode: Text.Wrap
                // The cause may be an installer's own output: shown as it is.
                textFormat: Text.PlainText
                text: vm.outcome
                color: vm.outcomeFailed ? Theme.error : Theme.onSurfaceVariant
                font.pixelSize: Theme.bodyMedium
            }
            Item { width: 1; height: 16 }
            // One filled action, then three text ones, each as wide as the
            // text above it, labels in sentence case.
            Column {
                width: parent.width
                spacing: 8
                FilledButton {
                    objectName: "tunRepairButton"
                    width: parent.width
                    enabled: !vm.busy
                    text: qsTrId("macosTunRepair")
                    onClicked: vm.repair()
                }
                ActionButton {
                    objectName: "tunOpenSettingsButton"
                    text: qsTrId("macosTunOpenSettings")
                    onClicked: vm.openSettings()
                }
                ActionButton {
                    objectName: "tunRefreshButton"
                    text: qsTrId("macosTunRefresh")
                    onClicked: vm.refresh()
                }
                ActionButton {
                    objectName: "tunRemoveButton"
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
