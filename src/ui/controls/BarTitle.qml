import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// A bar's title: one line at `size`; where one line cannot hold it, two
// closer lines at `wrappedSize` in the same bar, broken between words only
// and cut only past those.
Label {
    id: label
    property real size: Theme.titleLarge
    property real wrappedSize: Theme.titleMedium
    // Measured on one line at the full size, so the smaller size of the
    // wrapped title does not feed back into the choice.
    readonly property bool wraps: Math.ceil(oneLine.advanceWidth) > width - leftPadding - rightPadding
    color: Theme.onSurface
    font.pixelSize: wraps ? wrappedSize : size
    wrapMode: Text.WordWrap
    maximumLineCount: 2
    elide: Text.ElideRight
    lineHeight: wraps ? 0.9 : 1
    TextMetrics {
        id: oneLine
        text: label.text
        font.family: label.font.family
        font.weight: label.font.weight
        font.pixelSize: label.size
    }
}
