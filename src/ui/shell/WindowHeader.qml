import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Shell

// The title strip over the free band at the top of a narrow window: drag it
// to move the window, double-click it to maximise or restore.
Item {
    id: strip
    objectName: "titleStrip"
    required property WindowChrome chrome
    visible: chrome.stripShown
    height: chrome.stripHeight

    Label {
        anchors.centerIn: parent
        visible: strip.chrome.stripShowsName
        text: "Quorvel"
        color: Theme.onSurfaceVariant
        font.pixelSize: Theme.titleSmall
    }
    TapHandler {
        onDoubleTapped: strip.chrome.toggleMaximize()
    }
    DragHandler {
        target: null
        onActiveChanged: if (active) strip.chrome.startDrag()
    }
}
