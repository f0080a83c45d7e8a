import QtQuick

// Keeps a list at its end: when `autoScrollToEnd` turns on, or `count` (the
// number of shown entries) changes while it is on, `view` is animated to its
// end.
QtObject {
    id: box
    property Flickable view
    property bool autoScrollToEnd: false
    property int count: 0
    property int duration: 200

    function scrollToEnd() {
        if (!view)
            return
        const end = Math.max(view.originY, view.originY + view.contentHeight - view.height)
        animation.to = end
        animation.restart()
    }
    onAutoScrollToEndChanged: if (autoScrollToEnd) Qt.callLater(scrollToEnd)
    onCountChanged: if (autoScrollToEnd) Qt.callLater(scrollToEnd)

    property NumberAnimation animation: NumberAnimation {
        target: box.view
        property: "contentY"
        duration: box.duration
        easing.type: Easing.OutCubic
    }
}
