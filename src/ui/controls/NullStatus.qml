import QtQuick
import QtQuick.Shapes
import Quorvel.Controls

// The empty state of a list or page: an illustration (one of the seven
// drawings, each on its own star) and one line of text, set a quarter above
// the centre.
Item {
    id: nullStatus
    property string label: qsTrId("noData")
    // "connection", "rule", "script", "profile", "data", "proxy" or "log".
    property string kind: "data"
    property Component illustration: defaultIllustration
    // In a layout (no size given) it takes the room of its drawing and text.
    implicitHeight: content ? content.implicitHeight : 0

    // When a page holding this is torn down, QML clears this file's ids
    // before the items are unparented, and the page's last relayout resizes
    // us once more: the bindings below then find no `nullStatus` or parent.
    Column {
        id: content
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        // A quarter above the centre as an alignment: the free room above is
        // three eighths of what is left over, so it never leaves its box.
        anchors.verticalCenterOffset: nullStatus ? -0.125 * Math.max(0, nullStatus.height - height) : 0
        width: nullStatus ? Math.min(nullStatus.width - 32, implicitWidth) : implicitWidth
        spacing: 16
        Loader {
            anchors.horizontalCenter: parent.horizontalCenter
            sourceComponent: nullStatus.illustration
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: nullStatus ? Math.min(implicitWidth, nullStatus.width - 32) : implicitWidth
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: nullStatus.label
            font.pixelSize: Theme.titleMedium
            font.weight: Font.Bold
            color: Theme.alpha(Theme.onSurface, 204)
        }
    }

    Component {
        id: defaultIllustration
        // The drawing on its star-shaped backdrop in the secondary container
        // colour.
        Item {
            objectName: "nullStatusIllustration_" + nullStatus.kind
            width: 200
            height: 200
            Shape {
                anchors.fill: parent
                ShapePath {
                    strokeWidth: -1
                    fillColor: Theme.secondaryContainer
                    PathPolyline { path: EmptyIllustration.star(nullStatus.kind, 100) }
                }
            }
            Image {
                objectName: "nullStatusDrawing"
                anchors.fill: parent
                fillMode: Image.PreserveAspectFit
                sourceSize: Qt.size(200, 200)
                asynchronous: true
                source: EmptyIllustration.source(nullStatus.kind, Theme.secondaryContainer, Theme.primary,
                                                 Theme.surface, Theme.outlineVariant)
            }
        }
    }
}
