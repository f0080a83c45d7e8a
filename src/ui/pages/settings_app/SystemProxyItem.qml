import QtQuick
import Quorvel.Controls
import Quorvel.Pages.SettingsApp

// The system proxy switch; a self-contained item of the network settings.
ListItem {
    objectName: "systemProxyItem"
    NetworkSettingsModel { id: network }
    kind: "switch"
    title: qsTrId("systemProxy")
    subtitle: qsTrId("systemProxyDesc")
    checked: network.systemProxy
    onToggled: value => network.systemProxy = value
}
