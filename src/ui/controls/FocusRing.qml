import QtQuick
import Quorvel.Controls

// The keyboard's focus on a control: a 3 px ring in the secondary colour,
// Material 3's focus indicator. A state layer alone disappears on a
// selected card's or a tonal button's container; the ring stands apart from
// the container, 2 px out on the page's surface, which it reads against in
// both modes. `inside` keeps it within the control instead (cards, which
// the grids and lists they stand in clip), drawn over the container.
RoundedBox {
    property bool shown: false
    property bool inside: false
    property real radius: 0
    readonly property real reach: inside ? 0 : 2 + borderWidth
    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -reach
    topRadius: radius + reach
    bottomRadius: radius + reach
    borderColor: Theme.secondary
    borderWidth: 3
    visible: shown
}
