import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Groups

// What the members and providers rows show: a warning when a name is not
// in the profile, else the all-included mark, else the count; then a chevron.
Row {
    id: indicator
    property bool valid: true
    property string warning
    property bool includeAll: false
    property int count: 0
    anchors.right: parent.right
    anchors.verticalCenter: parent.verticalCenter
    spacing: 2

    WarningButton {
        anchors.verticalCenter: parent.verticalCenter
        visible: !indicator.valid
        message: indicator.warning
    }
    Icon {
        anchors.verticalCenter: parent.verticalCenter
        visible: indicator.valid && indicator.includeAll
        name: "check_circle_outline"
        color: Theme.primary
    }
    Rectangle {
        objectName: "countBadge"
        anchors.verticalCenter: parent.verticalCenter
        visible: indicator.valid && !indicator.includeAll
        radius: 14
        color: Theme.secondaryContainer
        width: Math.max(32, countText.implicitWidth + 8)
        height: Theme.bodySmallHeight + 6 + 6
        Label {
            id: countText
            anchors.centerIn: parent
            text: String(indicator.count)
            color: Theme.onSecondaryContainer
            font.pixelSize: Theme.bodySmall
        }
    }
    Icon {
        anchors.verticalCenter: parent.verticalCenter
        name: "arrow_forward_ios"
        color: Theme.onSurfaceVariant
        rotation: Qt.application.layoutDirection === Qt.RightToLeft ? 180 : 0
    }
}
