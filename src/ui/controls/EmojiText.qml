import QtQuick
import Quorvel.Controls

// A name that may carry emoji (flags, symbols): every emoji sequence is drawn
// in the colour-emoji font, the rest in this text's font.
Text {
    id: label
    property string plainText
    text: ControlMath.emojiRichText(plainText)
    textFormat: Text.RichText
    color: Theme.onSurface
    font.pixelSize: Theme.bodyMedium
    elide: Text.ElideRight
    clip: elide === Text.ElideNone
}
