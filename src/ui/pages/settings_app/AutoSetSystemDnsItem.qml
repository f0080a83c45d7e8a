import QtQuick
import Quorvel.Controls

ListItem {
    objectName: "autoSetSystemDnsItem"
    NetworkSettingsModel { id: network }
    kind: "switch"
    title: qsTrId("autoSetSystemDns")
    checked: network.autoSetSystemDns
    onToggled: value => network.autoSetSystemDns = value
}
