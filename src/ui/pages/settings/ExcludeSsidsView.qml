import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Settings

// The Wi-Fi networks at which the application switches its running state,
// and the location permission the system wants before it names the network.
CommonScaffold {
    id: view
    objectName: "excludeSsidsView"
    title: qsTrId("onDemand")

    ExcludeSsidsViewModel { id: vm }

    function edit(ssid) {
        Dialogs.input(view, {
            title: ssid === "" ? qsTrId("addSsid") : qsTrId("editSsid"),
            value: ssid,
            maxLength: 32,
            validator: text => vm.ssidError(text, ssid)
        }, text => { if (text !== undefined) vm.store(ssid, text) })
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 16
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}

        ColumnLayout {
            id: column
            width: flick.width
            spacing: 0

            SeparatedSection {
                Layout.fillWidth: true
                title: qsTrId("prerequisites")
                ListItem {
                    title: qsTrId("locationPermission")
                    subtitle: qsTrId("locationPermissionDesc")
                    trailingItem: Component {
                        Button {
                            objectName: "authorizeButton"
                            highlighted: !vm.granted
                            // Text in the scheme's on-primary colour: Material's white is unreadable on a light primary.
                            Material.foreground: highlighted ? Theme.onPrimary : Theme.onSurface
                            leftPadding: 12
                            rightPadding: 12
                            implicitWidth: Math.max(80, implicitContentWidth + 24)
                            implicitHeight: Math.max(40, implicitContentHeight)
                            text: vm.granted ? qsTrId("authorized") : qsTrId("tapToAuthorize")
                            onClicked: vm.authorize()
                        }
                    }
                }
            }

            ListHeader {
                Layout.fillWidth: true
                title: qsTrId("excludeSsids")
                subTitle: qsTrId("excludeSsidsDesc")
                actions: [
                    ToolButton {
                        visible: vm.selected.length > 0
                        contentItem: Icon { name: "delete" }
                        onClicked: vm.deleteSelected()
                    },
                    FilledButton {
                        visible: vm.selected.length > 0
                        // Text in the scheme's on-primary colour: Material's white is unreadable on a light primary.
                        Material.foreground: highlighted ? Theme.onPrimary : Theme.onSurface
                        text: qsTrId("selectAll")
                        onClicked: vm.selectAll()
                    },
                    Button {
                        objectName: "addSsidButton"
                        visible: vm.selected.length === 0
                        text: qsTrId("add")
                        onClicked: view.edit("")
                    }
                ]
            }

            NullStatus {
                kind: "data"
                Layout.fillWidth: true
                Layout.topMargin: 48
                Layout.bottomMargin: 48
                visible: vm.ssids.length === 0
                label: qsTrId("ssidsEmpty")
            }

            ListSection {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 12
                visible: vm.ssids.length > 0
                Repeater {
                    model: vm.ssids
                    delegate: ItemContainer {
                        required property string modelData
                        Layout.fillWidth: true
                        selecting: vm.selected.length > 0
                        selected: vm.selected.indexOf(modelData) >= 0
                        tileTitle: modelData
                        onSelectToggled: vm.toggleSelected(modelData)
                        onTapped: view.edit(modelData)
                    }
                }
            }
        }
    }
}
