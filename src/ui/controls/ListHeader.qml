import QtQuick
import QtQuick.Layouts
import Quorvel.Controls

// A section's header: the title (and an optional subtitle) with the actions
// at the end. Laid over a group of rows (as wide as the group), its title
// starts where the rows' content starts, 16 in.
Item {
    id: header
    property string title
    property string subTitle
    property list<Item> actions
    property real leftPadding: 16
    property real topPadding: 12 * Theme.spacingScale
    property real rightPadding: 4 * Theme.spacingScale
    property real bottomPadding: 4 * Theme.spacingScale

    // From the texts, not the layout: a layout reports no size while it is
    // hidden and a section shows its header only once it has rows.
    implicitHeight: Math.max(titleText.implicitHeight
                             + (header.subTitle !== "" ? subTitleText.implicitHeight : 0),
                             header.actions.length > 0 ? actionRow.implicitHeight : 0)
                    + topPadding + bottomPadding
    implicitWidth: row.implicitWidth + leftPadding + rightPadding

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: header.leftPadding
        anchors.rightMargin: header.rightPadding
        anchors.topMargin: header.topPadding
        anchors.bottomMargin: header.bottomPadding
        spacing: 36
        Column {
            Layout.fillWidth: true
            Text {
                id: titleText
                objectName: "listHeaderTitle"
                width: parent.width
                text: header.title
                elide: Text.ElideRight
                font.pixelSize: Theme.labelLarge
                font.weight: Font.DemiBold
                color: Theme.alpha(Theme.onSurfaceVariant, 204)
            }
            Text {
                id: subTitleText
                visible: header.subTitle !== ""
                width: parent.width
                text: header.subTitle
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodySmall
                color: Theme.outline
            }
        }
        Row {
            id: actionRow
            spacing: 8
            visible: header.actions.length > 0
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            children: header.actions
        }
    }
}
