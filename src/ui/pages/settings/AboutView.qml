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
                Item {
                    implicitWidth: 88
                    implicitHeight: 88
                    Image {
                        objectName: "aboutAppIcon"
                        anchors.centerIn: parent
                        width: 64
                        height: 64
                        sourceSize: Qt.size(128, 128)
                        smooth: true
                        source: "qrc:/assets/images/icon/app_icon.png"
                    }
                }
                ColumnLayout {
                    spacing: 4
                    Label { text: vm.appName; font.pixelSize: Theme.headlineSmall; color: Theme.onSurface }
                    Label { text: vm.version; font.pixelSize: Theme.labelLarge; color: Theme.onSurfaceVariant }
                }
                TapHandler { onTapped: vm.tapHeader() }
            }
            // In line with the logo and the section headers below.
            Label {
                objectName: "aboutDescription"
                Layout.topMargin: 24
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTrId("desc")
                font.pixelSize: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }

            ListHeader { Layout.topMargin: 12; Layout.fillWidth: true; leftPadding: 16; title: qsTrId("otherContributors") }
            Flow {
                objectName: "contributors"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                spacing: 24
                Repeater {
                    model: vm.contributors
                    delegate: Column {
                        required property var modelData
                        spacing: 4
                        // Drawn round: a circle of radius 36.
                        Image {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 72
                            height: 72
                            sourceSize: Qt.size(144, 144)
                            smooth: true
                            source: modelData.avatar
                        }
                        Label {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: modelData.name
                            font.pixelSize: Theme.bodyMedium
                            color: Theme.onSurface
                        }
                    }
                }
            }

            ListSection {
                Layout.topMargin: 12
                Layout.fillWidth: true
                title: qsTrId("more")
                ListItem {
                    objectName: "checkUpdateItem"
                    title: qsTrId("checkUpdate")
                    onTapped: vm.checkUpdate()
                }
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
