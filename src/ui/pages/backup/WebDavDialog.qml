import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Backup

// Binds or edits the WebDAV account: address, account and password. Save
// stores the account once every field passes (the chosen file name stays);
// Delete, offered for a bound account, removes it. An http address is
// accepted with a warning: nothing it carries is encrypted.
CommonDialog {
    id: dialog
    objectName: "webDavDialog"
    // Typing goes into the address at once.
    onOpened: addressView.focusField()
    property var viewModel
    property bool bound: false
    property string address: ""
    property string user: ""
    property string password: ""
    readonly property alias addressField: addressField
    readonly property alias userField: userField
    readonly property alias passwordField: passwordField
    readonly property bool inClear: viewModel ? viewModel.addressInClear(addressField.text) : false
    title: qsTrId("webDAVConfiguration")

    function save() {
        const ok = [addressField.validate(), userField.validate(), passwordField.validate()]
        if (ok.indexOf(false) >= 0)
            return
        if (viewModel.saveAccount(addressField.text, userField.text, passwordField.text))
            answer(true)
    }
    function remove() {
        viewModel.deleteAccount()
        answer(false)
    }

    TextFieldModel {
        id: addressField
        label: qsTrId("address")
        required: true
        maxLength: 2048
        validator: text => dialog.viewModel ? dialog.viewModel.addressError(text) : ""
        Component.onCompleted: start(dialog.address)
    }
    TextFieldModel {
        id: userField
        label: qsTrId("account")
        required: true
        maxLength: 128
        Component.onCompleted: start(dialog.user)
    }
    TextFieldModel {
        id: passwordField
        label: qsTrId("password")
        required: true
        maxLength: 512
        Component.onCompleted: start(dialog.password)
    }

    // The three fields stand 16 apart.
    contentSpacing: 16

    // A field with its icon inside at the start and its helper or error
    // text below; the address takes up to five lines and scrolls beyond.
    component Field: Column {
        id: fieldView
        required property TextFieldModel model
        property string iconName
        property string helper
        property string warning
        property bool secret: false
        property bool shown: false
        property bool multiline: false
        readonly property real maxLines: 5
        Layout.fillWidth: true
        spacing: 2
        function focusField() { (multiline ? area : line).forceActiveFocus() }
        Item {
            visible: fieldView.multiline
            width: parent.width
            height: areaView.height
            ScrollView {
                id: areaView
                objectName: "webDavAddressArea"
                width: parent.width
                height: Math.min(area.implicitHeight,
                                 area.topPadding + area.bottomPadding + fieldView.maxLines * Theme.bodyLargeHeight)
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                OutlinedTextArea {
                    id: area
                    label: fieldView.model.label
                    error: fieldView.model.error.length > 0
                    text: fieldView.model.text
                    wrapMode: TextEdit.WrapAnywhere
                    leftPadding: 48
                    onTextChanged: if (fieldView.multiline && text !== fieldView.model.text) fieldView.model.text = text
                }
            }
            Icon {
                name: fieldView.iconName
                size: 20
                color: Theme.onSurfaceVariant
                x: 14
                y: area.topPadding + (Theme.bodyLargeHeight - height) / 2
            }
        }
        OutlinedTextField {
            id: line
            visible: !fieldView.multiline
            width: parent.width
            label: fieldView.model.label
            error: fieldView.model.error.length > 0
            text: fieldView.model.text
            maximumLength: fieldView.model.maxLength
            echoMode: fieldView.secret && !fieldView.shown ? TextInput.Password : TextInput.Normal
            leftPadding: 48
            rightPadding: fieldView.secret ? 48 : 16
            onTextEdited: fieldView.model.text = text
            Icon {
                name: fieldView.iconName
                size: 20
                color: Theme.onSurfaceVariant
                x: 14
                y: parent.topInset + (parent.height - parent.topInset - height) / 2
            }
            ToolButton {
                ReturnKey.clicks: true
                visible: fieldView.secret
                objectName: "webDavShowPassword"
                anchors.right: parent.right
                y: parent.topInset + (parent.height - parent.topInset - height) / 2
                width: 40
                height: 40
                contentItem: Icon {
                    name: fieldView.shown ? "visibility_off" : "visibility"
                    size: 20
                    color: Theme.onSurfaceVariant
                }
                onClicked: fieldView.shown = !fieldView.shown
            }
        }
        Label {
            width: parent.width
            visible: text.length > 0
            text: fieldView.model.error.length > 0 ? fieldView.model.error
                                                   : fieldView.warning.length > 0 ? fieldView.warning : fieldView.helper
            color: fieldView.model.error.length > 0 || fieldView.warning.length > 0 ? Theme.error : Theme.onSurfaceVariant
            font.pixelSize: Theme.bodySmall
            wrapMode: Text.Wrap
        }
    }

    Field {
        id: addressView
        objectName: "webDavAddress"
        model: addressField
        iconName: "link"
        multiline: true
        helper: qsTrId("addressHelp")
        warning: dialog.inClear ? qsTrId("webDavHttpWarning") : ""
    }
    Field {
        objectName: "webDavAccount"
        model: userField
        iconName: "account_circle"
    }
    Field {
        objectName: "webDavPassword"
        model: passwordField
        iconName: "password"
        secret: true
    }

    actions: [
        TextButton {
            objectName: "webDavDelete"
            visible: dialog.bound
            text: qsTrId("delete")
            onClicked: dialog.remove()
        },
        TextButton {
            objectName: "webDavSave"
            text: qsTrId("save")
            onClicked: dialog.save()
        }
    ]
}
