import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Rules

// Pasted rules: Confirm answers the text only when it parses; otherwise the
// error stays under the field.
CommonDialog {
    id: dialog
    objectName: "pasteRulesDialog"
    property ImportRulesModel importer
    property bool failed: false
    title: qsTrId("quorvelImportRules")

    ScrollView {
        Layout.fillWidth: true
        // Four to five lines of text, and never less than the whole hint
        // (also once typing hides it: the dialog keeps its size).
        Layout.preferredHeight: Math.max(Math.min(Math.max(4, field.lineCount), 5) * (field.font.pixelSize * 1.4),
                                         field.hintRoom) + field.topPadding + field.bottomPadding
        // Typing goes into the field from the start.
        focus: true
        // The program's outlined field: Material's own text area draws a
        // bare line under itself.
        OutlinedTextArea {
            id: field
            objectName: "pasteRulesField"
            focus: true
            hint: qsTrId("quorvelImportRulesHint")
            wrapMode: TextEdit.WrapAnywhere
            font.family: "JetBrains Mono"
        }
    }
    Label {
        objectName: "pasteRulesError"
        visible: dialog.failed
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: qsTrId("quorvelInvalidRules")
        color: Theme.error
        font.pixelSize: Theme.bodySmall
    }

    actions: [
        TextButton { objectName: "pasteRulesCancel"; text: qsTrId("cancel"); onClicked: dialog.answer(undefined) },
        FilledButton {
            objectName: "pasteRulesConfirm"
            text: qsTrId("confirm")
            onClicked: {
                if (dialog.importer && dialog.importer.parses(field.text))
                    dialog.answer(field.text)
                else
                    dialog.failed = true
            }
        }
    ]
}
