import QtQuick
import QtQuick.Controls
import Quorvel.Controls
import Quorvel.Pages.Proxies

// The tab layout: one scrollable tab per group, the current group's cards in
// a grid of the view model's column count.
Item {
    id: root
    property var model
    readonly property alias grid: grid

    // Scrolls the grid to the selected card (offsets from the view model).
    function locate() {
        // Offsets count from the top of the padded content.
        const max = Math.max(0, grid.contentHeight + grid.topMargin + grid.bottomMargin - grid.height)
        const target = root.model.tabLocateOffset(max)
        if (target < 0)
            return
        scrollAnimation.to = target - grid.topMargin
        scrollAnimation.restart()
    }

    TabBar {
        id: tabs
        objectName: "groupTabs"
        anchors.left: parent.left
        anchors.right: parent.right
        currentIndex: root.model.currentIndex
        background: Rectangle { color: Theme.surface }
        Repeater {
            model: root.model.groupNames
            TabButton {
                required property string modelData
                required property int index
                text: modelData
                width: implicitWidth
                onClicked: root.model.selectGroup(index)
            }
        }
    }
    Rectangle {
        anchors.top: tabs.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.outlineVariant
    }

    GridView {
        id: grid
        objectName: "proxyGrid"
        anchors.top: tabs.bottom
        anchors.topMargin: 1
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        leftMargin: 12
        rightMargin: 12
        topMargin: 16
        bottomMargin: 96
        readonly property real usable: width - leftMargin - rightMargin
        cellWidth: Math.floor(usable / root.model.columns)
        cellHeight: root.model.cardHeight + 8
        model: root.model.cards
        ScrollBar.vertical: ScrollBarWrapper {}
        delegate: Item {
            id: cell
            required property int index
            required property string name
            required property string type
            required property string desc
            required property string delayText
            required property int tone
            required property bool selected
            required property bool fixed
            width: grid.cellWidth
            height: grid.cellHeight
            ProxyCard {
                x: 4
                width: parent.width - 8
                height: root.model.cardHeight
                name: cell.name
                proxyType: cell.type
                desc: cell.desc
                delayText: cell.delayText
                tone: cell.tone
                toneColor: root.model.toneColor(cell.tone)
                selected: cell.selected
                fixed: cell.fixed
                cardType: root.model.cardType
                tapAction: () => root.model.tapCard(cell.index)
                onTestPressed: root.model.testCard(cell.index)
            }
        }
        NumberAnimation {
            id: scrollAnimation
            target: grid
            property: "contentY"
            duration: 300
            easing.type: Easing.Bezier
            easing.bezierCurve: [0.42, 0, 1, 1, 1, 1]
        }
    }
}
