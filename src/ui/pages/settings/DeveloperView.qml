import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Settings

// The developer page: developer mode off again and the test actions.
CommonScaffold {
    id: view
    objectName: "developerView"
    title: qsTrId("developerMode")

    DeveloperViewModel { id: vm }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 16

            CommonCard {
                Layout.fillWidth: true
                type: "filled"
                ListItem {
                    objectName: "developerModeSwitch"
                    // The whole card wide, so the switch sits at the row's end.
                    width: parent.width
                    kind: "switch"
                    title: qsTrId("developerMode")
                    checked: vm.developerMode
                    onToggled: value => vm.setDeveloperMode(value)
                }
            }
            ListSectionCard {
                objectName: "developerOptions"
                Layout.fillWidth: true
                title: qsTrId("options")
                ListItem { Layout.fillWidth: true; title: qsTrId("messageTest"); onTapped: vm.messageTest() }
                ListItem { Layout.fillWidth: true; title: qsTrId("logsTest"); onTapped: vm.logsTest() }
                ListItem { Layout.fillWidth: true; visible: vm.preRelease; title: qsTrId("crashTest"); onTapped: vm.crashTest() }
                ListItem { Layout.fillWidth: true; title: qsTrId("clearData"); onTapped: vm.clearData() }
                ListItem { Layout.fillWidth: true; title: qsTrId("pruneCache"); onTapped: vm.pruneCache() }
            }
        }
    }
}
