import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Settings

// The about page: who we are, where to find the project and the core, and
// five quick taps on the header that switch developer mode on.
CommonScaffold {
    id: view
    objectName: "aboutView"
    title: qsTrId("about")

    AboutViewModel { id: vm }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 16
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}

        ColumnLayout {
            id: column
            x: 16
            y: 8
            width: flick.width - 32
            spacing: 0

            RowLayout {
                id: header
                objectName: "aboutHeader"
                spacing: 16
                Rectangle {
                    implicitWidth: 88
                    implicitHeight: 88
                    radius: 20
                    color: Theme.primaryContainer
                    Icon { anchors.centerIn: parent; name: "shield"; size: 48; color: Theme.onPrimaryContainer }
                }
                ColumnLayout {
                    spacing: 4
                    Label { text: vm.appName; font.pixelSize: Theme.headlineSmall; color: Theme.onSurface }
                    Label { text: vm.version; font.pixelSize: Theme.labelLarge; color: Theme.onSurfaceVariant }
                }
                TapHandler { onTapped: vm.tapHeader() }
            }
            Label {
                Layout.topMargin: 24
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTrId("desc")
                font.pixelSize: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }

            ListSection {
                Layout.topMargin: 12
                Layout.fillWidth: true
                title: qsTrId("more")
                ListItem {
                    title: qsTrId("project")
                    trailingItem: Component { Icon { name: "launch" } }
                    onTapped: vm.openLink(vm.projectUrl)
                }
                ListItem {
                    title: qsTrId("core")
                    trailingItem: Component { Icon { name: "launch" } }
                    onTapped: vm.openLink(vm.coreUrl)
                }
            }
        }
    }
}
