import QtQuick
import Quorvel.Controls
import Quorvel.Pages.SettingsApp

// The TUN stack, chosen in a single-choice dialog; a dismissed dialog
// stores nothing.
ListItem {
    objectName: "stackModeItem"
    NetworkSettingsModel { id: network }
    kind: "options"
    title: qsTrId("stackMode")
    subtitle: network.tunStack
    options: network.tunStacks
    value: network.tunStack
    onChosen: option => {
        if (option !== undefined && option !== null)
            network.tunStack = option
    }
}
