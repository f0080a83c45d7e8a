import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// One entry of a popup menu: icon and label; destructive entries in the
// error colours, entries without an action dimmed.
AbstractButton {
    id: row
    property var entry
    property real minWidth: 200
    property real iconGap: 16
    property real fontSize: 15
    // A height every row of the menu keeps, the content centred in it; 0
    // lets the row take its content's height and 16 above and below.
    property real fixedHeight: 0
    readonly property bool destructive: !!entry && !!entry.destructive
    readonly property bool hasAction: !!entry && (!!entry.action || (entry.subItems || []).length > 0)
    readonly property color foreground: {
        const base = destructive ? Theme.onError : Theme.onSurface
        return hasAction ? base : Theme.alpha(base, 77)
    }
    readonly property color fill: destructive ? Theme.error : Theme.surfaceContainer
    // Rows at the menu's ends round with the menu.
    property real topRadius: 0
    property real bottomRadius: 0

    objectName: entry ? "menuItem_" + entry.label : ""
    // Return and keypad Enter press it as Space does.
    ReturnKey.clicks: true
    hoverEnabled: true
    leftPadding: 16
    topPadding: fixedHeight > 0 ? Math.max(0, (fixedHeight - implicitContentHeight) / 2) : 16
    rightPadding: 64
    bottomPadding: topPadding
    implicitWidth: Math.max(minWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: fixedHeight > 0 ? fixedHeight : implicitContentHeight + topPadding + bottomPadding

    background: Item {
        RoundedBox {
            anchors.fill: parent
            topRadius: row.topRadius
            bottomRadius: row.bottomRadius
            fillColor: row.fill
        }
        // The keyboard's focus lays the pressed state's layer, as on a list row.
        RoundedBox {
            objectName: "menuItemLayer"
            anchors.fill: parent
            topRadius: row.topRadius
            bottomRadius: row.bottomRadius
            fillColor: Theme.alpha(row.foreground, row.down || row.visualFocus ? 26 : row.hovered ? 15 : 0)
        }
    }
    contentItem: Row {
        spacing: row.iconGap
        Icon {
            visible: !!row.entry && !!row.entry.icon
            name: row.entry && row.entry.icon ? row.entry.icon : ""
            size: 19
            color: row.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: row.entry ? row.entry.label : ""
            font.pixelSize: row.fontSize
            color: row.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
