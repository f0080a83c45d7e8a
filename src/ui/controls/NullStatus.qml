import QtQuick
import QtQuick.Shapes
import Quorvel.Controls

// The empty state of a list or page: an illustration (our drawing on a star
// unless the page gives its own) and one line of text, set a
// quarter above the centre.
Item {
    id: nullStatus
    property string label: qsTrId("noData")
    // The backdrop's star: points, inner radius ratio, rotation (radians)
    // and how far its valleys are pulled in.
    property int starPoints: 8
    property real starInnerRatio: 0.6
    property real starRotation: 0
    property real starSquash: 1.0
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
        // Raised only as far as the free room allows: never out of its box.
        anchors.verticalCenterOffset: nullStatus ? -Math.min(nullStatus.height * 0.125,
                                                             Math.max(0, (nullStatus.height - height) / 2)) : 0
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
        // The drawing on a star-shaped backdrop in the secondary container
        // colour; the star's shape is the page's (`starPoints` and friends).
        Item {
            width: 200
            height: 200
            Shape {
                anchors.fill: parent
                ShapePath {
                    strokeWidth: -1
                    fillColor: Theme.secondaryContainer
                    PathPolyline {
                        path: {
                            const corners = EmptyIllustration.star(nullStatus.starPoints, nullStatus.starInnerRatio,
                                                                   nullStatus.starRotation, nullStatus.starSquash, 100)
                            return corners.concat([corners[0]])
                        }
                    }
                }
            }
            Image {
                objectName: "nullStatusDrawing"
                anchors.fill: parent
                fillMode: Image.PreserveAspectFit
                sourceSize: Qt.size(200, 200)
                asynchronous: true
                source: EmptyIllustration.source(Theme.secondaryContainer, Theme.primary, Theme.surface,
                                                 Theme.outlineVariant)
            }
        }
    }
}
