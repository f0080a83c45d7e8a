import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Quorvel.Controls

// The application's slider: a 16-high track in the Material 3 slider roles
// of the current scheme (active part primary, the rest secondary container;
// onSurface at 38 % and 12 % while disabled), a primary thumb, and the state
// overlay around it (dragged and focused 10 %, hovered 8 %). While dragged a
// bubble in inverse surface shows the value.
T.Slider {
    id: control
    objectName: "sliderDefaults"
    readonly property real trackHeight: 16
    // The bubble's text for a value; empty: no bubble.
    property var valueText: v => Number(v).toFixed(2)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitHandleWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitHandleHeight + topPadding + bottomPadding)
    padding: 6

    readonly property color activeTrack: enabled ? Theme.primary : Theme.alpha(Theme.onSurface, 97)
    readonly property color inactiveTrack: enabled ? Theme.secondaryContainer : Theme.alpha(Theme.onSurface, 31)
    readonly property color thumb: enabled ? Theme.primary : Theme.alpha(Theme.onSurface, 97)
    // First match wins: dragged, hovered, focused.
    readonly property int overlayAlpha: pressed ? 26 : hovered ? 20 : visualFocus ? 26 : 0

    background: Item {
        x: control.leftPadding
        y: control.topPadding + control.availableHeight / 2 - height / 2
        implicitWidth: 200
        implicitHeight: control.trackHeight
        width: control.availableWidth
        height: implicitHeight

        Rectangle {
            objectName: "sliderInactiveTrack"
            anchors.fill: parent
            radius: height / 2
            color: control.inactiveTrack
        }
        Rectangle {
            objectName: "sliderActiveTrack"
            width: Math.max(height, control.visualPosition * parent.width)
            height: parent.height
            radius: height / 2
            color: control.activeTrack
        }
    }

    handle: Item {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + control.availableHeight / 2 - height / 2
        implicitWidth: 20
        implicitHeight: 20

        Rectangle {
            objectName: "sliderOverlay"
            anchors.centerIn: parent
            width: 40
            height: 40
            radius: 20
            color: Theme.alpha(Theme.primary, control.overlayAlpha)
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: control.thumb
        }
        Rectangle {
            objectName: "sliderValueIndicator"
            visible: control.pressed && control.valueText !== null
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.top
            anchors.bottomMargin: 8
            width: Math.max(32, indicatorText.implicitWidth + 16)
            height: 28
            radius: 14
            color: Theme.inverseSurface
            Text {
                id: indicatorText
                anchors.centerIn: parent
                text: control.valueText ? control.valueText(control.value) : ""
                color: Theme.inverseOnSurface
                font.pixelSize: Theme.labelMedium
            }
        }
    }
}
