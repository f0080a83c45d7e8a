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
    property var editor
    property string list: "proxies"
    readonly property var vm: editor ? editor.model : null
    readonly property bool members: list === "proxies"
    readonly property var rows: vm ? (members ? vm.members : vm.providers) : null
    title: qsTrId("editProxy")
    onBack: () => view.editor.popPage()

    Flickable {
        anchors.fill: parent
        implicitHeight: content.implicitHeight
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
                            anchors.verticalCenter: parent.verticalCenter
                            contentItem: Icon { name: "info_outline"; size: 16 * Theme.textScale; color: Theme.onSurfaceVariant }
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
                    Button {
                        objectName: "addEntries"
                        flat: true
                        text: qsTrId("add")
                        onClicked: view.editor.push("AddListView.qml", { "list": view.list })
                    }
                ]
            }
            NullStatus {
                width: parent.width
                height: 240
                visible: view.rows && view.rows.count === 0
                label: view.members ? qsTrId("proxiesEmpty") : qsTrId("proxyProvidersEmpty")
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
                    width: content.width
                    effect: "normal"
                    dismissed: entry.marked
                    NameRow {
                        width: content.width
                        name: entry.name
                        subtitle: entry.subtitle
                        position: entry.position
                        buttonIcon: "remove"
                        onButtonClicked: view.vm.markRemove(view.list, entry.name)
                        WarningButton {
                            visible: !entry.valid
                            message: view.members ? Msg.args(qsTrId("invalidProxy"), [entry.name])
                                                  : Msg.args(qsTrId("invalidProxyProvider"), [entry.name])
                        }
                        ToolButton {
                            contentItem: Icon { name: "arrow_upward"; color: Theme.onSurfaceVariant }
                            visible: entry.index > 0
                            onClicked: view.vm.moveEntry(view.list, entry.index, entry.index - 1)
                        }
                    }
                }
            }
        }
    }
}
