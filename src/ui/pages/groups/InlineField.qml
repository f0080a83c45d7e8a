import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Groups

// The form's inline text field: no border, text at the end, every change
// written as typed.
TextField {
    id: field
    objectName: "inlineField"
    property var write: null
    anchors.fill: parent
    horizontalAlignment: Text.AlignRight
    verticalAlignment: Text.AlignVCenter
    background: null
    leftPadding: 0
    rightPadding: 0
    topPadding: 0
    bottomPadding: 0
    color: Theme.alpha(Theme.onSurface, 153)
    font.pixelSize: 16 * Theme.halfScale
    placeholderText: qsTrId("optional")
    placeholderTextColor: Theme.alpha(Theme.onSurfaceVariant, 153)
    onTextEdited: if (write) write(text)
}
