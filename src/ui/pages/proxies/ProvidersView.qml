import QtQuick
import QtQuick.Controls
import Quorvel.Controls
import Quorvel.Pages.Proxies

// The proxy and rule providers of the running configuration: refresh one or
// all from their source, or load a local file into one.
SheetScaffold {
    id: view
    objectName: "providersView"
    title: qsTrId("providers")
    actions: [
        ToolButton {
            objectName: "syncAllButton"
            ReturnKey.clicks: true
            contentItem: Icon { name: "sync" }
            onClicked: providers.syncAll()
        }
    ]

    ProvidersViewModel {
        id: providers
        objectName: "providersViewModel"
        onSyncAllFinished: failures => {
            if (failures.length > 0)
                Dialogs.failureList(view, failures, null)
        }
    }
    // How long ago a provider was updated; a binding calling this is
    // evaluated again each minute (and, through its qsTrId, with the
    // language).
    MinuteTicker { id: ticker }
    function ago(time) {
        ticker.minute
        return ticker.relativeTimeText(time)
    }
    function pickFor(name) { providers.upload(name) }
    function sync(name) { providers.sync(name) }

    component ProviderItem: CardListTile {
        id: item
        // Inline components do not see the view's ids.
        property var host
        property var provider
        width: parent ? parent.width : 0
        // A list row's padding: its title clear of the card's top.
        implicitHeight: column.implicitHeight + 24
        Column {
            id: column
            x: 16
            y: 12
            width: item.width - 32
            spacing: 4
            Text {
                text: item.provider.name
                font.pixelSize: Theme.bodyLarge
                color: Theme.onSurface
            }
            Text {
                objectName: "providerAge"
                visible: item.provider.hasTime
                text: (item.host ? item.host.ago(item.provider.updateAt) : "") + "  ·  "
                      + Msg.args(qsTrId("entriesCount"), [item.provider.count])
                font.pixelSize: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }
            Text {
                objectName: "providerNotLoaded"
                visible: item.provider.notLoaded
                width: parent.width
                wrapMode: Text.Wrap
                text: qsTrId("providerNotLoaded")
                font.pixelSize: Theme.bodySmall
                color: Theme.error
            }
            SubscriptionInfoLine {
                width: parent.width
                info: item.provider.subscription
            }
            // With the column's spacing on both sides: 8 above the chips.
            Item { width: 1; height: 0 }
            ActionWrap {
                objectName: "providerChips"
                width: parent.width
                spacing: 12
                runSpacing: 6
                CommonChip {
                    objectName: "uploadChip"
                    type: "action"
                    iconName: "upload"
                    label: qsTrId("uploadFile")
                    onTapped: item.host.pickFor(item.provider.name)
                }
                CommonChip {
                    objectName: "syncChip"
                    visible: item.provider.vehicleType === "HTTP" && !item.provider.updating
                    type: "action"
                    iconName: "sync"
                    label: qsTrId("sync")
                    onTapped: item.host.sync(item.provider.name)
                }
                BusyIndicator {
                    visible: item.provider.vehicleType === "HTTP" && item.provider.updating
                    running: visible
                    width: 30
                    height: 30
                }
            }
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: sections.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}
        Column {
            id: sections
            width: parent.width
            spacing: 16
            // Inset 16 from the sides, as every other list.
            SeparatedSection {
                width: parent.width
                title: qsTrId("proxyProviders")
                Repeater {
                    model: providers.proxyProviders
                    ProviderItem { required property var modelData; host: view; provider: modelData }
                }
            }
            SeparatedSection {
                width: parent.width
                title: qsTrId("ruleProviders")
                Repeater {
                    model: providers.ruleProviders
                    ProviderItem { required property var modelData; host: view; provider: modelData }
                }
            }
        }
    }
}
