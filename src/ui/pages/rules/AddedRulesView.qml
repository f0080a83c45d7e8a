import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Rules

// The global added rules: placed before the rules of every profile that
// does not switch them off. Add and edit through the rule dialog, import,
// select and delete, drag.
CommonScaffold {
    id: view
    objectName: "addedRulesView"
    title: qsTrId("addedRules")

    RuleListModel { id: rules; kind: "global" }
    PopGuard { handler: function () { return rules.back() } }

    function openDialog(ruleId) {
        Dialogs.open(view, "qrc:/Quorvel/Pages/Rules/RuleEditDialog.qml",
                     { "rule": ruleId === undefined ? undefined : rules.rule(ruleId), "store": rules }, null)
    }

    titleTrailing: [ImportRulesButton {}]
    actions: [
        TonalIconButton {
            visible: rules.selectionMode
            objectName: "deleteGlobalRules"
            iconName: "delete"
            onClicked: rules.deleteSelected()
        },
        Item { visible: rules.selectionMode; width: 2; height: 1 },
        FilledButton {
            objectName: rules.selectionMode ? "selectAllGlobalRules" : "addGlobalRule"
            kind: rules.selectionMode ? "filled" : "tonal"
            text: rules.selectionMode ? qsTrId("selectAll") : qsTrId("add")
            onClicked: rules.selectionMode ? rules.selectAll() : view.openDialog(undefined)
        },
        Item { width: 8; height: 1 }
    ]

    NullStatus {
        kind: "rule"
        anchors.fill: parent
        visible: rules.count === 0
        label: Msg.args(qsTrId("nullTipOne"), [qsTrId("rule")])
    }

    RuleList {
        id: ruleList
        objectName: "globalRuleList"
        anchors.fill: parent
        visible: rules.count > 0
        topMargin: 16
        bottomMargin: 16
        model: rules
        onEdit: ruleId => view.openDialog(ruleId)
    }
}
