import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel.Controls

// Draws a sheet's backdrop once, almost transparent, while the window is new
// and still, with a long text and a shape in a layer: the renderer then has
// ready what they need. A software renderer compiles a program for each the
// first time it draws one, a few hundred milliseconds in all, which the
// first sheet or page a user opens would otherwise stall on.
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
            readonly property bool settled: barrier.captured && barrier.settled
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
            // A raised button drawn over a page as it fades in (the profile
            // editor's Save): its shadow's layer, whose sides are no power
            // of two, drawn translucent inside a page's clip.
            Item {
                clip: true
                opacity: 0.01
                width: 160
                height: 60
                RoundButton {
                    objectName: "layerWarmupButton"
                    width: 124.5
                    radius: Theme.fabRadius
                    Material.background: Theme.primaryContainer
                    // Enabled, or it has no shadow; but out of reach of
                    // the pointer, the keyboard and the screen reader.
                    containmentMask: Item {}
                    focusPolicy: Qt.NoFocus
                    hoverEnabled: false
                    Accessible.ignored: true
                }
            }
        }
    }
    // Gone once the blurred picture is on the screen: after the handlers
    // that told so have returned, as they belong to what goes.
    Connections {
        target: drawing.item
        function onSettledChanged() {
            if (drawing.item.settled)
                Qt.callLater(warmup.finish)
        }
    }
    function finish() {
        drawing.active = false
        warmup.done = true
    }
}
