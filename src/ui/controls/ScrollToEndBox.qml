import QtQuick

// Keeps a list at its end: when `autoScrollToEnd` turns on, or the shown
// entries change while it is on (`count` changes, or the list calls
// `itemsChanged`), `view` is animated to its end after the next frame, in
// 200 ms easing out, unless it is there already. A list laid out newest
// first (`reversed`) has its end at the top.
QtObject {
    id: box
    property Flickable view
    property bool autoScrollToEnd: false
    property int count: 0
    property bool reversed: false
    property int duration: 200

    function endY() {
        if (reversed)
            return view.originY
        return Math.max(view.originY, view.originY + view.contentHeight - view.height)
    }
    function scrollToEnd() {
        if (!view || !autoScrollToEnd)
            return
        const end = endY()
        if (view.contentY === end && !animation.running)
            return
        animation.to = end
        animation.restart()
    }
    function itemsChanged() {
        if (autoScrollToEnd)
            Qt.callLater(scrollToEnd)
    }
    onAutoScrollToEndChanged: itemsChanged()
    onCountChanged: itemsChanged()

    property NumberAnimation animation: NumberAnimation {
        target: box.view
        property: "contentY"
        duration: box.duration
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
        // Rows laid out on the way may have moved the end a little (a list
        // estimates the rows it has not drawn): land on it.
        onFinished: {
            const view = box.view
            if (!view || !box.autoScrollToEnd)
                return
            if (box.reversed && view.positionViewAtBeginning)
                view.positionViewAtBeginning()
            else if (!box.reversed && view.positionViewAtEnd)
                view.positionViewAtEnd()
        }
    }
}
