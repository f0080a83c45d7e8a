import QtQuick

// Says `passed` once the frame that shows what exists now is on the screen,
// so that costly work lands in a frame of its own. The next frame swapped
// may have been drawn before (the renderer runs beside this thread): it
// waits for two, and asks for them (a still window draws none by itself).
// A window not shown draws no frames: it passes at once.
// It passes from the event loop, never inside the swap's signal: a grab of
// the window (a backdrop's picture, a screenshot) draws a frame and says it
// swapped, and work that grabs the window in turn from there would take the
// grab's picture away (Qt's render loop keeps one grabbed picture, the
// outer grab then answers none).
Item {
    id: wait
    visible: false
    signal passed()
    property int swapsLeft: 0
    function start() {
        const window = wait.Window.window
        if (!window || !window.visible) {
            swapsLeft = 0
            passed()
            return
        }
        swapsLeft = 2
        window.update()
    }
    Connections {
        target: wait.swapsLeft > 0 ? wait.Window.window : null
        function onFrameSwapped() {
            if (wait.swapsLeft <= 0)
                return // delivered after the wait was over
            if (--wait.swapsLeft === 0)
                afterSwap.start()
            else
                wait.Window.window.update()
        }
    }
    Timer {
        id: afterSwap
        interval: 0
        onTriggered: wait.passed()
    }
}
