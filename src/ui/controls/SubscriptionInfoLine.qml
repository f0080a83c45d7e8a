import QtQuick
import Quorvel.Controls

// How much of a subscription's quota is used, as a thin bar with the amounts
// and the expiry below it. Without a quota it takes no room at all.
Column {
    id: line
    objectName: "subscriptionInfoLine"
    // {upload, download, total, expire}, or nothing.
    property var info
    // qsTrId here ties the text to the language: a switch refreshes it.
    readonly property var shown: ControlMath.subscriptionLine(info, qsTrId("infiniteTime"))
    readonly property alias text: label.text
    // The bar's empty part; a card gives its own (`colors.track`), which
    // stays visible on a selected card.
    property color trackColor: Theme.secondaryContainer

    visible: shown.visible
    spacing: 0

    Rectangle {
        objectName: "subscriptionTrack"
        width: line.width
        height: 6
        radius: 3
        color: line.trackColor
        Rectangle {
            // Over the quota the bar is simply full.
            width: parent.width * Math.max(0, Math.min(1, line.shown.progress))
            height: parent.height
            radius: parent.radius
            color: Theme.primary
        }
    }
    Item { width: 1; height: 8 }
    Text {
        id: label
        width: line.width
        text: line.shown.text
        elide: Text.ElideRight
        font.pixelSize: Theme.bodySmall
        color: Theme.alpha(Theme.onSurface, 204)
    }
    Item { width: 1; height: 4 }
}
