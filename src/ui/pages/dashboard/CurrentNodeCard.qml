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
    // A new name widens or narrows the card smoothly once it has been on
    // the screen; before that (the page being built, the first name
    // arriving) the card takes its width at once, so no frame shows it
    // narrow with its name wrapped.
    // (Counted before each frame on this thread: the second such moment
    // with the card shown comes after a frame that drew it.)
    property int framesShown: 0
    readonly property bool drawn: framesShown >= 2
    Behavior on implicitWidth { enabled: card.drawn; NumberAnimation { duration: 200 } }
    Connections {
        target: card.drawn || !card.visible || card.width <= 0 ? null : card.Window.window
        function onAfterAnimating() { ++card.framesShown }
    }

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
