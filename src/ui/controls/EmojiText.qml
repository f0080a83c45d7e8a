import QtQuick
import Quorvel.Controls

// A name that may carry emoji (flags, symbols): every emoji sequence is drawn
// in the colour-emoji font, the rest in this text's font. Cut to
// `maximumLineCount` lines of its width with an ellipsis (rich text cannot
// elide by itself); it asks for the width of the whole name on one line.
Item {
    id: box
    property string plainText
    property alias font: label.font
    property alias color: label.color
    property alias horizontalAlignment: label.horizontalAlignment
    property alias verticalAlignment: label.verticalAlignment
    property int maximumLineCount: 1
    // Text.ElideNone draws the whole name, clipped to the box.
    property int elide: Text.ElideRight
    readonly property bool truncated: fit.truncated
    readonly property string richText: fit.text
    readonly property var fit: ControlMath.fitEmojiText(plainText, label.font,
                                                        elide === Text.ElideNone ? 0 : width,
                                                        maximumLineCount)

    // The fit keeps a pixel of the width it is given for the rich text's own
    // rounding: the whole name asks for that pixel too, or a name laid out
    // at its own width would be cut.
    implicitWidth: plainText === "" ? 0 : Math.ceil(ControlMath.emojiTextWidth(plainText, label.font) + 1)
    implicitHeight: label.implicitHeight
    clip: elide === Text.ElideNone

    Text {
        id: label
        objectName: "emojiLabel"
        anchors.fill: parent
        text: box.fit.text
        textFormat: Text.RichText
        wrapMode: box.maximumLineCount > 1 ? Text.Wrap : Text.NoWrap
        // A safety net: the fitted text already keeps within them.
        maximumLineCount: box.maximumLineCount
        color: Theme.onSurface
        font.pixelSize: Theme.bodyMedium
    }
}
