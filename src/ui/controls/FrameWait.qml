import QtQuick

// Says `passed` once the frame that shows what exists now is on the screen,
// so that costly work lands in a frame of its own. The next frame swapped
// may have been drawn before (the renderer runs beside this thread): it
// waits for two, and asks for them (a still window draws none by itself).
// A window not shown draws no frames: it passes at once.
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
                wait.passed()
            else
                wait.Window.window.update()
        }
    }
}
