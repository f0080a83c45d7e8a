import QtQuick

// A Gaussian blur of sigma 5 (21 taps) of `source`, an item that provides a
// texture (an Image, a ShaderEffectSource or an item with a layer), over this
// item's size. Two passes of a baked shader: along x into a hidden layer,
// then along y.
Item {
    id: blur
    property var source: null

    ShaderEffect {
        id: horizontal
        width: blur.width
        height: blur.height
        visible: false
        layer.enabled: true
        layer.smooth: true
        property var source: blur.source
        property vector2d texelStep: Qt.vector2d(width > 0 ? 1 / width : 0, 0)
        fragmentShader: Qt.resolvedUrl("shaders/blur.frag.qsb")
    }
    ShaderEffect {
        anchors.fill: parent
        visible: blur.source !== null
        property var source: horizontal
        property vector2d texelStep: Qt.vector2d(0, height > 0 ? 1 / height : 0)
        fragmentShader: Qt.resolvedUrl("shaders/blur.frag.qsb")
    }
}
