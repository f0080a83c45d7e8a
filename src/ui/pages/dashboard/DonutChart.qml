import QtQuick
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

    // Painted with antialiasing into an image, as the speed chart is: arcs
    // of a shape need a multisampled layer to be smooth, and a software
    // renderer compiles a dozen programs for that layer before it can draw
    // the first frame that shows the card.
    Canvas {
        id: canvas
        anchors.fill: parent
        renderTarget: Canvas.Image
        readonly property var geometry: donut.geometry
        readonly property var colors: donut.colors
        onGeometryChanged: requestPaint()
        onColorsChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const g = geometry
            ctx.lineWidth = g.stroke
            ctx.lineCap = "butt"
            for (const arc of g.arcs) {
                ctx.strokeStyle = colors[arc.segment] || "gray"
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, g.radius, arc.start * Math.PI / 180,
                        (arc.start + arc.sweep) * Math.PI / 180, false)
                ctx.stroke()
            }
        }
    }
}
