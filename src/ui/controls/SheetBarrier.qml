import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Quorvel.Controls

// What lies behind a sheet or a dialog: the page, blurred (a Gaussian blur of
// sigma 5, `sheetBlurFilter`), under the scrim. The page is captured and
// blurred once as the barrier appears, not on every frame: the page behind a
// modal barrier takes no input, and the sheet's own animation moves only the
// sheet. The blur is worked out beside the window's thread, a few frames
// after the barrier appears (at the first start, with the page still being
// built, a good part of a second); until it is in place the page lies under
// a plain veil of the window's colour, as blurred as a page can be, so a
// dialog never shows over the sharp page.
Item {
    id: barrier
    objectName: "sheetBarrier"
    property color scrim: "transparent"
    // 0..1: the blur fades in with the sheet.
    property real strength: 1
    // A press on the barrier dismisses what it lies behind.
    Accessible.role: Accessible.Button
    Accessible.name: qsTrId("dismiss")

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

    // The popup this barrier lies behind: a barrier above shares this one's
    // picture only while the popup is closing.
    property T.Popup popup: null
    property bool popupClosing: false
    // The popup drops its barrier to nothing the moment it begins to close,
    // and what it holds went out over the sharp page. A barrier that holds
    // stays whole until the popup has gone; its owner fades the scrim with
    // the popup (the blur is not animated on the way out).
    property bool holdsWhileClosing: false
    function holdWhileClosing() {
        if (holdsWhileClosing && popupClosing && popup && popup.visible && opacity !== 1)
            opacity = 1
    }
    onPopupClosingChanged: holdWhileClosing()
    onOpacityChanged: holdWhileClosing()
    Connections {
        target: barrier.popup
        function onAboutToHide() { barrier.popupClosing = true }
        function onAboutToShow() { barrier.popupClosing = false }
        // Gone from the window: the barriers still shown may hold it in
        // their pictures (or show the picture this one had).
        function onClosed() { barrier.tellOthersGone() }
    }
    // The layer the barrier was shown in, remembered: once its popup has
    // closed the barrier is out of the window, its own Overlay.overlay none.
    property Item shownIn: null
    function tellOthersGone() {
        const overlay = Overlay.overlay ? Overlay.overlay : shownIn
        if (!overlay)
            return
        for (let i = 0; i < overlay.children.length; ++i) {
            const other = overlay.children[i]
            if (other !== barrier && other.objectName === "sheetBarrier" && other.visible
                    && typeof other.takeAgain === "function")
                other.takeAgain()
        }
    }

    // A barrier over barriers of the same page whose popups are all closing
    // (a dialog opened as a sheet goes) shows the picture the lowest of them
    // has taken, which holds none of them: capturing and blurring the same
    // still page again costs a window's worth of drawing just as a popup
    // opens. It holds the picture itself, so it stays whole when the other
    // barrier goes. Under a popup that stays (a dialog over an open sheet) it
    // takes a picture of its own, the popup in it.
    property Item sharedFrom: null
    // What a barrier above may show: the window blurred, taken here or shown
    // from below.
    readonly property WindowSnapshot picture: snapshot
    // The drawing order of the overlay's children: by z, then as listed.
    function drawnBelow(overlay) {
        const children = []
        for (let i = 0; i < overlay.children.length; ++i)
            children.push({ item: overlay.children[i], index: i })
        children.sort((a, b) => a.item.z - b.item.z || a.index - b.index)
        const below = []
        for (const entry of children) {
            if (entry.item === barrier)
                return below
            below.push(entry.item)
        }
        return []
    }
    function pictureToShare() {
        const overlay = Overlay.overlay
        if (!overlay || !page)
            return null
        const below = drawnBelow(overlay)
        let shared = null
        for (let i = below.length - 1; i >= 0; --i) {
            const child = below[i]
            if (child.objectName !== "sheetBarrier" || !child.visible || child.page !== page)
                continue
            if (!child.popupClosing)
                break // a popup that stays: it belongs in the picture
            if (child.captured)
                shared = child
        }
        return shared
    }
    // Taken again each time the barrier is shown (the component may be
    // kept between openings of the same popup), one frame after it appears:
    // the sheet's own first frame costs enough, and the blur fades in from
    // nothing anyway. Captured: the blurred picture is in place.
    property bool captured: false
    // The picture is on the screen (or there is none to take): what the
    // sheet holds may now do costly work without sharing a frame with it.
    property bool settled: false
    // What lies behind may be shown: the picture is in place, there is none
    // to take, or it has been waited for `holdCap` long. A popup that holds
    // its entrance until then (a dialog) leaves the page as it was instead
    // of laying a flat veil over it: at the first start, the page still
    // being built, the veil stood a good part of a second between the sharp
    // page and its blur.
    readonly property bool ready: visible && (captured || settled || holdOver)
    property bool holdOver: false
    Timer {
        id: holdCap
        interval: 400
        onTriggered: barrier.holdOver = true
    }
    function capture() {
        if (Overlay.overlay)
            shownIn = Overlay.overlay
        sharedFrom = null
        retakeWhenCaptured = false
        holdOver = false
        holdCap.restart()
        captured = false
        waitingForPage = false
        settled = page === null
        if (settled)
            return
        if (!share())
            firstFrame.start()
    }
    function share() {
        const below = pictureToShare()
        if (!below || !snapshot.showPictureOf(below.picture))
            return false
        sharedFrom = below
        return true
    }
    FrameWait {
        id: firstFrame
        // A popup below may have begun to close meanwhile (the one that
        // opened this barrier's popup, in the same moment).
        onPassed: {
            if (barrier.captured || barrier.share())
                return
            // A page still moving (popped as the dialog opened) is pictured
            // once it has come to rest, not caught half way.
            if (Frame.pageMoving) {
                barrier.waitingForPage = true
                return
            }
            if (!snapshot.take())
                barrier.settled = true // nothing to show: nothing to wait for
        }
    }
    property bool waitingForPage: false
    Connections {
        target: barrier.waitingForPage ? Frame : null
        function onPageMovingChanged() {
            if (Frame.pageMoving)
                return
            barrier.waitingForPage = false
            if (barrier.visible && !barrier.captured)
                firstFrame.start()
        }
    }
    Connections {
        target: snapshot
        function onPictureReady() {
            barrier.captured = true
            if (barrier.retakeWhenCaptured) {
                barrier.retakeWhenCaptured = false
                barrier.takeAgain()
            }
        }
        function onPictureShown() { shownFrame.start() }
    }
    FrameWait {
        id: shownFrame
        onPassed: barrier.settled = true
    }
    // A page finished while the barrier is shown (the dashboard behind the
    // first start's disclaimer, built over the frames after the window
    // showed): the picture is taken again once the page is drawn, so the
    // backdrop holds it and not the empty room it had. The old picture
    // stays until the new one is in place.
    Connections {
        target: Frame
        function onPageBuilt() {
            if (barrier.visible && barrier.popup !== null)
                pageDrawn.start()
        }
    }
    FrameWait {
        id: pageDrawn
        onPassed: {
            if (barrier.visible && barrier.sharedFrom === null && barrier.page !== null)
                snapshot.take()
        }
    }
    // What lies behind changed while the barrier is shown: the theme (the
    // page is drawn in the new colours), or a popup below has gone (it was
    // in the picture, or the picture was the one its barrier took: the
    // update offer that opened over the sign-in dialog kept showing it and
    // the page as it was before the sign-in). The picture is taken again, of
    // its own, once the window is drawn without it; the old one stays until
    // then.
    // The window's size too: the page is laid out anew, and the old picture
    // would be stretched over the new size.
    Connections {
        target: Theme
        function onChanged() { barrier.takeAgain() }
    }
    onWidthChanged: takeAgain()
    onHeightChanged: takeAgain()
    function takeAgain() {
        if (!visible || popup === null || page === null)
            return
        if (captured || sharedFrom !== null)
            takenAgain.start()
        else
            retakeWhenCaptured = true
    }
    // A change behind while the first picture is still being made (a sheet
    // that opened with a dialog closing before the dialog's picture came):
    // that picture may hold what has changed, so it is taken again once in.
    property bool retakeWhenCaptured: false
    // What changes behind the barrier may take a while to come to rest: the
    // theme's colours move over 200 ms (the window's background and the
    // rail), a page laid out anew or changed by what closed (the account
    // card after a sign-in) animates. The picture is taken once the window
    // has drawn no frame for a moment, not in the middle of that (the rail
    // kept its old theme, caught two frames into its change), and at the
    // latest after `stillCap`, should something on the page never rest (a
    // busy indicator).
    FrameWait {
        id: takenAgain
        onPassed: {
            if (!barrier.visible || barrier.page === null || barrier.popupClosing)
                return
            stillness.restart()
            stillCap.restart()
        }
    }
    Connections {
        target: stillness.running ? barrier.Window.window : null
        function onFrameSwapped() { stillness.restart() }
        function onAfterAnimating() { stillness.restart() }
    }
    Timer {
        id: stillness
        interval: 80
        onTriggered: barrier.retake()
    }
    Timer {
        id: stillCap
        interval: 600
        onTriggered: barrier.retake()
    }
    function retake() {
        stillness.stop()
        stillCap.stop()
        if (!visible || page === null || popupClosing)
            return
        sharedFrom = null
        snapshot.take()
    }
    Component.onCompleted: capture()
    onVisibleChanged: if (visible) capture(); else holdCap.stop()

    // Until the picture is in place: what the blur of a page tends to, its
    // background colour, at the picture's strength. One flat rectangle, so
    // the frame the barrier appears in costs nothing more.
    Rectangle {
        objectName: "sheetBarrierVeil"
        anchors.fill: parent
        visible: !barrier.captured && barrier.page !== null && barrier.strength > 0
        color: barrier.Window.window ? barrier.Window.window.color : Theme.surface
        opacity: barrier.strength
    }
    // The window as drawn, without this popup and those above it: the page
    // and any sheet open below, blurred.
    WindowSnapshot {
        id: snapshot
        objectName: "sheetBarrierSnapshot"
        anchors.fill: parent
        without: barrier.Overlay.overlay
        // The blur works at half the pixels: it removes the finer detail.
        resolution: 0.5
        blurSigma: 5
        visible: barrier.captured && barrier.page !== null && barrier.strength > 0
        // Never quite 1: at full opacity the scene graph draws a picture with
        // an opaque material instead, a program of its own that a software
        // renderer compiles in the middle of the sheet's animation.
        opacity: Math.min(barrier.strength, 0.998)
    }
    Rectangle {
        anchors.fill: parent
        color: barrier.scrim
    }
}
