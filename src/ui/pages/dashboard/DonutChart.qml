import QtQuick
import QtQuick.Shapes
import Quorvel.Controls
import Quorvel.Pages.Dashboard

// A ring of segments with equal gaps; a change of the values animates over
// 300 ms in a logarithmic space (C++ computes the steps and the arcs).
Item {
    id: donut
    required property var vm
    property var values: []
    property var colors: []
    property var shown: []
    property var from: []
    property real progress: 1
    readonly property var geometry: vm.donut(shown, width, height, Theme.textScale)

    onValuesChanged: {
        if (shown.length !== values.length) {
            shown = values.slice()
            return
        }
        from = shown.slice()
        anim.restart()
    }
    onProgressChanged: {
        if (from.length !== values.length)
            return
        shown = values.map((v, i) => vm.donutStep(from[i], v, progress))
    }
    NumberAnimation { id: anim; target: donut; property: "progress"; from: 0; to: 1; duration: 300 }

    Repeater {
        model: donut.geometry.arcs
        Shape {
            required property var modelData
            anchors.fill: parent
            layer.enabled: true
            layer.samples: 4
            ShapePath {
                strokeColor: donut.colors[modelData.segment] || "gray"
                strokeWidth: donut.geometry.stroke
                fillColor: "transparent"
                capStyle: ShapePath.FlatCap
                PathAngleArc {
                    centerX: donut.width / 2
                    centerY: donut.height / 2
                    radiusX: donut.geometry.radius
                    radiusY: donut.geometry.radius
                    startAngle: modelData.start
                    sweepAngle: modelData.sweep
                }
            }
        }
    }
}
