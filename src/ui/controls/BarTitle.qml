import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// A bar's title: one line at `size`; where one line cannot hold it, two
// closer lines at `wrappedSize` in the same bar, broken between words only
// and cut only past those. A side sheet's title (`mayWrap` false: on the
// line of its close button at the page bar's size) stays on one line where
// it can: at `size` where it fits, else smaller, down to `wrappedSize`
// ("Переопределение" beside Preview in a 400 wide sheet); only a title
// that one line cannot hold even then takes the two lines at `wrappedSize`
// ("Домены в обход прокси" beside Add in a 360 wide sheet), rather than
// being cut after its second word.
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
    readonly property bool wraps: (mayWrap ? oneLine.advanceWidth : oneSmallLine.advanceWidth)
                                  > width - leftPadding - rightPadding + 0.5
    // The width the title needs on one line at `size`, paddings included.
    readonly property real oneLineWidth: oneLine.advanceWidth + leftPadding + rightPadding
    color: Theme.onSurface
    font.pixelSize: wraps ? wrappedSize : size
    fontSizeMode: mayWrap || wraps ? Text.FixedSize : Text.HorizontalFit
    minimumPixelSize: wrappedSize
    wrapMode: Text.WordWrap
    maximumLineCount: mayWrap || wraps ? 2 : 1
    elide: Text.ElideRight
    lineHeight: wraps ? 0.9 : 1
    TextMetrics {
        id: oneLine
        text: label.text
        font.family: label.font.family
        font.weight: label.font.weight
        font.pixelSize: label.size
    }
    TextMetrics {
        id: oneSmallLine
        text: label.mayWrap ? "" : label.text
        font.family: label.font.family
        font.weight: label.font.weight
        font.pixelSize: label.wrappedSize
    }
}
