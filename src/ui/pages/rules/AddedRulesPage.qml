import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Rules

// The added rules of one profile (the standard mode's content): they come
// before the profile's own rules. Add and edit through the rule dialog,
// import, select and delete, drag; and the way to switch global rules off
// for this profile.
Column {
    id: view
    objectName: "addedRulesPage"
    // Follows the override page's scope unless given. A copy taken when the
    // page is built would be the scope's "": the override page is built
    // before its opener hands it the profile.
    readonly property Item scope: Frame.nearestScope(view.parent, "editor")
    property string profileId: scope ? scope.profileId : ""

    RuleListModel { id: rules; kind: "added"; profileId: view.profileId }
    PopGuard { handler: function () { return rules.back() } }

    function openDialog(ruleId) {
        Dialogs.open(view, "qrc:/Quorvel/Pages/Rules/RuleEditDialog.qml",
                     { "rule": ruleId === undefined ? undefined : rules.rule(ruleId), "store": rules }, null)
    }

    Item { width: 1; height: 24 }
    RowLayout {
        x: 16
        width: parent.width - 32
        spacing: 0
        // Its own width while the row has room; else narrower, on two
        // lines: the add button keeps within the rows' edge (the Russian
        // title and button took 6 px more than a 360 wide sheet has). Never
        // narrower than its longest word, which it would split ("Добавленны
        // / е" beside Select all).
        Label {
            objectName: "addedRulesTitle"
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
            Layout.minimumWidth: ControlMath.longestWordWidth(ControlMath.wholeWords(text), font)
            text: qsTrId("addedRules")
            wrapMode: Text.Wrap
            color: Theme.onSurface
            font.pixelSize: Theme.titleMedium
        }
        ImportRulesButton { profileId: view.profileId }
        Item { Layout.fillWidth: true }
        TonalIconButton {
            visible: rules.selectionMode
            objectName: "deleteAddedRules"
            iconName: "delete"
            onClicked: rules.deleteSelected()
        }
        Item { visible: rules.selectionMode; width: 8; height: 1 }
        FilledButton {
            objectName: rules.selectionMode ? "selectAllAddedRules" : "addAddedRule"
            kind: rules.selectionMode ? "filled" : "tonal"
            text: rules.selectionMode ? qsTrId("selectAll") : qsTrId("add")
            onClicked: rules.selectionMode ? rules.selectAll() : view.openDialog(undefined)
        }
    }
    Item { width: 1; height: 8 }
    // Inside the override page's own scrolling: as high as its rules, but
    // never above the page, where it scrolls by itself.
    RuleList {
        objectName: "addedRuleList"
        width: parent.width
        readonly property real fullHeight: count * rowHeight
        height: Math.min(fullHeight, view.scope ? Math.max(view.scope.height - 160, rowHeight * 3) : 600)
        interactive: fullHeight > height
        model: rules
        onEdit: ruleId => view.openDialog(ruleId)
    }
    Item { width: 1; height: 16 }
    ListItem {
        objectName: "controlGlobalAddedRules"
        width: parent.width
        kind: "plain"
        title: qsTrId("controlGlobalAddedRules")
        trailingItem: Component { Icon { name: "chevron_right"; color: Theme.onSurfaceVariant; Layout.rightMargin: 16 } }
        onTapped: Sheets.showAdaptiveSheet(view, disabledSheet, { "properties": { "profileId": view.profileId } }, null)
    }
    Component { id: disabledSheet; DisabledRulesSheet {} }
}
