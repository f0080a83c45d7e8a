import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls

// One text to edit: Submit answers the text once the validator accepts it;
// Reset (offered while a reset value differs from the text) answers the
// reset value; Cancel answers nothing. With `checkOnBlur` the text is
// checked when the field loses focus and on Submit, not as it is typed;
// never as the dialog is left (Cancel, Reset, Escape).
CommonDialog {
    id: dialog
    objectName: "inputDialog"
    property string value: ""
    property string labelText: ""
    property string hintText: ""
    // The unit shown after the field ("Seconds", "hours"); none when empty.
    property string suffixText: ""
    property alias validator: field.validator
    property alias maxLength: field.maxLength
    property alias resetValue: field.resetValue
    // Check the text when the field loses focus and on Submit, not on every
    // key.
    property bool checkOnBlur: false
    readonly property alias field: field

    function submit() {
        if (field.validate())
            answer(field.text)
    }

    TextFieldModel {
        id: field
        label: dialog.labelText
        checkOnLeave: dialog.checkOnBlur
        Component.onCompleted: start(dialog.value)
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        OutlinedTextField {
            id: input
            objectName: "inputDialogField"
            Layout.fillWidth: true
            text: field.text
            label: dialog.labelText
            hint: dialog.hintText
            error: field.error.length > 0
            maximumLength: field.maxLength > 0 ? field.maxLength : 32767
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            focus: true
            onTextEdited: field.text = text
            onAccepted: dialog.submit()
            // Not once answered: the popup takes the focus out of the field
            // as it starts to close (still `opened` then), and a check there
            // would mark the field red as the dialog fades out.
            onActiveFocusChanged: if (!activeFocus && dialog.checkOnBlur && dialog.opened && !dialog.done) field.validate()
        }
        Label {
            objectName: "inputDialogSuffix"
            visible: dialog.suffixText.length > 0
            text: dialog.suffixText
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.bodyLarge
        }
    }
    Label {
        objectName: "inputDialogError"
        visible: field.error.length > 0
        text: field.error
        color: Theme.error
        font.pixelSize: Theme.bodySmall
        Layout.fillWidth: true
        wrapMode: Text.Wrap
    }

    actions: [
        TextButton {
            objectName: "inputDialogReset"
            visible: field.showReset
            // Neither this nor Cancel takes the text: pressed with the mouse
            // they leave the field its focus, so leaving the dialog never
            // checks what it is leaving. Tab still reaches them.
            focusPolicy: Qt.TabFocus
            text: qsTrId("reset")
            onClicked: dialog.answer(field.resetValue)
        },
        TextButton {
            objectName: "inputDialogCancel"
            visible: !field.showReset
            focusPolicy: Qt.TabFocus
            text: qsTrId("cancel")
            onClicked: dialog.answer(undefined)
        },
        TextButton {
            objectName: "inputDialogSubmit"
            text: qsTrId("submit")
            onClicked: dialog.submit()
        }
    ]
}
