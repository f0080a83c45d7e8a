import QtQuick
import Quorvel.Controls

// The room a page frame in a sheet or dialog keeps above its content while
// the notice card would cover it there (`ShellConstants.noticeRoomAt`): in a
// window too narrow for the card beside a sheet, the sheet's first rows start
// below the card instead of under it, and move back up once it has gone.
Item {
    id: watch
    // The frame whose content keeps the room, and where in it (its own
    // coordinates) the content starts.
    required property Item page
    property real contentTop: 0
    // What the card reaches below `contentTop`, followed over 150 ms.
    readonly property alias room: eased.value
    property real wanted: 0

    function measure() {
        const room = ShellConstants.noticeRoomAt(page, contentTop)
        if (room !== wanted)
            wanted = room
    }
    onContentTopChanged: measure()
    Component.onCompleted: measure()
    Connections {
        target: ShellConstants
        function onNoticeAreaChanged() { watch.measure() }
    }
    Connections {
        target: watch.page
        function onWidthChanged() { watch.measure() }
        function onHeightChanged() { watch.measure() }
        function onVisibleChanged() { watch.measure() }
    }
    // A sheet sliding in or a page pushed moves the frame without a change
    // of its own geometry: while a card is up it is measured again after
    // every frame's animations (a card stays a few seconds).
    Connections {
        target: ShellConstants.noticeArea.width > 0 ? watch.Window.window : null
        function onAfterAnimating() { watch.measure() }
    }

    QtObject {
        id: eased
        property real value: watch.wanted
        Behavior on value { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
    }
}
