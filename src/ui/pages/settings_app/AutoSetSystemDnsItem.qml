import QtQuick
import Quorvel.Controls
import Quorvel.Pages.SettingsApp

ListItem {
    objectName: "autoSetSystemDnsItem"
    NetworkSettingsModel { id: network }
    kind: "switch"
    title: qsTrId("autoSetSystemDns")
    checked: network.autoSetSystemDns
    onToggled: value => network.autoSetSystemDns = value
}
