import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Rules

// The rows of one rule list, each a RuleItem of the same height; the handle
// at a row's start drags it to a new place (the list model stores the move).
// `edit(ruleId)` asks the owner to open its editor.
Column {
    id: list
    property RuleListModel model
    signal edit(var ruleId)
    readonly property real rowHeight: Theme.bodyLargeHeight + Theme.bodyMediumHeight + 12 + 24
    property int dragFrom: -1
    property int dragTo: -1

    Repeater {
        model: list.model
        delegate: Item {
            id: slot
            required property var ruleId
            required property string typeName
            required property string detail
            required property string target
            required property string look
            required property bool selected
            required property int index
            width: list.width
            height: list.rowHeight
            opacity: list.dragFrom === index ? 0.5 : 1
            Rectangle {
                visible: list.dragFrom >= 0 && list.dragTo === slot.index && list.dragFrom !== slot.index
                width: parent.width; height: 2; color: Theme.primary
                y: list.dragTo > list.dragFrom ? parent.height - 1 : -1
                z: 2
            }
            RuleItem {
                anchors.fill: parent
                listModel: list.model
                position: ControlMath.itemPosition(slot.index, list.model ? list.model.count : 0)
                ruleId: slot.ruleId
                typeName: slot.typeName
                detail: slot.detail
                target: slot.target
                look: slot.look
                ruleSelected: slot.selected
                selectionMode: list.model ? list.model.selectionMode : false
                rowLeftPadding: 40
                onSelectToggled: list.model.toggle(slot.ruleId)
                onEdit: list.edit(slot.ruleId)
                onWarningPressed: list.model.showWarning(slot.ruleId)
            }
            Icon {
                id: handle
                name: "drag_indicator"
                size: 20
                color: Theme.onSurfaceVariant
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -6
                    cursorShape: Qt.SizeVerCursor
                    preventStealing: true
                    onPressed: { list.dragFrom = slot.index; list.dragTo = slot.index }
                    onPositionChanged: function (mouse) {
                        const p = mapToItem(list, mouse.x, mouse.y)
                        const count = list.model ? list.model.count : 0
                        list.dragTo = Math.max(0, Math.min(count - 1, Math.floor(p.y / list.rowHeight)))
                    }
                    onReleased: {
                        const from = list.dragFrom
                        const to = list.dragTo
                        list.dragFrom = -1
                        list.dragTo = -1
                        if (from >= 0 && to >= 0 && from !== to)
                            list.model.move(from, to)
                    }
                    onCanceled: { list.dragFrom = -1; list.dragTo = -1 }
                }
            }
        }
    }
}
