import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Groups

// The warning mark of a row whose names the profile does not have; a tap
// says what is wrong.
ToolButton {
    id: button
    property string message
    contentItem: Icon { name: "warning"; color: Theme.error }
    onClicked: Dialogs.message(button, { "title": qsTrId("tip"), "message": button.message }, null)
}
