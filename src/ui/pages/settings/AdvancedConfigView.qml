import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Settings

// The advanced configuration menu: network, on demand, DNS, added rules
// and scripts. Views of other modules show once their module is built in.
CommonScaffold {
    id: view
    objectName: "advancedConfigView"
    title: qsTrId("advancedConfig")

    CoreSettingsViewModel { id: vm }

    // Where the views of other pages live; an entry whose view is not
    // compiled in stays hidden.
    property string networkUrl: "qrc:/Quorvel/Pages/SettingsApp/NetworkSettingsPage.qml"
    property string addedRulesUrl: "qrc:/Quorvel/Pages/Rules/AddedRulesView.qml"
    property string scriptsUrl: "qrc:/Quorvel/Pages/Profiles/ScriptsView.qml"

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 16
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}

        SeparatedSection {
            id: column
            width: flick.width
            Repeater {
                model: [
                    { icon: "vpn_key", title: qsTrId("network"), subtitle: qsTrId("networkDesc"), url: view.networkUrl },
                    { icon: "ssid_chart", title: qsTrId("onDemand"), subtitle: qsTrId("onDemandDesc"),
                      url: "qrc:/Quorvel/Pages/Settings/ExcludeSsidsView.qml" },
                    { icon: "dns", title: "DNS", subtitle: qsTrId("dnsDesc"), url: "qrc:/Quorvel/Pages/Settings/DnsView.qml" },
                    { icon: "library_books", title: qsTrId("addedRules"), subtitle: qsTrId("controlGlobalAddedRules"),
                      url: view.addedRulesUrl },
                    { icon: "rocket", title: qsTrId("script"), subtitle: qsTrId("overrideScript"), url: view.scriptsUrl }
                ].filter(entry => vm.pageAvailable(entry.url))
                delegate: ListItem {
                    id: menuItem
                    required property var modelData
                    objectName: "advancedEntry_" + modelData.icon
                    kind: "open"
                    iconName: modelData.icon
                    title: modelData.title
                    subtitle: modelData.subtitle
                    page: Component { Loader { source: menuItem.modelData.url } }
                }
            }
        }
    }
}
