import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Proxies

// The list layout: every group's header and, while unfolded, its cards in
// rows; the header of the group at the top stays pinned over the list.
// Item offsets, the pinned header and the scroll targets come from the view
// model.
Item {
    id: root
    property var model

    function jumpTo(target) {
        if (target >= 0)
            list.contentY = target - list.topMargin
    }
    function animateTo(target) {
        if (target < 0)
            return
        scrollAnimation.to = target - list.topMargin
        scrollAnimation.restart()
    }
    readonly property real scrollY: list.contentY + list.topMargin
    readonly property real maxExtent: Math.max(0, list.contentHeight + list.topMargin + list.bottomMargin - list.height)
    property var pinned: ({})
    function updatePinned() { pinned = root.model.pinnedHeader(scrollY) }

    component GroupHeader: CommonCard {
        id: header
        // Inline components do not see the view's ids.
        property var host
        property string group
        property string subtitle
        property string groupIcon
        property bool unfolded
        // {framed, box, image, gap} by the icon style; empty: no icon.
        readonly property var iconLook: host.model.headerIcon
        type: "filled"
        radius: 18 * Theme.textScale
        tapAction: () => header.host.toggle(group)
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.topMargin: 12
            anchors.bottomMargin: 12
            spacing: 0
            Item {
                objectName: "headerIcon"
                visible: header.iconLook.box !== undefined
                Layout.preferredWidth: visible ? header.iconLook.box : 0
                Layout.preferredHeight: visible ? header.iconLook.box : 0
                Layout.rightMargin: visible ? header.iconLook.gap : 0
                Rectangle {
                    objectName: "headerIconFrame"
                    anchors.fill: parent
                    visible: header.iconLook.framed === true
                    radius: 12
                    color: Theme.secondaryContainer
                }
                TargetIcon {
                    objectName: "headerIconImage"
                    anchors.centerIn: parent
                    width: header.iconLook.image || 0
                    height: width
                    src: header.groupIcon
                }
            }
            Column {
                Layout.fillWidth: true
                spacing: 4
                EmojiText {
                    objectName: "groupHeaderName"
                    width: parent.width
                    plainText: header.group
                    font.pixelSize: Theme.titleMedium
                    color: header.foreground
                    elide: Text.ElideNone
                }
                Text {
                    width: parent.width
                    text: header.subtitle
                    font.pixelSize: Theme.labelMedium
                    color: header.colors.secondaryForeground
                    elide: Text.ElideRight
                }
            }
            ToolButton {
                objectName: "headerLocate"
                ReturnKey.clicks: true
                visible: header.unfolded
                contentItem: Icon { name: "adjust"; size: 19 }
                onClicked: header.host.animateTo(header.host.model.listLocateOffset(header.group, header.host.maxExtent))
            }
            Item { objectName: "headerActionGap"; visible: header.unfolded; implicitWidth: 2; implicitHeight: 1 }
            ToolButton {
                objectName: "headerDelayTest"
                ReturnKey.clicks: true
                visible: header.unfolded
                contentItem: Icon { name: "network_ping"; size: 20 }
                onClicked: header.host.model.testGroup(header.group)
            }
            Item { width: 6; height: 1 }
            RoundButton {
                objectName: "foldToggle"
                ReturnKey.clicks: true
                flat: false
                contentItem: ExpandIndicator { expanded: header.unfolded; size: 24 }
                onClicked: header.host.toggle(header.group)
            }
        }
    }

    function toggle(group) {
        root.jumpTo(root.model.headerIntoView(group, scrollY, list.height, maxExtent))
        root.model.toggleFold(group)
        Qt.callLater(updatePinned)
    }

    ListView {
        id: list
        objectName: "proxyList"
        anchors.fill: parent
        clip: true
        topMargin: 16
        bottomMargin: 16
        leftMargin: 16
        rightMargin: 16
        model: root.model.listItems
        ScrollBar.vertical: ScrollBarWrapper {}
        onContentYChanged: root.updatePinned()
        onCountChanged: Qt.callLater(root.updatePinned)
        delegate: Item {
            id: entry
            required property int kind
            required property string group
            required property string subtitle
            required property string icon
            required property bool unfolded
            required property real itemHeight
            required property var cards
            width: list.width - list.leftMargin - list.rightMargin
            height: itemHeight
            GroupHeader {
                host: root
                visible: entry.kind === 0
                anchors.fill: parent
                group: entry.group
                subtitle: entry.subtitle
                groupIcon: entry.icon
                unfolded: entry.unfolded
            }
            Row {
                visible: entry.kind === 2
                spacing: 8
                Repeater {
                    model: entry.kind === 2 ? entry.cards : []
                    ProxyCard {
                        required property var modelData
                        width: (entry.width - 8 * (root.model.columns - 1)) / root.model.columns
                        height: entry.itemHeight
                        name: modelData.name
                        proxyType: modelData.type
                        desc: modelData.desc
                        delayText: modelData.delayText
                        tone: modelData.tone
                        toneColor: root.model.toneColor(modelData.tone)
                        beat: modelData.tone === 1 ? root.model.delayBeat : 0
                        selected: modelData.selected
                        fixed: modelData.fixed
                        cardType: root.model.cardType
                        tapAction: () => root.model.tapGroupCard(entry.group, modelData.index)
                        onTestPressed: root.model.testGroupCard(entry.group, modelData.index)
                    }
                }
            }
        }
        NumberAnimation {
            id: scrollAnimation
            target: list
            property: "contentY"
            duration: 300
            easing.type: Easing.Bezier
            easing.bezierCurve: [0.42, 0, 1, 1, 1, 1]
        }
    }

    GroupHeader {
        objectName: "pinnedHeader"
        host: root
        visible: root.pinned.group !== undefined && root.scrollY > 0
        x: 16
        y: root.pinned.shift !== undefined ? root.pinned.shift : 0
        width: root.width - 32
        height: root.model.headerHeight
        group: root.pinned.group !== undefined ? root.pinned.group : ""
        subtitle: root.pinned.subtitle !== undefined ? root.pinned.subtitle : ""
        groupIcon: root.pinned.icon !== undefined ? root.pinned.icon : ""
        unfolded: root.pinned.unfolded === true
    }
}
