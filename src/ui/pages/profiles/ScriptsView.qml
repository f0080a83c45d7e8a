import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Profiles

// The override scripts: tap selects (again: clears), the bar adds, edits or
// deletes. Saving asks for a name when the editor's title is empty; a name
// that is empty or taken is refused before anything is written.
CommonScaffold {
    id: page
    objectName: "scriptsView"
    title: qsTrId("script")

    ScriptsViewModel { id: vm }
    PopGuard { handler: function () { return vm.back() } }

    actions: [
        TonalIconButton {
            visible: vm.selectedId !== ""
            objectName: "deleteScript"
            iconName: "delete"
            onClicked: vm.removeSelected()
        },
        Item { visible: vm.selectedId !== ""; width: 2; height: 1 },
        FilledButton {
            visible: vm.selectedId !== ""
            objectName: "editScript"
            text: qsTrId("edit")
            onClicked: page.openEditor(vm.selectedId)
        },
        TonalButton {
            visible: vm.selectedId === ""
            objectName: "addScript"
            text: qsTrId("add")
            onClicked: page.openEditor("")
        },
        Item { width: 8; height: 1 }
    ]

    function openEditor(id) {
        const content = vm.editorContent(id)
        // The editor takes the window's room in the wide layout.
        Sheets.showAdaptiveSheet(page, editor, { "maxWidth": Infinity, "properties": {
            "title": content.title, "text": content.text, "scriptId": id, "titleEditable": true
        } }, null)
    }

    Component {
        id: editor
        CodeEditorView {
            id: sheetContent
            property string scriptId
            language: "javascript"
            allowImport: true
            closeQuestion: "saveChanges"
            closeQuestionTitle: qsTrId("tip")
            // The text being stored: the editor closes once it is, and
            // stays with it and the reason when it is refused.
            property var savingText: undefined
            Connections {
                target: vm
                function onSaveFinished(error) {
                    if (sheetContent.savingText === undefined)
                        return
                    const text = sheetContent.savingText
                    sheetContent.savingText = undefined
                    if (error)
                        Dialogs.message(sheetContent, { "title": qsTrId("tip"), "message": error }, null)
                    else if (sheetContent.sheet)
                        sheetContent.sheet.close(text)
                }
            }
            onSave: function (title, text) {
                const finish = function (name) {
                    if (sheetContent.savingText !== undefined)
                        return
                    sheetContent.savingText = text
                    vm.save(sheetContent.scriptId, name, text)
                }
                if (title !== "")
                    return finish(title)
                Dialogs.input(sheetContent, {
                    "title": qsTrId("save"), "value": "", "hintText": qsTrId("pleaseEnterScriptName"),
                    "maxLength": 64, "validator": t => vm.nameError(sheetContent.scriptId, t)
                }, function (name) { if (name) finish(name) })
            }
        }
    }

    NullStatus {
        kind: "script"
        anchors.fill: parent
        visible: vm.count === 0
        label: Msg.args(qsTrId("nullTipOne"), [qsTrId("script")])
    }

    ListView {
        anchors.fill: parent
        visible: vm.count > 0
        topMargin: 16
        bottomMargin: 16
        model: vm
        delegate: CardListTile {
            objectName: "scriptRow"
            required property string scriptId
            required property string label
            required property int index
            x: 16
            width: ListView.view.width - 32
            position: ControlMath.itemPosition(index, vm.count)
            tileTitle: label
            titleLines: 3
            titleWrapMode: Text.Wrap
            rowAction: () => vm.toggle(scriptId)
            selected: vm.selectedId === scriptId
            selectWidget: Component { SelectedBadge {} }
        }
    }
}
