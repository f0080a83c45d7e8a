import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls

// The page frame: an app bar 56 high (title, the page's actions, the search
// field in search mode, a progress line while loading), the keyword chips,
// the body, and a floating action button that hides while the body scrolls
// towards its end. While searching, back leaves search mode first.
Page {
    id: scaffold
    objectName: "commonScaffold"
    property bool isLoading: false
    default property alias body: bodyArea.data
    property alias actions: actionRow.data
    // Items right beside the title (the actions keep the bar's end).
    property alias titleTrailing: titleTrailingRow.data
    property Component floatingActionButton: null
    // The search configuration; none: no search.
    property SearchState searchState: null
    // A leading back button whose press emits `backRequested` (the page
    // leaves by itself). A page pushed over another, on a stack or in a sheet
    // as a page, gets its back button anyway, which pops it (`popPage`).
    property bool showBack: false
    readonly property Item sheetScope: Frame.nearestScope(scaffold.parent, "sheet")
    readonly property bool pushed: sheetScope !== null && sheetScope.sheetType === Frame.Page
                                   && sheetScope.canClose
    // The first page of a side sheet: a close button in the back button's
    // place leaves the sheet (`popPage`).
    readonly property bool sideSheetFirst: sheetScope !== null && sheetScope.sheetType === Frame.SideSheet
                                           && sheetScope.canClose
    // The list whose scrolling hides and shows the floating button.
    property Flickable scrollTarget: null
    property bool fabVisible: true
    // Room a list keeps below its last row so that, scrolled to its end,
    // the floating action button covers none of it (0 without a button).
    readonly property real fabRoom: fabLoader.item ? fabLoader.item.height + 2 * fabLoader.anchors.margins : 0
    readonly property bool searching: searchState !== null && searchState.searching
    readonly property alias keywords: keywordModel
    signal backRequested()
    // After each change of the keyword list, with the whole list.
    signal keywordsUpdate(var keywords)

    // Room at the bar's end for the "PRE" ribbon while the bar reaches the
    // window's top-right corner. The bar's place in the window changes
    // without a change of its own geometry (a page first laid out where a
    // stack or a rail is still moving it), so with the ribbon it is
    // measured again after every frame's animations, not only when a width
    // changes.
    property real bannerInset: 0
    function measureBannerInset() {
        const inset = visible ? ShellConstants.bannerInsetAt(scaffold, width, Window.width) : 0
        if (inset !== bannerInset)
            bannerInset = inset
    }
    onVisibleChanged: measureBannerInset()
    onWidthChanged: measureBannerInset()
    Connections {
        target: ShellConstants.bannerInset > 0 ? scaffold.Window.window : null
        function onAfterAnimating() { scaffold.measureBannerInset() }
    }

    function addKeyword(keyword) { keywordModel.add(keyword) }
    function clearSearch() { searchField.clear(); if (searchState) searchState.clear() }
    function exitSearch() { searchField.clear(); if (searchState) searchState.exit() }
    // Leaves a pushed page unless a guard inside keeps it; false when it
    // stays (not pushed, or kept).
    function popPage() {
        if (!(pushed || sideSheetFirst) || !Frame.mayPop(scaffold))
            return false
        sheetScope.close(undefined)
        return true
    }

    background: Rectangle { color: Theme.surface }

    KeywordListModel {
        id: keywordModel
        onKeywordsUpdated: keywords => scaffold.keywordsUpdate(keywords)
    }

    // The floating button follows the user's moves of the body: hidden while
    // it moves towards its end, shown when it moves back. Only a real move
    // within the body's extent counts (a wheel turn over a body too short to
    // scroll, or a pull past either end, moves nothing), and a body that
    // cannot scroll at all always shows the button: nothing could bring it
    // back there.
    property real scrollTop: 0
    function scrollRange(view) {
        const top = view.originY - view.topMargin
        return { top: top, end: Math.max(top, view.originY + view.contentHeight + view.bottomMargin - view.height) }
    }
    function clampedScroll(view) {
        const range = scrollRange(view)
        return Math.min(Math.max(view.contentY, range.top), range.end)
    }
    function followScrollRange() {
        const view = scaffold.scrollTarget
        if (!view)
            return
        const range = scrollRange(view)
        if (range.end <= range.top)
            scaffold.fabVisible = true
        scaffold.scrollTop = clampedScroll(view)
    }
    onScrollTargetChanged: followScrollRange()
    Connections {
        target: scaffold.scrollTarget
        function onContentYChanged() {
            const view = scaffold.scrollTarget
            const y = scaffold.clampedScroll(view)
            const delta = y - scaffold.scrollTop
            scaffold.scrollTop = y
            if (!view.moving && !view.dragging)
                return
            if (delta > 0)
                scaffold.fabVisible = false
            else if (delta < 0)
                scaffold.fabVisible = true
        }
        function onContentHeightChanged() { scaffold.followScrollRange() }
        function onHeightChanged() { scaffold.followScrollRange() }
        function onOriginYChanged() { scaffold.followScrollRange() }
    }

    // Back in search mode leaves it and keeps the page; the block keeps the
    // window's back (a top-level page has nothing to pop) from leaving the
    // program instead, while this page is the one shown.
    PopGuard {
        objectName: "searchPopGuard"
        active: scaffold.searching
        handler: function () { return scaffold.searchState.back() }
    }
    BackBlock {
        objectName: "searchBackBlock"
        active: scaffold.searching && scaffold.visible
    }

    header: ToolBar {
        implicitHeight: 56
        // Search mode has a bar of its own: the neutral grey 900 in a dark
        // theme, white in a light one.
        Material.background: scaffold.searching ? (Theme.dark ? "#212121" : "#FFFFFF") : Theme.surface
        Material.foreground: Theme.onSurface
        Material.elevation: 0
        // The wheel over the bar scrolls the page's list.
        HeaderWheel { anchors.fill: parent; view: scaffold.scrollTarget; within: scaffold.contentItem }

        RowLayout {
            objectName: "scaffoldBar"
            anchors.fill: parent
            anchors.rightMargin: 8 + scaffold.bannerInset
            spacing: 0

            ToolButton {
                objectName: "scaffoldBack"
                ReturnKey.clicks: true
                visible: scaffold.searching || scaffold.showBack || scaffold.pushed || scaffold.sideSheetFirst
                contentItem: Icon {
                    name: scaffold.searching || scaffold.showBack || scaffold.pushed ? "arrow_back" : "close"
                    color: Theme.onSurface
                    transform: Scale { origin.x: 12; xScale: scaffold.mirrored ? -1 : 1 }
                }
                onClicked: {
                    if (scaffold.searching)
                        scaffold.exitSearch()
                    else if (scaffold.showBack)
                        scaffold.backRequested()
                    else
                        scaffold.popPage()
                }
            }
            BarTitle {
                objectName: "scaffoldTitle"
                visible: !scaffold.searching
                text: scaffold.title
                leftPadding: scaffold.showBack || scaffold.pushed || scaffold.sideSheetFirst ? 4 : 16
                // Clear of what follows it.
                rightPadding: 8
                // In a side sheet (a page pushed inside one too): one line
                // at the page bar's size, as every side sheet's title.
                mayWrap: !(scaffold.sheetScope && scaffold.sheetScope.inSideSheet)
                Layout.fillWidth: true
                // Items right beside it: as wide as its one line at the full
                // size, where the bar has room (not its implicit width, which
                // is the wrapped text's and would keep it wrapped).
                Layout.preferredWidth: titleTrailingRow.visible ? oneLineWidth : -1
                Layout.maximumWidth: titleTrailingRow.visible ? oneLineWidth : Number.POSITIVE_INFINITY
            }
            Row {
                id: titleTrailingRow
                objectName: "scaffoldTitleTrailing"
                visible: !scaffold.searching && children.length > 0
                Layout.alignment: Qt.AlignVCenter
            }
            Item { visible: titleTrailingRow.visible; Layout.fillWidth: true }
            TextField {
                id: searchField
                objectName: "scaffoldSearchField"
                visible: scaffold.searching
                placeholderText: qsTrId("search")
                maximumLength: 128
                Layout.fillWidth: true
                onVisibleChanged: if (visible) forceActiveFocus()
                onTextEdited: scaffold.searchState.setText(text)
                // The search's text is the state's: a page that empties or
                // leaves the search from C++ empties the field too.
                Connections {
                    target: scaffold.searchState
                    function onQueryChanged() {
                        if (searchField.text !== scaffold.searchState.query)
                            searchField.text = scaffold.searchState.query
                    }
                }
            }
            ToolButton {
                objectName: "scaffoldSearchClose"
                ReturnKey.clicks: true
                visible: scaffold.searching
                contentItem: Icon { name: "close"; color: Theme.onSurfaceVariant }
                onClicked: {
                    if (searchField.text.length > 0)
                        scaffold.clearSearch()
                    else
                        scaffold.exitSearch()
                }
            }
            ToolButton {
                objectName: "scaffoldSearchButton"
                ReturnKey.clicks: true
                visible: !scaffold.searching && scaffold.searchState !== null && scaffold.searchState.autoAddSearch
                contentItem: Icon { name: "search"; color: Theme.onSurfaceVariant }
                onClicked: scaffold.searchState.enter()
            }
            RowLayout {
                id: actionRow
                visible: !scaffold.searching
                spacing: 4
            }
        }

        ProgressBar {
            objectName: "scaffoldLoading"
            visible: scaffold.isLoading
            indeterminate: true
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Flow {
            objectName: "scaffoldKeywords"
            visible: keywordModel.count > 0
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 8
            Repeater {
                model: keywordModel
                delegate: CommonChip {
                    required property string keyword
                    required property int index
                    objectName: "keywordChip" + index
                    type: "delete"
                    label: keyword
                    onDeleted: keywordModel.removeAt(index)
                }
            }
        }

        Item {
            id: bodyArea
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }

    // Buttons that animate their own hiding read `fabVisible` through a
    // FabVisibilityBuilder instead of being hidden at once.
    FabVisibilityScope {
        anchors.fill: parent
        fabVisible: scaffold.fabVisible
        Loader {
            id: fabLoader
            objectName: "scaffoldFab"
            active: scaffold.floatingActionButton !== null
            visible: scaffold.fabVisible
            sourceComponent: scaffold.floatingActionButton
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 16
        }
    }
}
