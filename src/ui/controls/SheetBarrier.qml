import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// What lies behind a sheet or a dialog: the page, blurred (a Gaussian blur of
// sigma 5, `sheetBlurFilter`), under the scrim. The page is captured and
// blurred once as the barrier appears, not on every frame: the page behind a
// modal barrier takes no input, and the sheet's own animation moves only the
// sheet.
Item {
    id: barrier
    objectName: "sheetBarrier"
    property color scrim: "transparent"
    // 0..1: the blur fades in with the sheet.
    property real strength: 1

    // The window's content beside the overlay that holds the popups: the
    // page. Capturing the overlay itself would capture this barrier.
    readonly property Item page: {
        const overlay = Overlay.overlay
        const content = overlay ? overlay.parent : null
        if (!content)
            return null
        for (let i = 0; i < content.children.length; ++i) {
            const child = content.children[i]
            if (child !== overlay && child.visible)
                return child
        }
        return null
    }

    // Taken again each time the barrier is shown (the component may be
    // kept between openings of the same popup).
    function capture() {
        if (page)
            snapshot.scheduleUpdate()
    }
    Component.onCompleted: capture()
    onVisibleChanged: if (visible) capture()

    ShaderEffectSource {
        id: snapshot
        objectName: "sheetBarrierSnapshot"
        anchors.fill: parent
        visible: false
        live: false
        recursive: false
        sourceItem: barrier.page
        sourceRect: barrier.page ? Qt.rect(0, 0, barrier.width, barrier.height) : Qt.rect(0, 0, 0, 0)
    }
    Blur {
        objectName: "sheetBlur"
        anchors.fill: parent
        visible: barrier.page !== null && barrier.strength > 0
        opacity: barrier.strength
        source: snapshot
        cached: true
    }
    Rectangle {
        anchors.fill: parent
        color: barrier.scrim
    }
}
