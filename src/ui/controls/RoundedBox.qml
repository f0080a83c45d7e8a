import QtQuick
import QtQuick.Shapes

// A box whose top and bottom corners round independently (grouped list rows
// round only the group's outer corners), with an optional border inside.
// Equal corners are a plain rectangle: it antialiases without an offscreen
// layer, and cards in scrolled views are many.
Item {
    id: box
    property real topRadius: 0
    property real bottomRadius: 0
    property color fillColor: "transparent"
    property color borderColor: "transparent"
    property real borderWidth: 0

    readonly property bool uniform: topRadius === bottomRadius
    readonly property real inset: borderWidth / 2
    readonly property real tr: Math.max(0, Math.min(topRadius, width / 2, height / 2) - inset)
    readonly property real br: Math.max(0, Math.min(bottomRadius, width / 2, height / 2) - inset)

    Rectangle {
        visible: box.uniform
        anchors.fill: parent
        radius: Math.min(box.topRadius, width / 2, height / 2)
        color: box.fillColor
        border.color: box.borderWidth > 0 ? box.borderColor : "transparent"
        border.width: box.borderWidth
    }

    Shape {
        visible: !box.uniform
        anchors.fill: parent
        layer.enabled: visible
        layer.samples: 4

        ShapePath {
            fillColor: box.fillColor
            strokeColor: box.borderWidth > 0 ? box.borderColor : "transparent"
            strokeWidth: box.borderWidth > 0 ? box.borderWidth : -1
            startX: box.inset + box.tr
            startY: box.inset
            PathLine { x: box.width - box.inset - box.tr; y: box.inset }
            PathArc { x: box.width - box.inset; y: box.inset + box.tr; radiusX: box.tr; radiusY: box.tr }
            PathLine { x: box.width - box.inset; y: box.height - box.inset - box.br }
            PathArc { x: box.width - box.inset - box.br; y: box.height - box.inset; radiusX: box.br; radiusY: box.br }
            PathLine { x: box.inset + box.br; y: box.height - box.inset }
            PathArc { x: box.inset; y: box.height - box.inset - box.br; radiusX: box.br; radiusY: box.br }
            PathLine { x: box.inset; y: box.inset + box.tr }
            PathArc { x: box.inset + box.tr; y: box.inset; radiusX: box.tr; radiusY: box.tr }
        }
    }
}
