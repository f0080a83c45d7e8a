import QtQuick

// A Gaussian blur of sigma 5 (21 taps) of `source`, an item that provides a
// texture (an Image, a ShaderEffectSource or an item with a layer), over this
// item's size. Two passes of a baked shader: along x into a hidden layer,
// then along y.
Item {
    id: blur
    property var source: null
    // The blurred picture is kept in a texture and only drawn again when the
    // source changes, not each frame (a still source under a moving sheet).
    property bool cached: false
    // The blurred picture as an item that provides a texture (while cached).
    readonly property Item output: vertical
    // The share of the item's pixels the source and the first pass work at.
    // A blur this wide loses nothing at half of them, and a window-sized
    // blur at full size costs a window's worth of new texture memory each
    // time it appears.
    property real resolution: 1
    readonly property size passSize: resolution < 1
        ? Qt.size(Math.max(1, Math.ceil(width * Screen.devicePixelRatio * resolution)),
                  Math.max(1, Math.ceil(height * Screen.devicePixelRatio * resolution)))
        : Qt.size(0, 0) // the item's own size

    ShaderEffect {
        id: horizontal
        width: blur.width
        height: blur.height
        visible: false
        layer.enabled: true
        layer.smooth: true
        layer.textureSize: blur.passSize
        property var source: blur.source
        property vector2d texelStep: Qt.vector2d(width > 0 ? 1 / width : 0, 0)
        fragmentShader: Qt.resolvedUrl("shaders/blur.frag.qsb")
    }
    ShaderEffect {
        id: vertical
        anchors.fill: parent
        visible: blur.source !== null
        // Kept at the item's own size: drawn every frame, a picture as large
        // as the item is drawn without filtering, which a software renderer
        // does several times faster than a magnified one.
        layer.enabled: blur.cached
        property var source: horizontal
        property vector2d texelStep: Qt.vector2d(0, height > 0 ? 1 / height : 0)
        fragmentShader: Qt.resolvedUrl("shaders/blur.frag.qsb")
    }
}
