import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// The scroll bar of the application's lists, attached to a view:
// `ScrollBar.vertical: ScrollBarWrapper {}`. Shown while the view moves or
// the pointer is over it. The view it is attached to also scrolls with the
// keys (`ScrollKeys`).
ScrollBar {
    id: bar
    readonly property ScrollKeys keys: ScrollKeys {
        view: bar.parent && bar.parent.contentY !== undefined ? bar.parent : null
    }
    policy: ScrollBar.AsNeeded
    minimumSize: 0.05
    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: Theme.alpha(Theme.onSurfaceVariant, parent.pressed ? 160 : 100)
        opacity: parent.active ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
    }
}
