import QtQuick
import QtQuick.Shapes
import Quorvel.Pages.Dashboard

// The smoothed area chart of the last samples' total speed: the points come
// normalised from C++, which also draws the paths for this size.
Item {
    id: chart
    required property var vm
    property var points: []
    property color color: "black"
    readonly property var paths: vm.chartPaths(points, width, height)

    Shape {
        anchors.fill: parent
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            strokeWidth: -1
            fillGradient: LinearGradient {
                x1: chart.width / 2; y1: 0
                x2: chart.width / 2; y2: chart.height + 4
                GradientStop { position: 0; color: Qt.rgba(chart.color.r, chart.color.g, chart.color.b, 0.38) }
                GradientStop { position: 1; color: Qt.rgba(chart.color.r, chart.color.g, chart.color.b, 0.06) }
            }
            PathSvg { path: chart.paths.area }
        }
        ShapePath {
            strokeColor: chart.color
            strokeWidth: 2
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: chart.paths.line }
        }
    }
}
