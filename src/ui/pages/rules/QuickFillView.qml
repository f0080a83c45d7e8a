import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Rules

// The custom mode's content: how many custom proxy groups and rules the
// profile has, their editors, and quick fill from the configuration when
// either list is empty while the configuration has entries.
Column {
    id: view
    objectName: "quickFillView"
    property OverrideViewModel model
    // The profile, from the override page's scope.
    readonly property Item scope: Frame.nearestScope(view.parent, "editor")
    readonly property string profileId: scope ? scope.profileId : ""
    readonly property string groupsUrl: "qrc:/Quorvel/Pages/Groups/GroupsView.qml"

    Item { width: 1; height: 24 }
    // Over the cards and rows below, which keep 16 off the sides.
    ListHeader { objectName: "customHeader"; x: 16; width: parent.width - 32; title: qsTrId("custom") }
    Item { width: 1; height: 8 }
    ListSection {
        x: 16
        width: parent.width - 32
        ListItem {
            objectName: "customGroupsRow"
            width: parent.width
            title: qsTrId("proxyGroup")
            trailingItem: Component { CountBadge { count: view.model ? view.model.groupsCount : -1 } }
            enabled: view.model !== null && view.model.pageAvailable(view.groupsUrl)
            onTapped: Sheets.showAdaptiveSheet(view, groupsPage, { "maxWidth": 400, "scrollControlled": true }, null)
        }
        Item { width: 1; height: 4 }
        ListItem {
            objectName: "customRulesRow"
            width: parent.width
            title: qsTrId("rule")
            trailingItem: Component { CountBadge { count: view.model ? view.model.rulesCount : -1 } }
            onTapped: Sheets.showAdaptiveSheet(view, rulesPage, { "maxWidth": 400, "scrollControlled": true }, null)
        }
    }
    Item { width: 1; height: 32 }
    Rectangle {
        objectName: "quickFillBanner"
        visible: view.model !== null && view.model.showQuickFill
        x: 16
        width: parent.width - 32
        height: bannerRow.implicitHeight + 24
        radius: 16
        // Not the tonal button's own container colour: the button would vanish.
        color: Theme.surfaceContainerHigh
        RowLayout {
            id: bannerRow
            anchors.fill: parent
            anchors.margins: 12
            anchors.leftMargin: 16
            Label {
                Layout.fillWidth: true
                text: qsTrId("configDataDetected")
                wrapMode: Text.Wrap
                color: Theme.onSurface
                font.pixelSize: Theme.bodyMedium
            }
            TonalButton {
                objectName: "quickFillButton"
                text: qsTrId("quickFill")
                onClicked: view.model.quickFill()
            }
        }
    }

    component CountBadge: Rectangle {
        property var count: -1
        implicitWidth: Math.max(44, badgeText.implicitWidth + 16)
        implicitHeight: badgeText.implicitHeight + 16
        Layout.rightMargin: 16
        radius: 8
        color: Theme.secondaryContainer
        Label {
            id: badgeText
            anchors.centerIn: parent
            text: parent.count < 0 ? "…" : String(parent.count)
            color: Theme.onSecondaryContainer
            font.pixelSize: Theme.labelLarge
        }
    }
    // A list page in an adaptive sheet: as wide as the side sheet allows,
    // the whole height of a compact window's bottom sheet, and a back arrow
    // that closes the sheet once the page's own back lets it (that back may
    // only clear a selection).
    component ListSheet: Item {
        id: holder
        property url source
        implicitWidth: 400
        implicitHeight: view.Window.height
        Loader {
            anchors.fill: parent
            source: holder.source
            onLoaded: {
                if (item.profileId !== undefined)
                    item.profileId = view.profileId
                item.showBack = true
                item.backRequested.connect(function () {
                    const scope = Frame.nearestScope(holder, "sheet")
                    if (scope && Frame.mayPop(item))
                        scope.close(undefined)
                })
            }
        }
    }
    Component { id: groupsPage; ListSheet { source: view.groupsUrl } }
    Component { id: rulesPage; ListSheet { source: Qt.resolvedUrl("CustomRulesView.qml") } }
}
