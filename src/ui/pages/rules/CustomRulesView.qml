import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Rules

// The custom rules of a profile (the custom override): add, edit on the
// rule page, select several and delete them, drag into a new order. Targets
// that name no group or proxy of the profile are marked.
CommonScaffold {
    id: view
    objectName: "customRulesView"
    property string profileId: ""
    title: qsTrId("rule")

    RuleListModel { id: rules; kind: "custom"; profileId: view.profileId }
    PopGuard { handler: function () { return rules.back() } }

    function openRule(ruleId) {
        // The page keeps its own height limits (form 0.6, pickers 0.7).
        Sheets.showAdaptiveSheet(view, rulePage, { "maxWidth": 400, "scrollControlled": true, "properties": {
            "profileId": view.profileId, "initialRule": ruleId === undefined ? ({}) : rules.rule(ruleId) } }, null)
    }
    Component { id: rulePage; RuleEditPage {} }

    actions: [
        TonalIconButton {
            visible: rules.selectionMode
            objectName: "deleteRules"
            iconName: "delete"
            onClicked: rules.deleteSelected()
        },
        Item { visible: rules.selectionMode; width: 2; height: 1 },
        FilledButton {
            objectName: rules.selectionMode ? "selectAllRules" : "addRule"
            kind: rules.selectionMode ? "filled" : "tonal"
            text: rules.selectionMode ? qsTrId("selectAll") : qsTrId("add")
            onClicked: rules.selectionMode ? rules.selectAll() : view.openRule(undefined)
        },
        Item { width: 8; height: 1 }
    ]

    NullStatus {
        kind: "rule"
        anchors.fill: parent
        visible: rules.count === 0
        label: qsTrId("ruleEmpty")
    }

    RuleList {
        id: ruleList
        objectName: "customRuleList"
        anchors.fill: parent
        visible: rules.count > 0
        topMargin: 12
        bottomMargin: 24
        model: rules
        onEdit: ruleId => view.openRule(ruleId)
    }
}
