import QtQuick
import QtQuick.Controls

// Draws a sheet's backdrop once, almost transparent, while the window is new
// and still: the renderer then has ready what capturing and blurring the
// page needs. With a software renderer that preparation takes a few hundred
// milliseconds, which the first sheet a user opens would otherwise stall on.
Item {
    id: warmup
    objectName: "layerWarmup"
    // The backdrop was taken and drawn, and is gone again.
    property bool done: false

    Timer {
        interval: 1500
        running: !warmup.done && warmup.Window.window !== null && warmup.Window.window.visible
        onTriggered: drawing.active = true
    }
    Loader {
        id: drawing
        objectName: "layerWarmupDrawing"
        // Beside the page, as the sheets' barriers are: a barrier in the
        // page would capture itself.
        parent: warmup.Overlay.overlay
        anchors.fill: parent
        active: false
        sourceComponent: Item {
            readonly property bool captured: barrier.captured
            SheetBarrier {
                id: barrier
                anchors.fill: parent
                strength: 0.01
            }
            // A text too long to be drawn with others in one batch (an
            // editor's page of text is) is drawn by a program of its own.
            Text {
                opacity: 0.01
                width: 8
                clip: true
                text: "0123456789".repeat(40)
            }
            // Grouped list rows round only their group's outer corners: a
            // shape drawn into a layer of its own, and that layer drawn.
            RoundedBox {
                opacity: 0.01
                width: 40
                height: 40
                topRadius: 12
                fillColor: "#808080"
            }
        }
    }
    // Once the picture is taken it is blurred and drawn in the next frame:
    // gone once that frame is on the screen.
    Connections {
        target: drawing.item
        function onCapturedChanged() {
            if (drawing.item.captured)
                drawn.start()
        }
    }
    FrameWait {
        id: drawn
        onPassed: {
            drawing.active = false
            warmup.done = true
        }
    }
}
