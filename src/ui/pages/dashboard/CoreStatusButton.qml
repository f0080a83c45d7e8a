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

    FilledButton {
        id: button
        objectName: "coreStatusFill"
        anchors.centerIn: parent
        compact: true
        // Connecting keeps the filled button's own colours; connected takes
        // the design's green, turned towards the scheme's primary.
        containerColor: status.vm.coreStatus === "connected" ? ControlMath.harmonized("#4CAF50", Theme.primary)
                      : status.vm.coreStatus === "disconnected" ? Theme.error : Theme.primary
        labelColor: status.vm.coreStatus === "connected" ? "white"
                  : status.vm.coreStatus === "disconnected" ? Theme.onError : Theme.onPrimary
        leftPadding: status.vm.coreStatus === "connected" ? 6 : 12
        rightPadding: status.vm.coreStatus === "connected" ? 6 : 12
        onClicked: status.vm.restartCore()
        contentItem: RowLayout {
            spacing: 6
            BusyIndicator {
                id: progress
                objectName: "coreStatusProgress"
                visible: status.vm.coreStatus === "connecting"
                // It turns while the core is being reached. A first start
                // holds "connecting" behind its disclaimer, where the window
                // waits for the user and draws nothing that moves: there the
                // mark stands still (a stopped indicator draws nothing).
                running: visible && status.vm.coreConnecting
                // Drawn in the label's colour: the accent is the container's.
                Material.accent: button.labelColor
                Layout.preferredWidth: Theme.bodyMediumHeight
                Layout.preferredHeight: Theme.bodyMediumHeight
                padding: 2
                Loader {
                    active: progress.visible && !progress.running
                    anchors.fill: parent
                    anchors.margins: progress.padding
                    // The turning indicator's ring, stopped.
                    sourceComponent: RingMark {
                        objectName: "coreStatusStill"
                        color: button.labelColor
                        // As wide as the turning indicator's stroke here.
                        lineWidth: 2
                    }
                }
            }
            Icon {
                visible: status.vm.coreStatus !== "connecting"
                name: status.vm.coreStatus === "connected" ? "check" : "error_outline"
                size: 20
                color: button.labelColor
            }
            Text {
                visible: status.vm.coreStatus !== "connected"
                text: status.vm.coreStatus === "connecting" ? qsTrId("connecting") : qsTrId("disconnected")
                color: button.labelColor
                font: button.font
            }
        }
    }
}
