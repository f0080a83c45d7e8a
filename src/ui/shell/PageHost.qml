import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel.Controls

// One page per destination, the current one shown. A page is built on its
// first visit, never before: pages the user has not opened cost no start-up
// time, memory or core requests. Pages that keep their state then stay
// loaded while others are shown; each page has a stack of its own so that
// what it pushes stays beside the rail.
StackLayout {
    id: host
    required property var shell
    currentIndex: shell.currentIndex
    clip: slide.running

    // With page animation on, the compact layout slides the new page in
    // from the side it lies on (300 ms, easing out) as a pager would; the
    // wide layout always jumps, and so does a change of the destinations.
    property int shownIndex: currentIndex
    onCurrentIndexChanged: {
        const page = pageRepeater.itemAt(currentIndex)
        if (page && shell.animateToPage && shell.compact && !shell.ignoreAnimation && shownIndex !== currentIndex) {
            slide.target = page
            slide.from = (currentIndex > shownIndex ? 1 : -1) * host.width
            slide.restart()
        } else {
            slide.complete()
        }
        shownIndex = currentIndex
    }
    NumberAnimation {
        id: slide
        objectName: "pageSlide"
        property: "slideOffset"
        to: 0
        duration: 300
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
        onRunningChanged: Frame.setPageMoving(slide, running)
    }

    // The current page has been built and is drawn (start-up shows the
    // window only then, so its first frame holds the page).
    readonly property bool currentBuilt: {
        const page = pageRepeater.count > currentIndex ? pageRepeater.itemAt(currentIndex) : null
        return !!page && page.built
    }

    // Pops the current page's own stack (unless a guard on the top page
    // keeps it); false when it had nothing to pop.
    function popCurrent() {
        const page = pageRepeater.itemAt(currentIndex)
        if (page && page.depth > 1) {
            if (Frame.mayPop(page.currentItem))
                page.pop()
            return true
        }
        return false
    }

    // The shown page's guards take a back it holds (search mode leaves).
    function askCurrent() {
        const page = pageRepeater.itemAt(currentIndex)
        if (page && page.currentItem)
            Frame.mayPop(page.currentItem)
    }

    // Choosing the shown page's destination again leaves what the page
    // pushed, as far as its guards let it.
    function popToFirst() {
        const page = pageRepeater.itemAt(currentIndex)
        while (page && page.depth > 1 && Frame.mayPop(page.currentItem)) {
            const depth = page.depth
            page.pop()
            if (page.depth === depth)
                break
        }
    }
    Connections {
        target: host.shell
        function onPageReselected() { host.popToFirst() }
    }

    Repeater {
        id: pageRepeater
        model: host.shell.navigationItems

        PageStack {
            id: stack
            required property string label
            required property bool keep
            required property int index
            readonly property bool current: StackLayout.isCurrentItem
            // Set once the page was shown; a kept page stays built from then on.
            property bool visited: current
            onCurrentChanged: if (current) visited = true
            property bool built: false
            property real slideOffset: 0
            transform: Translate { x: stack.slideOffset }
            objectName: "page_" + label

            initialItem: Loader {
                active: stack.current || (stack.keep && stack.visited)
                // Built over the next frames: a page opened later does not
                // hold up the frame of the switch. At start-up the window is
                // shown once the first page is built (`currentBuilt`).
                asynchronous: true
                // Drawn once it is whole: while it is being built it has only
                // what it has so far, and the loader gives it the host's size
                // only once it is complete.
                visible: status === Loader.Ready
                onStatusChanged: stack.built = status === Loader.Ready
                source: host.shell.pageUrl(stack.label)
                onLoaded: {
                    if (item && item.hasOwnProperty("pageLabel"))
                        item.pageLabel = stack.label
                    Frame.notePageBuilt()
                }
            }
        }
    }
}
