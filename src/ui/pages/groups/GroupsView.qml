import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Groups

// The proxy groups of one profile's custom override: Add opens the editor
// with a new group, a row opens its group; a row's handle drags it to
// another place. A group naming members or providers the profile does not
// have shows the warning and the selected look.
CommonScaffold {
    id: page
    objectName: "groupsView"
    property string profileId: ""
    title: qsTrId("proxyGroup")

    GroupsViewModel { id: vm; profileId: page.profileId }

    actions: [
        FilledButton {
            objectName: "addGroup"
            text: qsTrId("add")
            onClicked: page.openEditor("")
        },
        Item { implicitWidth: 8 }
    ]

    function openEditor(groupId) {
        const component = Qt.createComponent(Qt.resolvedUrl("GroupEditor.qml"))
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return null
        }
        const editor = component.createObject(page, { "profileId": page.profileId, "groupId": groupId })
        editor.open()
        return editor
    }

    NullStatus {
        kind: "proxy"
        anchors.fill: parent
        visible: vm.groups.count === 0
        label: qsTrId("proxyGroupEmpty")
    }

    ListView {
        id: list
        objectName: "groupList"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        visible: vm.groups.count > 0
        model: vm.groups
        topMargin: 12
        bottomMargin: 24
        clip: true
        interactive: !dragArea.dragging
        readonly property real rowHeight: Theme.bodyLargeHeight + Theme.bodyMediumHeight + 16
        property int dragFrom: -1
        property int dragTo: -1

        delegate: Item {
            id: slot
            objectName: "groupRow"
            required property int index
            required property string groupId
            required property string name
            required property string typeName
            required property string icon
            required property bool valid
            required property string position
            width: ListView.view.width
            height: list.rowHeight

            readonly property bool dragged: list.dragFrom === slot.index
            // Where the row stands while another is held: those the held
            // row passed step into the place it left.
            readonly property int place: ControlMath.reorderSlot(index, list.dragFrom, list.dragTo)
            readonly property string shownPosition: list.dragFrom >= 0 ? ControlMath.itemPosition(place, list.count)
                                                                       : position
            z: dragged ? 2 : 0
            ReorderLift { id: lift; lifted: slot.dragged }
            Item {
                id: row
                width: parent.width
                height: parent.height - 2
                // The held row follows the pointer within the list.
                y: ControlMath.reorderShift(slot.index, list.dragFrom, list.dragTo, list.count,
                                            list.rowHeight, dragArea.offset)
                // Off before the drop moves the rows in the model, so they
                // do not slide from where they stood.
                Behavior on y {
                    enabled: dragArea.dragging && !slot.dragged
                    NumberAnimation { duration: 150 }
                }
                scale: lift.scale

                CommonCard {
                    anchors.fill: parent
                    type: "filled"
                    // The group's outer corners are round, inner ones nearly
                    // square; the held row is square all round.
                    topRadius: !slot.dragged && (slot.shownPosition === "start" || slot.shownPosition === "startAndEnd") ? 14 : 4
                    bottomRadius: !slot.dragged && (slot.shownPosition === "end" || slot.shownPosition === "startAndEnd") ? 14 : 4
                    selected: !slot.valid
                    tapAction: () => page.openEditor(slot.groupId)

                    Row {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        spacing: 12
                        TargetIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 32
                            height: 32
                            src: slot.icon
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 32 - 12 - trailing.width
                            EmojiText {
                                objectName: "groupName"
                                width: parent.width
                                plainText: slot.name
                                color: Theme.onSurface
                                font.pixelSize: Theme.bodyLarge
                            }
                            Label {
                                width: parent.width
                                text: slot.typeName
                                color: Theme.onSurfaceVariant
                                font.pixelSize: Theme.bodyMedium
                            }
                        }
                        Row {
                            id: trailing
                            anchors.verticalCenter: parent.verticalCenter
                            WarningMessageButton {
                                anchors.verticalCenter: parent.verticalCenter
                                visible: !slot.valid
                                message: qsTrId("proxyGroupDetectedAbnormal")
                            }
                            Item {
                                width: 48
                                height: 48
                                Icon {
                                    anchors.centerIn: parent
                                    name: "drag_handle"
                                    color: Theme.onSurfaceVariant
                                }
                                MouseArea {
                                    id: handle
                                    objectName: "groupHandle"
                                    anchors.fill: parent
                                    cursorShape: Qt.OpenHandCursor
                                    property real startY: 0
                                    onPressed: mouse => {
                                        startY = mapToItem(list.contentItem, mouse.x, mouse.y).y
                                        list.dragFrom = slot.index
                                        list.dragTo = slot.index
                                        dragArea.offset = 0
                                        dragArea.dragging = true
                                    }
                                    onPositionChanged: mouse => {
                                        const y = mapToItem(list.contentItem, mouse.x, mouse.y).y
                                        dragArea.offset = y - startY
                                        list.dragTo = Math.max(0, Math.min(list.count - 1,
                                            slot.index + Math.round(dragArea.offset / list.rowHeight)))
                                    }
                                    onReleased: page.finishDrag()
                                    onCanceled: page.finishDrag()
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    QtObject {
        id: dragArea
        property bool dragging: false
        property real offset: 0
    }

    function finishDrag() {
        const from = list.dragFrom
        const to = list.dragTo
        dragArea.dragging = false
        dragArea.offset = 0
        list.dragFrom = -1
        list.dragTo = -1
        if (from >= 0 && to >= 0 && from !== to)
            vm.move(from, to)
    }
}
