import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Rules

// One custom rule of a profile: the form, and the pickers pushed on the
// sheet's own stack. Saving checks the rule and closes only once it is
// stored; leaving a changed rule asks whether to save it.
SheetScaffold {
    id: page
    objectName: "ruleEditPage"
    property string profileId: ""
    property var initialRule: ({})
    title: stack.depth > 1 ? stack.currentItem.pickerTitle : (form.isNew ? qsTrId("addRule") : qsTrId("editRule"))

    RuleFormModel {
        id: form
        profileId: page.profileId
        initial: page.initialRule
        onSaved: ok => { if (ok) page.close() }
        onCloseRequested: page.close()
    }
    RuleListModel { id: customRules; kind: "custom"; profileId: page.profileId; onRuleDeleted: page.close() }

    function close() {
        if (page.sheet)
            page.sheet.close(undefined)
    }
    function leave() {
        form.requestLeave(false)
    }
    // Back closes an open picker; the close button leaves the whole sheet,
    // so with a picker open it asks first.
    Component.onCompleted: page["onBack"] = function () {
        if (stack.depth > 1)
            stack.pop()
        else
            page.leave()
    }
    closeAction: () => form.requestLeave(stack.depth > 1)
    // The form and each picker scroll on their own.
    scroller: stack.currentItem
    // A bottom sheet keeps the form to 0.6 of the window and a picker to 0.7.
    // Until the page is in the sheet's window there is no window height: a
    // limit of 0 then would leave the sheet's body with no implicit height,
    // and the body's size would be taken from the sheet it sizes.
    readonly property real heightLimit: sheetType === Frame.BottomSheet && Window.height > 0
                                        ? Window.height * (stack.depth > 1 ? 0.7 : 0.6) : Infinity

    actions: [
        ToolButton {
            objectName: "saveRule"
            ReturnKey.clicks: true
            visible: stack.depth === 1
            enabled: !form.saving
            contentItem: Icon { name: "check"; color: Theme.onSurfaceVariant }
            onClicked: form.save()
        }
    ]

    StackView {
        id: stack
        width: parent ? parent.width : 400
        implicitHeight: Math.min(page.heightLimit, stack.currentItem ? stack.currentItem.contentHeight : 480)
        // The room the sheet gives, never more: taller than the sheet, the
        // form or picker would run past the window's edge with nothing to
        // scroll, its lower rows out of reach.
        height: parent && parent.height > 0 ? parent.height : implicitHeight
        objectName: "ruleSheetStack"
        clip: true
        initialItem: formPage
        // A picker slides in over the form, and the form back, in 300 ms.
        readonly property real slide: (mirrored ? -0.5 : 0.5) * width
        readonly property int pageChange: 300
        pushEnter: Transition {
            NumberAnimation { property: "x"; from: stack.slide; to: 0; duration: stack.pageChange; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: stack.pageChange; easing.type: Easing.OutCubic }
        }
        pushExit: Transition {
            NumberAnimation { property: "x"; from: 0; to: -stack.slide; duration: stack.pageChange; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: stack.pageChange; easing.type: Easing.OutCubic }
        }
        popEnter: Transition {
            NumberAnimation { property: "x"; from: -stack.slide; to: 0; duration: stack.pageChange; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: stack.pageChange; easing.type: Easing.OutCubic }
        }
        popExit: Transition {
            NumberAnimation { property: "x"; from: 0; to: stack.slide; duration: stack.pageChange; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: stack.pageChange; easing.type: Easing.OutCubic }
        }
    }

    Component {
        id: formPage
        Flickable {
            property string pickerTitle: ""
            contentHeight: sections.implicitHeight + 32
            clip: true
            ScrollBar.vertical: ScrollBarWrapper {}
            Column {
                id: sections
                x: 16
                width: parent.width - 32
                spacing: 8
                ListSection {
                    width: parent.width
                    title: qsTrId("basicInfo")
                    ListItem {
                        objectName: "ruleTypeRow"
                        width: parent.width
                        title: qsTrId("ruleType")
                        trailingItem: Component { PickedValue { text: form.typeName; mono: true } }
                        onTapped: stack.push(typePicker)
                    }
                    ListItem {
                        objectName: "ruleSetRow"
                        visible: form.payloadRow === "ruleSet"
                        width: parent.width
                        title: qsTrId("ruleSet")
                        trailingItem: Component { PickedValue { text: form.rule.ruleProvider || qsTrId("selectRuleSet") } }
                        onTapped: stack.push(namePicker, { "pickerTitle": qsTrId("ruleSet"), "field": "ruleProvider",
                                                           "names": form.ruleSets(), "emptyText": qsTrId("proxyProvidersEmpty") })
                    }
                    ListItem {
                        id: contentRow
                        objectName: "ruleContentRow"
                        visible: form.payloadRow === "content"
                        width: parent.width
                        title: qsTrId("content")
                        // The field beside the label while both fit whole
                        // (the label, 16, the hint, the row's insets);
                        // otherwise under the label, across the row.
                        readonly property real hintWidth: Math.ceil(hintMetrics.advanceWidth) + 2
                        readonly property bool beside: ControlMath.longestWordWidth(title, hintMetrics.font) + 16
                                                       + Math.max(120, hintWidth) + 32 <= width
                        TextMetrics { id: hintMetrics; font.pixelSize: Theme.bodyLarge; text: qsTrId("inputRuleContent") }
                        trailingItem: beside ? contentField : null
                        subtitleItem: beside ? null : contentField
                    }
                    Component {
                        id: contentField
                        TextField {
                            id: field
                            objectName: "ruleContentField"
                            implicitWidth: contentRow.beside ? Math.max(120, contentRow.hintWidth) : 0
                            leftPadding: 0
                            rightPadding: 0
                            topPadding: contentRow.beside ? 6 : 4
                            horizontalAlignment: contentRow.beside ? TextInput.AlignRight : TextInput.AlignLeft
                            background: null
                            font.pixelSize: Theme.bodyLarge
                            placeholderText: qsTrId("inputRuleContent")
                            maximumLength: 1024
                            text: form.rule.content || ""
                            onTextEdited: form.setText("content", text)
                        }
                    }
                    ListItem {
                        objectName: "subRuleRow"
                        visible: form.destinationRow === "subRule"
                        width: parent.width
                        title: qsTrId("subRule")
                        trailingItem: Component { PickedValue { text: form.rule.subRule || qsTrId("selectSubRule") } }
                        onTapped: stack.push(namePicker, { "pickerTitle": qsTrId("subRule"), "field": "subRule",
                                                           "names": form.subRules(), "emptyText": qsTrId("subRuleEmpty") })
                    }
                    ListItem {
                        objectName: "targetRow"
                        visible: form.destinationRow === "target"
                        width: parent.width
                        title: qsTrId("splitStrategy")
                        trailingItem: Component {
                            RowLayout {
                                spacing: 4
                                ToolButton {
                                    ReturnKey.clicks: true
                                    visible: !form.targetValid
                                    padding: 2
                                    contentItem: Icon { name: "warning"; color: Theme.error; size: 18 }
                                    onClicked: form.showTargetWarning()
                                }
                                ValueText {
                                    text: form.rule.target || qsTrId("selectSplitStrategy")
                                    color: form.targetValid ? Theme.onSurfaceVariant : Theme.error
                                }
                                Chevron {}
                            }
                        }
                        onTapped: stack.push(targetPicker)
                    }
                }
                ListSection {
                    objectName: "additionalParameters"
                    // Follows the type: the section shows exactly for the
                    // types whose rules take the two flags.
                    visible: form.hasFlags
                    width: parent.width
                    title: qsTrId("additionalParameters")
                    ListItem {
                        objectName: "noResolveSwitch"
                        visible: form.hasFlags
                        width: parent.width
                        kind: "switch"
                        title: qsTrId("noResolveHostname")
                        checked: form.rule.noResolve === true
                        onToggled: value => form.setFlag("noResolve", value)
                    }
                    ListItem {
                        objectName: "srcSwitch"
                        visible: form.hasFlags
                        width: parent.width
                        kind: "switch"
                        title: qsTrId("matchSourceIp")
                        checked: form.rule.src === true
                        onToggled: value => form.setFlag("src", value)
                    }
                }
                ListSection {
                    width: parent.width
                    title: qsTrId("action")
                    ListItem {
                        objectName: "deleteRuleRow"
                        visible: !form.isNew
                        width: parent.width
                        leadingItem: Component {
                            Label { leftPadding: 16; text: qsTrId("delete"); color: Theme.error; font.pixelSize: Theme.bodyLarge }
                        }
                        onTapped: customRules.deleteOne(form.initial.id)
                    }
                }
            }
        }
    }

    // A row that opens a picker ends in a chevron after its value.
    component Chevron: Icon {
        objectName: "pickerChevron"
        name: "chevron_right"
        size: 20
        color: Theme.onSurfaceVariant
    }
    component PickedValue: RowLayout {
        property alias text: value.text
        property alias mono: value.mono
        spacing: 4
        ValueText { id: value }
        Chevron {}
    }
    component ValueText: Label {
        property bool mono: false
        Layout.maximumWidth: 200
        elide: Text.ElideRight
        maximumLineCount: 1
        font: Theme.textFace(Theme.bodyMedium, mono ? "JetBrains Mono" : "")
        color: Theme.onSurfaceVariant
    }

    Component {
        id: typePicker
        PickerList {
            pickerTitle: qsTrId("ruleType")
            sections: [{ "title": "", "entries": form.typeEntries() }]
            current: form.typeName
            onPicked: entry => { form.setType(entry.type); stack.pop() }
        }
    }
    Component {
        id: targetPicker
        PickerList {
            pickerTitle: qsTrId("splitStrategy")
            sections: form.targetSections()
            current: form.rule.target || ""
            onPicked: entry => { form.setText("target", entry.name); stack.pop() }
        }
    }
    Component {
        id: namePicker
        PickerList {
            property string field
            property var names: []
            sections: [{ "title": "", "entries": names.map(n => ({ "name": n, "detail": "" })) }]
            current: form.rule[field] || ""
            onPicked: entry => { form.setText(field, entry.name); stack.pop() }
        }
    }

    // A picker: sections of entries; a tap chooses and goes back.
    component PickerList: Flickable {
        id: picker
        property string pickerTitle
        property var sections: []
        property string current
        property string emptyText: ""
        signal picked(var entry)
        contentHeight: pickerColumn.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}
        NullStatus {
            kind: "rule"
            width: picker.width
            height: picker.height
            visible: picker.sections.every(s => s.entries.length === 0)
            label: picker.emptyText
        }
        Column {
            id: pickerColumn
            x: 16
            width: picker.width - 32
            spacing: 8
            Repeater {
                model: picker.sections
                delegate: ListSection {
                    id: pickerSection
                    required property var modelData
                    width: pickerColumn.width
                    title: modelData.title
                    Repeater {
                        model: pickerSection.modelData.entries
                        delegate: CardListTile {
                            required property var modelData
                            width: pickerColumn.width
                            tileTitle: modelData.name
                            subtitle: modelData.detail
                            subtitleWraps: true
                            rowAction: () => picker.picked(modelData)
                            selected: modelData.name === picker.current
                            selectWidget: Component { SelectedBadge {} }
                        }
                    }
                }
            }
        }
    }
}
