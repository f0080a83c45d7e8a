import QtQuick
import Quorvel.Controls

// The icon of a group given as text: empty (the placeholder), inline image
// data ("data:...;base64,...") or the address of a raster or SVG image,
// fetched once through the icon cache. Fills the box it is given; broken or
// missing images show the placeholder.
Item {
    id: icon
    property string src
    // The image (not the placeholder) is shown.
    readonly property bool ready: image.status === Image.Ready
    implicitWidth: 24
    implicitHeight: 24

    IconImageSource {
        id: source
        src: icon.src
    }
    Image {
        id: image
        anchors.fill: parent
        source: source.source
        fillMode: Image.PreserveAspectFit
        sourceSize.width: source.svg ? width * 2 : undefined
        sourceSize.height: source.svg ? height * 2 : undefined
        asynchronous: true
        smooth: true
        mipmap: true
        visible: status === Image.Ready
    }
    Image {
        anchors.fill: parent
        visible: image.status !== Image.Ready
        source: "icon_placeholder.svg"
        sourceSize: Qt.size(width * 2, height * 2)
        fillMode: Image.PreserveAspectFit
        opacity: 0.7
    }
}
