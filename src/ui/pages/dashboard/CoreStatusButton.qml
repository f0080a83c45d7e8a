import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Dashboard

// The core's state in the title bar; a press offers to restart the core.
Item {
    id: status
    required property var vm
    objectName: "coreStatusButton"
    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    ToolTip.visible: button.hovered
    ToolTip.text: qsTrId("coreStatus")

    Button {
        id: button
        anchors.centerIn: parent
        flat: status.vm.coreStatus === "connecting"
        topInset: 6
        bottomInset: 6
        leftPadding: status.vm.coreStatus === "connected" ? 6 : 12
        rightPadding: status.vm.coreStatus === "connected" ? 6 : 12
        // Green turned toward the scheme's primary (half the hue difference,
        // at most 15 degrees), so it sits in any scheme.
        Material.background: status.vm.coreStatus === "connected" ? ControlMath.harmonized("#4CAF50", Theme.primary)
                           : status.vm.coreStatus === "disconnected" ? Theme.error : "transparent"
        onClicked: status.vm.restartCore()
        contentItem: RowLayout {
            spacing: 6
            BusyIndicator {
                visible: status.vm.coreStatus === "connecting"
                // Its place stays while the start-up waits on the user, so
                // the button keeps its width when the spinner comes.
                running: visible && status.vm.coreConnecting
                Layout.preferredWidth: Theme.bodyMediumHeight
                Layout.preferredHeight: Theme.bodyMediumHeight
                padding: 2
            }
            Icon {
                visible: status.vm.coreStatus !== "connecting"
                name: status.vm.coreStatus === "connected" ? "check" : "error_outline"
                size: 20
                color: status.vm.coreStatus === "connected" ? "white" : Theme.onError
            }
            Text {
                visible: status.vm.coreStatus !== "connected"
                text: status.vm.coreStatus === "connecting" ? qsTrId("connecting") : qsTrId("disconnected")
                color: status.vm.coreStatus === "disconnected" ? Theme.onError : Theme.primary
                font.pixelSize: Theme.labelLarge
            }
        }
    }
}
