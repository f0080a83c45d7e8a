import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Groups

// The first page of the group editor: every option of the group in four
// sections, each change written at once into the editor's working copy.
SheetScaffold {
    id: form
    objectName: "groupForm"
    // Of the window's height, at most, in a bottom sheet.
    readonly property real heightFraction: 0.65
    property var editor
    readonly property var vm: editor ? editor.model : null
    readonly property var g: vm ? vm.group : ({})
    title: vm && vm.isNew ? qsTrId("addProxyGroup") : qsTrId("editProxyGroup")
    onBack: () => form.editor.back()

    actions: [
        ToolButton {
            objectName: "saveGroup"
            ReturnKey.clicks: true
            enabled: !(form.vm && form.vm.loading)
            contentItem: Icon { name: "check"; color: Theme.onSurface }
            onClicked: form.vm.saveAndClose()
        }
    ]

    Flickable {
        id: formFlick
        objectName: "groupFormScroller"
        anchors.fill: parent
        implicitHeight: content.implicitHeight
        contentHeight: content.implicitHeight + 20
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}
        readonly property bool waiting: form.vm ? form.vm.loading : false

        // The stored group has not arrived yet: nothing to show or change.
        BusyIndicator {
            objectName: "groupLoading"
            parent: formFlick
            anchors.centerIn: parent
            running: formFlick.waiting
            visible: running
        }

        Column {
            id: content
            x: 16
            width: parent.width - 32
            visible: !formFlick.waiting
            enabled: !formFlick.waiting

            ListHeader { width: parent.width; title: qsTrId("general") }
            FormRow {
                label: qsTrId("name")
                InlineField {
                    objectName: "nameField"
                    text: form.g.name || ""
                    maximumLength: 64
                    placeholderText: qsTrId("inputProxyGroupName")
                    write: t => form.vm.setText("name", t)
                    onAccepted: form.vm.saveAndClose()
                }
            }
            FormRow {
                label: qsTrId("proxyType")
                tapAction: () => Dialogs.singleChoice(form, {
                    "title": qsTrId("proxyType"), "options": form.vm.typeNames, "value": form.g.typeName
                }, choice => { if (choice !== undefined) form.vm.setType(form.vm.typeNames.indexOf(choice)) })
                ValueText { text: form.g.typeName || "" }
            }
            FormRow {
                label: qsTrId("icon")
                tapAction: () => form.editor.push("IconEditView.qml", { "initialText": form.g.icon || "" })
                // The icon itself, after a short text for a link; raw image
                // data would only be a screenful of letters.
                ValueText {
                    objectName: "iconRowText"
                    anchors.rightMargin: form.g.icon ? rowIcon.width + 8 : 0
                    text: form.g.icon ? form.g.iconText : qsTrId("optional")
                    muted: !form.g.icon
                }
                TargetIcon {
                    id: rowIcon
                    objectName: "iconRowImage"
                    visible: !!form.g.icon
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24 * Theme.textScale
                    height: width
                    src: form.g.icon || ""
                }
            }
            SwitchRow { label: qsTrId("hideFromList"); field: "hidden"; vm: form.vm }
            SwitchRow { label: qsTrId("disableUDP"); field: "disableUDP"; vm: form.vm }

            ListHeader { width: parent.width; title: qsTrId("proxies") }
            FormRow {
                objectName: "membersRow"
                label: qsTrId("selectProxies")
                tapAction: () => form.editor.push("EditListView.qml", { "list": "proxies" })
                ListIndicator {
                    valid: form.g.membersValid !== false
                    warning: qsTrId("proxyDetectedAbnormal")
                    includeAll: form.g.includeAllProxies === true
                    count: form.g.memberCount || 0
                }
            }
            FormRow {
                label: qsTrId("selectProxyProviders")
                tapAction: () => form.editor.push("EditListView.qml", { "list": "use" })
                ListIndicator {
                    valid: form.g.providersValid !== false
                    warning: qsTrId("proxyProviderDetectedAbnormal")
                    includeAll: form.g.includeAllProviders === true
                    count: form.g.providerCount || 0
                }
            }
            TextRow { label: qsTrId("proxyFilter"); field: "filter"; limit: 1024; form: form }
            TextRow { label: qsTrId("excludeProxyFilter"); field: "excludeFilter"; limit: 1024; form: form }
            TextRow { label: qsTrId("excludeType"); field: "excludeType"; limit: 64; form: form }
            TextRow { label: qsTrId("expectedStatus"); field: "expectedStatus"; limit: 128; form: form }

            ListHeader { width: parent.width; title: qsTrId("other") }
            TextRow { objectName: "testUrlRow"; label: qsTrId("testUrl"); field: "url"; limit: 2048; hints: Qt.ImhUrlCharactersOnly; form: form }
            NumberRow { label: qsTrId("maxFailedTimes"); field: "maxFailedTimes"; form: form }
            SwitchRow { label: qsTrId("testWhenUsed"); field: "lazy"; vm: form.vm }
            NumberRow { label: qsTrId("testInterval"); field: "interval"; form: form }

            ListHeader { visible: form.vm && !form.vm.isNew; width: parent.width; title: qsTrId("action") }
            FormRow {
                objectName: "deleteRow"
                visible: form.vm && !form.vm.isNew
                label: qsTrId("delete")
                destructive: true
                tapAction: () => form.vm.removeGroup()
            }
        }
    }

    component ValueText: Label {
        property bool muted: false
        objectName: "formValueText"
        anchors.fill: parent
        horizontalAlignment: Text.AlignRight
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 16 * Theme.halfScale
        color: muted ? Theme.alpha(Theme.onSurfaceVariant, 153) : Theme.alpha(Theme.onSurface, 153)
    }
    component SwitchRow: FormRow {
        id: switchRow
        property string field
        property var vm
        tapAction: () => vm.toggle(field)
        Switch {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            checked: switchRow.vm ? switchRow.vm.group[switchRow.field] === true : false
            onToggled: {
                switchRow.vm.toggle(switchRow.field)
                checked = Qt.binding(() => switchRow.vm.group[switchRow.field] === true)
            }
        }
    }
    component TextRow: FormRow {
        id: textRow
        property string field
        property int limit: 255
        property int hints: Qt.ImhNone
        property var form
        InlineField {
            text: textRow.form.g[textRow.field] || ""
            maximumLength: textRow.limit
            inputMethodHints: textRow.hints
            write: t => textRow.form.vm.setText(textRow.field, t)
        }
    }
    component NumberRow: FormRow {
        id: numberRow
        property string field
        property var form
        InlineField {
            text: numberRow.form.g[numberRow.field] || ""
            maximumLength: 10
            inputMethodHints: Qt.ImhDigitsOnly
            validator: RegularExpressionValidator { regularExpression: /[0-9]{0,10}/ }
            write: t => numberRow.form.vm.setNumber(numberRow.field, t)
        }
    }
}
