import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Groups

// A group's members ("proxies") or providers ("use") inside the editor:
// the include-all switch, the entries (remove marks a name and the marked
// names leave the list together once the taps have stopped; the handle
// moves an entry) and Add for what is not in the list yet.
SheetScaffold {
    id: view
    objectName: "editListView"
    // Of the window's height, at most, in a bottom sheet.
    readonly property real heightFraction: 0.85
    property var editor
    property string list: "proxies"
    readonly property var vm: editor ? editor.model : null
    readonly property bool members: list === "proxies"
    readonly property var rows: vm ? (members ? vm.members : vm.providers) : null
    title: qsTrId("editProxy")
    onBack: () => view.editor.popPage()

    // Never 0 high: the scaffold would take the height it gives back
    // instead, a loop, until the rows are laid out.
    Flickable {
        anchors.fill: parent
        implicitHeight: Math.max(1, content.implicitHeight)
        contentHeight: content.implicitHeight + 16
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}

        Column {
            id: content
            x: 16
            width: parent.width - 32

            CommonCard {
                width: parent.width
                type: "filled"
                Item {
                    implicitWidth: parent ? parent.width : 0
                    implicitHeight: Theme.bodyLargeHeight + 24
                    Row {
                        anchors.left: parent.left
                        anchors.leftMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: view.members ? qsTrId("includeAllProxies") : qsTrId("includeAllProxyProviders")
                            color: Theme.onSurface
                            font.pixelSize: Theme.bodyLarge
                        }
                        ToolButton {
                            ReturnKey.clicks: true
                            anchors.verticalCenter: parent.verticalCenter
                            contentItem: Icon { objectName: "includeAllInfo"; name: "info_outline"; size: 16 * Theme.halfScale; color: Theme.onSurfaceVariant }
                            onClicked: Dialogs.message(view, { "title": qsTrId("tip"), "message": view.members
                                ? qsTrId("includeAllProxiesTip") : qsTrId("includeAllProxyProvidersTip") }, null)
                        }
                    }
                    Switch {
                        objectName: "includeAllSwitch"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        readonly property string field: view.members ? "includeAllProxies" : "includeAllProviders"
                        checked: view.vm ? view.vm.group[field] === true : false
                        onToggled: {
                            view.vm.toggle(field)
                            checked = Qt.binding(() => view.vm.group[field] === true)
                        }
                    }
                }
            }
            Item { width: 1; height: 8 }
            ListHeader {
                width: parent.width
                title: view.members ? qsTrId("proxies") : qsTrId("proxyProviders")
                actions: [
                    TonalButton {
                        objectName: "addEntries"
                        text: qsTrId("add")
                        onClicked: view.editor.push("AddListView.qml", { "list": view.list })
                    }
                ]
            }
            NullStatus {
                kind: "proxy"
                width: parent.width
                height: 240
                visible: view.rows && view.rows.count === 0
                label: view.members ? qsTrId("proxiesEmpty") : qsTrId("proxyProvidersEmpty")
            }
            // The entries; a row's handle drags it (the row follows the
            // pointer, a line marks where it will land) and the list takes
            // the move when the pointer lets go.
            Column {
                id: rowsColumn
                objectName: "entryRows"
                width: parent.width
                property int dragFrom: -1
                property int dragTo: -1
                property real dragOffset: 0

                // The final place of the dragged row: how many other rows
                // have their middle above the pointer.
                function dropIndex(y) {
                    let place = 0
                    for (let i = 0; i < children.length; ++i) {
                        const row = children[i]
                        if (row.entryIndex === undefined || row.entryIndex === dragFrom)
                            continue
                        if (row.y + row.height / 2 < y)
                            ++place
                    }
                    return place
                }
                function finishDrag() {
                    const from = dragFrom
                    const to = dragTo
                    dragFrom = -1
                    dragTo = -1
                    dragOffset = 0
                    if (from >= 0 && to >= 0 && from !== to)
                        view.vm.moveEntry(view.list, from, to)
                }

                Repeater {
                    model: view.rows
                    delegate: DismissibleItem {
                        id: entry
                        required property int index
                        required property string name
                        required property string subtitle
                        required property bool valid
                        required property bool marked
                        required property string position
                        readonly property int entryIndex: index
                        readonly property bool dragging: rowsColumn.dragFrom === index
                        // Not `content`: inside the row that name is the
                        // wrapper's own content list, which has no width, and
                        // a Column leaves rows without a width unplaced.
                        width: rowsColumn.width
                        effect: "normal"
                        dismissed: entry.marked
                        z: dragging ? 2 : 0
                        transform: Translate { y: entry.dragging ? rowsColumn.dragOffset : 0 }
                        ReorderLift { id: lift; lifted: entry.dragging }
                        NameRow {
                            width: entry.width
                            scale: lift.scale
                            name: entry.name
                            subtitle: entry.subtitle
                            // The held row is square all round.
                            position: entry.dragging ? "middle" : entry.position
                            buttonIcon: "remove"
                            onButtonClicked: view.vm.markRemove(view.list, entry.name)
                            WarningMessageButton {
                                anchors.verticalCenter: parent.verticalCenter
                                visible: !entry.valid
                                message: view.members ? Msg.args(qsTrId("invalidProxy"), [entry.name])
                                                      : Msg.args(qsTrId("invalidProxyProvider"), [entry.name])
                            }
                            Item {
                                readonly property real pad: view.members ? 12 : 16
                                anchors.verticalCenter: parent.verticalCenter
                                width: 24 + 2 * pad
                                height: 24 + 2 * pad
                                Icon {
                                    anchors.centerIn: parent
                                    name: "drag_handle"
                                    color: Theme.onSurfaceVariant
                                }
                                MouseArea {
                                    objectName: "entryHandle"
                                    anchors.fill: parent
                                    cursorShape: Qt.OpenHandCursor
                                    preventStealing: true
                                    property real startY: 0
                                    onPressed: mouse => {
                                        startY = mapToItem(rowsColumn, mouse.x, mouse.y).y
                                        rowsColumn.dragOffset = 0
                                        rowsColumn.dragFrom = entry.index
                                        rowsColumn.dragTo = entry.index
                                    }
                                    onPositionChanged: mouse => {
                                        const y = mapToItem(rowsColumn, mouse.x, mouse.y).y
                                        rowsColumn.dragOffset = y - startY
                                        rowsColumn.dragTo = rowsColumn.dropIndex(y)
                                    }
                                    onReleased: rowsColumn.finishDrag()
                                    onCanceled: rowsColumn.finishDrag()
                                }
                            }
                        }
                        // Where the dragged row will land.
                        Rectangle {
                            visible: rowsColumn.dragFrom >= 0 && rowsColumn.dragTo === entry.index
                                     && rowsColumn.dragFrom !== entry.index
                            width: parent.width
                            height: 2
                            color: Theme.primary
                            y: rowsColumn.dragTo > rowsColumn.dragFrom ? parent.height - 2 : 0
                        }
                    }
                }
            }
        }
    }
}
