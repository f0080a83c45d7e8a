import QtQuick
import Quorvel.Pages.Dashboard

// The smoothed area chart of the last samples' total speed: the points come
// normalised from C++, which also draws the paths for this size. Painted
// with antialiasing into an image, again only when the paths or the colour
// change: a multisampled layer drew a second frame for every new sample.
Canvas {
    id: chart
    required property var vm
    property var points: []
    property color color: "black"
    readonly property var paths: vm.chartPaths(points, width, height)
    renderTarget: Canvas.Image
    onPathsChanged: requestPaint()
    onColorChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const fill = ctx.createLinearGradient(0, 0, 0, height + 4)
        fill.addColorStop(0, Qt.rgba(color.r, color.g, color.b, 0.38))
        fill.addColorStop(1, Qt.rgba(color.r, color.g, color.b, 0.06))
        ctx.fillStyle = fill
        ctx.path = paths.area
        ctx.fill()
        ctx.path = paths.line
        ctx.strokeStyle = color
        ctx.lineWidth = 2
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        ctx.stroke()
    }
}
