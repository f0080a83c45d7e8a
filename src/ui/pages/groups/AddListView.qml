import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Groups

// What the group does not hold yet: for members the built-in targets, the
// stored groups and the configuration's proxies (never the group itself);
// for providers the configuration's providers. Add marks a name; the marked
// names of one kind join the list together once the taps have stopped.
SheetScaffold {
    id: view
    objectName: "addListView"
    // Of the window's height, at most, in a bottom sheet.
    readonly property real heightFraction: 0.8
    property var editor
    property string list: "proxies"
    readonly property var vm: editor ? editor.model : null
    readonly property bool members: list === "proxies"
    readonly property var rows: vm ? (members ? vm.memberOffers : vm.providerOffers) : null
    title: members ? qsTrId("addProxies") : qsTrId("addProxyProviders")
    onBack: () => view.editor.popPage()

    function sectionTitle(kind) {
        switch (kind) {
        case "targets": return qsTrId("basicStrategy")
        case "groups": return qsTrId("proxyGroup")
        case "proxies": return qsTrId("proxies")
        default: return qsTrId("proxyProviders")
        }
    }

    NullStatus {
        kind: "proxy"
        anchors.fill: parent
        visible: view.rows && view.rows.count === 0
        implicitHeight: 240
        label: qsTrId("noData")
    }
    ListView {
        id: offers
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        implicitHeight: Math.max(1, contentHeight)
        visible: view.rows && view.rows.count > 0
        clip: true
        model: view.rows
        section.property: "kind"
        section.delegate: ListHeader {
            required property string section
            width: ListView.view.width
            title: view.sectionTitle(section)
        }
        delegate: DismissibleItem {
            id: offer
            required property string kind
            required property string name
            required property string subtitle
            required property bool marked
            required property string position
            width: ListView.view.width
            effect: "resize"
            dismissed: offer.marked
            NameRow {
                width: offer.width
                name: offer.name
                subtitle: offer.subtitle
                position: offer.position
                buttonIcon: "add"
                onButtonClicked: view.vm.markAdd(offer.kind, offer.name)
            }
        }
    }
}
