import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// A round icon button on the secondary container, its glyph in the
// container's label colour (Material 3's tonal icon button).
ToolButton {
    id: button
    property string iconName
    // Return and keypad Enter press it as Space does.
    ReturnKey.clicks: true
    contentItem: Icon { name: button.iconName; color: Theme.onSecondaryContainer }
    background: Rectangle {
        implicitWidth: 40
        implicitHeight: 40
        radius: width / 2
        color: Theme.secondaryContainer
        Rectangle {
            // The press, keyboard focus and hover feedback.
            anchors.fill: parent
            radius: width / 2
            color: Theme.alpha(Theme.onSecondaryContainer, button.down || button.visualFocus ? 26 : button.hovered ? 20 : 0)
        }
        FocusRing {
            shown: button.visualFocus
            radius: parent.radius
        }
    }
}
