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

    component StartLabel: Text {
        property string kind
        objectName: kind
        anchors.centerIn: parent
        text: kind === "runtime" ? start.vm.runTimeText : kind ? qsTrId(kind) : ""
        color: Theme.onPrimaryContainer
        font.pixelSize: kind === "runtime" ? Theme.titleMedium : Theme.labelLarge
        font.weight: Font.Medium
        maximumLineCount: 1
    }

    RoundButton {
        id: button
        objectName: "startButtonControl"
        ReturnKey.clicks: true
        anchors.right: parent.right
        radius: Theme.fabRadius
        // Reached with Tab: the ring, as on every other button.
        FocusRing { shown: parent.visualFocus; radius: parent.radius }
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
                // Play (0) turns into pause (1) over 200 ms, easing out with
                // a slight overshoot (cubic 0.175, 0.885, 0.32, 1.275).
                Item {
                    id: playPause
                    objectName: "playPauseIcon"
                    visible: !start.vm.isSwitching
                    implicitWidth: 24
                    implicitHeight: 24
                    property real progress: start.vm.isStart ? 1 : 0
                    Behavior on progress {
                        NumberAnimation {
                            duration: 200
                            easing.type: Easing.BezierSpline
                            easing.bezierCurve: [0.175, 0.885, 0.32, 1.275, 1, 1]
                        }
                    }
                    Icon {
                        anchors.centerIn: parent
                        name: "play_arrow"
                        color: Theme.onPrimaryContainer
                        opacity: Math.max(0, Math.min(1, 1 - playPause.progress))
                        rotation: playPause.progress * 90
                    }
                    Icon {
                        anchors.centerIn: parent
                        name: "pause"
                        color: Theme.onPrimaryContainer
                        opacity: Math.max(0, Math.min(1, playPause.progress))
                        rotation: (playPause.progress - 1) * 90
                    }
                }
                // A new label cross-fades with the one it replaces (200 ms,
                // linear both ways); the icon beside it does not fade. Each
                // label is named by its kind: "suspended", "connect" or
                // "runtime". The run time's ticks are no change of label.
                Item {
                    id: label
                    objectName: "startLabel"
                    readonly property string kind: start.vm.startLabel
                    property string shown
                    Component.onCompleted: if (!shown) shown = kind
                    implicitWidth: Math.max(current.implicitWidth, leaving.visible ? leaving.implicitWidth : 0)
                    implicitHeight: Math.max(current.implicitHeight, leaving.visible ? leaving.implicitHeight : 0)
                    onKindChanged: {
                        if (!shown)
                            shown = kind // the first label comes without a fade
                        if (kind === shown)
                            return
                        leaving.kind = shown
                        leaving.opacity = 1
                        current.opacity = 0
                        shown = kind
                        crossFade.restart()
                    }
                    StartLabel { id: leaving; kind: ""; opacity: 0; visible: opacity > 0 }
                    StartLabel { id: current; kind: label.shown }
                    ParallelAnimation {
                        id: crossFade
                        NumberAnimation { target: leaving; property: "opacity"; from: 1; to: 0; duration: 200 }
                        NumberAnimation { target: current; property: "opacity"; from: 0; to: 1; duration: 200 }
                        onFinished: leaving.kind = ""
                    }
                }
            }
        }
    }
}
