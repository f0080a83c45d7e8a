import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Dashboard

// Starts and stops the proxy; shows the run time while it runs. Absent
// while there is no profile.
Item {
    id: start
    required property var vm
    objectName: "startButton"
    visible: vm.hasProfiles
    implicitWidth: visible ? button.implicitWidth : 0
    implicitHeight: visible ? button.implicitHeight : 0

    RoundButton {
        id: button
        objectName: "startButtonControl"
        anchors.right: parent.right
        radius: Theme.fabRadius
        height: 56
        implicitWidth: Math.min(200, Math.max(56, content.implicitWidth + 32))
        enabled: !start.vm.isSwitching
        Material.background: Theme.primaryContainer
        Material.elevation: 3
        onClicked: start.vm.toggleStart()
        contentItem: Item {
            implicitWidth: content.implicitWidth
            RowLayout {
                id: content
                anchors.centerIn: parent
                spacing: 8
                BusyIndicator {
                    visible: start.vm.isSwitching
                    running: visible
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    padding: 0
                }
                Icon {
                    visible: !start.vm.isSwitching
                    name: start.vm.isStart ? "pause" : "play_arrow"
                    color: Theme.onPrimaryContainer
                    scale: 1
                    Behavior on rotation { NumberAnimation { duration: 200; easing.type: Easing.OutBack } }
                    rotation: start.vm.isStart ? 0 : 0
                }
                Text {
                    objectName: "startLabel"
                    // The cross-fade is for a change of label, not for each
                    // second of the run time.
                    property string kind: start.vm.startLabel
                    text: kind === "runtime" ? start.vm.runTimeText : qsTrId(kind)
                    color: Theme.onPrimaryContainer
                    font.pixelSize: kind === "runtime" ? Theme.titleMedium : Theme.labelLarge
                    font.weight: Font.Medium
                    maximumLineCount: 1
                    Behavior on kind {
                        SequentialAnimation {
                            NumberAnimation { target: content; property: "opacity"; to: 0; duration: 100 }
                            PropertyAction {}
                            NumberAnimation { target: content; property: "opacity"; to: 1; duration: 100 }
                        }
                    }
                }
            }
        }
    }
}
