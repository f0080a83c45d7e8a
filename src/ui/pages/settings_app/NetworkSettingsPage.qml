import QtQuick
import QtQuick.Controls
import Quorvel.Controls
import Quorvel.Pages.SettingsApp

// How the machine's traffic reaches the core: the system proxy with its
// bypass list, or the TUN adapter with its stack and the system DNS.
SheetScaffold {
    objectName: "networkSettingsPage"
    title: qsTrId("network")
    Flickable {
        id: view
        width: parent.width
        height: parent.height
        clip: true
        contentHeight: column.implicitHeight + 20
        implicitHeight: contentHeight
        ScrollBar.vertical: ScrollBarWrapper {}

        Column {
            id: column
            x: 16
            width: view.width - 32
            ListSection {
                width: parent.width
                title: qsTrId("system")
                SystemProxyItem { width: parent.width }
                BypassDomainItem { width: parent.width }
            }
            ListSection {
                width: parent.width
                title: qsTrId("options")
                TunItem { width: parent.width }
                AutoSetSystemDnsItem { width: parent.width }
                StackModeItem { width: parent.width }
            }
        }
    }
}
