import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// A bar's title: one line at `size`; where one line cannot hold it, two
// closer lines at `wrappedSize` in the same bar, broken between words only
// and cut only past those. A title that may not wrap (`mayWrap` false: a
// side sheet's, on the line of its close button at the page bar's size)
// stays on one line: at `size` where it fits, else smaller, down to
// `wrappedSize` ("Переопределение" beside Preview in a 400 wide sheet),
// and only past that cut at its end.
Label {
    id: label
    property real size: Theme.titleLarge
    property real wrappedSize: Theme.titleMedium
    property bool mayWrap: true
    // Measured on one line at the full size, so the smaller size of the
    // wrapped title does not feed back into the choice.
    // Compared unrounded with the room the label has: a bar that gives the
    // title just its own width keeps it on one line (rounded up, the
    // measure made a title given exactly its width wrap, and then ask for
    // less).
    readonly property bool wraps: mayWrap && oneLine.advanceWidth > width - leftPadding - rightPadding + 0.5
    // The width the title needs on one line at `size`, paddings included.
    readonly property real oneLineWidth: oneLine.advanceWidth + leftPadding + rightPadding
    color: Theme.onSurface
    font.pixelSize: wraps ? wrappedSize : size
    fontSizeMode: mayWrap ? Text.FixedSize : Text.HorizontalFit
    minimumPixelSize: wrappedSize
    wrapMode: Text.WordWrap
    maximumLineCount: mayWrap ? 2 : 1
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
