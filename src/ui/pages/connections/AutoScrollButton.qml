import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Connections

// The floating button of the history pages: follows the newest entry while
// `on`, cross-fading between its two glyphs.
RoundButton {
    id: button
    objectName: "autoScrollButton"
    ReturnKey.clicks: true
    property bool on: true
    signal toggled()

    implicitWidth: 56
    implicitHeight: 56
    radius: Theme.fabRadius
    // Reached with Tab: the ring, as on every other button.
    FocusRing { shown: parent.visualFocus; radius: parent.radius }
    Material.background: Theme.primaryContainer
    Material.elevation: 3
    onClicked: toggled()
    contentItem: FadeThroughSwitch {
        showSecond: !button.on
        first: Component { Icon { name: "block"; color: Theme.onPrimaryContainer } }
        second: Component { Icon { name: "vertical_align_top"; color: Theme.onPrimaryContainer } }
    }
}
