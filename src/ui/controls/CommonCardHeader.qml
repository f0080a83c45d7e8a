import QtQuick
import QtQuick.Layouts
import Quorvel.Controls

// A card's header: an optional icon and the title (cut titles offer their
// full text), with the actions at the end. A header without actions is
// padded 4 more above and below, so it is as tall as one with them.
// With `wrapTitle` a title one line cannot hold goes onto a second, closer
// line (taking 2 from the padding above and below) rather than being cut.
Item {
    id: header
    property string title
    property string icon
    property list<Item> actions
    property real padding: 8 * Theme.spacingScale
    property real bottomPadding: padding
    readonly property real extra: actions.length === 0 ? 4 * Theme.spacingScale : 0
    property bool wrapTitle: false
    // The title's room worked out from the header's own width, not read
    // from the row: the row's height depends on the wrapping.
    readonly property real titleRoom: width - 2 * padding - (icon !== "" ? 20 + row.spacing : 0)
                                      - (actions.length > 0 ? actionRow.implicitWidth + row.spacing : 0)
    readonly property bool wraps: wrapTitle && Math.ceil(oneLine.advanceWidth) > titleRoom
    readonly property real inset: wraps ? 2 * Theme.spacingScale : 0

    implicitWidth: row.implicitWidth + 2 * padding
    implicitHeight: row.implicitHeight + padding + bottomPadding + 2 * extra - 2 * inset

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: header.padding
        anchors.rightMargin: header.padding
        anchors.topMargin: header.padding + header.extra - header.inset
        anchors.bottomMargin: header.bottomPadding + header.extra - header.inset
        spacing: 8

        Icon {
            visible: header.icon !== ""
            name: header.icon
            color: Theme.onSurfaceVariant
            size: 20
        }
        TooltipText {
            id: titleText
            objectName: "cardHeaderTitle"
            Layout.fillWidth: true
            // Wrapped between words only ("アウトバウンド / モード").
            text: header.wrapTitle ? ControlMath.wholeWords(header.title) : header.title
            wrapMode: header.wrapTitle ? Text.Wrap : Text.NoWrap
            maximumLineCount: header.wrapTitle ? 2 : 1
            // Measured on one line, so the line height does not feed back
            // into the wrapping.
            lineHeight: header.wraps ? 0.85 : 1
            font.pixelSize: Theme.titleSmall
            font.weight: Font.Medium
            color: Theme.onSurfaceVariant
            TextMetrics {
                id: oneLine
                text: titleText.text
                font: titleText.font
            }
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
