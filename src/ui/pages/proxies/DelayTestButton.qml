import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel.Controls

// The tab layout's floating Delay Test button: tests the current group's
// members. While that test runs the icon pulses, and a press is ignored (the
// view model starts one test at a time); when it ends the icon finishes its
// pulse and rests.
RoundButton {
    id: button
    required property var viewModel
    objectName: "delayTestButton"
    readonly property bool testing: viewModel.delayTestRunning
    height: 56
    radius: Theme.fabRadius
    leftPadding: 16
    rightPadding: 20
    Material.background: Theme.primaryContainer
    Material.foreground: Theme.onPrimaryContainer
    contentItem: Row {
        spacing: 8
        Icon {
            id: icon
            objectName: "delayTestIcon"
            name: "network_ping"
            color: Theme.onPrimaryContainer
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            objectName: "delayTestLabel"
            text: qsTrId("delayTest")
            color: Theme.onPrimaryContainer
            font.pixelSize: Theme.labelLarge
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    onClicked: viewModel.testCurrentGroup()

    SequentialAnimation {
        objectName: "delayTestPulse"
        running: button.testing
        loops: Animation.Infinite
        // Stopped when the test ends: the pulse runs back to rest first.
        alwaysRunToEnd: true
        NumberAnimation { target: icon; property: "scale"; to: 0.6; duration: 350; easing.type: Easing.InOutQuad }
        NumberAnimation { target: icon; property: "scale"; to: 1; duration: 350; easing.type: Easing.InOutQuad }
    }
}
