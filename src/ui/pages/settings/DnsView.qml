import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Settings

// The DNS section laid over every profile, field by field, with the
// override switch and a reset to the built-in section.
CommonScaffold {
    id: view
    objectName: "dnsView"
    title: "DNS"

    CoreSettingsViewModel { id: settingsVm }

    actions: [
        ToolButton {
            objectName: "dnsReset"
            ReturnKey.clicks: true
            ToolTip.text: qsTrId("reset")
            ToolTip.visible: hovered
            contentItem: Icon { name: "replay" }
            onClicked: settingsVm.resetDns()
        }
    ]

    // Rows over one field of the DNS section; `dns` is the view model (the
    // rows cannot see this file's ids).
    component SwitchRow: ListItem {
        property var dns
        property string path
        kind: "switch"
        checked: !!dns && dns.revision >= 0 && dns.value("dns." + path) === true
        onToggled: on => dns.setValue("dns." + path, on)
    }
    component InputRow: ListItem {
        property var dns
        property string path
        readonly property string current: dns && dns.revision >= 0 ? (dns.value("dns." + path) || "") : ""
        kind: "input"
        subtitle: current
        value: current
        validator: text => dns.emptyError(text, title)
        onEntered: text => { if (text !== undefined) dns.setValue("dns." + path, text) }
    }
    component ListRow: ListItem {
        id: listRow
        property var dns
        property string path
        property int limit: 2048
        kind: "open"
        // Each change is stored as it is made (a refused one is named at once).
        page: Component {
            ListInputPage {
                title: listRow.title; items: listRow.dns.value("dns." + listRow.path); maxLength: listRow.limit
                onEdited: result => listRow.dns.setValue("dns." + listRow.path, result)
            }
        }
        onClosed: result => { if (result !== undefined) dns.setValue("dns." + path, result) }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 16
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}

        ColumnLayout {
            id: column
            width: flick.width
            spacing: 0

            SeparatedSection {
                Layout.fillWidth: true
                Layout.topMargin: 8
                ListItem {
                    objectName: "overrideDnsItem"
                    kind: "switch"
                    title: qsTrId("overrideDns")
                    subtitle: qsTrId("overrideDnsDesc")
                    checked: settingsVm.overrideDns
                    onToggled: on => settingsVm.setOverrideDns(on)
                }
            }
            SeparatedSection {
                Layout.fillWidth: true
                title: qsTrId("options")
                SwitchRow { dns: settingsVm; path: "enable"; title: qsTrId("status"); subtitle: qsTrId("statusDesc") }
                InputRow { dns: settingsVm; path: "listen"; title: qsTrId("listen"); maxLength: 255 }
                SwitchRow { dns: settingsVm; path: "use-hosts"; title: qsTrId("useHosts") }
                SwitchRow { dns: settingsVm; path: "use-system-hosts"; title: qsTrId("useSystemHosts") }
                SwitchRow { dns: settingsVm; path: "ipv6"; title: "IPv6" }
                SwitchRow { dns: settingsVm; path: "respect-rules"; title: qsTrId("respectRules"); subtitle: qsTrId("respectRulesDesc") }
                SwitchRow { dns: settingsVm; path: "prefer-h3"; title: "PreferH3"; subtitle: qsTrId("preferH3Desc") }
                ListItem {
                    kind: "options"
                    title: qsTrId("dnsMode")
                    readonly property var names: ({ "normal": "normal", "fake-ip": "fakeIp", "redir-host": "redirHost", "hosts": "hosts" })
                    readonly property string current: settingsVm.revision >= 0 ? settingsVm.value("dns.enhanced-mode") : ""
                    subtitle: names[current] || ""
                    options: ["normal", "fake-ip", "redir-host", "hosts"]
                    optionText: option => names[option]
                    value: current
                    onChosen: option => { if (option !== undefined) settingsVm.setValue("dns.enhanced-mode", option) }
                }
                InputRow { dns: settingsVm; path: "fake-ip-range"; title: qsTrId("fakeipRange"); maxLength: 64 }
                ListRow { dns: settingsVm; path: "fake-ip-filter"; title: qsTrId("fakeipFilter"); limit: 512 }
                ListRow { dns: settingsVm; path: "default-nameserver"; title: qsTrId("defaultNameserver"); subtitle: qsTrId("defaultNameserverDesc") }
                ListItem {
                    id: policyRow
                    kind: "open"
                    title: qsTrId("nameserverPolicy")
                    subtitle: qsTrId("nameserverPolicyDesc")
                    page: Component {
                        MapInputPage {
                            title: policyRow.title; items: settingsVm.value("dns.nameserver-policy")
                            onEdited: result => settingsVm.setMapValue("dns.nameserver-policy", result)
                        }
                    }
                    onClosed: result => { if (result !== undefined) settingsVm.setMapValue("dns.nameserver-policy", result) }
                }
                ListRow { dns: settingsVm; path: "nameserver"; title: qsTrId("nameserver"); subtitle: qsTrId("nameserverDesc") }
                ListRow { dns: settingsVm; path: "fallback"; title: qsTrId("fallback"); subtitle: qsTrId("fallbackDesc") }
                ListRow { dns: settingsVm; path: "proxy-server-nameserver"; title: qsTrId("proxyNameserver"); subtitle: qsTrId("proxyNameserverDesc") }
            }
            SeparatedSection {
                Layout.fillWidth: true
                title: qsTrId("fallbackFilter")
                SwitchRow { dns: settingsVm; path: "fallback-filter.geoip"; title: "Geoip" }
                InputRow { dns: settingsVm; path: "fallback-filter.geoip-code"; title: qsTrId("geoipCode"); maxLength: 16 }
                ListRow { dns: settingsVm; path: "fallback-filter.geosite"; title: "Geosite"; limit: 128 }
                ListRow { dns: settingsVm; path: "fallback-filter.ipcidr"; title: qsTrId("ipcidr"); limit: 64 }
                ListRow { dns: settingsVm; path: "fallback-filter.domain"; title: qsTrId("domain"); limit: 512 }
            }
        }
    }
}
