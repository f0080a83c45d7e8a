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
    PopGuard { handler: function () { return vm.back() } }

    function drop() {
        const from = dragFrom
        const to = dragTo
        dragFrom = -1
        dragTo = -1
        if (from >= 0 && to >= 0 && from !== to)
            vm.move(from, to)
    }

    function edit(ssid) {
        Dialogs.input(view, {
            title: ssid === "" ? qsTrId("addSsid") : qsTrId("editSsid"),
            value: ssid,
            maxLength: 32,
            validator: text => vm.ssidError(text, ssid)
        }, text => { if (text !== undefined) vm.store(ssid, text) })
    }

    // The row held and dragged, and the place it would drop at.
    property int dragFrom: -1
    property int dragTo: -1
    // The row index under `y` of the rows' column.
    function rowAtY(y) {
        let last = -1
        for (let i = 0; i < ssidRows.count; ++i) {
            const row = ssidRows.itemAt(i)
            if (!row)
                continue
            last = i
            if (y < row.y + row.height)
                return i
        }
        return last
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 16
        clip: true
        // A held row is being dragged: the page stays where it is.
        interactive: view.dragFrom < 0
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
                        // The default fill once granted, the tertiary one
                        // while the permission is missing; at least 80 x 40.
                        FilledButton {
                            objectName: "authorizeButton"
                            containerColor: vm.granted ? Theme.primary : Theme.tertiary
                            labelColor: vm.granted ? Theme.onPrimary : Theme.onTertiary
                            leftPadding: 12
                            rightPadding: 12
                            implicitWidth: Math.max(80 + leftInset + rightInset,
                                                    implicitContentWidth + leftPadding + rightPadding)
                            text: vm.granted ? qsTrId("authorized") : qsTrId("tapToAuthorize")
                            onClicked: vm.authorize()
                        }
                    }
                }
            }

            // Shown without rows too (it holds Add), so not a section's own
            // title; placed as one: over the group, its title where the
            // rows' content starts, its actions where the rows end.
            ListHeader {
                objectName: "excludeSsidsHeader"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                rightPadding: 0
                title: qsTrId("excludeSsids")
                subTitle: qsTrId("excludeSsidsDesc")
                actions: [
                    TonalIconButton {
                        objectName: "deleteSsidsButton"
                        visible: vm.selected.length > 0
                        iconName: "delete"
                        onClicked: vm.deleteSelected()
                    },
                    FilledButton {
                        visible: vm.selected.length > 0
                        text: qsTrId("selectAll")
                        onClicked: vm.selectAll()
                    },
                    TonalButton {
                        // Whole pixels: the header's layout puts the row at a
                        // whole pixel, so the button ends where the rows end.
                        width: Math.ceil(implicitWidth)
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

            SeparatedSection {
                objectName: "ssidSection"
                Layout.fillWidth: true
                Layout.topMargin: 12
                visible: vm.ssids.length > 0
                Repeater {
                    id: ssidRows
                    model: vm.ssids
                    // A long press picks a row up; it follows the pointer
                    // and drops where it is let go. The press area leaves
                    // the check box at the row's end to the row.
                    delegate: ItemContainer {
                        id: ssidRow
                        required property string modelData
                        required property int index
                        objectName: "ssidRow_" + index
                        Layout.fillWidth: true
                        selecting: vm.selected.length > 0
                        selected: vm.selected.indexOf(modelData) >= 0
                        tileTitle: modelData
                        emojiTitle: true
                        titleLines: 2
                        dragged: view.dragFrom === index
                        z: dragged ? 2 : 0
                        scale: lift.scale
                        ReorderLift { id: lift; lifted: ssidRow.dragged }
                        onSelectToggled: vm.toggleSelected(modelData)
                        onTapped: view.edit(modelData)
                        Rectangle {
                            parent: ssidRow
                            visible: view.dragFrom >= 0 && view.dragTo === ssidRow.index && view.dragFrom !== ssidRow.index
                            width: parent.width; height: 2; color: Theme.primary
                            y: view.dragTo > view.dragFrom ? parent.height - 1 : -1
                        }
                        MouseArea {
                            objectName: "ssidPress_" + ssidRow.index
                            parent: ssidRow
                            z: 1
                            width: parent.width - 56
                            height: parent.height
                            preventStealing: view.dragFrom >= 0
                            onClicked: ssidRow.rowAction()
                            onPressAndHold: { view.dragFrom = ssidRow.index; view.dragTo = ssidRow.index }
                            onPositionChanged: mouse => {
                                if (view.dragFrom === ssidRow.index)
                                    view.dragTo = view.rowAtY(mapToItem(ssidRow.parent, mouse.x, mouse.y).y)
                            }
                            onReleased: if (view.dragFrom >= 0) view.drop()
                            onCanceled: { view.dragFrom = -1; view.dragTo = -1 }
                        }
                    }
                }
            }
        }
    }
}
