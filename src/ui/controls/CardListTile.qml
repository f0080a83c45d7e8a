import QtQuick
import Quorvel.Controls

// A row drawn as part of a grouped card: the group's outer corners (radius
// 24) follow `position` ("start", "middle", "end", "startAndEnd"); rows other
// than the last draw a divider below them. A dragged copy (`dragged`) has
// square corners, no divider and no tap action.
CommonCard {
    id: tile
    property string position: "middle"
    property bool dragged: false
    property bool hideDivider: false
    property alias leading: leadingSlot.data
    property alias trailing: trailingSlot.data
    property string tileTitle
    // A title that may wrap (rule lines) up to this many lines, and its font.
    property int titleLines: 1
    // How a title of several lines breaks: anywhere (rule lines have no
    // spaces) unless the page asks for words first.
    property int titleWrapMode: Text.WrapAnywhere
    property string titleFamily: ""
    // A name that may carry emoji (an SSID): drawn as `EmojiText`.
    property bool emojiTitle: false
    property string subtitle
    // A description (a picker's entry) takes further lines rather than
    // being cut; other rows keep one line.
    property bool subtitleWraps: false
    // On a selected row's container its own text colour reads.
    property color subtitleColor: selected ? colors.secondaryForeground : Theme.onSurfaceVariant
    property real rowLeftPadding: 16
    property real rowRightPadding: 16
    property real minVerticalPadding: 6
    property var rowAction: null
    readonly property bool roundsTop: !dragged && (position === "start" || position === "startAndEnd")
    readonly property bool roundsBottom: !dragged && (position === "end" || position === "startAndEnd")

    type: "filled"
    topRadius: roundsTop ? 24 : 0
    bottomRadius: roundsBottom ? 24 : 0
    tapAction: dragged ? null : rowAction
    // A row without a tap action keeps its full colours (it is part of a
    // group, not a disabled button).
    enabled: true
    disabledLook: false
    implicitWidth: 200
    implicitHeight: Math.max(54, rowLayout.implicitHeight + 2 * minVerticalPadding) + (divider.visible ? 1 : 0)

    // A slot at one end of the row, as large as what it holds.
    component Slot: Item {
        // Whether the slot holds anything; not `visible`, which a hidden
        // sheet turns off for every item in it.
        readonly property bool used: children.length > 0
        visible: used
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: used ? children[0].implicitWidth : 0
        implicitHeight: used ? children[0].implicitHeight : 0
        width: implicitWidth
        height: implicitHeight
    }

    // Laid out by anchors, not a row layout: a row layout created while its
    // sheet is still hidden (the scripts list in a side sheet opened from
    // another) never placed its items once shown, leaving the title 0 wide
    // (elided to nothing) and the trailing badge at the row's start.
    Item {
        id: rowLayout
        x: tile.rowLeftPadding
        width: Math.max(0, tile.width - tile.rowLeftPadding - tile.rowRightPadding)
        anchors.verticalCenter: parent.verticalCenter
        implicitHeight: Math.max(leadingSlot.implicitHeight, textColumn.implicitHeight, trailingSlot.implicitHeight)
        height: implicitHeight
        Slot {
            id: leadingSlot
            anchors.left: parent.left
        }
        Column {
            id: textColumn
            anchors.left: leadingSlot.used ? leadingSlot.right : parent.left
            anchors.leftMargin: leadingSlot.used ? 16 : 0
            anchors.right: trailingSlot.used ? trailingSlot.left : parent.right
            anchors.rightMargin: trailingSlot.used ? 16 : 0
            anchors.verticalCenter: parent.verticalCenter
            Text {
                objectName: tile.emojiTitle ? "" : "tileTitle"
                visible: !tile.emojiTitle
                width: parent.width
                text: tile.emojiTitle ? "" : tile.tileTitle
                elide: Text.ElideRight
                wrapMode: tile.titleLines > 1 ? tile.titleWrapMode : Text.NoWrap
                maximumLineCount: tile.titleLines
                font: Theme.textFace(Theme.bodyLarge, tile.titleFamily)
                color: Theme.onSurface
            }
            EmojiText {
                objectName: tile.emojiTitle ? "tileTitle" : ""
                visible: tile.emojiTitle
                width: parent.width
                plainText: tile.emojiTitle ? tile.tileTitle : ""
                maximumLineCount: tile.titleLines
                font.family: tile.titleFamily !== "" ? tile.titleFamily : Qt.application.font.family
                font.pixelSize: Theme.bodyLarge
                color: Theme.onSurface
            }
            Text {
                objectName: "tileSubtitle"
                visible: tile.subtitle !== ""
                width: parent.width
                text: tile.subtitle
                elide: tile.subtitleWraps ? Text.ElideNone : Text.ElideRight
                wrapMode: tile.subtitleWraps ? Text.Wrap : Text.NoWrap
                font.pixelSize: Theme.bodyMedium
                color: tile.subtitleColor
            }
        }
        Slot {
            id: trailingSlot
            anchors.right: parent.right
        }
    }
    Rectangle {
        id: divider
        visible: !tile.hideDivider && !tile.dragged && tile.position !== "end" && tile.position !== "startAndEnd"
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        height: 1
        color: Theme.outlineVariant
    }
}
