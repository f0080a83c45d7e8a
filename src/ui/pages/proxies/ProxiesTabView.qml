import QtQuick
import QtQuick.Controls
import Quorvel.Controls
import Quorvel.Pages.Proxies

// The tab layout: a scrollable tab per group over pages that swipe between
// the groups, each page a grid of its group's cards in the view model's
// column count. While the tabs do not fit, a button over their right end
// opens the group list. Each page keeps its scroll position per profile and
// group.
Item {
    id: root
    property var model
    // The current group's grid: what the page's locate scrolls and whose
    // scrolling hides the floating button.
    readonly property Flickable grid: pages.currentItem ? pages.currentItem.item : null
    // The tab bar scrolls: its tabs and its insets of 16 are wider than it
    // (the right inset, wider while the button shows, does not count).
    readonly property bool tabsOverflow: tabList.contentWidth + 32 > tabList.width + 0.5

    // Scrolls the current grid to the selected card (offsets from the view
    // model, counted from the top of the padded content).
    function locate() {
        const g = root.grid
        if (!g)
            return
        const max = Math.max(0, g.contentHeight + g.topMargin + g.bottomMargin - g.height)
        const target = root.model.tabLocateOffset(max)
        if (target < 0)
            return
        scrollAnimation.target = g
        scrollAnimation.to = target - g.topMargin
        scrollAnimation.restart()
    }
    function openGroupList() {
        Sheets.showSheet(root, groupSheet, { properties: { model: root.model } })
    }

    // The view model owns the current group: the tab bar and the pages only
    // follow its index and report the user's choices to it (a tapped tab, a
    // settled swipe, the group list). Both containers also move on their
    // own (a tab checks itself when tapped; filling them from a Repeater
    // shifts their index), so an index of theirs that is not the view
    // model's is put back on the next turn. No binding runs both ways.
    function follow() {
        const index = root.model.currentIndex
        if (index < 0)
            return
        if (index < tabs.count && tabs.currentIndex !== index)
            tabs.currentIndex = index
        // A swipe in progress ends by reporting where it settled.
        if (index < pages.count && pages.currentIndex !== index && !pages.contentItem.moving)
            pages.currentIndex = index
        // The first page is shown in place; later changes slide.
        if (index < pages.count && pages.currentIndex === index)
            Qt.callLater(() => root.pagesSettled = true)
    }
    property bool pagesSettled: false
    function placePage() {
        if (!pages.contentItem.moving && pages.currentIndex >= 0)
            pages.contentItem.positionViewAtIndex(pages.currentIndex, ListView.Beginning)
        root.pagesSettled = true
    }
    // Scrolls the tab strip so `tab` lies clear of the faded edge and of the
    // group list button; by default the tab Tab has reached, else the
    // selected one (the strip changing size must not take the keyboard's
    // tab out of sight again).
    property Item keyTab: null
    function revealTab(tab) {
        tab = tab || (keyTab && keyTab.visualFocus ? keyTab : tabList.currentItem)
        if (!tab || tabList.width <= 0)
            return
        const begin = tabList.preferredHighlightBegin
        const end = tabList.preferredHighlightEnd
        const least = tabList.originX - tabList.leftMargin
        const most = Math.max(least, tabList.originX + tabList.contentWidth + tabList.rightMargin - tabList.width)
        let x = tabList.contentX
        x = Math.min(x, tab.x - begin)
        x = Math.max(x, tab.x + tab.width - end)
        tabList.contentX = Math.max(least, Math.min(most, x))
    }
    Connections {
        target: root.model
        function onCurrentIndexChanged() { root.follow() }
    }
    Component.onCompleted: follow()

    component GroupPage: GridView {
        id: grid
        // Inline components do not see the view's ids.
        property var host
        property string group
        // The pages beside the current one are made, ready for a swipe, but
        // out of sight: their cards are no Tab stops.
        property bool current: false
        // The kept position is restored before positions are kept again.
        property bool restored: false
        objectName: "proxyGrid"
        clip: true
        leftMargin: 12
        rightMargin: 12
        topMargin: 16
        bottomMargin: 96
        readonly property real usable: width - leftMargin - rightMargin
        cellWidth: Math.floor(usable / host.model.columns)
        cellHeight: host.model.cardHeight + 8
        model: host.model.cardsOf(group)
        ScrollBar.vertical: ScrollBarWrapper {}
        onContentYChanged: if (restored) host.model.keepScrollOffset(group, contentY + topMargin)
        // A method, not a closure: a page unloaded before the call (a quick
        // run across the groups) is then skipped rather than reached after
        // its context is gone.
        function restore() {
            contentY = host.model.scrollOffset(group) - topMargin
            restored = true
        }
        Component.onCompleted: Qt.callLater(grid.restore)
        delegate: Component {
            Item {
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
                    objectName: "proxyCard"
                    x: 4
                    width: parent.width - 8
                    height: grid.host.model.cardHeight
                    name: cell.name
                    proxyType: cell.type
                    desc: cell.desc
                    delayText: cell.delayText
                    tone: cell.tone
                    toneColor: grid.host.model.toneColor(cell.tone)
                    // Only a running card follows the beat.
                    beat: cell.tone === 1 ? grid.host.model.delayBeat : 0
                    selected: cell.selected
                    fixed: cell.fixed
                    cardType: grid.host.model.cardType
                    tapAction: () => grid.host.model.tapGroupCard(grid.group, cell.index)
                    focusPolicy: grid.current ? Qt.TabFocus : Qt.NoFocus
                    // A card Tab reaches below the fold is scrolled into sight.
                    onVisualFocusChanged: if (visualFocus) grid.positionViewAtIndex(cell.index, GridView.Contain)
                    onTestPressed: grid.host.model.testGroupCard(grid.group, cell.index)
                }
            }
        }
    }

    Item {
        id: tabRow
        anchors.left: parent.left
        anchors.right: parent.right
        height: tabs.implicitHeight

        TabBar {
            id: tabs
            objectName: "groupTabs"
            anchors.fill: parent
            onCurrentIndexChanged: if (currentIndex !== root.model.currentIndex) Qt.callLater(root.follow)
            onCountChanged: Qt.callLater(root.follow)
            background: Rectangle { color: Theme.surface }
            // The left edge fades out while tabs are scrolled past it; at
            // rest the first tab is drawn whole.
            layer.enabled: tabList.contentX > tabList.originX - tabList.leftMargin + 0.5
            layer.effect: AlphaMask { maskSource: fade }
            contentItem: ListView {
                id: tabList
                objectName: "groupTabList"
                model: tabs.contentModel
                currentIndex: tabs.currentIndex
                spacing: tabs.spacing
                orientation: ListView.Horizontal
                boundsBehavior: Flickable.StopAtBounds
                flickableDirection: Flickable.AutoFlickIfNeeded
                leftMargin: 16
                // Room for the group list button (and its cover) while it is
                // shown: the last tab ends where the button starts.
                rightMargin: root.tabsOverflow ? Math.max(32, listButton.width) : 16
                highlightMoveDuration: 250
                highlightResizeDuration: 0
                highlightFollowsCurrentItem: true
                highlightRangeMode: ListView.ApplyRange
                preferredHighlightBegin: 48
                // The button's width, not the right margin: the margin follows
                // the content width, which the range moves, and would feed back.
                preferredHighlightEnd: width - Math.max(48, listButton.width)
                // The view keeps the selected tab in its range only as the
                // selection moves; a strip that changes size (the window,
                // the tabs' first layout) brings it back into view itself.
                onWidthChanged: Qt.callLater(root.revealTab, null)
                onContentWidthChanged: Qt.callLater(root.revealTab, null)
                highlight: Item {
                    z: 2
                    Rectangle {
                        height: 2
                        width: parent.width
                        y: parent.height - height
                        color: Theme.primary
                    }
                }
            }
            Repeater {
                model: root.model.groupNames
                TabButton {
                    id: tabButton
                    ReturnKey.clicks: true
                    required property string modelData
                    required property int index
                    text: modelData
                    // The group's name as written: Material 2 tabs upper-case it.
                    font.capitalization: Font.MixedCase
                    width: implicitWidth
                    onClicked: root.model.selectGroup(index)
                    // Reached with Tab: in sight, wearing the ring (inside:
                    // the strip's fading layer cuts off what lies outside).
                    onVisualFocusChanged: {
                        if (!visualFocus)
                            return
                        root.keyTab = tabButton
                        root.revealTab(tabButton)
                    }
                    FocusRing { shown: tabButton.visualFocus; inside: true; radius: 4 }
                }
            }
        }
        Rectangle {
            id: fade
            anchors.fill: tabs
            visible: false
            layer.enabled: true
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: "transparent" }
                GradientStop { position: 0.1; color: "black" }
            }
        }
        Rectangle {
            // Under the button: labels scrolling beneath it stay out of sight.
            visible: listButton.visible
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: listButton.width
            color: Theme.surface
        }
        ToolButton {
            id: listButton
            objectName: "groupListButton"
            ReturnKey.clicks: true
            visible: root.tabsOverflow
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            contentItem: Icon { name: Frame.compact ? "expand_more" : "chevron_right" }
            onClicked: root.openGroupList()
            FocusRing { shown: listButton.visualFocus; inside: true; radius: height / 2 }
        }
    }
    Rectangle {
        anchors.top: tabRow.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.outlineVariant
    }

    SwipeView {
        id: pages
        objectName: "groupPages"
        anchors.top: tabRow.bottom
        anchors.topMargin: 1
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        // Not a Tab stop itself: it would hand the keyboard on to the
        // current page's loader, which shows nothing of it. Tab goes from
        // the tabs straight to the shown page's cards. (The view puts its
        // own focus policy back as it completes: not that, then.)
        activeFocusOnTab: false
        onCurrentIndexChanged: if (currentIndex !== root.model.currentIndex) Qt.callLater(root.follow)
        onCountChanged: Qt.callLater(root.follow)
        // A new width (the window, the rail coming or going) puts the
        // current page back in place at once, not by sliding across the
        // groups from where the old width left it.
        onWidthChanged: {
            root.pagesSettled = false
            Qt.callLater(root.placePage)
        }
        Repeater {
            model: root.model.groupNames
            Loader {
                id: pageLoader
                required property string modelData
                // The current page and its neighbours, ready for a swipe.
                active: SwipeView.isCurrentItem || SwipeView.isNextItem || SwipeView.isPreviousItem
                sourceComponent: Component {
                    GroupPage {
                        host: root
                        group: pageLoader.modelData
                        current: pageLoader.SwipeView.isCurrentItem
                    }
                }
            }
        }
    }
    // Moving to another group's page takes 300 ms; the page the view opens
    // on is shown at once.
    Binding {
        target: pages.contentItem
        property: "highlightMoveDuration"
        value: root.pagesSettled ? 300 : 0
    }
    // A swipe that settles on another page makes its group the current
    // one; one that springs back is put where the view model says.
    Connections {
        target: pages.contentItem
        function onMovementEnded() {
            if (pages.currentIndex !== root.model.currentIndex)
                root.model.selectGroup(pages.currentIndex)
            else
                root.follow()
        }
    }

    NumberAnimation {
        id: scrollAnimation
        property: "contentY"
        duration: 300
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.42, 0, 1, 1, 1, 1]
    }

    Component {
        id: groupSheet
        ProxyGroupSheet {}
    }
}
