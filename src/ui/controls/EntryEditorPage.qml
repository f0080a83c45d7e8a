import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls

// The list and map editor page: rows added and edited in the entry dialog,
// reordered by dragging, selected (a selection turns Add into Select all and
// reset into delete; back clears it), reset to the starting values after a
// confirmation. Leaving hands back the collection through `finished` and the
// sheet or page scope around the page.
CommonScaffold {
    id: page
    objectName: "entryEditorPage"
    property alias withKeys: rows.withKeys
    property alias valueMaxLength: rows.valueMaxLength
    readonly property alias rows: rows
    // row -> text shown; the value (or "key" on the map page) when not given.
    property var titleBuilder: null
    property var subtitleBuilder: null
    // text -> why the value cannot be taken ("" when it can): the entry
    // dialog shows it under the field and stays open, so one bad entry
    // never costs the rest of the edit.
    property var valueCheck: null
    signal finished(var result)
    // Every change of the collection as it is made, for an opener that
    // stores it at once (and so can say at once when it cannot be stored);
    // the page keeps the edit either way.
    signal edited(var result)
    property string handedText: ""
    property bool handedKnown: false

    function result() {
        return withKeys ? rows.mapEntries() : rows.values()
    }
    // Back or the back button: a selection is cleared first.
    function leave() {
        if (!rows.back())
            return false
        finished(result())
        const scope = Frame.nearestScope(page, "sheet") || Frame.nearestScope(page, "page")
        if (scope)
            scope.close(result())
        return false
    }
    function edit(row) {
        const editing = row >= 0
        const index = editing ? rows.index(row, 0) : null
        Dialogs.entry(page, {
            "title": editing ? qsTrId("edit") : qsTrId("add"),
            "withKey": page.withKeys,
            "key": editing ? rows.data(index, EntryListModel.KeyRole) : "",
            "value": editing ? rows.data(index, EntryListModel.ValueRole) : "",
            "keyMaxLength": rows.keyMaxLength,
            "valueMaxLength": rows.valueMaxLength,
            "keyValidator": function (text) { return rows.keyError(text, row) },
            "valueValidator": function (text) {
                const error = rows.valueError(text, row)
                return error.length > 0 || !page.valueCheck ? error : page.valueCheck(text)
            }
        }, function (answer) {
            if (answer === undefined)
                return
            if (page.withKeys)
                rows.submit(row, answer.key, answer.value)
            else
                rows.submit(row, "", answer)
        })
    }

    showBack: true
    onBackRequested: leave()

    EntryListModel {
        id: rows
        // The first collection is the one the page opened with.
        onRowsChanged: {
            const now = page.result()
            const text = JSON.stringify(now)
            if (page.handedKnown && text === page.handedText)
                return
            const first = !page.handedKnown
            page.handedText = text
            page.handedKnown = true
            if (!first)
                page.edited(now)
        }
    }

    PopGuard {
        objectName: "editorPopGuard"
        handler: function () { return page.leave() }
    }

    actions: [
        ToolButton {
            objectName: "editorDelete"
            ReturnKey.clicks: true
            visible: rows.selectionCount > 0
            contentItem: Icon { name: "delete"; color: Theme.onSecondaryContainer; size: Theme.compactIconSize }
            background: Rectangle { radius: height / 2; color: Theme.secondaryContainer; implicitWidth: 36; implicitHeight: 36 }
            onClicked: rows.deleteSelected()
        },
        ToolButton {
            objectName: "editorReset"
            ReturnKey.clicks: true
            visible: rows.selectionCount === 0 && rows.changed
            contentItem: Icon { name: "replay"; color: Theme.onSecondaryContainer; size: Theme.compactIconSize }
            background: Rectangle { radius: height / 2; color: Theme.secondaryContainer; implicitWidth: 36; implicitHeight: 36 }
            onClicked: rows.confirmReset()
        },
        FilledButton {
            objectName: "editorAddOrSelectAll"
            kind: rows.selectionCount > 0 ? "filled" : "tonal"
            text: rows.selectionCount > 0 ? qsTrId("selectAll") : qsTrId("add")
            onClicked: rows.selectionCount > 0 ? rows.selectAll() : page.edit(-1)
        }
    ]

    NullStatus {
        objectName: "editorNoData"
        visible: rows.count === 0
        anchors.fill: parent
        label: qsTrId("noData")
    }

    ListView {
        id: list
        objectName: "editorList"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        topMargin: 16
        bottomMargin: 80
        clip: true
        spacing: 0
        model: rows
        visible: rows.count > 0
        // Also what lets the keys scroll the list.
        ScrollBar.vertical: ScrollBarWrapper {}
        moveDisplaced: Transition { NumberAnimation { properties: "y"; duration: 150 } }

        delegate: Item {
            id: rowItem
            required property int index
            required property var rowId
            required property string key
            required property string value
            required property bool selected
            required property string position
            // The row being dragged (moved through the rows it passes) is
            // lifted: it grows a little and stands square above the others.
            readonly property bool dragged: dragging.from >= 0 && dragging.to === index
            width: ListView.view.width
            height: card.height
            z: dragged ? 2 : 0
            scale: lift.scale
            ReorderLift { id: lift; lifted: rowItem.dragged }

            Item {
                id: card
                objectName: "editorRow" + rowItem.index
                width: parent.width
                height: Math.max(56, content.implicitHeight + 16)
                RoundedBox {
                    anchors.fill: parent
                    // The group's outer corners round; a dragged row is square.
                    topRadius: !rowItem.dragged && (rowItem.position === "start" || rowItem.position === "startAndEnd") ? 24 : 0
                    bottomRadius: !rowItem.dragged && (rowItem.position === "end" || rowItem.position === "startAndEnd") ? 24 : 0
                    fillColor: rowItem.selected ? Theme.secondaryContainer : Theme.surfaceContainerHigh
                }

                RowLayout {
                    id: content
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    spacing: 8
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            text: page.titleBuilder ? page.titleBuilder(rowItem.key, rowItem.value)
                                                    : (page.withKeys ? rowItem.key : rowItem.value)
                            color: Theme.onSurface
                            font.pixelSize: Theme.bodyLarge
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Label {
                            visible: page.withKeys
                            text: page.subtitleBuilder ? page.subtitleBuilder(rowItem.key, rowItem.value) : rowItem.value
                            color: rowItem.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
                            font.pixelSize: Theme.bodyMedium
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                    CheckBox {
                        objectName: "editorRowCheck"
                        checked: rowItem.selected
                        onClicked: rows.toggleSelected(rowItem.index)
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    anchors.rightMargin: 48
                    drag.target: null
                    onClicked: rows.selectionCount > 0 ? rows.toggleSelected(rowItem.index) : page.edit(rowItem.index)
                    onPressAndHold: dragging.start(rowItem.index)
                    onPositionChanged: mouse => {
                        if (dragging.from < 0)
                            return
                        const y = mapToItem(list.contentItem, mouse.x, mouse.y).y
                        const to = list.indexAt(10, y)
                        if (to >= 0 && to !== dragging.to) {
                            rows.move(dragging.to, to)
                            dragging.to = to
                        }
                    }
                    onReleased: dragging.stop()
                    onCanceled: dragging.stop()
                }
            }
            Rectangle {
                visible: !rowItem.dragged && (rowItem.position === "start" || rowItem.position === "middle")
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                height: 1
                color: Theme.outlineVariant
            }
        }
    }

    // The row being dragged: moved through the rows it passes.
    QtObject {
        id: dragging
        property int from: -1
        property int to: -1
        function start(row) { from = row; to = row }
        function stop() { from = -1; to = -1 }
    }
}
