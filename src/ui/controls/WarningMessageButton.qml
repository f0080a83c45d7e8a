import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls

// The error-coloured warning mark placed beside a value the editors find
// invalid; pressing it explains the problem in the common message dialog.
// The icon grows with half of the text scale so it stays beside the text
// it marks without dwarfing it.
ToolButton {
    id: button
    objectName: "warningMessageButton"
    ReturnKey.clicks: true
    property string message
    property real iconSize: 20
    padding: 4
    contentItem: Icon {
        name: "warning"
        color: Theme.error
        size: button.iconSize * (1 + (Theme.textScale - 1) / 2)
    }
    onClicked: Dialogs.message(button, { "title": qsTrId("tip"), "message": button.message }, null)
}
