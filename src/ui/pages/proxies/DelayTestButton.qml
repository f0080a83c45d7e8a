import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel.Controls

// The tab layout's floating Delay Test button: tests the current group's
// members. While that test runs the icon pulses, a beat each time results
// come (the view model's `delayBeat`), so the pulse draws in the frames the
// results draw anyway; a press is ignored meanwhile (the view model starts
// one test at a time). When the test ends the icon is back at rest.
RoundButton {
    id: button
    ReturnKey.clicks: true
    required property var viewModel
    objectName: "delayTestButton"
    readonly property bool testing: viewModel.delayTestRunning
    height: 56
    radius: Theme.fabRadius
    // Reached with Tab: the ring, as on every other button.
    FocusRing { shown: parent.visualFocus; radius: parent.radius }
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
    onClicked: viewModel.testCurrentGroupDelays()

    // The pulse: the icon smaller at the test's first beat (its running
    // marks) and every other beat after it, while the test runs.
    QtObject {
        id: pulse
        objectName: "delayTestPulse"
        readonly property bool running: button.testing
        property int startBeat: 0
        readonly property real scale: running && (button.viewModel.delayBeat - startBeat) % 2 === 1 ? 0.7 : 1
    }
    onTestingChanged: if (testing) pulse.startBeat = viewModel.delayBeat
    Binding { target: icon; property: "scale"; value: pulse.scale }
}
