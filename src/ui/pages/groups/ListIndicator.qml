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

    WarningMessageButton {
        anchors.verticalCenter: parent.verticalCenter
        visible: !indicator.valid
        message: indicator.warning
    }
    // The all-included mark: a green accent turned towards the scheme.
    Item {
        objectName: "allIncludedMark"
        anchors.verticalCenter: parent.verticalCenter
        visible: indicator.valid && indicator.includeAll
        width: mark.size + 12
        height: mark.size + 12
        Icon {
            id: mark
            anchors.centerIn: parent
            name: "check_circle_outline"
            size: 20 * Theme.halfScale
            color: ControlMath.harmonized(Qt.rgba(105 / 255, 240 / 255, 174 / 255, 1), Theme.primary)
        }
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
