import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Settings

// The geodata files the core matches with: their automatic update, and per
// file its size and age, its download address and an update now.
CommonScaffold {
    id: view
    objectName: "resourcesView"
    title: qsTrId("resources")

    ResourcesViewModel { id: vm }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 16
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}

        Column {
            id: column
            width: flick.width

            SeparatedSection {
                width: parent.width
                title: qsTrId("geoOptions")
                ListItem {
                    objectName: "geoAutoUpdateItem"
                    kind: "switch"
                    title: qsTrId("geoAutoUpdate")
                    checked: vm.autoUpdate
                    onToggled: on => vm.setAutoUpdate(on)
                }
                ListItem {
                    objectName: "geoIntervalItem"
                    kind: "input"
                    title: qsTrId("geoAutoUpdateInterval")
                    subtitle: qsTrId("hoursCount", vm.interval)
                    value: String(vm.interval)
                    inputSuffix: qsTrId("hours")
                    validator: text => vm.intervalError(text)
                    onEntered: text => { if (text !== undefined) vm.setInterval(text) }
                }
            }
            SeparatedSection {
                width: parent.width
                title: qsTrId("geoResources")
                Repeater {
                    model: vm.items
                    delegate: Item {
                        id: entry
                        required property var modelData
                        // Its place in the section's rounded group.
                        property string position: ""
                        objectName: "geo_" + modelData.name
                        implicitHeight: body.implicitHeight + 24
                        RoundedBox {
                            anchors.fill: parent
                            topRadius: entry.position === "start" || entry.position === "startAndEnd" ? 24 : 0
                            bottomRadius: entry.position === "end" || entry.position === "startAndEnd" ? 24 : 0
                            fillColor: Theme.surfaceContainerHigh
                        }
                        Rectangle {
                            visible: entry.position === "start" || entry.position === "middle"
                            anchors.bottom: parent.bottom
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.leftMargin: 14
                            anchors.rightMargin: 14
                            height: 1
                            color: Theme.outlineVariant
                        }
                        ColumnLayout {
                            id: body
                            x: 16
                            y: 12
                            width: parent.width - 32
                            spacing: 4
                            Label { text: entry.modelData.name; font.pixelSize: Theme.titleMedium; color: Theme.onSurface }
                            Label {
                                // Empty while the file is missing, and as
                                // high as when it shows the size and age.
                                objectName: "geoInfo"
                                Layout.preferredHeight: Theme.bodyMediumHeight
                                text: entry.modelData.info
                                font.pixelSize: Theme.bodyMedium
                                color: Theme.onSurfaceVariant
                            }
                            Label {
                                Layout.fillWidth: true
                                text: entry.modelData.url
                                elide: Text.ElideMiddle
                                font.pixelSize: Theme.bodySmall
                                color: Theme.onSurfaceVariant
                            }
                            RowLayout {
                                spacing: 8
                                CommonChip {
                                    objectName: "geoEdit_" + entry.modelData.name
                                    label: qsTrId("edit")
                                    iconName: "edit"
                                    onTapped: Dialogs.input(view, {
                                        title: entry.modelData.name,
                                        value: entry.modelData.url,
                                        resetValue: entry.modelData.defaultUrl,
                                        maxLength: 2048,
                                        validator: text => vm.urlError(text)
                                    }, text => { if (text !== undefined) vm.setUrl(entry.modelData.name, text) })
                                }
                                CommonChip {
                                    objectName: "geoSync_" + entry.modelData.name
                                    visible: !entry.modelData.updating
                                    label: qsTrId("sync")
                                    iconName: "sync"
                                    onTapped: vm.sync(entry.modelData.name)
                                }
                                BusyIndicator {
                                    visible: entry.modelData.updating
                                    implicitWidth: 30
                                    implicitHeight: 30
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
