import QtQuick
import Quorvel.Controls

// The empty state of a list or page: an illustration (a glyph in a round
// container unless the page gives its own) and one line of text, set a
// quarter above the centre.
Item {
    id: nullStatus
    property string label: qsTrId("noData")
    property string icon: "inbox"
    property Component illustration: defaultIllustration

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -nullStatus.height * 0.125
        width: Math.min(parent.width - 32, implicitWidth)
        spacing: 16
        Loader {
            anchors.horizontalCenter: parent.horizontalCenter
            sourceComponent: nullStatus.illustration
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, nullStatus.width - 32)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: nullStatus.label
            font.pixelSize: Theme.titleMedium
            font.weight: Font.Bold
            color: Theme.alpha(Theme.onSurface, 204)
        }
    }

    Component {
        id: defaultIllustration
        Rectangle {
            width: 120
            height: 120
            radius: 60
            color: Theme.secondaryContainer
            Icon {
                anchors.centerIn: parent
                name: nullStatus.icon
                size: 56
                color: Theme.primary
            }
        }
    }
}
