import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Rules

// One added rule: the type (30 offered), content, target (free text or a
// suggestion) and, for the types that take them, the two flags as cards. With a
// `store` (the list the rule goes to) it answers the finished rule once the
// list has stored it, and stays, with its edit, when the store is refused;
// without one it answers the rule at once.
CommonDialog {
    id: dialog
    objectName: "ruleEditDialog"
    property var rule: ({})
    property var store: null
    // The rule being stored: Confirm does nothing more until it is answered.
    property var storing: null
    readonly property bool editing: rule !== undefined && rule !== null && rule.id !== undefined
    property int type: editing ? rule.type : 0
    property bool noResolve: editing ? rule.noResolve === true : false
    property bool src: editing ? rule.src === true : false
    property var errors: ({})
    title: editing ? qsTrId("editRule") : qsTrId("addRule")

    RuleFormModel { id: form }
    readonly property var types: form.dialogTypes()
    readonly property var currentType: types.find(t => t.type === dialog.type) || types[0]

    // What the dialog shows, to tell an edit from what it opened with (taken
    // once it has opened, after the target field has its starting text).
    function snapshot() {
        return JSON.stringify([dialog.type, contentField.text, targetField.editText, dialog.noResolve, dialog.src])
    }
    property string opening: ""
    // Typing goes into the content at once.
    onOpened: {
        opening = snapshot()
        contentField.forceActiveFocus()
    }
    readonly property bool changed: opening !== "" && snapshot() !== opening

    function confirm() {
        if (storing !== null)
            return
        errors = form.dialogErrors(contentField.text, targetField.editText)
        if (Object.keys(errors).length > 0)
            return
        const result = form.dialogResult(editing ? rule : ({}), dialog.type, contentField.text, targetField.editText,
                                         dialog.noResolve, dialog.src)
        if (!store)
            return dialog.answer(result)
        storing = result
        store.storeRule(result)
    }
    Connections {
        target: dialog.store
        function onRuleStored(id, stored) {
            if (dialog.storing === null || id !== dialog.storing.id)
                return
            const result = dialog.storing
            dialog.storing = null
            if (stored)
                dialog.answer(result)
        }
    }

    // Escape and a press outside ask before an edit is dropped; a dismissed
    // question keeps the dialog and its edit.
    PopGuard {
        visible: false
        active: dialog.changed
        handler: function () {
            Dialogs.message(dialog.contentItem, { "title": qsTrId("tip"), "message": qsTrId("dataChangedSave"),
                                                  "cancelText": qsTrId("cancel") }, function (yes) {
                if (yes === true)
                    dialog.confirm()
                else if (yes === false)
                    dialog.answer(undefined)
            })
            return false
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 24
        TonalButton {
            objectName: "ruleTypeButton"
            text: dialog.currentType.value
            onClicked: Dialogs.singleChoice(dialog, {
                "title": qsTrId("ruleName"), "options": dialog.types.map(t => t.type), "value": dialog.type,
                "textBuilder": t => dialog.types.find(e => e.type === t).value
            }, function (chosen) { if (chosen !== undefined && chosen !== null) dialog.type = chosen })
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            OutlinedTextField {
                id: contentField
                objectName: "ruleContentField"
                Layout.fillWidth: true
                label: qsTrId("content")
                error: !!dialog.errors.content
                maximumLength: 1024
                text: dialog.editing && dialog.rule.content !== undefined ? dialog.rule.content : ""
                onAccepted: dialog.confirm()
            }
            Label { visible: !!dialog.errors.content; text: dialog.errors.content || ""; color: Theme.error; font.pixelSize: Theme.bodySmall }
        }
        ColumnLayout {
            spacing: 2
            SuggestionBox {
                id: targetField
                objectName: "ruleTargetField"
                Layout.preferredWidth: 200
                label: qsTrId("ruleTarget")
                error: !!dialog.errors.ruleTarget
                model: ["DIRECT", "REJECT", "MATCH"]
                // The suggestions' list is at most 250 high; more scroll.
                popup.height: Math.min(250, popup.contentItem.implicitHeight + popup.topPadding + popup.bottomPadding)
                Component.onCompleted: editText = dialog.editing ? (dialog.rule.target !== undefined ? dialog.rule.target : "") : "DIRECT"
            }
            Label { visible: !!dialog.errors.ruleTarget; text: dialog.errors.ruleTarget || ""; color: Theme.error; font.pixelSize: Theme.bodySmall }
        }
        Flow {
            objectName: "ruleFlags"
            visible: dialog.currentType.flags === true
            Layout.fillWidth: true
            Layout.topMargin: -4
            spacing: 8
            FlagCard { objectName: "sourceIpCard"; text: qsTrId("sourceIp"); on: dialog.src; onFlip: dialog.src = !dialog.src }
            FlagCard {
                objectName: "noResolveCard"
                text: qsTrId("noResolve")
                on: dialog.noResolve
                onFlip: dialog.noResolve = !dialog.noResolve
            }
        }
    }

    // A flag as a plain card holding its label, drawn selected while on; a
    // tap turns it over.
    component FlagCard: CommonCard {
        id: flag
        property bool on: false
        signal flip()
        type: "plain"
        selected: on
        tapAction: () => flag.flip()
        Label {
            padding: 8
            text: flag.text
            color: flag.foreground
            font.pixelSize: Theme.bodyMedium
        }
    }

    actions: [
        TextButton { objectName: "ruleDialogConfirm"; text: qsTrId("confirm"); onClicked: dialog.confirm() }
    ]
}
