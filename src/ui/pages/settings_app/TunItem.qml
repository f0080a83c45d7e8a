import QtQuick
import Quorvel.Controls
import Quorvel.Pages.SettingsApp

// The TUN switch; keeps the adapter's other fields as they are.
ListItem {
    objectName: "tunItem"
    NetworkSettingsModel { id: network }
    kind: "switch"
    title: qsTrId("tun")
    subtitle: qsTrId("tunDesc")
    checked: network.tunEnable
    onToggled: value => network.tunEnable = value
}
