import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Rules

// The rows of one rule list, each a RuleItem of the same height, in a view
// that makes only the rows on screen: a subscription's thousands of rules
// open and select as quickly as ten. The handle at a row's start drags it
// to a new place (the list model stores the move); dragging near an edge
// scrolls. `edit(ruleId)` asks the owner to open its editor.
ListView {
    id: list
    signal edit(string ruleId)
    readonly property real rowHeight: Theme.bodyLargeHeight + Theme.bodyMediumHeight + 12
    // Rows are inset by this much on both sides.
    property real sidePadding: 16
    property int dragFrom: -1
    property int dragTo: -1
    readonly property real handleWidth: sidePadding + 40

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    reuseItems: true
    ScrollBar.vertical: ScrollBarWrapper {}

    delegate: Item {
        id: slot
        objectName: "ruleRow"
        required property string ruleId
        required property string typeName
        required property string detail
        required property string target
        required property string look
        required property bool selected
        required property int index
        x: list.sidePadding
        width: list.width - 2 * list.sidePadding
        height: list.rowHeight
        // The held row is lifted above the others until it is let go.
        readonly property bool dragged: list.dragFrom === index
        z: dragged ? 2 : 0
        scale: lift.scale
        ReorderLift { id: lift; lifted: slot.dragged }
        Rectangle {
            visible: list.dragFrom >= 0 && list.dragTo === slot.index && list.dragFrom !== slot.index
            width: parent.width; height: 2; color: Theme.primary
            y: list.dragTo > list.dragFrom ? parent.height - 1 : -1
            z: 2
        }
        RuleItem {
            anchors.fill: parent
            // The model's count, told once its rows are in place: the
            // view's own may miss a change that ends at the count it began
            // with (a refused delete put back), leaving a stale place.
            position: ControlMath.itemPosition(slot.index, list.model && list.model.count !== undefined ? list.model.count
                                                                                                 : list.count)
            dragged: slot.dragged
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
            name: "drag_indicator"
            size: 20
            color: Theme.onSurfaceVariant
            x: 12
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    // The handles' strip lies over the view rather than in the rows: a row
    // scrolled away while it is dragged would take its handle along.
    MouseArea {
        objectName: "ruleDragStrip"
        parent: list
        x: 0
        width: list.handleWidth
        // The view goes first when the page is torn down.
        height: parent ? parent.height : 0
        z: 3
        cursorShape: Qt.SizeVerCursor
        preventStealing: true
        function rowAt(y) {
            const row = Math.floor((y + list.contentY - list.originY - list.topMargin) / list.rowHeight)
            return Math.max(0, Math.min(list.count - 1, row))
        }
        onPressed: function (mouse) {
            if (list.count === 0) {
                mouse.accepted = false
                return
            }
            list.dragFrom = rowAt(mouse.y)
            list.dragTo = list.dragFrom
        }
        onPositionChanged: function (mouse) {
            if (list.dragFrom < 0)
                return
            const edge = list.rowHeight / 2
            if (mouse.y < edge && !list.atYBeginning)
                list.contentY = Math.max(list.originY - list.topMargin, list.contentY - list.rowHeight / 4)
            else if (mouse.y > list.height - edge && !list.atYEnd)
                list.contentY = Math.min(list.originY + list.contentHeight + list.bottomMargin - list.height,
                                         list.contentY + list.rowHeight / 4)
            list.dragTo = rowAt(mouse.y)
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
