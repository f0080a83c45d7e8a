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
    default property alias content: holder.data
    signal dismissFinished()

    // 0..1 of the run; the look at each point is ControlMath.dismissLook.
    property real progress: 0
    readonly property var look: ControlMath.dismissLook(effect, progress)
    readonly property real contentHeight: holder.childrenRect.height

    function start() {
        if (run.running || progress >= 1)
            return
        run.start()
    }
    onDismissedChanged: {
        if (dismissed) {
            start()
        } else {
            // Taken back before it was gone: the row stays as it was.
            run.stop()
            progress = 0
        }
    }
    Component.onCompleted: if (dismissed) start()

    NumberAnimation {
        id: run
        target: item
        property: "progress"
        from: 0
        to: 1
        duration: item.duration
        onFinished: if (item.dismissed) item.dismissFinished()
    }

    clip: progress > 0
    implicitWidth: holder.childrenRect.width
    implicitHeight: contentHeight * look.sizeFactor

    Item {
        id: holder
        width: item.width
        height: item.contentHeight
        x: item.width * item.look.offset
        y: -(item.contentHeight - item.height) / 2
        opacity: item.look.opacity
    }
}
