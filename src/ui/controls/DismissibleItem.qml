import QtQuick
import Quorvel.Controls

// Wraps a row that leaves when `dismissed` turns on, over 400 ms: "normal"
// slides it one width to the right, fades it out over the first 0.6 of the
// run and collapses its height over 0.3..1.0; "resize" only collapses it,
// over 0.2..1.0. It collapses about its middle, so the rows around it close
// the gap from both sides. A row created already dismissed leaves at once; a
// second start while it runs is ignored. `dismissFinished` follows the run.
Item {
    id: item
    property bool dismissed: false
    property string effect: "normal"
    property int duration: 400
    // Not "content": a delegate's own properties hide the ids of the view
    // around it, and views name their columns so.
    default property alias rowContent: holder.data
    signal dismissFinished()

    // 0..1 of the run; the look at each point is ControlMath.dismissLook.
    property real dismissProgress: 0
    readonly property var dismissLook: ControlMath.dismissLook(effect, dismissProgress)
    readonly property real rowContentHeight: holder.childrenRect.height

    function startDismiss() {
        if (run.running || dismissProgress >= 1)
            return
        run.start()
    }
    onDismissedChanged: {
        if (dismissed) {
            startDismiss()
        } else {
            // Taken back before it was gone: the row stays as it was.
            run.stop()
            dismissProgress = 0
        }
    }
    Component.onCompleted: if (dismissed) startDismiss()

    NumberAnimation {
        id: run
        target: item
        property: "dismissProgress"
        from: 0
        to: 1
        duration: item.duration
        onFinished: if (item.dismissed) item.dismissFinished()
    }

    clip: dismissProgress > 0
    implicitWidth: holder.childrenRect.width
    implicitHeight: rowContentHeight * dismissLook.sizeFactor

    Item {
        id: holder
        width: item.width
        height: item.rowContentHeight
        x: item.width * item.dismissLook.offset
        y: -(item.rowContentHeight - item.height) / 2
        opacity: item.dismissLook.opacity
    }
}
