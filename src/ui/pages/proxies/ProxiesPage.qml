import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Proxies

// The proxies page: the groups of the current profile in tabs or in one
// folding list, a search over proxy names, the style settings and the
// external providers from the menu, locate and the Delay Test button.
CommonScaffold {
    id: page
    objectName: "proxiesPage"
    title: qsTrId("proxies")
    isLoading: vm.loading
    scrollTarget: vm.isTab ? tabLayout.grid : null
    floatingActionButton: vm.isTab ? delayTestButton : null
    searchState: vm.search

    ProxiesViewModel {
        id: vm
        Component.onCompleted: vm.setTextMetrics(Theme.bodyMediumHeight, Theme.bodySmallHeight,
                                                 Theme.labelSmallHeight, Theme.titleMediumHeight, Theme.halfScale)
    }
    Connections {
        target: Theme
        function onChanged() {
            vm.setTextMetrics(Theme.bodyMediumHeight, Theme.bodySmallHeight, Theme.labelSmallHeight,
                              Theme.titleMediumHeight, Theme.halfScale)
        }
    }

    actions: [
        ToolButton {
            objectName: "locateButton"
            ReturnKey.clicks: true
            visible: vm.isTab
            contentItem: Icon { name: "adjust" }
            onClicked: tabLayout.locate()
        },
        CommonPopupBox {
            items: vm.hasProviders ? [settingsItem, providersItem] : [settingsItem]
            ToolButton {
                objectName: "proxiesMenuButton"
                ReturnKey.clicks: true
                contentItem: Icon { name: "more_vert" }
                onClicked: parent.parent.open()
            }
        }
    ]

    MenuItemSpec {
        id: settingsItem
        label: qsTrId("settings")
        icon: "tune"
        action: () => Sheets.showSheet(page, styleSheet, {})
    }
    MenuItemSpec {
        id: providersItem
        label: qsTrId("providers")
        icon: "poll"
        action: () => Sheets.showSheetPage(page, providersView, {})
    }
    Component { id: styleSheet; ProxiesStyleSheet { model: vm } }
    Component { id: providersView; ProvidersView {} }

    Component {
        id: delayTestButton
        DelayTestButton { viewModel: vm }
    }

    NullStatus {
        kind: "proxy"
        anchors.centerIn: parent
        visible: vm.groupNames.length === 0
        label: Msg.args(qsTrId("nullTip"), [qsTrId("proxies")])
    }

    ProxiesTabView {
        id: tabLayout
        anchors.fill: parent
        visible: vm.isTab && vm.groupNames.length > 0
        model: vm
    }
    ProxiesListView {
        anchors.fill: parent
        visible: !vm.isTab && vm.groupNames.length > 0
        model: vm
    }
}
