import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Settings

// The basic configuration page: the general core settings laid over every
// profile, the test URL, the user agent and the ports. Each edit is stored
// at once.
CommonScaffold {
    id: view
    objectName: "coreSettingsView"
    title: qsTrId("basicConfig")

    CoreSettingsViewModel { id: vm }

    // value(path) read again on every change of the settings
    function v(path) { return vm.revision >= 0 ? vm.value(path) : undefined }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 16
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}

        SeparatedSection {
            id: column
            width: flick.width

            ListItem {
                objectName: "logLevelItem"
                kind: "options"
                iconName: "info_outline"
                title: qsTrId("logLevel")
                subtitle: view.v("log-level")
                options: ["debug", "info", "warning", "error", "silent"]
                value: view.v("log-level")
                onChosen: option => { if (option !== undefined) vm.setValue("log-level", option) }
            }
            ListItem {
                objectName: "userAgentItem"
                iconName: "computer"
                title: qsTrId("userAgent")
                subtitle: view.v("global-ua") || qsTrId("defaultText")
                onTapped: Dialogs.open(view, "qrc:/Quorvel/Pages/Settings/UserAgentDialog.qml", { vm: vm },
                                       result => { if (result !== undefined) vm.applyUserAgent(result.value, result.isCustom) })
            }
            ListItem {
                objectName: "keepAliveItem"
                kind: "input"
                iconName: "timer"
                title: qsTrId("keepAliveIntervalDesc")
                // Read again on a change of the settings or the language.
                subtitle: { qsTrId("secondsCount"); return vm.revision >= 0 ? vm.keepAliveText() : "" }
                value: String(view.v("keep-alive-interval"))
                maxLength: 10
                resetValue: "30"
                inputSuffix: qsTrId("seconds")
                validator: text => vm.keepAliveError(text)
                onEntered: text => { if (text !== undefined) vm.setValue("keep-alive-interval", parseInt(text.trim(), 10)) }
            }
            ListItem {
                objectName: "testUrlItem"
                kind: "input"
                iconName: "timeline"
                title: qsTrId("testUrl")
                subtitle: vm.testUrl
                value: vm.testUrl
                maxLength: 2048
                resetValue: vm.defaultTestUrl
                validator: text => vm.testUrlError(text)
                onEntered: text => { if (text !== undefined) vm.setTestUrl(text) }
            }
            ListItem {
                objectName: "portItem"
                iconName: "adjust"
                title: qsTrId("port")
                subtitle: String(view.v("mixed-port"))
                onTapped: Dialogs.open(view, "qrc:/Quorvel/Pages/Settings/PortsDialog.qml", { vm: vm }, null)
            }
            ListItem {
                objectName: "hostsItem"
                kind: "open"
                iconName: "view_list"
                title: "Hosts"
                subtitle: qsTrId("hostsDesc")
                // Each change is stored as it is made: a home that refuses it is
                // named at once, and the page keeps the edit.
                page: Component {
                    MapInputPage { title: "Hosts"; items: vm.value("hosts"); onEdited: result => vm.setMapValue("hosts", result) }
                }
                onClosed: result => { if (result !== undefined) vm.setMapValue("hosts", result) }
            }
            ListItem {
                kind: "switch"; iconName: "water"; title: "IPv6"; subtitle: qsTrId("ipv6Desc")
                checked: view.v("ipv6") === true
                onToggled: on => vm.setValue("ipv6", on)
            }
            ListItem {
                kind: "switch"; iconName: "device_hub"; title: qsTrId("allowLan"); subtitle: qsTrId("allowLanDesc")
                checked: view.v("allow-lan") === true
                onToggled: on => vm.setValue("allow-lan", on)
            }
            ListItem {
                kind: "switch"; iconName: "compress"; title: qsTrId("unifiedDelay"); subtitle: qsTrId("unifiedDelayDesc")
                checked: view.v("unified-delay") === true
                onToggled: on => vm.setValue("unified-delay", on)
            }
            ListItem {
                kind: "switch"; iconName: "dns"; title: qsTrId("appendSystemDns"); subtitle: qsTrId("appendSystemDnsTip")
                checked: vm.appendSystemDns
                onToggled: on => vm.setAppendSystemDns(on)
            }
            ListItem {
                kind: "switch"; iconName: "polymer"; title: qsTrId("findProcessMode"); subtitle: qsTrId("findProcessModeDesc")
                checked: view.v("find-process-mode") === "always"
                onToggled: on => vm.setValue("find-process-mode", on ? "always" : "off")
            }
            ListItem {
                kind: "switch"; iconName: "double_arrow"; title: qsTrId("tcpConcurrent"); subtitle: qsTrId("tcpConcurrentDesc")
                checked: view.v("tcp-concurrent") === true
                onToggled: on => vm.setValue("tcp-concurrent", on)
            }
            ListItem {
                kind: "switch"; iconName: "memory"; title: qsTrId("geodataLoader"); subtitle: qsTrId("geodataLoaderDesc")
                checked: view.v("geodata-loader") === "memconservative"
                onToggled: on => vm.setValue("geodata-loader", on ? "memconservative" : "standard")
            }
            ListItem {
                kind: "switch"; iconName: "api"; title: qsTrId("externalController"); subtitle: qsTrId("externalControllerDesc")
                checked: view.v("external-controller") === "127.0.0.1:9090"
                onToggled: on => vm.setValue("external-controller", on ? "127.0.0.1:9090" : "")
            }
        }
    }
}
