import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Profiles

// The profiles in a list the user reorders by dragging the handles; Save
// stores the new order, any other way out drops it.
SheetScaffold {
    id: sheet
    objectName: "reorderProfilesSheet"
    property var viewModel
    title: qsTrId("profilesSort")
    // The order as it was when the sheet opened, then as the user drags it.
    property var ids: []
    Component.onCompleted: ids = viewModel.profileIds()

    actions: [
        ToolButton {
            objectName: "reorderSave"
            ReturnKey.clicks: true
            contentItem: Icon { name: "save"; color: Theme.onSurfaceVariant }
            onClicked: {
                const order = sheet.ids
                if (sheet.sheet)
                    sheet.sheet.close(true)
                sheet.viewModel.reorder(order)
            }
        }
    ]

    ListView {
        id: list
        width: parent ? parent.width : 360
        objectName: "reorderList"
        implicitHeight: contentHeight + topMargin + bottomMargin
        // The sheet's body when it is laid out (a list longer than the
        // window scrolls inside it), else as high as the rows.
        height: parent && parent.height > 0 ? parent.height : Math.max(implicitHeight, 100)
        topMargin: sheet.sheetType === Frame.BottomSheet ? 68 : 10
        bottomMargin: 32
        leftMargin: 16
        rightMargin: 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight + topMargin + bottomMargin > height
        ScrollBar.vertical: ScrollBarWrapper {}
        model: sheet.ids
        moveDisplaced: Transition { NumberAnimation { properties: "y"; duration: 150 } }
        // The row held by its handle, the place it hovers over and the
        // height of a place; -1 while none is held.
        property int heldFrom: -1
        property int heldTo: -1
        property real heldStep: 0
        delegate: CardListTile {
            id: row
            objectName: "profileReorderRow"
            required property var modelData
            required property int index
            // Where the row stands while another is held: those the held
            // row passed step into the place it left, so the card stays
            // whole around it.
            readonly property int place: ControlMath.reorderSlot(index, list.heldFrom, list.heldTo)
            width: list.width - 32
            position: ControlMath.itemPosition(place, sheet.ids.length)
            // The held row follows the pointer within the list, lifted
            // above the others.
            dragged: handler.active
            z: dragged ? 2 : 0
            scale: lift.scale
            transform: Translate {
                y: ControlMath.reorderShift(row.index, list.heldFrom, list.heldTo, sheet.ids.length,
                                            list.heldStep, handler.translation.y)
                Behavior on y {
                    enabled: list.heldFrom >= 0 && !row.dragged
                    NumberAnimation { duration: 150 }
                }
            }
            ReorderLift { id: lift; lifted: row.dragged }
            // The page may go first (a window closed with the sheet open).
            tileTitle: sheet.viewModel ? sheet.viewModel.labelOf(row.modelData) : ""
            trailing: Icon {
                id: handle
                objectName: "dragHandle"
                name: "drag_handle"
                color: Theme.onSurfaceVariant
                DragHandler {
                    id: handler
                    target: null
                    // The list's own scrolling must not take a drag over.
                    grabPermissions: PointerHandler.CanTakeOverFromAnything
                    xAxis.enabled: false
                    onActiveChanged: {
                        if (active) {
                            list.heldStep = row.height
                            list.heldFrom = row.index
                            list.heldTo = row.index
                            return
                        }
                        const from = list.heldFrom
                        const to = list.heldTo
                        list.heldFrom = -1
                        list.heldTo = -1
                        if (from >= 0 && to !== from)
                            sheet.ids = sheet.viewModel.moved(sheet.ids, from, to)
                    }
                    onTranslationChanged: {
                        if (active && list.heldStep > 0)
                            list.heldTo = Math.max(0, Math.min(sheet.ids.length - 1,
                                row.index + Math.round(translation.y / list.heldStep)))
                    }
                }
            }
        }
    }
}
