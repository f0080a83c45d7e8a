import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Connections
import Quorvel.Pages.Requests

// The request history, newest at the top, following new requests while
// the user stays at the top.
CommonScaffold {
    id: page
    objectName: "requestsPage"
    title: qsTrId("requests")
    searchState: SearchState {
        autoAddSearch: true
        onSearch: text => vm.search(text)
    }
    onKeywordsUpdate: keywords => vm.setKeywords(keywords)
    scrollTarget: list
    floatingActionButton: Component {
        AutoScrollButton {
            on: vm.autoScrollToEnd
            onToggled: vm.toggleAutoScroll()
        }
    }

    RequestsViewModel {
        id: vm
    }

    // The newest request is the first row: following means going to the top.
    ScrollToEndBox {
        id: follow
        objectName: "followBox"
        view: list
        reversed: true
        autoScrollToEnd: vm.autoScrollToEnd
        count: vm.model.count
    }
    Connections {
        target: vm.model
        function onRowsInserted() { follow.itemsChanged() }
        function onModelReset() { follow.itemsChanged() }
    }

    NullStatus {
        kind: "connection"
        anchors.fill: parent
        visible: vm.model.count === 0
        label: Msg.args(qsTrId("nullTip"), [qsTrId("requests")])
    }

    ListView {
        id: list
        objectName: "requestsList"
        anchors.fill: parent
        visible: vm.model.count > 0
        model: vm.model
        clip: true
        reuseItems: true
        // No current row: the list would hand its current row the focus
        // whenever rows arrive or leave above it, taking it from the chip
        // the keyboard is on.
        currentIndex: -1
        bottomMargin: page.fabRoom
        ScrollBar.vertical: ScrollBarWrapper {}
        // A scroll by hand stops following.
        onMovementStarted: vm.autoScrollToEnd = false
        delegate: TrackerInfoItem {
            listModel: vm.model
            detailTitle: Msg.args(qsTrId("details"), [qsTrId("request")])
            onKeyword: text => page.addKeyword(text)
            // Scrolled by the keyboard: as by hand, it stops following.
            onRevealed: vm.autoScrollToEnd = false
        }
    }
}
