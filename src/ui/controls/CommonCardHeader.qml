import QtQuick
import QtQuick.Layouts
import Quorvel.Controls

// A card's header: an optional icon and the title (cut titles offer their
// full text), with the actions at the end. A header without actions is
// padded 4 more above and below, so it is as tall as one with them.
Item {
    id: header
    property string title
    property string icon
    property list<Item> actions
    property real padding: 8 * Theme.spacingScale
    property real bottomPadding: padding
    readonly property real extra: actions.length === 0 ? 4 * Theme.spacingScale : 0

    implicitWidth: row.implicitWidth + 2 * padding
    implicitHeight: row.implicitHeight + padding + bottomPadding + 2 * extra

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: header.padding
        anchors.rightMargin: header.padding
        anchors.topMargin: header.padding + header.extra
        anchors.bottomMargin: header.bottomPadding + header.extra
        spacing: 8

        Icon {
            visible: header.icon !== ""
            name: header.icon
            color: Theme.onSurfaceVariant
            size: 20
        }
        TooltipText {
            Layout.fillWidth: true
            text: header.title
            font.pixelSize: Theme.titleSmall
            font.weight: Font.Medium
            color: Theme.onSurfaceVariant
        }
        Row {
            id: actionRow
            visible: header.actions.length > 0
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            Layout.preferredHeight: Theme.titleSmall * 1.43 * Theme.spacingScale
            children: header.actions
        }
    }
}
