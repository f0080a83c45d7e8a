import QtQuick
import Quorvel.Controls

// A row of segments with a rounded thumb that springs under the selected
// one. `segments`: [{value, label}]; `groupValue` is the selected value;
// a tap, or a drag of the thumb released over a segment, emits
// `valueChosen`. A drag released more than 50 outside the control changes
// nothing. Separators show only between unselected segments.
Item {
    id: control
    property var segments: []
    property var groupValue
    property color backgroundColor: Theme.surfaceContainerHighest
    property color thumbColor: Theme.surface
    // The label colour of the selected segment and of the others.
    property color selectedTextColor: Theme.onSurface
    property color textColor: Theme.onSurface
    property real padding: 2
    signal valueChosen(var value)

    readonly property int count: segments.length
    readonly property int selectedIndex: {
        for (let i = 0; i < segments.length; ++i)
            if (segments[i].value === groupValue)
                return i
        return -1
    }
    readonly property bool mirrored: Qt.application.layoutDirection === Qt.RightToLeft
    readonly property real segmentWidth: count > 0 ? (width - 2 * padding) / count : 0
    property int pressedIndex: -1
    property int dragIndex: -1
    readonly property int thumbIndex: dragIndex >= 0 ? dragIndex : selectedIndex

    implicitWidth: (widest.width + 20) * count + Math.max(0, count - 1) + 2 * padding
    implicitHeight: Math.max(28, widest.height + 12 + 2 * padding)

    function slotX(i) {
        const visual = mirrored ? count - 1 - i : i
        return padding + visual * segmentWidth
    }
    function indexAt(x) {
        const visual = Math.max(0, Math.min(count - 1, Math.floor((x - padding) / segmentWidth)))
        return mirrored ? count - 1 - visual : visual
    }

    TextMetrics {
        id: widest
        font.pixelSize: 13
        font.weight: Font.DemiBold
        text: {
            let longest = ""
            for (const s of control.segments)
                if (String(s.label).length > longest.length)
                    longest = String(s.label)
            return longest
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 9
        color: control.backgroundColor
    }
    Rectangle {
        id: thumb
        visible: control.thumbIndex >= 0
        y: control.padding
        height: control.height - 2 * control.padding
        width: control.segmentWidth - 2
        x: control.slotX(control.thumbIndex) + 1
        radius: 7
        color: control.thumbColor
        border.width: 0.5
        border.color: Theme.alpha(Theme.shadow, 30)
        scale: control.pressedIndex === control.selectedIndex && control.pressedIndex >= 0 ? 0.95 : 1
        // Stiffness 503.551 and damping 44.8799 (mass 1), critically damped;
        // SpringAnimation steps every 16 ms (v += spring * d - damping * v),
        // so each is scaled by 0.016.
        Behavior on x { SpringAnimation { spring: 8.06; damping: 0.718; mass: 1; epsilon: 0.25 } }
        Behavior on scale { NumberAnimation { duration: 200 } }
    }
    Repeater {
        model: control.count
        delegate: Item {
            required property int index
            readonly property bool selected: index === control.thumbIndex
            x: control.slotX(index)
            y: control.padding
            width: control.segmentWidth
            height: control.height - 2 * control.padding
            Text {
                objectName: "segmentLabel" + parent.index
                // The text style moves between the two weights and colours
                // over 470 ms (Cubic(0.25, 0.1, 0.25, 1.0)).
                property real emphasis: parent.selected ? 1 : 0
                Behavior on emphasis {
                    NumberAnimation {
                        duration: 470
                        easing.type: Easing.BezierSpline
                        easing.bezierCurve: [0.25, 0.1, 0.25, 1, 1, 1]
                    }
                }
                anchors.centerIn: parent
                text: control.segments[parent.index].label
                font.pixelSize: 13
                font.weight: Math.round(Font.Medium + (Font.DemiBold - Font.Medium) * emphasis)
                color: Qt.rgba(control.textColor.r + (control.selectedTextColor.r - control.textColor.r) * emphasis,
                               control.textColor.g + (control.selectedTextColor.g - control.textColor.g) * emphasis,
                               control.textColor.b + (control.selectedTextColor.b - control.textColor.b) * emphasis,
                               control.textColor.a + (control.selectedTextColor.a - control.textColor.a) * emphasis)
                opacity: control.pressedIndex === parent.index && !parent.selected ? 0.2 : 1
                Behavior on opacity { NumberAnimation { duration: 200 } }
            }
            // The separator at this segment's leading edge.
            Rectangle {
                x: control.mirrored ? parent.width - 0.5 : -0.5
                y: 5
                width: 1
                height: parent.height - 10
                color: Theme.outlineVariant
                visible: parent.index > 0
                opacity: parent.selected || parent.index - 1 === control.thumbIndex ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: 200 } }
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        property bool dragging: false
        onPressed: mouse => {
            control.pressedIndex = control.indexAt(mouse.x)
            dragging = control.pressedIndex === control.selectedIndex
        }
        onPositionChanged: mouse => {
            if (!dragging)
                return
            const far = ControlMath.pointerTooFar(mouse.x - width / 2, mouse.y - height / 2, width / 2, height / 2)
            control.dragIndex = far ? -1 : control.indexAt(mouse.x)
        }
        onReleased: mouse => {
            const far = ControlMath.pointerTooFar(mouse.x - width / 2, mouse.y - height / 2, width / 2, height / 2)
            const index = control.indexAt(mouse.x)
            control.pressedIndex = -1
            control.dragIndex = -1
            if (!far && index >= 0 && index !== control.selectedIndex)
                control.valueChosen(control.segments[index].value)
            dragging = false
        }
        onCanceled: { control.pressedIndex = -1; control.dragIndex = -1; dragging = false }
    }
}
