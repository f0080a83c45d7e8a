import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls

// The DNS section laid over every profile, field by field, with the
// override switch and a reset to the built-in section.
CommonScaffold {
    id: view
    objectName: "dnsView"
    title: "DNS"

    CoreSettingsViewModel { id: vm }

    function v(path) { return vm.revision >= 0 ? vm.value("dns." + path) : undefined }

    actions: [
        ToolButton {
            objectName: "dnsReset"
            ToolTip.text: qsTrId("reset")
            ToolTip.visible: hovered
            contentItem: Icon { name: "replay" }
            onClicked: vm.resetDns()
        }
    ]

    component SwitchRow: ListItem {
        property string path
        kind: "switch"
        checked: view.v(path) === true
        onToggled: on => vm.setValue("dns." + path, on)
    }
    component InputRow: ListItem {
        property string path
        kind: "input"
        subtitle: view.v(path) || ""
        value: view.v(path) || ""
        validator: text => vm.emptyError(text, title)
        onEntered: text => { if (text !== undefined) vm.setValue("dns." + path, text) }
    }
    component ListRow: ListItem {
        id: listRow
        property string path
        property int limit: 2048
        kind: "open"
        page: Component { ListInputPage { title: listRow.title; items: vm.value("dns." + listRow.path); maxLength: listRow.limit } }
        onClosed: result => { if (result !== undefined) vm.setValue("dns." + path, result) }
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

            ListItem {
                objectName: "overrideDnsItem"
                Layout.fillWidth: true
                kind: "switch"
                title: qsTrId("overrideDns")
                subtitle: qsTrId("overrideDnsDesc")
                checked: vm.overrideDns
                onToggled: on => vm.setOverrideDns(on)
            }
            SeparatedSection {
                Layout.fillWidth: true
                title: qsTrId("options")
                SwitchRow { path: "enable"; title: qsTrId("status"); subtitle: qsTrId("statusDesc") }
                InputRow { path: "listen"; title: qsTrId("listen"); maxLength: 255 }
                SwitchRow { path: "use-hosts"; title: qsTrId("useHosts") }
                SwitchRow { path: "use-system-hosts"; title: qsTrId("useSystemHosts") }
                SwitchRow { path: "ipv6"; title: "IPv6" }
                SwitchRow { path: "respect-rules"; title: qsTrId("respectRules"); subtitle: qsTrId("respectRulesDesc") }
                SwitchRow { path: "prefer-h3"; title: "PreferH3"; subtitle: qsTrId("preferH3Desc") }
                ListItem {
                    kind: "options"
                    title: qsTrId("dnsMode")
                    readonly property var names: ({ "normal": "normal", "fake-ip": "fakeIp", "redir-host": "redirHost", "hosts": "hosts" })
                    subtitle: names[view.v("enhanced-mode")] || ""
                    options: ["normal", "fake-ip", "redir-host", "hosts"]
                    optionText: option => names[option]
                    value: view.v("enhanced-mode")
                    onChosen: option => { if (option !== undefined) vm.setValue("dns.enhanced-mode", option) }
                }
                InputRow { path: "fake-ip-range"; title: qsTrId("fakeipRange"); maxLength: 64 }
                ListRow { path: "fake-ip-filter"; title: qsTrId("fakeipFilter"); limit: 512 }
                ListRow { path: "default-nameserver"; title: qsTrId("defaultNameserver"); subtitle: qsTrId("defaultNameserverDesc") }
                ListItem {
                    id: policyRow
                    kind: "open"
                    title: qsTrId("nameserverPolicy")
                    subtitle: qsTrId("nameserverPolicyDesc")
                    page: Component { MapInputPage { title: policyRow.title; items: vm.value("dns.nameserver-policy") } }
                    onClosed: result => { if (result !== undefined) vm.setMapValue("dns.nameserver-policy", result) }
                }
                ListRow { path: "nameserver"; title: qsTrId("nameserver"); subtitle: qsTrId("nameserverDesc") }
                ListRow { path: "fallback"; title: qsTrId("fallback"); subtitle: qsTrId("fallbackDesc") }
                ListRow { path: "proxy-server-nameserver"; title: qsTrId("proxyNameserver"); subtitle: qsTrId("proxyNameserverDesc") }
            }
            SeparatedSection {
                Layout.fillWidth: true
                title: qsTrId("fallbackFilter")
                SwitchRow { path: "fallback-filter.geoip"; title: "Geoip" }
                InputRow { path: "fallback-filter.geoip-code"; title: qsTrId("geoipCode"); maxLength: 16 }
                ListRow { path: "fallback-filter.geosite"; title: "Geosite"; limit: 128 }
                ListRow { path: "fallback-filter.ipcidr"; title: qsTrId("ipcidr"); limit: 64 }
                ListRow { path: "fallback-filter.domain"; title: qsTrId("domain"); limit: 512 }
            }
        }
    }
}
