import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls

// Adds or edits one entry of a list (a value) or of a map (a key and a
// value). Confirm answers the value, or {key, value}, once both fields are
// accepted. It opens with the keyboard in its first field, so the user types
// at once.
CommonDialog {
    id: dialog
    objectName: "entryFormDialog"
    property bool withKey: false
    property string key: ""
    property string value: ""
    property var keyValidator
    property var valueValidator
    property int keyMaxLength: 0
    property int valueMaxLength: 0
    readonly property alias keyField: keyField
    readonly property alias valueField: valueField

    function confirm() {
        const keyOk = !withKey || keyField.validate()
        const valueOk = valueField.validate()
        if (!keyOk || !valueOk)
            return
        answer(withKey ? { "key": keyField.text, "value": valueField.text } : valueField.text)
    }

    TextFieldModel {
        id: keyField
        label: qsTrId("key")
        required: true
        maxLength: dialog.keyMaxLength
        validator: dialog.keyValidator
        Component.onCompleted: start(dialog.key)
    }
    TextFieldModel {
        id: valueField
        label: qsTrId("value")
        required: true
        maxLength: dialog.valueMaxLength
        validator: dialog.valueValidator
        Component.onCompleted: start(dialog.value)
    }

    // Inline components do not see the dialog's ids: Enter is a signal.
    component Field: Column {
        id: fieldView
        required property TextFieldModel model
        // The field the keyboard is in as the dialog opens.
        property bool first: false
        signal submitted()
        Layout.fillWidth: true
        spacing: 2
        OutlinedTextField {
            width: parent.width
            focus: fieldView.first
            label: fieldView.model.label
            error: fieldView.model.error.length > 0
            text: fieldView.model.text
            maximumLength: fieldView.model.maxLength > 0 ? fieldView.model.maxLength : 32767
            onTextEdited: fieldView.model.text = text
            onAccepted: fieldView.submitted()
        }
        Label {
            width: parent.width
            visible: fieldView.model.error.length > 0
            text: fieldView.model.error
            color: Theme.error
            font.pixelSize: Theme.bodySmall
            wrapMode: Text.Wrap
        }
    }

    Field {
        objectName: "entryKeyField"
        visible: dialog.withKey
        model: keyField
        first: dialog.withKey
        onSubmitted: dialog.confirm()
    }
    Field {
        objectName: "entryValueField"
        model: valueField
        first: !dialog.withKey
        onSubmitted: dialog.confirm()
    }

    actions: [
        TextButton {
            objectName: "entryFormConfirm"
            text: qsTrId("confirm")
            onClicked: dialog.confirm()
        }
    ]
}
