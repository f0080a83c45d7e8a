import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel.Controls

// One page per destination, the current one shown. Pages that keep their
// state stay loaded while others are shown; each page has a stack of its
// own so that what it pushes stays beside the rail.
StackLayout {
    id: host
    required property var shell
    currentIndex: shell.currentIndex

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

    Repeater {
        id: pageRepeater
        model: host.shell.navigationItems

        StackView {
            id: stack
            required property string label
            required property bool keep
            required property int index
            readonly property bool current: StackLayout.isCurrentItem
            objectName: "page_" + label

            initialItem: Loader {
                active: stack.keep || stack.current
                source: host.shell.pageUrl(stack.label)
                onLoaded: if (item && item.hasOwnProperty("pageLabel")) item.pageLabel = stack.label
            }
        }
    }
}
