import QtQuick

// Wraps a row that leaves when `dismissed` turns on: it slides away
// ("normal") or shrinks to nothing ("resize"), then emits `dismissFinished`.
Item {
    id: item
    property bool dismissed: false
    property string effect: "normal"
    property int duration: 300
    default property alias content: holder.data
    signal dismissFinished()

    property real progress: dismissed ? 1 : 0
    Behavior on progress {
        NumberAnimation {
            duration: item.duration
            easing.type: Easing.InOutCubic
            onRunningChanged: if (!running && item.dismissed) item.dismissFinished()
        }
    }
    clip: true
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height * (effect === "resize" ? 1 - progress : 1)

    Item {
        id: holder
        width: item.width
        height: item.effect === "resize" ? holder.childrenRect.height : item.height
        x: item.effect === "normal" ? item.width * item.progress : 0
        opacity: 1 - item.progress
    }
}
