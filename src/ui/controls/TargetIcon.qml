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
    // The placeholder of an icon that is missing or still loading: a framed
    // picture (hills under a sun) in the scheme's colour for secondary
    // content, so it shows on a dark surface as on a light one.
    property color placeholderColor: Theme.onSurfaceVariant
    Image {
        objectName: "iconPlaceholder"
        anchors.fill: parent
        visible: image.status !== Image.Ready
        source: {
            const c = String(icon.placeholderColor).substring(0, 7)
            const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">'
                      + '<rect x="3.5" y="3.5" width="17" height="17" rx="3" fill="none" stroke="' + c + '" stroke-width="1.6"/>'
                      + '<circle cx="15.5" cy="8.5" r="1.8" fill="' + c + '"/>'
                      + '<path d="M4.5 18.5 L9.5 12 L13 16 L15.5 13.5 L19.5 18.5 Z" fill="' + c + '"/></svg>'
            return "data:image/svg+xml;base64," + Qt.btoa(svg)
        }
        sourceSize: Qt.size(width * 2, height * 2)
        fillMode: Image.PreserveAspectFit
    }
}
