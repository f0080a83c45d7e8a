import QtQuick

// `source` shown only where `maskSource` is opaque (its alpha scales the
// source's). Both are texture providers of the same size as this item. As a
// `layer.effect` the layer is the source.
ShaderEffect {
    property var source: null
    property var maskSource: null
    // Resolved here: a plain string would be taken relative to the file
    // that uses the mask.
    fragmentShader: Qt.resolvedUrl("shaders/mask.frag.qsb")
}
