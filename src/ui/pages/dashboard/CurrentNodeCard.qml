import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Dashboard

// The node the "Proxy" group goes through; a press opens the proxies page.
Rectangle {
    id: card
    required property var vm
    objectName: "currentNodeCard"
    visible: vm.hasProfiles
    radius: 14
    color: Theme.surfaceContainerHigh
    implicitWidth: visible ? Math.max(144, Math.min(220, column.implicitWidth)) + 28 : 0
    implicitHeight: visible ? column.implicitHeight + 16 : 0
    Behavior on implicitWidth { NumberAnimation { duration: 200 } }

    ColumnLayout {
        id: column
        x: 14
        y: 8
        width: card.width - 28
        spacing: 2
        Text {
            text: qsTrId("quorvelCurrentNode")
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.labelSmall
        }
        EmojiText {
            objectName: "currentNodeText"
            Layout.fillWidth: true
            Layout.maximumWidth: 220
            plainText: card.vm.currentNode
            color: Theme.onSurface
            font.pixelSize: Theme.labelLarge
            font.weight: Font.Medium
            maximumLineCount: 2
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: card.vm.openCurrentNode()
    }
}
